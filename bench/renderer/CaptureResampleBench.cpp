// The capture resampling from a 1920x1080 frame to the 320x240 save preview, beside
// stb_image_resize on the same centred 1440x1080 crop (Debian's libstb-dev, benchmark-only).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "renderer/materials/Image.h"
#include "renderer/system/capture/CaptureResample.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace {

std::vector<uint8_t> Frame() {
	std::vector<uint8_t> pixels(1920u * 1080u * 4u);
	uint32_t state = 12345;
	for (uint8_t &p : pixels) {
		state = state * 1664525u + 1013904223u;
		p = static_cast<uint8_t>(state >> 24);
	}
	return pixels;
}

void BM_CaptureResample_Ours(benchmark::State &state) {
	const std::vector<uint8_t> frame = Frame();
	for (auto _ : state) {
		uint8_t *out = R_ResampleCaptureToAspectRGBA(frame.data(), 1920, 1080, 320, 240, false, false);
		benchmark::DoNotOptimize(out);
		R_StaticFree(out);
	}
}
BENCHMARK(BM_CaptureResample_Ours);

void BM_CaptureResample_Other(benchmark::State &state) {
	const std::vector<uint8_t> frame = Frame();
	std::vector<uint8_t> out(320u * 240u * 4u);
	const uint8_t *crop = frame.data() + 240u * 4u; // the centred 1440 columns
	for (auto _ : state) {
		stbir_resize_uint8(crop, 1440, 1080, 1920 * 4, out.data(), 320, 240, 0, 4);
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_CaptureResample_Other);

} // namespace
