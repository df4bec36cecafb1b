#pragma once

// The start every engine-backed benchmark program shares: the library over a quiet common, the
// console's systems and the static cvars registered. The caller keeps both for the program's life.

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "lib/Lib.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"

inline ScopedConsoleSystems *BenchStartEngine(kaCommon &quiet) {
	kaLib::sys = sys;
	kaLib::common = &quiet;
	common = &quiet;
	kaLib::Init();
	ScopedConsoleSystems *console = new ScopedConsoleSystems;
	kaCVar::RegisterStaticVars();
	return console;
}
