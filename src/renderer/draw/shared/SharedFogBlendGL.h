#pragma once

#include <cstdint>

/*
	The OpenGL drawer of the fog/blend domain's prepared records: a 3D view's fog lights (each
	receiver and the light's frustum cap) and blend lights (each receiver per stage), drawn in place
	of the classic fog pass. The preflight checks the whole record before the first GL call and fills
	the prepared view; a refusal is recorded with the domain and the classic pass draws the lights
	instead. The linear-target form draws the same record through a caller's program and reports
	nothing. Render thread only.
*/

class kaImage;
struct classicFogBlendDomainLightStage_s;
struct classicFogBlendDomainPrimitive_s;
struct classicFogBlendDomainView_s;
struct srfTriangles_s;
struct viewDef_s;

static const int RB_FOG_BLEND_GL_MAX_LIGHTS = 4096;
static const int RB_FOG_BLEND_GL_MAX_SURFACES = 4096;
static const int RB_FOG_BLEND_GL_MAX_STAGES = 8192;
static const int RB_FOG_BLEND_GL_MAX_PRIMITIVES = 16384;

// The rejects of the packed failure detail.
enum rbClassicFogBlendGLReject_t : int32_t {
	RBFB_VIEW_CONTRACT = 1,
	RBFB_VIEW_STATE = 2,
	RBFB_GL_CAPS = 3,
	RBFB_LIGHT = 4,
	RBFB_STAGE = 5,
	RBFB_STATE = 6,
	RBFB_PRIMITIVE = 7,
	RBFB_SCISSOR = 8,
	RBFB_GEOMETRY = 9,
	RBFB_TEXTURES = 12,
	RBFB_COUNTS = 13
};

struct rbClassicFogBlendGLPreparedStage_s {
	const classicFogBlendDomainLightStage_s *stage;
	kaImage *projection, *falloff, *fog, *fogEnter;
};

struct rbClassicFogBlendGLPreparedPrimitive_s {
	const classicFogBlendDomainPrimitive_s *primitive;
	const rbClassicFogBlendGLPreparedStage_s *stage;
	const srfTriangles_s *geometry;
	int32_t stateBits; // for GL_State
	int32_t cullType;  // for GL_Cull
	uint32_t alphaFunc;
};

// Cleared at each preflight and on every failure; "drawn" marks the draw. Only the header is
// cleared: the arrays are written before they are read.
struct rbClassicFogBlendGLPreparedView_s {
	const classicFogBlendDomainView_s *record;
	const viewDef_s *view;
	uint64_t hash;
	int32_t numLights, numStages, numPrimitives, numDrawable;
	int32_t fogLights, blendLights, noopPrimitives, noopStages, noopLights, nonDrawLights;
	bool ready, drawn;
	rbClassicFogBlendGLPreparedStage_s stages[RB_FOG_BLEND_GL_MAX_STAGES];
	rbClassicFogBlendGLPreparedPrimitive_s primitives[RB_FOG_BLEND_GL_MAX_PRIMITIVES];
};

extern rbClassicFogBlendGLPreparedView_s rbClassicFogBlendGLPreparedView;

// reject x 100,000,000 + min(light + 1, 255) x 1,000,000 + min(stage + 1, 1023) x 4096 + the
// primitive number (primitive + 1) clamped to [0, 4095].
int32_t RB_ClassicFogBlend_GLFailureDetail(int reject, int light, int stage, int primitive);
// The whole record against the view, the switches, the context and the caches; fills the prepared
// view. Linear mode leaves out the render-target rule.
bool RB_ClassicFogBlend_GLPreflight(const viewDef_s *view, const classicFogBlendDomainView_s *record,
                                    int32_t &detail, bool linear);
// The handle resolves to an entry of this frame whose image is still the loaded 2D texture it
// recorded.
bool RB_ClassicFogBlend_GLValidateTexture(uint64_t handle, kaImage *&image);

// For the owned path: a refusal is recorded with the domain.
bool RB_ClassicFogBlend_PreflightView(const viewDef_s *view);
// Draws the prepared view. With a program, each primitive's model-view-projection matrix and fog
// flag go to the given locations. A prepared view that no longer matches warns and draws nothing.
bool RB_ClassicFogBlend_GLDrawPreparedView(const viewDef_s *view, bool recordOwnership, uint32_t program,
                                           int mvpLocation, int fogFlagLocation);
bool RB_ClassicFogBlend_DrawOwnedView(const viewDef_s *view);
// For a linear-space target: no report, no render-target rule.
bool RB_ClassicFogBlend_PreflightLinearView(const viewDef_s *view);
bool RB_ClassicFogBlend_DrawLinearView(const viewDef_s *view, uint32_t program, int mvpLocation, int fogFlagLocation);

typedef bool (*rbClassicFogBlendGLRecordOwned_t)(const viewDef_s *view, int backend, int32_t fogReceivers,
                                                 int32_t fogCaps, int32_t blendDraws, int32_t noopPrimitives,
                                                 int32_t noopStages, int32_t noopLights);
// The claim after the owned draw; tests put in one that refuses.
extern rbClassicFogBlendGLRecordOwned_t rbClassicFogBlendGLRecordOwned;
