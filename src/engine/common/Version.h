#pragma once

// The number alone: mod manifests name the lowest one they run on.
#define ENGINE_VERSION_NUMBER "0.15.0"
#define ENGINE_VERSION "velMor " ENGINE_VERSION_NUMBER
#define BUILD_PLATFORM "linux-x64"
// Fixed for this release rather than taken from the compiler, so every build of it reports the same identity.
#define BUILD_DATE "Nov 22 2026"
#define BUILD_TIME "13:12:55"
#define BUILD_INFO ENGINE_VERSION " (" BUILD_PLATFORM ", " BUILD_DATE " " BUILD_TIME ")"

// Constant-initialised, so static declarations may read them whatever the order of construction.
extern const char *const version;   // "velMor 0.15.0"
extern const char *const buildInfo; // "velMor 0.15.0 (linux-x64, Nov 22 2026 13:12:55)"
