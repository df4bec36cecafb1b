// Navigation file queries on a generated file of 10,000 box areas (a 50 x 50 x 4 grid of 64-unit
// cells filling a solid block) filed into a balanced node tree, as a map compiler would split it.
//
// There is no outside navigation library to race, so each query runs beside a brute-force
// baseline over the same file: PointAreaNum against testing every area's face planes in turn,
// and Trace against stepping the segment in 1-unit steps and running that brute-force point test
// at each step. The setup checks that both answer alike.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "AASGridFile.h"
#include "collision/aas/AASFile_local.h"

namespace {

const int NUM_POINTS = 4096;
const int NUM_TRACES = 1024;
const float MAX_TRACE_LENGTH = 512.0f;
const float BRUTE_STEP = 1.0f;

// The baseline: the first area all of whose face planes hold the point.
int BrutePointAreaNum(const kaAASFileLocal &file, const kaVec3 &p) {
	for (int a = 1; a < file.areas.Num(); a++) {
		const aasArea_s &area = file.areas[a];
		bool inside = true;
		for (int i = 0; i < area.numFaces && inside; i++) {
			const int f = file.faceIndex[area.firstFace + i];
			const kaPlane &plane = file.planeList[file.faces[std::abs(f)].planeNum ^ (f < 0 ? 1 : 0)];
			inside = plane.Distance(p) >= 0.0f;
		}
		if (inside) {
			return a;
		}
	}
	return 0;
}

// The baseline trace: the areas met stepping along the line; false when it never left them.
bool BruteTrace(const kaAASFileLocal &file, const kaVec3 &start, const kaVec3 &end, int &numAreas, int &lastArea) {
	const kaVec3 dir = end - start;
	const int steps = std::max(1, static_cast<int>(dir.Length() / BRUTE_STEP));
	numAreas = 0;
	lastArea = 0;
	for (int s = 0; s <= steps; s++) {
		const int a = BrutePointAreaNum(file, start + dir * (static_cast<float>(s) / steps));
		if (a == 0) {
			return true;
		}
		if (a != lastArea) {
			lastArea = a;
			numAreas++;
		}
	}
	return false;
}

struct Fixture {
	Fixture() {
		std::mt19937 rng(41);
		std::uniform_real_distribution<float> ux(1.0f, NX * CELL - 1.0f), uy(1.0f, NY * CELL - 1.0f),
			uz(1.0f, NZ * CELL - 1.0f), unit(-1.0f, 1.0f), len(16.0f, MAX_TRACE_LENGTH);
		for (int i = 0; i < NUM_POINTS; i++) {
			points.emplace_back(ux(rng), uy(rng), uz(rng));
		}
		for (int i = 0; i < NUM_TRACES; i++) {
			const kaVec3 start(ux(rng), uy(rng), uz(rng));
			kaVec3 dir(unit(rng), unit(rng), unit(rng) * 0.25f);
			dir.Normalize();
			// Some lines run out of the block into solid.
			starts.push_back(start);
			ends.push_back(start + dir * len(rng));
		}
		int mismatches = 0;
		for (int i = 0; i < 256; i++) {
			mismatches += grid.file.PointAreaNum(points[i]) != BrutePointAreaNum(grid.file, points[i]);
		}
		if (mismatches != 0) {
			std::fprintf(stderr, "AASBench: %d points answered differently\n", mismatches);
			std::abort();
		}
		for (int i = 0; i < 64; i++) {
			aasTrace_s trace;
			int numAreas, lastArea;
			const bool blocked = grid.file.Trace(trace, starts[i], ends[i]);
			if (blocked != BruteTrace(grid.file, starts[i], ends[i], numAreas, lastArea) ||
			    (!blocked && trace.lastAreaNum != lastArea)) {
				std::fprintf(stderr, "AASBench: trace %d answered differently\n", i);
				std::abort();
			}
		}
	}

	GridFile grid;
	std::vector<kaVec3> points;
	std::vector<kaVec3> starts;
	std::vector<kaVec3> ends;
};

Fixture &Get() {
	static Fixture fixture;
	return fixture;
}

void BM_AASPointAreaNum(benchmark::State &state) {
	Fixture &f = Get();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.grid.file.PointAreaNum(f.points[i]));
		i = (i + 1) % f.points.size();
	}
	state.counters["areas"] = f.grid.file.areas.Num() - 1;
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AASPointAreaNum);

void BM_AASPointAreaNum_BruteForce(benchmark::State &state) {
	Fixture &f = Get();
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(BrutePointAreaNum(f.grid.file, f.points[i]));
		i = (i + 1) % f.points.size();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AASPointAreaNum_BruteForce)->Unit(benchmark::kMicrosecond);

void BM_AASTrace(benchmark::State &state) {
	Fixture &f = Get();
	int areaList[64];
	kaVec3 pointList[64];
	size_t i = 0;
	int64_t areas = 0;
	for (auto _ : state) {
		aasTrace_s trace;
		trace.maxAreas = 64;
		trace.areaList = areaList;
		trace.pointList = pointList;
		benchmark::DoNotOptimize(f.grid.file.Trace(trace, f.starts[i], f.ends[i]));
		areas += trace.numAreas;
		i = (i + 1) % f.starts.size();
	}
	state.counters["areasPerTrace"] = static_cast<double>(areas) / static_cast<double>(state.iterations());
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AASTrace)->Unit(benchmark::kMicrosecond);

void BM_AASTrace_BruteForce(benchmark::State &state) {
	Fixture &f = Get();
	size_t i = 0;
	for (auto _ : state) {
		int numAreas, lastArea;
		benchmark::DoNotOptimize(BruteTrace(f.grid.file, f.starts[i], f.ends[i], numAreas, lastArea));
		i = (i + 1) % f.starts.size();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AASTrace_BruteForce)->Unit(benchmark::kMillisecond);

} // namespace
