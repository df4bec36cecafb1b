// One probe cube from the input: a header (source kind, face edge 1-32, base size, level count,
// irradiance size), then its texels as RGBA16F halves (any bit patterns) or RGBA8 bytes, through
// the atlas's read-back conversion and, when it accepts them, through the prefilter.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/shadows/probes/ProbePrefilter.h"
#include "renderer/shadows/probes/SpecularProbeAtlasLocal.h"

namespace {

float HalfToFloat(uint16_t h) {
	const int exponent = (h >> 10) & 0x1F;
	const int mantissa = h & 0x3FF;
	const float sign = (h & 0x8000) != 0 ? -1.0f : 1.0f;
	if (exponent == 0) {
		return sign * std::ldexp(static_cast<float>(mantissa), -24);
	}
	if (exponent == 31) {
		return mantissa == 0 ? sign * INFINITY : NAN;
	}
	return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 5) {
		return 0;
	}
	const bool half = (data[0] & 1) != 0;
	const int edge = 1 + data[1] % 32;
	const int baseSize = static_cast<int8_t>(data[2]) % 17;  // negatives and 0 must answer empty
	const int mipCount = static_cast<int8_t>(data[3]) % 5;
	const int irradianceSize = static_cast<int8_t>(data[4]) % 9;
	data += 5;
	size -= 5;
	const size_t texels = static_cast<size_t>(edge) * static_cast<size_t>(edge) * 6u;
	std::vector<float> floats(texels * 4u, 0.0f);
	for (size_t i = 0; i < floats.size(); i++) {
		if (half && i * 2 + 1 < size) {
			uint16_t h;
			std::memcpy(&h, data + i * 2, 2);
			floats[i] = HalfToFloat(h);
		} else if (!half && i < size) {
			floats[i] = data[i] * (1.0f / 255.0f);
		}
	}
	velmorPBR::Cube cube;
	if (!R_ModernSpecularProbeAtlas_ConvertFaces(floats.data(), floats.size(), edge, half, cube)) {
		return 0;
	}
	const velmorPBR::PrefilteredTiles tiles = velmorPBR::PrefilterTiles(cube, baseSize, mipCount, irradianceSize, 2);
	const bool valid = baseSize >= 1 && mipCount >= 0 && irradianceSize >= 1;
	if (!valid) {
		if (!tiles.tiles.empty() || !tiles.irradiance.empty()) {
			std::abort();
		}
		return 0;
	}
	if (tiles.tiles.size() != static_cast<size_t>(6 * (mipCount + 1)) ||
	    tiles.irradiance.size() != static_cast<size_t>(irradianceSize * irradianceSize * 4)) {
		std::abort();
	}
	for (const std::vector<float> &tile : tiles.tiles) {
		for (float v : tile) {
			if (!std::isfinite(v) || v < 0.0f) {
				std::abort();
			}
		}
	}
	for (float v : tiles.irradiance) {
		if (!std::isfinite(v) || v < 0.0f) {
			std::abort();
		}
	}
	return 0;
}
