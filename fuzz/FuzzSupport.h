#pragma once

// What every fuzz target needs around the engine code it drives. Header only: the targets link
// the engine's libraries and nothing else.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonNull.h"
#include "engine/common/Exception.h"
#include "lib/dict/LangDict.h"
#include "lib/Lib.h"
#include "FuzzBytes.h"
#include "MemoryFileSystem.h"

struct FuzzError {};

// Errors unwind as they do in the engine; everything else is dropped.
class FuzzCommon : public kaCommonNull {
public:
	void Printf(const char *, ...) override {}
	void VPrintf(const char *, va_list) override {}
	void DPrintf(const char *, ...) override {}
	void Warning(const char *, ...) override {}
	void DWarning(const char *, ...) override {}
	[[noreturn]] void Error(const char *, ...) override {
		// A reader that recovers from damaged input catches what the engine's Error throws there.
		if (kaRecoverableLibErrors::Active()) {
			throw kaException("fuzz input error");
		}
		throw FuzzError();
	}
	[[noreturn]] void FatalError(const char *, ...) override { throw FuzzError(); }
	void SetRefreshOnPrint(bool) override {}
	const kaLangDict *GetLanguageDict() override { return &languageDict; }

	kaLangDict languageDict;
};

inline FuzzCommon fuzzCommon;

// Points the library and the engine at fuzzCommon and starts the real command and cvar systems,
// once per process.
inline void FuzzStartConsole() {
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	if (!cvarSystem->IsInitialized()) {
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
	}
}

// The console, with the statically declared cvars registered once for the run.
inline void FuzzStartConsoleWithCVars() {
	FuzzStartConsole();
	static bool registered = false;
	if (!registered) {
		kaCVar::RegisterStaticVars();
		registered = true;
	}
}

// A property the target checks: when it does not hold, the run stops there and says where.
inline void Check(bool ok, int line = __builtin_LINE()) {
	if (!ok) {
		std::fprintf(stderr, "fuzz check at line %d failed\n", line);
		__builtin_trap();
	}
}

// Runs one operation; an error it raises ends the operation, not the run.
template<class Op>
void Guarded(Op op) {
	try {
		op();
	} catch (const FuzzError &) {
	}
}
