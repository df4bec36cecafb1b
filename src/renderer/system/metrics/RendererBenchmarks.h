#pragma once

#include <cstdint>

#include "renderer/system/metrics/RendererMetrics.h"

/*
	The last 256 measured frames: frame-time percentiles against the budget of a preset, the
	capture line, the machine-readable timing marker and the CSV trace. The history is used on the
	main thread only (from the metrics' frame end, under their mutex, and from console commands).
*/

// One measured frame, filled by the metrics at the end of the frame.
struct rendererBenchmarkFrameSample_s {
	int32_t cpuFrame;
	int32_t frameMsec;
	int32_t frontEndMs, visibilityMsec, packetBuildMsec, graphBuildMsec, submitMs, backendMs, presentMs;
	uint64_t finishUs, finalPostUs, windowStateUs, contextUs, swapUs;
	uint64_t frameFenceWaitUs, acquireImageUs;
	uint64_t uploadRetireUs, cpuUs, frameBuildUs, frameSubmitUs;
	int32_t gpuMsec;
	bool gpuValid;
	int32_t gpuBackend;
	int32_t gpuFrame;
	uint32_t gpuGeneration;
	uint64_t gpuUs;
	int32_t gpuPassMsec[RENDERER_GPU_TIMER_SLOTS];
	int32_t gpuPassCount[RENDERER_GPU_TIMER_SLOTS];
	int32_t uploadBytes;
	int32_t draws, surfaces, vertexes, indexes, entities, lights;
	int32_t packetScenes, packetPasses, packetDraws;
	int32_t graphPasses, graphResources;
	int32_t clusters, activeClusters, clusterLights, clusterRefs, clusterOverflow;
	int32_t planFallback, submitFallback, gbufferFallback, deferredFallback, forwardFallback, visibleFallback,
		visibleOwnerFallback, visibleResourceFallback;
};

struct rendererBenchmarkPreset_s {
	const char *name;
	int32_t screenPercent;
	bool dynamicResolution;
	int32_t clusterX, clusterY, clusterZ;
	int32_t materialBatch;
	int32_t lightBatch;
	int32_t shadowSize;
	int32_t update;
	int32_t post;
	int32_t p95Ms;
	int32_t p99Ms;
};

struct rendererBenchmarkBudget_s {
	const char *presetName;
	int32_t screenPercent;
	bool dynamicResolution;
	int32_t clusterX, clusterY, clusterZ;
	int32_t materialBatch;
	int32_t lightBatch;
	int32_t shadowSize;
	int32_t update;
	int32_t post;
	int32_t p95Ms;
	int32_t p99Ms;
};

struct rendererValuePercentiles_s {
	int32_t count;
	uint64_t average, p50, p95, p99, max;
};

const int RENDERER_BENCHMARK_HISTORY = 256;
const int RENDERER_BENCHMARK_PRESETS = 4;
extern const rendererBenchmarkPreset_s rg_benchmarkPresets[RENDERER_BENCHMARK_PRESETS];

void RendererBenchmarks_RecordFrame(const rendererBenchmarkFrameSample_s &sample);
void RendererBenchmarks_ResetHistory();
const rendererBenchmarkBudget_s *RendererBenchmarks_CurrentBudget();
bool RendererBenchmarks_AdaptiveClusterGridEnabled();
void RendererBenchmarks_PrintLatestCapture();
void RendererBenchmarks_PrintTimingMarker();
bool RendererBenchmarks_WriteTimingTrace(const char *relativePath);
void RendererBenchmarks_PrintGfxInfo();
bool RendererBenchmark_RunSelfTest();

// The pieces the printers are made of, for the self-test and the tests.
// Percentiles of the first 256 of n values (nearest rank); n <= 0 gives all zeros.
rendererValuePercentiles_s RendererBenchmarks_Percentiles(const uint64_t *values, int n);
// The recorded samples, oldest first; returns how many were copied (at most 256).
int RendererBenchmarks_OrderedSamples(rendererBenchmarkFrameSample_s *out);
// GPU microseconds of the samples of this generation, each GPU frame once, up to capacity.
int RendererBenchmarks_CollectGpuValues(const rendererBenchmarkFrameSample_s *samples, int count,
                                        uint32_t generation, uint64_t *out, int capacity);
// The budget of a preset text; the cvar's own value list already settles case and unknown names,
// which the budget settles again for any other text.
const rendererBenchmarkBudget_s *RendererBenchmarks_BudgetForPreset(const char *presetText);
// Backslashes to slashes, no extension, no leading "maps/", lower case; "unknown" when empty.
void RendererBenchmarks_NormalizeMapName(const char *name, char *out, int outSize);
