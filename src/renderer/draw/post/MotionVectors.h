#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/strings/Str.h"

/*
	The motion vectors: the floating-point velocity image "_motionVector" of a view's moving
	surfaces (red and green the window-space motion since the previous frame in pixels of the
	image, blue the reactive mask, alpha 1 where an object's own motion owns the pixel), the camera
	states that the motion blur and the temporal resolve compare, and the per-frame lists of the
	moving entities' model matrices from which each surface takes its previous transform. Two
	clients draw the image: the camera motion blur (motion-blur mode) and the temporal resolve
	(temporal mode, which also writes the reactive mask and publishes the ownership counters).
*/

class kaImage;
class kaRenderTexture;
class kaRenderWorldLocal;
struct drawSurf_s;
struct temporalOwnershipStats_s;

// One camera state; copyable, its map name owned by value.
struct rbMotionBlurViewState_t {
	const kaRenderWorldLocal *world = nullptr; // compared by identity
	kaStr mapName;
	int32_t videoRestartCount = 0;
	int32_t width = 0, height = 0; // the viewport extent it was built for
	int32_t time = 0;              // the render view's milliseconds
	float fovX = 0.0f, fovY = 0.0f;
	float origin[3] = {0.0f, 0.0f, 0.0f};
	float axis[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}; // row 0 forward
	float reconstructInfo[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // 1 / P0, 1 / P5, P8, P9
	float projectInfo[4] = {0.0f, 0.0f, 0.0f, 0.0f};      // P0, P5, P8, P9
	float depthProjection[2] = {0.0f, 0.0f};              // P10, P14
	float projectionMatrix[16] = {};                      // jitter included
	float worldModelViewMatrix[16] = {};
	float unjitteredOffset[2] = {0.0f, 0.0f}; // P8, P9 without the jitter
	bool cut = false;                         // a forced update of a view that is not a capture
};

// The values the history decisions compare, flat.
struct motionBlurCameraSample_t {
	int32_t time = 0;
	float origin[3] = {0.0f, 0.0f, 0.0f};
	float axis[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
	float fovX = 0.0f, fovY = 0.0f;
	float p0 = 0.0f, p5 = 0.0f;
	float unjitteredP8 = 0.0f, unjitteredP9 = 0.0f;
	float p10 = 0.0f, p14 = 0.0f;
};

// One moving entity: its definition's index in its world and its model matrix (object to world).
struct rbMotionBlurEntityHistory_t {
	int32_t entityIndex;
	float modelMatrix[16];
};

enum rbMotionVectorMode_t {
	RB_MOTION_VECTOR_MOTION_BLUR = 0,
	RB_MOTION_VECTOR_TEMPORAL = 1,
};

// The motion kinds of a draw surface (the scene packets' answer).
enum rbSurfaceMotionKind_t {
	RB_SURFACE_MOTION_NONE = 0,
	RB_SURFACE_MOTION_RIGID = 1,
	RB_SURFACE_MOTION_POSED = 2,
	RB_SURFACE_MOTION_REACTIVE = 3,
};

// The camera of the last sampled main view, whether it holds one, and the frame-interval estimate.
struct rbMotionBlurShutter_t {
	bool established = false;
	float frameMsec = 0.0f;
};
extern rbMotionBlurViewState_t rbMotionBlurHistory;
extern bool rbMotionBlurHistoryValid;
extern rbMotionBlurShutter_t rbMotionBlurShutter;
// Last frame's moving entities for the motion blur, and the list being collected.
extern kaList<rbMotionBlurEntityHistory_t> rbMotionBlurEntityHistory;
extern kaList<rbMotionBlurEntityHistory_t> rbMotionBlurNextEntityHistory;

// The velocity image of the last pass and the render texture over it; null until made.
extern kaImage *rbMotionVectorImage;
extern kaRenderTexture *rbMotionVectorRenderTexture;
// The last pass left a usable velocity image (the image serves both modes).
extern bool rbMotionVectorImageValid;
// Whether the last pass drew any surface: an image it drew nothing into holds no object motion.
bool RB_MotionVectorPassDrewSurface();

// The state of backEnd's current view at that extent; false for a degenerate projection.
bool RB_BuildMotionBlurViewState(rbMotionBlurViewState_t &state, int width, int height);
void RB_MotionBlurCameraSample(const rbMotionBlurViewState_t &state, motionBlurCameraSample_t &sample);

// The moving entities of the surfaces, sorted by index with one record per index.
void RB_CollectMovingEntityHistory(drawSurf_s **surfs, int count, kaList<rbMotionBlurEntityHistory_t> &list);
// Collects into the next list and makes it the motion blur's current one.
void RB_UpdateMotionBlurEntityHistory(drawSurf_s **surfs, int count);
// qsort order of the lists: by entity index.
int RB_CompareMovingEntityHistory(const void *a, const void *b);
// The record of that index in a sorted list, or null.
const rbMotionBlurEntityHistory_t *RB_FindMovingEntityHistory(const kaList<rbMotionBlurEntityHistory_t> &list,
                                                              int entityIndex);

// Draws the velocity image of the surfaces at width x height; true when it is usable. complete
// (when given) receives whether no surface was skipped for want of vertex caches.
bool RB_RenderMotionVectorBuffer(drawSurf_s **surfs, int count, const rbMotionBlurViewState_t &previous, int width,
                                 int height, kaImage *depthImage, const kaList<rbMotionBlurEntityHistory_t> &entityHistory,
                                 rbMotionVectorMode_t mode, bool *complete);
// One surface of the running pass; nothing outside a pass.
void RB_T_RenderMotionVectorSurface(const drawSurf_s *surf);

// Forgets the camera history and the motion blur's entity lists and shutter estimate.
void RB_ResetMotionBlurHistory();
// Frees the temporal resolve's entity lists and forgets their stamp.
void RB_ClearTemporalEntityHistory();
// The post-process shutdown's part: the resets above, the render texture destroyed and the image
// and the pass records forgotten.
void RB_ShutdownMotionVectors();
