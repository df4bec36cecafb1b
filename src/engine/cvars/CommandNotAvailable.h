#pragma once

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"

// The answer of a command whose subsystem is not built into this program yet.
inline void Cmd_NotAvailable(const kaCmdArgs &args) {
	common->Printf("%s: not available in this build\n", args.Argv(0));
}
