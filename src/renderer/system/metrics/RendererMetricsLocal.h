#pragma once

#include <cstdint>
#include <mutex>

#include "renderer/system/metrics/RendererMetrics.h"

// The one lock of the metrics and GPU timers; recursive, because entries call each other.
extern std::recursive_mutex rg_rendererMetricsMutex;

// Report state.
extern bool rg_rendererMetricsCaptureEnabledLastFrame;
extern int rg_rendererMetricsLastSummaryFrame;

// Prints the report of one frame for the level (1 or 2), with the mutex held.
void R_RendererMetrics_PrintReport(int level, const rendererMetricsFrame_s &frame,
                                   const rendererUploadStats_s &upload);
// Tests only: back to the program's start state (records, report state, GPU timers and the GPU
// frame timing record, forgetting query names without deleting them), and a steady clock in
// nanoseconds of the test's own (null: the real one).
void R_RendererMetrics_ResetForTest();
void R_RendererMetrics_ResetGpuTimersForTest();
void R_RendererMetrics_SetClockForTest(uint64_t (*clockNs)());
