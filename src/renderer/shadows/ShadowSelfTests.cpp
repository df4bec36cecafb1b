#include "renderer/shadows/ShadowSelfTests.h"

#include "renderer/classic/shadowmaps/ShadowMapCaches.h"

#include "renderer/system/standins/RenderStandIns.h"

// Of the planner's checks only the ARB2 receiver fallback exists yet; the rest come with the planner.
bool RendererShadowPlanner_RunSelfTest() {
	return RB_ShadowMapArb2ReceiverFallbackSelfTest();
}

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	return R_StandInSelfTest("RendererShadowProjectedDiagnostic", "the projected shadow diagnostic");
}
