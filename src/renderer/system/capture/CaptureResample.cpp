/*
 * Turns captured RGBA pixels into pictures of another size and works out the camera they are taken
 * with. One path crops to the target's aspect and blends four neighbouring samples; the other
 * averages areas into a square tile and leaves the remaining size cases to the texture resampler.
 * The camera helpers read a position, angles and field of view from command arguments and fit the
 * view angles to an aspect. The functions share no state, and the order of calls is up to the
 * caller.
 */
#include "renderer/system/capture/CaptureResample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/text/CmdArgs.h"
#include "renderer/materials/Image.h"
#include "renderer/world/RenderWorld.h"

namespace {

// The two source samples and the weight of the second, for one destination row or column.
struct samplePair_t {
	int first;
	int second;
	double weight;
};

// Maps pixel centres, hence the two halves. Shrinking 4 to 2, index 0 lands at 0.5 * 4 / 2 - 0.5 =
// 0.5 and mixes samples 0 and 1 equally. Enlarging 2 to 4, index 0 lands at -0.25 and is held at
// the first sample.
samplePair_t SamplePair(int index, int cropStart, int cropSize, int dstSize) {
	const double s = (index + 0.5) * cropSize / dstSize + cropStart - 0.5;
	const int whole = static_cast<int>(std::floor(s));
	const int last = cropStart + cropSize - 1;
	if (whole < cropStart) {
		return {cropStart, cropStart, 0.0};
	}
	// Equality counts too: at the last sample, whole + 1 would already lie outside the crop.
	if (whole >= last) {
		return {last, last, 0.0};
	}
	return {whole, whole + 1, s - whole};
}

} // namespace

// The result comes from R_StaticAlloc and passes to the caller, who has to release it to match. A
// null source or a size below 1 gives null before anything is allocated.
uint8_t *R_ResampleCaptureToAspectRGBA(const uint8_t *pixels, int srcWidth, int srcHeight, int dstWidth,
                                       int dstHeight, bool flipY, bool swapRB) {
	if (pixels == nullptr || srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) {
		return nullptr;
	}
	int cropX = 0;
	int cropY = 0;
	int cropWidth = srcWidth;
	int cropHeight = srcHeight;
	// Widened to 64 bits because the products below can exceed an int; comparing products also
	// avoids rounding a ratio.
	const int64_t sw = srcWidth, sh = srcHeight, dw = dstWidth, dh = dstHeight;
	// The source is wider than the target, so the sides go. For 1920x1080 to 640x480, 691200 <
	// 921600 gives a width of 691200 / 480 = 1440 and cropX 240.
	if (sh * dw < sw * dh) {
		const int64_t w = sh * dw / dh;
		// Integer division can reach 0, as for 100x1 to 1x3 where 1 / 3 is 0; one column must
		// remain to sample.
		cropWidth = static_cast<int>(w < 1 ? 1 : w);
		cropX = (srcWidth - cropWidth) / 2;
	} else if (sw * dh < sh * dw) {
		const int64_t h = sw * dh / dw;
		cropHeight = static_cast<int>(h < 1 ? 1 : h);
		cropY = (srcHeight - cropHeight) / 2;
	}

	uint8_t *out = static_cast<uint8_t *>(R_StaticAlloc(static_cast<size_t>(dw * dh * 4)));
	// The column pairs are the same for every row, so they are worked out once.
	std::vector<samplePair_t> columns(static_cast<size_t>(dstWidth));
	for (int j = 0; j < dstWidth; j++) {
		columns[static_cast<size_t>(j)] = SamplePair(j, cropX, cropWidth, dstWidth);
	}
	for (int i = 0; i < dstHeight; i++) {
		const samplePair_t rows = SamplePair(i, cropY, cropHeight, dstHeight);
		// Both rows are mirrored after pairing, so the weight still belongs to the second one.
		const int r0 = flipY ? srcHeight - 1 - rows.first : rows.first;
		const int r1 = flipY ? srcHeight - 1 - rows.second : rows.second;
		const uint8_t *row0 = pixels + static_cast<size_t>(r0) * static_cast<size_t>(srcWidth) * 4u;
		const uint8_t *row1 = pixels + static_cast<size_t>(r1) * static_cast<size_t>(srcWidth) * 4u;
		uint8_t *dst = out + static_cast<size_t>(i) * static_cast<size_t>(dstWidth) * 4u;
		for (int j = 0; j < dstWidth; j++) {
			const samplePair_t &c = columns[static_cast<size_t>(j)];
			for (int ch = 0; ch < 4; ch++) {
				// Swaps channels 0 and 2 and leaves 1 and 3 in place.
				const int from = swapRB && ch != 1 && ch != 3 ? 2 - ch : ch;
				const double p00 = row0[c.first * 4 + from];
				const double p01 = row0[c.second * 4 + from];
				const double p10 = row1[c.first * 4 + from];
				const double p11 = row1[c.second * 4 + from];
				const double top = p00 * (1.0 - c.weight) + p01 * c.weight;
				const double bottom = p10 * (1.0 - c.weight) + p11 * c.weight;
				// The weights sum to one, so adding 0.5 rounds to nearest on the cast and tops out
				// at 255.5, which still fits a byte.
				const double value = top * (1.0 - rows.weight) + bottom * rows.weight + 0.5;
				dst[j * 4 + ch] = static_cast<uint8_t>(value);
			}
		}
	}
	return out;
}

// The whole text must be a number, so "12x" fails. "1e40" fails as well, being finite as a double
// but not as a float. value is written only on success.
static bool ParseFiniteNumber(const char *text, float &value) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	char *end = nullptr;
	const double parsed = std::strtod(text, &end);
	if (end == text || *end != '\0' || !std::isfinite(parsed) || !std::isfinite(static_cast<float>(parsed))) {
		return false;
	}
	value = static_cast<float>(parsed);
	return true;
}

// Expects three origin values, three angles and an optional field of view starting at first;
// further arguments are ignored. The outputs are written only after every check has passed, so a
// refused command leaves them alone.
bool R_ParseLevelShotCamera(const kaCmdArgs &args, int first, float origin[3], float angles[3], float &fov) {
	if (first < 0 || args.Argc() - first < 6) {
		return false;
	}
	float values[7];
	values[6] = 90.0f;
	const int count = args.Argc() - first >= 7 ? 7 : 6;
	for (int i = 0; i < count; i++) {
		if (!ParseFiniteNumber(args.Argv(first + i), values[i])) {
			return false;
		}
	}
	// Both limits are excluded, which keeps the half angle well away from 90 degrees, where its
	// tangent has no bound.
	if (!(values[6] > 1.0f && values[6] < 179.0f)) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		origin[i] = values[i];
		angles[i] = values[3 + i];
	}
	fov = values[6];
	return true;
}

void R_LevelShotNormalizeFovToAspect(const renderView_s &view, float viewAspect, float targetAspect, float &fovX,
                                     float &fovY) {
	fovX = view.fovX;
	fovY = view.fovY;
	const float toRadians = 0.017453292f;
	const float toDegrees = 57.295776f;
	if (viewAspect > targetAspect + 0.0001f) {
		fovX = 2.0f * std::atan(std::tan(fovY * 0.5f * toRadians) * targetAspect) * toDegrees;
	} else if (targetAspect > viewAspect + 0.0001f) {
		fovY = 2.0f * std::atan(std::tan(fovX * 0.5f * toRadians) / targetAspect) * toDegrees;
	}
}

// Averages count source values (stride apart) over [k * n / size, (k + 1) * n / size) for every k,
// partial values weighted by the part covered.
static void AreaReduce(const double *src, int n, int stride, int size, double *dst, int dstStride) {
	for (int k = 0; k < size; k++) {
		// Reducing 3 values to 2, the first range is 0 to 1.5: value 0 counts fully, value 1 by
		// half, and the sum is divided by 1.5. Strides count doubles, not bytes, and four channels
		// are read at each step.
		const double start = static_cast<double>(k) * n / size;
		const double end = static_cast<double>(k + 1) * n / size;
		double sum[4] = {0, 0, 0, 0};
		for (int p = static_cast<int>(std::floor(start)); p < n && p < end; p++) {
			const double lo = p > start ? p : start;
			const double hi = p + 1 < end ? p + 1 : end;
			const double covered = hi - lo;
			if (covered <= 0.0) {
				continue;
			}
			for (int ch = 0; ch < 4; ch++) {
				sum[ch] += src[static_cast<size_t>(p) * static_cast<size_t>(stride) + ch] * covered;
			}
		}
		const double span = end - start;
		for (int ch = 0; ch < 4; ch++) {
			dst[static_cast<size_t>(k) * static_cast<size_t>(dstStride) + ch] = sum[ch] / span;
		}
	}
}

bool R_ResampleLevelShotTileRGBA(const uint8_t *src, int srcWidth, int srcHeight, int size, uint8_t *dst) {
	if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1 || size < 1) {
		return false;
	}
	// Taken only when the height shrinks and the width does not grow.
	if (srcHeight > size && srcWidth >= size) {
		// One tile row at a time from the source rows it covers, each narrowed to size columns
		// as it is needed: a few rows are held whatever the capture's size, and the sums run in
		// the order a whole-column reduction would take them.
		const size_t w = static_cast<size_t>(srcWidth);
		const size_t s = static_cast<size_t>(size);
		const int n = srcHeight;
		std::vector<double> row(w * 4);
		std::vector<double> narrowed(s * 4);
		std::vector<double> sum(s * 4);
		for (int k = 0; k < size; k++) {
			const double start = static_cast<double>(k) * n / size;
			const double end = static_cast<double>(k + 1) * n / size;
			std::fill(sum.begin(), sum.end(), 0.0);
			for (int p = static_cast<int>(std::floor(start)); p < n && p < end; p++) {
				const double lo = p > start ? p : start;
				const double hi = p + 1 < end ? p + 1 : end;
				const double covered = hi - lo;
				if (covered <= 0.0) {
					continue;
				}
				for (size_t i = 0; i < w * 4; i++) {
					row[i] = src[static_cast<size_t>(p) * w * 4 + i];
				}
				// This already divides by the horizontal span, so only the row's vertical share
				// remains to be applied and divided out below.
				AreaReduce(row.data(), srcWidth, 4, size, narrowed.data(), 4);
				for (size_t i = 0; i < s * 4; i++) {
					sum[i] += narrowed[i] * covered;
				}
			}
			const double span = end - start;
			for (size_t i = 0; i < s * 4; i++) {
				double v = sum[i] / span + 0.5;
				// Full white arrives as 255.5 and is held at 255, and the clamp also keeps
				// rounding errors in the sums inside the byte range.
				v = v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
				dst[static_cast<size_t>(k) * s * 4 + i] = static_cast<uint8_t>(v);
			}
		}
		return true;
	}
	// Straight into the tile: the capture may be larger than any buffer the texture resampler makes.
	return R_ResampleTextureInto(src, srcWidth, srcHeight, size, size, dst);
}
