#include "renderer/shadows/ShadowSelfTests.h"

#include <string>

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/shadowmaps/ShadowMapCaches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

#include "renderer/system/standins/RenderStandIns.h"

namespace {

// Sets a variable for the test and writes its earlier text back on every way out.
class shadowPlannerCVarRestore_t {
public:
	shadowPlannerCVarRestore_t(kaCVar &cvar, const char *value) : cvar(cvar), saved(cvar.GetString()) {
		cvar.SetString(value);
	}
	~shadowPlannerCVarRestore_t() { cvar.SetString(saved.c_str()); }
	shadowPlannerCVarRestore_t(const shadowPlannerCVarRestore_t &) = delete;
	shadowPlannerCVarRestore_t &operator=(const shadowPlannerCVarRestore_t &) = delete;

private:
	kaCVar &cvar;
	std::string saved;
};

} // namespace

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
	shadowPlannerCVarRestore_t guards[] = {
	    {r_shadows, "1"},
	    {r_useShadowMap, "1"},
	    {r_shadowMapCSM, "1"},
	    {r_shadowMapProjectedCSM, "1"},
	    {r_shadowMapTranslucentMoments, "0"},
	    {r_shadowMapStaticCache, "1"},
	    {r_shadowMapCacheCSM, "0"},
	    {r_shadowMapCascadeFarMap, "0"},
	    {r_shadowMapCascadeCount, "3"},
	    {r_shadowMapSize, "1024"},
	    {r_shadowMapProjectionPad, "0.2"},
	    {r_shadowMapProjectedCacheSize, "4"},
	    {r_shadowMapPointCacheSize, "4"},
	    {r_shadowMapMaxUpdatesPerView, "0"},
	    {r_rendererBenchmarkPreset, "baseline"},
	};
	(void)guards;
	return R_ShadowMapCasterAdmissionSelfTest() && RB_ShadowMapArb2ReceiverFallbackSelfTest();
}

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	return R_StandInSelfTest("RendererShadowProjectedDiagnostic", "the projected shadow diagnostic");
}
