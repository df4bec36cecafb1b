#pragma once

// The engine's retained UI host: the retained views read files through the file system, text
// through the language dictionary and cvars through the cvar system, and draw through the render
// system's 2-D batch on the 640 x 480 virtual screen. Its layer slots are render textures at the
// view's size, which the 2-D batch draws into while one is bound. Of the backdrop effects it softens
// (a box blur and a saturation mix of the main target's copy, drawn into a slot); it offers no
// streak or glitch, meshes, generated textures or model scenes, so the runtime draws those plainly.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/geometry/DrawVert.h"
#include "ui/retained/runtime/Host.h"

class kaImage;
class kaMaterial;
class kaRenderTexture;

// The retained document reader's source limit: a longer document is refused before it is read.
constexpr size_t RETAINED_DOCUMENT_SOURCE_LIMIT = size_t(16) << 20;

class EngineHost : public velmor::ui::Host {
public:
	// False for an absolute path, a climbing one or one the file system does not have.
	// The retained core's files are read up to the most its loader accepts.
	bool ReadFile(const std::string &path, std::string &content) override;
	// As ReadFile, but a file longer than limit bytes is refused unread (with a warning).
	bool ReadFileWithin(const std::string &path, std::string &content, size_t limit);
	// Whether the last read was refused for its length.
	bool LastReadTooLarge() const { return lastReadTooLarge; }
	std::string Translate(const std::string &text) override;
	bool ReadCVar(const std::string &name, uint64_t kind, std::variant<double, bool, std::string> &value) override;
	void Log(bool serious, const std::string &message) override;
	uint64_t LoadMaterial(const std::string &name, int &width, int &height) override;
	void Draw(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices,
	          uint64_t texture) override;
	// Meshes are kept converted by key and revision, so a replayed or unchanged frame converts
	// nothing; a kept mesh can be drawn again with its colours scaled.
	void DrawMesh(uint64_t key, uint64_t revision, const std::vector<velmor::ui::Vertex> &vertices,
	              const std::vector<int> &indices, uint64_t texture) override;
	bool DrawMeshOpacity(uint64_t key, uint64_t revision, float opacity) override;
	bool CanDrawMeshOpacity(uint64_t key, uint64_t revision) const override;
	void ReleaseMesh(uint64_t key) override;
	// The cvar ui_retainedReplay.
	bool CanReplayFrames() const override;
	size_t KeptMeshes() const { return meshes.size(); }
	uint64_t RenderFrame() const override;
	// Clears the slot's render texture, made or resized to the size, to transparent black and
	// draws into it from now on.
	bool BeginLayer(uint32_t slot, int width, int height) override;
	// Shrinks an idle slot's render texture to 1 x 1.
	bool TrimLayer(uint32_t slot) override;
	bool CanCacheLayers() const override;
	// Draws the source's image into the destination as one premultiplied quad within the bounds,
	// scaled by the opacity.
	void CompositeLayer(uint32_t source, uint32_t destination, float opacity, const velmor::ui::Bounds &bounds) override;
	// Multiplies the slot's image by the mask slot's alpha within the bounds.
	void MaskLayer(uint32_t maskSlot, uint32_t slot, const velmor::ui::Bounds &bounds) override;
	void EndLayer(uint32_t slot) override;
	// Copies the main target, blurs the copy's region within the bounds with a box of
	// RetainedUI_BackdropBoxRadius(blur) texels, first along the rows into a scratch render texture
	// and then along the columns into the slot, and mixes the colours towards their luma by the
	// saturation. False, with nothing drawn, when the slot has no render texture of the view's size,
	// the renderer has no GLSL or the blur program is missing, the view is not the window, or the
	// values or the bounds within the view are unusable.
	bool SoftenBackdrop(uint32_t slot, float blur, float saturation, const velmor::ui::Bounds &bounds) override;
	velmor::ui::FontMetrics GetFontMetrics(const std::string &family, int size) override;
	velmor::ui::Glyph GetGlyph(const std::string &family, int size, uint32_t codepoint) override;
	// Through the legacy GUI device context's own text layout, in the legacy face the family maps
	// to; the glyph quads name the font's engine materials. False without a device context.
	bool LayoutLegacyText(const std::string &text, const std::string &family, float scale, float width, float height,
	                      int alignment, bool window, std::vector<velmor::ui::HudPrimitive> &out) override;

	// While set, the view is drawn into nothing: the warm-up pass that gathers vector compilations
	// reaches no target and opens no layer.
	bool hidden = false;
	// The size in pixels of the view being drawn: Draw maps it onto the virtual screen.
	int viewWidth = 1280;
	int viewHeight = 720;

	// The engine face a family is drawn with; the first request of each unknown family warns.
	const char *FontFace(const std::string &family);
	// Serious lines the same as the last are not printed again (a failing page says why at every
	// frame); after this the next one is.
	void ResetRepeatedWarning() { lastWarning.clear(); }

private:
	struct LayerTarget {
		kaImage *image = nullptr;
		kaRenderTexture *target = nullptr;
	};

	const kaMaterial *PremultipliedMaterial();
	// A mesh in the 2-D batch's vertices on the virtual screen; false, out untouched, when it cannot
	// be drawn.
	bool Convert(const std::vector<velmor::ui::Vertex> &vertices, const std::vector<int> &indices, uint64_t texture,
	             std::vector<kaDrawVert> &out, const kaMaterial *&material);
	void Submit(std::vector<kaDrawVert> &verts, const std::vector<int> &indices, const kaMaterial *material);
	// The 2-D batch drawn so far goes to the target it was drawn for before the slot's (0: the
	// main target) is bound.
	void BindLayer(uint32_t slot);
	// One quad over the bounds, sampling the slot's image where the quad lies.
	void DrawLayerQuad(uint32_t slot, const char *materialPrefix, const velmor::ui::Bounds &bounds, float colour);
	// One quad over the rectangle in view pixels, sampling an image of that size where the quad
	// lies, every vertex colour byte the colour.
	void DrawImageQuad(const kaMaterial *material, float x0, float y0, float x1, float y1, int imageWidth,
	                   int imageHeight, unsigned char colour);

	// The copy of the main target, the scratch target of the row pass at the view's size and the two
	// passes' materials; made at the first softening and remade when the view's size changes.
	struct BlurTargets {
		kaImage *backdrop = nullptr;
		kaImage *scratchImage = nullptr;
		kaRenderTexture *scratch = nullptr;
		int width = 0;
		int height = 0;
		const kaMaterial *rows = nullptr;
		const kaMaterial *columns = nullptr;
		int program = 0; // 1 the blur program's sources are there, -1 they are not, 0 not yet looked
	};
	bool EnsureBlurTargets();
	// One quad over the rectangle sampling the material's source where the quad lies, the four
	// values as the material's shader parameters.
	void DrawBlurPass(const kaMaterial *material, float x0, float y0, float x1, float y1, const float parameters[4]);

	std::array<LayerTarget, velmor::ui::COMPOSITION_LEASES> layers{};
	BlurTargets blur;

	std::set<std::string> warnedFamilies;
	std::string lastWarning;
	bool lastReadTooLarge = false;

	std::vector<const kaMaterial *> materials; // texture handle - 1
	// Each material's handle, so a page of many images is not a search of every handle per image.
	std::unordered_map<const kaMaterial *, uint64_t> materialHandles;
	const kaMaterial *premultiplied = nullptr;

	struct KeptMesh {
		uint64_t revision = 0;
		int viewWidth = 0;
		int viewHeight = 0;
		bool straight = false; // textured: the colour is straight and only the alpha fades
		const kaMaterial *material = nullptr;
		std::vector<kaDrawVert> verts;
		std::vector<int> indices;
	};
	std::unordered_map<uint64_t, KeptMesh> meshes;
	std::vector<kaDrawVert> fadedVerts;
};

// The one host of the client's retained views.
EngineHost &RetainedUI_EngineHost();

// Whether a family is one of the demo's own names for its face.
bool RetainedUI_KnownFontFamily(const std::string &family);

// The radius r of the box (2r + 1 texels) whose spread, sqrt(r (r + 1) / 3), comes nearest a blur
// of this standard deviation in pixels (0 to 256; below 0 is 0).
int RetainedUI_BackdropBoxRadius(float sigma);

// A VFS path a view may read: relative, no ".." component, no backslash or drive.
bool RetainedUI_ReadablePath(const std::string &path);
