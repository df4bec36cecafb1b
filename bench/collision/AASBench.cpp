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

#include "collision/AASFile_local.h"

namespace {

const int NX = 50;
const int NY = 50;
const int NZ = 4;
const float CELL = 64.0f;
const int NUM_POINTS = 4096;
const int NUM_TRACES = 1024;
const float MAX_TRACE_LENGTH = 512.0f;
const float BRUTE_STEP = 1.0f;

int CellArea(int x, int y, int z) {
	return 1 + x + y * NX + z * NX * NY;
}

class GridFile {
public:
	GridFile() {
		file.edges.Append(aasEdge_s{});
		file.faces.Append(aasFace_s{});
		file.areas.Append(aasArea_s{});
		file.nodes.Append(aasNode_s{});
		for (int z = 0; z < NZ; z++) {
			for (int y = 0; y < NY; y++) {
				for (int x = 0; x < NX; x++) {
					AddArea(x, y, z);
				}
			}
		}
		const int lo[3] = {0, 0, 0};
		const int hi[3] = {NX, NY, NZ};
		Build(lo, hi);
	}

	kaAASFileLocal file;

private:
	// The plane of cell boundary i on an axis, facing +axis or -axis.
	int AxisPlane(int axis, int i, bool positive) {
		kaVec3 n(0.0f, 0.0f, 0.0f);
		n[axis] = positive ? 1.0f : -1.0f;
		const float at = i * CELL;
		return file.planeList.FindPlane(kaPlane(n.x, n.y, n.z, positive ? -at : at), 0.001f, 0.01f);
	}

	void AddArea(int x, int y, int z) {
		const int cell[3] = {x, y, z};
		aasArea_s area{};
		area.firstFace = file.faceIndex.Num();
		area.numFaces = 6;
		area.flags = static_cast<unsigned short>(z == 0 ? AREA_FLOOR | AREA_REACHABLE_WALK : AREA_REACHABLE_FLY);
		area.travelFlags = TFL_AIR;
		for (int side = 0; side < 6; side++) {
			const int axis = side / 2;
			const bool minSide = (side & 1) == 0;
			// Facing into the cell.
			const int planeNum = AxisPlane(axis, cell[axis] + (minSide ? 0 : 1), minSide);
			aasFace_s face{};
			face.planeNum = static_cast<unsigned short>(planeNum & ~1);
			const int faceNum = file.faces.Append(face);
			file.faceIndex.Append((planeNum & 1) ? -faceNum : faceNum);
		}
		file.areas.Append(area);
	}

	// Halves the longest side of the block of cells; one cell closes itself against the solid
	// outside with the planes no split has set.
	int Build(const int lo[3], const int hi[3]) {
		int axis = 0;
		for (int i = 1; i < 3; i++) {
			if (hi[i] - lo[i] > hi[axis] - lo[axis]) {
				axis = i;
			}
		}
		if (hi[axis] - lo[axis] == 1) {
			return CloseCell(lo);
		}
		const int mid = (lo[axis] + hi[axis]) / 2;
		aasNode_s node{};
		node.planeNum = static_cast<unsigned short>(AxisPlane(axis, mid, true));
		const int nodeNum = file.nodes.Append(node);
		int frontLo[3] = {lo[0], lo[1], lo[2]};
		int backHi[3] = {hi[0], hi[1], hi[2]};
		frontLo[axis] = mid;
		backHi[axis] = mid;
		const int front = Build(frontLo, hi);
		const int back = Build(lo, backHi);
		file.nodes[nodeNum].children[0] = front;
		file.nodes[nodeNum].children[1] = back;
		return nodeNum;
	}

	int CloseCell(const int cell[3]) {
		const int n[3] = {NX, NY, NZ};
		const int area = CellArea(cell[0], cell[1], cell[2]);
		int first = -area;
		int previous = 0;
		for (int axis = 0; axis < 3; axis++) {
			for (const bool minSide : {true, false}) {
				if (minSide ? cell[axis] != 0 : cell[axis] != n[axis] - 1) {
					continue;
				}
				aasNode_s node{};
				node.planeNum = static_cast<unsigned short>(AxisPlane(axis, cell[axis] + (minSide ? 0 : 1), minSide));
				node.children[0] = -area;
				const int nodeNum = file.nodes.Append(node);
				if (previous != 0) {
					file.nodes[previous].children[0] = nodeNum;
				} else {
					first = nodeNum;
				}
				previous = nodeNum;
			}
		}
		return first;
	}
};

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
