#pragma once

#include <cstdint>

struct viewDef_s;
struct drawSurf_s;
struct drawPacket_s;
struct materialResourceTableRecord_s;
struct modernGLExecutorStats_s;
struct modernGLSubmitCommand_s;
struct modernGLShaderProgramInfo_s;
struct rendererShadowTextureBinding_s;
struct rendererShadowTextureBindings_s;

/*
	The clustered forward+ pass: the classic-lighting capture into its float target, then the
	forward-pipeline commands of the submit plan into "sceneColor" (opaque and alpha-tested, then
	transparent in sort order, with the classic fog/blend view handed to the classic back end between
	the early and the late transparent commands). Also the single clustered decal surface the classic
	shader-pass walk hands over, and the shadow, light-image and probe texture units every lit
	program reads. Nothing here aborts a frame: what cannot be drawn stays with the classic path and is
	counted. Render thread only.
*/

// The shadow units of a lit program and the light-image and probe atlases beside them.
const int MODERN_GL_SHADOW_FIRST_UNIT = 12;
const int MODERN_GL_LIGHT_IMAGE_UNIT = 20;
const int MODERN_GL_PROBE_ATLAS_UNIT = 21;
const int MODERN_GL_CURRENT_POINT_SHADOW_UNIT = 22;
// Lit programs whose shadow uniforms are remembered; further ones share a scratch entry.
const int MODERN_GL_SHADOW_UNIFORM_PROGRAMS = 32;

void R_ModernGLExecutor_SubmitForwardPlus(modernGLExecutorStats_s &stats);
// False when the clustered decal set does not own the surface (the classic path draws it); true when
// the modern path drew it, or skipped a sealed surface it could not draw and gave the set back.
bool R_ModernGLExecutor_SubmitForwardPlusDecalSurface(const viewDef_s *view, const drawSurf_s *surface);

// The lit command's program gets its shadow, light-image and probe textures and state vectors.
void R_ModernGLExecutor_BindModernShadowTextures(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_BindShadowTextureSlot(const rendererShadowTextureBinding_s &binding, uint32_t fallbackTarget,
                                              int unit, modernGLExecutorStats_s &stats);
// True when a linked program provides every shadow and probe binding with the CPU's block sizes;
// prints the first missing one, prefixed with the label, otherwise.
bool R_ModernGLExecutor_ShadowBindingContractReady(const modernGLShaderProgramInfo_s *info, const char *label);

bool R_ModernGLExecutor_ForwardPlusMaterialSupported(const modernGLSubmitCommand_s &command,
                                                     modernGLExecutorStats_s &stats);
bool R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(const materialResourceTableRecord_s &record,
                                                          const drawPacket_s &packet);
bool R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(const viewDef_s *view, const drawSurf_s *surface);
// The pixel area of a command's scissor (its own, else the view's, else the window's).
int64_t R_ModernGLExecutor_ForwardPlusCommandArea(const modernGLSubmitCommand_s &command);

// The frame's shadow bindings as the lit programs get them, taken once per bindings revision and
// frame (rg_modernGLShadowSnapshotRevision, rg_modernGLShadowSnapshotFrameCount).
extern rendererShadowTextureBindings_s rg_modernGLShadowBindingsSnapshot;

// Forgets the per-program shadow uniforms, the snapshot and the compare-mode memo (shader reloads).
void R_ModernGLExecutor_ForgetShadowBindings();

// Test hooks: a stage blend byte and alpha register value the decal entry point reads instead of the
// material's (blend -1: the material's own), and the number of decal sets given back so far.
extern int rg_modernGLDecalBlendOverrideForTest;
// Test hook: when set, answers the exact single-stage decal question in place of the material's.
extern bool (*rg_modernGLExactDecalSurfaceForTest)(const viewDef_s *view, const drawSurf_s *surface);
extern float rg_modernGLDecalAlphaOverrideForTest;
int R_ModernGLExecutor_DecalSetsUnsealed();
