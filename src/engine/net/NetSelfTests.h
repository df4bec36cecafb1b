#pragma once

#include "engine/framework/CommandNotAvailable.h"

// The network address self-tests come with networking.
inline void Net_IPv4SelfTest_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
inline void Net_IPv6SelfTest_f(const kaCmdArgs &args) { Cmd_NotAvailable(args); }
