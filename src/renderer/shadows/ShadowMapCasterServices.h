#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"

class kaMaterial;
class kaRenderLightLocal;
struct viewLight_s;

/*
	What the front end's caster policy asks of the shadow-map system: the identity hash step, the
	cut-out coverage's part in a caster's signature and whether it animates (the caster rules), and
	the live-caster frame and the moving-light test (the light planning).
*/
