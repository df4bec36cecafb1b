#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "renderer/draw/post/MotionVectors.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/view/DrawView.h"

/*
	The temporal resolve: the jittered, possibly scaled scene blended with the reprojected history of
	earlier frames into the picture in the window, and the new history written for the next frame.
	Two entries reach it: render command 7, whose caller supplies its own render textures, and the
	view drawer's present of the scene render target, which owns a pair of ping-pong history targets
	per history slot (one slot per VR eye). Every failure still presents a picture with the jitter
	removed, and is counted with its reason.
*/

class kaImage;
class kaRenderTexture;
class kaVec2;
struct resolveTemporalPresentationCommand_t;
struct temporalViewMotionPolicy_s;
struct viewDef_s;

// One resolve's result for the statistics; reason is a literal (fallbacks only).
struct rbTemporalResolveRecord_t {
	temporalResolveOutcome_t outcome;
	const char *reason;
	int32_t velocityClass; // -1 not attempted, 0 none, 1 partial, 2 complete
};

// The history of one slot; the active slot's lives in the statics below, the other one here.
struct rbTemporalSlotState_s {
	kaImage *historyImages[2] = {nullptr, nullptr};
	kaRenderTexture *historyTargets[2] = {nullptr, nullptr};
	int32_t width = 0;
	int32_t height = 0;
	int32_t readIndex = 0;
	int32_t frame = -1;
	int32_t contextGeneration = -1;
	uint32_t historyGeneration = 0;
	uint64_t viewIdentity = 0;
	bool valid = false;
	kaList<rbMotionBlurEntityHistory_t> entityHistory;
	uint32_t entityHistoryGeneration = 0;
	uint64_t entityHistoryViewIdentity = 0;
	int32_t entityHistoryFrame = -1;
	int32_t writeFrame = -1;
	kaRenderTexture *writeTarget = nullptr;
	bool needsReprime = false;
	uint32_t rejectedGeneration = 0;
};

// The active slot; the names below are its fields.
extern rbTemporalSlotState_s rbTemporalActiveSlotState;
extern kaImage *(&rbBackendTemporalHistoryImages)[2];
extern kaRenderTexture *(&rbBackendTemporalHistoryTargets)[2];
extern int32_t &rbBackendTemporalHistoryWidth;
extern int32_t &rbBackendTemporalHistoryHeight;
extern int32_t &rbBackendTemporalHistoryReadIndex;
extern int32_t &rbBackendTemporalHistoryFrame;
extern int32_t &rbBackendTemporalHistoryContextGeneration;
extern uint32_t &rbBackendTemporalHistoryGeneration;
extern uint64_t &rbBackendTemporalHistoryViewIdentity;
extern bool &rbBackendTemporalHistoryValid;
extern kaList<rbMotionBlurEntityHistory_t> &rbTemporalEntityHistory;
extern uint32_t &rbTemporalEntityHistoryGeneration;
extern uint64_t &rbTemporalEntityHistoryViewIdentity;
extern int32_t &rbTemporalEntityHistoryFrame;
extern int32_t &rbTemporalResolveHistoryWriteFrame;
extern kaRenderTexture *&rbTemporalResolveHistoryWriteTarget;
extern bool &rbTemporalResolveNeedsReprime;
extern uint32_t &rbTemporalResolveRejectedGeneration;
// The list collected this frame; shared by both slots.
extern kaList<rbMotionBlurEntityHistory_t> rbTemporalNextEntityHistory;
extern rbTemporalSlotState_s rbTemporalStoredSlot;
extern int rbTemporalActiveSlot; // 1 while the right eye's slot is active

// A render texture's depth known to be resolved for a frame and history generation.
struct rbTemporalDepthStamp_t {
	kaRenderTexture *target;
	kaImage *depthImage;
	int32_t width;
	int32_t height;
	int32_t frame;
	int32_t contextGeneration;
	uint32_t historyGeneration;
	bool valid;
};
inline constexpr int TEMPORAL_DEPTH_STAMPS = 16;
extern rbTemporalDepthStamp_t rbTemporalDepthStamps[TEMPORAL_DEPTH_STAMPS];
extern int rbTemporalDepthStampReplacement;

// The resolve program and its uniforms, in the order of rbTemporalResolveUniformNames.
inline constexpr int TEMPORAL_RESOLVE_UNIFORMS = 28;
extern const char *const rbTemporalResolveUniformNames[TEMPORAL_RESOLVE_UNIFORMS];
extern uint32_t rbTemporalResolveProgram;
extern uint32_t rbTemporalResolveVertexShader;
extern uint32_t rbTemporalResolveFragmentShader;
extern int rbTemporalResolveGeneration; // the GL context generation it was built in; -1 when none
extern int rbTemporalResolveUniforms[TEMPORAL_RESOLVE_UNIFORMS];
// The texts the program is built from; tests may point them elsewhere (and free the program).
// Without a fragment text there is no program and every resolve falls back to a spatial present. A
// build that fails is not tried again in the same GL context generation until the program is freed.
extern const char *rbTemporalResolveVertexSource;
extern const char *rbTemporalResolveFragmentSource;

// Render command 7, and the common path of the view drawer's temporal present: true when presented.
bool RB_ResolveTemporalPresentation(const resolveTemporalPresentationCommand_t &cmd);
bool RB_ResolveTemporalPresentationRecorded(const resolveTemporalPresentationCommand_t &cmd,
                                            rbTemporalResolveRecord_t &record);
// Presents backEnd's current view from the scene render target; false: the caller presents plainly.
bool RB_PresentBackendTemporalScene();
bool RB_PresentBackendTemporalSpatialScene();
// The caller has bound the destination; jitter in destination pixels.
bool RB_PresentTemporalSpatialFallback(kaImage *image, int width, int height, const kaVec2 &jitterPixels,
                                       kaImage *depth, bool preserveFarDepth, float sharpness);
// The same after binding the window at width x height.
bool RB_PresentTemporalSpatialFallbackToWindow(kaImage *image, int width, int height, const kaVec2 &jitterPixels,
                                               kaImage *depth, bool preserveFarDepth, float sharpness);
bool RB_DrawTemporalResolvePass(const resolveTemporalPresentationCommand_t &cmd, kaImage *scene, kaImage *depth,
                                kaImage *history, kaImage *velocity, kaRenderTexture *destination,
                                const temporalViewMotionPolicy_s *policy, bool historyValid, bool velocityValid,
                                bool upscaling, bool preserveFarDepth, int debugView);

// A null target is the window with its default buffers.
bool RB_BindTemporalDestination(kaRenderTexture *target, int width, int height);
// Puts the post passes' target back, at the view's viewport and scissor.
void RB_RestorePostProcessTarget(kaRenderTexture *target, int width, int height);
bool RB_TemporalColorTargetMatches(const kaRenderTexture *target, int width, int height);

void RB_SelectTemporalHistorySlot(int slot);
void RB_ResetBackendTemporalHistory(bool destroyTargets);
void RB_RejectTemporalHistoryWrite(const resolveTemporalPresentationCommand_t &cmd);

void RB_InvalidateTemporalDepthStamp(kaRenderTexture *target);
void RB_StampTemporalDepthResolved(kaRenderTexture *target, int frame, unsigned historyGeneration);
// The valid stamp of target for this frame, context and generation; null when none.
const rbTemporalDepthStamp_t *RB_FindTemporalDepthStamp(const kaRenderTexture *target, int frame,
                                                        uint32_t historyGeneration);

bool RB_EnsureTemporalResolveProgram();
void RB_FreeTemporalResolveProgram();

// Called by the render system before it purges images.
void RB_ShutdownScenePostProcess();
