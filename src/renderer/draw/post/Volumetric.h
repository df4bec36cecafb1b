#pragma once

#include <cstdint>

/*
	Volumetric lighting: every light the classic interaction pass draws also ray-marches its light
	volume through a uniform haze into an additive scatter buffer (half or full resolution), sampling
	the light's projection and falloff images and, for a shadow-mapped light, its shadow map; after the
	opaque passes the buffer is upsampled with a depth-aware filter over the view and the scene is
	darkened by the haze's transmittance.

	The front half (R_Volumetric_...) is plain computation: settings from the cvars, light records,
	classification, statistics, the status report and the configuration signature; it makes no GL
	call. The GL half (RB_Volumetric_...) owns the programs, images and target and draws the passes.
	Both run on the thread that executes the back-end command list; nothing here is locked.
*/

class kaCmdArgs;
class kaCVar;
class kaImage;
class kaRenderTexture;
struct shadowMapProjectedLightState_s;
struct viewDef_s;
struct viewLight_s;

enum volumetricLightOutcome_e : int32_t {
	VOLUMETRIC_SHADOW_MAPPED = 0,
	VOLUMETRIC_UNSHADOWED = 1,
	VOLUMETRIC_STENCIL_UNSHADOWED = 2,
	VOLUMETRIC_SKIPPED_STENCIL = 3,
	VOLUMETRIC_SKIPPED_NO_MAP = 4,
	VOLUMETRIC_SKIPPED_DISTANCE = 5,
	VOLUMETRIC_SKIPPED_BUDGET = 6,
	VOLUMETRIC_SKIPPED_NO_STAGE = 7,
	VOLUMETRIC_SKIPPED_FAILED = 8,
};
inline constexpr int VOLUMETRIC_OUTCOMES = 9;

enum volumetricShadowKind_e : int32_t {
	VOLUMETRIC_SHADOW_NONE = 0,
	VOLUMETRIC_SHADOW_PROJECTED = 1, // a cascaded or single projected map in the shadow atlas
	VOLUMETRIC_SHADOW_POINT = 2,     // a cube map
};

inline constexpr int VOLUMETRIC_MAX_STAGES = 4;
inline constexpr int VOLUMETRIC_MAX_CASCADES = 4;
inline constexpr int VOLUMETRIC_MAX_STEPS = 16;

// The effective settings of one view.
struct volumetricViewSettings_s {
	bool requested;     // master and leaf cvars both on
	bool effective;     // the view scatters
	const char *reason; // why it does not, a static text; "" while effective
	float density;
	float scatter; // intensity x density
	float anisotropy;
	float maxDistance;
	int steps;
	int divisor; // 1 or 2
	int stencilLights;
	int maxLights; // 0: no limit
	float jitter;  // 0, 0.25, 0.5 or 0.75
	bool debug;
};

// What one view did; a frame record merges the views of one frame.
struct volumetricViewStats_s {
	int frame;
	int views;
	int lights; // lights classified
	int passes; // quads drawn
	int outcomes[VOLUMETRIC_OUTCOMES];
	int targetWidth;
	int targetHeight;
	bool effective;
	const char *decline;
};

// Filled from the shadow-map pass just drawn; a zero kind means no shadow map.
struct volumetricShadowParams_s {
	volumetricShadowKind_e kind;
	kaImage *shadowImage; // the projected atlas depth image, or the point light's cube
	int cascadeCount;     // 1..4
	// Row r of cascade c: the plane whose dot product with (world, 1) is clip coordinate r.
	float cascadeRows[VOLUMETRIC_MAX_CASCADES][4][4];
	float atlasRects[VOLUMETRIC_MAX_CASCADES][4]; // u0, v0, u1, v1 in atlas coordinates
	float splitDepths[VOLUMETRIC_MAX_CASCADES];   // view depths where the next cascade starts
	float biases[VOLUMETRIC_MAX_CASCADES];
	float pointFarDistance; // at least 1
	float pointBias;
	float pointSingleChannel; // 1: one-channel depth; 0: packed in red and green
};

struct volumetricLightStage_s {
	kaImage *image;
	float projS[4];
	float projT[4];
	float projQ[4];
	float falloff[4];
	float color[4]; // r, g, b, 1
};

// What one light contributes.
struct volumetricLightRecord_s {
	int stageCount;
	volumetricLightStage_s stages[VOLUMETRIC_MAX_STAGES];
	float origin[4]; // w 0 for parallel lights, else 1
	float boundsMin[4];
	float boundsMax[4];
	kaImage *falloffImage;
};

// The view being drawn.
struct rbVolumetricView_s {
	const viewDef_s *view;
	volumetricViewSettings_s settings;
	volumetricViewStats_s stats;
	bool active; // begun and not yet composited
	bool depthCopied;
	bool targetCleared;
	int viewportX, viewportY, viewportWidth, viewportHeight; // window pixels
	int targetWidth, targetHeight;
	int lightsInjected;
	float clipToWorld[16]; // column-major, uploaded untransposed
	float eye[4];
	float forward[4];
};

inline constexpr int VOLUMETRIC_UNIFORMS = 30;
inline constexpr int VOLUMETRIC_PROGRAMS = 4;

enum volumetricProgramKind_e {
	VOLUMETRIC_PROGRAM_INJECT = 0,
	VOLUMETRIC_PROGRAM_INJECT_PROJECTED = 1,
	VOLUMETRIC_PROGRAM_INJECT_POINT = 2,
	VOLUMETRIC_PROGRAM_COMPOSITE = 3,
};

struct rbVolumetricProgram_s {
	unsigned program;
	unsigned vertexShader;
	unsigned fragmentShader;
	int generation; // the GL context generation it was built in
	bool failed;
	int uniforms[VOLUMETRIC_UNIFORMS]; // -1 when absent, in the order of rbVolumetricUniformNames
};

struct rbVolumetricSavedState_s {
	int viewport[4];
	int scissor[4];
	bool scissorTest;
	bool stencilTest;
	bool depthTest;
	int faceCulling;
};

extern const char *const rbVolumetricUniformNames[VOLUMETRIC_UNIFORMS];
extern const char *const rbVolumetricProgramNames[VOLUMETRIC_PROGRAMS];

extern kaCVar r_volumetricIntensity;
extern kaCVar r_volumetricAnisotropy;
extern kaCVar r_volumetricSunIntensity;
extern kaCVar r_volumetricResolution;
extern kaCVar r_volumetricStencilLights;
extern kaCVar r_volumetricMaxLights;
extern kaCVar r_volumetricSubviews;
extern kaCVar r_volumetricDebug;

// The latest frame's record per back end (0 OpenGL, 1 Vulkan) and its name ("" until published).
extern volumetricViewStats_s rg_volumetricStats[2];
extern const char *rg_volumetricStatsBackend[2];

extern rbVolumetricView_s rbVolumetricView;
extern rbVolumetricProgram_s rbVolumetricPrograms[VOLUMETRIC_PROGRAMS];
extern kaRenderTexture *rbVolumetricScatterTarget;
extern kaImage *rbVolumetricScatterImage;
extern kaImage *rbVolumetricDepthImage;

// Front half.
const char *R_Volumetric_OutcomeName(volumetricLightOutcome_e outcome);
bool R_Volumetric_OutcomeScatters(volumetricLightOutcome_e outcome);
bool R_Volumetric_Requested();
void R_Volumetric_BuildViewSettings(const viewDef_s *view, const char *reason, volumetricViewSettings_s &settings);
// False for a null view or a singular matrix.
bool R_Volumetric_ViewTransforms(const viewDef_s *view, float clipToWorld[16], float eye[4], float forward[4]);
// True when at least one stage entry was stored.
bool R_Volumetric_BuildLightRecord(const viewLight_s *light, float lightScale, float overBright,
                                   volumetricLightRecord_s &record);
volumetricLightOutcome_e R_Volumetric_ClassifyLight(const volumetricViewSettings_s &settings, const viewDef_s *view,
                                                    const volumetricLightRecord_s &record,
                                                    volumetricShadowKind_e kind, bool stencilShadowed,
                                                    bool missingMap, int lightsInjected);
void R_Volumetric_FillProjectedShadow(const shadowMapProjectedLightState_s &state, const float atlasRects[][4],
                                      volumetricShadowParams_s &params);
void R_Volumetric_TargetExtent(const volumetricViewSettings_s &settings, int width, int height, int &targetWidth,
                               int &targetHeight);
void R_Volumetric_PackViewParams(const volumetricViewSettings_s &settings, float params0[4], float params1[4]);
void R_Volumetric_BeginViewStats(volumetricViewStats_s &stats, const volumetricViewSettings_s &settings);
void R_Volumetric_CountOutcome(volumetricViewStats_s &stats, volumetricLightOutcome_e outcome);
void R_Volumetric_PublishViewStats(const char *backendName, const volumetricViewStats_s &stats);
void R_Volumetric_PrintStatus();
void R_Volumetric_PrintStatus_f(const kaCmdArgs &args);
// 0 while off; otherwise odd, and it changes with every setting that changes what is drawn.
int R_Volumetric_ConfigSignature();
// Registers "rendererVolumetricStatus".
void R_Volumetric_RegisterCommands();

// GL half.
void RB_Volumetric_GL_BeginView(const viewDef_s *view);
// Turns the current view off; reason is a literal.
void RB_Volumetric_GL_DeclineView(const char *reason);
void RB_Volumetric_GL_InjectLight(const viewLight_s *light, const volumetricShadowParams_s *shadowParams,
                                  bool stencilShadowed, bool missingMap);
void RB_Volumetric_GL_Composite();
// Frees the programs and the scatter target; called when the scene post-processing shuts down.
void RB_Volumetric_GL_Shutdown();

rbVolumetricProgram_s *RB_Volumetric_Program(int kind);
void RB_Volumetric_FreeProgram(rbVolumetricProgram_s &program);
void RB_Volumetric_PrintInfoLog(unsigned object, const char *stage, const char *programName);
void RB_Volumetric_BeginPass(rbVolumetricSavedState_s &saved);
void RB_Volumetric_EndPass(const rbVolumetricSavedState_s &saved);
void RB_Volumetric_DrawQuad();
void RB_Volumetric_BindTargetAndClear(rbVolumetricView_s &view);
bool RB_Volumetric_EnsureResources(rbVolumetricView_s &view);

// Test hook: while set, the fragment text of every program is replaced by one that fails to compile.
extern bool rbVolumetricForceCompileFailure;
