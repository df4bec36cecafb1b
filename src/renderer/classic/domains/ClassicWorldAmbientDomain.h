#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RendererContracts.h"

/*
	The classic world-ambient domain: every ambient (material-stage) surface of a complete 3D world
	view as one ordered stream of draws, each with its evaluated material passes and their texture
	references into the material resource table, split into the draws before fog (material sort
	below 4) and after it. A back end draws a ready view whole in place of the classic material-pass
	loop and claims it with its three counts; a view that fails leaves all its ambient surfaces to
	the classic path. All records live in fixed pools of one static state object; the pools advance
	only when a view is sealed. Render thread only.
*/

class kaScenePacketFrame;
struct drawSurf_s;
struct viewDef_s;

static const int CLASSIC_WORLD_AMBIENT_MAX_VIEWS = 64;
static const int CLASSIC_WORLD_AMBIENT_MAX_DRAWS = 4096;
static const int CLASSIC_WORLD_AMBIENT_MAX_PASSES = 8192;
static_assert(CLASSIC_WORLD_AMBIENT_MAX_VIEWS == CLASSIC_DOMAIN_MAX_VIEWS, "the shared view pool size");

// Materials sorted at or after this value are drawn after fog.
static const float CLASSIC_WORLD_AMBIENT_POST_FOG_SORT = 4.0f;

enum classicWorldAmbientPhase_t : int32_t { CWAP_PRE_FOG = 0, CWAP_POST_FOG = 1 };
static const int CLASSIC_WORLD_AMBIENT_NUM_PHASES = 2;

// GL 0, Vulkan 1, as every domain numbers them.
typedef classicDomainBackend_t classicWorldAmbientDomainBackend_t;

// Classes 0 to 4 make a draw (4 and below, no-op draws from 1); 5 and above fail the view.
enum classicWorldAmbientDomainSourceSurface_t : int32_t {
	CWAS_DRAWABLE = 0,
	CWAS_NOOP_NULL_SURFACE = 1,
	CWAS_NOOP_MISSING_MATERIAL = 2,
	CWAS_NOOP_NO_AMBIENT = 3,
	CWAS_NOOP_EMPTY_GEOMETRY = 4,
	CWAS_FALLBACK_NOT_DRAWN = 5,
	CWAS_FALLBACK_PORTAL_SKY = 6,
	CWAS_FALLBACK_SUPPRESSED_IN_SUBVIEW = 7,
	CWAS_FALLBACK_IN_WORLD_GUI = 8,
	CWAS_FALLBACK_SUBVIEW = 9,
	CWAS_FALLBACK_MISSING_SPACE = 10,
	CWAS_FALLBACK_SYNTHETIC_GUI_SPACE = 11,
	CWAS_FALLBACK_SPECIAL_SURFACE = 12,
	CWAS_FALLBACK_DEFORM = 13,
	CWAS_FALLBACK_SKINNING = 14,
	CWAS_FALLBACK_DEPTH_HACK = 15,
	CWAS_FALLBACK_NEGATIVE_SCALE = 16,
	CWAS_FALLBACK_DECAL = 17,
	CWAS_FALLBACK_POST_PROCESS = 18,
	CWAS_FALLBACK_PLAYER_VISIBILITY = 19,
	CWAS_NUM_CLASSES = 20
};

enum classicWorldAmbientDomainFailure_t : int32_t {
	CWAF_NONE = 0,
	CWAF_UNAVAILABLE = 1,
	CWAF_SCENE_PACKET_OVERFLOW = 2,
	CWAF_MATERIAL_TABLE_NOT_PREPARED = 3,
	CWAF_MATERIAL_TABLE_OVERFLOW = 4,
	CWAF_VIEW_POOL_OVERFLOW = 5,
	CWAF_DRAW_POOL_OVERFLOW = 6,
	CWAF_EVALUATED_PASS_POOL_OVERFLOW = 7,
	CWAF_UNSUPPORTED_VIEW = 8,
	CWAF_UNPACKETIZED_VIEW_EFFECT = 9,
	CWAF_INVALID_SCENE_RANGE = 10,
	CWAF_INVALID_AMBIENT_PASS = 11,
	CWAF_FORBIDDEN_PASS = 12,
	CWAF_INVALID_DRAW_RANGE = 13,
	CWAF_SOURCE_SURFACE_FALLBACK = 14,
	CWAF_SOURCE_PACKET_MISMATCH = 15,
	CWAF_INVALID_DRAW_PACKET = 16,
	CWAF_DEFORM_CONTRACT = 17,
	CWAF_MISSING_GEOMETRY_RECORD = 18,
	CWAF_MISSING_INSTANCE_RECORD = 19,
	CWAF_MISSING_MATERIAL_RECORD = 20,
	CWAF_STALE_MATERIAL_RECORD = 21,
	CWAF_DEPTH_PREREQUISITE_MISSING = 22,
	CWAF_MATERIAL_PASS_INELIGIBLE = 23,
	CWAF_MATERIAL_PASS_COPY_FAILED = 24,
	CWAF_MATERIAL_PASS_EVALUATION_FAILED = 25,
	CWAF_TEXTURE_RESOURCE_UNAVAILABLE = 26,
	CWAF_INVALID_DISPOSITION = 27,
	CWAF_BACKEND_NOT_READY = 28,
	CWAF_BACKEND_COVERAGE_MISMATCH = 29,
	CWAF_BACKEND_REJECTED = 30,
	CWAF_NUM_FAILURES = 31
};

// Each answers the value's text, "unknown" for any other value.
const char *ClassicWorldAmbientPhase_Name(int phase);
const char *ClassicWorldAmbientDomainSourceSurface_Name(int sourceClass);
const char *ClassicWorldAmbientDomainFailure_Name(int failure);
const char *ClassicWorldAmbientDomainBackend_Name(int backend);

// The phase of a draw of a material of this sort.
inline classicWorldAmbientPhase_t ClassicWorldAmbientPhase_ForSort(float sort) {
	return sort >= CLASSIC_WORLD_AMBIENT_POST_FOG_SORT ? CWAP_POST_FOG : CWAP_PRE_FOG;
}

// The counts a back end claims a view with, in the head's reported counts (the last two are the
// view's surfaces and the claim's draw-pass sum, kept for the coverage sums).
enum classicWorldAmbientClaimCount_t : int32_t {
	CWAC_PRE_FOG_DRAW_PASSES = 0,
	CWAC_POST_FOG_DRAW_PASSES = 1,
	CWAC_NOOP_PASSES = 2,
	CWAC_SURFACES = 3,
	CWAC_DRAW_PASSES = 4,
	CWAC_NUM_COUNTS = 5
};

/*
	A view record. Its head is the shared frame's: view definition, scene index, ready, failure and
	detail, the seal, and per back end the ownership state, failure, detail and the claimed counts.
*/
struct classicWorldAmbientDomainView_s {
	classicDomainViewHead_s head;
	int32_t ambientPass; // index of the scene's ambient pass in the packet frame, -1 until found
	int32_t depthPass;   // its depth pass, -1 when none
	int32_t depthPassDraws;
	int32_t materialGeneration; // of the material records its draws use; 0 until the first
	int32_t firstDraw, drawCount;
	int32_t surfaces; // the view's surface count
	int32_t drawable, noop;
	int32_t ambientPassDraws; // draw packets of the ambient pass
	int32_t firstPass, passCount;
	classicPassDomainCounts_s counts; // active, draw, inactive, active no-op and no-op passes
	int32_t deformed, deformCompleted, deformEmpty;
	int32_t phaseDraws[CLASSIC_WORLD_AMBIENT_NUM_PHASES];
	int32_t phaseDrawable[CLASSIC_WORLD_AMBIENT_NUM_PHASES];
	int32_t phaseDrawPasses[CLASSIC_WORLD_AMBIENT_NUM_PHASES];
	int32_t phaseNoopPasses[CLASSIC_WORLD_AMBIENT_NUM_PHASES];
	int32_t viewport[4], scissor[4];
	float projection[16];
	int32_t sourceClass; // of the surface that failed the view, -1 otherwise
	// Where it failed: the world pass list's failure, the evaluation status, the scene pass, draw
	// packet, surface and stage (-1 where not applicable).
	classicPassDomainFailure_s where;
};

// One draw: a surface of the view's list, in order, with its passes when it is drawable.
struct classicWorldAmbientDomainDraw_s {
	int32_t surfaceIndex;
	int32_t sourceClass; // classicWorldAmbientDomainSourceSurface_t
	const drawSurf_s *drawSurf;
	int32_t drawPacket;  // its ambient-pass packet, -1
	int32_t depthPacket; // its depth-pass packet, -1
	classicWorldAmbientPhase_t phase;
	bool needsDepth; // the material is not one drawn without depth
	int32_t materialRecord;    // packet-frame material record, -1
	int32_t materialTableSlot; // the material resource table record's slot value, -1
	int32_t materialGeneration;
	int32_t worldPassFirst, worldPassCount; // the record's world pass list, -1/0
	int32_t firstPass, passCount;           // its range in the pass pool, -1/0
	classicPassDomainCounts_s counts;
	classicPassDomainPacketCopy_s packet; // what the back end draws it with instead of the packet
	int32_t deformRole, deformOutcome;
	uint64_t deformHash;
	uint64_t hash;
};

struct classicWorldAmbientDomainBackendCoverage_s {
	uint64_t ownedMask, fallbackMask;
	int32_t ownedViews, fallbackViews;
	int32_t ownedSurfaces, fallbackSurfaces;
	int32_t ownedDrawPasses, fallbackDrawPasses;
	int32_t ownedNoopPasses, fallbackNoopPasses;
	int32_t ownedPreFogDrawPasses, ownedPostFogDrawPasses;
	int32_t fallbackPreFogDrawPasses, fallbackPostFogDrawPasses;
	int32_t mismatches, duplicate, untracked;
	int32_t spare;
};

struct classicWorldAmbientDomainStats_s {
	classicDomainStatsHead_s head; // prepared, valid, overflow
	int32_t scenes, views, readyViews, fallbackViews, surfaces, drawableDraws, noopDraws, draws, passes,
	    activePasses, drawPasses, inactivePasses, activeNoopPasses, noopPasses, deformedDraws, deformCompleted,
	    deformEmpty, preFogDrawPasses, postFogDrawPasses, preFogNoopPasses, postFogNoopPasses;
	int32_t failures[CWAF_NUM_FAILURES];
	uint64_t frameHash;
	classicWorldAmbientDomainBackendCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

void R_ClassicWorldAmbientDomain_ResetFrame();
void R_ClassicWorldAmbientDomain_PrepareFrame(const kaScenePacketFrame &frame);
const classicWorldAmbientDomainStats_s *R_ClassicWorldAmbientDomain_Stats();
int R_ClassicWorldAmbientDomain_NumViews();
const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_ViewByIndex(int index);
const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_ViewForScenePacket(int sceneIndex);
const classicWorldAmbientDomainView_s *R_ClassicWorldAmbientDomain_FindView(const viewDef_s *view);
// The i-th draw of a ready view, or null.
const classicWorldAmbientDomainDraw_s *R_ClassicWorldAmbientDomain_ViewDraw(const classicWorldAmbientDomainView_s *view,
                                                                            int index);
// The i-th evaluated pass of a draw of a ready view, or null.
const rendererEvaluatedMaterialPass_s *R_ClassicWorldAmbientDomain_DrawPass(const classicWorldAmbientDomainDraw_s *draw,
                                                                           int index);
// The material resource table's texture record of the i-th pass's texture reference, or null.
const materialResourceTextureBinding_s *
R_ClassicWorldAmbientDomain_DrawPassTexture(const classicWorldAmbientDomainDraw_s *draw, int index);
const classicWorldAmbientDomainBackendCoverage_s *R_ClassicWorldAmbientDomain_BackendCoverage(int backend);
// The back end drew the view: all three counts must equal the view's prepared ones.
bool R_ClassicWorldAmbientDomain_RecordOwned(const viewDef_s *view, int backend, int32_t preFogDrawPasses,
                                             int32_t postFogDrawPasses, int32_t noopPasses);
void R_ClassicWorldAmbientDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail);

bool RendererClassicWorldAmbientDomain_RunSelfTest();
