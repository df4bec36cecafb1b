/*
 * Builds both strings by joining literals, so no formatting code runs.
 */
#include "engine/framework/Version.h"

const char *const version = ENGINE_VERSION;
const char *const buildInfo = ENGINE_VERSION " (" BUILD_PLATFORM ", " __DATE__ " " __TIME__ ")";
