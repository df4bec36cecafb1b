// Navigation file queries on a generated file of 10,000 box areas (a 50 x 50 x 4 grid of 64-unit
// cells filling a solid block) filed into a balanced node tree, as a map compiler would split it.
//
// There is no outside navigation library to race, so each query runs beside a brute-force
// baseline over the same file: PointAreaNum against testing every area's face planes in turn,
// and Trace against stepping the segment in 1-unit steps and running that brute-force point test
// at each step. Each benchmark checks that both answer alike before it times.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "AASGridFile.h"
#include "BenchCheck.h"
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
		for (int i = 0; i < 256; i++) {
			brutePoints.push_back(BrutePointAreaNum(grid.file, points[i]));
		}
		for (int i = 0; i < 64; i++) {
			int numAreas, lastArea;
			bruteBlocked.push_back(BruteTrace(grid.file, starts[i], ends[i], numAreas, lastArea));
			bruteLastArea.push_back(lastArea);
		}
	}

	// The tree's answers for a sample of the points and lines against the brute force's: every
	// point in the same area, every line blocked alike and, when free, ending in the same area.
	// Some points and lines must land in areas and some lines must leave the block.
	bool PointsAgree() const {
		int inside = 0;
		for (size_t i = 0; i < brutePoints.size(); i++) {
			if (grid.file.PointAreaNum(points[i]) != brutePoints[i]) {
				return false;
			}
			inside += brutePoints[i] != 0;
		}
		return inside > 0;
	}

	bool TracesAgree() const {
		int blockedCount = 0;
		int areaList[64];
		kaVec3 pointList[64];
		for (size_t i = 0; i < bruteBlocked.size(); i++) {
			// Both ways the benchmark asks: with and without the lists of areas and points.
			aasTrace_s plain, listed;
			listed.maxAreas = 64;
			listed.areaList = areaList;
			listed.pointList = pointList;
			const bool blocked = grid.file.Trace(plain, starts[i], ends[i]);
			if (grid.file.Trace(listed, starts[i], ends[i]) != blocked || blocked != bruteBlocked[i] ||
				(!blocked && (plain.lastAreaNum != bruteLastArea[i] || listed.lastAreaNum != bruteLastArea[i]))) {
				return false;
			}
			blockedCount += blocked;
		}
		return blockedCount > 0 && blockedCount < static_cast<int>(bruteBlocked.size());
	}

	GridFile grid;
	std::vector<kaVec3> points;
	std::vector<kaVec3> starts;
	std::vector<kaVec3> ends;
	std::vector<int> brutePoints;
	std::vector<bool> bruteBlocked;
	std::vector<int> bruteLastArea;
};

Fixture &Get() {
	static Fixture fixture;
	return fixture;
}

void BM_AASPointAreaNum(benchmark::State &state) {
	Fixture &f = Get();
	if (!BenchRequire(state, f.PointsAgree(), "the tree puts points in other areas than the brute force")) {
		return;
	}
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
	if (!BenchRequire(state, f.PointsAgree(), "the brute force puts points in other areas than the tree")) {
		return;
	}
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
	if (!BenchRequire(state, f.TracesAgree(), "the traces differ from the brute-force steps")) {
		return;
	}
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
	if (!BenchRequire(state, f.TracesAgree(), "the brute-force steps differ from the traces")) {
		return;
	}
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
