// What the renderer module host adds to loading a module: one boot that finds, loads, checks and
// activates the test OpenGL module and then unloads it, beside a bare dlopen, dlsym and dlclose of
// the same file; and to one image-recovery capture, the guarded call beside the module's own
// function with the same buffers. The module sits beside this program, where the host looks for it.

#include <dlfcn.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "QuietCommon.h"
#include "engine/common/CommonNull.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"

namespace {

QuietCommon quietCommon;

std::string ModulePath() {
	kaStr path = Sys_EXEPath();
	path.StripFilename();
	path += "/renderer-gl_x64.so";
	return path.c_str();
}

void StartSystems() {
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	common = &quietCommon;
	kaLib::common = &quietCommon;
	kaLib::sys = sys;
	kaLib::cvarSystem = cvarSystem;
	kaLib::Init();
	cmdSystem->Init();
	cvarSystem->Init();
	kaCVar::RegisterStaticVars();
	r_renderApi.SetString("gl");
}

void BM_HostBootAndUnload(benchmark::State &state) {
	StartSystems();
	for (auto _ : state) {
		// Every iteration is a first boot, as at engine start.
		rm_state.bootedOnce = false;
		R_RendererModule_Boot();
		if (rm_state.disposition != RENDERER_MODULE_MODULE) {
			state.SkipWithError("the test OpenGL module did not activate");
			break;
		}
		R_RendererModule_Shutdown();
	}
}
BENCHMARK(BM_HostBootAndUnload);

void BM_BareDlopenDlsymDlclose(benchmark::State &state) {
	const std::string path = ModulePath();
	for (auto _ : state) {
		void *library = dlopen(path.c_str(), RTLD_NOW);
		if (library == nullptr) {
			state.SkipWithError("the test OpenGL module is missing");
			break;
		}
		benchmark::DoNotOptimize(dlsym(library, "GetRenderAPI"));
		dlclose(library);
	}
}
BENCHMARK(BM_BareDlopenDlsymDlclose);

// Window services that hold nothing: the guard's video hold costs only the two calls.
bool NoWindowState(renderWindowState_s *) {
	return true;
}
bool NoApply(const renderWindowRequest_s *, renderWindowState_s *, char *, int) {
	return true;
}
bool NoRetain() {
	return true;
}
void NoRelease() {}

// The test module active, with a prepared lease.
const rendererImageRecoveryLease_t &ActiveModuleLease() {
	static rendererImageRecoveryLease_t lease = {};
	static bool prepared = false;
	if (prepared) {
		return lease;
	}
	StartSystems();
	static renderWindowServices_s services = {};
	services.QueryWindowState = NoWindowState;
	services.ApplyScreenParmsStrict = NoApply;
	services.RetainVideoSystem = NoRetain;
	services.ReleaseVideoSystem = NoRelease;
	Sys_InstallRenderWindowServices(&services, nullptr);
	rm_state.bootedOnce = false;
	R_RendererModule_Boot();
	const renderImagePolicy_t policy = {};
	prepared = rm_state.disposition == RENDERER_MODULE_MODULE &&
	           R_RendererModule_PrepareImageRecovery(1, 2, "00112233445566778899aabbccddeeff", &policy, &lease, nullptr,
	                                                 0);
	return lease;
}

void BM_GuardedImageCapture(benchmark::State &state) {
	const rendererImageRecoveryLease_t &lease = ActiveModuleLease();
	std::vector<char> out(static_cast<size_t>(state.range(0)));
	char detail[256];
	for (auto _ : state) {
		uint32_t length = 0;
		if (!R_RendererModule_CaptureImageRecovery(&lease, 1, out.data(), static_cast<uint32_t>(out.size()), &length,
		                                           detail, sizeof(detail))) {
			state.SkipWithError("the guarded capture failed");
			break;
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_GuardedImageCapture)->Arg(64)->Arg(1179648);

void BM_DirectImageCapture(benchmark::State &state) {
	const rendererImageRecoveryLease_t &lease = ActiveModuleLease();
	const auto capture = rm_state.exportCopy.captureImageRecovery;
	std::vector<char> out(static_cast<size_t>(state.range(0)));
	char detail[256];
	for (auto _ : state) {
		uint32_t length = 0;
		if (capture == nullptr || !capture(&lease.lease, 1, out.data(), static_cast<uint32_t>(out.size()), &length,
		                                   detail, sizeof(detail))) {
			state.SkipWithError("the module's capture failed");
			break;
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_DirectImageCapture)->Arg(64)->Arg(1179648);

} // namespace
