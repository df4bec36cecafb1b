#pragma once

#define ENGINE_VERSION "velMor 0.15.0"
#define BUILD_PLATFORM "linux-x64"

// Formatted once at program load.
extern const char *const version;   // "velMor 0.15.0"
extern const char *const buildInfo; // "velMor 0.15.0 (linux-x64, <build date> <build time>)"
