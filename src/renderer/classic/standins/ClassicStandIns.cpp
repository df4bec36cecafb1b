#include "renderer/classic/standins/ClassicStandIns.h"

#include <GL/glew.h>

#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

const classicStandIns_t classicStandInDefaults = {
    [] { R_StandInReached("R_ClassicSpecialFrameDomain_ResetFrame"); },

    [](const kaScenePacketFrame &) { R_StandInReached("R_ClassicSpecialFrameDomain_PrepareFrame"); },


    [](const viewDef_s *) -> const classicSpecialFrameDomainView_s * { return nullptr; },
    [](const viewDef_s *) -> const classicSpecialFrameDomainView_s * { return nullptr; },
    [](const viewDef_s *, classicSpecialFrameScope_t, classicDomainBackend_t) { return false; },
    [](const viewDef_s *, classicSpecialFrameScope_t, classicDomainBackend_t, int) { return false; },
    [](const viewDef_s *, classicSpecialFrameScope_t, classicDomainBackend_t, int, int) {},
    [](classicDomainBackend_t) {},

};

classicStandIns_t classicStandIns = classicStandInDefaults;

namespace {

classicDomainStandInState_s standInStates[CSD_NUM_DOMAINS] = {
    {{}, "empty"},
};

void ResetStandInState(classicStandInDomain_t domain) {
	classicDomainStandInState_s &state = standInStates[domain];
	state.head = {};
	ClassicDomain_SetStatus(state.status, "empty");
}

} // namespace

const classicDomainStandInState_s *R_ClassicDomainStandIn_State(int domain) {
	if (domain < 0 || domain >= CSD_NUM_DOMAINS) {
		return nullptr;
	}
	return &standInStates[domain];
}

void R_ClassicSpecialFrameDomain_ResetFrame() {
	ResetStandInState(CSD_SPECIAL_FRAME);
	classicStandIns.specialFrameResetFrame();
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

void R_ClassicSpecialFrameDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	classicStandIns.specialFramePrepareFrame(frame);
}


const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindRenderDemoView(const viewDef_s *view) {
	return classicStandIns.specialFrameFindRenderDemoView(view);
}
const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindMirelEffectsView(const viewDef_s *view) {
	return classicStandIns.specialFrameFindMirelEffectsView(view);
}
bool R_ClassicSpecialFrameDomain_ReadyForBackend(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                                 classicDomainBackend_t backend) {
	return classicStandIns.specialFrameReadyForBackend(view, scope, backend);
}
bool R_ClassicSpecialFrameDomain_RecordOwned(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                             classicDomainBackend_t backend, int reported) {
	return classicStandIns.specialFrameRecordOwned(view, scope, backend, reported);
}
void R_ClassicSpecialFrameDomain_RecordBackendFallback(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                                       classicDomainBackend_t backend, int failure, int detail) {
	classicStandIns.specialFrameRecordBackendFallback(view, scope, backend, failure, detail);
}
void R_ClassicSpecialFrameDomain_FinalizeBackendFrame(classicDomainBackend_t backend) {
	classicStandIns.specialFrameFinalizeBackendFrame(backend);
}


void R_GpuSkinning_ContractShutdown() { R_StandInReached("R_GpuSkinning_ContractShutdown"); }
