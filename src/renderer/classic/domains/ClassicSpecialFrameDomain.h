#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"

/*
	The classic special-frame domain: render-demo playback views (a 3D view drawn while the session
	plays a render demo back into that view's world) and the special-effects controller's pass of a
	3D view, each sealed as one transaction. A render-demo record is owned by reporting the view's
	surface count; a special-effects record by reporting every one of its effect bits, in one claim
	or several. At the end of its frame a back end closes the domain, which declines every record it
	neither owned nor declined. All records live in the one static state object; render thread only.
*/

class kaScenePacketFrame;
struct scenePacket_s;
struct viewDef_s;

static const int CLASSIC_SPECIAL_FRAME_MAX_VIEWS = 64;
static_assert(CLASSIC_SPECIAL_FRAME_MAX_VIEWS == CLASSIC_DOMAIN_MAX_VIEWS, "the shared view pool size");

// The two kinds of record.
enum classicSpecialFrameDomainScope_t : int32_t { CSF_SCOPE_RENDER_DEMO = 0, CSF_SCOPE_SPECIAL_EFFECTS = 1 };

// GL 0, Vulkan 1, as every domain numbers them.
typedef classicDomainBackend_t classicSpecialFrameDomainBackend_t;

enum classicSpecialFrameDomainFailure_t : int32_t {
	CSFF_NONE = 0,
	CSFF_UNAVAILABLE = 1,
	CSFF_SCENE_PACKET_OVERFLOW = 2,
	CSFF_VIEW_POOL_OVERFLOW = 3,
	CSFF_UNSUPPORTED_VIEW = 4,
	CSFF_INVALID_SCENE_RANGE = 5,
	CSFF_INVALID_PASS_RANGE = 6,
	CSFF_SOURCE_PACKET_MISMATCH = 7,
	CSFF_RENDER_DEMO_STATE = 8,
	CSFF_SPECIAL_EFFECT_STATE = 9,
	CSFF_BACKEND_NOT_READY = 10,
	CSFF_BACKEND_REJECTED = 11,
	CSFF_BACKEND_COVERAGE_MISMATCH = 12,
	CSFF_NUM_FAILURES = 13
};
// "none", "unavailable", ... "backendCoverageMismatch"; "unknown" for any other value.
const char *ClassicSpecialFrameDomainFailure_Name(int failure);

// The effect bits a special-effects record can hold.
static const int32_t CLASSIC_SPECIAL_FRAME_EFFECT_BITS = 3;

// One back end's outcome for a record.
struct classicSpecialFrameDomainBackendState_s {
	classicDomainOwnership_t state;
	classicSpecialFrameDomainFailure_t failure;
	int32_t detail;
	int32_t reported; // render demo: the surface count claimed; special effects: the effect bits owned so far
};

struct classicSpecialFrameDomainView_s {
	const viewDef_s *view;
	classicSpecialFrameDomainScope_t scope;
	int32_t sceneIndex;
	int32_t firstPass;    // -1 until committed
	int32_t surfaceCount; // render demo: the view's surface count
	int32_t drawPackets;  // the scene's, once validated
	int32_t passCount;    // the scene's, once validated
	int32_t demoFrame;    // render demo: the session's demo frame
	int32_t effectsMask;  // special effects: the scene's effect bits
	bool ready;
	classicSpecialFrameDomainFailure_t failure; // "unavailable" until committed
	int32_t detail;
	uint64_t hash;
	classicSpecialFrameDomainBackendState_s backends[CLASSIC_DOMAIN_NUM_BACKENDS];
};

struct classicSpecialFrameDomainBackendStats_s {
	int32_t ownedViews;
	int32_t fallbackViews;
	int32_t ownedWork;    // surfaces of owned render-demo views, one per owned special-effects pass
	int32_t fallbackWork; // surfaces of declined records
	int32_t rejected;     // claims refused
	int32_t duplicate;    // reports for a record that was no longer pending
};

struct classicSpecialFrameDomainStats_s {
	bool prepared;
	bool valid;
	bool overflow;
	int32_t scenes;
	int32_t views;
	int32_t renderDemoViews;
	int32_t effectsViews;
	int32_t readyViews;
	int32_t fallbackViews;
	int32_t effectsMask; // the OR of the committed records' effect bits
	int32_t failures[CSFF_NUM_FAILURES];
	uint64_t hash;
	classicSpecialFrameDomainBackendStats_s backends[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

struct classicSpecialFrameDomainState_s {
	classicSpecialFrameDomainView_s views[CLASSIC_SPECIAL_FRAME_MAX_VIEWS];
	int32_t numViews;
	classicSpecialFrameDomainStats_s stats;
};
extern classicSpecialFrameDomainState_s rg_classicSpecialFrameDomain;

// Clears every record and the statistics; status "empty".
void R_ClassicSpecialFrameDomain_ResetFrame();
// Resets, then makes the frame's render-demo and special-effects records.
void R_ClassicSpecialFrameDomain_PrepareFrame(const kaScenePacketFrame &frame);
const classicSpecialFrameDomainStats_s *R_ClassicSpecialFrameDomain_Stats();

// The first record of the view with that scope, or null.
const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindRenderDemoView(const viewDef_s *view);
const classicSpecialFrameDomainView_s *R_ClassicSpecialFrameDomain_FindMirelEffectsView(const viewDef_s *view);

// The record exists and is ready, the back end is valid and has not declined it, and fault
// injection does not select the domain.
bool R_ClassicSpecialFrameDomain_ReadyForBackend(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                                 classicDomainBackend_t backend);
// A claim: the view's surface count for a render demo, effect bits for special effects.
bool R_ClassicSpecialFrameDomain_RecordOwned(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                             classicDomainBackend_t backend, int reported);
void R_ClassicSpecialFrameDomain_RecordBackendFallback(const viewDef_s *view, classicSpecialFrameDomainScope_t scope,
                                                       classicDomainBackend_t backend, int failure, int detail);
// Ends the back end's frame: every record still pending for it is declined.
void R_ClassicSpecialFrameDomain_FinalizeBackendFrame(classicDomainBackend_t backend);

// The record's seal over the fields that say what a back end draws.
uint64_t R_ClassicSpecialFrameDomain_RecordHash(const classicSpecialFrameDomainView_s &view);

// The domain's "gfxInfo" line.
void R_ClassicSpecialFrameDomain_PrintGfxInfo();

bool RendererClassicSpecialFrameDomain_RunSelfTest();
