#pragma once

#include "engine/cvars/CVar.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/strings/Str.h"

/*
	The back end's view drawing: the settings and the state it keeps across views, constructed at
	program start, and the drawing of one 3D view. For now a view gets its depth fill and its light
	interactions; the ambient, fog, post-process and 2D passes come later.
*/

// Draws backEnd's current 3D view, which has at least one surface; leaves GL_State(0) applied.
void RB_STD_DrawView();
// What RB_DrawView draws a view with: RB_STD_DrawView, or what a test puts in its place.
extern void (*rb_drawViewFunction)();

struct rbSharedGLSLProgram_t;

// One rectangle the scene scaling changed, with the value it is restored to.
struct rbScaledRect_t {
	void *rect;
	int saved[4];
};

struct rbSceneScaleState_t {
	kaList<rbScaledRect_t> scaledRects;
	// scaledRects by rectangle address.
	kaHashIndex scaledRectIndex{1024, 1024};
};

struct rbMotionBlurViewState_t {
	kaStr name;
};

struct rbMotionBlurEntityHistory_t {
	int entityNum;
	int frame;
};

struct rbTemporalSlotState_s {
	kaList<rbMotionBlurEntityHistory_t> entityHistory;
};

// The identity colour matrix, three rows of four.
extern const float RB_STOCK_COLOR_MATRIX_ROWS[3][4];
extern kaList<rbSharedGLSLProgram_t *> rbSharedGLSLPrograms;
extern rbSceneScaleState_t rbModernSceneScaleState;
extern rbMotionBlurViewState_t rbMotionBlurHistory;
extern kaList<rbMotionBlurEntityHistory_t> rbMotionBlurEntityHistory;
extern kaList<rbMotionBlurEntityHistory_t> rbMotionBlurNextEntityHistory;
extern kaList<rbMotionBlurEntityHistory_t> rbTemporalEntityHistory;
extern kaList<rbMotionBlurEntityHistory_t> rbTemporalNextEntityHistory;
extern rbTemporalSlotState_s rbTemporalStoredSlot;
extern kaList<int> rbLightGridResidencyLastTouched;

class kaBounds;
// Immediate drawing of debug tools: the edges of a box.
void RB_DrawBounds(const kaBounds &bounds);
