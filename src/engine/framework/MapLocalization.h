#pragma once

#include "engine/framework/CommandNotAvailable.h"

// The map localisation tools need the declarations and map entities, which are not built yet.
inline void Com_LocalizeMaps_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void Com_LocalizeGuiParmsTest_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void Com_LocalizeMapsTest_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
