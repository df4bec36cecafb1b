#pragma once

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"

// The answer of a command whose subsystem is not built into this program yet.
inline void Cmd_NotAvailable(const kaCmdArgs &args) {
	common->Printf("%s: not available in this build\n", args.Argv(0));
}

// Whether a command of that name is registered. A command a start-up step runs for a subsystem this
// program does not have yet (the sound system's "s_restart") is left out instead of answered
// "Unknown command" on every start.
bool Cmd_IsRegistered(const char *name);
