#pragma once

#include <cstdint>

class kaRenderTexture;
struct emptyCommand_t;
struct viewDef_s;

// What the back end drew in the frame; the render system books and zeroes them when it completes.
struct backEndCounters_t {
	int32_t c_surfaces;
	int32_t c_unused[4];
	int32_t c_drawElements;
	int32_t c_drawIndexes;
	int32_t c_drawVertexes;
	int32_t c_drawRefIndexes;
	int32_t c_drawRefVertexes;
	int32_t c_shadowElements;
	int32_t c_shadowIndexes;
	int32_t c_shadowVertexes;
	int32_t c_vboIndexes;
	float maxLightValue;
	int32_t msec;
};

// The command kinds the back end counts per list.
enum backEndCommandCount_t {
	BECOUNT_VIEWS_3D,
	BECOUNT_VIEWS_2D,
	BECOUNT_SET_BUFFER,
	BECOUNT_SWAP,
	BECOUNT_COPY_RENDER,
	BECOUNT_SPECIAL_EFFECTS,
	BECOUNT_OTHER,
	BECOUNT_COUNT
};

// The back end's state record.
struct rbBackEndState_t {
	const viewDef_s *viewDef;
	kaRenderTexture *currentRenderTargets[2]; // the bound render-target pair
	int32_t frameCount;
	int32_t glContextGeneration; // the generation it last drew in
	bool drawsSceneToDefaultFramebuffer; // else into its scene target
	int32_t sceneTargetSamples;
	int32_t backEndMsec;
	backEndCounters_t pc;
	float lightScale;
	int32_t commandCounts[BECOUNT_COUNT];
};

extern rbBackEndState_t backEnd;
extern int backEndStartTime;
extern int backEndFinishTime;

// Runs one frame's command list on the calling thread.
void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds);
// Whether a set-buffer command clears, and with which colour (from r_clear).
bool RB_FrameClearColor(float color[4]);

// The classic back end's services. Until it lands there is nothing to show, no shadow-map
// resource, no per-frame domain state and no GL debug or skinning state to drop.
void RB_ShowImages();
void RB_ShutdownShadowMapResources();
void R_ClassicGuiDomain_ResetFrame();
void R_ClassicCinematicPostDomain_ResetFrame();
void R_ClassicSpecialFrameDomain_ResetFrame();
void R_ClassicWorldAmbientDomain_ResetFrame();
void R_ClassicInteractionDomain_ResetFrame();
void R_ClassicFogBlendDomain_ResetFrame();
void R_ClassicSubviewDomain_ResetFrame();
void R_GpuSkinning_ContractShutdown();
void R_GLDebugOutput_Shutdown();
