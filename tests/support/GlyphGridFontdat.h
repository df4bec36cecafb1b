#pragma once

// A bitmap font file of one size whose glyphs are easy to reason about: every glyph p/4 wide and
// p/2 high with a p/3 advance, its top p * 0.4 above the baseline, its cell on a 16 x 16 atlas;
// a test may give some glyphs other advances.

#include <map>
#include <string>
#include <vector>

namespace velmorTest {

inline std::string GlyphGridFontdat(float pointSize, const std::map<int, float> &advances = {}) {
	std::vector<float> floats(256 * 9 + 4, 0.0f);
	for (int g = 32; g < 256; g++) {
		float *f = &floats[g * 9];
		f[0] = pointSize / 4.0f;
		f[1] = pointSize / 2.0f;
		f[2] = pointSize / 3.0f;
		f[4] = pointSize * 0.4f;
		f[5] = static_cast<float>(g % 16) / 16.0f;
		f[6] = static_cast<float>(g / 16) / 16.0f;
		f[7] = f[5] + 1.0f / 32.0f;
		f[8] = f[6] + 1.0f / 32.0f;
	}
	for (const auto &a : advances) {
		floats[a.first * 9 + 2] = a.second;
	}
	floats[256 * 9 + 0] = pointSize;
	floats[256 * 9 + 1] = pointSize * 1.25f;
	floats[256 * 9 + 2] = pointSize;
	floats[256 * 9 + 3] = pointSize * 0.25f;
	std::string out(reinterpret_cast<const char *>(floats.data()), floats.size() * 4);
	out.append(4, '\0');
	return out;
}

} // namespace velmorTest
