/*
 * Holds the version strings, constant-initialised from the header's macros.
 */
#include "engine/common/Version.h"

constinit const char *const version = ENGINE_VERSION;
constinit const char *const buildInfo = BUILD_INFO;
