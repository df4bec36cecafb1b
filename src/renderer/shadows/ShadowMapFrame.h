#pragma once

// The shadow-map frame start (frame windows, live casters) is part of the light planning.
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
