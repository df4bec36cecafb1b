/*
 * Gathers per-frame CPU timings, counters and path statistics into one of two slots, then turns
 * them into a benchmark sample and a printed report. BeginFrame clears the slot's record and seeds
 * it with what each path reported last; adders and recorders fill it in, and EndFrame stores the
 * totals, derives the CPU phases from the time marks, and hands the result on. The marks live in
 * separate per-slot storage, so MarkCpuFrameBegin may run before BeginFrame without being wiped.
 * In between come MarkFrameSubmitBegin and MarkBackEndFinished. Frames, marks and latest records
 * are all shared under one mutex.
 */
#include "renderer/system/metrics/RendererMetrics.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/metrics/RendererMetricsLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/FrameData.h"

// Recursive because locked functions call other locking entry points: BeginFrame resets the GPU
// frame timing and EndFrame reads it while already holding this mutex. A plain mutex would
// deadlock there.
std::recursive_mutex rg_rendererMetricsMutex;
// Remembers whether the last BeginFrame ran with metrics on, so that the switch from off to on can
// be noticed exactly once.
bool rg_rendererMetricsCaptureEnabledLastFrame = false;
int rg_rendererMetricsLastSummaryFrame = -1;

namespace {

using metricsLock = std::lock_guard<std::recursive_mutex>;

// Indexed by R_RendererMetrics_Slot, which yields only 0 or 1. BeginFrame zeroes an entry, so its
// contents last until the same slot begins its next frame.
rendererMetricsFrame_s rg_metricsFrames[2];

// Latest records: what each path reported last, the start of every frame's record.
struct latestRecords_s {
	rendererMetricsScenePackets_s packets;
	rendererMetricsRenderGraph_s graph;
	rendererMetricsRenderGraphResources_s graphResources;
	materialResourceTableStats_s materialTable;
	rendererMetricsModernExecutor_s modernExecutor;
	rendererMetricsDeferredResolve_s deferred;
	rendererMetricsForwardPlus_s forwardPlus;
	rendererMetricsModernVisible_s modernVisible;
	rendererMetricsGpuDriven_s gpuDriven;
	rendererMetricsModernVisibility_s modernVisibility;
	rendererMetricsLowOverhead_s lowOverhead;
	rendererMetricsClusteredLighting_s clusteredLighting;
	glStateCacheStats_s stateCache;
};
// The recorders write here whatever the metrics level is, so the first frame after metrics are
// switched on already starts with the last reported values.
latestRecords_s rg_latest;

// CPU phase slots, one of each per metrics slot.
struct cpuPhaseSlot_s {
	// Each time stamp counts only while its flag is set. A stale stamp may stay in place, since
	// clearing the flag is enough to retire it.
	uint64_t frameBeginNs;
	bool frameBeginValid;
	uint64_t submitBeginNs;
	bool submitBeginValid;
	uint64_t backEndFinishNs;
	bool backEndFinishValid;
	// Copied when submission begins and printed by EndFrame, so the report shows the upload
	// figures as they stood at that mark.
	rendererUploadStats_s upload;
};
cpuPhaseSlot_s rg_phaseSlots[2];

// Replaces the steady clock when set and must return nanoseconds. Every timing taken here goes
// through SteadyNs, so one function makes them all repeatable in tests.
uint64_t (*rg_metricsTestClock)() = nullptr;

uint64_t SteadyNs() {
	if (rg_metricsTestClock != nullptr) {
		return rg_metricsTestClock();
	}
	return static_cast<uint64_t>(
	    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
	        .count());
}

int Level() { return r_rendererMetrics.GetInteger(); }

rendererMetricsFrame_s &SlotFrame() { return rg_metricsFrames[R_RendererMetrics_Slot()]; }

// Adds to the field rather than setting it, so a phase entered several times in a frame sums up.
// Both times are whole microseconds from the same clock. A start later than now adds nothing;
// subtracting anyway would wrap to a huge unsigned value.
void AddPhase(uint64_t &field, uint64_t startUs) {
	const uint64_t nowUs = SteadyNs() / 1000;
	if (nowUs >= startUs) {
		field += nowUs - startUs;
	}
}

// Copies field by field because the two records are separate types; a counter added to one reaches
// the metrics only if it is also added here. The integer flags become bools through the comparison
// with zero.
rendererMetricsScenePackets_s PacketSection(const scenePacketFrameStats_s &s) {
	rendererMetricsScenePackets_s p = {};
	p.scenes = s.scenes;
	p.passes = s.passes;
	p.draws = s.draws;
	p.clipped = s.clipped;
	p.cmds = s.cmds;
	p.drawViews = s.drawViews;
	p.frontEndDerived = s.frontEndDerived != 0;
	p.backendDerived = s.backendDerived != 0;
	p.overflow = s.overflow != 0;
	p.cause = s.overflowCause;
	p.materials = s.materials;
	p.geometryRecords = s.geometryRecords;
	p.instanceRecords = s.instanceRecords;
	p.withMaterial = s.withMaterial;
	p.resources = s.resources;
	p.geometryRecordRefs = s.geometryRecordRefs;
	p.instanceRefs = s.instanceRefs;
	p.geometry = s.geometry;
	p.regs = s.regs;
	p.indexCache = s.indexCache;
	p.ambientCache = s.ambientCache;
	p.world = s.world;
	p.subview = s.subview;
	p.remote = s.remote;
	p.fx = s.fx;
	p.viewmodel = s.viewmodel;
	p.demo = s.demo;
	p.gui = s.gui;
	p.post = s.post;
	p.present = s.present;
	p.command = s.command;
	p.sortFailures = s.sortFailures;
	return p;
}

void FillSample(const rendererMetricsFrame_s &f, rendererBenchmarkFrameSample_s &s) {
	s = {};
	s.cpuFrame = f.frame;
	// Wrapping int sums as the counters would; computed unsigned to stay defined.
	const int32_t feSubmit = static_cast<int32_t>(static_cast<uint32_t>(f.frontEndMsec) + static_cast<uint32_t>(f.submitMsec));
	// Front end plus submit is preferred, and back-end time steps in only when that sum is not
	// positive. With 3 ms front end, 5 ms submit and 9 ms back end the result is 8; with 0, 0 and
	// 6 it is 6.
	s.frameMsec = feSubmit > 0 ? feSubmit
	                           : static_cast<int32_t>(static_cast<uint32_t>(f.frontEndMsec) +
	                                                  static_cast<uint32_t>(f.backEndMsec));
	s.frontEndMs = f.frontEndMsec;
	s.visibilityMsec = f.visibilityMsec;
	s.packetBuildMsec = f.packetBuildMsec;
	s.graphBuildMsec = f.graphBuildMsec;
	s.submitMs = f.submitMsec;
	s.backendMs = f.backEndMsec;
	s.presentMs = f.presentMsec;
	// The literal indices follow the order of rendererPresentCpuPhase_t, and the two wait phases
	// below follow rendererWaitCpuPhase_t. Reordering either enum means changing these lines as
	// well.
	s.finishUs = f.presentPhaseUs[0];
	s.finalPostUs = f.presentPhaseUs[1];
	s.windowStateUs = f.presentPhaseUs[2];
	s.contextUs = f.presentPhaseUs[3];
	s.swapUs = f.presentPhaseUs[4];
	s.frameFenceWaitUs = f.waitPhaseUs[0];
	s.acquireImageUs = f.waitPhaseUs[1];
	s.uploadRetireUs = f.uploadRetireUs;
	s.cpuUs = f.cpuFrameUs;
	s.frameBuildUs = f.frameBuildUs;
	s.frameSubmitUs = f.frameSubmitUs;

	renderGpuFrameTiming_s timing;
	R_RendererMetrics_GetGpuFrameTiming(timing);
	// GPU results arrive frames late, so this time usually belongs to an earlier frame than
	// cpuFrame; gpuFrame below tells which. Without a usable result gpuValid stays false and the
	// times stay zero from the reset above.
	if (timing.valid && timing.elapsedUs != 0) {
		s.gpuValid = true;
		s.gpuUs = timing.elapsedUs;
		uint64_t msec = timing.elapsedUs / 1000;
		// Rounds to the nearest millisecond, halves upward: 16499 us gives 16 and 16500 us gives
		// 17. A time under 500 us gives 0 while gpuValid is still true, so test the flag and not
		// the value.
		if (timing.elapsedUs % 1000 > 499) {
			msec++;
		}
		// Clamps before narrowing, as a larger 64-bit count would not fit the signed field.
		s.gpuMsec = msec > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(msec);
	}
	s.gpuBackend = timing.backend;
	s.gpuFrame = timing.frame;
	s.gpuGeneration = timing.generation;
	for (int i = 0; i < RENDERER_GPU_TIMER_SLOTS; i++) {
		// These pass results were copied into the frame by BeginFrame, so they are the latest ones
		// known at that point and not this frame's own GPU work.
		s.gpuPassMsec[i] = f.gpuTimers.passMsec[i];
		s.gpuPassCount[i] = f.gpuTimers.passCount[i];
	}
	s.uploadBytes = f.uploadBytes;
	s.draws = f.draws;
	s.surfaces = f.surfaces;
	s.vertexes = f.vertexes;
	s.indexes = f.indexes;
	s.entities = f.entities;
	s.lights = f.lights;
	s.packetScenes = f.packets.scenes;
	s.packetPasses = f.packets.passes;
	s.packetDraws = f.packets.draws;
	s.graphPasses = f.graph.pass;
	s.graphResources = f.graph.res;
	s.clusters = f.clusteredLighting.clusters;
	s.activeClusters = f.clusteredLighting.active;
	s.clusterLights = f.clusteredLighting.lights;
	s.clusterRefs = f.clusteredLighting.refs;
	s.clusterOverflow = f.clusteredLighting.overflow2;
	s.planFallback = f.modernExecutor.planFallback;
	s.submitFallback = f.modernExecutor.submitFallback;
	s.gbufferFallback = f.modernExecutor.gbufferFallback;
	// One figure for four separate reasons: 2 fallback, 1 unsupported, 0 fog and 3 special lights
	// up to 6. The unsigned casts keep an overflowing sum defined.
	s.deferredFallback = static_cast<int32_t>(static_cast<uint32_t>(f.deferred.fallback) +
	                                          static_cast<uint32_t>(f.deferred.unsupported) +
	                                          static_cast<uint32_t>(f.deferred.fog) +
	                                          static_cast<uint32_t>(f.deferred.special));
	s.forwardFallback = f.forwardPlus.fallback;
	s.visibleFallback = f.modernVisible.fallback;
	s.visibleOwnerFallback = f.modernVisible.ownerFallback;
	s.visibleResourceFallback = f.modernVisible.resourceFallback;
}

} // namespace

int R_RendererMetrics_Slot() {
	const int slot = R_BackEndFrameDataSlot();
	// Any value other than 1 maps to 0, so the result can index the two-entry arrays without a
	// further check.
	return slot == 1 ? 1 : 0;
}

void R_RendererMetrics_GetFrame(rendererMetricsFrame_s &out) {
	metricsLock lock(rg_rendererMetricsMutex);
	out = SlotFrame();
}

// Puts frames, latest records, marks, GPU timers and benchmark history back to their start. An
// installed test clock stays; pass null to R_RendererMetrics_SetClockForTest to remove it.
void R_RendererMetrics_ResetForTest() {
	metricsLock lock(rg_rendererMetricsMutex);
	std::memset(static_cast<void *>(rg_metricsFrames), 0, sizeof(rg_metricsFrames));
	std::memset(static_cast<void *>(&rg_latest), 0, sizeof(rg_latest));
	std::memset(static_cast<void *>(rg_phaseSlots), 0, sizeof(rg_phaseSlots));
	rg_rendererMetricsCaptureEnabledLastFrame = false;
	rg_rendererMetricsLastSummaryFrame = -1;
	R_RendererMetrics_ResetGpuTimersForTest();
	RendererBenchmarks_ResetHistory();
}

void R_RendererMetrics_SetClockForTest(uint64_t (*clockNs)()) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_metricsTestClock = clockNs;
}

void R_RendererMetrics_MarkCpuFrameBegin() {
	metricsLock lock(rg_rendererMetricsMutex);
	cpuPhaseSlot_s &slot = rg_phaseSlots[R_RendererMetrics_Slot()];
	slot.frameBeginNs = SteadyNs();
	slot.frameBeginValid = true;
	// Drops the marks of the slot's previous use. Otherwise EndFrame could pair this begin with an
	// old finish whenever no new finish mark arrives.
	slot.backEndFinishValid = false;
	slot.submitBeginValid = false;
}

void R_RendererMetrics_BeginFrame(int frameNumber) {
	metricsLock lock(rg_rendererMetricsMutex);
	rendererMetricsFrame_s &f = SlotFrame();
	// Everything recorded in this slot's frame before this call is lost, so phases and counters
	// must be added after it. Clearing by bytes also requires the record and its sections to stay
	// trivially copyable: no strings or containers as members.
	std::memset(static_cast<void *>(&f), 0, sizeof(f));
	f.frame = frameNumber;
	// With metrics off the frame keeps just its number at this point, and dropping the flag makes
	// the next enabled frame open a new capture window.
	if (Level() <= 0) {
		rg_rendererMetricsCaptureEnabledLastFrame = false;
		return;
	}
	if (!rg_rendererMetricsCaptureEnabledLastFrame) {
		R_RendererMetrics_ResetGpuFrameTiming("renderer metrics capture window started");
		rg_rendererMetricsCaptureEnabledLastFrame = true;
	}
	R_RendererMetrics_GetGpuTimerRecord(f.gpuTimers);
	// Carries over each path's last report, so a path that does not report during this frame still
	// shows its previous values. The shadow planner is not among them and starts at zero.
	f.packets = rg_latest.packets;
	f.graph = rg_latest.graph;
	f.graphResources = rg_latest.graphResources;
	f.materialTable = rg_latest.materialTable;
	f.modernExecutor = rg_latest.modernExecutor;
	f.deferred = rg_latest.deferred;
	f.forwardPlus = rg_latest.forwardPlus;
	f.modernVisible = rg_latest.modernVisible;
	f.gpuDriven = rg_latest.gpuDriven;
	f.modernVisibility = rg_latest.modernVisibility;
	f.lowOverhead = rg_latest.lowOverhead;
	f.clusteredLighting = rg_latest.clusteredLighting;
	f.stateCache = rg_latest.stateCache;
}

void R_RendererMetrics_MarkFrameSubmitBegin() {
	metricsLock lock(rg_rendererMetricsMutex);
	cpuPhaseSlot_s &slot = rg_phaseSlots[R_RendererMetrics_Slot()];
	slot.submitBeginNs = SteadyNs();
	const rendererUploadStats_s *upload = R_RendererUpload_Stats();
	if (upload != nullptr) {
		slot.upload = *upload;
	} else {
		// Clears the copy when there are no upload statistics, so the report cannot repeat figures
		// from an earlier frame.
		slot.upload = {};
	}
	// A submit mark counts only if the frame begin was marked first, since the build time is
	// measured from that begin.
	slot.submitBeginValid = slot.frameBeginValid;
}

void R_RendererMetrics_MarkBackEndFinished() {
	metricsLock lock(rg_rendererMetricsMutex);
	cpuPhaseSlot_s &slot = rg_phaseSlots[R_RendererMetrics_Slot()];
	slot.backEndFinishNs = SteadyNs();
	// A repeated call overwrites the stamp, so the last finish before EndFrame is the one that
	// counts.
	slot.backEndFinishValid = true;
}

void R_RendererMetrics_EndFrame(int frontEndMsec, int backEndMsec, int views, int entities, int lights, int draws,
                                int surfaces, int vertexes, int indexes) {
	metricsLock lock(rg_rendererMetricsMutex);
	// Read once, so the early return and the report work with the same level even if the setting
	// changes meanwhile.
	const int level = Level();
	if (level <= 0) {
		return;
	}
	// Also read once, so that the frame record and the time marks are sure to come from the same
	// slot.
	const int slotIndex = R_RendererMetrics_Slot();
	rendererMetricsFrame_s &f = rg_metricsFrames[slotIndex];
	cpuPhaseSlot_s &slot = rg_phaseSlots[slotIndex];
	f.frontEndMsec = frontEndMsec;
	f.frameBuildUs = 0;
	f.frameSubmitUs = 0;
	if (slot.frameBeginValid) {
		// Uses up the begin mark: a second EndFrame without a new MarkCpuFrameBegin reports zero
		// CPU time instead of an ever longer one.
		slot.frameBeginValid = false;
		const uint64_t begin = slot.frameBeginNs;
		// Without a finish mark the frame is taken to end now.
		const uint64_t end = slot.backEndFinishValid ? slot.backEndFinishNs : SteadyNs();
		// A finish mark from before the begin mark reads as no time at all.
		const uint64_t elapsed = end >= begin ? end - begin : 0;
		// Less than one microsecond counts as zero, and the build and submit times then keep the
		// zeros set above.
		if (elapsed < 1000) {
			f.cpuFrameUs = 0;
		} else {
			const uint64_t cpuUs = elapsed / 1000;
			// Splits the frame only if the submit mark lies inside it; otherwise just the total is
			// given.
			if (slot.submitBeginValid && begin <= slot.submitBeginNs && slot.submitBeginNs <= end) {
				f.frameBuildUs = (slot.submitBeginNs - begin) / 1000;
				// Taken as the remainder so that both parts add up exactly to the total despite
				// truncation. Begin at 1000000 ns, submit at 4500900 and end at 9200000 give 8200
				// us in all: 3500 for the build and 4700 for the submit.
				f.frameSubmitUs = cpuUs - f.frameBuildUs;
			}
			slot.submitBeginValid = false;
			f.cpuFrameUs = cpuUs;
		}
	} else {
		f.cpuFrameUs = 0;
	}
	f.backEndMsec = backEndMsec;
	f.views = views;
	f.entities = entities;
	f.lights = lights;
	f.draws = draws;
	f.surfaces = surfaces;
	f.vertexes = vertexes;
	f.indexes = indexes;

	rendererBenchmarkFrameSample_s sample;
	// Must come after all the fields above are stored, because the sample is copied from the
	// finished frame.
	FillSample(f, sample);
	RendererBenchmarks_RecordFrame(sample);
	R_RendererMetrics_PrintReport(level, f, slot.upload);
}

// Zero doubles as "not started" for the End functions, so a test clock should return at least 1000
// ns; 999 would truncate to 0 and the phase would be skipped.
uint64_t R_RendererMetrics_CpuClock() {
	metricsLock lock(rg_rendererMetricsMutex);
	return SteadyNs() / 1000;
}

void R_RendererMetrics_EndPresentPhase(rendererPresentCpuPhase_t phase, uint64_t startUs) {
	metricsLock lock(rg_rendererMetricsMutex);
	// The unsigned cast turns a negative phase into a very large number, so one comparison rejects
	// both ends of the range before it is used as an index.
	if (startUs == 0 || static_cast<unsigned>(phase) >= RENDERER_PRESENT_PHASE_COUNT) {
		return;
	}
	AddPhase(SlotFrame().presentPhaseUs[phase], startUs);
}

void R_RendererMetrics_EndWaitPhase(rendererWaitCpuPhase_t phase, uint64_t startUs) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (startUs == 0 || static_cast<unsigned>(phase) >= RENDERER_WAIT_PHASE_COUNT) {
		return;
	}
	AddPhase(SlotFrame().waitPhaseUs[phase], startUs);
}

void R_RendererMetrics_EndUploadRetirement(uint64_t startUs) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (startUs == 0) {
		return;
	}
	AddPhase(SlotFrame().uploadRetireUs, startUs);
}

namespace {
// Counter sums wrap as 32-bit counters do, without the undefined signed overflow.
void Add(int32_t &field, int amount) {
	field = static_cast<int32_t>(static_cast<uint32_t>(field) + static_cast<uint32_t>(amount));
}
} // namespace

// Adds to the frame's submit time despite its name, so several submits in one frame sum up. Unlike
// the adders below it does not filter out negative values.
void R_RendererMetrics_RecordSubmitMsec(int msec) {
	metricsLock lock(rg_rendererMetricsMutex);
	Add(SlotFrame().submitMsec, msec);
}

void R_RendererMetrics_AddVisibilityMsec(int msec) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (msec > 0) {
		Add(SlotFrame().visibilityMsec, msec);
	}
}

void R_RendererMetrics_AddPacketBuildMsec(int msec) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (msec > 0) {
		Add(SlotFrame().packetBuildMsec, msec);
	}
}

void R_RendererMetrics_AddGraphBuildMsec(int msec) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (msec > 0) {
		Add(SlotFrame().graphBuildMsec, msec);
	}
}

void R_RendererMetrics_AddPresentMsec(int msec) {
	metricsLock lock(rg_rendererMetricsMutex);
	if (msec > 0) {
		Add(SlotFrame().presentMsec, msec);
	}
}

void R_RendererMetrics_AddUploadBytes(int bytes) {
	// The upload manager calls this for every upload: at level 0 it costs one read.
	if (bytes <= 0 || Level() <= 0) {
		return;
	}
	metricsLock lock(rg_rendererMetricsMutex);
	Add(SlotFrame().uploadBytes, bytes);
}

void R_RendererMetrics_AddBufferStall() {
	// Tests the level before taking the mutex, so a stall costs no locking while metrics are off.
	if (Level() <= 0) {
		return;
	}
	metricsLock lock(rg_rendererMetricsMutex);
	Add(SlotFrame().bufferStalls, 1);
}

// Each call adds to the frame's totals, so the back end may report in several batches. The
// arguments are seven neighbouring ints, and a swapped pair would compile without complaint.
void R_RendererMetrics_RecordBackendCommands(int threeD, int twoD, int setBuffer, int swap, int copy, int special,
                                             int renderTarget) {
	metricsLock lock(rg_rendererMetricsMutex);
	int32_t *c = SlotFrame().commands;
	Add(c[RENDERER_METRICS_CMD_3D], threeD);
	Add(c[RENDERER_METRICS_CMD_2D], twoD);
	Add(c[RENDERER_METRICS_CMD_SET_BUFFER], setBuffer);
	Add(c[RENDERER_METRICS_CMD_SWAP], swap);
	Add(c[RENDERER_METRICS_CMD_COPY], copy);
	Add(c[RENDERER_METRICS_CMD_SPECIAL], special);
	Add(c[RENDERER_METRICS_CMD_RENDER_TARGET], renderTarget);
}

void R_RendererMetrics_RecordScenePackets(const scenePacketFrameStats_s &stats) {
	metricsLock lock(rg_rendererMetricsMutex);
	// Stored only as the latest record: the numbers reach a frame at the next BeginFrame, not the
	// one now open. The render graph and modern executor recorders work the same way.
	rg_latest.packets = PacketSection(stats);
}

void R_RendererMetrics_RecordRenderGraph(const rendererMetricsRenderGraph_s &graph) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.graph = graph;
}

// Builds the metrics record in a local, which needs no lock, and leaves locking and storing to the
// overload above.
void R_RendererMetrics_RecordRenderGraph(const renderGraphStats_s &s) {
	rendererMetricsRenderGraph_s g = {};
	g.pass = s.passes;
	g.packets = s.packetPasses;
	g.scenes = s.scenes;
	g.draw = s.draws;
	g.cmd = s.commands;
	g.res = s.resources;
	g.imported = s.imported;
	g.transient = s.transient;
	g.aliasable = s.aliasable;
	g.access = s.accesses;
	g.read = s.reads;
	g.write = s.writes;
	g.clear = s.clears;
	g.resolve = s.resolves;
	g.invalidate = s.invalidates;
	g.present = s.presents;
	g.overflow = s.overflow;
	R_RendererMetrics_RecordRenderGraph(g);
}

void R_RendererMetrics_RecordRenderGraphResources(const renderGraphResourceManagerStats_s &s) {
	rendererMetricsRenderGraphResources_s r = {};
	r.available = s.available;
	r.prepared = s.ready;
	r.handles = s.handles;
	r.imported = s.imported;
	r.transient = s.transient;
	r.textures = s.textures;
	r.buffers = s.buffers;
	r.physical = s.physical;
	r.created = s.newPhysical;
	r.reuse = s.reused;
	r.aliasReuse = s.aliasReused;
	r.dsaTextures = s.dsaTextures;
	r.dsaParameters = s.dsaTextureParameters;
	r.dsaFramebuffers = s.dsaFramebuffers;
	r.classicTextures = s.classicTextures;
	r.classicFramebuffers = s.classicFramebuffers;
	r.fbo = s.completeFramebufferHandles;
	r.fbo2 = s.framebufferHandles;
	r.skippedImported = s.importedHandles;
	r.skippedBuffer = s.bufferHandles;
	r.lifetimeFailures = s.failures;
	r.overflow = s.overflow;
	// The precision caps the text at 63 characters and also stops the read there, while the size
	// argument keeps the write inside the buffer and terminated.
	std::snprintf(r.status, sizeof(r.status), "%.63s", s.status);
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.graphResources = r;
	// Written to the open frame as well, so EndFrame reports these values in the same frame
	// instead of one later.
	SlotFrame().graphResources = r;
}

void R_RendererMetrics_RecordMaterialResourceTable(const materialResourceTableStats_s &stats) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.materialTable = stats;
	SlotFrame().materialTable = stats;
}

void R_RendererMetrics_RecordModernShadowPlanner(const rendererMetricsShadowPlanner_s &plan) {
	metricsLock lock(rg_rendererMetricsMutex);
	// Goes to the frame alone, so a frame in which the planner does not report shows zeros and
	// never an older plan.
	SlotFrame().shadowPlanner = plan;
}

void R_RendererMetrics_RecordModernExecutor(const rendererMetricsModernExecutor_s &executor) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.modernExecutor = executor;
}

void R_RendererMetrics_RecordDeferredResolve(const rendererMetricsDeferredResolve_s &deferred) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.deferred = deferred;
	SlotFrame().deferred = deferred;
}

void R_RendererMetrics_RecordForwardPlus(const rendererMetricsForwardPlus_s &forwardPlus) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.forwardPlus = forwardPlus;
	SlotFrame().forwardPlus = forwardPlus;
}

void R_RendererMetrics_RecordModernVisible(const rendererMetricsModernVisible_s &visible) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.modernVisible = visible;
	SlotFrame().modernVisible = visible;
}

void R_RendererMetrics_RecordGpuDriven(const rendererMetricsGpuDriven_s &gpuDriven) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.gpuDriven = gpuDriven;
	SlotFrame().gpuDriven = gpuDriven;
}

void R_RendererMetrics_RecordModernVisibility(const rendererMetricsModernVisibility_s &visibility) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.modernVisibility = visibility;
	SlotFrame().modernVisibility = visibility;
}

void R_RendererMetrics_RecordLowOverhead(const rendererMetricsLowOverhead_s &lowOverhead) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.lowOverhead = lowOverhead;
	SlotFrame().lowOverhead = lowOverhead;
}

void R_RendererMetrics_RecordClusteredLighting(const rendererClusteredLightingStats_s &s) {
	rendererMetricsClusteredLighting_s c = {};
	c.req = s.requested;
	c.valid = s.valid;
	c.buffer = s.buffersUploaded;
	c.ubo = s.uboPath;
	c.overlay = s.debugTextureReady;
	c.csr = s.csrReady;
	c.compute = s.computeSelected;
	c.compute2 = s.computeDispatched;
	c.overflow = s.overflow;
	c.grids = s.grids;
	c.lights = s.lights;
	c.p = s.point;
	c.proj = s.projected;
	c.fog = s.fog;
	c.ambient = s.ambient;
	c.special = s.special;
	c.shadow = s.shadowMapped;
	c.shadow2 = s.shadowFallback;
	// Joins two causes in one count, so the metrics no longer tell a blocked receiver from a
	// blocked shadow resource.
	c.blocked = s.receiverBlocked + s.shadowResourceBlocked;
	c.clusters = s.clusters;
	c.active = s.activeClusters;
	c.overflow2 = s.overflowClusters;
	c.refs = s.refs;
	c.overflowRefs = s.overflowRefs;
	c.max = s.maxClusterLights;
	c.records = s.headerRecords;
	c.records2 = s.flatRecords;
	c.compute3 = s.dispatches;
	c.gridX = s.gridX;
	c.gridY = s.gridY;
	c.gridZ = s.gridZ;
	c.buildMsec = s.buildMs;
	// The position carries the meaning here: parameter, light, index and shadow bytes, in that
	// order.
	c.bytes[0] = s.paramBytes;
	c.bytes[1] = s.lightBytes;
	c.bytes[2] = s.indexBytes;
	c.bytes[3] = s.shadowBytes;
	c.overlay2 = s.overlayDraws;
	// Locks only once the local record is complete, which keeps the conversion outside the mutex
	// and lets readers see either the old section or the whole new one.
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.clusteredLighting = c;
	SlotFrame().clusteredLighting = c;
}

void R_RendererMetrics_RecordGLStateCache(const glStateCacheStats_s &stats) {
	metricsLock lock(rg_rendererMetricsMutex);
	rg_latest.stateCache = stats;
	SlotFrame().stateCache = stats;
}
