#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/system/RendererContracts.h"

/*
	The classic GUI domain: the GUI work of a frame as sealed, backend-neutral draw streams. Root
	views (2D screens: menus, HUD, console, loading) and in-world views (GUI geometry emitted onto the
	surfaces of a 3D view) each get one record with the ordered draws of their GUI surfaces and every
	draw's evaluated material passes and texture references. A back end draws a ready record whole
	and claims it with its pass counts, or declines it; anything declined, failed or never prepared
	is drawn by the classic path. Render thread only.
*/

class kaScenePacketFrame;
struct drawSurf_s;
struct materialResourceTextureBinding_s;
struct viewDef_s;

static const int CLASSIC_GUI_MAX_VIEWS = 64;
static const int CLASSIC_GUI_MAX_DRAWS = 4096;
static const int CLASSIC_GUI_MAX_PASSES = 8192;
static_assert(CLASSIC_GUI_MAX_VIEWS == CLASSIC_DOMAIN_MAX_VIEWS, "the shared view pool size");

enum classicGuiDomainScope_t : int32_t { CGDS_ROOT = 0, CGDS_IN_WORLD = 1 };

// What became of one surface of a view: a draw with passes, a no-op draw, or the view's failure.
enum classicGuiDomainSourceSurface_t : int32_t {
	CGSS_DRAWABLE = 0,
	CGSS_NOOP_NULL_SURFACE = 1,
	CGSS_NOOP_MISSING_MATERIAL = 2,
	CGSS_NOOP_NO_AMBIENT = 3,
	CGSS_NOOP_PORTAL_SKY = 4,
	CGSS_NOOP_EMPTY_GEOMETRY = 5,
	CGSS_FALLBACK_SUPPRESSED_IN_SUBVIEW = 6,
	CGSS_FALLBACK_MISSING_SPACE = 7,
	CGSS_FALLBACK_DEPTH_HACK = 8,
	CGSS_FALLBACK_DECAL_COLOR_STREAM = 9,
	CGSS_FALLBACK_NEGATIVE_SCALE = 10,
	CGSS_FALLBACK_POST_PROCESS = 11,
	CGSS_NUM_CLASSES = 12
};

enum classicGuiDomainFailure_t : int32_t {
	CGDF_NONE = 0,
	CGDF_UNAVAILABLE = 1,
	CGDF_SCENE_PACKET_OVERFLOW = 2,
	CGDF_MATERIAL_TABLE_NOT_PREPARED = 3,
	CGDF_MATERIAL_TABLE_OVERFLOW = 4,
	CGDF_VIEW_POOL_OVERFLOW = 5,
	CGDF_DRAW_POOL_OVERFLOW = 6,
	CGDF_EVALUATED_PASS_POOL_OVERFLOW = 7,
	CGDF_UNSUPPORTED_VIEW = 8,
	CGDF_INVALID_SCENE_RANGE = 9,
	CGDF_INVALID_GUI_PASS = 10,
	CGDF_INVALID_DRAW_RANGE = 11,
	CGDF_SOURCE_SURFACE_FALLBACK = 12,
	CGDF_SOURCE_PACKET_MISMATCH = 13,
	CGDF_INVALID_DRAW_PACKET = 14,
	CGDF_DEFORM_CONTRACT = 15,
	CGDF_MISSING_GEOMETRY_RECORD = 16,
	CGDF_MISSING_INSTANCE_RECORD = 17,
	CGDF_MISSING_MATERIAL_RECORD = 18,
	CGDF_STALE_MATERIAL_RECORD = 19,
	CGDF_MATERIAL_PASS_INELIGIBLE = 20,
	CGDF_MATERIAL_PASS_COPY_FAILED = 21,
	CGDF_MATERIAL_PASS_EVALUATION_FAILED = 22,
	CGDF_TEXTURE_RESOURCE_UNAVAILABLE = 23,
	CGDF_INVALID_DISPOSITION = 24,
	CGDF_BACKEND_NOT_READY = 25,
	CGDF_BACKEND_COVERAGE_MISMATCH = 26,
	CGDF_BACKEND_REJECTED = 27,
	CGDF_NUM_FAILURES = 28
};

typedef classicDomainBackend_t classicGuiDomainBackend_t;

// Each answers the value's text, "unknown" for any other value.
const char *ClassicGuiDomainScope_Name(int scope);
const char *ClassicGuiDomainSourceSurface_Name(int sourceClass);
const char *ClassicGuiDomainFailure_Name(int failure);
const char *ClassicGuiDomainBackend_Name(int backend);

/*
	A view record. Its head is the shared frame's: view definition, scene index, kind (the scope),
	ready, failure and detail, the seal, and per back end the ownership state, failure, detail and
	the claimed counts (drawPasses, noopPasses, then the surfaces the claim covers).
*/
struct classicGuiDomainView_s {
	classicDomainViewHead_s head;
	classicGuiDomainScope_t scope;
	int32_t guiPass;            // packet-frame pass index, -1 until found
	int32_t materialGeneration; // of the first material record its draws use; 0 until then
	int32_t firstDraw, drawCount;
	int32_t surfaces; // draws expected
	int32_t drawable, noop;
	int32_t guiPassDraws;
	int32_t firstPass, passCount;
	classicPassDomainCounts_s counts; // activePasses, drawPasses, inactivePasses, activeNoopPasses, noopPasses
	int32_t deformed, deformCompleted, deformEmpty;
	int32_t viewport[4]; // x1, y1, x2, y2
	int32_t scissor[4];
	float projection[16];
	// guiPassFailure, evaluationStatus, failedGuiPass, failedDrawPacket, failedSurface, failedStage
	classicPassDomainFailure_s where;
};

struct classicGuiDomainDraw_s {
	int32_t surfaceIndex; // position in the view definition's surface list
	classicGuiDomainSourceSurface_t sourceClass;
	const drawSurf_s *drawSurf;
	int32_t drawPacket;     // -1 none
	int32_t materialRecord; // packet-frame material record, -1 none
	int32_t materialTableSlot;
	int32_t materialGeneration;
	int32_t guiPassFirst, guiPassCount;     // root views
	int32_t worldPassFirst, worldPassCount; // in-world views
	int32_t firstPass, passCount;
	classicPassDomainCounts_s counts;
	classicPassDomainPacketCopy_s packet;
	int32_t deformRole, deformOutcome;
	uint64_t deformHash;
	uint64_t hash;
};

struct classicGuiDomainBackendCoverage_s {
	uint64_t ownedMask, fallbackMask;
	int32_t ownedViews, fallbackViews;
	int32_t ownedSurfaces, fallbackSurfaces;
	int32_t ownedDrawPasses, fallbackDrawPasses;
	int32_t ownedNoopPasses, fallbackNoopPasses;
	int32_t mismatches, duplicate, untracked;
	int32_t spare;
};

struct classicGuiDomainStats_s {
	classicDomainStatsHead_s head; // prepared, valid, overflow
	int32_t scenes, views, rootViews, inWorldViews, readyViews, fallbackViews, surfaces, drawableDraws, noopDraws,
	    draws, passes;
	classicPassDomainCounts_s counts;
	int32_t deformedDraws, deformCompleted, deformEmpty;
	int32_t failures[CGDF_NUM_FAILURES];
	uint64_t frameHash;
	classicGuiDomainBackendCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

// Empties every pool and the statistics; status "empty".
void R_ClassicGuiDomain_ResetFrame();
// Resets, then one record per eligible view definition of the frame; the frame is only read.
void R_ClassicGuiDomain_PrepareFrame(const kaScenePacketFrame &frame);
const classicGuiDomainStats_s *R_ClassicGuiDomain_Stats();

int R_ClassicGuiDomain_NumViews();
const classicGuiDomainView_s *R_ClassicGuiDomain_ViewByIndex(int index);
const classicGuiDomainView_s *R_ClassicGuiDomain_ViewForScenePacket(int sceneIndex);
const classicGuiDomainView_s *R_ClassicGuiDomain_FindView(const viewDef_s *view);
const classicGuiDomainView_s *R_ClassicGuiDomain_FindRootView(const viewDef_s *view);
const classicGuiDomainView_s *R_ClassicGuiDomain_FindInWorldView(const viewDef_s *view);

// Children: null unless the parent is a record in use (a view also ready) and the index in range.
const classicGuiDomainDraw_s *R_ClassicGuiDomain_ViewDraw(const classicGuiDomainView_s *view, int index);
const rendererEvaluatedMaterialPass_s *R_ClassicGuiDomain_DrawPass(const classicGuiDomainDraw_s *draw, int index);
// The material resource table's texture record of that pass's texture reference, or null.
const materialResourceTextureBinding_s *R_ClassicGuiDomain_DrawPassTexture(const classicGuiDomainDraw_s *draw,
                                                                           int index);

// A back end's claim of a view with the passes it drew and the no-op passes it accounted for.
bool R_ClassicGuiDomain_RecordOwned(const viewDef_s *view, int backend, int32_t drawPasses, int32_t noopPasses);
// A back end drew the view the classic way (reason 0: "backendRejected").
void R_ClassicGuiDomain_RecordBackendFallback(const viewDef_s *view, int backend, int reason, int detail);
// The coverage of one back end; an all-zero record for an invalid one.
const classicGuiDomainBackendCoverage_s *R_ClassicGuiDomain_BackendCoverage(int backend);

// Whether the classic GL path must skip this surface of the view: it is an in-world GUI surface of a
// ready in-world record that the back end owns.
bool R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(const viewDef_s *view, int backend, const drawSurf_s *surface);

bool RendererClassicGuiDomain_RunSelfTest();
