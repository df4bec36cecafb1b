// The modern draw and submit plans. A synthetic frame of 4,096 packets, 2,048 light interactions
// ahead of their 2,048 ambient twins on PBR materials that forward+ draws: both plans with the
// interactions found through the plan's index, beside the same build with the plain scan of every
// packet for each interaction. And a steady world frame: both plans built from it, beside the
// scene-packet build of the same frame that precedes them every frame.

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTableLocal.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ModernPlanLinearTwin.h"

namespace {

// One fixture holds two hand-built frames, the twin frame and the steady frame, with the
// materials, program records and resource table that planning them needs. For either frame the
// packets come first, then the render graph, then the material table, then the draw plan, and last
// the submit plan, which is built from the draw plan. The material table and the twin search hook
// are globals shared by the benchmarks, so each run that plans prepares the table for its own
// frame. Each benchmark checks its result once before the timed loop.
constexpr int MATERIALS = 64;
// Half the packet limit, because each twin takes two packets, an interaction and an ambient draw.
constexpr int TWINS = SCENE_PACKET_MAX_DRAWS / 2;
constexpr int STEADY_SURFACES = 1500;
// One register beyond the predefined ones, so that EXP_REG_NUM_PREDEFINED is itself a valid index
// for the material stages.
constexpr int REGISTERS = EXP_REG_NUM_PREDEFINED + 1;

struct planBench_s {
	// Declared first, so it is destroyed last and outlives the other members, as the common
	// pointers refer to it.
	QuietCommon quiet;
	float registers[REGISTERS];
	std::vector<std::unique_ptr<kaImage>> images;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	std::vector<modernGLShaderProgramInfo_s> programs;
	// Surfaces, packets and other triangles keep pointers to elements of these deques. Appending
	// to a deque leaves such pointers valid, where a growing vector would move its elements.
	std::deque<srfTriangles_s> tris;
	std::deque<vertCache_s> caches;
	std::vector<viewEntity_s> spaces;
	std::deque<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> steadyList;
	glIndex_t indexes[3] = {0, 1, 2};
	kaDrawVert verts[3] = {};
	viewDef_s view;
	viewDef_s steadyView;
	renderCommandRecord_s steadyCommand;
	std::unique_ptr<kaScenePacketFrame> twins = std::make_unique<kaScenePacketFrame>();
	std::unique_ptr<kaScenePacketFrame> steady = std::make_unique<kaScenePacketFrame>();
	std::unique_ptr<kaRenderGraph> twinGraph = std::make_unique<kaRenderGraph>();
	std::unique_ptr<kaRenderGraph> steadyGraph = std::make_unique<kaRenderGraph>();
	std::unique_ptr<kaModernGLDrawPlan> plan = std::make_unique<kaModernGLDrawPlan>();
	std::unique_ptr<kaModernGLSubmitPlan> submit = std::make_unique<kaModernGLSubmitPlan>();

	// Gives a zeroed surface with one triangle. The vertex and index arrays are shared by all
	// surfaces, while the two cache entries are its own.
	srfTriangles_s *Tri() {
		srfTriangles_s &t = tris.emplace_back();
		std::memset(static_cast<void *>(&t), 0, sizeof(t));
		t.numVerts = 3;
		t.verts = verts;
		t.numIndexes = 3;
		t.indexes = indexes;
		t.bounds[0] = kaVec3(-1.0f, -1.0f, -4.0f);
		t.bounds[1] = kaVec3(1.0f, 1.0f, -2.0f);
		vertCache_s &v = caches.emplace_back();
		v.bufferName = 11;
		vertCache_s &i = caches.emplace_back();
		i.bufferName = 12;
		i.isIndex = true;
		t.vertexCacheEntry = &v;
		t.indexCacheEntry = &i;
		return &t;
	}

	planBench_s() : spaces(64) {
		kaLib::common = &quiet;
		common = &quiet;
		// The cvar system outlives the fixture, so it is started only once per process, and the
		// static cvars must be registered before the settings below are made.
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
		r_rendererModernQuality.SetInteger(1);
		r_rendererForwardPlus.SetInteger(1);
		r_rendererModernAutoPromote.SetInteger(0);
		for (float &r : registers) {
			r = 1.0f;
		}
		for (int m = 0; m < MATERIALS; m++) {
			images.push_back(std::make_unique<kaImage>(("textures/plan" + std::to_string(m)).c_str()));
			images.back()->texnum = 100 + m;
			auto material = std::make_unique<kaMaterial>();
			material->registerCount = REGISTERS;
			material->expressionRegisters = registers;
			// The stage comes from a cleared allocation, so the fields not set here are zero.
			material->stages = static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t)));
			material->stageCount = material->ambientStageCount = 1;
			material->coverage = COVERAGE_OPAQUE;
			material->stages[0].texture.image = images.back().get();
			// The condition and all the colour components read the extra register, which holds
			// 1.0, so the stage is switched on and its colour is white.
			material->stages[0].conditionRegister = EXP_REG_NUM_PREDEFINED;
			for (int32_t &c : material->stages[0].colorRegisters) {
				c = EXP_REG_NUM_PREDEFINED;
			}
			materials.push_back(std::move(material));
		}
		programs.resize(MGSP_KIND_COUNT);
		for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
			modernGLShaderProgramInfo_s &p = programs[kind];
			std::memset(&p, 0, sizeof(p));
			p.kind = modernGLShaderProgramKind_t(kind);
			p.key.mat = 2;
			p.glslVersion = 330;
			p.program = 100 + kind;
			p.ready = true;
		}
		modernGLShaderLibraryStats_s stats{};
		stats.available = true;
		stats.highestGLSL = 330;
		// There is one ready record for each program kind, stored at the index of its kind, so
		// planning needs no compiled shaders.
		R_ModernGLShaderLibrary_InstallRecordsForTest(stats, programs.data(), MGSP_KIND_COUNT);
		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		R_MaterialResourceTable_Init(caps, features);

		view.entities = &spaces[0];
		view.viewportRect = {0, 0, 1279, 719, 0.0f, 1.0f};
		// Indexes 0, 5, 10 and 15 are the diagonal. The two lines after the loop then make w = -z
		// in OpenGL's column order, so the surfaces' bounds at z = -4 to -2 get a w of 4 to 2.
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = (i % 5) == 0 ? 1.0f : 0.0f;
		}
		view.projectionMat[11] = -1.0f;
		view.projectionMat[15] = 0.0f;
		// Copied only after the projection is complete; the steady view gets its own surface list
		// further down.
		steadyView = view;

		// Each ambient surface has an interaction on a light's copy of its triangles; the
		// interactions come first, as the frame orders its passes.
		std::vector<drawSurf_s *> ambient;
		std::vector<drawSurf_s *> lit;
		for (int i = 0; i < TWINS; i++) {
			srfTriangles_s *base = Tri();
			drawSurf_s &a = surfaces.emplace_back();
			a.triangles = base;
			a.entity = &spaces[i % 64];
			a.surfMaterial = materials[i % MATERIALS].get();
			srfTriangles_s *copy = Tri();
			copy->sourceSurface = base;
			// The copy takes over the entity and material of the ambient surface, so the pair
			// differs only in its triangles, which sourceSurface links back to the base.
			drawSurf_s &l = surfaces.emplace_back(a);
			l.triangles = copy;
			ambient.push_back(&a);
			lit.push_back(&l);
		}
		twins->AddScene(&view, false);
		twins->AddPass(RPC_ARB2_INTERACTION, true, false);
		for (int i = 0; i < TWINS; i++) {
			twins->AddInteractionDrawPacket(lit[i], i, nullptr, 0, SIR_LOCAL, 0);
		}
		// The ambient draws are added in the same order as the interactions, so each twin comes
		// 2,048 packets after its interaction, which gives a plain scan a long way to look.
		twins->AddPass(RPC_AMBIENT, true, false);
		for (int i = 0; i < TWINS; i++) {
			twins->AddDrawPacket(ambient[i], RPC_AMBIENT, i, 0);
		}
		twins->FinishScene();
		R_RenderGraph_BuildFromScenePackets(*twins, *twinGraph);

		for (int i = 0; i < STEADY_SURFACES; i++) {
			drawSurf_s &s = surfaces.emplace_back();
			s.triangles = Tri();
			s.entity = &spaces[i % 64];
			// As 7 and 64 share no factor, the step visits all 64 materials before repeating one,
			// and neighbouring surfaces never share a material: 0, 7, 14 and so on, with surface
			// 10 taking 70 % 64 = 6.
			s.surfMaterial = materials[(i * 7) % MATERIALS].get();
			steadyList.push_back(&s);
		}
		// The pointer is taken after the last push_back, since growing the vector could move its
		// storage.
		steadyView.surfaces = steadyList.data();
		steadyView.surfaceCount = STEADY_SURFACES;
		steadyCommand.commandId = RC_DRAW_VIEW;
		steadyCommand.viewDef = &steadyView;
		BuildSteadyPackets();
		R_RenderGraph_BuildFromScenePackets(*steady, *steadyGraph);
	}
	~planBench_s() {
		R_ModernGLShaderLibrary_ResetForTest();
		rg_modernGLDrawPlanTwinSearch = nullptr;
		R_MaterialResourceTable_Shutdown();
		for (std::unique_ptr<kaMaterial> &m : materials) {
			// The registers are an array inside this fixture shared by all materials, so the
			// pointer is cleared before FreeData can treat it as the material's own memory.
			m->expressionRegisters = nullptr;
			m->FreeData();
		}
	}
	void BuildSteadyPackets() {
		// Cleared first, so that a repeated build replaces the packets and does not add to them.
		steady->Clear();
		R_ScenePackets_BuildLegacyCommandStream(&steadyCommand, *steady);
	}
	// The table for one frame, its records PBR so that forward+ takes the ambient twins.
	void PrepareTable(const kaScenePacketFrame &frame) {
		// Preparing the frame fills the records, so the PBR overrides have to follow it and must
		// be made again after each preparation.
		R_MaterialResourceTable_PrepareFrame(frame);
		for (int i = 0; i < frame.NumMaterialRecords(); i++) {
			materialResourceTableRecord_s &r = rg_materialResourceTable.records[i];
			r.fallbackReason = MRFR_NONE;
			r.fallbackFlags = 0;
			r.pbr = r.pbrModernReady = true;
			r.pbrFallbackReason = MRPF_NONE;
		}
	}
	void BuildPlans(const kaScenePacketFrame &frame, const kaRenderGraph &graph) {
		plan->Build(frame, graph);
		submit->Build(*plan);
	}
	// Every interaction consumed by its twin, every twin planned and submitted.
	bool TwinsPlanned() const {
		// The 4,096 packets must leave 2,048 plan entries, as a consumed interaction gets no entry
		// of its own.
		return plan->Stats().pbrInteractionsConsumed == TWINS && plan->NumEntries() == TWINS &&
		       plan->Stats().fallbackPackets == 0 && submit->NumCommands() == TWINS;
	}
};

planBench_s &Fixture() {
	return BenchTakeFixture<planBench_s, BenchSavedRendererServices>();
}

// A null search selects the plan's own index, and any other value replaces it through the global
// hook.
void RunTwins(benchmark::State &state, modernGLDrawPlanTwinSearch_t search) {
	planBench_s &f = Fixture();
	f.PrepareTable(*f.twins);
	rg_modernGLDrawPlanTwinSearch = search;
	f.BuildPlans(*f.twins, *f.twinGraph);
	bool ok = f.TwinsPlanned();
	// Both searches must give the same plan.
	std::vector<int> planned;
	// The packet indexes are copied out because the next build overwrites the plan.
	for (int i = 0; i < f.plan->NumEntries(); i++) {
		planned.push_back(f.plan->Entry(i).packetIndex);
	}
	rg_modernGLDrawPlanTwinSearch = search == nullptr ? R_ModernGLDrawPlan_LinearTwinSearch : nullptr;
	f.BuildPlans(*f.twins, *f.twinGraph);
	ok = ok && f.TwinsPlanned();
	// TwinsPlanned has already held both plans to TWINS entries, so planned[i] stays in range
	// while ok is true.
	for (int i = 0; ok && i < f.plan->NumEntries(); i++) {
		ok = f.plan->Entry(i).packetIndex == planned[i];
	}
	// The check left the other search installed, so the one to be timed is put back.
	rg_modernGLDrawPlanTwinSearch = search;
	if (!BenchRequire(state, ok, "the two searches did not plan every twin alike")) {
		return;
	}
	for (auto _ : state) {
		f.BuildPlans(*f.twins, *f.twinGraph);
		benchmark::DoNotOptimize(f.submit->NumCommands());
	}
	rg_modernGLDrawPlanTwinSearch = nullptr;
	state.SetItemsProcessed(state.iterations() * SCENE_PACKET_MAX_DRAWS);
}

void BM_ModernPlanTwins_Ours(benchmark::State &state) {
	RunTwins(state, nullptr);
}
BENCHMARK(BM_ModernPlanTwins_Ours);

void BM_ModernPlanTwins_Other(benchmark::State &state) {
	RunTwins(state, R_ModernGLDrawPlan_LinearTwinSearch);
}
BENCHMARK(BM_ModernPlanTwins_Other);

// Every depth and ambient packet of the steady frame planned and submitted.
bool SteadyPlanned(const planBench_s &f) {
	// The expected count is taken from the packets themselves, and packets of other passes are
	// left out of it.
	int drawable = 0;
	for (int i = 0; i < f.steady->NumDrawPackets(); i++) {
		const renderPassCategory_t pass = f.steady->DrawPacket(i).passCategory;
		drawable += pass == RPC_DEPTH || pass == RPC_AMBIENT ? 1 : 0;
	}
	return drawable >= STEADY_SURFACES && f.plan->NumEntries() == drawable && f.submit->NumCommands() == drawable;
}

void BM_ModernPlanSteadyFrame_Ours(benchmark::State &state) {
	planBench_s &f = Fixture();
	f.BuildSteadyPackets();
	f.PrepareTable(*f.steady);
	f.BuildPlans(*f.steady, *f.steadyGraph);
	if (!BenchRequire(state, SteadyPlanned(f), "the steady frame was not planned whole")) {
		return;
	}
	// Packets, graph and material table are ready by now, so only the two plan builds are timed.
	for (auto _ : state) {
		f.BuildPlans(*f.steady, *f.steadyGraph);
		benchmark::DoNotOptimize(f.submit->NumCommands());
	}
	state.SetItemsProcessed(state.iterations() * f.steady->NumDrawPackets());
}
BENCHMARK(BM_ModernPlanSteadyFrame_Ours);

// The scene packets the plans are built from, built from the frame's command list.
void BM_ModernPlanSteadyFrame_Other(benchmark::State &state) {
	planBench_s &f = Fixture();
	f.BuildSteadyPackets();
	// At least 3,000 packets are required, two for each of the 1,500 surfaces, and an overflow
	// would mean that some were dropped.
	if (!BenchRequire(state, f.steady->NumDrawPackets() >= STEADY_SURFACES * 2 && !f.steady->Stats().overflow,
	                  "the steady frame's packets are missing")) {
		return;
	}
	for (auto _ : state) {
		f.BuildSteadyPackets();
		benchmark::DoNotOptimize(f.steady->NumDrawPackets());
	}
	// Counted per packet as in the plan benchmark, so the two rates can be compared directly.
	state.SetItemsProcessed(state.iterations() * f.steady->NumDrawPackets());
}
BENCHMARK(BM_ModernPlanSteadyFrame_Other);

} // namespace
