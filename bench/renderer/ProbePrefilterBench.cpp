// The probe prefilter and the atlas's uploads. PrefilterTiles(cube, 256, 6, 32, 8) as the atlas runs
// it beside the same call on one thread (both must give the same tiles before timing); the GGX
// filter of the atlas's level-1 faces, four texels at a time, beside the plain loop that sums one
// texel's samples at a time through Cube's lookup (both must give the same bits first); and one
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

// The filter as a plain loop: per texel, its GGX samples in order, each through Cube's own lookup.
velmorPBR::Vector Normalized(velmorPBR::Vector v) {
	const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
	const float s = len2 < 1e-20f ? 1e10f : 1.0f / std::sqrt(len2);
	return {v.x * s, v.y * s, v.z * s};
}

std::vector<float> ScalarFilterFace(const velmorPBR::Cube &cube, int face, int size, float roughness, int samples) {
	const float a2 = roughness * roughness * roughness * roughness;
	std::vector<velmorPBR::Vector> halves;
	for (int i = 0; i < samples; i++) {
		const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(samples);
		const float phi = 2.0f * 3.14159265358979323846f *
		                  static_cast<float>(static_cast<double>(velmorPBR::ReverseBits(static_cast<uint32_t>(i))) *
		                                     2.3283064365386963e-10);
		const float cosTheta = std::sqrt((1.0f - u) / (u * (a2 - 1.0f) + 1.0f));
		const float sin2 = 1.0f - cosTheta * cosTheta;
		const float sinTheta = sin2 > 0.0f ? std::sqrt(sin2) : 0.0f;
		halves.push_back({sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta});
	}
	auto edge = [size](int i) { return size > 1 ? static_cast<float>(i) * 2.0f / static_cast<float>(size - 1) - 1.0f : 0.0f; };
	std::vector<float> out(static_cast<size_t>(size * size * 4));
	for (int i = 0; i < size; i++) {
		for (int c = 0; c < size; c++) {
			const float s = edge(c), t = edge(i);
			const velmorPBR::Vector d[6] = {{1.0f, -t, -s}, {-1.0f, -t, s}, {s, 1.0f, t}, {s, -1.0f, -t}, {s, -t, 1.0f}, {-s, -t, -1.0f}};
			const velmorPBR::Vector n = Normalized(d[face]);
			const velmorPBR::Vector up = std::fabs(n.z) < 0.999f ? velmorPBR::Vector{0.0f, 0.0f, 1.0f} : velmorPBR::Vector{1.0f, 0.0f, 0.0f};
			const velmorPBR::Vector tx = Normalized({up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x});
			const velmorPBR::Vector bx = {n.y * tx.z - n.z * tx.y, n.z * tx.x - n.x * tx.z, n.x * tx.y - n.y * tx.x};
			velmorPBR::Vector sum, colour = cube(n);
			float weight = 0.0f;
			for (const velmorPBR::Vector &h : halves) {
				const float nol = 2.0f * h.z * h.z - 1.0f;
				if (nol > 0.0f) {
					const float lx = 2.0f * h.z * h.x, ly = 2.0f * h.z * h.y;
					const velmorPBR::Vector l = {tx.x * lx + bx.x * ly + n.x * nol, tx.y * lx + bx.y * ly + n.y * nol,
					                             tx.z * lx + bx.z * ly + n.z * nol};
					const velmorPBR::Vector v = cube(l);
					sum = {sum.x + v.x * nol, sum.y + v.y * nol, sum.z + v.z * nol};
					weight += nol;
				}
			}
			if (weight > 0.0f) {
				const float inv = 1.0f / weight;
				colour = {sum.x * inv, sum.y * inv, sum.z * inv};
			}
			float *texel = &out[static_cast<size_t>((c + i * size) * 4)];
			texel[0] = colour.x, texel[1] = colour.y, texel[2] = colour.z, texel[3] = 1.0f;
		}
	}
	return out;
}

void FilterFacesBench(benchmark::State &state, bool scalar) {
	const velmorPBR::Cube cube = BenchCube();
	for (int face = 0; face < 6; face++) {
		if (!BenchRequire(state, velmorPBR::PrefilterFace(cube, face, 128, 1.0f / 6.0f, 128) ==
		                             ScalarFilterFace(cube, face, 128, 1.0f / 6.0f, 128),
		                  "the four-texel filter differs from the plain loop")) {
			return;
		}
	}
	for (auto _ : state) {
		for (int face = 0; face < 6; face++) {
			benchmark::DoNotOptimize(scalar ? ScalarFilterFace(cube, face, 128, 1.0f / 6.0f, 128)
			                                : velmorPBR::PrefilterFace(cube, face, 128, 1.0f / 6.0f, 128));
		}
	}
}

void BM_PrefilterFacesFourTexels(benchmark::State &state) { FilterFacesBench(state, false); }
BENCHMARK(BM_PrefilterFacesFourTexels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrefilterFacesPlainLoop(benchmark::State &state) { FilterFacesBench(state, true); }
BENCHMARK(BM_PrefilterFacesPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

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
