#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicGuiDomain.h"

class kaScenePacketFrame;
struct scenePacket_s;

/*
	The GUI domain's state and the pieces its units, its self-test and the tests share. Draws and
	passes of the view being prepared are written after the ones in use; only sealing a view
	advances the counts, so a failed view's children are overwritten by the next view.
*/

// The counts of a claim, in the shared head's order.
enum : int32_t { CGD_CLAIM_DRAW_PASSES = 0, CGD_CLAIM_NOOP_PASSES = 1, CGD_CLAIM_SURFACES = 2, CGD_NUM_CLAIM_COUNTS = 3 };

struct classicGuiDomainState_s {
	classicGuiDomainView_s views[CLASSIC_GUI_MAX_VIEWS];
	classicGuiDomainDraw_s draws[CLASSIC_GUI_MAX_DRAWS];
	rendererEvaluatedMaterialPass_s passes[CLASSIC_GUI_MAX_PASSES];
	classicGuiDomainStats_s stats;
	int32_t numViews, numDraws, numPasses;
	// What the shared frame keeps in its own form; the statistics mirror it after every change.
	int32_t scopeViews[2];
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	// Where the last in-world ownership lookup of each view matched, so the classic path's walk in
	// surface order finds each surface at once.
	int32_t lookupCursor[CLASSIC_GUI_MAX_VIEWS];
};

classicGuiDomainState_s &R_ClassicGuiDomain_MutableState();
// The shared frame's description of the domain.
const classicDomainViewStream_s &R_ClassicGuiDomain_Stream();
// Copies the shared coverage into the statistics' named form.
void R_ClassicGuiDomain_SyncCoverage();

// The class of one surface of a view of that scope, in the domain's order (a null surface is a
// no-op null surface; an in-world walk skips it before asking).
classicGuiDomainSourceSurface_t R_ClassicGuiDomain_ClassifySurface(classicGuiDomainScope_t scope,
                                                                  const drawSurf_s *surf);
// The surfaces a view expects as draws: all of a root view's, the GUI-flagged ones of an in-world view.
int32_t R_ClassicGuiDomain_ExpectedSurfaces(classicGuiDomainScope_t scope, const viewDef_s *view);

// Zeroes a record, then the indexes that mean "none" -1, and copies the view's rectangles.
void R_ClassicGuiDomain_InitView(classicGuiDomainView_s *view, const viewDef_s *viewDef, classicGuiDomainScope_t scope,
                                 int sceneIndex);
void R_ClassicGuiDomain_InitDraw(classicGuiDomainDraw_s *draw, int surfaceIndex, const drawSurf_s *surf);

// The hashes; a draw's passes are read from the pass pool (or the given array).
uint64_t R_ClassicGuiDomain_HashDraw(const classicGuiDomainDraw_s &draw, const rendererEvaluatedMaterialPass_s *passes);
uint64_t R_ClassicGuiDomain_HashView(const classicGuiDomainView_s &view, const classicGuiDomainDraw_s *draws);

// Fails a view with one reason through the shared bookkeeping, with where it failed.
void R_ClassicGuiDomain_FailView(classicGuiDomainView_s *view, int reason, int detail, int drawPacket = -1,
                                 int surface = -1, int stage = -1);
// The domain's failure for a shared check's result.
int R_ClassicGuiDomain_FailureForResult(int result);

// The shared frame's callbacks (ClassicGuiDomainPrepare.cpp): the scope of an eligible scene or -1,
// a new record's own fields, and the preparation that seals or fails it.
int R_ClassicGuiDomain_EligibleScope(void *ctx, const kaScenePacketFrame *frame, const scenePacket_s &scene,
                                     int sceneIndex);
void R_ClassicGuiDomain_InitStreamView(void *ctx, classicDomainViewHead_s *head);
bool R_ClassicGuiDomain_PrepareView(void *ctx, classicDomainViewHead_s *head, const kaScenePacketFrame *frame,
                                    const scenePacket_s &scene);
