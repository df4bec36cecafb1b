#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/world/view/ScreenRect.h"

/*
	The classic subview domain: mirrors drawn straight into their parent view, and remote-camera,
	mirror, reflection, refraction and x-ray views rendered into a capture image the parent's surface
	samples. Each subview scene of the frame gets one record with its capture and a copy of the view's
	defining values, so a back end draws it from the record and proves nothing changed. Subviews nest
	(a mirror seen in a mirror) and a nest is one transaction: a back end owns it only when every
	member was drawn and the outermost view (the root) closes it, and any member's fallback falls back
	the whole nest. Render thread only; no heap, one static state.
*/

class kaImage;
class kaScenePacketFrame;
struct drawSurf_s;
struct viewDef_s;

enum classicSubviewDomainKind_t : int32_t {
	CSVK_NONE = 0,
	CSVK_DIRECT_MIRROR = 1,
	CSVK_REMOTE_CAMERA = 2,
	CSVK_MIRROR = 3,
	CSVK_REFLECTION = 4,
	CSVK_REFRACTION = 5,
	CSVK_XRAY = 6,
	CSVK_NUM_KINDS = 7
};

enum classicSubviewDomainCaptureType_t : int32_t {
	CSVC_NONE = 0,
	CSVC_COLOR_2D = 1,
	CSVC_COLOR_CUBEMAP = 2,
	CSVC_DEPTH_2D = 3,
	CSVC_DEPTH_CUBEMAP = 4,
	CSVC_NUM_TYPES = 5
};

typedef classicDomainBackend_t classicSubviewDomainBackend_t;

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
	CSVF_BACKEND_NESTED_CINEMATIC_POST_INCOMPLETE = 26,
	CSVF_NUM_FAILURES = 27
};

// The kind and capture-type names give "none" outside their values; the failure and back-end names "unknown".
const char *ClassicSubviewDomainKind_Name(int kind);
const char *ClassicSubviewDomainCaptureType_Name(int captureType);
const char *ClassicSubviewDomainFailure_Name(int failure);
const char *ClassicSubviewDomainBackend_Name(int backend);

// The ready-view counters by kind cover kinds 1 to 6, by capture type the three that are not plain colour 2D.
static const int CLASSIC_SUBVIEW_COUNTED_KINDS = 6;
static const int CLASSIC_SUBVIEW_COUNTED_CAPTURE_TYPES = 3;
// Index into the by-kind counters, or -1.
inline int ClassicSubviewDomain_KindSlot(int kind) {
	return kind >= CSVK_DIRECT_MIRROR && kind <= CSVK_XRAY ? kind - CSVK_DIRECT_MIRROR : -1;
}
// Index into the by-capture-type counters (colour cubemap, depth 2D, depth cubemap), or -1.
inline int ClassicSubviewDomain_CaptureTypeSlot(int captureType) {
	return captureType >= CSVC_COLOR_CUBEMAP && captureType <= CSVC_DEPTH_CUBEMAP ? captureType - CSVC_COLOR_CUBEMAP
	                                                                              : -1;
}

struct classicSubviewDomainView_s {
	const viewDef_s *view;
	const viewDef_s *superView;
	const drawSurf_s *subviewSurface; // the parent's surface that shows this subview
	kaImage *captureImage;            // target of a capture-backed subview
	int32_t sceneIndex;
	int32_t parentScene; // first scene whose view is the super view; -1
	int32_t parentView;  // record of the super view when that is a subview with a record; -1
	int32_t root;        // index of the outermost record of its nest (its own when not nested)
	int32_t depth;       // nesting depth, 0 for a root
	int32_t subtree;     // at a root: the ready records of its nest, itself included
	int32_t capture;     // the packet frame's subview capture; -1
	int32_t firstPass, passes, firstDraw, draws;
	int32_t captureX, captureY, captureWidth, captureHeight, cubeFace;
	int32_t imageType, imageFormat;
	bool depthCapture;
	// The view semantics: copied at preparation, compared whenever the back end asks.
	int32_t renderViewId, renderViewTime;
	float viewTime;
	float viewOrigin[3];
	float viewAxis[9];
	float initialAreaOrigin[3];
	kaScreenRect viewport, scissor;
	float clipPlane[4];
	int32_t clipPlanes;
	bool mirror, xray;

	classicSubviewDomainKind_t kind;
	classicSubviewDomainCaptureType_t captureType;
	bool ready;
	classicSubviewDomainFailure_t failure; // the view's own failure
	int32_t failureDetail;
	uint64_t hash; // 0 when failed
	classicDomainOwnership_t state[CLASSIC_DOMAIN_NUM_BACKENDS];
	classicSubviewDomainFailure_t backendFailure[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t backendDetail[CLASSIC_DOMAIN_NUM_BACKENDS];
	// Reported drawn; ownership follows when the root completes the transaction.
	bool claimed[CLASSIC_DOMAIN_NUM_BACKENDS];
};

struct classicSubviewDomainCoverage_s {
	uint64_t ownedMask, fallbackMask; // bit view index mod 64
	int32_t ownedViews, fallbackViews;
	int32_t ownedKinds[CLASSIC_SUBVIEW_COUNTED_KINDS];               // direct mirror .. x-ray
	int32_t ownedCaptureTypes[CLASSIC_SUBVIEW_COUNTED_CAPTURE_TYPES]; // colour cubemap, depth 2D, depth cubemap
	int32_t nestedOwned;                // owned members of depth above 0
	int32_t nestedTransactions;         // owned nests of more than one view
	int32_t nestedFallback;             // declined members of depth above 0
	int32_t nestedFallbackTransactions; // fallbacks reported in nests of two or more
	int32_t mismatches, duplicate, untracked;
};

struct classicSubviewDomainStats_s {
	classicDomainStatsHead_s head; // prepared, valid, overflow
	int32_t scenes, subviews, captures, ready, fallback;
	int32_t readyKinds[CLASSIC_SUBVIEW_COUNTED_KINDS];
	int32_t readyCaptureTypes[CLASSIC_SUBVIEW_COUNTED_CAPTURE_TYPES];
	int32_t nested, nestedTransactions, maxNestingDepth;
	int32_t failures[CSVF_NUM_FAILURES];
	uint64_t frameHash;
	classicSubviewDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

// Views 0, statistics zeroed, status "empty".
void R_ClassicSubviewDomain_ResetFrame();
// Resets, then one record per subview scene of the frame; the frame is only read.
void R_ClassicSubviewDomain_PrepareFrame(const kaScenePacketFrame &frame);
const classicSubviewDomainStats_s *R_ClassicSubviewDomain_Stats();
int R_ClassicSubviewDomain_NumViews();
const classicSubviewDomainView_s *R_ClassicSubviewDomain_ViewByIndex(int index);
const classicSubviewDomainView_s *R_ClassicSubviewDomain_FindView(const viewDef_s *view);
// An all-zero record for an invalid back end.
const classicSubviewDomainCoverage_s *R_ClassicSubviewDomain_BackendCoverage(int backend);

bool R_ClassicSubviewDomain_IsCaptureBacked(const classicSubviewDomainView_s *view);
bool R_ClassicSubviewDomain_IsDirect(const classicSubviewDomainView_s *view);
// Ready, with a view definition whose semantics still equal the stored ones.
bool R_ClassicSubviewDomain_ViewSemanticsMatch(const classicSubviewDomainView_s *view);
// The view and every member of its transaction can still be drawn by that back end.
bool R_ClassicSubviewDomain_ReadyForBackend(const classicSubviewDomainView_s *view, classicDomainBackend_t backend);
// Capture-backed, ready, semantics unchanged and the capture exactly the stored one.
bool R_ClassicSubviewDomain_CaptureMatches(const classicSubviewDomainView_s *view, const kaImage *image, int x, int y,
                                           int width, int height, int cubeFace, bool depth);
// Claims a capture-backed view with the capture actually made; the root's claim publishes its nest.
bool R_ClassicSubviewDomain_RecordOwned(const viewDef_s *view, classicDomainBackend_t backend, const kaImage *image,
                                        int x, int y, int width, int height, int cubeFace, bool depth);
// Claims a direct mirror.
bool R_ClassicSubviewDomain_RecordDirectOwned(const viewDef_s *view, classicDomainBackend_t backend);
// Falls back the view's whole nest for that back end.
void R_ClassicSubviewDomain_RecordBackendFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                  classicSubviewDomainFailure_t failure, int detail);
// Whether nothing was reported for the view on that back end yet.
inline bool R_ClassicSubviewDomain_StatePending(const classicSubviewDomainView_s *view, classicDomainBackend_t backend) {
	return view != nullptr && ClassicDomain_BackendValid(backend) && view->state[backend] == CLASSIC_DOMAIN_PENDING;
}

// The two "classicSubviewDomain" lines of gfxInfo: the frame, then one line per back end.
void R_ClassicSubviewDomain_PrintGfxInfo();

bool RendererClassicSubviewDomain_RunSelfTest();
