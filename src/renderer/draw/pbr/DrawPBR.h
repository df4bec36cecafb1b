#pragma once

#include <cstdint>
#include <vector>

#include "renderer/draw/PBRReceiverServices.h"

class kaImage;
class kaScenePacketFrame;
struct drawInteraction_t;
struct drawSurf_s;
struct shaderStage_t;

/*
	The native PBR path of the classic OpenGL back end: materials with a PBR block that meet the
	native contract get their light interactions from an unshadowed GLSL receiver (one additive draw
	per interaction), one environment pass, their emission from the emission program and, when
	translucent, a coverage pass, a replay of every light and an environment pass. Every other stage
	stays with the classic stage walker. Back-end thread only; all state is file-static.
*/

// The probe frame (rebuilt by either call at most once a frame) and the per-view state.
void RB_GLPBR_PrepareFrame(const kaScenePacketFrame &frame);
void RB_GLPBR_AdoptExecutorFrame();
void RB_GLPBR_BeginView();
// Frees the probe frame, the probe textures and the three programs.
void RB_GLPBR_Shutdown();

// Admission and ownership, for surfaces of the current view.
bool RB_GLPBR_SurfaceOwned(const drawSurf_s *surf);
// Whether the classic interaction decomposition leaves the surface alone in the current pass.
bool RB_GLPBR_DecompositionSkips(const drawSurf_s *surf);
// The albedo image whose alpha gives a perforated PBR surface's coverage in the depth fill; null
// when the path does not own the surface.
kaImage *RB_GLPBR_DepthCoverageImage(const drawSurf_s *surf, const shaderStage_t *stage);
bool RB_GLPBR_NativePassActive();

// Drawing: the unshadowed interactions of one light's chain, a surface's environment pass, and the
// stages the path draws itself (true: the walker skips the stage).
void RB_GLPBR_DrawInteractionChain(const drawSurf_s *chain);
void RB_GLPBR_DrawEnvironment(const drawSurf_s *surf);
bool RB_GLPBR_DrawEmissionStage(const drawSurf_s *surf, int stage);
bool RB_GLPBR_DrawTransparentStage(const drawSurf_s *surf, int stage);

// The two "OpenGL: native PBR ..." lines of gfxInfo.
void RB_GLPBR_PrintInfo();

// The stubs of a disabled experimental back end; nothing calls them.
void R_Exp_Init();
void RB_Exp_DrawInteractions();

// One frame's statistics; frame 0 is none. The reason texts are "none" when nothing was recorded.
struct glPBRStats_s {
	int32_t frame;
	uint32_t admitted;
	uint32_t declined;
	uint32_t interactions;
	uint32_t mapped;
	uint32_t environmentDraws;
	uint32_t emissionDraws;
	uint32_t transparent;
	uint32_t transparentLights;
	uint32_t baked;
	const char *lastDecline;
	const char *translucentView;
	const char *parallaxDecline;
};
extern glPBRStats_s g_glPBRStats;
extern glPBRStats_s g_glPBRLastStats;
extern uint32_t g_glPBRProbeGeneration;
extern int g_glPBRProbeFrameViews;
extern uint32_t g_glPBRProbeRecordTexture;
extern uint32_t g_glPBRProbeIndexTexture;

// The probe index texture's texels, 1024 a row: each index as a float, none (0xFFFFFFFF) and the
// padding -1; returns the row count (at least 1).
int RB_GLPBR_ProbeIndexTexels(const std::vector<uint32_t> &indices, std::vector<float> &texels);
// Linked flags of the receiver, environment and emission programs.
bool RB_GLPBR_ProgramLinked(int which);

/*
	Settable for tests: what the context offers beyond glConfig, programs forced to fail, and a
	hook told of every interaction a PBR receiver draws. Null entries keep the real answers.
*/
struct glPBRHooks_s {
	bool (*textureLodAvailable)();
	// Names a program ("builtin/pbr_emission") whose build fails.
	bool (*programFails)(const char *name);
	void (*interactionDrawn)(const drawInteraction_t *interaction);
	// Answers RB_GLPBR_ChainHasOwned in place of admission.
	bool (*chainHasOwned)(const drawSurf_s *chain);
	// Answers RB_GLPBR_SurfaceOwned in place of admission.
	bool (*surfaceOwned)(const drawSurf_s *surf);
};
extern glPBRHooks_s glPBRHooks;

// The shader source of a text: its first line with the newline, the prologue, the rest, the
// library (empty strings for absent ones). False when the text has no newline or does not begin
// with "#version".
bool RB_GLPBR_SplitShaderSource(const char *text, int length, const char *prologue, const char *library,
                                const char *strings[4], int lengths[4]);
// Sources and compiles one shader object; false (with the warning) for a text without a leading
// "#version" line or a failed compile.
bool RB_GLPBR_CompileShader(uint32_t shader, const char *text, int length, const char *prologue,
                            const char *library, const char *name, const char *stage);
