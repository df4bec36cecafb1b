#include "renderer/shadows/ShadowSelfTests.h"

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/CVarScope.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

#include "renderer/system/standins/RenderStandIns.h"

// Of the planner's checks only the admission and ARB2 receiver fallback tests exist yet; the scene
// the planner itself plans comes with the planner.
bool RendererShadowPlanner_RunSelfTest() {
	if (!R_ShadowMapLODAdmissionSelfTest()) {
		return false;
	}
	// Without scene packets (no device, or a legacy tier) there is nothing the planner could plan.
	if (!RendererBootstrap_GetState()->featureSet.scenePackets) {
		common->Printf("RendererShadowPlanner self-test passed (planner unavailable)\n");
		return true;
	}
	// The checks below assume shadow maps on with the planner's own settings, whatever the user chose.
	const kaCVarScope guards[] = {
	    {"r_shadows", "1"},
	    {"r_useShadowMap", "1"},
	    {"r_shadowMapCSM", "1"},
	    {"r_shadowMapProjectedCSM", "1"},
	    {"r_shadowMapTranslucentMoments", "0"},
	    {"r_shadowMapStaticCache", "1"},
	    {"r_shadowMapCacheCSM", "0"},
	    {"r_shadowMapCascadeFarMap", "0"},
	    {"r_shadowMapCascadeCount", "3"},
	    {"r_shadowMapSize", "1024"},
	    {"r_shadowMapProjectionPad", "0.2"},
	    {"r_shadowMapProjectedCacheSize", "4"},
	    {"r_shadowMapPointCacheSize", "4"},
	    {"r_shadowMapMaxUpdatesPerView", "0"},
	    {"r_rendererBenchmarkPreset", "baseline"},
	};
	(void)guards;
	return R_ShadowMapCasterAdmissionSelfTest() && RB_ShadowMapArb2ReceiverFallbackSelfTest();
}

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	return R_StandInSelfTest("RendererShadowProjectedDiagnostic", "the projected shadow diagnostic");
}
