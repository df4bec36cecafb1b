// Draw surfaces of one view entity: 1,000 surfaces over four materials of 48 expression ops each,
// with the entity's four-slot register cache beside the same surfaces evaluated every time; and the
// area of a surface from the memo beside the point-in-area search it saves, in the demo world.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "BenchCheck.h"
#include "BenchPaths.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewEntities.h"
#include "BenchServices.h"
#include "BenchFixture.h"

namespace {

[[noreturn]] void Abort(const char *what) {
	std::fprintf(stderr, "DrawSurfBench: %s\n", what);
	std::abort();
}

std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

constexpr int SURFACES = 1000;
constexpr int OPS = 48;
constexpr int REGISTERS = EXP_REG_NUM_PREDEFINED + OPS + 2;

struct drawSurfFixture_s {
	SavingFileSystem<WholeFileMemoryFileSystem> fs;
	kaRenderWorldLocal demo;
	viewDef_s view;
	kaRenderEntityLocal def;
	kaMaterial materials[4];
	materialOp_t ops[OPS];
	float constants[REGISTERS] = {};
	srfTriangles_s *tri = nullptr;
	int iterations = 0;

	drawSurfFixture_s() {
		BenchStartConsole();
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		declManager = nullptr;
		R_InitTriSurfData();
		R_InitFrameData();
		fs.files["maps/demo.proc"] =
		    ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.proc");
		if (!demo.InitFromMap("maps/demo") || demo.NumAreas() != 3) {
			Abort("the demo world did not load");
		}
		// A chain of multiplies and adds over the parms, like a pulsing, tinted stage.
		constants[REGISTERS - 2] = 0.5f;
		constants[REGISTERS - 1] = 1.25f;
		for (int i = 0; i < OPS; i++) {
			const int previous = i == 0 ? 1 : EXP_REG_NUM_PREDEFINED + i - 1;
			ops[i] = {i % 2 ? OP_TYPE_ADD : OP_TYPE_MULTIPLY, previous, REGISTERS - 1 - (i % 2),
			          EXP_REG_NUM_PREDEFINED + i};
		}
		for (kaMaterial &m : materials) {
			m.registerCount = REGISTERS;
			m.expressionRegisters = constants;
			m.ops = ops;
			m.opCount = OPS;
		}
		view.request.width = 640;
		view.request.height = 480;
		view.world = &demo;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		def.parms.axis.Identity();
		// Lowered a little, so the first area's ceiling lies inside its area rather than on its boundary.
		def.parms.origin = kaVec3(0, 0, -8);
		for (int i = 0; i < 12; i++) {
			def.parms.materialParms[i] = 0.1f * i;
		}
		tri = demo.worldModels[0]->Surface(0)->geometry;
		if (tri == nullptr) {
			Abort("the demo's first area has no geometry");
		}
	}
	~drawSurfFixture_s() {
		for (kaMaterial &m : materials) {
			m.expressionRegisters = nullptr;
			m.ops = nullptr;
			m.opCount = 0;
			m.registerCount = 0;
		}
	}

	// A fresh view count for the entity, and now and then fresh frame memory.
	viewEntity_s *BeginView() {
		if ((++iterations & 63) == 0) {
			R_ToggleSmpFrame();
			R_ToggleSmpFrame();
		}
		tr.viewDef = &view;
		tr.viewCount++;
		tr.viewSortOffset = 0.0f;
		view.surfaces = nullptr;
		view.surfaceCount = 0;
		view.surfaceCapacity = 0;
		view.entities = nullptr;
		view.noLightGrid = true; // the area memo has its own pair below
		return R_SetEntityDefViewEntity(&def);
	}
};

drawSurfFixture_s &Get() {
	return BenchTakeFixture<drawSurfFixture_s, BenchSavedRendererServices>();
}

// Every register of every surface one view adds, with the state filter on or off.
std::vector<float> AddedRegisters(drawSurfFixture_s &f, bool cache) {
	r_useRedundantStateFiltering.SetBool(cache);
	r_useConstantMaterials.SetBool(false);
	viewEntity_s *v = f.BeginView();
	for (int i = 0; i < SURFACES; i++) {
		R_AddDrawSurf(f.tri, v, &f.def.parms, &f.materials[i & 3], f.view.clipRect, 0);
	}
	std::vector<float> registers;
	for (int i = 0; f.view.surfaceCount == SURFACES && i < SURFACES; i++) {
		const float *r = f.view.surfaces[i]->registers;
		if (r == nullptr) {
			return {};
		}
		registers.insert(registers.end(), r, r + REGISTERS);
	}
	r_useRedundantStateFiltering.SetBool(true);
	r_useConstantMaterials.SetBool(true);
	tr.viewDef = nullptr;
	return registers;
}

// The filtered registers are the ones evaluated afresh for every surface.
bool FilterKeepsRegisters(drawSurfFixture_s &f) {
	const std::vector<float> filtered = AddedRegisters(f, true);
	return !filtered.empty() && filtered == AddedRegisters(f, false);
}

void AddSurfaces(benchmark::State &state, bool cache) {
	drawSurfFixture_s &f = Get();
	if (!BenchRequire(state, FilterKeepsRegisters(f), "the filtered and the evaluated registers differ")) {
		return;
	}
	r_useRedundantStateFiltering.SetBool(cache);
	r_useConstantMaterials.SetBool(false);
	float checksum = 0.0f;
	for (auto _ : state) {
		viewEntity_s *v = f.BeginView();
		for (int i = 0; i < SURFACES; i++) {
			R_AddDrawSurf(f.tri, v, &f.def.parms, &f.materials[i & 3], f.view.clipRect, 0);
		}
		checksum += f.view.surfaces[SURFACES - 1]->registers[REGISTERS - 3];
		benchmark::DoNotOptimize(checksum);
	}
	r_useRedundantStateFiltering.SetBool(true);
	r_useConstantMaterials.SetBool(true);
	tr.viewDef = nullptr;
	BenchRequire(state, f.view.surfaceCount == SURFACES && checksum == checksum, "the surfaces were not all added");
	state.SetItemsProcessed(state.iterations() * SURFACES);
}

void BM_AddDrawSurfRegisters_Ours(benchmark::State &state) {
	AddSurfaces(state, true);
}

void BM_AddDrawSurfRegisters_Other(benchmark::State &state) {
	AddSurfaces(state, false);
}

void SurfaceArea(benchmark::State &state, bool memo) {
	drawSurfFixture_s &f = Get();
	viewEntity_s *v = f.BeginView();
	portalArea_s *expected = R_ResolveDrawSurfAreaUncached(f.tri, v);
	if (!BenchRequire(state, expected != nullptr && R_DrawSurfAreaMemoized(f.tri, v) == expected,
	                  "the memo and the search answered differently")) {
		tr.viewDef = nullptr;
		return;
	}
	bool same = true;
	for (auto _ : state) {
		portalArea_s *area = memo ? R_DrawSurfAreaMemoized(f.tri, v) : R_ResolveDrawSurfAreaUncached(f.tri, v);
		same = same && area == expected;
		benchmark::DoNotOptimize(area);
	}
	tr.viewDef = nullptr;
	BenchRequire(state, expected != nullptr && same, "the memo and the search answered differently");
}

void BM_DrawSurfArea_Ours(benchmark::State &state) {
	SurfaceArea(state, true);
}

void BM_DrawSurfArea_Other(benchmark::State &state) {
	SurfaceArea(state, false);
}

} // namespace

BENCHMARK(BM_AddDrawSurfRegisters_Ours);
BENCHMARK(BM_AddDrawSurfRegisters_Other);
BENCHMARK(BM_DrawSurfArea_Ours);
BENCHMARK(BM_DrawSurfArea_Other);
