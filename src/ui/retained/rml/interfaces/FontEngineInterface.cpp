#include "ui/retained/rml/interfaces/FontEngineInterface.h"

namespace velmor::rml {

FontEngineInterface::~FontEngineInterface() = default;

void FontEngineInterface::Initialize() {}

void FontEngineInterface::Shutdown() {}

bool FontEngineInterface::LoadFontFace(const String &, bool, Style::FontWeight) {
	return false;
}

bool FontEngineInterface::LoadFontFace(const String &, int, bool, Style::FontWeight) {
	return false;
}

bool FontEngineInterface::LoadFontFace(Span<const byte>, int, const String &, Style::FontStyle, Style::FontWeight,
                                       bool) {
	return false;
}

FontFaceHandle FontEngineInterface::GetFontFaceHandle(const String &, Style::FontStyle, Style::FontWeight, int) {
	return 0;
}

FontEffectsHandle FontEngineInterface::PrepareFontEffects(FontFaceHandle, const FontEffectList &) {
	return 0;
}

const FontMetrics &FontEngineInterface::GetFontMetrics(FontFaceHandle) {
	static const FontMetrics none;
	return none;
}

int FontEngineInterface::GetStringWidth(FontFaceHandle, StringView, const TextShapingContext &, Character) {
	return 0;
}

int FontEngineInterface::GenerateString(RenderManager &, FontFaceHandle, FontEffectsHandle, StringView, Vector2f,
                                        ColourbPremultiplied, float, const TextShapingContext &, TexturedMeshList &) {
	return 0;
}

int FontEngineInterface::GetVersion(FontFaceHandle) {
	return 0;
}

void FontEngineInterface::ReleaseFontResources() {}

} // namespace velmor::rml
