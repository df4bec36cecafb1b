#pragma once

// The light-side planning rules live with the planning concept; this header stays for its callers.
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
