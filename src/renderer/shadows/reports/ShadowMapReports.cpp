/*
 * Turns shadow-map counters, light records and pass results into console lines that start with
 * "SM", and times the phases of the shadow work on CPU and GPU. A phase runs from
 * RB_ShadowMapBeginTimedPhase to RB_ShadowMapEndTimedPhase; its CPU and sync times reach
 * g_shadowMapStats at the end, while its GPU query stays pending in a ring until a poll, or reuse
 * of its slot, reads it. The light and pass reports print their own line, then hand their numbers
 * to the joined report. The summary prints what g_shadowMapStats holds at that moment, so passes
 * and polls belong before it.
 */
#include "renderer/shadows/reports/ShadowMapReports.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Indexed by the debug mode number, so the order is part of the meaning. A mode added to the count
// without a name here would leave a null entry, and that entry would reach a %s.
const char *const reportDebugModeNames[SHADOW_MAP_DEBUG_MODES] = {
    "off",           "atlas-depth",      "cascade-index",     "projected-uv",       "projected-depth",
    "projected-w",   "invalid-mask",     "bias-heatmap",      "bias-off",           "pcf-off",
    "caster-offset-off", "receiver-plane-bias-off", "compare-depth-delta", "receiver-eligibility",
    "receiver-fallback-reason",
};

// In phase order. The "SM timings" line writes the same five phases out by hand, so a change of
// order or number has to be made there too.
const char *const reportPhaseNames[SHADOW_MAP_TIMER_PHASES] = {"map-render", "cache-reuse", "mask-pass", "receiver-fallback",
                                                         "stencil-fallback"};

// Indexed like shadowMapStats_s::casterRejectReasons. Entry 0 and any number outside the table
// both read as "unknown".
const char *const reportCasterRejectNames[15] = {
    "unknown",       "noShadow",       "viewOnly",           "depthHack", "noGeometry",
    "pointEmitter",  "translucentDisabled", "translucentUnsupported", "surfaceNoShadow", "dedicatedCollision",
    "gui",           "subview",        "areaDisconnected",   "spectrumMismatch", "shadowLOD",
};

// Gives -1 for a missing light and for a light without a def. The joined report relies on this: it
// skips its packed-light search for a negative index.
int ReportLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

const char *ReportLightName(const viewLight_s *light) {
	return light != nullptr && light->lightMaterial != nullptr ? light->lightMaterial->GetName() : "<null>";
}

// Needs both the cvar level and the per-frame flag. Level 1 covers the light and summary lines,
// level 2 adds the pass and gpu-time lines.
bool ReportReporting(int level) {
	return r_shadowMapReport.GetInteger() >= level && g_shadowMapReportThisFrame;
}

// Tests set VELMOR_SHADOW_REPORT_DUMP=1 to compare the report lines with the values they are made
// from: each summary, light and pass record is then preceded by "SMDUMP" lines of those values,
// named as the code names them. Nothing reads it in play.
bool ReportDumpEnabled() {
	// A function-local static, so the environment is read at the first call and a later change of
	// the variable has no effect in the running process.
	static const bool enabled = [] {
		const char *value = std::getenv("VELMOR_SHADOW_REPORT_DUMP");
		return value != nullptr && std::strcmp(value, "1") == 0;
	}();
	return enabled;
}

// One record, printed in lines short enough for the console; "SMDUMP +" lines continue it.
class ReportDump {
public:
	// The record opens with its kind; fields are then appended to one pending line until it is
	// flushed.
	explicit ReportDump(const char *kind) : line(std::string("SMDUMP ") + kind) {}
	// The last line is printed when the object goes out of scope, so an early return still emits
	// what was added. Keep the object's scope tight if its lines have to come before another
	// print.
	~ReportDump() { Flush(); }
	// Everything travels as a double, which holds any 32-bit integer exactly. Integers and flags
	// print without decimals, so 12 gives " x=12", while real values get six decimals.
	void Add(const char *name, double value, bool real = false) {
		char field[96];
		std::snprintf(field, sizeof(field), real ? " %s=%.6f" : " %s=%.0f", name, value);
		// The break comes before the field that would carry the line past 1000 characters, so a
		// name and its value stay together on one line.
		if (line.size() + std::strlen(field) > 1000) {
			Flush();
			line = "SMDUMP +";
		}
		line += field;
	}
	// Appends the element number to the name, so the elements of gpuMsec appear as gpuMsec0,
	// gpuMsec1 and so on. The element type decides between the integer and the real format.
	template <typename T> void AddArray(const char *name, const T *values, int count) {
		for (int i = 0; i < count; i++) {
			Add((std::string(name) + std::to_string(i)).c_str(), double(values[i]), std::is_floating_point<T>::value);
		}
	}
	void AddChain(const char *name, const drawSurf_s *chain) { Add(name, RB_ShadowMapChainLength(chain)); }

private:
	void Flush() { common->Printf("%s\n", line.c_str()); }
	std::string line;
};

// The macros build each field name from the member itself, so a renamed member changes its name in
// the dump as well. A new counter has to be added here by hand to show up.
void ReportDumpStats(const shadowMapStats_s &s) {
	ReportDump d("stats");
// decltype picks the format from the member's declared type, so a counter changed from int to
// float gets decimals without an edit here.
#define DUMP_FIELD(f) d.Add(#f, double(s.f), std::is_floating_point<decltype(s.f)>::value)
// The element count comes from sizeof, which works because the members are true arrays; a pointer
// member would give a wrong count.
#define DUMP_ARRAY(f) d.AddArray(#f, s.f, int(sizeof(s.f) / sizeof(s.f[0])))
	DUMP_FIELD(lights); DUMP_FIELD(casters); DUMP_FIELD(perforatedCasters); DUMP_FIELD(translucentCasters);
	DUMP_FIELD(staticCasters); DUMP_FIELD(dynamicCasters); DUMP_FIELD(candidates); DUMP_ARRAY(stencilReasons);
	DUMP_FIELD(mappedLights); DUMP_ARRAY(lightClasses); DUMP_FIELD(cascades); DUMP_FIELD(mappedTranslucentSubmissions);
	DUMP_FIELD(receiverMsec); DUMP_FIELD(stencilFallbackMsec); DUMP_FIELD(csm); DUMP_FIELD(projectedCSM);
	DUMP_FIELD(cascadeCount); DUMP_FIELD(passesRendered); DUMP_FIELD(passesComposed); DUMP_FIELD(passesReused);
	DUMP_FIELD(passesStored); DUMP_FIELD(entriesExpired); DUMP_FIELD(entriesEvicted); DUMP_FIELD(farCascadeReuses);
	DUMP_FIELD(farCascadeStores); DUMP_ARRAY(stencilFallbacks); DUMP_ARRAY(emptyPasses); DUMP_ARRAY(renderFailures);
	DUMP_ARRAY(maskFailures); DUMP_ARRAY(scheduledSkips); DUMP_FIELD(receiverFallbacks);
	DUMP_FIELD(receiverFallbackInvalid); DUMP_FIELD(receiverFallbackCustomGLSL); DUMP_FIELD(receiverFallbackGenerated);
	DUMP_ARRAY(wrappedReceiverPasses); DUMP_FIELD(wrappedReceiverSurfaces); DUMP_ARRAY(mappedPasses);
	DUMP_FIELD(tilesRendered); DUMP_FIELD(pointFacesRendered); DUMP_FIELD(highPrecisionCubes);
	DUMP_FIELD(depthCompareCubes); DUMP_FIELD(minCascadeTexel); DUMP_FIELD(maxCascadeTexel); DUMP_FIELD(mapMsec);
	DUMP_FIELD(subviewUpdates); DUMP_FIELD(subviewReuses); DUMP_FIELD(subviewFallbacks); DUMP_FIELD(casterDraws);
	DUMP_FIELD(casterIndexes); DUMP_FIELD(projectedSlotsInUse); DUMP_FIELD(projectedSlotsAvailable);
	DUMP_FIELD(pointSlotsInUse); DUMP_FIELD(pointSlotsAvailable); DUMP_ARRAY(gpuMsec); DUMP_ARRAY(gpuPending);
	DUMP_FIELD(gpuPendingTotal); DUMP_FIELD(cacheHits); DUMP_FIELD(cacheMisses); DUMP_FIELD(budgetReuses);
	DUMP_FIELD(hysteresisDeferrals); DUMP_FIELD(admissionDenials); DUMP_FIELD(cascadedLights);
	DUMP_FIELD(projectedCsmAllowed); DUMP_FIELD(projectedCsmCandidates); DUMP_FIELD(projectedCsmCascaded);
	DUMP_FIELD(nonProjectedCsm); DUMP_ARRAY(receiverFallbackPasses); DUMP_ARRAY(cpuPhaseMsec); DUMP_FIELD(gpuSyncMsec);
	DUMP_ARRAY(gpuSyncPhaseMsec); DUMP_FIELD(gpuQueryMsec); DUMP_FIELD(gpuQueryCount); DUMP_ARRAY(gpuQueryPhaseCount);
	DUMP_FIELD(expandedCasters); DUMP_FIELD(rejectedCasters); DUMP_FIELD(lodTests); DUMP_FIELD(lodRejected);
	DUMP_FIELD(lodAlpha); DUMP_FIELD(lodTranslucent); DUMP_ARRAY(casterRejectReasons);
#undef DUMP_FIELD
#undef DUMP_ARRAY
}

// With a null light the record is just "index=-1", still printed by the destructor on the early
// return.
void ReportDumpLight(const viewLight_s *light) {
	ReportDump d("light");
	d.Add("index", ReportLightIndex(light));
	if (light == nullptr) {
		return;
	}
	const viewLight_s &l = *light;
	d.AddChain("localInteractions", l.localInteractions);
	d.AddChain("globalInteractions", l.globalInteractions);
	d.AddChain("localShadows", l.localShadows);
	d.AddChain("globalShadows", l.globalShadows);
	d.AddChain("staticGlobalCasters", l.staticGlobalCasters);
	d.AddChain("staticLocalCasters", l.staticLocalCasters);
	d.AddChain("translucentGlobalCasters", l.translucentGlobalCasters);
	d.AddChain("translucentLocalCasters", l.translucentLocalCasters);
	d.Add("casterCount", l.casterCount);
	d.Add("perforatedCasterCount", l.perforatedCasterCount);
	d.Add("translucentCasterCount", l.translucentCasterCount);
	d.Add("offScissorCasterCount", l.offScissorCasterCount);
	d.Add("casterDecisionCount", l.casterDecisionCount);
	d.Add("candidateCount", l.candidateCount);
	d.Add("lodRefusalCount", l.lodRefusalCount);
	d.Add("perforatedRefusalCount", l.perforatedRefusalCount);
	d.Add("translucentRefusalCount", l.translucentRefusalCount);
}

// The chains must come in the order of the names below, which is the order in which
// RB_ShadowMapPassReport fills its array.
void ReportDumpPass(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *const chains[7]) {
	ReportDump d("pass");
	d.Add("index", ReportLightIndex(light));
	d.Add("global", passKind == SHADOW_MAP_PASS_GLOBAL ? 1 : 0);
	d.Add("point", point ? 1 : 0);
	// The raw result number; the report line that follows shows the same result by name.
	d.Add("result", result);
	const char *const names[7] = {"a", "b", "c", "d", "primary", "secondary", "receivers"};
	for (int i = 0; i < 7; i++) {
		d.AddChain(names[i], chains[i]);
	}
}

// Clamping differs from the lookup it calls: a cvar beyond the last mode shows the last mode's
// name here, while RB_ShadowMapDebugModeName alone would answer "off" for it.
const char *ReportDebugModeNameClamped() {
	return RB_ShadowMapDebugModeName(std::clamp(r_shadowMapDebugMode.GetInteger(), 0, SHADOW_MAP_DEBUG_MODES - 1));
}

// Guards each index into the per-phase arrays of the statistics, since the phase number comes from
// the caller of the timer.
bool ReportValidPhase(int phase) {
	return phase >= 0 && phase < SHADOW_MAP_TIMER_PHASES;
}

// Whole-word search: one extension name can be the prefix of another.
bool ReportHasExtension(const char *list, const char *name) {
	if (list == nullptr) {
		return false;
	}
	const size_t n = strlen(name);
	// A hit counts when it is bounded by a space or an end of the list on both sides; otherwise
	// the search goes on one character later. Looking for "GL_ARB_timer_query" in
	// "GL_ARB_timer_query2 GL_ARB_timer_query", the first hit fails on the '2' and the second one
	// is accepted. Testing p == list first keeps p[-1] from reading before the string.
	for (const char *p = strstr(list, name); p != nullptr; p = strstr(p + 1, name)) {
		if ((p == list || p[-1] == ' ') && (p[n] == '\0' || p[n] == ' ')) {
			return true;
		}
	}
	return false;
}

// GL reports elapsed time in nanoseconds: 2500000 becomes 2.5. The division is done in double, and
// the result is narrowed afterwards.
float ReportNsToMs(GLuint64 ns) {
	return float(double(ns) / 1.0e6);
}

// Gives the metrics timer back its query after the phase, or after a failed start. Clearing the
// flag makes a second call do nothing.
void ReportResumeMetrics(shadowMapTimedPhase_s &t) {
	if (t.metricsPaused) {
		R_RendererMetrics_ResumeGpuTimer(t.pausedMetricsSlot, true);
		t.metricsPaused = false;
	}
}

// A free ring slot, or one whose finished query is accounted (never printed) and reused.
shadowMapGpuTimerQuerySlot_s *ReportTakeQuerySlot() {
	// Tries each slot at most once, starting at the cursor, which also moves past slots still in
	// flight. A null result therefore means that the whole ring is waiting for the GPU.
	for (int tries = 0; tries < SHADOW_MAP_TIMER_QUERY_SLOTS; tries++) {
		shadowMapGpuTimerQuerySlot_s &slot = g_shadowMapGpuTimerQuerySlots[g_shadowMapGpuTimerQueryCursor];
		g_shadowMapGpuTimerQueryCursor = (g_shadowMapGpuTimerQueryCursor + 1) % SHADOW_MAP_TIMER_QUERY_SLOTS;
		if (!slot.pending) {
			return &slot;
		}
		// Availability is asked first because reading GL_QUERY_RESULT of an unfinished query would
		// stall the CPU until the GPU catches up.
		GLuint available = 0;
		glGetQueryObjectuiv(slot.query, GL_QUERY_RESULT_AVAILABLE, &available);
		if (available != 0) {
			GLuint64 ns = 0;
			glGetQueryObjectui64v(slot.query, GL_QUERY_RESULT, &ns);
			// The old result has to be recorded before the slot is returned, because the caller
			// then overwrites the light, class, phase and frame it belongs to.
			RB_ShadowMapRecordGpuTimerResult(slot, ReportNsToMs(ns), false);
			slot.pending = false;
			return &slot;
		}
	}
	return nullptr;
}

// An estimate from size and format: 8 bytes a texel for FMT_RGBA16F and 4 for any other format,
// times six faces for a cube. A 512x512 RGBA16F cube gives 512 * 512 * 8 * 6 = 12582912 bytes. A
// missing image adds nothing.
int64_t ReportImageBytes(const kaImage *image) {
	if (image == nullptr) {
		return 0;
	}
	const int64_t texel = image->opts.format == FMT_RGBA16F ? 8 : 4;
	const int64_t faces = image->opts.textureType == TT_CUBIC ? 6 : 1;
	// Widening the width first makes the whole product 64-bit, so large images do not overflow an
	// int.
	return int64_t(image->opts.width) * image->opts.height * texel * faces;
}

// "%s=%d" of every positive count, joined by ", ".
std::string ReportCountList(const int32_t *counts, int n, const char *(*name)(int)) {
	// With the caster reject names, counts of {0, 3, 1} give "noShadow=3, viewOnly=1". The text
	// stays empty when no count is positive, and callers use that to leave out the section.
	std::string list;
	for (int i = 0; i < n; i++) {
		if (counts[i] <= 0) {
			continue;
		}
		if (!list.empty()) {
			list += ", ";
		}
		list += name(i);
		list += '=';
		list += std::to_string(counts[i]);
	}
	return list;
}

const char *ReportSupportName(int reason) {
	return RB_ShadowMapSupportReasonName(reason);
}

const char *ReportPackedTypeName(int type) {
	static const char *const names[] = {"point", "projected", "fog", "ambient", "blend", "special"};
	return type >= 0 && type < 6 ? names[type] : "unknown";
}

} // namespace

// The slot that ReportTakeQuerySlot tries next. It keeps its place between phases and is wrapped
// after each step, so it stays a valid index.
int g_shadowMapGpuTimerQueryCursor = 0;

// Walks the whole chain on each call, so the cost grows with its length. A null chain counts 0,
// and the chain has to end in null.
int RB_ShadowMapChainLength(const drawSurf_s *chain) {
	int n = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		n++;
	}
	return n;
}

// Takes any number; those outside the table read as "off", so the result can go straight into a
// %s.
const char *RB_ShadowMapDebugModeName(int mode) {
	return mode >= 0 && mode < SHADOW_MAP_DEBUG_MODES ? reportDebugModeNames[mode] : "off";
}

const char *RB_ShadowMapTimingPhaseName(int phase) {
	return ReportValidPhase(phase) ? reportPhaseNames[phase] : "unknown";
}

const char *RB_ShadowMapCasterRejectName(int reason) {
	return reason >= 1 && reason < 15 ? reportCasterRejectNames[reason] : "unknown";
}

// Queries are worth issuing when the cvar allows them and something shows the result, either the
// report or the debug overlay. The driver must also offer timer queries, through the extension or
// through GL 3.3, where they are core.
bool RB_ShadowMapGpuTimerQueriesAvailable() {
	if (!r_shadowMapGpuTimerQueries.GetBool() ||
	    (r_shadowMapReport.GetInteger() <= 0 && r_shadowMapDebugOverlay.GetInteger() == 0)) {
		return false;
	}
	// The small margin keeps a version stored as a float just under 3.3 from failing the test,
	// while 3.2 still fails.
	if (!ReportHasExtension(glConfig.extensionsString, "GL_ARB_timer_query") && glConfig.glVersion < 3.3f - 1e-4f) {
		return false;
	}
	// The entry points are function pointers loaded at run time and may be null even if the
	// version test passes.
	return glGenQueries != nullptr && glBeginQuery != nullptr && glEndQuery != nullptr &&
	       glGetQueryObjectuiv != nullptr && glGetQueryObjectui64v != nullptr;
}

// Starts up to three clocks for one phase: CPU time, optional wall time between two glFinish
// calls, and an optional GPU query. The caller keeps t alive and hands it to
// RB_ShadowMapEndTimedPhase. Each early return leaves t in a state that the end call accepts, with
// the CPU clock running and no query attached.
void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &t, const viewLight_s *light, int passKind, int phase) {
	t.phase = phase;
	t.cpu.Clear();
	t.gpuSync.Clear();
	t.query = nullptr;
	// One past the last slot stands for "no metrics timer paused"; metricsPaused is what decides
	// whether there is one to resume.
	t.pausedMetricsSlot = RENDERER_GPU_TIMER_SLOTS;
	t.metricsPaused = false;
	t.cpu.Start();
	t.cpuRunning = true;
	// Draining the earlier GL work first keeps it out of the sync time. The CPU clock is already
	// running, so with this cvar on the CPU time includes the wait as well.
	if (r_shadowMapGpuSyncTimings.GetBool()) {
		glFinish();
		t.gpuSync.Start();
	}
	if (!RB_ShadowMapGpuTimerQueriesAvailable()) {
		return;
	}
	// One GL_TIME_ELAPSED query at a time: the metrics timer steps aside while the phase runs.
	for (int slot = 0; slot < RENDERER_GPU_TIMER_SLOTS; slot++) {
		if (R_RendererMetrics_PauseGpuTimer(slot)) {
			t.pausedMetricsSlot = slot;
			t.metricsPaused = true;
			break;
		}
	}
	// Taken after the metrics timer has been paused, so both failure paths below have to resume it
	// before they return.
	shadowMapGpuTimerQuerySlot_s *slot = ReportTakeQuerySlot();
	if (slot == nullptr) {
		// A phase that finds no free slot runs without a query and counts as pending in the total
		// alone, not under its phase. Its CPU and sync times are still measured.
		g_shadowMapStats.gpuPendingTotal++;
		ReportResumeMetrics(t);
		return;
	}
	// Query names are created on the first use of a slot and kept in it, so later rounds of the
	// ring reuse them.
	if (slot->query == 0) {
		GLuint name = 0;
		glGenQueries(1, &name);
		slot->query = name;
	}
	// No name was obtained. The slot is not marked pending yet, so it stays free for the next
	// attempt.
	if (slot->query == 0) {
		ReportResumeMetrics(t);
		return;
	}
	// The result may be read long after this phase, so the slot keeps plain values that describe
	// it, with the light as an index and not as a pointer.
	slot->pending = true;
	slot->lightIndex = ReportLightIndex(light);
	slot->passKind = passKind;
	slot->lightClass = R_ClassifyShadowMapLight(light).lightClass;
	slot->phase = phase;
	slot->frame = tr.frameCount;
	glBeginQuery(GL_TIME_ELAPSED, slot->query);
	t.query = slot;
}

// Closes the clocks of RB_ShadowMapBeginTimedPhase and returns the CPU milliseconds of the phase.
// The GPU time is not known yet: the slot stays pending and its result is picked up later.
float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &t) {
	// The query has to end before the metrics timer resumes, because GL allows one active
	// GL_TIME_ELAPSED query at a time.
	if (t.query != nullptr) {
		glEndQuery(GL_TIME_ELAPSED);
		t.query = nullptr;
	}
	ReportResumeMetrics(t);
	if (r_shadowMapGpuSyncTimings.GetBool()) {
		// Waits for the commands of the phase, so the sync time covers their execution and not
		// just their submission.
		glFinish();
		t.gpuSync.Stop();
		const float ms = float(t.gpuSync.Milliseconds());
		g_shadowMapStats.gpuSyncMsec += ms;
		if (ReportValidPhase(t.phase)) {
			g_shadowMapStats.gpuSyncPhaseMsec[t.phase] += ms;
		}
	}
	// A phase whose CPU clock has already been stopped returns 0 and adds nothing more to the CPU
	// totals.
	if (!t.cpuRunning) {
		return 0.0f;
	}
	t.cpu.Stop();
	t.cpuRunning = false;
	const float ms = float(t.cpu.Milliseconds());
	// An unknown phase still returns its time to the caller but is kept out of the per-phase sums.
	if (ReportValidPhase(t.phase)) {
		g_shadowMapStats.cpuPhaseMsec[t.phase] += ms;
	}
	return ms;
}

// Adds one finished query to the statistics current at this moment, which need not be those of the
// frame in slot.frame. The totals take every result, the per-phase sums just those with a valid
// phase. It leaves the slot's pending flag alone; the callers clear it afterwards so that the
// result is counted once.
void RB_ShadowMapRecordGpuTimerResult(const shadowMapGpuTimerQuerySlot_s &slot, float milliseconds, bool print) {
	g_shadowMapStats.gpuQueryMsec += milliseconds;
	g_shadowMapStats.gpuQueryCount++;
	if (ReportValidPhase(slot.phase)) {
		g_shadowMapStats.gpuMsec[slot.phase] += milliseconds;
		g_shadowMapStats.gpuQueryPhaseCount[slot.phase]++;
	}
	if (print && ReportReporting(2)) {
		common->Printf("SM gpu-time light=%d pass=%s class=%s phase=%s frame=%d elapsed=%.3fms\n", slot.lightIndex,
		               slot.passKind != 0 ? "global" : "local", R_ShadowMapLightClassName(slot.lightClass),
		               RB_ShadowMapTimingPhaseName(slot.phase), slot.frame, milliseconds);
	}
}

// Collects finished queries without waiting for the others. A query still in flight is counted as
// pending at each poll that finds it so, and keeps its slot.
void RB_ShadowMapPollGpuTimerQueries() {
	for (shadowMapGpuTimerQuerySlot_s &slot : g_shadowMapGpuTimerQuerySlots) {
		if (!slot.pending || slot.query == 0) {
			continue;
		}
		GLuint available = 0;
		glGetQueryObjectuiv(slot.query, GL_QUERY_RESULT_AVAILABLE, &available);
		if (available == 0) {
			g_shadowMapStats.gpuPendingTotal++;
			if (ReportValidPhase(slot.phase)) {
				g_shadowMapStats.gpuPending[slot.phase]++;
			}
			continue;
		}
		GLuint64 ns = 0;
		glGetQueryObjectui64v(slot.query, GL_QUERY_RESULT, &ns);
		RB_ShadowMapRecordGpuTimerResult(slot, ReportNsToMs(ns), true);
		slot.pending = false;
	}
}

// Prints the line for one light at report level 1, followed by its joined line. A null light is
// accepted and shows index -1, name '<null>' and zero counts.
void RB_ShadowMapLightReport(const viewLight_s *light, int support) {
	if (!ReportReporting(1)) {
		return;
	}
	if (ReportDumpEnabled()) {
		ReportDumpLight(light);
	}
	const shadowMapLightClassification_s c = R_ClassifyShadowMapLight(light);
	const shadowMapFilterSettings_s f = R_ShadowMapProjectedFilterSettings(light);
	float radius = f.pcfRadius, effective = f.effectiveRadius, pcss = f.pcssBlockerRadius, pcssMax = f.pcssMaxRadius;
	// Cube lights filter with their own radius cvar, so the projected settings are replaced and
	// the pcss values zeroed. A cvar of -1 prints as radius=0.00 effective=0.00.
	if (c.usesPointCube) {
		const float point = r_shadowMapPointFilterRadius.GetFloat();
		radius = effective = point > 0.0f ? point : 0.0f;
		pcss = pcssMax = 0.0f;
	}
	const kaVec3 origin = light != nullptr ? light->globalOrigin : kaVec3(0.0f, 0.0f, 0.0f);
	// An all-zero light in place of a null one, so the counts and chain lengths below need no null
	// tests of their own.
	static const viewLight_s none{};
	const viewLight_s &l = light != nullptr ? *light : none;
	// Some labels differ from the fields behind them: expanded is offScissorCasterCount, reject is
	// casterDecisionCount, the lod group starts with candidateCount, and atlasDiv is the
	// classification's mapKind.
	common->Printf("SM light[%d] '%s' origin=(%.1f %.1f %.1f) class=%s csm=%d projectedCSM=%d/%d cascades=%d tiles=%d "
	               "atlasDiv=%d filter(distant=%d scale=%.2f radius=%.2f effective=%.2f pcss=%.2f/%.2f) "
	               "interactions(local=%d global=%d) shadows(local=%d global=%d) casters(total=%d alpha=%d trans=%d "
	               "expanded=%d reject=%d lod=%d/%d/%d/%d) debug=%s support=%s\n",
	               ReportLightIndex(light), ReportLightName(light), origin.x, origin.y, origin.z,
	               R_ShadowMapLightClassName(c.lightClass), c.cascaded ? 1 : 0, c.projectedCascadeAllowed ? 1 : 0,
	               c.projectedCascadeCandidate ? 1 : 0, c.cascadeCount, c.mapCount, c.mapKind, f.distantScaled ? 1 : 0,
	               f.radiusScale, radius, effective, pcss, pcssMax, RB_ShadowMapChainLength(l.localInteractions),
	               RB_ShadowMapChainLength(l.globalInteractions), RB_ShadowMapChainLength(l.localShadows), RB_ShadowMapChainLength(l.globalShadows),
	               int(l.casterCount), int(l.perforatedCasterCount), int(l.translucentCasterCount),
	               int(l.offScissorCasterCount), int(l.casterDecisionCount), int(l.candidateCount),
	               int(l.lodRefusalCount), int(l.perforatedRefusalCount), int(l.translucentRefusalCount),
	               ReportDebugModeNameClamped(), ReportSupportName(support));
	// No pass is involved here, so hasPass is false and the joined line shows "none" for pass and
	// result. The four caster numbers are static global, static local, translucent global and
	// translucent local; receivers is the sum of both interaction chains.
	RB_ShadowMapJoinedDecisionReport("light", light, c, support, false, SHADOW_MAP_PASS_LOCAL, false,
	                                 SHADOW_MAP_PASS_STENCIL_ONLY, RB_ShadowMapChainLength(l.staticGlobalCasters),
	                                 RB_ShadowMapChainLength(l.staticLocalCasters), RB_ShadowMapChainLength(l.translucentGlobalCasters),
	                                 RB_ShadowMapChainLength(l.translucentLocalCasters), RB_ShadowMapChainLength(l.globalShadows),
	                                 RB_ShadowMapChainLength(l.localShadows),
	                                 RB_ShadowMapChainLength(l.localInteractions) + RB_ShadowMapChainLength(l.globalInteractions), 0, 0,
	                                 nullptr);
}

// Has to be called for global passes even with reporting off, since it also publishes
// g_shadowMapGlobalPassMapped. The rest is output at report level 2.
void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers) {
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	// The flag becomes 2 for a mapped or reused cube, 1 for a mapped or reused projected map and 0
	// for any other result, receiver fallback included. Local passes leave it as it was.
	if (global) {
		// The volumetric beams read this right after the passes, reporting or not.
		g_shadowMapGlobalPassMapped =
		    result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ? (point ? 2 : 1) : 0;
	}
	if (!ReportReporting(2)) {
		return;
	}
	if (ReportDumpEnabled()) {
		const drawSurf_s *const chains[7] = {a, b, c, d, primary, secondary, receivers};
		ReportDumpPass(light, passKind, point, result, chains);
	}
	const shadowMapLightClassification_s cls = R_ClassifyShadowMapLight(light);
	int counts[3] = {0, 0, 0};
	int fallbacks = 0;
	int wrapped = 0;
	// Receivers are examined for results in which a shadow map was involved; for the others the
	// fallback and wrapped numbers stay 0.
	if (result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ||
	    result == SHADOW_MAP_PASS_RECEIVER_FALLBACK) {
		// Fills counts in the order the line prints them: invalid, customGLSL, generatedSkinned.
		fallbacks = RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts);
		for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
			wrapped += RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(s) ? 1 : 0;
		}
	}
	const int n[7] = {RB_ShadowMapChainLength(a),       RB_ShadowMapChainLength(b),         RB_ShadowMapChainLength(c),        RB_ShadowMapChainLength(d),
	                  RB_ShadowMapChainLength(primary), RB_ShadowMapChainLength(secondary), RB_ShadowMapChainLength(receivers)};
	common->Printf("SM pass %s[%d] '%s' class=%s type=%s csm=%d projectedCSM=%d/%d cascades=%d atlasDiv=%d debug=%s "
	               "result=%s casters(a=%d b=%d c=%d d=%d) shadowSurfs(primary=%d secondary=%d) receivers=%d "
	               "receiverFallback=%d wrappedCustomGLSL=%d invalid=%d customGLSL=%d generatedSkinned=%d\n",
	               global ? "global" : "local", ReportLightIndex(light), ReportLightName(light),
	               R_ShadowMapLightClassName(cls.lightClass), point ? "point" : "projected", cls.cascaded ? 1 : 0,
	               cls.projectedCascadeAllowed ? 1 : 0, cls.projectedCascadeCandidate ? 1 : 0, cls.cascadeCount,
	               cls.mapKind, ReportDebugModeNameClamped(), RB_ShadowMapPassResultName(result), n[0], n[1], n[2], n[3], n[4],
	               n[5], n[6], fallbacks, wrapped, counts[0], counts[1], counts[2]);
	// A pass carries no support reason, so 0 is handed on and the joined line shows the name of
	// reason 0.
	RB_ShadowMapJoinedDecisionReport("pass", light, cls, 0, true, passKind, point, result, n[0], n[1], n[2], n[3], n[4],
	                                 n[5], n[6], fallbacks, wrapped, counts);
}

// Sets three views of the same light side by side: the modern planner's descriptor, the pass
// results given by the caller, and the packed cluster light with its shadow record. It has no
// report gate of its own, so callers check the level first.
void RB_ShadowMapJoinedDecisionReport(const char *phase, const viewLight_s *light,
                                      const shadowMapLightClassification_s &cls, int support, bool hasPass,
                                      int passKind, bool point, int result, int casters0, int casters1, int casters2,
                                      int casters3, int shadowSurfs0, int shadowSurfs1, int receivers,
                                      int receiverFallback, int wrappedCustomGLSL, const int *fallbackReasonCounts) {
	const int L = ReportLightIndex(light);
	const modernShadowLightDescriptor_s *D = R_ModernShadowPlanner_DescriptorForLight(light);
	// The planner's own index for this light, or -1 when it has no descriptor; the search below
	// then drops its shadowIndex rule.
	const int N = D != nullptr ? D->index : -1;

	// The packed light descriptor: the first match, bettered by one pointing at the planner's shadow
	// descriptor, then by a mapped one.
	int matches = 0;
	const modernClusterLightDescriptor_s *chosen = nullptr;
	// Without this test, a light with index -1 could match packed records that carry -1
	// themselves.
	if (L >= 0) {
		const int count = R_ModernClusteredLighting_NumLightDescriptors();
		for (int i = 0; i < count; i++) {
			const modernClusterLightDescriptor_s *p = R_ModernClusteredLighting_LightDescriptor(i);
			if (p == nullptr || p->lightIndex != L) {
				continue;
			}
			// Printed as modernPacked(count=...), so a light packed more than once can be seen
			// even though one record is shown.
			matches++;
			// Each candidate is compared with the current choice. With N = 3 and records of
			// shadowIndex -1, 3 and 5, the first is taken, then replaced by the second, which
			// matches N. The third wins if it is mapped and the second is not; if the second is
			// mapped already, it stays.
			if (chosen == nullptr || (N >= 0 && p->shadowIndex == N && chosen->shadowIndex != N) ||
			    (p->shadowPolicy == MODERN_SHADOW_POLICY_MAPPED && chosen->shadowPolicy != MODERN_SHADOW_POLICY_MAPPED)) {
				chosen = p;
			}
		}
	}
	// shadowIndex refers to the index field of a shadow record, not to its place in the list,
	// hence the search. It stops at the first match, and shadow stays null if there is none.
	const modernClusterShadowDescriptor_s *shadow = nullptr;
	if (chosen != nullptr && chosen->shadowIndex >= 0) {
		const int count = R_ModernClusteredLighting_NumShadowDescriptors();
		for (int i = 0; i < count && shadow == nullptr; i++) {
			const modernClusterShadowDescriptor_s *p = R_ModernClusteredLighting_ShadowDescriptor(i);
			if (p != nullptr && p->index == chosen->shadowIndex) {
				shadow = p;
			}
		}
	}
	const char *packedName = "<none>";
	if (chosen != nullptr) {
		packedName = chosen->name[0] != '\0' ? chosen->name : "<unnamed>";
	}
	// A zeroed descriptor lets the numeric fields print 0 when the planner has none. The name
	// fields test D instead, because zero would show as a real type or policy.
	const modernShadowLightDescriptor_s noPlan = {};
	const modernShadowLightDescriptor_s &d = D != nullptr ? *D : noPlan;
	const int *r = fallbackReasonCounts;

	// The arguments are matched to the format by position alone, so a new field must go in at the
	// same place in both. Bools are turned into 0 or 1 and masks into unsigned for %x. Without a
	// pass, the type comes from the light's classification.
	common->Printf(
	    "SM join phase=%s light=%d '%s' class=%s support=%s planner(desc=%d map=%s policy=%s fallback=%s "
	    "budgetClass=%d budgetMask=0x%x priority=%d fairness=%d/%d/%d tiles=%d cascades=%d/%d atlasDiv=%d "
	    "casters=%d/%d/%d receivers=%d/%d/%d lod=%d/%d/%d/%d cache=%d/%d/%d ready=%d/%d/%d) arb2(pass=%s type=%s "
	    "result=%s csm=%d projectedCSM=%d/%d casters=%d/%d/%d/%d shadowSurfs=%d/%d receivers=%d "
	    "receiverFallback=%d/%d/%d/%d wrappedCustomGLSL=%d) modernPacked(count=%d lightDesc=%d name='%s' type=%s "
	    "shadowDesc=%d policy=%s fallback=%s flags=0x%x shadowMap=%s shadowPolicy=%s shadowFallback=%s "
	    "shadowTiles=%d shadowCascades=%d/%d shadowAtlasDiv=%d shadowFlags=0x%x)\n",
	    phase, L, ReportLightName(light), R_ShadowMapLightClassName(cls.lightClass), ReportSupportName(support), N,
	    D != nullptr ? ModernShadowMapType_Name(d.mapType) : "none",
	    D != nullptr ? ModernShadowPolicy_Name(d.policy) : "none",
	    D != nullptr ? ModernShadowFallbackReason_Name(d.fallbackReason) : "none", d.budgetClass,
	    unsigned(d.budgetReasonMask), d.basePriority, d.priority, d.fairnessAge, d.fairnessBoost, d.tileCount,
	    d.cascadeCount, d.requestedCascadeCount, d.atlasDivision, d.localCasters, d.globalCasters,
	    d.translucentCasters, d.localReceivers, d.globalReceivers, d.translucentReceivers, d.lodTests, d.lodRejected,
	    d.lodAlpha, d.lodTranslucent, d.arb2PassCounts[MODERN_SHADOW_ARB2_PASSES],
	    d.arb2PassCounts[MODERN_SHADOW_ARB2_CACHEABLE], d.arb2PassCounts[MODERN_SHADOW_ARB2_HIT],
	    d.hasAtlasTiles ? 1 : 0, d.hasCasters ? 1 : 0, d.receiverSampling ? 1 : 0,
	    hasPass ? (passKind == SHADOW_MAP_PASS_GLOBAL ? "global" : "local") : "none",
	    (hasPass ? point : cls.usesPointCube) ? "point" : "projected",
	    hasPass ? RB_ShadowMapPassResultName(result) : "none", cls.cascaded ? 1 : 0,
	    cls.projectedCascadeAllowed ? 1 : 0, cls.projectedCascadeCandidate ? 1 : 0, casters0, casters1, casters2,
	    casters3, shadowSurfs0, shadowSurfs1, receivers, receiverFallback, r != nullptr ? r[0] : 0,
	    r != nullptr ? r[1] : 0, r != nullptr ? r[2] : 0, wrappedCustomGLSL, matches,
	    chosen != nullptr ? chosen->index : -1, packedName, ReportPackedTypeName(chosen != nullptr ? chosen->type : 5),
	    chosen != nullptr ? chosen->shadowIndex : -1,
	    ModernShadowPolicy_Name(modernShadowPolicy_t(chosen != nullptr ? chosen->shadowPolicy : 0)),
	    ModernShadowFallbackReason_Name(modernShadowFallbackReason_t(chosen != nullptr ? chosen->fallbackReason : 0)),
	    chosen != nullptr ? unsigned(chosen->flags) : 0u,
	    shadow != nullptr ? ModernShadowMapType_Name(modernShadowMapType_t(shadow->mapType)) : "none",
	    shadow != nullptr ? ModernShadowPolicy_Name(modernShadowPolicy_t(shadow->policy)) : "none",
	    shadow != nullptr ? ModernShadowFallbackReason_Name(modernShadowFallbackReason_t(shadow->fallbackReason))
	                      : "none",
	    shadow != nullptr ? shadow->tileCount : 0, shadow != nullptr ? shadow->cascadeCount : 0,
	    shadow != nullptr ? shadow->requestedCascadeCount : 0, shadow != nullptr ? shadow->atlasDivision : 0,
	    shadow != nullptr ? unsigned(shadow->flags) : 0u);
}

// Sums the scratch and atlas images, the translucent moment images and the cube images of the
// point cache. Entries without images add 0.
float RB_ShadowMapImagesMegabytes() {
	int64_t bytes = ReportImageBytes(g_shadowMapScratchDepthImage) + ReportImageBytes(g_shadowMapAtlasDepthImage) +
	                ReportImageBytes(g_pointShadowMapScratchColorImage) + ReportImageBytes(g_pointShadowMapScratchDepthImage);
	for (int i = 0; i < 3; i++) {
		bytes += ReportImageBytes(g_translucentShadowMomentImages[i]) + ReportImageBytes(g_pointTranslucentShadowMomentImages[i]);
	}
	for (const pointShadowMapCacheEntry_t &entry : g_pointShadowMapCache) {
		bytes += ReportImageBytes(entry.colorImage) + ReportImageBytes(entry.depthImage);
	}
	// Megabytes of 1048576 bytes: a single 2048x2048 image at 4 bytes a texel is 16777216 bytes
	// and gives 16.0.
	return float(double(bytes) / 1048576.0);
}

// Prints the accumulated statistics as a group of lines at report level 1, and nothing when no
// light was counted.
void RB_ShadowMapStatsReport() {
	// Runs before the gate, so the slot counts are refreshed with reporting off as well. The
	// reference taken next sees the new values.
	RB_ShadowMapCountCacheSlots();
	const shadowMapStats_s &s = g_shadowMapStats;
	if (!ReportReporting(1) || s.lights <= 0) {
		return;
	}
	if (ReportDumpEnabled()) {
		ReportDumpStats(s);
	}
	const char *debug = ReportDebugModeNameClamped();
	// Lists the reasons with a positive count. With none, the ending is empty and the summary line
	// closes after the debug name.
	const std::string unsupported = ReportCountList(s.stencilReasons, SHADOW_MAP_SUPPORT_REASONS, ReportSupportName);
	const std::string ending = unsupported.empty() ? std::string() : " unsupported[" + unsupported + "]";
	// The light classes are printed in another order than they are stored: point is element 1,
	// projected 0, parallel 2 and global 3. In the pass arrays, element 0 is local and element 1
	// global.
	common->Printf("SM summary: lights=%d supported=%d point=%d projected=%d parallel=%d global=%d csm=%d/%d "
	               "projectedCSM=%d/%d/%d nonProjectedCSM=%d cvars(csm=%d projectedCSM=%d cascadeReq=%d) "
	               "mapped(local=%d global=%d) unshadowed(local=%d global=%d) fallback(local=%d global=%d) debug=%s%s\n",
	               s.lights, s.mappedLights, s.lightClasses[1], s.lightClasses[0], s.lightClasses[2], s.lightClasses[3],
	               s.cascadedLights, s.cascades, s.projectedCsmAllowed, s.projectedCsmCandidates, s.projectedCsmCascaded,
	               s.nonProjectedCsm, s.csm ? 1 : 0, s.projectedCSM ? 1 : 0, s.cascadeCount, s.mappedPasses[0],
	               s.mappedPasses[1], s.emptyPasses[0], s.emptyPasses[1], s.stencilFallbacks[0], s.stencilFallbacks[1],
	               debug, ending.c_str());
	// surfaces is the sum of the three reasons after it, so 2 invalid, 1 customGLSL and 0
	// generatedSkinned give surfaces=3.
	common->Printf("SM detail: failures(render local=%d global=%d, mask local=%d global=%d) receiverFallback(local=%d "
	               "global=%d surfaces=%d invalid=%d customGLSL=%d generatedSkinned=%d) receiverWrapped(customGLSL=%d "
	               "local=%d global=%d)\n",
	               s.renderFailures[0], s.renderFailures[1], s.maskFailures[0], s.maskFailures[1],
	               s.receiverFallbackPasses[0], s.receiverFallbackPasses[1],
	               s.receiverFallbackInvalid + s.receiverFallbackCustomGLSL + s.receiverFallbackGenerated,
	               s.receiverFallbackInvalid, s.receiverFallbackCustomGLSL, s.receiverFallbackGenerated,
	               s.wrappedReceiverSurfaces, s.wrappedReceiverPasses[0], s.wrappedReceiverPasses[1]);
	common->Printf("SM metrics: updates=%d composed=%d subview(updates=%d reuse=%d fallback=%d) translucentReceivers=%d "
	               "admissionDenied=%d scheduledSkip=%d atlasTiles=%d/%d pointFaces=%d pointHiP=%d pointCmp=%d "
	               "cpu(render=%.2f mask=%.2f) gpuSync=%.2f gpuQuery=%.2f/%d pending=%d texelWorld=[%.3f %.3f] "
	               "casterDraws=%d casterIndexes=%d farSlot=%d/%d\n",
	               s.passesRendered, s.passesComposed, s.subviewUpdates, s.subviewReuses, s.subviewFallbacks,
	               s.mappedTranslucentSubmissions, s.admissionDenials, s.scheduledSkips[0] + s.scheduledSkips[1],
	               s.tilesRendered, s.cascades, s.pointFacesRendered, s.highPrecisionCubes, s.depthCompareCubes,
	               s.mapMsec, s.receiverMsec, s.gpuSyncMsec, s.gpuQueryMsec, s.gpuQueryCount, s.gpuPendingTotal,
	               s.minCascadeTexel, s.maxCascadeTexel, s.casterDraws, s.casterIndexes, s.farCascadeReuses,
	               s.farCascadeStores);
	const float *cpu = s.cpuPhaseMsec;
	const float *sync = s.gpuSyncPhaseMsec;
	const float *gq = s.gpuMsec;
	const int32_t *gn = s.gpuQueryPhaseCount;
	const int32_t *pp = s.gpuPending;
	// pending shows the total, then the five phases. The total can exceed their sum, because a
	// phase that found no free query slot is counted in the total alone: two unfinished map
	// queries and one such phase give pending=3:2/0/0/0/0.
	common->Printf("SM timings: cpu(map=%.2f reuse=%.2f mask=%.2f receiverFallback=%.2f stencilFallback=%.2f) "
	               "gpuSync(map=%.2f reuse=%.2f mask=%.2f receiverFallback=%.2f stencilFallback=%.2f) "
	               "gpuQuery(map=%.2f/%d reuse=%.2f/%d mask=%.2f/%d receiverFallback=%.2f/%d stencilFallback=%.2f/%d "
	               "pending=%d:%d/%d/%d/%d/%d)\n",
	               cpu[0], cpu[1], cpu[2], cpu[3], cpu[4], sync[0], sync[1], sync[2], sync[3], sync[4], gq[0], gn[0],
	               gq[1], gn[1], gq[2], gn[2], gq[3], gn[3], gq[4], gn[4], s.gpuPendingTotal, pp[0], pp[1], pp[2], pp[3],
	               pp[4]);
	// An entry covers a square of span by span grid cells. One valid entry of span 2 on a grid of
	// 8 by 8 prints projectedCells=4/64; entries without valid storage are left out.
	int cells = 0;
	for (const projectedShadowMapCacheEntry_t &entry : g_projectedShadowMapCache) {
		if (RB_ShadowMapProjectedCacheEntryStorageValid(&entry)) {
			cells += entry.span * entry.span;
		}
	}
	const int grid = RB_ShadowMapAtlasGridDim();
	common->Printf("SM cache: hit=%d miss=%d reuse=%d budgetReuse=%d evict=%d expired=%d hysteresis=%d projected=%d/%d "
	               "point=%d/%d projectedCells=%d/%d pointColorCube=%d vramMB=%.1f\n",
	               s.cacheHits, s.cacheMisses, s.passesReused, s.budgetReuses, s.entriesEvicted, s.entriesExpired,
	               s.hysteresisDeferrals, s.projectedSlotsInUse, s.projectedSlotsAvailable, s.pointSlotsInUse,
	               s.pointSlotsAvailable, cells, grid * grid, RB_PointShadowMapColorCubeNeeded() ? 1 : 0,
	               RB_ShadowMapImagesMegabytes());
	const modernShadowPlannerStats_s &planner = R_ModernShadowPlanner_Stats();
	// The planner's line is left out unless its statistics are marked valid.
	if (planner.valid) {
		common->Printf("SM modern: atlasSlots=%d mapped=%d cacheReuse=%d slotBlocked=%d samplingBlocked=%d fallback=%d "
		               "skipped=%d\n",
		               planner.arb2AtlasSlot, planner.mapped, planner.arb2Reuse,
		               R_ModernClusteredLighting_SlotBlockedShadows(), R_ModernClusteredLighting_SamplingBlockedShadows(),
		               planner.fallback, planner.skipped);
	}
	common->Printf("SM casters: total=%d static=%d dynamic=%d alpha=%d translucent=%d expanded=%d rejected=%d "
	               "lod(tests=%d rejected=%d alpha=%d translucent=%d)\n",
	               s.casters, s.staticCasters, s.dynamicCasters, s.perforatedCasters, s.translucentCasters,
	               s.expandedCasters, s.rejectedCasters, s.lodTests, s.lodRejected, s.lodAlpha, s.lodTranslucent);
	// The inner test is needed as well: rejectedCasters can be positive while no single reason has
	// a count, and the line would then end after its label. The 15 has to match the size of
	// reportCasterRejectNames.
	if (s.rejectedCasters > 0) {
		const std::string rejects = ReportCountList(s.casterRejectReasons, 15, RB_ShadowMapCasterRejectName);
		if (!rejects.empty()) {
			common->Printf("SM caster-reject: %s\n", rejects.c_str());
		}
	}
}
