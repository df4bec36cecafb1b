// Document and translated text through the text-run walk, measurement and cache. The first byte
// picks the letter spacing and the glyphs' advances come from the code points, negative and huge
// ones included; every run must cover its text with contiguous character ranges and one caret stop
// per character.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "ui/retained/text/TextRun.h"

namespace {

velmor::ui::Glyph GlyphOf(uint32_t codepoint) {
	velmor::ui::Glyph glyph;
	switch (codepoint % 7) {
	case 0: glyph.advance = -float(codepoint % 13); break;
	case 1: glyph.advance = float(codepoint) * 1e30f; break;
	case 2: glyph.advance = std::numeric_limits<float>::infinity(); break;
	default: glyph.advance = float(codepoint % 29); break;
	}
	glyph.material = codepoint % 3 == 0 ? std::string(codepoint % 40, 'm') : std::string();
	return glyph;
}

void Check(const velmor::ui::TextRun &run, std::string_view text) {
	if (run.text != text || run.stops.size() != run.glyphs.size() + 1 || run.stops[0].first != 0) {
		__builtin_trap();
	}
	uint64_t at = 0;
	for (size_t i = 0; i < run.glyphs.size(); i++) {
		const velmor::ui::TextRunGlyph &glyph = run.glyphs[i];
		if (glyph.begin != at || glyph.end <= glyph.begin || glyph.end > text.size() ||
		    run.stops[i + 1].first != glyph.end) {
			__builtin_trap();
		}
		at = glyph.end;
	}
	if (at != text.size()) {
		__builtin_trap();
	}
	for (uint64_t byte = 0; byte <= text.size(); byte++) {
		float x = 0.0f;
		run.CaretPosition(byte, x);
	}
	for (const float x : {-1.0f, 0.0f, 3.5f, run.width, run.width + 1.0f}) {
		const auto hit = run.HitTestLtr(x);
		if (hit.has_value() && *hit > text.size()) {
			__builtin_trap();
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	static const float spacings[] = {0.0f, 1.0f, -0.0f, -3.0f, 0.25f, 1e38f, std::nanf(""),
	                                 std::numeric_limits<float>::infinity()};
	const float spacing = spacings[data[0] % 8];
	const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
	velmor::ui::WalkTextRun(text, spacing, GlyphOf, nullptr);
	std::string error;
	if (auto run = velmor::ui::MeasureTextRun(text, spacing, GlyphOf, error)) {
		Check(*run, text);
	} else if (error.empty()) {
		__builtin_trap();
	}
	static velmor::ui::TextRunCache cache(4, 4096);
	for (uint64_t key = 1; key <= 2; key++) {
		auto run = cache.Get(key, text, spacing, GlyphOf, error);
		if (run != nullptr) {
			Check(*run, text);
		}
		if (cache.ResidentEntries() > 4 || cache.ResidentBytes() > 4096) {
			__builtin_trap();
		}
	}
	return 0;
}
