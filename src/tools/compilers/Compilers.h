#pragma once

#include "engine/cvars/CommandNotAvailable.h"

// The map compilers' console commands; the compilers are not built into this program yet.
inline void Dmap_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void RunAAS_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void RunAASDir_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void RunReach_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void RunAASTactical_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
