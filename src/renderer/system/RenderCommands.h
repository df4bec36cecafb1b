#pragma once

#include <cstdint>

#include "engine/cvars/CmdSystem.h"

struct renderView_s;
class kaMaterial;

/*
	The renderer's console commands: the self-test table the self-test commands run from, the
	bodies of the render system's own small commands and the completions of its table. A command
	whose subsystem is not built yet answers that it is not available; its subsystem replaces the
	entry (or the self-test row's function) when it lands.
*/

// One self-test command: the test it runs, null while the test's subsystem is not built, the
// warning a failed run issues and what a passed run prints (null: the test prints its own). A test
// that cannot run in the present game says why through locked (null: it always runs), so it never
// reports a failure of its own making.
struct rendererSelfTest_t {
	const char *command;
	bool (*run)();
	const char *failure;
	const char *passed;
	const char *(*locked)() = nullptr;
};

// In registration order.
extern const rendererSelfTest_t rendererSelfTests[];
extern const int rendererSelfTestCount;

// Runs the self-test named by argument 0.
void R_RunSelfTest_f(const kaCmdArgs &args);
// Runs one row's test and reports as the row says; a row without a test is not available.
void R_RunSelfTestRow(const rendererSelfTest_t &test, const kaCmdArgs &args);
void R_GfxInfo_f(const kaCmdArgs &args);
void R_TouchGui_f(const kaCmdArgs &args);
void R_ReportImageDuplication_f(const kaCmdArgs &args);
void R_PbrProbeSettle_f(const kaCmdArgs &args);
// Traces from just in front of the primary view; reloads the material hit and its images.
void R_ReloadSurface_f(const kaCmdArgs &args);
void R_ShaderLibraryReload_f(const kaCmdArgs &args);
void R_MaterialResourceTableDump_f(const kaCmdArgs &args);
void R_RenderGraphResourceDump_f(const kaCmdArgs &args);

// One frame-rate measurement: frames per second, average milliseconds per frame, frames rendered
// and frame-time percentiles in whole milliseconds.
struct renderingFpsResult_t {
	float fps;
	float msec;
	int32_t frames;
	int32_t p50, p95, p99, max;
};

// The millisecond clock the measurement reads (Sys_Milliseconds); tests put their own in.
typedef int (*renderingFpsClock_t)();
extern renderingFpsClock_t r_renderingFpsClock;

// Renders the view in the primary world for just over a second, waiting for the GL around each
// frame.
renderingFpsResult_t R_RenderingFPS(const renderView_s *view);
// qsort order of material pointers for the surface-area report.
int R_QsortSurfaceAreas(const void *a, const void *b);
// The surface area, in square units, that loaded models gave each material; the material record
// keeps no such field, so the renderer holds it beside the records. Cleared when the models go.
void R_AddMaterialSurfaceArea(const kaMaterial *material, float area);
float R_MaterialSurfaceArea(const kaMaterial *material);
void R_ClearMaterialSurfaceAreas();
void R_Benchmark_f(const kaCmdArgs &args);
void R_RendererBenchmarkCapture_f(const kaCmdArgs &args);
// True for "benchmarks/<name>.csv" with no climbing, drive or backslash in it.
bool R_BenchmarkTraceFileIsValid(const char *file);
void R_ReportSurfaceAreas_f(const kaCmdArgs &args);
void R_TestImage_f(const kaCmdArgs &args);
void R_TestVideo_f(const kaCmdArgs &args);

// Image files under "/" and cinematics under "video/", for "testImage" and "testVideo".
void ArgCompletion_ImageName(const kaCmdArgs &args, void (*callback)(const char *s));
void ArgCompletion_VideoName(const kaCmdArgs &args, void (*callback)(const char *s));
