// The probe prefilter and the atlas's uploads. PrefilterTiles(cube, 256, 6, 32, 8) as the atlas runs
// it beside the same call on one thread (both must give the same tiles before timing), and one
// probe's 43 half-float sub-uploads (42 face-levels and the irradiance tile) into a 2048 RGBA16F
// texture beside the 42 float face-level uploads of the synchronous path, on the running device
// (llvmpipe); each upload iteration ends with glFinish, and both uploads must read back the same
// level-0 face first (within the driver's own float-to-half rounding). Builds into bench_device,
// which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchCheck.h"
#include "renderer/shadows/probes/ProbePrefilter.h"

int DeviceBench_RunningDevice();

namespace {

velmorPBR::Cube BenchCube() {
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> dist(0.0f, 2.0f);
	velmorPBR::Cube cube;
	cube.size = 64;
	for (auto &face : cube.faces) {
		face.resize(64 * 64);
		for (auto &v : face) {
			v = {dist(rng), dist(rng), dist(rng)};
		}
	}
	return cube;
}

const velmorPBR::PrefilteredTiles &ReferenceTiles() {
	static const velmorPBR::PrefilteredTiles tiles = velmorPBR::PrefilterTiles(BenchCube(), 256, 6, 32, 1);
	return tiles;
}

void PrefilterOn(benchmark::State &state, unsigned threads) {
	const velmorPBR::Cube cube = BenchCube();
	const velmorPBR::PrefilteredTiles first = velmorPBR::PrefilterTiles(cube, 256, 6, 32, threads);
	if (!BenchRequire(state, first.tiles == ReferenceTiles().tiles && first.irradiance == ReferenceTiles().irradiance,
	                  "the threaded prefilter differs from the single-threaded one")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(velmorPBR::PrefilterTiles(cube, 256, 6, 32, threads));
	}
}

void BM_PrefilterTilesOneThread(benchmark::State &state) { PrefilterOn(state, 1); }
BENCHMARK(BM_PrefilterTilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrefilterTilesEightThreads(benchmark::State &state) { PrefilterOn(state, 8); }
BENCHMARK(BM_PrefilterTilesEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2048 RGBA16F texture with 7 levels, bound on unit 0, for one benchmark.
class UploadTarget {
public:
	UploadTarget() {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		for (int level = 0; level < 7; level++) {
			glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA16F, 2048 >> level, 2048 >> level, 0, GL_RGBA, GL_FLOAT, nullptr);
		}
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
	}
	~UploadTarget() {
		glBindTexture(GL_TEXTURE_2D, 0);
		glDeleteTextures(1, &texture);
	}
	std::vector<float> Face0() const {
		std::vector<float> out(256 * 256 * 4);
		glGetTextureSubImage(texture, 0, 0, 0, 0, 256, 256, 1, GL_RGBA, GL_FLOAT, GLsizei(out.size() * 4), out.data());
		return out;
	}
	GLuint texture = 0;
};

void UploadTiles(const velmorPBR::PrefilteredTiles &tiles, bool half) {
	for (int k = 0; k < 42; k++) {
		const int level = k / 6, face = k % 6, size = 256 >> level;
		const void *data = half ? static_cast<const void *>(tiles.halfTiles[k].data())
		                        : static_cast<const void *>(tiles.tiles[k].data());
		glTexSubImage2D(GL_TEXTURE_2D, level, (256 * face) >> level, 0, size, size, GL_RGBA,
		                half ? GL_HALF_FLOAT : GL_FLOAT, data);
	}
	if (half) {
		glTexSubImage2D(GL_TEXTURE_2D, 0, 1536, 1792, 32, 32, GL_RGBA, GL_HALF_FLOAT, tiles.halfIrradiance.data());
	}
	glFinish();
}

void UploadBench(benchmark::State &state, bool half) {
	DeviceBench_RunningDevice();
	velmorPBR::PrefilteredTiles packed = ReferenceTiles();
	velmorPBR::PackTilesHalf(packed);
	const velmorPBR::PrefilteredTiles &floats = ReferenceTiles();
	{
		UploadTarget a, b;
		glBindTexture(GL_TEXTURE_2D, a.texture);
		UploadTiles(packed, true);
		glBindTexture(GL_TEXTURE_2D, b.texture);
		UploadTiles(floats, false);
		// The driver rounds floats to halves its own way: one half ulp apart at most.
		const std::vector<float> ha = a.Face0(), fb = b.Face0();
		bool same = ha.size() == fb.size();
		for (size_t i = 0; same && i < ha.size(); i++) {
			same = std::fabs(ha[i] - fb[i]) <= std::fabs(fb[i]) * (1.0f / 1024.0f) + 1e-7f;
		}
		if (!BenchRequire(state, same, "half and float uploads read back differently")) {
			return;
		}
	}
	UploadTarget target;
	for (auto _ : state) {
		UploadTiles(half ? packed : floats, half);
	}
}

void BM_ProbeUploadsFloat42(benchmark::State &state) { UploadBench(state, false); }
BENCHMARK(BM_ProbeUploadsFloat42)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProbeUploadsHalf43(benchmark::State &state) { UploadBench(state, true); }
BENCHMARK(BM_ProbeUploadsHalf43)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
