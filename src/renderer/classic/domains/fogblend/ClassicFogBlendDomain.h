#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"

/*
	The classic fog/blend domain: the fog and blend light phase of a complete 3D view as sealed
	records. Per view its fog and blend lights; per light the surfaces it touches and its stages
	(the blend material's stages, or the one fog stage); per surface and stage one primitive, plus
	one frustum cap per fog light. All records live in fixed pools of one static state object; a
	parent holds its children as (first index, count) into the child pool, filled in order. The
	domain keeps its own texture table with the shared handle rule. Render thread only.
*/

class kaImage;
class kaScenePacketFrame;
struct drawSurf_s;
struct srfTriangles_s;
struct viewDef_s;

static const int CLASSIC_FOG_BLEND_MAX_VIEWS = 64;
static const int CLASSIC_FOG_BLEND_MAX_LIGHTS = 4096;
static const int CLASSIC_FOG_BLEND_MAX_SURFACES = 4096;
static const int CLASSIC_FOG_BLEND_MAX_LIGHT_STAGES = 8192;
static const int CLASSIC_FOG_BLEND_MAX_PRIMITIVES = 16384;
static const int CLASSIC_FOG_BLEND_MAX_TEXTURES = 8192;
// The counts a back end reports with an ownership claim.
static const int CLASSIC_FOG_BLEND_NUM_CLAIM_COUNTS = 6;
static const int CLASSIC_FOG_BLEND_NUM_RECEIVERS = 3;

static_assert(CLASSIC_FOG_BLEND_MAX_VIEWS == CLASSIC_DOMAIN_MAX_VIEWS, "the shared view pool size");
static_assert(CLASSIC_FOG_BLEND_MAX_TEXTURES == CLASSIC_DOMAIN_MAX_TEXTURES, "the shared texture table size");

enum classicFogBlendDomainLightKind_t : int32_t { CFBK_FOG = 0, CFBK_BLEND = 1 };

enum classicFogBlendDomainReceiver_t : int32_t { CFBR_GLOBAL = 0, CFBR_LOCAL = 1, CFBR_FRUSTUM = 2 };

enum classicFogBlendDomainLightDisposition_t : int32_t {
	CFBL_DRAW = 0,
	CFBL_SKIP_BLEND = 1,
	CFBL_MISSING_GLOBAL_CHAIN = 2
};

enum classicFogBlendDomainLightStageDisposition_t : int32_t {
	CFBS_DRAW = 0,
	CFBS_INACTIVE_CONDITION = 1,
	CFBS_SKIP_BLEND = 2,
	CFBS_MISSING_GLOBAL_CHAIN = 3
};

enum classicFogBlendDomainPrimitiveKind_t : int32_t {
	CFBP_FOG_RECEIVER = 0,
	CFBP_FOG_CAP = 1,
	CFBP_BLEND_RECEIVER = 2
};

// A consumer counts every primitive whose disposition is not draw, and draws none of them.
enum classicFogBlendDomainPrimitiveDisposition_t : int32_t {
	CFBD_DRAW = 0,
	CFBD_INACTIVE_STAGE = 1,
	CFBD_SKIP_BLEND = 2,
	CFBD_MISSING_GLOBAL_CHAIN = 3
};

// GL 0, Vulkan 1, as every domain numbers them.
typedef classicDomainBackend_t classicFogBlendDomainBackend_t;

enum classicFogBlendDomainFailure_t : int32_t {
	CFBF_NONE = 0,
	CFBF_UNAVAILABLE = 1,
	CFBF_SCENE_PACKET_OVERFLOW = 2,
	CFBF_VIEW_POOL_OVERFLOW = 3,
	CFBF_LIGHT_POOL_OVERFLOW = 4,
	CFBF_SURFACE_POOL_OVERFLOW = 5,
	CFBF_LIGHT_STAGE_POOL_OVERFLOW = 6,
	CFBF_PRIMITIVE_POOL_OVERFLOW = 7,
	CFBF_TEXTURE_POOL_OVERFLOW = 8,
	CFBF_UNSUPPORTED_VIEW = 9,
	CFBF_UNSUPPORTED_STATE = 10,
	CFBF_INVALID_SCENE_RANGE = 11,
	CFBF_INVALID_FOG_BLEND_PASS = 12,
	CFBF_INVALID_DRAW_RANGE = 13,
	CFBF_SOURCE_PACKET_MISMATCH = 14,
	CFBF_INVALID_DRAW_PACKET = 15,
	CFBF_MISSING_GEOMETRY_RECORD = 16,
	CFBF_MISSING_INSTANCE_RECORD = 17,
	CFBF_MISSING_LIGHT_SHADER = 18,
	CFBF_MISSING_SHADER_REGISTERS = 19,
	CFBF_MISSING_LIGHT_STAGE = 20,
	CFBF_REGISTER_OUT_OF_RANGE = 21,
	CFBF_NONFINITE_VALUE = 22,
	CFBF_FOG_FRUSTUM_GEOMETRY = 23,
	CFBF_DEFORM = 24,
	CFBF_DEFORM_CONTRACT = 25,
	CFBF_SKINNING = 26,
	CFBF_SPECIAL_SURFACE = 27,
	CFBF_DEPTH_HACK = 28,
	CFBF_NEGATIVE_SCALE = 29,
	CFBF_UNSUPPORTED_MATERIAL = 30,
	CFBF_UNSUPPORTED_RENDER_STATE = 31,
	CFBF_DYNAMIC_RESOURCE = 32,
	CFBF_MISSING_RESOURCE = 33,
	CFBF_DEFAULTED_RESOURCE = 34,
	CFBF_UNLOADED_RESOURCE = 35,
	CFBF_BACKEND_NOT_READY = 36,
	CFBF_BACKEND_COVERAGE_MISMATCH = 37,
	CFBF_BACKEND_REJECTED = 38,
	CFBF_NUM_FAILURES = 39
};

// Each answers the value's text, "unknown" for any other value.
const char *ClassicFogBlendDomainLightKind_Name(int kind);
const char *ClassicFogBlendDomainReceiver_Name(int receiver);
const char *ClassicFogBlendDomainLightDisposition_Name(int disposition);
const char *ClassicFogBlendDomainLightStageDisposition_Name(int disposition);
const char *ClassicFogBlendDomainPrimitiveKind_Name(int kind);
const char *ClassicFogBlendDomainPrimitiveDisposition_Name(int disposition);
const char *ClassicFogBlendDomainFailure_Name(int failure);
const char *ClassicFogBlendDomainBackend_Name(int backend);

// Encodings of the stage and primitive state; the back end maps them to its API.
enum classicFogBlendBlendFactor_t : int32_t {
	CFB_BLEND_ZERO = 0,
	CFB_BLEND_ONE = 1,
	CFB_BLEND_SRC_COLOR = 2,
	CFB_BLEND_ONE_MINUS_SRC_COLOR = 3,
	CFB_BLEND_DST_COLOR = 4,
	CFB_BLEND_ONE_MINUS_DST_COLOR = 5,
	CFB_BLEND_SRC_ALPHA = 6,
	CFB_BLEND_ONE_MINUS_SRC_ALPHA = 7,
	CFB_BLEND_DST_ALPHA = 8,
	CFB_BLEND_ONE_MINUS_DST_ALPHA = 9,
	CFB_BLEND_SRC_ALPHA_SATURATE = 10
};
static const int32_t CFB_BLEND_OP_ADD = 0;
enum classicFogBlendCompare_t : int32_t {
	CFB_COMPARE_LESS = 1,
	CFB_COMPARE_EQUAL = 2,
	CFB_COMPARE_LESS_EQUAL = 3,
	CFB_COMPARE_GREATER_EQUAL = 6,
	CFB_COMPARE_ALWAYS = 7
};
enum classicFogBlendCull_t : int32_t { CFB_CULL_TWO_SIDED = 0, CFB_CULL_FRONT_SIDED = 1, CFB_CULL_BACK_SIDED = 2 };
static const int32_t CFB_COLOR_MASK_ALL = 15; // bit 0 red, 1 green, 2 blue, 3 alpha

// Why a view failed and where; a locating field that does not apply is -1.
struct classicFogBlendBuildError_s {
	int32_t failure; // classicFogBlendDomainFailure_t
	int32_t detail;
	int32_t pass;       // the fog/blend pass in the packet frame
	int32_t drawPacket; // the draw packet under examination
	int32_t light;      // the light's ordinal in the view
	int32_t receiver;   // the surface's position in its chain
	int32_t stage;      // the stage index in the light material
};

// Per back end: the ownership state, a fallback's reason and detail, and the six counts reported.
struct classicFogBlendDomainBackendView_s {
	classicDomainOwnership_t state;
	int32_t failure; // classicFogBlendDomainFailure_t
	int32_t detail;
	int32_t fogReceivers, fogCaps, blendDraws, noopPrimitives, noopStages, noopLights;
};

/*
	A view record. Its head is the shared frame's (view definition, scene index, ready, the failure
	reason and detail mirroring the error, the seal, and the per-back-end states), so the shared
	ownership protocol runs on it; BackendView gives one back end's part in the domain's form.
*/
struct classicFogBlendDomainView_s {
	classicDomainViewHead_s head;
	int32_t passIndex; // -1 until found
	int32_t firstLight, numLights;
	int32_t fogLights, blendLights, noopLights;
	int32_t firstSurface, numSurfaces;
	int32_t receivers[CLASSIC_FOG_BLEND_NUM_RECEIVERS]; // global, local, frustum
	int32_t firstStage, numStages;
	int32_t activeStages, inactiveStages, noopStages;
	int32_t firstPrimitive, numPrimitives;
	int32_t drawablePrimitives, noopPrimitives;
	int32_t fogReceivers, fogCaps, blendDraws;
	int32_t expectedDraws;
	int32_t deformReceivers;
	int32_t viewport[4]; // x1, y1, x2, y2
	int32_t scissor[4];
	float projection[16];
	bool useScissor;
	bool skipBlend;
	classicFogBlendBuildError_s error; // reason 0 while ready
};
// One back end's state, reason, detail and reported counts; all zero for an invalid back end.
classicFogBlendDomainBackendView_s R_ClassicFogBlendDomain_BackendView(const classicFogBlendDomainView_s *view,
                                                                      int backend);

struct classicFogBlendDomainLight_s {
	int32_t lightIndex; // ordinal in the view definition's light list, counting every light
	classicFogBlendDomainLightKind_t kind;
	classicFogBlendDomainLightDisposition_t disposition;
	int32_t firstSurface, numSurfaces;
	int32_t receivers[CLASSIC_FOG_BLEND_NUM_RECEIVERS];
	int32_t firstStage, numStages, activeStages, inactiveStages, noopStages;
	int32_t firstPrimitive, numPrimitives, drawablePrimitives, noopPrimitives, fogReceivers, fogCaps, blendDraws;
	int32_t scissor[4];
	float lightProject[4][4]; // blend lights, world space
	float fogPlane[4];        // fog lights, world space
	float fogPlanes[4][4];    // distance, lateral, entry, fade
	float fogColor[4];
	float fogDistance;
	float fogDensity;
	classicDomainTextureHandle falloffTexture;
	classicDomainTextureHandle fogTexture, fogEnterTexture;
	bool hasGlobalChain;
	int32_t deformReceivers;
	uint64_t deformHash;
	uint64_t hash;
};

struct classicFogBlendDomainLightStage_s {
	int32_t light;      // pool index
	int32_t stageIndex; // in the light material; 0 for the fog stage
	classicFogBlendDomainLightStageDisposition_t disposition;
	int32_t firstPrimitive, numPrimitives, drawablePrimitives, noopPrimitives;
	float condition;
	float color[4];
	float textureMatrix[2][4]; // rows s and t
	classicDomainTextureHandle image, falloff, fog, fogEnter;
	bool blendEnable;
	int32_t srcColor, dstColor, colorOp, srcAlpha, dstAlpha, alphaOp;
	bool depthTest, depthWrite;
	int32_t depthCompare, cull;
	int32_t colorMask;
	bool alphaTest;
	int32_t alphaCompare;
	float alphaReference;
	bool hasTextureMatrix;
	bool fogStage;
	uint64_t hash;
};

struct classicFogBlendDomainSurface_s {
	const drawSurf_s *surface;
	const srfTriangles_s *geometry;
	int32_t drawPacket;
	int32_t light; // pool index
	int32_t runningIndex; // packet index within the light
	int32_t chainPosition;
	classicFogBlendDomainReceiver_t receiver;
	int32_t geometryRecord, instanceRecord;
	int32_t numVertices, reserved0, numIndexes, reserved1; // reserved values are always 0
	int32_t scissor[4];
	float modelMatrix[16];
	float modelViewMatrix[16];
	bool hasVertexCache, hasIndexCache;
	int32_t deformRole, deformOutcome; // zero when the material does not deform
	uint64_t deformHash;
	uint64_t hash;
};

struct classicFogBlendDomainPrimitive_s {
	const drawSurf_s *surface;      // null for a fog cap
	const srfTriangles_s *geometry; // a fog cap's: the light's frustum triangles
	int32_t light, stage, surfaceIndex; // pool indices; surface -1 for a fog cap
	classicFogBlendDomainPrimitiveKind_t kind;
	classicFogBlendDomainReceiver_t receiver;
	classicFogBlendDomainPrimitiveDisposition_t disposition;
	int32_t geometryRecord, instanceRecord; // -1 for a fog cap
	int32_t numVertices, reserved0, numIndexes, reserved1;
	int32_t scissor[4];
	bool depthTest, depthWrite;
	int32_t depthCompare, cull;
	float modelMatrix[16];
	float modelViewMatrix[16];
	float blendPlanes[4][4];     // blend receivers: the light's projection in model space
	float fogTexgen[2][2][4];    // fog primitives: unit, coordinate (s, t), plane
	uint64_t hash;
};

// The texture entries are the shared table's (48 bytes).
typedef classicDomainTextureEntry_s classicFogBlendDomainTexture_s;
static_assert(sizeof(classicFogBlendDomainTexture_s) == 48, "texture entry layout");

/*
	A back end's coverage is the shared record. Its sums are indexed by classicFogBlendCoverageSum_t:
	on ownership they add the view's lights and surfaces and the six counts drawn, on a fallback the
	view's own counts.
*/
typedef classicDomainCoverage_s classicFogBlendDomainBackendCoverage_s;
enum classicFogBlendCoverageSum_t : int32_t {
	CFBC_FOG_RECEIVERS = 0,
	CFBC_FOG_CAPS = 1,
	CFBC_BLEND_DRAWS = 2,
	CFBC_NOOP_PRIMITIVES = 3,
	CFBC_NOOP_STAGES = 4,
	CFBC_NOOP_LIGHTS = 5,
	CFBC_LIGHTS = 6,
	CFBC_SURFACES = 7,
	CFBC_NUM_SUMS = 8
};
static_assert(CFBC_NUM_SUMS <= CLASSIC_DOMAIN_MAX_COUNTS, "the sums fit the shared record");

struct classicFogBlendDomainStats_s {
	classicDomainStatsHead_s head; // prepared, valid, overflow
	int32_t scenes, views, ready, fallback;
	int32_t lights, fog, blend, noopLights;
	int32_t surfaces, global, local, frustum;
	int32_t stages, active, inactive, noopStages;
	int32_t primitives, drawable, noop, fogReceivers, fogCaps, blendDraws;
	int32_t textures;
	int32_t deformReceivers;
	int32_t failures[CFBF_NUM_FAILURES];
	uint64_t frameHash;
	classicFogBlendDomainBackendCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS]; // GL, Vulkan
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

// Empties every pool and the statistics, advances the texture generation, status "empty".
void R_ClassicFogBlendDomain_ResetFrame();
// Resets, then builds a view record for every world view with a fog/blend pass; a view that fails
// any check keeps only its error and is drawn the classic way.
void R_ClassicFogBlendDomain_PrepareFrame(const kaScenePacketFrame &frame);
const classicFogBlendDomainStats_s *R_ClassicFogBlendDomain_Stats();
// The back end's coverage, or a static all-zero record for an invalid back end.
const classicFogBlendDomainBackendCoverage_s *R_ClassicFogBlendDomain_BackendCoverage(int backend);

// Lookups, read only; view lookups answer ready and failed views alike.
int R_ClassicFogBlendDomain_NumViews();
const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_ViewByIndex(int index);
const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_ViewForScenePacket(int sceneIndex);
const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_FindView(const viewDef_s *viewDef);

// Child accessors: null unless the parent lies in its pool below the count in use (a view must also
// be ready), the index lies in [0, count) and the parent's range lies inside the child pool in use.
const classicFogBlendDomainLight_s *R_ClassicFogBlendDomain_ViewLight(const classicFogBlendDomainView_s *view,
                                                                      int index);
const classicFogBlendDomainLightStage_s *R_ClassicFogBlendDomain_LightStage(const classicFogBlendDomainLight_s *light,
                                                                            int index);
const classicFogBlendDomainPrimitive_s *R_ClassicFogBlendDomain_ViewPrimitive(const classicFogBlendDomainView_s *view,
                                                                              int index);
// The entry of a handle of this frame whose image is still the same image, loaded, not defaulted
// and not a render target; else null.
const classicFogBlendDomainTexture_s *R_ClassicFogBlendDomain_ResolveTexture(classicDomainTextureHandle handle);

// A back end's claim of a view with the six counts it drew; true only for the first claim that
// matches the prepared counts. A repeated claim is a duplicate and answers false.
bool R_ClassicFogBlendDomain_RecordOwned(const viewDef_s *viewDef, int backend, int32_t fogReceivers, int32_t fogCaps,
                                         int32_t blendDraws, int32_t noopPrimitives, int32_t noopStages,
                                         int32_t noopLights);
// A back end drew the view the classic way (reason 0 is stored as "backend-rejected").
void R_ClassicFogBlendDomain_RecordBackendFallback(const viewDef_s *viewDef, int backend, int failure, int detail);
