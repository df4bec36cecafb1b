#pragma once

#include <mutex>

#include "renderer/system/RendererMetrics.h"

// The one lock of the metrics and GPU timers; recursive, because entries call each other.
extern std::recursive_mutex rg_rendererMetricsMutex;

// Report state.
extern bool rg_rendererMetricsCaptureEnabledLastFrame;
extern int rg_rendererMetricsLastSummaryFrame;

// Prints the report of one frame for the level (1 or 2), with the mutex held.
void R_RendererMetrics_PrintReport(int level, const rendererMetricsFrame_s &frame,
                                   const rendererUploadStats_s &upload);
// Resets the report and capture state to their start values, for tests.
void R_RendererMetrics_ResetForTest();
