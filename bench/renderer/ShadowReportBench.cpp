// What the shadow-map reports and the overlay add to the demo's first view with its three point
// lights shadowed by cube maps (r_useShadowMap 1, reports every frame): the view with
// r_shadowMapReport 0 is the baseline beside the summary block (1), every light, pass, join and
// GPU-time line (2), and the overlay mini-map (r_shadowMapDebugOverlay 1). The console here formats
// every line into a buffer and counts the report's, as a real console's print would format them;
// before timing each run must have printed what it asks for (and the baseline nothing), and the
// overlay's program must have loaded. Each frame ends with a glFinish. Needs a display: it builds
// into bench_litroom, which scripts/bench runs under its own Xvfb.

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/cvars/CVarSystem.h"
#include "litroom/LitRoomScene.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"

namespace {

using namespace litRoomScene;

// Formats what is printed and counts the report's lines.
class ReportCountingCommon : public QuietCommon {
public:
	void Printf(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		VPrintf(fmt, args);
		va_end(args);
	}
	void VPrintf(const char *fmt, va_list args) override {
		vsnprintf(line, sizeof(line), fmt, args);
		if (std::strncmp(line, "SM summary", 10) == 0) {
			summaries++;
		} else if (std::strncmp(line, "SM ", 3) == 0) {
			others++;
		}
	}
	char line[8192];
	int summaries = 0;
	int others = 0;
};

struct reportSettings_t {
	reportSettings_t(int report, int overlay) {
		for (int i = 0; i < 5; i++) {
			saved[i] = cvarSystem->GetCVarString(names[i]);
		}
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		cvarSystem->SetCVarBool("r_shadows", true);
		cvarSystem->SetCVarInteger("r_shadowMapReport", report);
		cvarSystem->SetCVarInteger("r_shadowMapReportInterval", 1);
		cvarSystem->SetCVarInteger("r_shadowMapDebugOverlay", overlay);
	}
	~reportSettings_t() {
		for (int i = 0; i < 5; i++) {
			cvarSystem->SetCVarString(names[i], saved[i].c_str());
		}
	}
	static constexpr const char *names[5] = {"r_useShadowMap", "r_shadows", "r_shadowMapReport",
	                                         "r_shadowMapReportInterval", "r_shadowMapDebugOverlay"};
	std::string saved[5];
};

void RunView(benchmark::State &state, int report, int overlay) {
	litRoomBench_t &room = LitRoom();
	if (!BenchRequire(state, room.loaded, "the demo's world did not load")) {
		return;
	}
	const reportSettings_t settings(report, overlay);
	ReportCountingCommon counting;
	kaCommon *const saved = common;
	common = &counting;
	DrawOurs(room);
	counting.summaries = counting.others = 0;
	g_shadowMapStats.mappedPasses[0] = g_shadowMapStats.mappedPasses[1] = 0;
	DrawOurs(room);
	const int mapped = g_shadowMapStats.mappedPasses[0] + g_shadowMapStats.mappedPasses[1];
	state.counters["summaries"] = counting.summaries;
	state.counters["lines"] = counting.others;
	state.counters["mappedPasses"] = mapped;
	const bool printed = report == 0 ? counting.summaries == 0 && counting.others == 0
	                     : report == 1 ? counting.summaries > 0 && counting.others >= 5 * counting.summaries
	                                   : counting.others > 10 * counting.summaries && counting.summaries > 0;
	const bool ok = BenchRequire(state, mapped > 0, "the view drew no receiver with a map") &&
	                BenchRequire(state, printed, "the view did not print the report its setting asks for") &&
	                BenchRequire(state, overlay == 0 || g_shadowDebugOverlayProgram.loaded,
	                             "the overlay's program did not load");
	if (ok) {
		for (auto _ : state) {
			DrawOurs(room);
		}
	}
	common = saved;
}

void BM_ShadowReportFirstView_Off(benchmark::State &state) {
	RunView(state, 0, 0);
}
BENCHMARK(BM_ShadowReportFirstView_Off)->Unit(benchmark::kMillisecond);

void BM_ShadowReportFirstView_Summary(benchmark::State &state) {
	RunView(state, 1, 0);
}
BENCHMARK(BM_ShadowReportFirstView_Summary)->Unit(benchmark::kMillisecond);

void BM_ShadowReportFirstView_Lines(benchmark::State &state) {
	RunView(state, 2, 0);
}
BENCHMARK(BM_ShadowReportFirstView_Lines)->Unit(benchmark::kMillisecond);

void BM_ShadowReportFirstView_Overlay(benchmark::State &state) {
	RunView(state, 0, 1);
}
BENCHMARK(BM_ShadowReportFirstView_Overlay)->Unit(benchmark::kMillisecond);

} // namespace
