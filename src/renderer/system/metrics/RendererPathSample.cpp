#include "renderer/system/metrics/RendererPathSample.h"

#include <GL/glew.h>
#include <chrono>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererPathTiming.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

bool attempted = false; // measured, or found measured, since the device came up
bool measuring = false; // the sample's own frames must not start another

// Records are a few hundred bytes; anything much larger is not one and is not read whole.
constexpr int maxRecordBytes = 4096;

void CurrentIdentity(char *out, size_t size) {
	RendererPathTiming_Identity(glConfig.vendorString, glConfig.rendererString, glConfig.versionString, out, size);
}

struct liveSample_t {
	renderView_s view;
	int modernMissed = 0; // modern frames the modern path did not draw itself
	char missedStatus[128] = ""; // the executor's status after the last of them
};

void DrawLiveFrame(void *context, bool modern) {
	liveSample_t &sample = *static_cast<liveSample_t *>(context);
	r_rendererModernVisible.SetInteger(modern ? 1 : 0);
	tr.BeginFrame(glConfig.windowWidth, glConfig.windowHeight);
	if (tr.primaryWorld != nullptr) {
		tr.primaryWorld->RenderScene(&sample.view);
	}
	tr.EndFrame(nullptr, nullptr);
	glFinish();
	// A frame the classic path drew in the modern one's place would time the classic path twice.
	const modernGLExecutorStats_s &executor = R_ModernGLExecutor_Stats();
	if (modern && !(executor.modernVisible.req && executor.modernVisible.exec)) {
		sample.modernMissed++;
		kaStr::Copynz(sample.missedStatus, executor.status, sizeof(sample.missedStatus));
	}
}

uint64_t LiveClock(void *) {
	return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
	                                 std::chrono::steady_clock::now().time_since_epoch())
	                                 .count());
}

// The promotion waits on the perf clause alone: every gate passes, the user opted in, and the
// evidence text holds every other clause.
bool OnlyPerfMissing(const rendererDefaultPromotion_s &p) {
	return p.autoTier && p.rendererAllows && p.modernTier && p.gates && p.executor && p.legacyEscape && p.evidence &&
	       p.autoPromote && !p.perf && std::strcmp(p.evidenceMissing, "perf") == 0;
}

void StoreRecord(const rendererPathTiming_s &timing) {
	kaStr text;
	RendererPathTiming_Format(timing, text);
	const kaStr staged = va("%s.tmp", RENDERER_PATH_TIMING_FILE);
	if (fileSystem->WriteFile(staged.c_str(), text.c_str(), text.Length(), "fs_savepath") != text.Length() ||
	    !fileSystem->PromoteFile(staged.c_str(), RENDERER_PATH_TIMING_FILE, "fs_savepath")) {
		fileSystem->RemoveFile(staged.c_str(), "fs_savepath");
		common->Warning("Renderer path timing: could not write %s; the device will be measured again",
		                RENDERER_PATH_TIMING_FILE);
	}
}

} // namespace

void R_PathTiming_LoadRecord() {
	attempted = false;
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_UNMEASURED);
	// A device brought up before the file system (a tool, a benchmark) has no save path to read.
	if (fileSystem == nullptr || !fileSystem->IsInitialized()) {
		return;
	}
	// Only the save path's own file: a game archive or another search path must not be able to
	// say how this device performs.
	const char *osPath = fileSystem->RelativePathToOSPath(RENDERER_PATH_TIMING_FILE, "fs_savepath");
	kaFile *file = osPath != nullptr && osPath[0] != '\0' ? fileSystem->OpenExplicitFileRead(osPath) : nullptr;
	if (file == nullptr) {
		return;
	}
	const int length = file->Length();
	if (length < 0 || length > maxRecordBytes) {
		fileSystem->CloseFile(file);
		common->Warning("Renderer path timing: %s is %d bytes, not a record; ignored", RENDERER_PATH_TIMING_FILE, length);
		return;
	}
	char buffer[maxRecordBytes];
	const int read = length > 0 ? file->Read(buffer, length) : 0;
	fileSystem->CloseFile(file);
	if (read != length) {
		common->Warning("Renderer path timing: %s could not be read; ignored", RENDERER_PATH_TIMING_FILE);
		return;
	}
	char identity[256];
	CurrentIdentity(identity, sizeof(identity));
	rendererPathTiming_s timing;
	kaStr why;
	const rendererPathRecordStatus_t status =
	    RendererPathTiming_Parse(buffer, static_cast<size_t>(read), identity, timing, why);
	if (status != RENDERER_PATH_RECORD_OK) {
		common->Warning("Renderer path timing: %s ignored (%s); the device will be measured again",
		                RENDERER_PATH_TIMING_FILE, why.c_str());
		return;
	}
	attempted = true;
	RendererDefaultPromotion_SetMeasuredPerf(RendererPathTiming_Verdict(timing));
}

void R_PathTiming_MeasureIfWanted() {
	if (attempted || measuring || !glConfig.isInitialized || fileSystem == nullptr || !fileSystem->IsInitialized() ||
	    tr.primaryWorld == nullptr ||
	    tr.primaryView == nullptr || r_rendererModernVisible.GetInteger() != 0) {
		return;
	}
	// The cached query keeps the promotion current without deciding it again every frame.
	RendererBootstrap_ShouldAutoPromoteModernVisible();
	if (!OnlyPerfMissing(rg_bootstrapState.promotion)) {
		return;
	}
	attempted = true;
	measuring = true;
	liveSample_t sample;
	sample.view = tr.primaryRenderView;
	char identity[256];
	CurrentIdentity(identity, sizeof(identity));
	common->Printf("Renderer path timing: measuring the modern and classic frames on this device\n");
	rendererPathTiming_s timing;
	RendererPathTiming_Sample(DrawLiveFrame, LiveClock, &sample, identity, timing);
	r_rendererModernVisible.SetInteger(0);
	measuring = false;
	if (sample.modernMissed > 0) {
		// Nothing is kept: a later start, with the modern path able to draw, measures again.
		common->Warning("Renderer path timing: the modern path did not draw %d of its frames (%s); the promotion "
		                "stays without a measurement",
		                sample.modernMissed, sample.missedStatus[0] != '\0' ? sample.missedStatus : "no status");
		return;
	}
	const rendererPathVerdict_t verdict = RendererPathTiming_Verdict(timing);
	common->Printf("Renderer path timing: classic %u us, modern %u us over %d frames: modern %s\n", timing.classicUs,
	               timing.modernUs, timing.frames, verdict == RENDERER_PATH_WITHIN ? "within bound" : "slower");
	StoreRecord(timing);
	RendererDefaultPromotion_SetMeasuredPerf(verdict);
	RendererDefaultPromotion_Refresh();
}

void R_PathTiming_Shutdown() {
	attempted = false;
	RendererDefaultPromotion_SetMeasuredPerf(RENDERER_PATH_UNMEASURED);
}
