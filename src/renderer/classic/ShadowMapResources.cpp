/*
 * Answers from one shared flag, whatever kind is asked for.
 */
#include "renderer/classic/ShadowMapResources.h"

bool rb_shadowMapResourcesKnownGood = false;

bool RB_ShadowMapResourcesKnownGood(int) {
	return rb_shadowMapResourcesKnownGood;
}
