// Resampling of RGBA pixel buffers, and the allocator those buffers come from.

#include <cstdint>
#include <vector>

#include "lib/memory/Heap.h"
#include "renderer/materials/Image.h"

namespace {

constexpr int MAX_RESAMPLE_SIDE = 32768;
constexpr uint64_t MAX_RESAMPLE_BYTES = 256ull * 1024 * 1024;

bool UsableSize(int width, int height) {
	if (width < 1 || width > MAX_RESAMPLE_SIDE || height < 1 || height > MAX_RESAMPLE_SIDE) {
		return false;
	}
	return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 <= MAX_RESAMPLE_BYTES;
}

// Source index of the sample at (4 * i + quarter) / 4 of output cell i, in whole integers so no
// rounding can push it past the last source cell.
int SampleIndex(int i, int quarter, int in, int out) {
	const int64_t index = (static_cast<int64_t>(4) * i + quarter) * in / (static_cast<int64_t>(4) * out);
	return static_cast<int>(index < in ? index : in - 1);
}

} // namespace

uint8_t *R_ResampleTexture(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight) {
	if (pixels == nullptr || !UsableSize(inWidth, inHeight) || !UsableSize(outWidth, outHeight)) {
		return nullptr;
	}
	const size_t outBytes = static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight) * 4;
	uint8_t *out = static_cast<uint8_t *>(R_StaticAlloc(outBytes));
	if (out == nullptr) {
		return nullptr;
	}
	R_ResampleTextureInto(pixels, inWidth, inHeight, outWidth, outHeight, out);
	return out;
}

bool R_ResampleTextureInto(const uint8_t *pixels, int inWidth, int inHeight, int outWidth, int outHeight,
                           uint8_t *out) {
	if (pixels == nullptr || out == nullptr || inWidth < 1 || inHeight < 1 || outWidth < 1 || outHeight < 1) {
		return false;
	}

	// Byte offsets of the two sample columns of every output column.
	std::vector<size_t> left(static_cast<size_t>(outWidth));
	std::vector<size_t> right(static_cast<size_t>(outWidth));
	for (int x = 0; x < outWidth; x++) {
		left[x] = static_cast<size_t>(SampleIndex(x, 1, inWidth, outWidth)) * 4;
		right[x] = static_cast<size_t>(SampleIndex(x, 3, inWidth, outWidth)) * 4;
	}

	const size_t inRowBytes = static_cast<size_t>(inWidth) * 4;
	uint8_t *dst = out;
	for (int y = 0; y < outHeight; y++) {
		const uint8_t *top = pixels + static_cast<size_t>(SampleIndex(y, 1, inHeight, outHeight)) * inRowBytes;
		const uint8_t *bottom = pixels + static_cast<size_t>(SampleIndex(y, 3, inHeight, outHeight)) * inRowBytes;
		for (int x = 0; x < outWidth; x++) {
			const uint8_t *a = top + left[x];
			const uint8_t *b = top + right[x];
			const uint8_t *c = bottom + left[x];
			const uint8_t *d = bottom + right[x];
			for (int channel = 0; channel < 4; channel++) {
				// Rounded to the nearest rather than down, so repeated halving does not darken.
				dst[channel] = static_cast<uint8_t>((a[channel] + b[channel] + c[channel] + d[channel] + 2) >> 2);
			}
			dst += 4;
		}
	}
	return true;
}
