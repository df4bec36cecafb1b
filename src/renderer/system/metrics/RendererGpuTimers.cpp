/*
 * Times the OpenGL backend with queries, both as a timestamp pair around the whole frame and as
 * elapsed-time queries around single passes. Each timed backend frame takes the next slot of a
 * small ring: begin-frame first collects what that slot issued on its previous turn, then reuses
 * it, so a result is read only once the driver reports it ready and the CPU does not wait.
 * End-frame closes any open pass and issues the second timestamp. Whole-frame results go into a
 * shared timing record whose generation number rejects results from an earlier backend, context or
 * setting. Public functions take the metrics mutex, which is recursive because they call one
 * another.
 */
#include <GL/glew.h>

#include <cstring>

#include "engine/common/Common.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"

namespace {

using metricsLock = std::lock_guard<std::recursive_mutex>;

// A slot comes round again after four timed frames, which is the time the GPU has to finish its
// queries.
const int GPU_TIMER_RING = 4;
// Upper limit of pass timers in one frame; further ones are not issued and mark the frame as
// overflowed.
const int GPU_TIMER_QUERIES = 128;

// The query name outlives the frame and is reused by the next pass that lands on this entry; slot
// and active are set anew at each begin.
struct timerQueryEntry_s {
	uint32_t query;
	int slot;
	bool active;
};

// issued means the start timestamp is queued in the current frame and the end is still to come;
// pending means both are queued and wait to be read. Frame number and generation are taken at the
// start, so a late result can still be matched to its frame.
struct gpuTimerRingFrame_s {
	timerQueryEntry_s entries[GPU_TIMER_QUERIES];
	int count;
	int frameNumber;
	uint32_t startQuery;
	uint32_t endQuery;
	uint32_t generation;
	bool pending;
	bool issued;
};

gpuTimerRingFrame_s rg_gpuTimerRing[GPU_TIMER_RING];
rendererGpuTimerRecord_s rg_gpuTimerRecord;
bool rg_gpuQueryActive = false;
timerQueryEntry_s *rg_gpuActiveEntry = nullptr;
// Set once a pass finds no free entry; end-frame then adds one to the dropped count, however many
// passes were refused.
bool rg_gpuOverflowThisFrame = false;
int rg_gpuBackEndFrameCount = 0;
int rg_gpuRingCursor = 0;
// -1 means no context has been seen yet, so the first one does not count as a change.
int rg_gpuContextGenerationSeen = -1;
// Whether the enabled flag below holds a real earlier state; without it the first frame would be
// taken for a switch and cause a reset.
bool rg_gpuWholeFrameStateKnown = false;
bool rg_gpuWholeFrameEnabledLastFrame = false;

bool rg_gpuFrameTimingInitialised = false;
renderGpuFrameTiming_s rg_gpuFrameTiming;

// Replaces the GL entry points when set. The table is not copied, so it has to outlive its use
// here.
const rendererGpuQueryInterface_s *rg_gpuQueryOverride = nullptr;

// The GL loader's entry points, behind the table's plain signatures.
void GL_GenQueries(int n, uint32_t *ids) { glGenQueries(n, ids); }
void GL_DeleteQueries(int n, const uint32_t *ids) { glDeleteQueries(n, ids); }
void GL_BeginQuery(uint32_t target, uint32_t id) { glBeginQuery(target, id); }
void GL_EndQuery(uint32_t target) { glEndQuery(target); }
void GL_QueryCounter(uint32_t id, uint32_t target) { glQueryCounter(id, target); }
void GL_GetQueryObjectiv(uint32_t id, uint32_t pname, int32_t *value) { glGetQueryObjectiv(id, pname, value); }
void GL_GetQueryObjectuiv(uint32_t id, uint32_t pname, uint32_t *value) { glGetQueryObjectuiv(id, pname, value); }
void GL_GetQueryObjectui64v(uint32_t id, uint32_t pname, uint64_t *value) {
	glGetQueryObjectui64v(id, pname, reinterpret_cast<GLuint64 *>(value));
}
void GL_GetQueryObjectui64vEXT(uint32_t id, uint32_t pname, uint64_t *value) {
	glGetQueryObjectui64vEXT(id, pname, reinterpret_cast<GLuint64EXT *>(value));
}
void GL_ClearDepth() { glClear(GL_DEPTH_BUFFER_BIT); }

// An entry the loader did not resolve becomes null in the table, so callers test the table and
// never call a missing GL function. The returned reference is to one static object, refilled at
// each call.
const rendererGpuQueryInterface_s &Queries() {
	if (rg_gpuQueryOverride != nullptr) {
		return *rg_gpuQueryOverride;
	}
	// Read afresh: a new context may resolve a different set.
	static rendererGpuQueryInterface_s gl;
	gl.genQueries = glGenQueries != nullptr ? GL_GenQueries : nullptr;
	gl.deleteQueries = glDeleteQueries != nullptr ? GL_DeleteQueries : nullptr;
	gl.beginQuery = glBeginQuery != nullptr ? GL_BeginQuery : nullptr;
	gl.endQuery = glEndQuery != nullptr ? GL_EndQuery : nullptr;
	gl.queryCounter = glQueryCounter != nullptr ? GL_QueryCounter : nullptr;
	gl.getQueryObjectiv = glGetQueryObjectiv != nullptr ? GL_GetQueryObjectiv : nullptr;
	gl.getQueryObjectuiv = glGetQueryObjectuiv != nullptr ? GL_GetQueryObjectuiv : nullptr;
	gl.getQueryObjectui64v = glGetQueryObjectui64v != nullptr ? GL_GetQueryObjectui64v : nullptr;
	gl.getQueryObjectui64vEXT = glGetQueryObjectui64vEXT != nullptr ? GL_GetQueryObjectui64vEXT : nullptr;
	gl.clearDepth = GL_ClearDepth;
	return gl;
}

// Timer queries are core from OpenGL 3.3 on; an older context needs the ARB extension.
bool TimerQueryCore() {
	const renderBackendCaps_s &caps = glConfig.backendCaps;
	const bool v33 = caps.majorVersion > 3 || (caps.majorVersion == 3 && caps.minorVersion >= 3);
	return v33 || GLCapabilityProbe_HasExtension("GL_ARB_timer_query");
}

// Timestamps need glQueryCounter and 64-bit results, which the older EXT extension does not offer,
// so this asks for more than the pass timers do.
bool WholeFrameAvailable() {
	if (!glConfig.backendCaps.timerQuery || !TimerQueryCore()) {
		return false;
	}
	const rendererGpuQueryInterface_s &q = Queries();
	return q.genQueries != nullptr && q.deleteQueries != nullptr && q.queryCounter != nullptr &&
	       q.getQueryObjectiv != nullptr && q.getQueryObjectui64v != nullptr;
}

// Needs both cvars on. The 32-bit result getter is required because it is the last resort for
// reading a pass; the 64-bit getters are optional.
bool PassTimersEnabled() {
	if (r_rendererMetrics.GetInteger() <= 0 || r_rendererGpuTimers.GetInteger() == 0 ||
	    !glConfig.backendCaps.timerQuery) {
		return false;
	}
	const rendererGpuQueryInterface_s &q = Queries();
	return q.genQueries != nullptr && q.deleteQueries != nullptr && q.beginQuery != nullptr &&
	       q.endQuery != nullptr && q.getQueryObjectiv != nullptr && q.getQueryObjectuiv != nullptr;
}

// Runs before each access to the timing record, so that frame reads -1, meaning no frame, even
// before any backend has been set.
void InitFrameTiming() {
	if (!rg_gpuFrameTimingInitialised) {
		rg_gpuFrameTiming = {};
		rg_gpuFrameTiming.frame = -1;
		rg_gpuFrameTimingInitialised = true;
	}
}

// Asking for availability does not block, whereas asking for a result that is not ready makes the
// driver wait.
bool Available(uint32_t query) {
	int32_t ready = 0;
	Queries().getQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &ready);
	return ready != 0;
}

uint64_t Result64(uint32_t query) {
	uint64_t value = 0;
	Queries().getQueryObjectui64v(query, GL_QUERY_RESULT, &value);
	return value;
}

// Tries the core or ARB 64-bit getter, then the EXT one, then 32 bits. A 32-bit nanosecond count
// reaches only about 4.29 seconds, which is why it comes last.
uint64_t PassResult(uint32_t query) {
	const rendererGpuQueryInterface_s &q = Queries();
	uint64_t value = 0;
	if (glConfig.backendCaps.timerQuery && TimerQueryCore() && q.getQueryObjectui64v != nullptr) {
		q.getQueryObjectui64v(query, GL_QUERY_RESULT, &value);
	} else if (GLCapabilityProbe_HasExtension("GL_EXT_timer_query") && q.getQueryObjectui64vEXT != nullptr) {
		q.getQueryObjectui64vEXT(query, GL_QUERY_RESULT, &value);
	} else {
		uint32_t value32 = 0;
		q.getQueryObjectuiv(query, GL_QUERY_RESULT, &value32);
		value = value32;
	}
	return value;
}

// (end - start) ns to microseconds, half up, saturated; the sum cannot overflow before the division.
uint64_t ElapsedUs(uint64_t start, uint64_t end) {
	// 1500 ns gives (1500 + 500) / 1000 = 2 us, and 499 ns gives 0, which the timing record later
	// counts as dropped. The caller makes sure end is not below start, as the subtraction is
	// unsigned.
	const unsigned __int128 ns = static_cast<unsigned __int128>(end - start);
	const unsigned __int128 us = (ns + 500) / 1000;
	return us > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(us);
}

// Clears the names without deleting them, so it fits only when their context is gone or the names
// are not real ones.
void ForgetRing() {
	for (gpuTimerRingFrame_s &r : rg_gpuTimerRing) {
		for (timerQueryEntry_s &e : r.entries) {
			e = {};
		}
		r.count = 0;
		r.startQuery = 0;
		r.endQuery = 0;
		r.pending = false;
		r.issued = false;
	}
}

// Reads the pair this slot issued on its last turn, then queues a new start timestamp under the
// same names. The reading must come first, as reissuing a query discards its old result.
void ResolveWholeFrame(gpuTimerRingFrame_s &r) {
	if (r.pending) {
		// The slot stays pending and no new start is queued, so this frame goes untimed and the
		// old pair gets another chance on the slot's next turn. It counts as both unavailable and
		// dropped.
		if (!Available(r.startQuery) || !Available(r.endQuery)) {
			R_RendererMetrics_RecordGpuFrameTimingUnavailable();
			R_RendererMetrics_RecordGpuFrameTimingDropped();
			return;
		}
		const uint64_t start = Result64(r.startQuery);
		const uint64_t end = Result64(r.endQuery);
		r.pending = false;
		// A pair begun under an older generation describes a setup that no longer holds, so its
		// time is thrown away.
		if (r.generation != R_RendererMetrics_GpuFrameTimingGeneration() || end < start) {
			R_RendererMetrics_RecordGpuFrameTimingDropped();
		} else {
			R_RendererMetrics_RecordGpuFrameTimingResolved(RENDER_GPU_TIMING_OPENGL, r.frameNumber, r.generation,
			                                               ElapsedUs(start, end), tr.frameCount);
		}
	}
	const rendererGpuQueryInterface_s &q = Queries();
	// Names are created on first use and then kept; 0 is never a valid query name, so it marks a
	// missing one.
	if (r.startQuery == 0) {
		q.genQueries(1, &r.startQuery);
	}
	if (r.endQuery == 0) {
		q.genQueries(1, &r.endQuery);
	}
	if (r.startQuery == 0 || r.endQuery == 0) {
		R_RendererMetrics_RecordGpuFrameTimingDropped();
		return;
	}
	// Set before the timestamp is queued, so the result carries the frame and generation it was
	// started under.
	r.frameNumber = tr.frameCount;
	r.generation = R_RendererMetrics_GpuFrameTimingGeneration();
	r.issued = true;
	q.queryCounter(r.startQuery, GL_TIMESTAMP);
}

// The published record changes only when the slot held queries; a slot without any leaves the
// previous record in place.
void ResolvePasses(gpuTimerRingFrame_s &r) {
	if (r.count <= 0) {
		return;
	}
	for (int i = 0; i < r.count; i++) {
		const timerQueryEntry_s &e = r.entries[i];
		// One unfinished query drops the whole frame, since a partial sum would look like a faster
		// one. The record then holds only the number of lost queries, and the entries are free for
		// reuse.
		if (e.active && e.query != 0 && !Available(e.query)) {
			rg_gpuTimerRecord = {};
			rg_gpuTimerRecord.dropped = r.count;
			r.count = 0;
			return;
		}
	}
	rendererGpuTimerRecord_s record = {};
	for (int i = 0; i < r.count; i++) {
		timerQueryEntry_s &e = r.entries[i];
		if (!e.active || e.query == 0) {
			continue;
		}
		const uint64_t ns = PassResult(e.query);
		// Times and counts add up over queries of the same slot, so a pass that was paused and
		// resumed counts twice. Each query is rounded to whole milliseconds by itself: 1,600,000
		// ns adds 2 and 400,000 ns adds 0.
		if (e.slot >= 0 && e.slot < RENDERER_GPU_TIMER_SLOTS) {
			record.passCount[e.slot]++;
			record.passMsec[e.slot] += static_cast<int32_t>((ns + 500000) / 1000000);
		}
		e.active = false;
	}
	record.valid = true;
	rg_gpuTimerRecord = record;
	r.count = 0;
}

} // namespace

// The array index is the slot number that the begin call and the record arrays use; any other
// number gives "unknown".
const char *R_RendererMetrics_GpuTimerSlotName(int slot) {
	static const char *const names[RENDERER_GPU_TIMER_SLOTS] = {"setbuf", "3d",      "2d",        "special",
	                                                            "rt",     "copy",    "swap",      "deferred",
	                                                            "forward", "composite", "indirect"};
	return slot >= 0 && slot < RENDERER_GPU_TIMER_SLOTS ? names[slot] : "unknown";
}

const char *R_RendererMetrics_GpuTimingBackendName(int backend) {
	return backend == RENDER_GPU_TIMING_OPENGL ? "opengl" : backend == RENDER_GPU_TIMING_VULKAN ? "vulkan" : "none";
}

// Passing null goes back to the GL functions.
void R_RendererMetrics_SetGpuQueryInterface(const rendererGpuQueryInterface_s *queries) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_gpuQueryOverride = queries;
}

bool R_RendererMetrics_GpuTimersAvailable() {
	metricsLock lock(rg_rendererMetricsMutex);
	return WholeFrameAvailable();
}

// Has to run before the frame's first pass timer, because it chooses the ring slot those timers
// write to and empties it of old results.
void R_RendererMetrics_BeginGpuBackendFrame() {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_gpuQueryActive = false;
	rg_gpuActiveEntry = nullptr;
	rg_gpuOverflowThisFrame = false;

	const bool available = WholeFrameAvailable();
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, available);

	// Must happen before the ring is read: names from the old context mean nothing in the new one
	// and could match unrelated queries there.
	if (tr.glContextGeneration != rg_gpuContextGenerationSeen) {
		if (rg_gpuContextGenerationSeen >= 0) {
			R_RendererMetrics_ResetGpuFrameTiming("OpenGL context generation changed");
		}
		rg_gpuContextGenerationSeen = tr.glContextGeneration;
		// The names belonged to the old context, which took them with it.
		ForgetRing();
	}

	// Dynamic resolution needs the frame time too, so it turns on whole-frame timing even with the
	// GPU timer cvar off.
	const bool wholeFrame =
	    available && (r_rendererGpuTimers.GetInteger() != 0 || r_rendererDynamicResolution.GetInteger() != 0);
	const bool passTimers = PassTimersEnabled();
	if (wholeFrame) {
		// Switching in either direction starts a new generation, so pairs still pending from
		// before the switch are rejected when their slot comes up.
		if (rg_gpuWholeFrameStateKnown && !rg_gpuWholeFrameEnabledLastFrame) {
			R_RendererMetrics_ResetGpuFrameTiming("OpenGL whole-frame timing enabled");
		}
		rg_gpuWholeFrameStateKnown = true;
		rg_gpuWholeFrameEnabledLastFrame = true;
	} else {
		if (rg_gpuWholeFrameStateKnown && rg_gpuWholeFrameEnabledLastFrame) {
			R_RendererMetrics_ResetGpuFrameTiming("OpenGL whole-frame timing disabled");
		}
		rg_gpuWholeFrameStateKnown = true;
		rg_gpuWholeFrameEnabledLastFrame = false;
	}
	// The ring does not advance on untimed frames, so slots keep their turn however long timing is
	// off.
	if (!wholeFrame && !passTimers) {
		return;
	}
	// Taken before the increment, so the first timed frame uses slot 0. The counter wraps from
	// 2147483647, slot 3, to 0, slot 0, and the ring order stays unbroken.
	rg_gpuRingCursor = rg_gpuBackEndFrameCount % GPU_TIMER_RING;
	if (rg_gpuRingCursor < 0) {
		rg_gpuRingCursor += GPU_TIMER_RING;
	}
	// Wraps rather than overflows on a very long run.
	rg_gpuBackEndFrameCount = static_cast<int>((static_cast<unsigned>(rg_gpuBackEndFrameCount) + 1u) & 0x7fffffffu);
	gpuTimerRingFrame_s &r = rg_gpuTimerRing[rg_gpuRingCursor];
	if (wholeFrame) {
		ResolveWholeFrame(r);
	}
	if (passTimers) {
		ResolvePasses(r);
	}
}

// Queries do not nest: a begin while another timer runs is ignored, because GL allows one active
// elapsed-time query at a time. An inner pass therefore has to pause the outer one first.
void R_RendererMetrics_BeginGpuTimer(int slot) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (!PassTimersEnabled() || rg_gpuQueryActive || slot < 0 || slot >= RENDERER_GPU_TIMER_SLOTS) {
		return;
	}
	gpuTimerRingFrame_s &r = rg_gpuTimerRing[rg_gpuRingCursor];
	if (r.count >= GPU_TIMER_QUERIES) {
		rg_gpuOverflowThisFrame = true;
		return;
	}
	timerQueryEntry_s &e = r.entries[r.count++];
	const rendererGpuQueryInterface_s &q = Queries();
	// The entry keeps its name over later frames, so queries are generated only while a slot sees
	// more passes than before.
	if (e.query == 0) {
		q.genQueries(1, &e.query);
	}
	e.slot = slot;
	e.active = true;
	q.beginQuery(GL_TIME_ELAPSED, e.query);
	rg_gpuActiveEntry = &e;
	rg_gpuQueryActive = true;
}

// Does nothing when no timer runs, so an unmatched end after an ignored begin sends no GL call. If
// an outer timer is running, though, that end closes the outer one.
void R_RendererMetrics_EndGpuTimer() {
	metricsLock lock(rg_rendererMetricsMutex);
	if (!rg_gpuQueryActive) {
		return;
	}
	const rendererGpuQueryInterface_s &q = Queries();
	if (q.endQuery != nullptr) {
		q.endQuery(GL_TIME_ELAPSED);
	}
	rg_gpuActiveEntry = nullptr;
	rg_gpuQueryActive = false;
}

// Stops the timer only if it belongs to the given slot, and the result tells the caller whether
// there is anything to resume. Hand that value on to the resume call.
bool R_RendererMetrics_PauseGpuTimer(int slot) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (!rg_gpuQueryActive || rg_gpuActiveEntry == nullptr || rg_gpuActiveEntry->slot != slot) {
		return false;
	}
	R_RendererMetrics_EndGpuTimer();
	return true;
}

// Starts a fresh query for the slot rather than continuing the old one; the two parts are added
// together when the frame is resolved.
void R_RendererMetrics_ResumeGpuTimer(int slot, bool wasPaused) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (wasPaused) {
		R_RendererMetrics_BeginGpuTimer(slot);
	}
}

// Closes a pass timer left open before the frame's end timestamp, as its query could otherwise
// never deliver a result.
void R_RendererMetrics_EndGpuBackendFrame() {
	metricsLock lock(rg_rendererMetricsMutex);
	R_RendererMetrics_EndGpuTimer();
	gpuTimerRingFrame_s &r = rg_gpuTimerRing[rg_gpuRingCursor];
	// Only a slot whose start went out in this frame gets an end, so a frame without whole-frame
	// timing leaves an older pending pair alone.
	if (r.issued) {
		const rendererGpuQueryInterface_s &q = Queries();
		if (q.queryCounter != nullptr) {
			q.queryCounter(r.endQuery, GL_TIMESTAMP);
			r.pending = true;
		}
		r.issued = false;
	}
	if (rg_gpuOverflowThisFrame) {
		rg_gpuTimerRecord.dropped++;
	}
}

// Call it while the GL context is still current, since it deletes the query names; without a
// delete function they are just forgotten. Counters and seen states return to their starting
// values, so the next begin-frame acts like the first.
void R_RendererMetrics_ShutdownGpuTimers() {
	metricsLock lock(rg_rendererMetricsMutex);
	R_RendererMetrics_EndGpuTimer();
	const rendererGpuQueryInterface_s &q = Queries();
	for (gpuTimerRingFrame_s &r : rg_gpuTimerRing) {
		for (timerQueryEntry_s &e : r.entries) {
			if (e.query != 0 && q.deleteQueries != nullptr) {
				q.deleteQueries(1, &e.query);
			}
			e = {};
		}
		for (uint32_t *name : {&r.startQuery, &r.endQuery}) {
			if (*name != 0 && q.deleteQueries != nullptr) {
				q.deleteQueries(1, name);
			}
			*name = 0;
		}
		r.count = 0;
		r.pending = false;
		r.issued = false;
	}
	rg_gpuTimerRecord = {};
	rg_gpuWholeFrameStateKnown = false;
	rg_gpuWholeFrameEnabledLastFrame = false;
	rg_gpuRingCursor = 0;
	rg_gpuBackEndFrameCount = 0;
	rg_gpuContextGenerationSeen = -1;
	// Moving to the none backend also starts a new generation and clears the benchmark history,
	// unless that backend was already set.
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_NONE, false);
}

// Deletes no GL names and leaves the query override in place.
void R_RendererMetrics_ResetGpuTimersForTest() {
	metricsLock lock(rg_rendererMetricsMutex);
	ForgetRing();
	rg_gpuTimerRecord = {};
	rg_gpuQueryActive = false;
	rg_gpuActiveEntry = nullptr;
	rg_gpuOverflowThisFrame = false;
	rg_gpuBackEndFrameCount = 0;
	rg_gpuRingCursor = 0;
	rg_gpuContextGenerationSeen = -1;
	rg_gpuWholeFrameStateKnown = false;
	rg_gpuWholeFrameEnabledLastFrame = false;
	rg_gpuFrameTimingInitialised = false;
	rg_gpuFrameTiming = {};
}

void R_RendererMetrics_GetGpuTimerRecord(rendererGpuTimerRecord_s &out) {
	metricsLock lock(rg_rendererMetricsMutex);
	out = rg_gpuTimerRecord;
}

// Hands out a copy, so the caller can read it without holding the lock.
void R_RendererMetrics_GetGpuFrameTiming(renderGpuFrameTiming_s &out) {
	metricsLock lock(rg_rendererMetricsMutex);
	InitFrameTiming();
	out = rg_gpuFrameTiming;
}

// Starts a new generation but keeps backend and support as they are. The sample history goes with
// it, as its GPU times belong to the old generation.
void R_RendererMetrics_ResetGpuFrameTiming(const char *reason) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (rg_gpuFrameTimingInitialised) {
		rg_gpuFrameTiming.generation++;
		rg_gpuFrameTiming.resets++;
	} else {
		InitFrameTiming();
		rg_gpuFrameTiming.generation = 1;
		rg_gpuFrameTiming.resets = 1;
	}
	rg_gpuFrameTiming.valid = false;
	rg_gpuFrameTiming.frame = -1;
	rg_gpuFrameTiming.latency = 0;
	rg_gpuFrameTiming.elapsedUs = 0;
	RendererBenchmarks_ResetHistory();
	if (reason != nullptr && reason[0] != '\0' && common != nullptr) {
		common->DPrintf("GPU frame timing reset: generation=%u reason=%s\n", rg_gpuFrameTiming.generation, reason);
	}
}

void R_RendererMetrics_SetGpuFrameTimingBackend(int backend, bool supported) {
	metricsLock lock(rg_rendererMetricsMutex);
	InitFrameTiming();
	// Begin-frame calls this each frame; without the early return each call would raise the
	// generation and wipe the history.
	if (rg_gpuFrameTiming.backend == backend && rg_gpuFrameTiming.supported == supported) {
		return;
	}
	rg_gpuFrameTiming.generation++;
	rg_gpuFrameTiming.resets++;
	rg_gpuFrameTiming.backend = backend;
	rg_gpuFrameTiming.supported = supported;
	rg_gpuFrameTiming.valid = false;
	rg_gpuFrameTiming.frame = -1;
	rg_gpuFrameTiming.latency = 0;
	rg_gpuFrameTiming.elapsedUs = 0;
	RendererBenchmarks_ResetHistory();
}

uint32_t R_RendererMetrics_GpuFrameTimingGeneration() {
	metricsLock lock(rg_rendererMetricsMutex);
	InitFrameTiming();
	return rg_gpuFrameTiming.generation;
}

// The latest good result stays in place when a new one is refused; only the dropped counter moves.
void R_RendererMetrics_RecordGpuFrameTimingResolved(int backend, int frame, uint32_t generation, uint64_t elapsedUs,
                                                    int currentFrame) {
	metricsLock lock(rg_rendererMetricsMutex);
	// With no record set up there is no generation to compare with, so the result counts as the
	// first dropped one.
	if (!rg_gpuFrameTimingInitialised) {
		InitFrameTiming();
		rg_gpuFrameTiming.dropped = 1;
		return;
	}
	renderGpuFrameTiming_s &t = rg_gpuFrameTiming;
	if (!t.supported || t.backend != backend || t.generation != generation || elapsedUs == 0) {
		t.dropped++;
		return;
	}
	t.resolved++;
	t.valid = true;
	t.frame = frame;
	// Frames between issue and reading: issued in 100 and read in 104 gives 4. The unsigned
	// subtraction keeps the distance right when the frame counter wraps.
	t.latency = frame == -1 || frame == currentFrame
	                ? 0
	                : static_cast<uint32_t>(static_cast<uint32_t>(currentFrame) - static_cast<uint32_t>(frame));
	t.elapsedUs = elapsedUs;
}

// Counts attempts to read a result that was not ready; the same pair may be counted more than
// once.
void R_RendererMetrics_RecordGpuFrameTimingUnavailable() {
	metricsLock lock(rg_rendererMetricsMutex);
	InitFrameTiming();
	rg_gpuFrameTiming.unavailable++;
}

void R_RendererMetrics_RecordGpuFrameTimingDropped() {
	metricsLock lock(rg_rendererMetricsMutex);
	InitFrameTiming();
	rg_gpuFrameTiming.dropped++;
}

// Checks that query names can be created and a timestamp pair queued. Missing timer support counts
// as skipped and returns true.
bool RendererGpuTimer_RunSelfTest() {
	metricsLock lock(rg_rendererMetricsMutex);
	if (!WholeFrameAvailable()) {
		common->Printf("RendererGpuTimer self-test skipped: GL timer queries are unavailable\n");
		return true;
	}
	const rendererGpuQueryInterface_s &q = Queries();
	uint32_t names[2] = {0, 0};
	q.genQueries(2, names);
	if (names[0] == 0 || names[1] == 0) {
		for (uint32_t &name : names) {
			if (name != 0) {
				q.deleteQueries(1, &name);
			}
		}
		common->Printf("RendererGpuTimer self-test failed: timestamp query allocation returned 0\n");
		return false;
	}
	q.queryCounter(names[0], GL_TIMESTAMP);
	// Gives the GPU some work between the two timestamps.
	if (q.clearDepth != nullptr) {
		q.clearDepth();
	}
	q.queryCounter(names[1], GL_TIMESTAMP);
	// Polled once without waiting and only reported: a result that is not ready yet is normal and
	// does not fail the test.
	const bool ready = Available(names[1]);
	q.deleteQueries(2, names);
	common->Printf("RendererGpuTimer self-test passed (timestamp pair queued, immediateReady=%d, waits=0)\n",
	               ready ? 1 : 0);
	return true;
}
