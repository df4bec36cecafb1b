#pragma once

/*
	Screen-space ambient occlusion of the main scene view, spread over four moments of the view's
	drawing: a depth snapshot of the world alone before the depth fill (into a multisampled depth
	target of its own, resolved only when read, or into the scene's depth), an indirect field for
	the native PBR surfaces right after the depth fill when the view mixes them with classic ones,
	the occlusion (at full or half resolution, blurred when the method is filtered) composited into
	the scene after the opaque and fog passes, and the field handed to the PBR path while it sets
	its uniforms. The occlusion itself is computed by the game's "ssao" program in six modes; this
	side owns the inputs, targets, modes and composition. Every missing prerequisite ends a step
	silently and leaves the scene as it is.
*/

class kaImage;
class kaRenderTexture;
struct drawSurf_s;
struct viewDef_s;

// The program's modes.
enum ssaoMode_t {
	SSAO_MODE_SINGLE_PASS = 0, // composite without an occlusion target
	SSAO_MODE_FIELD = 1,       // the indirect field
	SSAO_MODE_FIELD_COMPOSITE = 2,
	SSAO_MODE_OCCLUSION = 3, // raw occlusion into the occlusion target
	SSAO_MODE_COMPOSITE = 4,
	SSAO_MODE_BLUR = 5,
};

// The images and render textures, made on first need and kept.
extern kaImage *rbSSAOWorldDepthImage;
extern kaImage *rbSSAOWorldDepthTargetImage;
extern kaRenderTexture *rbSSAOWorldDepthRenderTexture;
extern kaImage *rbSSAOClassicDepthImage;
extern kaImage *rbSSAOFinalDepthImage;
extern kaImage *rbSSAOFieldImage;
extern kaRenderTexture *rbSSAOFieldRenderTexture;
extern kaImage *rbSSAOOcclusionImage;
extern kaRenderTexture *rbSSAOOcclusionRenderTexture;
extern kaImage *rbSSAOFilterImage;
extern kaRenderTexture *rbSSAOFilterRenderTexture;

// The world-depth record (frame -1 when none) and its deferred copy out of the private target.
extern int rbSSAOWorldDepthFrame;
extern int rbSSAOWorldDepthWidth;
extern int rbSSAOWorldDepthHeight;
extern kaImage *rbSSAOWorldDepthPending;
extern const viewDef_s *rbSSAOWorldDepthPendingView;
extern int rbSSAOWorldDepthPendingFrame;
extern int rbSSAOWorldDepthPendingRect[4]; // x, y, width, height
// The view whose snapshot was split into classic and PBR depth.
extern const viewDef_s *rbSSAOIndirectView;
// The field record (frame -1 when none).
extern int rbSSAOFieldFrame;
extern const viewDef_s *rbSSAOFieldView;
extern int rbSSAOFieldWidth;
extern int rbSSAOFieldHeight;

extern bool rbSSAOStageInitialized;

bool RB_SSAORequestedForCurrentView();
// The snapshot's surface filters.
bool RB_SSAOWorldDepthSurfFilter(const drawSurf_s *surf);
bool RB_SSAOClassicWorldDepthSurfFilter(const drawSurf_s *surf);
bool RB_SSAONativePBRWorldDepthSurfFilter(const drawSurf_s *surf);

// Called after RB_BeginDrawingView and before the depth fill, with the view's sorted surfaces. With
// depthFillFollows, when the fill would draw the world's surfaces alone, the snapshot is left to
// RB_TakeDeferredSSAOWorldDepth instead of drawing the same depth twice.
void RB_CaptureSSAOWorldDepthImage(drawSurf_s **surfs, int count, bool depthFillFollows = false);
// Called right after the depth fill: the snapshot RB_CaptureSSAOWorldDepthImage left to it.
void RB_TakeDeferredSSAOWorldDepth();
// Copies a pending snapshot out of the private target when it belongs to the view being drawn.
void RB_ResolveSSAOWorldDepth();
// Called right after the depth fill.
void RB_PrepareSSAOIndirectField();
// The occlusion of depth into "_ssaoOcclusion" (raw, then blurred when the method is filtered);
// halfInfo receives (occlusion width, height, full width, height). False when a target is missing.
bool RB_DrawSSAOOcclusion(kaImage *depth, kaImage *finalDepth, int width, int height, float *halfInfo);
// Called after the post-fog material passes.
void RB_STD_SSAO();
// One draw of the program in mode over the full target (fullTarget) or the view's scissor.
void RB_DrawSSAOPass(float mode, kaImage *scene, kaImage *depth, kaImage *finalDepth, kaImage *classicDepth,
                     kaImage *aoField, int width, int height, int textureWidth, int textureHeight, bool multiply,
                     const float *halfInfo, bool fullTarget, const float *blurAxis);
// True when a field was drawn this frame for the view being drawn; then image and invSize (1 / width,
// 1 / height) are set. False leaves both alone.
bool RB_SSAOIndirectField(kaImage **image, float *invSize);
// The GL state after a depth-only snapshot.
void RB_RestoreAfterSSAOWorldDepthCapture();
// The RGBA16F target name at that size; false when the image or its render texture cannot be used.
bool RB_EnsureSSAOTarget(kaImage *&image, kaRenderTexture *&renderTexture, const char *name, int width, int height);
// The depth scratch image name at that size; null without an image manager or for an empty size.
kaImage *RB_EnsureSSAODepthScratchImage(kaImage *&image, const char *name, int width, int height);
// Binds a depth image on the selected unit to be read as plain values (no comparison, luminance).
void RB_BindDepthImageAsValues(kaImage *image);
void RB_InitSSAOStage();
// The render textures, released before the images are purged; the records are cleared.
void RB_ShutdownSSAOTargets();
