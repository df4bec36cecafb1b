#pragma once

#include <cstdint>

#include "renderer/draw/shared/SharedDomainGL.h"

/*
	The OpenGL drawer of the world-ambient domain's prepared records: the light-independent material
	passes of a 3D view, drawn in two phases (before and after fog) in place of the classic shader
	passes. The preflight, run once after the light interactions, checks the whole record and fills
	the prepared view; a refusal is recorded with the domain and leaves both phases to the classic
	path. The view is claimed after its post-fog phase. Render thread only.
*/

struct classicWorldAmbientDomainDraw_s;
struct classicWorldAmbientDomainView_s;

// The categories of the packed failure detail (category x 1,000,000 + draw x 256 + pass).
enum rbSharedWorldAmbientGLCategory_t : int32_t {
	RBSWA_VIEW_CONTRACT = 1,
	RBSWA_VIEW_STATE = 2,
	RBSWA_SPECIAL_EFFECTS = 3,
	RBSWA_TARGET = 4,
	RBSWA_GL_CAPS = 5,
	RBSWA_DRAW = 6,
	RBSWA_GEOMETRY = 7,
	RBSWA_VERTEX_CACHE = 8,
	RBSWA_INDEXES = 9,
	RBSWA_PASS_POOL = 10,
	RBSWA_PASS = 11,
	RBSWA_TEXTURE = 12,
	RBSWA_VERTEX_COLOR = 13,
	RBSWA_COUNTS = 14,
	RBSWA_PACKET = 15,
	RBSWA_PBR_OWNED = 16
};

typedef rbSharedGuiGLPreparedPass_s rbSharedWorldAmbientGLPreparedPass_s;

struct rbSharedWorldAmbientGLPreparedDraw_s {
	const classicWorldAmbientDomainDraw_s *draw;
	const drawSurf_s *surf;
	const srfTriangles_s *tri;
	int32_t firstPass, numPasses;
};

// Cleared at every preflight (the header and the claimed table); lives until the view is drawn.
struct rbSharedWorldAmbientGLPreparedView_s {
	const classicWorldAmbientDomainView_s *record;
	const viewDef_s *view;
	int32_t numDraws, numPasses;
	int32_t drawnPasses, skippedPasses;                // from the preflight
	int32_t drawnPhase[2], skippedWhileDrawing;        // while drawing
	bool ready, drawingStarted, phaseDrawn[2];
	uint8_t claimed[RB_SHARED_GUI_MAX_SURFACES];
	rbSharedWorldAmbientGLPreparedDraw_s draws[RB_SHARED_GUI_MAX_DRAWS];
	rbSharedWorldAmbientGLPreparedPass_s passes[RB_SHARED_GUI_MAX_PASSES];
};

extern rbSharedWorldAmbientGLPreparedView_s rbSharedWorldAmbientGLPreparedView;

// Whether the view's record is ready to draw in place of the classic ambient passes; a refusal is
// recorded with the domain.
bool RB_SharedWorldAmbientGLPreflightView(const viewDef_s *view);
// Phase 0 draws before fog, phase 1 after; each at most once per preflight. After phase 1 the view is
// claimed with both phase counts.
void RB_DrawSharedWorldAmbientPhase(int phase);
// The GL form of a world-ambient pass: pass class 0, the depth test on, no separate alpha.
bool RB_SharedWorldAmbientGLBuildState(const rendererEvaluatedMaterialPass_s &pass,
                                       rbSharedWorldAmbientGLPreparedPass_s &prepared);
// Depth test required, then write and function as for GUI passes.
bool RB_SharedWorldAmbientGLMapDepth(const rendererDepthState_s &depth, int &bits);

typedef bool (*rbSharedWorldAmbientGLRecordOwned_t)(const viewDef_s *view, int backend, int32_t preFogDrawPasses,
                                                    int32_t postFogDrawPasses, int32_t noopPasses);
// The claim after phase 1; tests put in one that refuses.
extern rbSharedWorldAmbientGLRecordOwned_t rbSharedWorldAmbientGLRecordOwned;
