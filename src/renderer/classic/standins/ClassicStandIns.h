#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicCinematicPostDomain.h"
#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/classic/domains/ClassicFogBlendDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/domains/ClassicSpecialFrameDomain.h"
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

enum classicSubviewDomainFailure_t : int32_t {
	CSVF_NONE = 0,
	CSVF_UNAVAILABLE = 1,
	CSVF_SCENE_PACKET_OVERFLOW = 2,
	CSVF_CAPTURE_POOL_OVERFLOW = 3,
	CSVF_UNSUPPORTED_VIEW = 4,
	CSVF_MISSING_PARENT_SCENE = 5,
	CSVF_MISSING_PARENT_SURFACE = 6,
	CSVF_UNSUPPORTED_PARENT_MATERIAL = 7,
	CSVF_MISSING_CAPTURE = 8,
	CSVF_DUPLICATE_CAPTURE = 9,
	CSVF_INVALID_CAPTURE = 10,
	CSVF_CAPTURE_SURFACE_MISMATCH = 11,
	CSVF_CAPTURE_VIEWPORT_MISMATCH = 12,
	CSVF_UNSUPPORTED_CAPTURE_TARGET = 13,
	CSVF_UNEXPECTED_CAPTURE = 14,
	CSVF_UNSUPPORTED_SPECIAL_SEMANTICS = 15,
	CSVF_VIEW_SEMANTICS_MISMATCH = 16,
	CSVF_MISSING_NESTED_PARENT = 17,
	CSVF_NESTED_COMMAND_ORDER = 18,
	CSVF_NESTED_PARENT_FALLBACK = 19,
	CSVF_NESTED_CHILD_FALLBACK = 20,
	CSVF_NESTED_CINEMATIC_POST_FALLBACK = 21,
	CSVF_BACKEND_NOT_READY = 22,
	CSVF_BACKEND_REJECTED = 23,
	CSVF_BACKEND_CAPTURE_MISMATCH = 24,
	CSVF_BACKEND_NESTING_INCOMPLETE = 25,
	CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE = 26
};

// What the back end reads of a subview domain's view record.
struct classicSubviewDomainView_s {
	const viewDef_s *view;
	int32_t root;  // index of the outermost record of its nest (its own when not nested)
	int32_t depth; // nesting depth, 0 for a root
	kaImage *captureImage; // target of a capture-backed subview
	int32_t captureX, captureY, captureWidth, captureHeight, cubeFace;
	bool depthCapture;
	bool ready;
	classicSubviewDomainFailure_t failure; // when not ready
	int32_t failureDetail;
	classicDomainOwnership_t state[2]; // per back end
};
struct drawSurf_s;
struct viewLight_s;

// The shadow-map pass kinds are shadowMapPassKind_t (renderer/shadows/ShadowMapCacheBlocks.h).

struct classicStandIns_t {
	void (*subviewResetFrame)();

	void (*subviewPrepareFrame)(const kaScenePacketFrame &frame);

	const classicSubviewDomainView_s *(*subviewFindView)(const viewDef_s *view);
	bool (*subviewIsDirect)(const classicSubviewDomainView_s *view);
	bool (*subviewIsCaptureBacked)(const classicSubviewDomainView_s *view);
	bool (*subviewViewSemanticsMatch)(const classicSubviewDomainView_s *view);
	bool (*subviewReadyForBackend)(const classicSubviewDomainView_s *view, classicDomainBackend_t backend);
	bool (*subviewCaptureMatches)(const classicSubviewDomainView_s *view, const kaImage *image, int x, int y,
	                              int width, int height, int cubeFace, bool depth);
	void (*subviewRecordBackendFallback)(const viewDef_s *view, classicDomainBackend_t backend,
	                                     classicSubviewDomainFailure_t failure, int detail);
	bool (*subviewRecordOwned)(const viewDef_s *view, classicDomainBackend_t backend, const kaImage *image, int x,
	                           int y, int width, int height, int cubeFace, bool depth);
	bool (*subviewRecordDirectOwned)(const viewDef_s *view, classicDomainBackend_t backend);
	int (*subviewNumViews)();
	const classicSubviewDomainView_s *(*subviewViewByIndex)(int index);


};

extern classicStandIns_t classicStandIns;
// The defaults, for tests that put one entry back.
extern const classicStandIns_t classicStandInDefaults;

// What each domain stand-in shows of its statistics: the head and the status text its reset sets
// ("empty"); prepare does not touch them. The interaction
// domain keeps statistics of its own.
enum classicStandInDomain_t : int32_t {
	CSD_SUBVIEW = 0,
	CSD_NUM_DOMAINS
};
struct classicDomainStandInState_s {
	classicDomainStatsHead_s head;
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};
// Null for a value outside the enumeration.
const classicDomainStandInState_s *R_ClassicDomainStandIn_State(int domain);

void R_ClassicSubviewDomain_ResetFrame();

// The seven in the order every frame, device restart and context shutdown resets them.
void R_ClassicDomains_ResetFrame();

void R_ClassicSubviewDomain_PrepareFrame(const kaScenePacketFrame &frame);

const classicSubviewDomainView_s *R_ClassicSubviewDomain_FindView(const viewDef_s *view);
bool R_ClassicSubviewDomain_IsDirect(const classicSubviewDomainView_s *view);
bool R_ClassicSubviewDomain_IsCaptureBacked(const classicSubviewDomainView_s *view);
bool R_ClassicSubviewDomain_ViewSemanticsMatch(const classicSubviewDomainView_s *view);
bool R_ClassicSubviewDomain_ReadyForBackend(const classicSubviewDomainView_s *view, classicDomainBackend_t backend);
bool R_ClassicSubviewDomain_CaptureMatches(const classicSubviewDomainView_s *view, const kaImage *image, int x, int y,
                                           int width, int height, int cubeFace, bool depth);
void R_ClassicSubviewDomain_RecordBackendFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                  classicSubviewDomainFailure_t failure, int detail);
bool R_ClassicSubviewDomain_RecordOwned(const viewDef_s *view, classicDomainBackend_t backend, const kaImage *image,
                                        int x, int y, int width, int height, int cubeFace, bool depth);
bool R_ClassicSubviewDomain_RecordDirectOwned(const viewDef_s *view, classicDomainBackend_t backend);
int R_ClassicSubviewDomain_NumViews();
const classicSubviewDomainView_s *R_ClassicSubviewDomain_ViewByIndex(int index);
// Whether nothing was reported for the view on that back end yet.
inline bool R_ClassicSubviewDomain_StatePending(const classicSubviewDomainView_s *view, classicDomainBackend_t backend) {
	return view != nullptr && view->state[backend] == CLASSIC_DOMAIN_PENDING;
}



// The services device bring-up and shutdown reach that have not landed.
void R_GpuSkinning_ContractShutdown();
