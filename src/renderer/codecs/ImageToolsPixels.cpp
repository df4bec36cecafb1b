// Flips, transposes and mip filters of RGBA8 pictures.

#include <cmath>
#include <cstring>

#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/memory/RenderHeap.h"

namespace {

// Turns RGBA8 pictures in place and builds the next smaller mip level in a new buffer. The turns
// exchange texels or row bytes inside the caller's memory and return untouched any picture too
// small to change. The three mip entry points share one box walk, MipMapWith, which does the size
// check, the allocation and the edge clamping; they differ only in the averaging callable they
// pass. The two linear-light variants reach it through MipMapCurve, which picks one of two curve
// tables.
inline void SwapTexels(uint8_t *a, uint8_t *b) {
	uint8_t t[4];
	std::memcpy(t, a, 4);
	std::memcpy(a, b, 4);
	std::memcpy(b, t, 4);
}

bool UsableMipSource(const uint8_t *pixels, int width, int height) {
	return pixels != nullptr && width >= 1 && height >= 1 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE;
}

// Colour curves as 256 decoded values and an encoder from linear light back to bytes.
struct mipCurve_t {
	// Indexed by the stored byte, so averaging needs a power function only on the way back to
	// bytes.
	float toLinear[256];
	bool srgb;

	// Decode branches on srgb, so the flag must be set before the table is filled; the initialiser
	// list does that.
	explicit mipCurve_t(bool isSrgb) : srgb(isSrgb) {
		for (int i = 0; i < 256; i++) {
			toLinear[i] = Decode(i / 255.0f);
		}
	}
	float Decode(float c) const {
		if (!srgb) {
			return std::pow(c, 2.2f);
		}
		// Byte 10 (0.0392) falls on the straight part, byte 11 (0.0431) on the power part.
		return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
	}
	uint8_t Encode(float linear) const {
		float c;
		if (!srgb) {
			c = std::pow(linear, 1.0f / 2.2f);
		} else {
			c = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
		}
		// The cast truncates, so the added half rounds to nearest; clamping comes first to keep
		// the value within a byte.
		const float v = c * 255.0f + 0.5f;
		return static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
	}
};

template <typename Average>
uint8_t *MipMapWith(const uint8_t *pixels, int width, int height, Average average) {
	if (!UsableMipSource(pixels, width, height)) {
		return nullptr;
	}
	// Odd sides round down: a width of 5 gives 2 texels from columns 0 to 3, and column 4 is not
	// read.
	const int outWidth = width > 1 ? width / 2 : 1;
	const int outHeight = height > 1 ? height / 2 : 1;
	uint8_t *out = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(outWidth) * outHeight * 4));
	const size_t rowBytes = static_cast<size_t>(width) * 4;
	for (int y = 0; y < outHeight; y++) {
		const int y0 = y * 2;
		// The clamp acts only when the height is 1: both rows are then row 0, which counts twice.
		const int y1 = y0 + 1 < height ? y0 + 1 : height - 1;
		const uint8_t *row0 = pixels + rowBytes * y0;
		const uint8_t *row1 = pixels + rowBytes * y1;
		uint8_t *to = out + static_cast<size_t>(y) * outWidth * 4;
		for (int x = 0; x < outWidth; x++, to += 4) {
			const int x0 = x * 2;
			const int x1 = x0 + 1 < width ? x0 + 1 : width - 1;
			average(row0 + x0 * 4, row0 + x1 * 4, row1 + x0 * 4, row1 + x1 * 4, to);
		}
	}
	return out;
}

uint8_t *MipMapCurve(const uint8_t *pixels, int width, int height, bool srgb) {
	// Both tables are built once, on the first call for either curve, and only read afterwards.
	static const mipCurve_t gammaCurve(false);
	static const mipCurve_t srgbCurve(true);
	const mipCurve_t &curve = srgb ? srgbCurve : gammaCurve;
	return MipMapWith(pixels, width, height,
	                  [&curve](const uint8_t *a, const uint8_t *b, const uint8_t *c, const uint8_t *d, uint8_t *to) {
		                  for (int i = 0; i < 3; i++) {
			                  // Four equal bytes stay that byte, whatever the curve's rounding.
			                  if (a[i] == b[i] && a[i] == c[i] && a[i] == d[i]) {
				                  to[i] = a[i];
				                  continue;
			                  }
			                  const float sum = curve.toLinear[a[i]] + curve.toLinear[b[i]] + curve.toLinear[c[i]] +
			                                    curve.toLinear[d[i]];
			                  // For bytes 0, 0, 255, 255 the mean is 0.5, which encodes to 186
			                  // with the power curve and 188 with sRGB; plain byte averaging gives
			                  // 128.
			                  to[i] = curve.Encode(sum * 0.25f);
		                  }
		                  to[3] = static_cast<uint8_t>((a[3] + b[3] + c[3] + d[3] + 2) >> 2);
	                  });
}

} // namespace

void R_RotatePic(uint8_t *pixels, int size) {
	if (pixels == nullptr || size < 2) {
		return;
	}
	const size_t rowBytes = static_cast<size_t>(size) * 4;
	for (int y = 0; y < size; y++) {
		// Starting right of the diagonal visits each mirrored pair once; a full scan would swap
		// every pair back.
		for (int x = y + 1; x < size; x++) {
			SwapTexels(pixels + rowBytes * y + static_cast<size_t>(x) * 4, pixels + rowBytes * x + static_cast<size_t>(y) * 4);
		}
	}
}

void R_HorizontalFlip(uint8_t *pixels, int width, int height) {
	if (pixels == nullptr || width < 2 || height < 1) {
		return;
	}
	const size_t rowBytes = static_cast<size_t>(width) * 4;
	for (int y = 0; y < height; y++) {
		uint8_t *row = pixels + rowBytes * y;
		// With an odd width the indexes meet at the middle column, which stays in place.
		for (int l = 0, r = width - 1; l < r; l++, r--) {
			SwapTexels(row + static_cast<size_t>(l) * 4, row + static_cast<size_t>(r) * 4);
		}
	}
}

void R_VerticalFlip(uint8_t *pixels, int width, int height) {
	if (pixels == nullptr || width < 1 || height < 2) {
		return;
	}
	const size_t rowBytes = static_cast<size_t>(width) * 4;
	for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
		uint8_t *a = pixels + rowBytes * top;
		uint8_t *b = pixels + rowBytes * bottom;
		for (size_t i = 0; i < rowBytes; i++) {
			const uint8_t t = a[i];
			a[i] = b[i];
			b[i] = t;
		}
	}
}

uint8_t *R_MipMap(const uint8_t *pixels, int width, int height) {
	return MipMapWith(pixels, width, height,
	                  [](const uint8_t *a, const uint8_t *b, const uint8_t *c, const uint8_t *d, uint8_t *to) {
		                  for (int i = 0; i < 4; i++) {
			                  // The sum is an int, so it cannot wrap: four 255s give 1022 >> 2 =
			                  // 255. Halves round up.
			                  to[i] = static_cast<uint8_t>((a[i] + b[i] + c[i] + d[i] + 2) >> 2);
		                  }
	                  });
}

uint8_t *R_MipMapWithGamma(const uint8_t *pixels, int width, int height) {
	return MipMapCurve(pixels, width, height, false);
}

uint8_t *R_MipMapWithSRGB(const uint8_t *pixels, int width, int height) {
	return MipMapCurve(pixels, width, height, true);
}
