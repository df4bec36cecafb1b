#pragma once

// Start-up shared by the archive benchmarks: a common that stays silent while timing, except that
// warnings and errors reach stderr, so a broken fixture shows instead of timing nothing.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonNull.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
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

// The engine's service pointers a fixture may point elsewhere, put back when it is done with them.
struct BenchSavedServices {
	kaCommon *savedCommon = common;
	kaCommon *savedLibCommon = kaLib::common;
	kaFileSystem *savedFileSystem = fileSystem;
	kaFileSystem *savedLibFileSystem = kaLib::fileSystem;
	kaDeclManager *savedDeclManager = declManager;

	BenchSavedServices() = default;
	BenchSavedServices(const BenchSavedServices &) = delete;
	BenchSavedServices &operator=(const BenchSavedServices &) = delete;
	~BenchSavedServices() {
		common = savedCommon;
		kaLib::common = savedLibCommon;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		declManager = savedDeclManager;
	}
};
