// The checked image-policy restart beside a plain full "vid_restart" of the same device, with the
// demo data's declarations and the render system's images loaded: what the preflight, the receipts
// and the verification add to tearing the device down and reloading every image. Needs a display:
// scripts/bench runs this program under one Xvfb of its own.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "BenchCheck.h"
#include "BenchRenderSystem.h"
#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManagerLocal.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "support/ConsoleSystems.h"
#include "QuietCommon.h"

namespace {

renderWindowRequest_s RestartBenchWindow() {
	renderWindowRequest_s request = {};
	request.windowWidth = 640;
	request.windowHeight = 480;
	request.hidden = true;
	request.displayIndex = -1;
	return request;
}

// The engine and the render system over the demo install, the device up and its images loaded.
struct restartBenchDevice_t {
	restartBenchDevice_t() {
		console = BenchStartRenderSystem(quiet, "velmor-restart-bench", 640, 480);
		char detail[256] = {};
		renderWindowRequest_s request = RestartBenchWindow();
		if (!R_TryInitializeDisplay(&request, detail, sizeof(detail))) {
			std::fprintf(stderr, "ImagePolicyRestartBench: no device (%s)\n", detail);
			std::exit(1);
		}
		// The demo's materials and their images, as a level would have them.
		for (int i = 0; i < declManager->GetNumDecls(DECL_MATERIAL); i++) {
			declManager->MaterialByIndex(i, true);
		}
	}
	::QuietCommon quiet; // the header's, not the bring-up benchmark's of the same name
	ScopedConsoleSystems *console = nullptr;
};

restartBenchDevice_t &RestartBenchDevice() {
	static restartBenchDevice_t device;
	return device;
}

bool CheckedRestartInto(::renderImagePolicyResult_t &result, char *detail, int size) {
	velmor::imagePolicy::renderImagePolicyRequest_t request{};
	request.display = RestartBenchWindow();
	request.policy = velmor::imagePolicy::ReadPolicy();
	const auto boundary = velmor::imagePolicy::BoundaryCopy<::renderImagePolicyRequest_t>(request);
	return R_TryImagePolicyRestart(&boundary, &result, detail, size);
}

bool CheckedRestart(char *detail, int size) {
	::renderImagePolicyResult_t result{};
	return CheckedRestartInto(result, detail, size);
}

bool PlainRestart(char *detail, int size) {
	const renderWindowRequest_s request = RestartBenchWindow();
	return R_TryFullVidRestart(&request, detail, size);
}

int LoadedImages() {
	int loaded = 0;
	for (int i = 0; i < globalImages->NumImages(); i++) {
		loaded += globalImages->ImageByIndex(i)->IsLoaded() ? 1 : 0;
	}
	return loaded;
}

// Both restarts must succeed before either is timed, each leaving every image that was loaded
// loaded again on the new device, and the checked one must have verified images.
void RunRestarts(benchmark::State &state, bool (*restart)(char *, int)) {
	RestartBenchDevice();
	char detail[256] = {};
	// The first restart after the start adds the images a restarted device makes for itself (the
	// console's rasterised sheet beside its authored one); the counts are taken after it.
	static const bool settled = PlainRestart(detail, sizeof(detail));
	if (!settled) {
		state.SkipWithError(detail);
		return;
	}
	const int images = globalImages->NumImages();
	const int loaded = LoadedImages();
	::renderImagePolicyResult_t boundary{};
	if (!CheckedRestartInto(boundary, detail, sizeof(detail))) {
		state.SkipWithError(detail);
		return;
	}
	velmor::imagePolicy::renderImagePolicyResult_t result;
	std::memcpy(&result, &boundary, sizeof(result));
	const bool checkedHolds = globalImages->NumImages() == images && LoadedImages() == loaded;
	if (!PlainRestart(detail, sizeof(detail))) {
		state.SkipWithError(detail);
		return;
	}
	if (!BenchRequire(state, loaded > 0 && checkedHolds && result.imagesVerified > 0 && globalImages->NumImages() == images &&
								 LoadedImages() == loaded,
					  "a restart lost images or verified none")) {
		return;
	}
	for (auto _ : state) {
		if (!restart(detail, sizeof(detail))) {
			state.SkipWithError(detail);
			break;
		}
	}
	state.counters["images"] = globalImages->NumImages();
}

void BM_CheckedImagePolicyRestart(benchmark::State &state) {
	RunRestarts(state, CheckedRestart);
}
BENCHMARK(BM_CheckedImagePolicyRestart)->Unit(benchmark::kMillisecond);

void BM_PlainFullVidRestart(benchmark::State &state) {
	RunRestarts(state, PlainRestart);
}
BENCHMARK(BM_PlainFullVidRestart)->Unit(benchmark::kMillisecond);

} // namespace
