// The renderer's console tools: the frame-rate benchmark, the benchmark capture printout, the
// surface-area report and the test image and video.

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/session/Session.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "sound/SoundSystem.h"

// Console tools that time frames, print benchmark captures, list materials by surface area and
// select a test image or video. R_RenderingFPS draws whole frames through tr and times them with
// this replaceable clock, which must count milliseconds; R_Benchmark_f calls it under changing
// cvars. The area report reads a map that R_AddMaterialSurfaceArea fills and
// R_ClearMaterialSurfaceAreas empties. Both test commands first call StopTestVideo, so the
// previous test is released before a new one starts.
renderingFpsClock_t r_renderingFpsClock = Sys_Milliseconds;

namespace {

// Limits the stored times, not the run: later frames count towards fps but not towards the
// percentiles or the maximum.
const int MAX_TIMED_FRAMES = 512;

void FinishGL() {
	if (glConfig.isInitialized) {
		// Waits for the GPU, so a measured time includes the drawing and not just the queueing of
		// commands.
		glFinish();
	}
}

// Nearest-rank percentile of an ascending array; n and p must be at least 1. With 10 times, p50
// gives 599 / 100 - 1 = index 4 and p95 gives 1049 / 100 - 1 = index 9.
int Percentile(const int *sorted, int n, int p) {
	return sorted[std::min((n * p + 99) / 100 - 1, n - 1)];
}

// Float to int without the undefined conversion of values out of range.
int ClampToInt(float value) {
	// NaN alone differs from itself, and it would slip through both range tests below.
	if (!(value == value)) {
		return 0;
	}
	// This is the last float before 2^31; it and everything above become INT_MAX.
	if (value >= 2147483520.0f) {
		return INT_MAX;
	}
	if (value <= -2147483648.0f) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

// The keys are borrowed pointers, and an entry stays until the map is cleared.
std::unordered_map<const kaMaterial *, float> materialSurfaceAreas;

// Fractions are dropped, so areas of 10.2 and 10.9 tie and the name decides their order.
int SurfaceAreaKey(const kaMaterial *material) {
	return material->EverReferenced() ? ClampToInt(R_MaterialSurfaceArea(material)) : 0;
}

void PrintMeasurement(const char *label, const renderingFpsResult_t &r) {
	common->Printf("%s  avg:%5.1fms p50:%3ims p95:%3ims p99:%3ims max:%3ims fps:%5.1f frames:%i\n", label, r.msec,
	               r.p50, r.p95, r.p99, r.max, r.fps, r.frames);
}

void StopTestVideo() {
	// Deleting null does nothing, so this can run with no video. The image is only forgotten, as
	// it comes from globalImages.
	delete tr.testVideo;
	tr.testVideo = nullptr;
	tr.testImage = nullptr;
}

} // namespace

renderingFpsResult_t R_RenderingFPS(const renderView_s *view) {
	renderingFpsResult_t result = {};
	int times[MAX_TIMED_FRAMES];
	int stored = 0;

	// Finishes earlier GL work so the first frame is not charged for it.
	FinishGL();
	const int start = r_renderingFpsClock();
	int t1 = start;
	// Draws at least one frame and ends after more than 1000 ms, so the divisor below is never
	// zero.
	do {
		const int t0 = r_renderingFpsClock();
		tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
		if (tr.primaryWorld != nullptr && view != nullptr) {
			tr.primaryWorld->RenderScene(view);
		}
		tr.EndFrame(nullptr, nullptr);
		FinishGL();
		t1 = r_renderingFpsClock();
		if (stored < MAX_TIMED_FRAMES) {
			times[stored++] = std::max(t1 - t0, 0);
		}
		result.frames++;
	} while (t1 - start <= 1000);

	result.fps = static_cast<float>(result.frames) * 1000.0f / static_cast<float>(t1 - start);
	// 120 frames in 1200 ms give 100 fps and 10 ms; the guard avoids dividing by almost zero.
	result.msec = result.fps < 0.001f ? 999999.94f : 1000.0f / result.fps;
	if (stored > 0) {
		std::sort(times, times + stored);
		result.p50 = Percentile(times, stored, 50);
		result.p95 = Percentile(times, stored, 95);
		result.p99 = Percentile(times, stored, 99);
		result.max = times[stored - 1];
	}
	return result;
}

void R_Benchmark_f(const kaCmdArgs &) {
	if (tr.primaryView == nullptr) {
		common->Printf("No primaryView for benchmarking\n");
		return;
	}
	// The copy keeps all runs on one view, even if drawing changes tr.primaryRenderView.
	const renderView_s view = tr.primaryRenderView;

	for (int size = 100; size >= 10; size -= 10) {
		r_screenFraction.SetInteger(size);
		const renderingFpsResult_t r = R_RenderingFPS(&view);
		// The fraction scales both axes, so pixels fall with its square: 1920x1080 at 50 gives
		// 518.
		const int kpix = static_cast<int>(glConfig.windowWidth * glConfig.windowHeight * (size * 0.01) *
		                                  (size * 0.01) * 0.001);
		common->Printf("kpix: %4i  avg:%5.1fms p50:%3ims p95:%3ims p99:%3ims max:%3ims fps:%5.1f frames:%i\n", kpix,
		               r.msec, r.p50, r.p95, r.p99, r.max, r.fps, r.frames);
	}

	r_singleTriangle.SetBool(true);
	PrintMeasurement("single tri", R_RenderingFPS(&view));
	r_singleTriangle.SetBool(false);

	// The loop ended at 10, which the single-triangle run used; this run and the state afterwards
	// use 100.
	r_screenFraction.SetInteger(100);
	r_skipRenderContext.SetBool(true);
	PrintMeasurement("no context", R_RenderingFPS(&view));
	r_skipRenderContext.SetBool(false);
}

bool R_BenchmarkTraceFileIsValid(const char *file) {
	const size_t length = std::strlen(file);
	// A length above 15 leaves at least one character between the 11-character folder and the
	// 4-character extension, and keeps the extension pointer inside the string.
	return kaStr::Icmpn(file, "benchmarks/", 11) == 0 && length > 15 && std::strstr(file, "..") == nullptr &&
	       std::strchr(file, ':') == nullptr && std::strchr(file, '\\') == nullptr &&
	       kaStr::Icmp(file + length - 4, ".csv") == 0;
}

void R_RendererBenchmarkCapture_f(const kaCmdArgs &args) {
	if (args.Argc() > 2) {
		common->Printf("usage: rendererBenchmarkCapture [\"relative CSV path\"]\n");
		return;
	}
	// The trace goes only to its own folder, so it cannot replace the configuration or a save.
	if (args.Argc() == 2 && !R_BenchmarkTraceFileIsValid(args.Argv(1))) {
		common->Printf("rendererBenchmarkCapture: use benchmarks/<name>.csv\n");
		return;
	}
	RendererBenchmarks_PrintLatestCapture();
	RendererBenchmarks_PrintTimingMarker();
	if (args.Argc() == 2) {
		RendererBenchmarks_WriteTimingTrace(args.Argv(1));
	}
}

void R_AddMaterialSurfaceArea(const kaMaterial *material, float area) {
	if (material != nullptr) {
		materialSurfaceAreas[material] += area;
	}
}

float R_MaterialSurfaceArea(const kaMaterial *material) {
	// Uses find because operator[] would add an entry for each material asked about.
	const auto found = materialSurfaceAreas.find(material);
	return found != materialSurfaceAreas.end() ? found->second : 0.0f;
}

void R_ClearMaterialSurfaceAreas() {
	materialSurfaceAreas.clear();
}

int R_QsortSurfaceAreas(const void *a, const void *b) {
	// The array holds pointers, so qsort passes pointers to pointers.
	const kaMaterial *ea = *static_cast<const kaMaterial *const *>(a);
	const kaMaterial *eb = *static_cast<const kaMaterial *const *>(b);
	const int ac = SurfaceAreaKey(ea);
	const int bc = SurfaceAreaKey(eb);
	// Comparing avoids the overflow a subtraction could cause. Ascending order prints the largest
	// areas last.
	if (ac != bc) {
		return ac < bc ? -1 : 1;
	}
	return kaStr::Icmp(ea->GetName(), eb->GetName());
}

void R_ReportSurfaceAreas_f(const kaCmdArgs &) {
	if (declManager == nullptr) {
		return;
	}
	const int count = declManager->GetNumDecls(DECL_MATERIAL);
	std::vector<const kaMaterial *> list;
	list.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		const kaMaterial *material = dynamic_cast<const kaMaterial *>(declManager->DeclByIndex(DECL_MATERIAL, i, false));
		if (material != nullptr) {
			list.push_back(material);
		}
	}
	if (list.empty()) {
		return;
	}
	qsort(list.data(), list.size(), sizeof(list[0]), R_QsortSurfaceAreas);

	size_t i = 0;
	// Skips the leading materials without area; the negated test also skips NaN.
	while (i < list.size() && !(R_MaterialSurfaceArea(list[i]) > 0.0f)) {
		i++;
	}
	for (; i < list.size(); i++) {
		common->Printf("%7i %s\n", ClampToInt(R_MaterialSurfaceArea(list[i]) / 4096.0f), list[i]->GetName());
	}
}

void R_TestImage_f(const kaCmdArgs &args) {
	StopTestVideo();
	// Without a name the command just clears the current test.
	if (args.Argc() != 2 || globalImages == nullptr) {
		return;
	}
	const char *name = args.Argv(1);
	if (kaStr::IsNumeric(name)) {
		// strtol saturates where atoi would overflow; the digits after a point are ignored.
		const long index = strtol(name, nullptr, 10);
		// An index out of range leaves the test image null.
		if (index >= 0 && index < globalImages->NumImages()) {
			tr.testImage = globalImages->ImageByIndex(static_cast<int>(index));
		}
	} else {
		tr.testImage = globalImages->ImageFromFile(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	}
}

void R_TestVideo_f(const kaCmdArgs &args) {
	StopTestVideo();
	if (args.Argc() < 2) {
		return;
	}
	// The intrinsic "_scratch" image; null before the registry made its intrinsics.
	tr.testImage = globalImages != nullptr ? globalImages->scratchImage : nullptr;
	tr.testVideo = kaCinematic::Alloc();
	tr.testVideo->InitFromFile(args.Argv(1), true);
	// The first frame shows whether the file could be played; if not, the cinematic is freed and
	// the scratch image dropped.
	const cinematicFrame_t cin = tr.testVideo->ImageForTime(0);
	if (cin.image == nullptr) {
		StopTestVideo();
		return;
	}
	common->Printf("%i x %i images\n", cin.imageWidth, cin.imageHeight);
	common->Printf("%5.1f seconds of video\n", tr.testVideo->AnimationLength() * 0.001);
	tr.testVideoStartTime = tr.primaryRenderView.time * 0.001f;

	// Without a separate sound argument the video's own name is used, with its extension changed
	// to .wav.
	kaStr sound = args.Argv(args.Argc() >= 3 ? 2 : 1);
	sound.SetFileExtension(".wav");
	if (session != nullptr && session->gameSoundWorld != nullptr) {
		session->gameSoundWorld->PlayShaderDirectly(sound.c_str(), -1);
	}
}
