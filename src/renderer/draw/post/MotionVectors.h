#pragma once

#include "lib/containers/List.h"
#include "renderer/draw/view/DrawView.h"

class kaImage;
struct drawSurf_s;

/*
	The motion vectors the temporal resolve asks for, in their least form until the velocity pass
	lands: no camera state is built, the pass draws no velocity image and no moving entity is
	collected, so every resolve reprojects with the camera alone.
*/

enum rbMotionVectorMode_t {
	RB_MOTION_VECTOR_MOTION_BLUR = 0,
	RB_MOTION_VECTOR_TEMPORAL = 1,
};

// The velocity image of the last pass; null while none is drawn.
extern kaImage *rbMotionVectorImage;

// False: no camera state (backEnd's current view is the one described).
bool RB_BuildMotionBlurViewState(rbMotionBlurViewState_t &state, int width, int height);
// True when the velocity image is usable; complete (when given) receives whether every surface was
// drawn.
bool RB_RenderMotionVectorBuffer(drawSurf_s **surfs, int count, const rbMotionBlurViewState_t &previous, int width,
                                 int height, kaImage *depthImage, const kaList<rbMotionBlurEntityHistory_t> &entityHistory,
                                 rbMotionVectorMode_t mode, bool *complete);
void RB_CollectMovingEntityHistory(drawSurf_s **surfs, int count, kaList<rbMotionBlurEntityHistory_t> &list);
// Forgets the motion-blur history and the velocity image.
void RB_ShutdownMotionVectors();
