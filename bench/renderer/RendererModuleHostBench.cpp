// What the renderer module host adds to loading a module: one boot that finds, loads, checks and
// activates the test OpenGL module and then unloads it, beside a bare dlopen, dlsym and dlclose of
// the same file. The module sits beside this program, where the host looks for it.

#include <dlfcn.h>

#include <cstdarg>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/common/CommonNull.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "platform/Sys.h"
#include "renderer/host/RendererModuleHost.h"

namespace {

class QuietCommon : public kaCommonNull {
public:
	void Printf(const char *, ...) override {}
	void VPrintf(const char *, va_list) override {}
	void DPrintf(const char *, ...) override {}
	void Warning(const char *, ...) override {}
	void DWarning(const char *, ...) override {}
	[[noreturn]] void Error(const char *, ...) override { std::abort(); }
	[[noreturn]] void FatalError(const char *, ...) override { std::abort(); }
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }
	kaLangDict languageDict;
};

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

} // namespace
