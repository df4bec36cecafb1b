#pragma once

#include <cstdint>

#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/RenderSystem.h"

class kaImage;
class kaRenderTexture;
struct viewDef_s;

/*
	The render command list as the scene packets' legacy bridge walks it. Until the command
	buffer lands, a list is a chain of these records that whoever queues commands (the tests) links.
*/
enum renderCommand_t {
	RC_NOP = 0,
	RC_DRAW_VIEW,
	RC_SET_BUFFER,
	RC_COPY_RENDER,
	RC_SWAP_BUFFERS,
	RC_SPECIAL_EFFECTS,
	RC_SET_RENDER_TARGET,
	RC_RESOLVE_MSAA,
	RC_CLEAR_TARGET,
	RC_POST_SOURCE_SIZE,
	RC_POST_COLOR_SPACE,
	RC_SMAA_QUALITY,
	RC_RESOLVE_TEMPORAL
};

struct renderCommandRecord_s {
	renderCommand_t commandId = RC_NOP;
	const renderCommandRecord_s *next = nullptr;
	const viewDef_s *viewDef = nullptr; // draw view, special effects
	const kaImage *image = nullptr;     // copy render
	int32_t x = 0, y = 0, imageWidth = 0, imageHeight = 0;
	int32_t cubeFace = 0; // copy parameter
	bool useDepth = false; // copy flag
	int32_t specialEffectsMask = 0;
};

/*
	The frame's render command list: records in frame memory, each starting with its kind and the
	next record, the payload after them. The front end appends, the back end walks it once at the
	end of the frame.
*/
enum backEndCommandId_t : int32_t {
	BECMD_NOP = 0, // every list starts with one
	BECMD_DRAW_VIEW = 1,
	BECMD_SPECIAL_EFFECTS = 2,
	BECMD_SET_BUFFER = 3,
	BECMD_COPY_RENDER = 4,
	BECMD_SET_RENDER_TARGET = 5,
	BECMD_RESOLVE_MSAA = 6,
	BECMD_RESOLVE_TEMPORAL = 7,
	BECMD_CLEAR_TARGET = 8,
	BECMD_POST_SOURCE_SIZE = 9,
	BECMD_POST_COLOR_SPACE = 10,
	BECMD_SMAA_QUALITY = 11,
	BECMD_SWAP_BUFFERS = 12,
	BECMD_VR_TARGET = 13,
	BECMD_PRESENT_SCALED_SCENE = 14
};

struct emptyCommand_t {
	int32_t commandId;
	emptyCommand_t *next;
};

struct drawViewCommand_t : emptyCommand_t {
	viewDef_s *viewDef;
};

struct specialEffectsCommand_t : emptyCommand_t {
	viewDef_s *viewDef;
	int32_t effectMask; // bits 1 and 2
	float parms[36];
};

struct setBufferCommand_t : emptyCommand_t {
	int32_t buffer; // GL_FRONT or GL_BACK
	int32_t frameCount;
};

struct copyRenderCommand_t : emptyCommand_t {
	int32_t x, y, imageWidth, imageHeight;
	kaImage *image;
	int32_t cubeFace;
	bool useDepth;
};

struct setRenderTargetCommand_t : emptyCommand_t {
	kaRenderTexture *renderTexture; // null: the window
	kaRenderTexture *renderTexture2;
};

struct resolveMSAACommand_t : emptyCommand_t {
	kaRenderTexture *source;
	kaRenderTexture *destination;
	bool resolveDepth;
	int32_t frameNumber;
	int32_t historyGeneration;
};

struct clearTargetCommand_t : emptyCommand_t {
	bool clearColor;
	bool clearDepth;
	float color[4];
	float depth;
};

struct vec4Command_t : emptyCommand_t {
	float value[4];
};

// Render command 7: the scene's temporal resolve. The history may be null, and the output too
// (the window).
struct resolveTemporalPresentationCommand_t : emptyCommand_t {
	kaRenderTexture *sceneTexture;   // scene colour at the scene extent
	kaRenderTexture *depthTexture;   // its depth image is the single-sample scene depth
	kaRenderTexture *historyTexture; // last frame's output at the output extent
	kaRenderTexture *outputTexture;  // this frame's output and next frame's history
	viewDef_s *view;
	renderPresentationState_s presentation;
	int32_t historyGeneration;
	bool historyUsable;
	bool capture;
	// Copied from the temporal frame state for the back end's resolve.
	float feedback;
	float reactiveScale;
	int32_t debug;
	temporalScreenSpaceConfig_s screenEffects;
};

// Switches the frame to the VR screen (-1) or an eye's target.
struct vrTargetCommand_t : emptyCommand_t {
	int32_t eye;
	int32_t width;
	int32_t height;
	bool temporalAARequested;
};

// Presents a scene rendered below the output size, upscaled.
struct presentScaledSceneCommand_t : emptyCommand_t {
	kaRenderTexture *sceneTexture;
	int32_t sceneWidth;
	int32_t sceneHeight;
	int32_t outputWidth;
	int32_t outputHeight;
	int32_t upscaleMode; // 0..3
	float sharpness;     // 0..1.5
};

// A new record of bytes at the list's tail; the caller sets its kind and payload.
void *R_GetCommandBuffer(int bytes);
// Ends the frame's scene-packet capture, empties the deferred list and starts a fresh list of one
// NOP.
void R_ClearCommandChain();
// Runs the back end over the frame's list and starts a fresh one.
void R_IssueRenderCommands();
// Appends the commands of one view.
void R_AddDrawViewCmd(viewDef_s *viewDef);
void R_AddSpecialEffects(viewDef_s *viewDef);
void R_LockSurfaceScene(viewDef_s *viewDef);
// The back end's frame count from the list's first set-buffer record.
void RB_BeginCommandFrame(const emptyCommand_t *cmds);
// The swap of the back end's swap command, with the frame's input timing.
void R_SwapBuffersWithInputTiming();
const viewDef_s *R_SubmittedPrimaryView();
bool R_SubmittedTakingScreenshot();
// Whether a frame could run on a separate render thread; this renderer always draws on the caller's.
bool R_RenderThread_FrameQualifies();

// The commands of deferred views, spliced into the frame's list before the next normal view.
extern emptyCommand_t *r_deferredCommandHead;
extern emptyCommand_t *r_deferredCommandTail;

// Forgets the view r_lockSurfaces keeps when the frame memory it lives in is recycled.
void R_ForgetLockedSurfaceView(int frameDataIndex);
