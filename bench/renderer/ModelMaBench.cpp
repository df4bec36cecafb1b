// A Maya ASCII mesh of 50,000 triangles read and welded into surfaces, beside the ASE reader's load
// of the same grid written as an ASE export. Both answers are checked first: the same triangle
// count and the same welded vertex count.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "GeometryBenchStart.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/formats/Model_ase.h"
#include "renderer/models/formats/Model_ma.h"

namespace {

// Both texts are generated in memory from one set of grid helpers, so the two readers get the same
// points, heights and triangles, each in its own syntax. Each text is a function-local static
// built on first use, and a loader turns it into a fresh render model and counts what came out.
// Each benchmark first runs both loaders through the agreement check, which also builds both texts
// before timing begins. The timed loop then repeats one loader.
const int MA_GRID_X = 250;
const int MA_GRID_Y = 100;
const int MA_TRIANGLES = MA_GRID_X * MA_GRID_Y * 2;
const int MA_GRID_POINTS = (MA_GRID_X + 1) * (MA_GRID_Y + 1);

int GridPoint(int x, int y) {
	return y * (MA_GRID_X + 1) + x;
}

// Heights run from 0 to 4 in steps of 0.25, which four decimals and a float both hold exactly, so
// the agreement check can compare them with ==.
double Height(int x, int y) {
	return ((x * 7 + y * 13) % 17) * 0.25;
}

// The triangles of the grid as the engine stores them, each written for its format's reader.
void GridTriangle(int t, int corners[3]) {
	// The two triangles of a quad share the diagonal a to c. Triangle 501 gives quad 250, so x = 0
	// and y = 1, and being odd it takes a, c, d = 251, 503, 502.
	const int quad = t / 2;
	const int x = quad % MA_GRID_X, y = quad / MA_GRID_X;
	const int a = GridPoint(x, y), b = GridPoint(x + 1, y), c = GridPoint(x + 1, y + 1), d = GridPoint(x, y + 1);
	if (t % 2 == 0) {
		corners[0] = a, corners[1] = b, corners[2] = c;
	} else {
		corners[0] = a, corners[1] = c, corners[2] = d;
	}
}

// Maya's y-up positions (x, height, -y) read as the engine's (x, y, height).
const std::string &MaBenchText() {
	static const std::string text = [] {
		std::ostringstream s;
		char line[128];
		s << "createNode mesh -n \"grid\";\n\tsetAttr -s " << MA_GRID_POINTS << " \".uvst[0].uvsp[0:" << MA_GRID_POINTS - 1
		  << "]\" -type \"float2\"";
		for (int y = 0; y <= MA_GRID_Y; y++) {
			for (int x = 0; x <= MA_GRID_X; x++) {
				std::snprintf(line, sizeof(line), " %.4f %.4f", x / double(MA_GRID_X), 1.0 - y / double(MA_GRID_Y));
				s << line;
			}
		}
		s << ";\n\tsetAttr -s " << MA_GRID_POINTS << " \".vt[0:" << MA_GRID_POINTS - 1 << "]\"";
		for (int y = 0; y <= MA_GRID_Y; y++) {
			for (int x = 0; x <= MA_GRID_X; x++) {
				// The minus is applied to the integer y, so row 0 prints 0.0000 and not a negative
				// zero.
				std::snprintf(line, sizeof(line), " %.4f %.4f %.4f", x * 4.0, Height(x, y), -y * 4.0);
				s << line;
			}
		}
		// Maya winds the other way: each triangle is written backwards, its edges shared with the
		// neighbours written the other way round.
		std::unordered_map<uint64_t, int> edges;
		std::ostringstream edgeText, faceText;
		int numEdges = 0;
		for (int t = 0; t < MA_TRIANGLES; t++) {
			int c[3];
			GridTriangle(t, c);
			const int maya[3] = {c[0], c[2], c[1]};
			int ids[3];
			for (int k = 0; k < 3; k++) {
				const int from = maya[k], to = maya[(k + 1) % 3];
				// A key holds a directed edge, its start in the high half and its end in the low
				// half, and the search is for this edge reversed. Triangle 0 is written 0, 252, 1
				// and stores 0 to 252 as edge 0; triangle 1 is written 0, 251, 252 and closes with
				// 252 to 0, which finds it.
				const auto back = edges.find(static_cast<uint64_t>(to) << 32 | static_cast<uint32_t>(from));
				if (back != edges.end()) {
					// A reversed edge is written as -id - 1, since plain negation could not mark
					// edge 0. Triangle 1 therefore lists the edges 3 4 -1.
					ids[k] = -back->second - 1;
				} else {
					edges[static_cast<uint64_t>(from) << 32 | static_cast<uint32_t>(to)] = numEdges;
					ids[k] = numEdges++;
					edgeText << " " << from << " " << to << " 1";
				}
			}
			faceText << "\n\t\tf 3 " << ids[0] << " " << ids[1] << " " << ids[2] << " mu 0 3 " << maya[0] << " " << maya[1]
			         << " " << maya[2];
		}
		// The edge count is known only after the last face, yet the edges are written ahead of the
		// faces, so both were collected in streams of their own. The grid has 25,250 along x,
		// 25,100 along y and 25,000 diagonals, 75,350 edges in all.
		s << ";\n\tsetAttr -s " << numEdges << " \".ed[0:" << numEdges - 1 << "]\"" << edgeText.str() << ";\n";
		s << "\tsetAttr -s " << MA_TRIANGLES << " \".fc[0:" << MA_TRIANGLES - 1 << "]\" -type \"polyFaces\""
		  << faceText.str() << ";\n";
		return s.str();
	}();
	return text;
}

// The same grid as an ASE export, which stores its faces a, c, b.
const std::string &AseBenchText() {
	static const std::string text = [] {
		std::ostringstream s;
		char line[160];
		s << "*3DSMAX_ASCIIEXPORT\t200\n*GEOMOBJECT {\n\t*NODE_NAME \"grid\"\n\t*MESH {\n\t\t*TIMEVALUE 0\n";
		s << "\t\t*MESH_NUMVERTEX " << MA_GRID_POINTS << "\n\t\t*MESH_NUMFACES " << MA_TRIANGLES << "\n\t\t*MESH_VERTEX_LIST {\n";
		for (int y = 0; y <= MA_GRID_Y; y++) {
			for (int x = 0; x <= MA_GRID_X; x++) {
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_VERTEX %d\t%.4f\t%.4f\t%.4f\n", GridPoint(x, y), x * 4.0, y * 4.0,
				              Height(x, y));
				s << line;
			}
		}
		s << "\t\t}\n\t\t*MESH_FACE_LIST {\n";
		for (int t = 0; t < MA_TRIANGLES; t++) {
			int c[3];
			GridTriangle(t, c);
			std::snprintf(line, sizeof(line), "\t\t\t*MESH_FACE %d:    A: %d B: %d C: %d AB: 1 BC: 1 CA: 0\t *MESH_MTLID 0\n", t,
			              c[0], c[2], c[1]);
			s << line;
		}
		s << "\t\t}\n\t\t*MESH_NUMTVERTEX " << MA_GRID_POINTS << "\n\t\t*MESH_TVERTLIST {\n";
		for (int y = 0; y <= MA_GRID_Y; y++) {
			for (int x = 0; x <= MA_GRID_X; x++) {
				std::snprintf(line, sizeof(line), "\t\t\t*MESH_TVERT %d\t%.4f\t%.4f\t0.0000\n", GridPoint(x, y),
				              x / double(MA_GRID_X), 1.0 - y / double(MA_GRID_Y));
				s << line;
			}
		}
		s << "\t\t}\n\t\t*MESH_NUMTVFACES " << MA_TRIANGLES << "\n\t\t*MESH_TFACELIST {\n";
		for (int t = 0; t < MA_TRIANGLES; t++) {
			int c[3];
			GridTriangle(t, c);
			// Texture faces repeat the corner order of the mesh faces, so each corner gets the
			// coordinates of its own point.
			std::snprintf(line, sizeof(line), "\t\t\t*MESH_TFACE %d\t%d\t%d\t%d\n", t, c[0], c[2], c[1]);
			s << line;
		}
		s << "\t\t}\n\t}\n\t*MATERIAL_REF 0\n}\n";
		return s.str();
	}();
	return text;
}

struct GridCounts {
	int triangles = 0;
	int vertexes = 0;
	float firstZ = 0.0f; // the height of the first triangle's second corner
};

// Sums over all surfaces, so the totals do not depend on how a reader divides the mesh.
GridCounts Count(const kaRenderModelStatic &model) {
	GridCounts counts;
	for (int i = 0; i < model.NumSurfaces(); i++) {
		const srfTriangles_s *tri = model.Surface(i)->geometry;
		counts.triangles += tri->numIndexes / 3;
		counts.vertexes += tri->numVerts;
		if (i == 0 && tri->numIndexes > 1) {
			counts.firstZ = tri->verts[tri->indexes[1]].xyz.z;
		}
	}
	return counts;
}

// The parsed form is freed once the surfaces are built and the model is destroyed on return, so a
// timed load includes the conversion, the counting and both teardowns.
GridCounts LoadMa() {
	maModel_s *ma = MA_Parse(MaBenchText().c_str(), "models/bench/grid.ma");
	kaRenderModelStatic model;
	model.InitEmpty("models/bench/grid.ma");
	model.ConvertMAToModelSurfaces(ma);
	MA_Free(ma);
	return Count(model);
}

GridCounts LoadAse() {
	aseModel_s *ase = ASE_Parse(AseBenchText().c_str(), false);
	kaRenderModelStatic model;
	model.InitEmpty("models/bench/grid.ase");
	model.ConvertASEToModelSurfaces(ase);
	ASE_Free(ase);
	return Count(model);
}

bool MaAnswersAgree(benchmark::State &state) {
	const GridCounts ma = LoadMa();
	const GridCounts ase = LoadAse();
	return BenchRequire(state, ma.triangles == MA_TRIANGLES && ase.triangles == MA_TRIANGLES, "a reader lost triangles") &&
	       BenchRequire(state, ma.vertexes == MA_GRID_POINTS && ase.vertexes == MA_GRID_POINTS,
	                    "a reader welded the grid differently") &&
	       BenchRequire(state, ma.firstZ == ase.firstZ, "the readers placed the grid differently");
}

void BM_MaLoad_Ours(benchmark::State &state) {
	QuietCommon quiet;
	StartModelBench(quiet);
	if (MaAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadMa());
		}
	}
	state.SetItemsProcessed(state.iterations() * MA_TRIANGLES);
}
BENCHMARK(BM_MaLoad_Ours)->Unit(benchmark::kMillisecond);

void BM_MaLoad_AseOfTheSameMesh(benchmark::State &state) {
	QuietCommon quiet;
	StartModelBench(quiet);
	if (MaAnswersAgree(state)) {
		for (auto _ : state) {
			benchmark::DoNotOptimize(LoadAse());
		}
	}
	state.SetItemsProcessed(state.iterations() * MA_TRIANGLES);
}
BENCHMARK(BM_MaLoad_AseOfTheSameMesh)->Unit(benchmark::kMillisecond);

} // namespace
