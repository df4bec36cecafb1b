#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"

/*
	The classic cinematic/post domain: two kinds of per-frame work sealed as transactions that a back
	end takes whole or not at all. Root cinematic views are 2D views whose surfaces play cinematics,
	drawn through their GUI pass; authored post ranges are the trailing run of post-process surfaces
	of a 3D view, drawn through its authored-post pass. A post range of a view inside a shared
	subview tree is nested: it is published or rolled back with that tree's root transaction, which
	the subview domain drives through the four subview hooks. Anything failed, declined or never
	prepared is drawn by the classic path. Render thread only.
*/

class kaScenePacketFrame;
struct drawSurf_s;
struct scenePacket_s;
struct viewDef_s;

static const int CLASSIC_CINEMATIC_POST_MAX_VIEWS = CLASSIC_DOMAIN_MAX_VIEWS;

enum classicCinematicPostDomainScope_t : int32_t { CCPS_ROOT_CINEMATIC = 0, CCPS_AUTHORED_POST = 1 };

enum classicCinematicPostDomainFailure_t : int32_t {
	CCPF_NONE = 0,
	CCPF_UNAVAILABLE = 1,
	CCPF_SCENE_PACKET_OVERFLOW = 2,
	CCPF_VIEW_POOL_OVERFLOW = 3,
	CCPF_UNSUPPORTED_VIEW = 4,
	CCPF_INVALID_SCENE_RANGE = 5,
	CCPF_INVALID_PASS_RANGE = 6,
	CCPF_SOURCE_PACKET_MISMATCH = 7,
	CCPF_INVALID_SOURCE_SURFACE = 8,
	CCPF_CINEMATIC_CLOCK = 9,
	CCPF_MISSING_SPECIAL_VIEW = 10,
	CCPF_SPECIAL_VIEW_TRANSACTION_REJECTED = 11,
	CCPF_BACKEND_SPECIAL_VIEW_INCOMPLETE = 12,
	CCPF_BACKEND_NOT_READY = 13,
	CCPF_BACKEND_REJECTED = 14,
	CCPF_BACKEND_COVERAGE_MISMATCH = 15,
	CCPF_NUM_FAILURES = 16
};

// "none" ... "backendCoverageMismatch", "unknown" for any other value.
const char *ClassicCinematicPostDomainFailure_Name(int failure);

struct classicCinematicPostDomainView_s {
	const viewDef_s *view;
	const viewDef_s *nestedRoot; // view of the subview tree's root for a nested range, else null
	int32_t nestedRootIndex;     // the subview domain's root record, -1 when not nested
	int32_t nestedDepth;
	classicCinematicPostDomainScope_t scope;
	int32_t sceneIndex;
	int32_t pass; // GUI pass of a root view, authored-post pass of a post range; -1 none
	int32_t firstSurface;
	int32_t surfaceCount;
	int32_t passDraws;
	int32_t cinematicStages, currentRenderStages, currentDepthStages;
	int32_t cinematicClockMs;
	bool ready;
	classicCinematicPostDomainFailure_t failure;
	bool nested;
	int32_t detail;
	uint64_t hash;
	// Per back end.
	classicDomainOwnership_t state[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t backendFailure[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t backendDetail[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t reportedSurfaces[CLASSIC_DOMAIN_NUM_BACKENDS];
	bool published[CLASSIC_DOMAIN_NUM_BACKENDS]; // a claim with its count was taken
};

struct classicCinematicPostDomainBackendStats_s {
	int32_t ownedViews, fallbackViews, ownedSurfaces, fallbackSurfaces, rejected, duplicate;
};

struct classicCinematicPostDomainStats_s {
	classicDomainStatsHead_s head; // prepared, valid, overflow
	int32_t scenes, views, rootViews, postViews, nestedViews, nestedRoots, nestedCinematic, readyViews, fallbackViews,
	    cinematicStages, currentRenderStages, currentDepthStages;
	int32_t failures[CCPF_NUM_FAILURES];
	uint64_t frameHash;
	classicCinematicPostDomainBackendStats_s backend[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

struct classicCinematicPostDomainState_s {
	classicCinematicPostDomainView_s views[CLASSIC_CINEMATIC_POST_MAX_VIEWS];
	int32_t numViews;
	classicCinematicPostDomainStats_s stats;
};

extern classicCinematicPostDomainState_s rg_classicCinematicPostDomain;

void R_ClassicCinematicPostDomain_ResetFrame();
void R_ClassicCinematicPostDomain_PrepareFrame(const kaScenePacketFrame &frame);
// The same over any list of scene records whose ranges refer to the frame's passes and packets.
void R_ClassicCinematicPostDomain_PrepareScenes(const kaScenePacketFrame &frame, const scenePacket_s *scenes,
                                                int numScenes);
const classicCinematicPostDomainStats_s *R_ClassicCinematicPostDomain_Stats();

// First record of the view with that scope, or null.
const classicCinematicPostDomainView_s *R_ClassicCinematicPostDomain_FindRootCinematicView(const viewDef_s *view);
const classicCinematicPostDomainView_s *R_ClassicCinematicPostDomain_FindAuthoredPostView(const viewDef_s *view);

// The stage counts of one surface's material; false for a surface the domain cannot read.
struct classicCinematicPostDomainStageCounts_s {
	int32_t cinematic, currentRender, currentDepth;
};
bool R_ClassicCinematicPostDomain_StageCounts(const drawSurf_s *surface, classicCinematicPostDomainStageCounts_s &counts);
// The seal over a record's prepared fields.
uint64_t R_ClassicCinematicPostDomain_HashView(const classicCinematicPostDomainView_s &view);

bool R_ClassicCinematicPostDomain_ReadyForBackend(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                                  classicDomainBackend_t backend);
bool R_ClassicCinematicPostDomain_RecordOwned(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                              classicDomainBackend_t backend, int surfaces);
void R_ClassicCinematicPostDomain_RecordBackendFallback(const viewDef_s *view, classicCinematicPostDomainScope_t scope,
                                                        classicDomainBackend_t backend, int failure, int detail);

// The subview domain's hooks into the nested post ranges of the tree the view belongs to.
bool R_ClassicCinematicPostDomain_SubviewTransactionReady(const viewDef_s *view, classicDomainBackend_t backend);
bool R_ClassicCinematicPostDomain_SubviewTransactionCompleted(const viewDef_s *view, classicDomainBackend_t backend);
void R_ClassicCinematicPostDomain_RecordSubviewTransactionFallback(const viewDef_s *view, classicDomainBackend_t backend,
                                                                   int failure, int detail);
bool R_ClassicCinematicPostDomain_PublishSubviewTransactionOwned(const viewDef_s *view, classicDomainBackend_t backend);

// The statistics line of "gfxInfo".
void R_ClassicCinematicPostDomain_PrintGfxInfo();
