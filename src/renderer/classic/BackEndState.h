#pragma once

#include <cstdint>

#include "lib/math/Vector.h"
#include "renderer/world/view/ScreenRect.h"

class kaRenderTexture;
struct emptyCommand_t;
struct viewDef_s;
struct viewEntity_s;
struct viewLight_s;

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

// The type of the image last bound on a unit; off the core and ES profiles the unit's 2D or cube
// map enable follows it.
enum trackedTextureType_t : int32_t {
	TRACKED_TEXTURE_NONE = 0,
	TRACKED_TEXTURE_2D = 1,
	TRACKED_TEXTURE_CUBE = 2,
	TRACKED_TEXTURE_3D = 3,
	TRACKED_TEXTURE_2D_ARRAY = 4
};

// What the back end last bound on one texture unit.
struct trackedTextureUnit {
	int32_t current2DMap;
	int32_t current3DMap;
	int32_t currentCubeMap;
	int32_t current2DArray;
	int32_t texEnv;        // the texture environment mode GL_TexEnv last set
	int32_t enabledTarget; // a trackedTextureType_t
};
static const int MAX_TRACKED_TEXTURE_UNITS = 8;

// What the active unit holds for direct access (uploads, copies), by target: 2D, 3D, cube map, 2D
// array. An entry with all bits set is unknown, so the next bind of that target reaches GL.
static const int NUM_TEXTURE_BINDING_CACHE_ENTRIES = 4;
static const uint32_t TEXTURE_BINDING_UNKNOWN = 0xFFFFFFFFu;

// Where the main scene of the window's view was drawn: the context it was drawn in, whether into
// the default framebuffer, and its sample count. The graphics report reads it.
struct rbWindowViewSamples_t {
	int32_t contextGeneration;
	bool fromDefaultFramebuffer;
	int32_t samples;
};

// The fog pass's per-light values.
struct rbFogPassParms_t {
	float color[4];
	float alphaScale;
};

// The face culling modes GL_Cull takes; CULL_UNKNOWN makes the next call apply.
static const int CULL_UNKNOWN = -1;

// The back end's state while a list runs; written only by the thread that runs it.
struct rbBackEndState_t {
	int32_t frameCount;
	const viewDef_s *viewDef;
	backEndCounters_t pc;
	int32_t backEndMsec; // the last list's time

	kaRenderTexture *currentRenderTargets[2]; // the colour render texture (null: default) and its partner

	kaVec4 postProcessSourceSize; // 1/width, 1/height, width, height
	kaRenderTexture *sceneScaleRenderTexture;
	kaVec4 postProcessColorSpace;
	kaVec4 smaaQuality;

	rbWindowViewSamples_t windowViewSamples;

	const viewEntity_s *currentSpace;
	kaScreenRect currentScissor;
	const viewLight_s *vLight;
	int32_t depthFunc; // the pass's depth-function state bits
	float lightTextureMatrix[16];
	rbFogPassParms_t fogPass;

	float lightScale;
	float overBright;

	uint8_t currentRenderCopied;
	uint8_t currentDepthCopied;

	trackedTextureUnit textureUnits[MAX_TRACKED_TEXTURE_UNITS];
	int32_t currentTextureUnit; // a stale value above 7 is refused by its readers
	int32_t faceCulling;        // a GL_Cull mode, or CULL_UNKNOWN
	int32_t glStateBits;        // the state word GL_State last applied
	uint8_t forceGlState;       // the next GL_State applies every group
	int32_t c_copyFrameBuffer;

	// Kept beside the record's own members: the per-list command counts and what the unit of
	// direct access holds.
	int32_t commandCounts[BECOUNT_COUNT];
	uint32_t textureBindingCache[NUM_TEXTURE_BINDING_CACHE_ENTRIES];
	int32_t textureBindingCacheContext; // the GL context generation the entries belong to
};

extern rbBackEndState_t backEnd;
extern int backEndStartTime;
extern int backEndFinishTime;

// Runs one frame's command list on the calling thread.
void RB_ExecuteBackEndCommands(const emptyCommand_t *cmds);
// Presents the frame; the argument is not read.
void RB_SwapBuffers(const void *cmd);
void RB_CopyRender(const void *cmd);
void RB_ShowImages();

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
