#pragma once

class kaCmdArgs;

// "netIPv4SelfTest" and "netIPv6SelfTest": check address parsing and formatting and the UDP port on
// loopback, print one line per failed check and a verdict, and leave the cvars they set as they
// found them.
void Com_NetIPv4SelfTest_f(const kaCmdArgs &args);
void Com_NetIPv6SelfTest_f(const kaCmdArgs &args);
