// The classic GUI domain's frame preparation of one 2D view of 1,000 GUI surfaces over 64
// materials of two passes each, captured by the front end's own scene-packet capture with the
// material resource table prepared from it, beside a loop that copies the same passes (each packet's
// table record, its GUI pass list) into an array without any check: the floor of any preparation
// that must hand out every pass of every surface.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchFixture.h"
#include "BenchServices.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

constexpr int GUI_BENCH_SURFACES = 1000;
// Surfaces take the materials in turn. As 1,000 is 15 * 64 + 40, the first 40 materials serve 16
// surfaces each and the others 15.
constexpr int GUI_BENCH_MATERIALS = 64;
constexpr int GUI_BENCH_STAGES = 2;
constexpr int GUI_BENCH_PASSES = GUI_BENCH_SURFACES * GUI_BENCH_STAGES;
// One register past the predefined ones. Its index is EXP_REG_NUM_PREDEFINED, which the stages
// below use for their condition and colours.
constexpr int GUI_BENCH_REGISTERS = EXP_REG_NUM_PREDEFINED + 1;

// The members point at one another: the view at the surface list, the list at the surfaces, and
// those at the triangles, materials and registers. A fixture must therefore stay where it was
// built.
struct guiBenchFrame_s {
	QuietCommon quiet;
	std::vector<std::unique_ptr<kaImage>> images;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	float registers[GUI_BENCH_REGISTERS];
	srfTriangles_s tri;
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	kaDrawVert verts[4] = {};
	viewEntity_s space; // the GUI model's own space: no entity definition
	// A deque keeps its elements in place as it grows at the end; surfaceList holds their
	// addresses, which a growing vector would leave dangling.
	std::deque<drawSurf_s> surfaces;
	std::vector<const drawSurf_s *> surfaceList;
	viewDef_s view;
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	// Stays -1 when the capture made no GUI pass, which Captured tests before using it as an
	// index.
	int guiPass = -1;

	guiBenchFrame_s() {
		kaLib::common = &quiet;
		common = &quiet;
		if (!cvarSystem->IsInitialized()) {
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
			kaCVar::RegisterStaticVars();
		}
		for (float &r : registers) {
			r = 1.0f;
		}
		for (int i = 0; i < GUI_BENCH_MATERIALS * GUI_BENCH_STAGES; i++) {
			// The image fields are filled in by hand with distinct values: texnum runs from 100 to
			// 227 and the identity from 1 to 128.
			images.push_back(std::make_unique<kaImage>(("guis/bench/t" + std::to_string(i)).c_str()));
			images.back()->texnum = 100 + i;
			images.back()->resourceIdentity = uint64_t(i) + 1;
		}
		for (int m = 0; m < GUI_BENCH_MATERIALS; m++) {
			auto material = std::make_unique<kaMaterial>();
			material->registerCount = GUI_BENCH_REGISTERS;
			material->expressionRegisters = registers;
			// The memory comes cleared, so every stage field not set below is zero.
			material->stages =
				static_cast<shaderStage_t *>(R_ClearedStaticAlloc(sizeof(shaderStage_t) * GUI_BENCH_STAGES));
			material->stageCount = material->ambientStageCount = GUI_BENCH_STAGES;
			material->SetSort(kaMaterial::SS_GUI);
			for (int s = 0; s < GUI_BENCH_STAGES; s++) {
				shaderStage_t &stage = material->stages[s];
				// Each stage has an image of its own: material 3, stage 1 takes image 3 * 2 + 1 =
				// 7. A pass handed out for the wrong material or stage can then show up as a
				// different binding.
				stage.texture.image = images[size_t(m * GUI_BENCH_STAGES + s)].get();
				stage.conditionRegister = EXP_REG_NUM_PREDEFINED;
				for (int32_t &c : stage.colorRegisters) {
					c = EXP_REG_NUM_PREDEFINED;
				}
				stage.drawStateBits = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA;
			}
			materials.push_back(std::move(material));
		}
		std::memset(&tri, 0, sizeof(tri));
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 6;
		tri.indexes = indexes;
		for (int i = 0; i < GUI_BENCH_SURFACES; i++) {
			drawSurf_s &s = surfaces.emplace_back();
			s.triangles = &tri;
			s.entity = &space;
			s.surfMaterial = materials[size_t(i % GUI_BENCH_MATERIALS)].get();
			s.registers = registers;
			s.clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
			surfaceList.push_back(&s);
		}
		view.request.viewID = 0;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		view.projectionMat[0] = view.projectionMat[5] = view.projectionMat[10] = view.projectionMat[15] = 1.0f;
		view.surfaces = surfaceList.data();
		view.surfaceCount = GUI_BENCH_SURFACES;

		renderBackendCaps_s caps{};
		caps.maxTextureImageUnits = caps.maxTextureUnits = 16;
		renderFeatureSet_s features{};
		features.scenePackets = true;
		// The order matters: the table is initialised first, then the view is captured into
		// packets, and only then is the table prepared, since it works from the captured frame.
		R_MaterialResourceTable_Init(caps, features);
		frame->Clear();
		R_ClassicDeformDomain_BeginPacketFrame(0);
		if (frame->AddScene(&view, false)) {
			R_ScenePackets_AddDrawView(*frame, &view);
		}
		R_MaterialResourceTable_PrepareFrame(*frame);
		// If several GUI passes existed the last would be kept, and Captured would then refuse it
		// unless it alone held all 1,000 packets.
		for (int p = 0; p < frame->NumPasses(); p++) {
			if (frame->Pass(p).category == RPC_GUI) {
				guiPass = p;
			}
		}
	}
	~guiBenchFrame_s() {
		// The domain and the table are cleared while the materials still exist, as table records
		// point at them.
		R_ClassicGuiDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		for (std::unique_ptr<kaMaterial> &m : materials) {
			m->expressionRegisters = nullptr; // the fixture's own array
			m->FreeData();
		}
	}

	// Every surface made a packet of the one GUI pass, and its table record compiled both passes.
	bool Captured() const {
		if (guiPass < 0 || frame->Pass(guiPass).drawPacketCount != GUI_BENCH_SURFACES) {
			return false;
		}
		const scenePacketPass_s &pass = frame->Pass(guiPass);
		for (int i = pass.firstDrawPacket; i < pass.firstDrawPacket + pass.drawPacketCount; i++) {
			const materialResourceTableRecord_s *record =
				R_MaterialResourceTable_RecordForIndex(frame->DrawPacket(i).materialIndex);
			// Matching the record's material with the surface's own shows that the packet's index
			// leads to the right record, not merely to some eligible one.
			if (record == nullptr || record->material != frame->DrawPacket(i).surface->surfMaterial ||
			    !record->guiEligible || record->guiPassCount != GUI_BENCH_STAGES) {
				return false;
			}
		}
		return true;
	}

	// The baseline: each packet's record, its GUI passes copied as they are.
	int CopyPasses(rendererMaterialPass_s *out) const {
		// Call this only after Captured has returned true: the pass index and the record pointers
		// are used here without a test. The output must have room for GUI_BENCH_PASSES records.
		const scenePacketPass_s &pass = frame->Pass(guiPass);
		int n = 0;
		for (int i = pass.firstDrawPacket; i < pass.firstDrawPacket + pass.drawPacketCount; i++) {
			const materialResourceTableRecord_s &record =
				*R_MaterialResourceTable_RecordForIndex(frame->DrawPacket(i).materialIndex);
			int count = 0;
			const rendererMaterialPass_s *passes = R_MaterialResourceTable_GuiPasses(record, count);
			std::memcpy(out + n, passes, sizeof(rendererMaterialPass_s) * size_t(count));
			n += count;
		}
		return n;
	}
};

guiBenchFrame_s &GuiBenchFixture() {
	return BenchTakeFixture<guiBenchFrame_s, BenchSavedRendererServices>();
}

// The domain's view of the frame, ready with every surface drawn and every pass handed out as the
// copy has it: same stage, same texture reference, in the same order.
bool GuiBenchAgree(guiBenchFrame_s &f, const std::vector<rendererMaterialPass_s> &copied) {
	// The view is looked up by the address of the fixture's own viewDef_s, the one the capture was
	// given.
	R_ClassicGuiDomain_PrepareFrame(*f.frame);
	const classicGuiDomainView_s *view = R_ClassicGuiDomain_FindRootView(&f.view);
	if (view == nullptr || !view->head.ready || view->drawable != GUI_BENCH_SURFACES || view->passCount != GUI_BENCH_PASSES) {
		return false;
	}
	int n = 0;
	for (int d = 0; d < view->drawCount; d++) {
		const classicGuiDomainDraw_s *draw = R_ClassicGuiDomain_ViewDraw(view, d);
		if (draw == nullptr) {
			return false;
		}
		// The counter n runs on across draws, so with two passes to a draw, pass 1 of draw 3 is
		// compared with copied record 7. Its bound is tested before it is used as an index.
		for (int p = 0; p < draw->passCount; p++, n++) {
			const rendererEvaluatedMaterialPass_s *pass = R_ClassicGuiDomain_DrawPass(draw, p);
			if (pass == nullptr || n >= int(copied.size()) || pass->stageIndex != copied[size_t(n)].stageIndex ||
			    pass->binding != copied[size_t(n)].binding) {
				return false;
			}
		}
	}
	// Matching passes alone would also accept a domain that stopped early; the total rules that
	// out.
	return n == GUI_BENCH_PASSES;
}

void BM_GuiDomainPrepareFrame_Ours(benchmark::State &state) {
	guiBenchFrame_s &f = GuiBenchFixture();
	// Switched on ahead of the check, so that the check and the timed loop run under the same
	// setting.
	r_rendererSharedGui.SetBool(true);
	std::vector<rendererMaterialPass_s> copied(GUI_BENCH_PASSES);
	// The order of the tests is needed: Captured makes the copy's unchecked reads valid, and the
	// copy fills the array that GuiBenchAgree compares against.
	if (!BenchRequire(state, f.Captured() && f.CopyPasses(copied.data()) == GUI_BENCH_PASSES && GuiBenchAgree(f, copied),
	                  "the domain and the copy disagree on the view's passes")) {
		r_rendererSharedGui.SetBool(false);
		return;
	}
	for (auto _ : state) {
		R_ClassicGuiDomain_PrepareFrame(*f.frame);
		benchmark::ClobberMemory();
	}
	// Both benchmarks count surfaces, not passes, so their rates compare directly at 1,000 items
	// an iteration.
	state.SetItemsProcessed(int64_t(state.iterations()) * GUI_BENCH_SURFACES);
	R_ClassicGuiDomain_ResetFrame();
	r_rendererSharedGui.SetBool(false);
}
BENCHMARK(BM_GuiDomainPrepareFrame_Ours)->Unit(benchmark::kMicrosecond);

void BM_GuiDomainPrepareFrame_PassCopy(benchmark::State &state) {
	guiBenchFrame_s &f = GuiBenchFixture();
	// Allocated once before the loop, so the baseline's time holds no allocation.
	std::vector<rendererMaterialPass_s> copied(GUI_BENCH_PASSES);
	if (!BenchRequire(state, f.Captured() && f.CopyPasses(copied.data()) == GUI_BENCH_PASSES,
	                  "the copy did not find every surface's two passes")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.CopyPasses(copied.data()));
		// DoNotOptimize above consumes just the returned count; this makes the copied records
		// themselves count as used.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * GUI_BENCH_SURFACES);
}
BENCHMARK(BM_GuiDomainPrepareFrame_PassCopy)->Unit(benchmark::kMicrosecond);

} // namespace
