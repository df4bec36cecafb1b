#pragma once

/*
	Scene scaling: whether a view is drawn into the scene render target and at which size, the
	target itself with a copy of its depth, and the scaling of a view's viewport and of every
	scissor rectangle its surfaces, lights and entities carry to the scaled size and back, exactly.
	The view drawer scales one view at a time; the modern path scales the one world view of a
	command list around its preparation of the frame.
*/

class kaImage;
class kaRenderTexture;
class kaScreenRect;
struct emptyCommand_t;
struct rbSceneScaleState_t;
struct viewDef_s;

// The frame's screen fraction for the view: above 100 it is capped, with a warning once per
// requested and used pair, so that the scaled target stays within the texture size limit.
int RB_EffectiveScreenFractionForView(const viewDef_s *view);
bool RB_ScaledSceneTargetRequested(const viewDef_s *view);
// True when the view renders scaled: the scaled size and, when asked, the percentage.
bool RB_ComputeScaledSceneSize(const viewDef_s *view, int &width, int &height, int *percent);
bool RB_ViewRequestsSceneRenderTarget(const viewDef_s *view);
// Whether the scene target must keep the far depth of a portal sky drawn before the view.
bool RB_ShouldPreserveSceneRenderTargetFarDepth(const viewDef_s *view);
// The scaling of a view drawn into a render target its caller supplied at the frame's scene size.
bool RB_FeedbackSceneTargetScalingExtent(const viewDef_s *view, int &width, int &height, int &percent);

// Makes the scene render target fit the view; false when its images or framebuffer cannot be made.
bool RB_EnsureSceneRenderTexture(const viewDef_s *view);
// Copies the scene target's depth for the current view when it must keep its far depth, and
// publishes the copy as the finished depth of the post passes.
void RB_CaptureSceneRenderTargetPreserveDepthImage();
// Destroys the scene render target (before its images are purged).
void RB_DestroySceneRenderTexture();
// Forgets the target's images and the frame records kept beside it (at shutdown).
void RB_ForgetSceneRenderTargetRecords();
// The size the scene render target was made for (0 while there is none). Its images are reallocated
// in place when asked for at another size, so their own size cannot tell that the target changed.
extern int rbSceneRenderTextureWidth;
extern int rbSceneRenderTextureHeight;

void RB_ClearSceneScaleState(rbSceneScaleState_t &state);
// Scales backEnd's current view to width x height; the state stays inactive when there is nothing
// to scale.
void RB_BeginSceneScalingToExtent(rbSceneScaleState_t &state, int width, int height, int percent);
// False when the rectangle was recorded already.
bool RB_RecordScaledRect(rbSceneScaleState_t &state, kaScreenRect *rect);
// Maps the rectangle from one extent to another; the far edges round up, so every pixel the
// rectangle covered is still covered.
void RB_ScaleLocalScreenRect(kaScreenRect &rect, int fromWidth, int fromHeight, int toWidth, int toHeight);
// Puts backEnd's current view's rectangles back as they were before scaling.
void RB_RestoreSceneScaling(const rbSceneScaleState_t &state);

// Around the modern path's preparation of a frame: width and height receive the extent it renders
// at (the window's when not scaling).
bool RB_BeginModernSceneScaling(const emptyCommand_t *commands, int &width, int &height);
void RB_EndModernSceneScaling();
// The view the modern path scaled; null when none.
extern const viewDef_s *rbModernSceneScaleView;

// Tests: forgets the supersampling warnings printed and the modern path's scaled view.
void RB_SceneScaling_ResetForTest();
