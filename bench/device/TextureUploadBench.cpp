// One whole 2048 by 2048 RGBA8 level uploaded through the image's storage, beside the bare
// glTexSubImage2D of the same bytes into a texture of the same storage. Each upload is finished
// (glFinish), so both measure the copy the driver makes. Runs on the program's running device.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"

void DeviceBench_RunningDevice();

namespace {

constexpr int side = 2048;

const std::vector<uint8_t> &Level() {
	static const std::vector<uint8_t> bytes = [] {
		std::vector<uint8_t> b(static_cast<size_t>(side) * side * 4);
		uint32_t seed = 7;
		for (uint8_t &v : b) {
			seed = seed * 1664525u + 1013904223u;
			v = static_cast<uint8_t>(seed >> 24);
		}
		return b;
	}();
	return bytes;
}

void BM_SubImageUpload2048_Ours(benchmark::State &state) {
	DeviceBench_RunningDevice();
	if (!R_ImageStorageUsesGL()) {
		state.SkipWithError("no GL image storage");
		return;
	}
	kaImage image("_uploadBench");
	kaImageOpts opts;
	opts.format = FMT_RGBA8;
	opts.width = side;
	opts.height = side;
	opts.numLevels = 1;
	image.AllocImage(opts, TF_LINEAR, TR_CLAMP);
	const std::vector<uint8_t> &bytes = Level();
	for (auto _ : state) {
		if (!image.SubImageUpload(0, 0, 0, 0, side, side, bytes.data())) {
			state.SkipWithError("upload refused");
			break;
		}
		glFinish();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
	image.PurgeImage();
}
BENCHMARK(BM_SubImageUpload2048_Ours)->Unit(benchmark::kMillisecond);

void BM_SubImageUpload2048_Other(benchmark::State &state) {
	DeviceBench_RunningDevice();
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
	const std::vector<uint8_t> &bytes = Level();
	for (auto _ : state) {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
		glFinish();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
	glDeleteTextures(1, &texture);
}
BENCHMARK(BM_SubImageUpload2048_Other)->Unit(benchmark::kMillisecond);

} // namespace
