/*
 * Global stencil volumes count for any pass, local ones only when passBit is 2.
 */
#include "renderer/shadows/ShadowMapPassRules.h"

#include "renderer/world/view/ViewRecords.h"

bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit) {
	if (light == nullptr) {
		return false;
	}
	return light->globalShadows != nullptr || (passBit == 2 && light->localShadows != nullptr);
}
