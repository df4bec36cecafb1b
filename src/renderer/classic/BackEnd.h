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

// What the active unit holds for direct access (uploads, copies), by target: 2D, 3D, cube map, 2D
// array. An entry with all bits set is unknown, so the next bind of that target reaches GL.
static const int NUM_TEXTURE_BINDING_CACHE_ENTRIES = 4;
static const uint32_t TEXTURE_BINDING_UNKNOWN = 0xFFFFFFFFu;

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
	uint32_t textureBindingCache[NUM_TEXTURE_BINDING_CACHE_ENTRIES];
	int32_t textureBindingCacheContext; // the GL context generation the entries belong to
	int32_t glStateBits; // the state word GL_State last applied
	bool forceGlState;   // the next GL_State applies every group
};

extern rbBackEndState_t backEnd;
extern int backEndStartTime;
extern int backEndFinishTime;

// Makes unit the current tracked unit and the active GL texture unit (when a context runs); with
// redundant-state filtering on, nothing when it already is.
void GL_SelectTextureNoClient(int unit);
// Tests see every selection.
extern void (*glSelectTextureNoClientObserver)(int unit);
// The binding cache entry of a texture target; -1 for targets it does not keep.
int RB_TextureBindingCacheSlot(unsigned target);
// Whether GL is known to hold texture on the active unit's target; a cache of another context is
// dropped first.
bool RB_TextureBindingCached(unsigned target, uint32_t texture);
void RB_RecordTextureBinding(unsigned target, uint32_t texture);
// Marks every entry unknown (all bits set): a deleted name may be reused, and code that switches
// the active unit or binds on it behind the cache leaves it unknown.
void RB_InvalidateTextureBindingCache();

// Writes "// " and the text into the render system's GL log when one is open.
void RB_LogComment(const char *fmt, ...);

// Runs one frame's command list on the calling thread.
void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds);
// Whether a set-buffer command clears, and with which colour (from r_clear).
bool RB_FrameClearColor(float color[4]);

// The classic back end's services. Until it lands there is nothing to show, no shadow-map
// resource, no per-frame domain state and no GL debug or skinning state to drop.
void RB_ShowImages();
// Applies a stage's draw-state bits: only the groups that differ from the last word, or all of them
// after GL_ClearStateDelta (for code that changed GL state behind it) or with r_useStateCaching 0.
void GL_State(int stateBits);
void GL_ClearStateDelta();
// The groups GL_State compares; tests see which ones each call applied.
enum glStateGroup_t {
	GLSG_DEPTH_FUNC = 1 << 0,
	GLSG_BLEND = 1 << 1,
	GLSG_DEPTH_MASK = 1 << 2,
	GLSG_COLOR_MASK = 1 << 3,
	GLSG_POLYGON_MODE = 1 << 4,
	GLSG_ALPHA_TEST = 1 << 5,
	GLSG_ALL = (1 << 6) - 1
};
extern void (*glStateObserver)(int stateBits, int appliedGroups);
// The texture environment mode of the current unit.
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
