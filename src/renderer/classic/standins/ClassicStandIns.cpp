#include "renderer/classic/standins/ClassicStandIns.h"

#include <GL/glew.h>

#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

const classicStandIns_t classicStandInDefaults = {};

classicStandIns_t classicStandIns = classicStandInDefaults;

namespace {

classicDomainStandInState_s standInStates[CSD_NUM_DOMAINS] = {};

} // namespace

const classicDomainStandInState_s *R_ClassicDomainStandIn_State(int domain) {
	if (domain < 0 || domain >= CSD_NUM_DOMAINS) {
		return nullptr;
	}
	return &standInStates[domain];
}

void R_ClassicDomains_ResetFrame() {
	R_ClassicGuiDomain_ResetFrame();
	R_ClassicCinematicPostDomain_ResetFrame();
	R_ClassicSpecialFrameDomain_ResetFrame();
	R_ClassicWorldAmbientDomain_ResetFrame();
	R_ClassicInteractionDomain_ResetFrame();
	R_ClassicFogBlendDomain_ResetFrame();
	R_ClassicSubviewDomain_ResetFrame();
}


void R_GpuSkinning_ContractShutdown() { R_StandInReached("R_GpuSkinning_ContractShutdown"); }
