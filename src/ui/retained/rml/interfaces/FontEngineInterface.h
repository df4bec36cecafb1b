#pragma once

#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class FontEffect;
using FontEffectList = Vector<SharedPtr<const FontEffect>>;

struct FontMetrics {
	int size = 0;
	float ascent = 0.0f;
	float descent = 0.0f;
	float line_spacing = 0.0f;
	float x_height = 0.0f;
	float underline_position = 0.0f;
	float underline_thickness = 0.0f;
};

struct TextShapingContext {
	const String &language;
	Style::Direction text_direction = Style::Direction::Auto;
	float letter_spacing = 0.0f;
};

// Faces, metrics and the geometry of text. The defaults load nothing and measure nothing.
class FontEngineInterface {
public:
	FontEngineInterface() = default;
	FontEngineInterface(const FontEngineInterface &) = delete;
	FontEngineInterface &operator=(const FontEngineInterface &) = delete;
	virtual ~FontEngineInterface();

	virtual void Initialize();
	virtual void Shutdown();
	virtual bool LoadFontFace(const String &file_name, bool fallback_face, Style::FontWeight weight);
	virtual bool LoadFontFace(const String &file_name, int face_index, bool fallback_face, Style::FontWeight weight);
	virtual bool LoadFontFace(Span<const byte> data, int face_index, const String &family, Style::FontStyle style,
	                          Style::FontWeight weight, bool fallback_face);
	// 0 when no face fits.
	virtual FontFaceHandle GetFontFaceHandle(const String &family, Style::FontStyle style, Style::FontWeight weight,
	                                         int size);
	virtual FontEffectsHandle PrepareFontEffects(FontFaceHandle handle, const FontEffectList &font_effects);
	virtual const FontMetrics &GetFontMetrics(FontFaceHandle handle);
	virtual int GetStringWidth(FontFaceHandle handle, StringView string, const TextShapingContext &text_shaping_context,
	                           Character prior_character = Character::Null);
	// Appends the meshes of string at position to mesh_list; answers its width.
	virtual int GenerateString(RenderManager &render_manager, FontFaceHandle face_handle,
	                           FontEffectsHandle font_effects_handle, StringView string, Vector2f position,
	                           ColourbPremultiplied colour, float opacity,
	                           const TextShapingContext &text_shaping_context, TexturedMeshList &mesh_list);
	// Changes when a face's geometry must be made again.
	virtual int GetVersion(FontFaceHandle handle);
	// Every face handle given out before is invalid afterwards.
	virtual void ReleaseFontResources();
};

} // namespace velmor::rml
