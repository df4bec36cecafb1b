// The capture resampling from a 1920x1080 frame to the 320x240 save preview, beside
// stb_image_resize on the same centred 1440x1080 crop (Debian's libstb-dev, benchmark-only).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchCheck.h"

#include "renderer/materials/Image.h"
#include "renderer/system/capture/CaptureResample.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

// Times two ways of shrinking the same noise frame to a preview, and checks each picture before
// its loop starts. Our resampler must match a plain bilinear reference, computed here in doubles,
// to within one level per byte. The stb filter weighs the pixels differently, so its output is
// compared with ours by block averages instead. The frame comes from a fixed seed, so all runs and
// both benchmarks see the same pixels.
std::vector<uint8_t> Frame() {
	std::vector<uint8_t> pixels(1920u * 1080u * 4u);
	uint32_t state = 12345;
	for (uint8_t &p : pixels) {
		state = state * 1664525u + 1013904223u;
		// The top byte is taken because the low bits of such a generator repeat after short
		// periods.
		p = static_cast<uint8_t>(state >> 24);
	}
	return pixels;
}

// The bilinear sample at each preview pixel's centre in the centred 1440-column crop, edges held.
std::vector<uint8_t> BilinearPreview(const std::vector<uint8_t> &frame) {
	std::vector<uint8_t> out(320u * 240u * 4u);
	const auto coordinate = [](int i, int from, int size, int dst, int &a, int &b, double &w) {
		// Both axes shrink by 4.5. Column 0 gives 0.5 * 4.5 - 0.5 = 1.75, so with from = 240 it
		// blends columns 241 and 242 with weight 0.75 on the second.
		const double x = std::clamp((i + 0.5) * size / dst - 0.5, 0.0, size - 1.0);
		a = from + static_cast<int>(x);
		b = std::min(a + 1, from + size - 1);
		w = x - std::floor(x);
	};
	for (int y = 0; y < 240; y++) {
		int y0, y1, x0, x1;
		double wy, wx;
		coordinate(y, 0, 1080, 240, y0, y1, wy);
		for (int x = 0; x < 320; x++) {
			coordinate(x, 240, 1440, 320, x0, x1, wx);
			for (int c = 0; c < 4; c++) {
				const auto at = [&](int px, int py) { return double(frame[(size_t(py) * 1920 + px) * 4 + c]); };
				const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
				const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
				// Adding 0.5 before the cast rounds to nearest; the weights sum to 1, so the value
				// stays below 256.
				out[(size_t(y) * 320 + x) * 4 + c] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5);
			}
		}
	}
	return out;
}

// Copies the result so that the buffer can go back through R_StaticFree at once. A null result
// becomes an empty vector, which fails the size test in both benchmarks.
std::vector<uint8_t> OursPreview(const std::vector<uint8_t> &frame) {
	uint8_t *out = R_ResampleCaptureToAspectRGBA(frame.data(), 1920, 1080, 320, 240, false, false);
	std::vector<uint8_t> copy;
	if (out != nullptr) {
		copy.assign(out, out + 320u * 240u * 4u);
		R_StaticFree(out);
	}
	return copy;
}

// Each channel of each 16x16 block of the two previews averages alike: the filters differ, the
// picture they show does not.
bool SamePicture(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
	if (a.size() != b.size() || a.size() != 320u * 240u * 4u) {
		return false;
	}
	for (int by = 0; by < 240; by += 16) {
		for (int bx = 0; bx < 320; bx += 16) {
			for (int c = 0; c < 4; c++) {
				int sum = 0;
				for (int y = by; y < by + 16; y++) {
					for (int x = bx; x < bx + 16; x++) {
						const size_t i = (size_t(y) * 320 + x) * 4 + c;
						sum += int(a[i]) - int(b[i]);
					}
				}
				// The differences are signed, so noise within a block cancels out. The limit of
				// 4,096 over 256 pixels allows the two averages to be 16 levels apart.
				if (std::abs(sum) > 16 * 256) {
					return false;
				}
			}
		}
	}
	return true;
}

void BM_CaptureResample_Ours(benchmark::State &state) {
	const std::vector<uint8_t> frame = Frame();
	const std::vector<uint8_t> ours = OursPreview(frame), reference = BilinearPreview(frame);
	bool close = ours.size() == reference.size();
	// A size mismatch skips the loop, so neither vector is read past its end.
	for (size_t i = 0; close && i < ours.size(); i++) {
		close = std::abs(int(ours[i]) - int(reference[i])) <= 1;
	}
	if (!BenchRequire(state, close, "the preview is not the bilinear sample of the centred crop")) {
		return;
	}
	for (auto _ : state) {
		uint8_t *out = R_ResampleCaptureToAspectRGBA(frame.data(), 1920, 1080, 320, 240, false, false);
		benchmark::DoNotOptimize(out);
		// Each call returns a new buffer that the caller must free, so the release is timed along
		// with the resampling.
		R_StaticFree(out);
	}
}
BENCHMARK(BM_CaptureResample_Ours);

void BM_CaptureResample_Other(benchmark::State &state) {
	const std::vector<uint8_t> frame = Frame();
	std::vector<uint8_t> out(320u * 240u * 4u);
	const uint8_t *crop = frame.data() + 240u * 4u; // the centred 1440 columns
	// The row stride stays that of the full frame, 7,680 bytes, so each row of the crop starts at
	// column 240; the output stride of 0 means tightly packed rows.
	const bool resized = stbir_resize_uint8(crop, 1440, 1080, 1920 * 4, out.data(), 320, 240, 0, 4) == 1;
	if (!BenchRequire(state, resized && SamePicture(out, OursPreview(frame)), "stb's preview shows another picture")) {
		return;
	}
	for (auto _ : state) {
		stbir_resize_uint8(crop, 1440, 1080, 1920 * 4, out.data(), 320, 240, 0, 4);
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_CaptureResample_Other);

} // namespace
