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
#include "BenchFixture.h"
#include "BenchServices.h"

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
	kaLib::sys = sys;
	kaLib::cvarSystem = cvarSystem;
	kaLib::Init();
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
	}
	kaCVar::RegisterStaticVars();
}

// The quiet common and the OpenGL request, both put back afterwards.
struct HostFixture {
	kaStr savedApi;

	HostFixture() {
		common = &quietCommon;
		kaLib::common = &quietCommon;
		StartSystems();
		savedApi = r_renderApi.GetString();
		r_renderApi.SetString("gl");
	}
	~HostFixture() { r_renderApi.SetString(savedApi.c_str()); }
	HostFixture(const HostFixture &) = delete;
	HostFixture &operator=(const HostFixture &) = delete;
};

// Each benchmark boots and unloads within its own run: while the module is active it is the
// process's render system, which no other benchmark may find.
void BM_HostBootAndUnload(benchmark::State &state) {
	BenchReleaseFixture();
	BenchSavedRendererServices saved;
	HostFixture host;
	for (auto _ : state) {
		// Every iteration is a first boot, as at engine start.
		rm_state.bootedOnce = false;
		R_RendererModule_Boot();
		if (rm_state.disposition != RENDERER_MODULE_MODULE) {
			state.SkipWithError("the test OpenGL module did not activate");
			R_RendererModule_Shutdown();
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

// The test module active, with a prepared lease. The module takes over the render system and the
// model manager while it is active, so it is cancelled and unloaded again, and the window services
// put back, before any other benchmark runs.
struct CaptureFixture : HostFixture {
	rendererImageRecoveryLease_t lease = {};
	renderWindowServices_s services = {};
	const renderWindowServices_s *savedServices = Sys_GetRenderWindowServices();
	bool prepared = false;

	CaptureFixture() {
		services.QueryWindowState = NoWindowState;
		services.ApplyScreenParmsStrict = NoApply;
		services.RetainVideoSystem = NoRetain;
		services.ReleaseVideoSystem = NoRelease;
		Sys_InstallRenderWindowServices(&services, nullptr);
		rm_state.bootedOnce = false;
		R_RendererModule_Boot();
		const renderImagePolicy_t policy = {};
		prepared = rm_state.disposition == RENDERER_MODULE_MODULE &&
		           R_RendererModule_PrepareImageRecovery(1, 2, "00112233445566778899aabbccddeeff", &policy, &lease,
		                                                 nullptr, 0);
	}
	~CaptureFixture() {
		if (prepared) {
			R_RendererModule_CancelImageRecovery(&lease, nullptr, 0);
		}
		R_RendererModule_Shutdown();
		Sys_InstallRenderWindowServices(savedServices, nullptr);
	}
};

// The module active for one benchmark run, everything put back when it ends.
struct ActiveModule {
	// First of the members: the fixture in place goes before the module takes its services over.
	struct Released {
		Released() { BenchReleaseFixture(); }
	} released;
	BenchSavedRendererServices saved;
	CaptureFixture capture;

	const rendererImageRecoveryLease_t *Lease() const { return capture.prepared ? &capture.lease : nullptr; }
};

void BM_GuardedImageCapture(benchmark::State &state) {
	const ActiveModule active;
	const rendererImageRecoveryLease_t *lease = active.Lease();
	if (lease == nullptr) {
		state.SkipWithError("the test OpenGL module did not activate with a lease");
		return;
	}
	std::vector<char> out(static_cast<size_t>(state.range(0)));
	char detail[256];
	for (auto _ : state) {
		uint32_t length = 0;
		if (!R_RendererModule_CaptureImageRecovery(lease, 1, out.data(), static_cast<uint32_t>(out.size()), &length,
		                                           detail, sizeof(detail))) {
			state.SkipWithError("the guarded capture failed");
			break;
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_GuardedImageCapture)->Arg(64)->Arg(1179648);

void BM_DirectImageCapture(benchmark::State &state) {
	const ActiveModule active;
	const rendererImageRecoveryLease_t *lease = active.Lease();
	if (lease == nullptr) {
		state.SkipWithError("the test OpenGL module did not activate with a lease");
		return;
	}
	const auto capture = rm_state.exportCopy.captureImageRecovery;
	std::vector<char> out(static_cast<size_t>(state.range(0)));
	char detail[256];
	for (auto _ : state) {
		uint32_t length = 0;
		if (capture == nullptr || !capture(&lease->lease, 1, out.data(), static_cast<uint32_t>(out.size()), &length,
		                                   detail, sizeof(detail))) {
			state.SkipWithError("the module's capture failed");
			break;
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_DirectImageCapture)->Arg(64)->Arg(1179648);

} // namespace
