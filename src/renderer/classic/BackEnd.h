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

// What the back end last bound on one texture unit: the texture of each target and the target
// type enabled on it (0 none, 1 2D, 2 cube map).
struct trackedTextureUnit {
	int32_t current2DMap;
	int32_t current3DMap;
	int32_t currentCubeMap;
	int32_t current2DArray;
	int32_t enabledTarget;
};
static const int MAX_TRACKED_TEXTURE_UNITS = 8;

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
	int32_t currentTextureUnit; // the active unit; a stale value above 7 is refused by its readers
	trackedTextureUnit textureUnits[MAX_TRACKED_TEXTURE_UNITS];
};

extern rbBackEndState_t backEnd;
extern int backEndStartTime;
extern int backEndFinishTime;

// Makes unit the current tracked unit and the active GL texture unit (when a context runs); with
// redundant-state filtering on, nothing when it already is.
void GL_SelectTextureNoClient(int unit);
// Tests see every selection.
extern void (*glSelectTextureNoClientObserver)(int unit);
// Writes "// " and the text into the render system's GL log when one is open.
void RB_LogComment(const char *fmt, ...);

// Runs one frame's command list on the calling thread.
void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds);
// Whether a set-buffer command clears, and with which colour (from r_clear).
bool RB_FrameClearColor(float color[4]);

// The classic back end's services. Until it lands there is nothing to show, no shadow-map
// resource, no per-frame domain state and no GL debug or skinning state to drop.
void RB_ShowImages();
// Applies a stage's draw-state bits; the texture environment mode of the current unit.
void GL_State(int stateBits);
void GL_TexEnv(int envMode);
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
