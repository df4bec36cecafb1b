#pragma once

#include <cstdint>

#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"

class kaMaterial;
class kaRenderLightLocal;
struct viewLight_s;

/*
	What the front end's caster policy asks of the shadow-map system: the cut-out coverage's part in
	a caster's signature and whether it animates (the caster rules; the identity hash step is the
	projected state's, the live-caster frame and the moving-light test are the light planning's).
*/
