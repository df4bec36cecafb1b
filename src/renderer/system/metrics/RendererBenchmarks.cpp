/*
 * Keeps a ring of the latest measured frames and turns it into frame-time statistics, which are
 * judged against a preset's budget. Samples enter through the record call. The printers and the
 * CSV trace first copy them out oldest first, then derive percentiles from that copy with a
 * nearest-rank routine. The ring, its cursor and count, the latest sample and the current budget
 * are file-level state without a lock of their own, so callers have to serialise access. The
 * budget is rebuilt from the preset table and the cvars at each request, into one shared object
 * whose pointer is handed out.
 */
#include "renderer/system/metrics/RendererBenchmarks.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

// Columns follow the struct: name, screen percent, dynamic resolution, cluster X, Y and Z,
// material batch, light batch, shadow size, update, post, p95 and p99 in milliseconds. Row 1 has
// to stay the baseline, because the budget falls back to it by index. The self-test rejects rows
// with p99 below p95 or a cluster grid beyond 8x6x16.
const rendererBenchmarkPreset_s rg_benchmarkPresets[RENDERER_BENCHMARK_PRESETS] = {
    {"low", 75, true, 4, 3, 8, 32, 16, 512, 2, 0, 33, 50},
    {"baseline", 100, false, 6, 4, 12, 64, 32, 1024, 1, 1, 20, 28},
    {"modern", 100, false, 8, 6, 16, 96, 64, 1024, 1, 2, 16, 24},
    {"high-end", 100, false, 8, 6, 16, 128, 96, 2048, 1, 3, 12, 18},
};

namespace {

rendererBenchmarkFrameSample_s rg_benchmarkSamples[RENDERER_BENCHMARK_HISTORY];
// The slot the next sample goes to; once the ring is full, this is also the slot of the oldest
// sample.
int rg_benchmarkSampleCursor = 0;
int rg_benchmarkSampleCount = 0;
// A copy of the last recorded sample, so the capture line needs no ring arithmetic; it is all
// zeros after a reset.
rendererBenchmarkFrameSample_s rg_benchmarkLatestSample;
// Storage behind the pointers the budget functions return; the next request overwrites it.
rendererBenchmarkBudget_s rg_benchmarkBudget;

int BenchmarkClamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Saturates at 2147483647 instead of wrapping negative when a 64-bit value is printed with %d.
int32_t Narrow(uint64_t value) { return value > 2147483647u ? 2147483647 : static_cast<int32_t>(value); }

struct framePercentiles_s {
	int32_t average, p50, p95, p99, max;
};

// Runs frame milliseconds through the shared 64-bit percentile code. Negative times count as 0,
// since the cast would otherwise turn them into huge values. The count must not exceed the history
// size, which sizes the local array.
framePercentiles_s FramePercentiles(const rendererBenchmarkFrameSample_s *samples, int count) {
	uint64_t values[RENDERER_BENCHMARK_HISTORY];
	for (int i = 0; i < count; i++) {
		values[i] = samples[i].frameMsec > 0 ? static_cast<uint64_t>(samples[i].frameMsec) : 0;
	}
	const rendererValuePercentiles_s p = RendererBenchmarks_Percentiles(values, count);
	return {Narrow(p.average), Narrow(p.p50), Narrow(p.p95), Narrow(p.p99), Narrow(p.max)};
}

// An empty history passes. A value equal to its threshold passes too: with baseline's 20/28, a p95
// of 20 and a p99 of 28 are still within budget, while a p99 of 29 fails.
bool BudgetPasses(const rendererBenchmarkBudget_s &budget, int count, const framePercentiles_s &p) {
	return count == 0 || (budget.p95Ms >= p.p95 && budget.p99Ms >= p.p99);
}

} // namespace

// Overwrites the oldest sample once the ring is full. The count stops at the history size while
// the cursor keeps wrapping, and the two together locate the oldest entry.
void RendererBenchmarks_RecordFrame(const rendererBenchmarkFrameSample_s &sample) {
	rg_benchmarkLatestSample = sample;
	rg_benchmarkSamples[rg_benchmarkSampleCursor] = sample;
	rg_benchmarkSampleCursor = (rg_benchmarkSampleCursor + 1) % RENDERER_BENCHMARK_HISTORY;
	if (rg_benchmarkSampleCount < RENDERER_BENCHMARK_HISTORY) {
		rg_benchmarkSampleCount++;
	}
}

// Also called by the GPU timing code whenever its generation changes, so the percentiles do not
// mix frames from before and after a backend or context change.
void RendererBenchmarks_ResetHistory() {
	std::memset(static_cast<void *>(rg_benchmarkSamples), 0, sizeof(rg_benchmarkSamples));
	rg_benchmarkSampleCursor = 0;
	rg_benchmarkSampleCount = 0;
	rg_benchmarkLatestSample = {};
}

// The caller's array needs room for RENDERER_BENCHMARK_HISTORY samples, as no capacity is passed.
int RendererBenchmarks_OrderedSamples(rendererBenchmarkFrameSample_s *out) {
	const int n = rg_benchmarkSampleCount < RENDERER_BENCHMARK_HISTORY ? rg_benchmarkSampleCount
	                                                                    : RENDERER_BENCHMARK_HISTORY;
	// The oldest sample lies n slots behind the cursor. Adding the history size keeps the left
	// side of % from going negative: with cursor 3 and n = 3 the copy starts at 256 % 256 = 0, and
	// with cursor 3 and a full ring it starts at slot 3.
	for (int i = 0; i < n; i++) {
		out[i] = rg_benchmarkSamples[(rg_benchmarkSampleCursor - n + RENDERER_BENCHMARK_HISTORY + i) %
		                             RENDERER_BENCHMARK_HISTORY];
	}
	return n;
}

// Works on a sorted copy, so the caller's array keeps its order. Each percentile is a value that
// really occurred, not an interpolation between two.
rendererValuePercentiles_s RendererBenchmarks_Percentiles(const uint64_t *values, int n) {
	rendererValuePercentiles_s result = {};
	if (values == nullptr || n <= 0) {
		return result;
	}
	const int m = n < RENDERER_BENCHMARK_HISTORY ? n : RENDERER_BENCHMARK_HISTORY;
	uint64_t sorted[RENDERER_BENCHMARK_HISTORY];
	// Summed in floating point, because a sum of large 64-bit integers could wrap.
	long double sum = 0.0L;
	for (int i = 0; i < m; i++) {
		sorted[i] = values[i];
		sum += static_cast<long double>(values[i]);
	}
	// Insertion sort: at most 256 values, nearly sorted frame to frame.
	for (int i = 1; i < m; i++) {
		const uint64_t v = sorted[i];
		int j = i - 1;
		// The strict comparison stops at equal values, so duplicates are not shifted needlessly.
		while (j >= 0 && sorted[j] > v) {
			sorted[j + 1] = sorted[j];
			j--;
		}
		sorted[j + 1] = v;
	}
	result.count = m;
	// Adding a half before truncation rounds to nearest: 33, 16, 8, 17 and 24 sum to 98, so 19.6 +
	// 0.5 = 20.1 becomes 20.
	const long double average = sum / static_cast<long double>(m) + 0.5L;
	// Converting a long double beyond the 64-bit range is undefined, so the average saturates
	// first.
	result.average = average >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(average);
	const int ranks[3] = {50, 95, 99};
	uint64_t *targets[3] = {&result.p50, &result.p95, &result.p99};
	// For m = 5, rank 50 gives (250 + 99) / 100 - 1 = 2, the third smallest value, and rank 95
	// gives (475 + 99) / 100 - 1 = 4, the largest.
	for (int k = 0; k < 3; k++) {
		// ceil(m k / 100) in integers.
		int index = (m * ranks[k] + 99) / 100 - 1;
		if (index > m - 1) {
			index = m - 1;
		}
		if (index < 0) {
			index = 0;
		}
		*targets[k] = sorted[index];
	}
	result.max = sorted[m - 1];
	return result;
}

// GPU results arrive later than the CPU frame that records them, so several samples can carry the
// same GPU frame. Counting each frame once keeps a repeated result from weighing on the
// percentiles. Input order is kept, and when capacity runs out the later samples are left out.
int RendererBenchmarks_CollectGpuValues(const rendererBenchmarkFrameSample_s *samples, int count,
                                        uint32_t generation, uint64_t *out, int capacity) {
	int taken = 0;
	int takenFrames[RENDERER_BENCHMARK_HISTORY];
	for (int i = 0; i < count && taken < capacity; i++) {
		const rendererBenchmarkFrameSample_s &s = samples[i];
		// A time of 0 means there is nothing to count, and another generation belongs to a
		// different timing setup.
		if (!s.gpuValid || s.gpuUs == 0 || s.gpuGeneration != generation || s.gpuFrame < 0) {
			continue;
		}
		bool seen = false;
		// takenFrames runs parallel to out, so a linear search over the values taken so far is
		// enough for at most 256 entries.
		for (int j = 0; j < taken && !seen; j++) {
			seen = takenFrames[j] == s.gpuFrame;
		}
		if (seen) {
			continue;
		}
		if (taken < RENDERER_BENCHMARK_HISTORY) {
			takenFrames[taken] = s.gpuFrame;
		}
		out[taken++] = s.gpuUs;
		if (taken >= RENDERER_BENCHMARK_HISTORY) {
			break;
		}
	}
	return taken;
}

// The result always fits outSize, being cut if it is too long. Slashes are converted first,
// because both the extension test and the prefix test look for forward slashes only.
void RendererBenchmarks_NormalizeMapName(const char *name, char *out, int outSize) {
	if (out == nullptr || outSize <= 0) {
		return;
	}
	kaStr text = name != nullptr ? name : "";
	text.BackSlashesToSlashes();
	// The extension of the last path component only.
	const int slash = text.Last('/');
	// A dot counts only after the last slash: "maps/v1.2/hall" has its dot at 7 and its slash at
	// 9, so nothing is cut off.
	const int dot = text.Last('.');
	kaStr stem = dot > slash ? text.Mid(0, dot) : text;
	const char *start = stem.c_str();
	// Compared without case because lowering comes later; just one leading prefix is removed.
	if (kaStr::Icmpn(start, "maps/", 5) == 0) {
		start += 5;
	}
	kaStr result = start;
	result.ToLower();
	kaStr::Copynz(out, result.IsEmpty() ? "unknown" : result.c_str(), outSize);
}

// Reads the cvar at each call, so a changed preset takes effect with the next request.
const rendererBenchmarkBudget_s *RendererBenchmarks_CurrentBudget() {
	return RendererBenchmarks_BudgetForPreset(r_rendererBenchmarkPreset.GetString());
}

// Fills the shared budget from the matching row, or from baseline when the text is null, empty or
// unknown. The returned pointer is never null, but its contents last only until the next call.
const rendererBenchmarkBudget_s *RendererBenchmarks_BudgetForPreset(const char *presetText) {
	const rendererBenchmarkPreset_s *preset = nullptr;
	for (const rendererBenchmarkPreset_s &p : rg_benchmarkPresets) {
		if (presetText != nullptr && presetText[0] != '\0' && kaStr::Icmp(presetText, p.name) == 0) {
			preset = &p;
			break;
		}
	}
	rendererBenchmarkBudget_s &b = rg_benchmarkBudget;
	const rendererBenchmarkPreset_s &baseline = rg_benchmarkPresets[1];
	if (preset != nullptr) {
		b.presetName = preset->name;
		b.screenPercent = BenchmarkClamp(preset->screenPercent, 10, 100);
		// The preset only permits dynamic resolution; the cvar must be on as well.
		b.dynamicResolution = preset->dynamicResolution && r_rendererDynamicResolution.GetInteger() != 0;
		// The limits hold whatever the table says; the present rows all lie inside them and pass
		// unchanged.
		b.clusterX = BenchmarkClamp(preset->clusterX, 1, 8);
		b.clusterY = BenchmarkClamp(preset->clusterY, 1, 6);
		b.clusterZ = BenchmarkClamp(preset->clusterZ, 1, 16);
		b.materialBatch = BenchmarkClamp(preset->materialBatch, 1, 512);
		b.lightBatch = BenchmarkClamp(preset->lightBatch, 1, 512);
		b.shadowSize = BenchmarkClamp(preset->shadowSize, 128, 4096);
		b.update = BenchmarkClamp(preset->update, 1, 16);
		b.post = BenchmarkClamp(preset->post, 0, 3);
	} else {
		// Points preset at the baseline row so that the threshold fallback below has a row to read
		// in this case too.
		preset = &baseline;
		b.presetName = baseline.name;
		b.screenPercent = 100;
		b.dynamicResolution = false;
		b.clusterX = 6;
		b.clusterY = 4;
		b.clusterZ = 12;
		b.materialBatch = 64;
		b.lightBatch = 32;
		b.shadowSize = 1024;
		b.update = 1;
		b.post = 1;
	}
	// A positive cvar overrides the preset's threshold, and each of the two does so on its own:
	// with baseline, setting only p95 to 25 gives 25/28.
	b.p95Ms = r_rendererPerfThresholdP95.GetInteger() > 0 ? r_rendererPerfThresholdP95.GetInteger() : preset->p95Ms;
	b.p99Ms = r_rendererPerfThresholdP99.GetInteger() > 0 ? r_rendererPerfThresholdP99.GetInteger() : preset->p99Ms;
	return &b;
}

bool RendererBenchmarks_AdaptiveClusterGridEnabled() { return r_rendererAdaptiveClusterGrid.GetInteger() != 0; }

// Mixes two sources: the frame percentiles cover the whole history, while the CPU, GPU and work
// figures come from the latest sample alone. The format string and the argument list must be
// changed together, as they match by position only.
void RendererBenchmarks_PrintLatestCapture() {
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	const int count = RendererBenchmarks_OrderedSamples(samples);
	const framePercentiles_s p = FramePercentiles(samples, count);
	const rendererBenchmarkBudget_s &b = *RendererBenchmarks_CurrentBudget();
	const rendererBenchmarkFrameSample_s &s = rg_benchmarkLatestSample;
	// In the printed order: 3d, 2d, rt, copy, special, setbuf, swap, deferred, forward, composite, indirect.
	const int order[RENDERER_GPU_TIMER_SLOTS] = {1, 2, 4, 5, 3, 0, 6, 7, 8, 9, 10};
	// Pairs of milliseconds and query count for each printed pass: g[0] and g[1] belong to slot 1,
	// the 3d pass, and g[10] and g[11] to slot 0, setbuf.
	int g[RENDERER_GPU_TIMER_SLOTS * 2];
	for (int i = 0; i < RENDERER_GPU_TIMER_SLOTS; i++) {
		g[i * 2] = s.gpuPassMsec[order[i]];
		g[i * 2 + 1] = s.gpuPassCount[order[i]];
	}
	common->Printf(
	    "rendererBenchmark capture(preset=%s samples=%d frame(avg=%d p50=%d p95=%d p99=%d max=%d latest=%d "
	    "thresholds=%d/%d pass=%d) cpu(fe=%d visibility=%d packet=%d graph=%d submit=%d backend=%d present=%d) "
	    "gpu(total=%d 3d=%d/%d 2d=%d/%d rt=%d/%d copy=%d/%d special=%d/%d setbuf=%d/%d swap=%d/%d deferred=%d/%d "
	    "forward=%d/%d composite=%d/%d indirect=%d/%d) work(upload=%dKB draws=%d surf=%d verts=%d idx=%d ents=%d "
	    "lights=%d packets=%d/%d/%d graph=%d/%d clusters=%d/%d lights=%d refs=%d overflow=%d fallback(draw=%d "
	    "submit=%d gbuffer=%d deferred=%d forward=%d visible=%d owner=%d resource=%d)) budget(screen=%d dynamic=%d "
	    "cluster=%dx%dx%d materialBatch=%d lightBatch=%d shadow=%d update=%d post=%d adaptiveCluster=%d))\n",
	    b.presetName, count, p.average, p.p50, p.p95, p.p99, p.max, s.frameMsec, b.p95Ms, b.p99Ms,
	    BudgetPasses(b, count, p) ? 1 : 0, s.frontEndMs, s.visibilityMsec, s.packetBuildMsec, s.graphBuildMsec,
	    s.submitMs, s.backendMs, s.presentMs, s.gpuMsec, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9],
	    g[10], g[11], g[12], g[13], g[14], g[15], g[16], g[17], g[18], g[19], g[20], g[21], s.uploadBytes / 1024,
	    s.draws, s.surfaces, s.vertexes, s.indexes, s.entities, s.lights, s.packetScenes, s.packetPasses,
	    s.packetDraws, s.graphPasses, s.graphResources, s.clusters, s.activeClusters, s.clusterLights, s.clusterRefs,
	    s.clusterOverflow, s.planFallback, s.submitFallback, s.gbufferFallback, s.deferredFallback,
	    s.forwardFallback, s.visibleFallback, s.visibleOwnerFallback, s.visibleResourceFallback, b.screenPercent,
	    b.dynamicResolution ? 1 : 0, b.clusterX, b.clusterY, b.clusterZ, b.materialBatch, b.lightBatch, b.shadowSize,
	    b.update, b.post, RendererBenchmarks_AdaptiveClusterGridEnabled() ? 1 : 0);
}

// CPU and GPU values are collected separately and may differ in number, so the line carries a
// sample count for each.
void RendererBenchmarks_PrintTimingMarker() {
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	const int count = RendererBenchmarks_OrderedSamples(samples);
	uint64_t cpu[RENDERER_BENCHMARK_HISTORY];
	int cpuCount = 0;
	for (int i = 0; i < count; i++) {
		// Frames without a CPU time are left out; as zeros they would pull the percentiles down.
		if (samples[i].cpuUs != 0) {
			cpu[cpuCount++] = samples[i].cpuUs;
		}
	}
	renderGpuFrameTiming_s timing;
	R_RendererMetrics_GetGpuFrameTiming(timing);
	uint64_t gpu[RENDERER_BENCHMARK_HISTORY];
	int gpuCount = 0;
	// Only the current generation's results count, and none do when the backend cannot time
	// frames.
	if (timing.supported) {
		gpuCount = RendererBenchmarks_CollectGpuValues(samples, count, timing.generation, gpu,
		                                                RENDERER_BENCHMARK_HISTORY);
	}
	const rendererValuePercentiles_s c = RendererBenchmarks_Percentiles(cpu, cpuCount);
	const rendererValuePercentiles_s g = RendererBenchmarks_Percentiles(gpu, gpuCount);

	const char *mapName = nullptr;
	if (tr.primaryWorld != nullptr) {
		const char *worldMap = tr.primaryWorld->GetMapName();
		// A world without a usable name, or with the "<FREED>" marker, falls through to the si_map
		// cvar; if that is empty as well, normalisation yields "unknown".
		if (worldMap != nullptr && worldMap[0] != '\0' && std::strcmp(worldMap, "<FREED>") != 0) {
			mapName = worldMap;
		}
	}
	if (mapName == nullptr) {
		mapName = cvarSystem != nullptr ? cvarSystem->GetCVarString("si_map") : "";
	}
	char map[256];
	RendererBenchmarks_NormalizeMapName(mapName, map, sizeof(map));
	// Without GPU samples the percentiles print as -1, which a reader can tell apart from a
	// measured time; the CPU ones print as 0 with cpuSamples=0.
	const bool gpuValues = gpuCount > 0;
	common->Printf("VELMOR_FRAME_TIMING_V1 map=%s backend=%s profile=%s cpuSamples=%d cpuP50Us=%llu cpuP95Us=%llu "
	               "cpuP99Us=%llu gpuAvailable=%d gpuSamples=%d gpuP50Us=%lld gpuP95Us=%lld gpuP99Us=%lld\n",
	               map, R_RendererMetrics_GpuTimingBackendName(timing.backend),
	               RendererBenchmarks_CurrentBudget()->presetName, c.count, static_cast<unsigned long long>(c.p50),
	               static_cast<unsigned long long>(c.p95), static_cast<unsigned long long>(c.p99), gpuValues ? 1 : 0,
	               gpuValues ? gpuCount : 0, gpuValues ? static_cast<long long>(g.p50) : -1LL,
	               gpuValues ? static_cast<long long>(g.p95) : -1LL, gpuValues ? static_cast<long long>(g.p99) : -1LL);
}

// Writes every recorded sample, including those without a valid GPU time, which the gpuValid
// column marks. An empty history still gives a file with the header line and returns true.
bool RendererBenchmarks_WriteTimingTrace(const char *relativePath) {
	const char *path = relativePath != nullptr ? relativePath : "";
	// An empty path or a file system that is not up yet ends in the same warning as a failed open.
	kaFile *f = path[0] != '\0' && fileSystem != nullptr ? fileSystem->OpenFileWrite(path, "fs_savepath") : nullptr;
	if (f == nullptr) {
		common->Warning("Cannot write renderer timing trace '%s'", path);
		return false;
	}
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	const int count = RendererBenchmarks_OrderedSamples(samples);
	f->Printf("cpuFrame,cpuUs,frontEndMs,submitMs,backendMs,presentMs,gpuValid,gpuFrame,gpuGeneration,gpuUs,finishUs,"
	          "finalPostUs,windowStateUs,contextUs,swapUs,uploadRetireUs,frameFenceWaitUs,acquireImageUs,"
	          "frameBuildUs,frameSubmitUs\n");
	typedef unsigned long long ull;
	// The values must keep the order of the header's twenty columns, since nothing but position
	// ties them together.
	for (int i = 0; i < count; i++) {
		const rendererBenchmarkFrameSample_s &s = samples[i];
		f->Printf("%d,%llu,%d,%d,%d,%d,%d,%d,%u,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu\n", s.cpuFrame,
		          static_cast<ull>(s.cpuUs), s.frontEndMs, s.submitMs, s.backendMs, s.presentMs, s.gpuValid ? 1 : 0,
		          s.gpuFrame, s.gpuGeneration, static_cast<ull>(s.gpuUs), static_cast<ull>(s.finishUs),
		          static_cast<ull>(s.finalPostUs), static_cast<ull>(s.windowStateUs), static_cast<ull>(s.contextUs),
		          static_cast<ull>(s.swapUs), static_cast<ull>(s.uploadRetireUs), static_cast<ull>(s.frameFenceWaitUs),
		          static_cast<ull>(s.acquireImageUs), static_cast<ull>(s.frameBuildUs),
		          static_cast<ull>(s.frameSubmitUs));
	}
	fileSystem->CloseFile(f);
	common->Printf("Renderer timing trace: %d samples written to %s\n", count, path);
	return true;
}

// The readable counterpart of the capture line: it gives the same percentiles and budget but no
// figures from a single frame.
void RendererBenchmarks_PrintGfxInfo() {
	rendererBenchmarkFrameSample_s samples[RENDERER_BENCHMARK_HISTORY];
	const int count = RendererBenchmarks_OrderedSamples(samples);
	const framePercentiles_s p = FramePercentiles(samples, count);
	const rendererBenchmarkBudget_s &b = *RendererBenchmarks_CurrentBudget();
	common->Printf("Renderer benchmark: preset=%s samples=%d frame(avg=%d p50=%d p95=%d p99=%d max=%d) "
	               "thresholds(p95=%d p99=%d pass=%d) budget(screen=%d dynamic=%d cluster=%dx%dx%d "
	               "adaptiveCluster=%d materialBatch=%d lightBatch=%d shadow=%d update=%d post=%d)\n",
	               b.presetName, count, p.average, p.p50, p.p95, p.p99, p.max, b.p95Ms, b.p99Ms,
	               BudgetPasses(b, count, p) ? 1 : 0, b.screenPercent, b.dynamicResolution ? 1 : 0, b.clusterX,
	               b.clusterY, b.clusterZ, RendererBenchmarks_AdaptiveClusterGridEnabled() ? 1 : 0, b.materialBatch,
	               b.lightBatch, b.shadowSize, b.update, b.post);
	// Repeats the override test of the budget code, so custom=1 means at least one threshold came
	// from a cvar.
	const bool custom = r_rendererPerfThresholdP95.GetInteger() > 0 || r_rendererPerfThresholdP99.GetInteger() > 0;
	common->Printf("Performance regression thresholds: preset=%s p95=%dms p99=%dms custom=%d\n", b.presetName,
	               b.p95Ms, b.p99Ms, custom ? 1 : 0);
}

// Exercises the pure helpers and the preset table without touching the recorded history. It
// carries on after a failure, so one run reports all the mismatches.
bool RendererBenchmark_RunSelfTest() {
	bool ok = true;
	const uint64_t values[5] = {33, 16, 8, 17, 24};
	const rendererValuePercentiles_s p = RendererBenchmarks_Percentiles(values, 5);
	// Sorted, the values are 8, 16, 17, 24, 33: p50 takes the third, while p95 and p99 both take
	// the fifth.
	if (p.p50 != 17 || p.p95 != 33 || p.p99 != 33 || p.max != 33) {
		common->Printf("RendererBenchmark self-test failed: percentile mismatch (p50=%d p95=%d p99=%d max=%d)\n",
		               Narrow(p.p50), Narrow(p.p95), Narrow(p.p99), Narrow(p.max));
		ok = false;
	}

	// Three samples repeat GPU frame 100 and one carries frame 101, so four samples must shrink to
	// the two values 5000 and 7000.
	rendererBenchmarkFrameSample_s delayed[4] = {};
	for (int i = 0; i < 4; i++) {
		delayed[i].gpuValid = true;
		delayed[i].gpuGeneration = 7;
		delayed[i].gpuUs = i < 3 ? 5000 : 7000;
		delayed[i].gpuFrame = i < 3 ? 100 : 101;
	}
	uint64_t gpu[4] = {};
	const int gpuCount = RendererBenchmarks_CollectGpuValues(delayed, 4, 7, gpu, 4);
	if (gpuCount != 2 || gpu[0] != 5000 || gpu[1] != 7000) {
		common->Printf("RendererBenchmark self-test failed: delayed GPU sample dedup mismatch (count=%d)\n", gpuCount);
		ok = false;
	}

	char map[64];
	// Covers all the steps at once: backslashes, upper case, the prefix and the extension.
	RendererBenchmarks_NormalizeMapName("MAPS\\GAME\\STORAGE1.MAP", map, sizeof(map));
	if (std::strcmp(map, "game/storage1") != 0) {
		common->Printf("RendererBenchmark self-test failed: map normalization produced '%s'\n", map);
		ok = false;
	}

	for (const rendererBenchmarkPreset_s &preset : rg_benchmarkPresets) {
		if (preset.clusterX < 1 || preset.clusterX > 8 || preset.clusterY < 1 || preset.clusterY > 6 ||
		    preset.clusterZ < 1 || preset.clusterZ > 16 || preset.p95Ms < 1 || preset.p99Ms < preset.p95Ms) {
			common->Printf("RendererBenchmark self-test failed: invalid preset '%s'\n", preset.name);
			ok = false;
		}
	}
	if (ok) {
		common->Printf("RendererBenchmark self-test passed (presets=%d samples=5 p50=%d p95=%d p99=%d)\n",
		               RENDERER_BENCHMARK_PRESETS, Narrow(p.p50), Narrow(p.p95), Narrow(p.p99));
	}
	return ok;
}
