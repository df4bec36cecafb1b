/*
 * Holds one process-wide table of callbacks and hands out its address, so a caller that keeps the
 * pointer sees later installs too.
 */
#include "renderer/geometry/RenderGeoHooks.h"

namespace {

renderGeoHooks_s installedHooks = {};

} // namespace

void RenderGeo_SetHooks(const renderGeoHooks_s *hooks) {
	if (hooks == nullptr) {
		return;
	}
	// The old table is copied before the overwrite, so empty optimiser slots can be refilled from
	// it; the two slots are restored independently.
	const renderGeoHooks_s previous = installedHooks;
	installedHooks = *hooks;
	if (installedHooks.shadowOptimizer == nullptr) {
		installedHooks.shadowOptimizer = previous.shadowOptimizer;
	}
	if (installedHooks.shadowOptimizerCleanup == nullptr) {
		installedHooks.shadowOptimizerCleanup = previous.shadowOptimizerCleanup;
	}
}

void RenderGeo_SetShadowOptimizer(optimizedShadow_t (*optimizer)(kaVec4 *, int *, int, kaPlane, kaVec3),
                                  void (*cleanup)(srfTriangles_s *)) {
	installedHooks.shadowOptimizer = optimizer;
	installedHooks.shadowOptimizerCleanup = cleanup;
}

renderGeoHooks_s *RenderGeo_GetHooks() {
	return &installedHooks;
}
