#pragma once

// Start-up shared by the archive benchmarks: a common that stays silent while timing, except that
// warnings and errors reach stderr, so a broken fixture shows instead of timing nothing.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonNull.h"
#include "lib/dict/LangDict.h"
#include "lib/Lib.h"
#include "platform/Sys.h"

class BenchCommon : public kaCommonNull {
public:
	void Printf(const char *, ...) override {}
	void VPrintf(const char *, va_list) override {}
	void DPrintf(const char *, ...) override {}
	void Warning(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		std::vfprintf(stderr, fmt, args);
		va_end(args);
		std::fputc('\n', stderr);
	}
	void DWarning(const char *, ...) override {}
	KA_NORETURN void Error(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		std::vfprintf(stderr, fmt, args);
		va_end(args);
		std::abort();
	}
	KA_NORETURN void FatalError(const char *fmt, ...) override {
		va_list args;
		va_start(args, fmt);
		std::vfprintf(stderr, fmt, args);
		va_end(args);
		std::abort();
	}
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }

	kaLangDict languageDict;
};

// Installs the quiet common and starts the library.
inline void BenchStartLibrary() {
	static BenchCommon quiet;
	kaLib::common = &quiet;
	common = &quiet;
	kaLib::sys = sys;
	kaLib::Init();
}

// The same with the real command and cvar systems started, once per process.
inline void BenchStartConsole() {
	BenchStartLibrary();
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		kaCVar::RegisterStaticVars();
	}
}
