// The modern executor's frame preparation on the demo's first frame (the flat lit room the lit-room
// benchmarks draw, its scene packets as the front end captured them): with r_rendererModernExecutor
// the frame is only analysed; with r_rendererModernVisible both plans are built (the passes are
// stand-ins that return at once). Beside them the skipped frame a frame without the side pipeline
// costs, and the scene-packet build of the same frame that precedes the preparation every frame.
// Before timing, the analysed frame reads "analyze-only" with no plan, the visible one has both
// plans holding the frame's draws, and the rebuilt packets are as many as the captured ones. Needs
// a real device: it builds into bench_litroom, which scripts/bench runs under its own Xvfb.
// The analysed frame is also timed with its per-frame report on (r_rendererMetrics 2) beside the
// same frame at 0: a console that formats every line into a buffer stands in for the real one, and
// before timing the frame at 2 must have printed its thirteen lines and the frame at 0 none.

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/VisibleReadiness.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"

namespace {

using namespace litRoomScene;

// The captured frame's views and the graph built from it; the packets are rebuilt into a frame of
// our own, which stays valid while nothing else is drawn.
struct executorBench_s {
	std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
	std::unique_ptr<kaRenderGraph> graph = std::make_unique<kaRenderGraph>();
	std::vector<const viewDef_s *> views;
	bool captured = false;

	void Build() {
		frame->Clear();
		for (const viewDef_s *view : views) {
			if (frame->AddScene(view, false)) {
				R_ScenePackets_AddDrawView(*frame, view);
			}
		}
	}
};

// Captured again by each benchmark: another benchmark's frames reuse the frame memory the views
// live in.
executorBench_s &Fixture() {
	static executorBench_s bench;
	litRoomBench_t &room = LitRoom();
	bench.captured = false;
	bench.views.clear();
	if (!room.loaded) {
		return bench;
	}
	// One drawn frame with the side pipeline on: the executor's own preparation sees its packets.
	static std::vector<const viewDef_s *> *seen = nullptr;
	seen = &bench.views;
	rg_modernGLReadinessSources.frameObserver = [](const kaScenePacketFrame &frame) {
		seen->clear();
		for (int i = 0; i < frame.NumScenes(); i++) {
			if (frame.Scene(i).view != nullptr) {
				seen->push_back(frame.Scene(i).view);
			}
		}
	};
	const std::string executor = cvarSystem->GetCVarString("r_rendererModernExecutor");
	cvarSystem->SetCVarBool("r_rendererModernExecutor", true);
	DrawOurs(room);
	cvarSystem->SetCVarString("r_rendererModernExecutor", executor.c_str());
	rg_modernGLReadinessSources.frameObserver = nullptr;
	if (bench.views.empty()) {
		return bench;
	}
	bench.captured = true;
	bench.Build();
	R_RenderGraph_BuildFromScenePackets(*bench.frame, *bench.graph);
	R_MaterialResourceTable_PrepareFrame(*bench.frame);
	return bench;
}

bool Checked(benchmark::State &state, executorBench_s &f) {
	if (!BenchRequire(state, LitRoom().loaded, "the demo's world did not load") ||
	    !BenchRequire(state, f.captured && f.frame->NumDrawPackets() > 0, "the first frame captured no packets") ||
	    !BenchRequire(state, R_ModernGLExecutor_Stats().available, "the executor did not start")) {
		return false;
	}
	return true;
}

void RunPrepare(benchmark::State &state, const char *cvar, bool plans) {
	executorBench_s &f = Fixture();
	if (!Checked(state, f)) {
		return;
	}
	const std::string saved = cvarSystem->GetCVarString(cvar);
	cvarSystem->SetCVarBool(cvar, true);
	R_ModernGLExecutor_PrepareFrame(*f.frame, *f.graph);
	const modernGLExecutorStats_s &s = R_ModernGLExecutor_Stats();
	const bool ok = plans ? BenchRequire(state, s.plan && s.submit && s.planDraws > 0 && s.submitDraws > 0,
	                                     "the visible frame built no plans")
	                      : BenchRequire(state, std::strcmp(s.status, "analyze-only") == 0 && !s.plan,
	                                     "the analysed frame is not analyse-only");
	if (ok) {
		for (auto _ : state) {
			R_ModernGLExecutor_PrepareFrame(*f.frame, *f.graph);
			benchmark::DoNotOptimize(s.passes[0]);
		}
		state.counters["planDraws"] = s.planDraws;
		state.SetItemsProcessed(state.iterations() * f.frame->NumDrawPackets());
	}
	cvarSystem->SetCVarString(cvar, saved.c_str());
}

void BM_ExecutorFrame_PrepareAnalyze(benchmark::State &state) { RunPrepare(state, "r_rendererModernExecutor", false); }
BENCHMARK(BM_ExecutorFrame_PrepareAnalyze);

void BM_ExecutorFrame_PrepareVisible(benchmark::State &state) { RunPrepare(state, "r_rendererModernVisible", true); }
BENCHMARK(BM_ExecutorFrame_PrepareVisible);

// Formats what is printed, as a console would, and counts the executor's report lines.
class ReportLineCommon : public QuietCommon {
public:
	void Printf(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		VPrintf(fmt, args);
		va_end(args);
	}
	void VPrintf(const char *fmt, va_list args) override {
		vsnprintf(line, sizeof(line), fmt, args);
		lines += std::strncmp(line, "modern", 6) == 0 ? 1 : 0;
	}
	char line[4096];
	int lines = 0;
};

void BM_ExecutorFrame_PrepareReport(benchmark::State &state) {
	executorBench_s &f = Fixture();
	if (!Checked(state, f)) {
		return;
	}
	const int level = int(state.range(0));
	const std::string savedExecutor = cvarSystem->GetCVarString("r_rendererModernExecutor");
	const std::string savedMetrics = cvarSystem->GetCVarString("r_rendererMetrics");
	cvarSystem->SetCVarBool("r_rendererModernExecutor", true);
	cvarSystem->SetCVarInteger("r_rendererMetrics", level);
	ReportLineCommon counting;
	kaCommon *const saved = common;
	common = &counting;
	R_ModernGLExecutor_PrepareFrame(*f.frame, *f.graph);
	const int lines = counting.lines;
	common = saved;
	if (BenchRequire(state, lines == (level >= 2 ? 13 : 0), "the frame did not print the report its level asks for")) {
		common = &counting;
		for (auto _ : state) {
			R_ModernGLExecutor_PrepareFrame(*f.frame, *f.graph);
		}
		common = saved;
		state.counters["lines"] = lines;
	}
	cvarSystem->SetCVarString("r_rendererMetrics", savedMetrics.c_str());
	cvarSystem->SetCVarString("r_rendererModernExecutor", savedExecutor.c_str());
}
BENCHMARK(BM_ExecutorFrame_PrepareReport)->Arg(0)->Arg(2);

void BM_ExecutorFrame_Skip(benchmark::State &state) {
	executorBench_s &f = Fixture();
	if (!Checked(state, f)) {
		return;
	}
	R_ModernGLExecutor_SkipFrame();
	if (!BenchRequire(state, std::strcmp(R_ModernGLExecutor_Stats().status, "off") == 0, "a skipped frame is not off")) {
		return;
	}
	for (auto _ : state) {
		R_ModernGLExecutor_SkipFrame();
	}
}
BENCHMARK(BM_ExecutorFrame_Skip);

void BM_ExecutorFrame_ScenePackets(benchmark::State &state) {
	executorBench_s &f = Fixture();
	if (!Checked(state, f)) {
		return;
	}
	const int draws = f.frame->NumDrawPackets();
	f.Build();
	if (!BenchRequire(state, f.frame->NumDrawPackets() == draws, "the rebuilt packets differ")) {
		return;
	}
	for (auto _ : state) {
		f.Build();
		benchmark::DoNotOptimize(f.frame->NumDrawPackets());
	}
	state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(BM_ExecutorFrame_ScenePackets);

} // namespace
