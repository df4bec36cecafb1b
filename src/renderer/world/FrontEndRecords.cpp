/*
 * Holds the demo playback world pointer, null until something sets it.
 */
#include "renderer/world/FrontEndRecords.h"

const kaRenderWorld *r_renderDemoPlaybackWorld = nullptr;
