#pragma once

#include <cstdint>

#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomain.h"
#include "renderer/shadows/ShadowMapCacheBlocks.h"

class kaImage;
class kaScenePacketFrame;
struct viewDef_s;
struct rbSharedWorldInteractionGLPreparedView_s;

/*
	The classic back end's later services that have not landed: the seven render domains. Each is a free function over a table of
	function pointers whose defaults report that they were reached and give the neutral answer (no
	record, not ready, nothing owned). Tests copy the table, replace entries and put it back.
*/

// The special-frame domain's two kinds of view.
enum classicSpecialFrameScope_t : int32_t { CSF_SCOPE_RENDER_DEMO = 0, CSF_SCOPE_SPECIAL_EFFECTS = 1 };
// The special-frame domain's failure the back end reports.
static const int32_t CSFF_BACKEND_NOT_READY = 1;

struct classicSpecialFrameDomainView_s;
struct drawSurf_s;
struct viewLight_s;

// The shadow-map pass kinds are shadowMapPassKind_t (renderer/shadows/ShadowMapCacheBlocks.h).

struct classicStandIns_t {
	void (*specialFrameResetFrame)();

	void (*specialFramePrepareFrame)(const kaScenePacketFrame &frame);


	const classicSpecialFrameDomainView_s *(*specialFrameFindRenderDemoView)(const viewDef_s *view);
	const classicSpecialFrameDomainView_s *(*specialFrameFindMirelEffectsView)(const viewDef_s *view);
	bool (*specialFrameReadyForBackend)(const viewDef_s *view, classicSpecialFrameScope_t scope,
	                                    classicDomainBackend_t backend);
	bool (*specialFrameRecordOwned)(const viewDef_s *view, classicSpecialFrameScope_t scope,
	                                classicDomainBackend_t backend, int reported);
	void (*specialFrameRecordBackendFallback)(const viewDef_s *view, classicSpecialFrameScope_t scope,
	                                          classicDomainBackend_t backend, int failure, int detail);
	void (*specialFrameFinalizeBackendFrame)(classicDomainBackend_t backend);

};

extern classicStandIns_t classicStandIns;
// The defaults, for tests that put one entry back.
extern const classicStandIns_t classicStandInDefaults;

// What each domain stand-in shows of its statistics: the head and the status text its reset sets
// ("empty"); prepare does not touch them. The interaction domain keeps statistics of its own.
enum classicStandInDomain_t : int32_t {
	CSD_SPECIAL_FRAME = 0,
	CSD_NUM_DOMAINS
};
struct classicDomainStandInState_s {
	classicDomainStatsHead_s head;
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};
// Null for a value outside the enumeration.
const classicDomainStandInState_s *R_ClassicDomainStandIn_State(int domain);

void R_ClassicSpecialFrameDomain_ResetFrame();

// The seven in the order every frame, device restart and context shutdown resets them.
void R_ClassicDomains_ResetFrame();

void R_ClassicSpecialFrameDomain_PrepareFrame(const kaScenePacketFrame &frame);

const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindRenderDemoView(const viewDef_s *view);
const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindMirelEffectsView(const viewDef_s *view);
bool R_ClassicSpecialFrameDomain_ReadyForBackend(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                                 classicDomainBackend_t backend);
bool R_ClassicSpecialFrameDomain_RecordOwned(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                             classicDomainBackend_t backend, int reported);
void R_ClassicSpecialFrameDomain_RecordBackendFallback(const viewDef_s *view, classicSpecialFrameScope_t scope,
                                                       classicDomainBackend_t backend, int failure, int detail);
void R_ClassicSpecialFrameDomain_FinalizeBackendFrame(classicDomainBackend_t backend);


// The services device bring-up and shutdown reach that have not landed.
void R_GpuSkinning_ContractShutdown();
