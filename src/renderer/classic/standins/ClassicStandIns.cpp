#include "renderer/classic/standins/ClassicStandIns.h"

#include <GL/glew.h>

#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/standins/RenderStandIns.h"

const classicStandIns_t classicStandInDefaults = {
    [] { R_StandInReached("R_ClassicSubviewDomain_ResetFrame"); },

    [](const kaScenePacketFrame &) { R_StandInReached("R_ClassicSubviewDomain_PrepareFrame"); },

    [](const viewDef_s *) -> const classicSubviewDomainView_s * { return nullptr; },
    [](const classicSubviewDomainView_s *) { return false; },
    [](const classicSubviewDomainView_s *) { return false; },
    [](const classicSubviewDomainView_s *) { return false; },
    [](const classicSubviewDomainView_s *, classicDomainBackend_t) { return false; },
    [](const classicSubviewDomainView_s *, const kaImage *, int, int, int, int, int, bool) { return false; },
    [](const viewDef_s *, classicDomainBackend_t, classicSubviewDomainFailure_t, int) {},
    [](const viewDef_s *, classicDomainBackend_t, const kaImage *, int, int, int, int, int, bool) { return false; },
    [](const viewDef_s *, classicDomainBackend_t) { return false; },
    [] { return 0; },
    [](int) -> const classicSubviewDomainView_s * { return nullptr; },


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

void R_ClassicSubviewDomain_ResetFrame() {
	ResetStandInState(CSD_SUBVIEW);
	classicStandIns.subviewResetFrame();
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

void R_ClassicSubviewDomain_PrepareFrame(const kaScenePacketFrame &frame) { classicStandIns.subviewPrepareFrame(frame); }

const classicSubviewDomainView_s *R_ClassicSubviewDomain_FindView(const viewDef_s *view) {
	return classicStandIns.subviewFindView(view);
}
bool R_ClassicSubviewDomain_IsDirect(const classicSubviewDomainView_s *view) { return classicStandIns.subviewIsDirect(view); }
bool R_ClassicSubviewDomain_IsCaptureBacked(const classicSubviewDomainView_s *view) {
	return classicStandIns.subviewIsCaptureBacked(view);
}
bool R_ClassicSubviewDomain_ViewSemanticsMatch(const classicSubviewDomainView_s *view) {
	return classicStandIns.subviewViewSemanticsMatch(view);
}
bool R_ClassicSubviewDomain_ReadyForBackend(const classicSubviewDomainView_s *view, classicDomainBackend_t backend) {
	return classicStandIns.subviewReadyForBackend(view, backend);
}
bool R_ClassicSubviewDomain_CaptureMatches(const classicSubviewDomainView_s *view, const kaImage *image, int x, int y,
                                           int width, int height, int cubeFace, bool depth) {
	return classicStandIns.subviewCaptureMatches(view, image, x, y, width, height, cubeFace, depth);
}
void R_ClassicSubviewDomain_RecordBackendFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                  classicSubviewDomainFailure_t failure, int detail) {
	classicStandIns.subviewRecordBackendFallback(view, backend, failure, detail);
}
bool R_ClassicSubviewDomain_RecordOwned(const viewDef_s *view, classicDomainBackend_t backend, const kaImage *image,
                                        int x, int y, int width, int height, int cubeFace, bool depth) {
	return classicStandIns.subviewRecordOwned(view, backend, image, x, y, width, height, cubeFace, depth);
}
bool R_ClassicSubviewDomain_RecordDirectOwned(const viewDef_s *view, classicDomainBackend_t backend) {
	return classicStandIns.subviewRecordDirectOwned(view, backend);
}

int R_ClassicSubviewDomain_NumViews() { return classicStandIns.subviewNumViews(); }
const classicSubviewDomainView_s *R_ClassicSubviewDomain_ViewByIndex(int index) {
	return classicStandIns.subviewViewByIndex(index);
}


void R_GpuSkinning_ContractShutdown() { R_StandInReached("R_GpuSkinning_ContractShutdown"); }
