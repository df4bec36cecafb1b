#pragma once

/*
	The effects system's two legacy full-screen effects: the blur (a depth-coded capture of the view
	blurred and mixed back with a tinted approach fade by the "medlabs" program, in the 2D pass that
	follows the world view) and the AL glow (a soft sprite around every light of the world, occluded
	by a capture of the view's depth and diffuse colour). The special-effects command captures; the
	drawing of later views of the same frame composites. Every missing image, target or program skips
	its effect for the frame.
*/

class kaRenderTexture;
struct drawSurf_s;
struct viewDef_s;
struct viewEntity_s;

// The copies of the last command.
struct rbMOSpecialEffects_t {
	int mask;
	float parms[36];
};
extern rbMOSpecialEffects_t rbMOSpecialEffects;
// The back-end frame of the last command; the view drawing displays the effects only in that frame.
extern int rbMOSpecialCommandFrame;
extern int rbMOSpecialActiveMask;
extern const viewDef_s *rbMOSpecialCommandView;
extern bool rbMOSpecialBlurPrepared;
extern bool rbMOSpecialALPrepared;

void RB_DrawSpecialEffects(const void *command);
bool RB_CaptureMOSpecialDepth(kaRenderTexture *target, int width, int height, bool useDiffuse, float distanceScale);
void RB_T_CaptureMOSpecialDepth(const drawSurf_s *surf);
void RB_DisplaySpecialEffects(const viewEntity_s *viewEntities, bool beforeView);
void RB_MOSpecialRestoreDrawingView();
void RB_InitMOSpecialStages();

// The medlabs program's values from the blur block (parameters 12..23 of the command), each finite
// and inside its clamp.
struct rbMOSpecialBlurParms_t {
	float effectRange, focus, approachColor[4], approachPercent;
};
void RB_MOSpecialBlurParms(const float block[12], rbMOSpecialBlurParms_t &out);

// The viewport rectangle of a light's sprite: false when it is skipped (behind the viewer, a corner
// at or behind the eye plane, or wholly outside the viewport). eyeOrigin receives the origin in
// eye space.
bool RB_MOSpecialLightRect(const viewDef_s *view, const float origin[3], int width, int height, float rect[4],
                           float eyeOrigin[3]);
