#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/shadows/ShadowMapProjectedState.h"

/*
	The classic interaction domain: every light interaction of a 3D view as sealed records. Per view
	its lights; per light the receiving surfaces of its local, global and translucent chains and its
	shadow work (stencil casters, shadow-map passes and their casters, alpha-tested caster stages);
	per surface the bump/diffuse/specular primitives the classic interaction path would draw. All
	records live in fixed pools of one static state object; a parent holds its children as
	(first index, count) into the shared child pool, filled in order. Indexes inside records are
	pool indexes; hashes make light and surface indexes relative to the view's first ones, so equal
	content at other pool positions hashes equal. Render thread only.
*/

class kaImage;
struct drawSurf_s;
struct srfTriangles_s;
struct viewDef_s;
struct viewLight_s;

static const int CLASSIC_INTERACTION_MAX_VIEWS = 64;
static const int CLASSIC_INTERACTION_MAX_LIGHTS = 4096;
static const int CLASSIC_INTERACTION_MAX_SURFACES = 4096;
static const int CLASSIC_INTERACTION_MAX_PRIMITIVES = 16384;
static const int CLASSIC_INTERACTION_MAX_SHADOW_CASTERS = 4096;
static const int CLASSIC_INTERACTION_MAX_SHADOW_ALPHA_STAGES = 8192;
static const int CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES = 8192;
static const int CLASSIC_INTERACTION_MAX_TEXTURES = 8192;
static const int CLASSIC_INTERACTION_TEXTURE_CACHE_SIZE = 16384;
static const int CLASSIC_INTERACTION_NUM_SHADOW_CHAINS = 10;
static const int CLASSIC_INTERACTION_NUM_RECEIVERS = 3;
static const int CLASSIC_INTERACTION_NUM_LIGHT_FEATURES = 7;
// The counts a back end reports with an ownership claim.
static const int CLASSIC_INTERACTION_NUM_CLAIM_COUNTS = 8;

static_assert(CLASSIC_INTERACTION_MAX_VIEWS == CLASSIC_DOMAIN_MAX_VIEWS, "the shared view pool size");
static_assert(CLASSIC_INTERACTION_MAX_TEXTURES == CLASSIC_DOMAIN_MAX_TEXTURES, "the shared texture table size");
static_assert(CLASSIC_INTERACTION_NUM_CLAIM_COUNTS <= CLASSIC_DOMAIN_MAX_COUNTS, "claims fit the shared head");

// The light's three interaction chains; the scene packets carry them as receiver classes 1, 2, 3.
enum classicInteractionDomainReceiver_t : int32_t { CIDR_LOCAL = 0, CIDR_GLOBAL = 1, CIDR_TRANSLUCENT = 2 };

enum classicInteractionDomainPrimitiveDisposition_t : int32_t {
	CIDP_DRAW = 0,
	CIDP_NOOP_INACTIVE_LIGHT = 1,
	CIDP_NOOP_INACTIVE_SURFACE = 2,
	CIDP_NOOP_MISSING_BUMP = 3,
	CIDP_NOOP_BLACK = 4
};

enum classicInteractionDomainDepth_t : int32_t { CIDD_EQUAL = 0, CIDD_LESS_OR_EQUAL = 1 };

enum classicInteractionDomainShadowMode_t : int32_t {
	CIDS_NONE = 0,
	CIDS_STENCIL = 1,
	CIDS_PROJECTED = 2,
	CIDS_POINT = 3,
	CIDS_HYBRID = 4
};

// A light's shadow chains; the scene packets' caster class is the chain plus one.
enum classicInteractionDomainShadowChain_t : int32_t {
	CIDC_STENCIL_GLOBAL = 0,
	CIDC_STENCIL_LOCAL = 1,
	CIDC_MAP_GLOBAL_STATIC = 2,
	CIDC_MAP_LOCAL_STATIC = 3,
	CIDC_MAP_GLOBAL_DYNAMIC = 4,
	CIDC_MAP_LOCAL_DYNAMIC = 5,
	CIDC_MAP_GLOBAL_TRANSLUCENT = 6,
	CIDC_MAP_LOCAL_TRANSLUCENT = 7,
	CIDC_SUPPLEMENT_GLOBAL = 8,
	CIDC_SUPPLEMENT_LOCAL = 9
};

// GL 0, Vulkan 1, as every domain numbers them.
typedef classicDomainBackend_t classicInteractionDomainBackend_t;

enum classicInteractionDomainFailure_t : int32_t {
	CIDF_NONE = 0,
	CIDF_UNAVAILABLE = 1,
	CIDF_SCENE_PACKET_OVERFLOW = 2,
	CIDF_MATERIAL_TABLE_NOT_PREPARED = 3,
	CIDF_MATERIAL_TABLE_OVERFLOW = 4,
	CIDF_VIEW_POOL_OVERFLOW = 5,
	CIDF_LIGHT_POOL_OVERFLOW = 6,
	CIDF_SURFACE_POOL_OVERFLOW = 7,
	CIDF_PRIMITIVE_POOL_OVERFLOW = 8,
	CIDF_SHADOW_CASTER_POOL_OVERFLOW = 9, // also the shadow-map pass pool
	CIDF_SHADOW_ALPHA_STAGE_POOL_OVERFLOW = 10,
	CIDF_TEXTURE_POOL_OVERFLOW = 11,
	CIDF_UNSUPPORTED_VIEW = 12,
	CIDF_INVALID_SCENE_RANGE = 13,
	CIDF_INVALID_INTERACTION_PASS = 14,
	CIDF_INVALID_DRAW_RANGE = 15,
	CIDF_SOURCE_PACKET_MISMATCH = 16,
	CIDF_INVALID_DRAW_PACKET = 17,
	CIDF_MISSING_GEOMETRY_RECORD = 18,
	CIDF_MISSING_INSTANCE_RECORD = 19,
	CIDF_MISSING_MATERIAL_RECORD = 20,
	CIDF_STALE_MATERIAL_RECORD = 21,
	CIDF_MISSING_SHADER_REGISTERS = 22,
	CIDF_REGISTER_OUT_OF_RANGE = 23,
	CIDF_NONFINITE_VALUE = 24,
	CIDF_SHADOWS = 25,
	CIDF_SHADOW_MAP = 26,
	CIDF_SHADOW_PACKET_MISMATCH = 27,
	CIDF_SHADOW_GEOMETRY = 28,
	CIDF_CUSTOM_LIGHTING = 29,
	CIDF_DEFORM = 30,
	CIDF_DEFORM_CONTRACT = 31,
	CIDF_SKINNING = 32,
	CIDF_SPECIAL_SURFACE = 33,
	CIDF_DEPTH_HACK = 34,
	CIDF_NEGATIVE_SCALE = 35,
	CIDF_FLAT_DIFFUSE = 36,
	CIDF_ENHANCED_MATERIAL = 37,
	CIDF_CEL_SHADING = 38,
	CIDF_ALTERNATE_INTERACTION_PROGRAM = 39,
	CIDF_UNSUPPORTED_MATERIAL = 40,
	CIDF_UNSUPPORTED_STATE = 41,
	CIDF_DYNAMIC_RESOURCE = 42,
	CIDF_MISSING_RESOURCE = 43,
	CIDF_DEFAULTED_RESOURCE = 44,
	CIDF_UNLOADED_RESOURCE = 45,
	CIDF_BACKEND_NOT_READY = 46,
	CIDF_BACKEND_COVERAGE_MISMATCH = 47,
	CIDF_BACKEND_REJECTED = 48,
	CIDF_NUM_FAILURES = 49
};

// The packed detail of a view the domain holds no record for.
static const int32_t CIDF_DETAIL_NO_VIEW_RECORD = 10000000;

// Each answers the value's text, "unknown" for any other value.
const char *ClassicInteractionDomainReceiver_Name(int receiver);
const char *ClassicInteractionDomainPrimitiveDisposition_Name(int disposition);
const char *ClassicInteractionDomainDepth_Name(int depth);
const char *ClassicInteractionDomainShadowMode_Name(int mode);
const char *ClassicInteractionDomainShadowChain_Name(int chain);
const char *ClassicInteractionDomainBackend_Name(int backend);
const char *ClassicInteractionDomainFailure_Name(int failure);

// Why a view failed and where; every field that does not apply is -1.
struct classicInteractionBuildError_s {
	int32_t failure; // classicInteractionDomainFailure_t
	int32_t detail;
	int32_t pass;       // packet-frame pass index
	int32_t drawPacket; // packet-frame draw-packet index
	int32_t light;      // light ordinal in the view (or pool index where the caller says so)
	int32_t receiver;   // position in the chain being walked
	int32_t stage;      // material stage index
};
// All fields -1, failure 0.
void R_ClassicInteractionDomain_ClearError(classicInteractionBuildError_s *error);
// Null-safe.
void R_ClassicInteractionDomain_SetError(classicInteractionBuildError_s *error, int failure, int detail, int pass = -1,
                                         int drawPacket = -1, int light = -1, int receiver = -1, int stage = -1);

/*
	A view record. Its head is the shared frame's (view definition, scene index, ready, failure and
	detail mirroring the build error, the seal, and per back end the ownership state, failure,
	detail and the eight claimed counts), so the shared ownership protocol runs on it unchanged.
*/
struct classicInteractionDomainView_s {
	classicDomainViewHead_s head;
	int32_t interactionPass; // -1 none
	int32_t stencilShadowPass, shadowMapPass;
	int32_t materialGeneration; // from the first material record used; 0 until set
	int32_t firstLight, numLights;
	int32_t firstSurface, numSurfaces;
	int32_t firstPrimitive, numPrimitives;
	int32_t drawPrimitives, noopPrimitives;
	int32_t firstShadowCaster, numShadowCasters;
	int32_t firstShadowMapPass; // -1 none
	int32_t activeCasters, noopCasters;
	int32_t shadowVolumes, externalVolumes;
	int32_t shadowedLights;
	int32_t numShadowMapPasses, hybridPasses, projectedPasses, cascadedPasses, pointPasses;
	int32_t projectedMapLights, pointMapLights;
	int32_t interactionPackets, shadowPackets;
	int32_t activeLightStages, inactiveLightStages;
	int32_t deformSurfaces[3];
	int32_t deformedCasters[2]; // completed, empty
	int32_t receiverSurfaces[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t receiverPrimitives[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t scissor[4];  // x1, y1, x2, y2
	int32_t viewport[4]; // x1, y1, x2, y2
	float projectionMatrix[16];
	float maxLightValue;
	float lightScale, overBright;
	float shadowPolygonFactor, shadowPolygonUnits; // units negated
	int32_t stencilReference;                      // 128
	classicInteractionDomainShadowMode_t shadowMode;
	bool useScissor, useShadowVertexProgram, useTwoSidedStencil, useDepthBoundsTest, stencilTranslucentShadows;
	classicInteractionBuildError_s error; // failure "none" while ready
};

struct classicInteractionDomainLight_s {
	const viewLight_s *viewLight;
	int32_t lightOrdinal; // position in the view definition's light list
	int32_t firstSurface, numSurfaces;
	int32_t firstPrimitive;
	int32_t numPrimitives, drawPrimitives, noopPrimitives;
	int32_t numLightStages, activeLightStages, inactiveLightStages;
	int32_t receiverSurfaces[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t receiverPrimitives[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t firstShadowCaster[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS]; // -1 none
	int32_t numShadowCasters[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS];
	int32_t shadowMapPass[2]; // receivers 0 and 1, -1 none
	classicInteractionDomainShadowMode_t receiverShadowMode[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t shadowCasters, activeCasters, noopCasters, shadowVolumes, externalVolumes;
	int32_t scissor[4];
	float globalLightOrigin[4]; // w 1
	float lightVector[4];       // w 0
	float lightProject[16];
	bool viewInsideLight, viewSeesGlobalLightOrigin;
	bool ambientLight; // casts no shadows
	bool prepared;
	bool needsStencil; // stencil shadow work left after planning
	uint64_t hash;
};

struct classicInteractionDomainSurface_s {
	const drawSurf_s *drawSurf;
	const viewLight_s *viewLight;
	int32_t drawPacket;
	int32_t light;
	int32_t lightSurfaceOrdinal; // among all receiving surfaces of the light
	int32_t chainOrdinal;
	classicInteractionDomainReceiver_t receiver;
	int32_t materialRecord; // material resource table index
	int32_t materialPassCount;
	int32_t materialRecordGeneration;
	int32_t firstPrimitive, numPrimitives, drawPrimitives, noopPrimitives;
	int32_t deformCounts[3];
	int32_t geometryFields[4];
	int32_t instanceFields[4];
	int32_t deformRole, deformOutcome;
	uint64_t deformToken; // 0 none
	uint64_t hash;
};

// One draw of the classic interaction program: a bump map with its diffuse and specular partners
// under one light stage.
struct classicInteractionDomainPrimitive_s {
	const drawSurf_s *drawSurf;
	const viewLight_s *viewLight;
	int32_t light, surface;
	int32_t lightStage;
	int32_t bumpStage, diffuseStage, specularStage; // -1 none
	classicInteractionDomainReceiver_t receiver;
	classicInteractionDomainPrimitiveDisposition_t disposition;
	classicInteractionDomainDepth_t depth;
	int32_t cull;        // 0 two-sided, 1 front-sided, 2 back-sided
	int32_t vertexColor; // 0 ignore, 1 modulate, 2 inverse modulate
	bool fixedFlag;
	int32_t fixedState[6];
	uint8_t packetState[32];
	bool ambientLight;
	bool materialFlag;
	float polygonOffset[2];
	classicDomainTextureHandle lightProjectionTexture, lightFalloffTexture, bumpTexture, diffuseTexture,
	    specularTexture;
	float diffuseColor[4], specularColor[4];
	float localLightOrigin[4]; // w 0
	float localViewOrigin[4];  // w 1
	float lightProjection[16];
	float bumpMatrix[8], diffuseMatrix[8], specularMatrix[8];
	float modelMatrix[16], modelViewMatrix[16];
	uint64_t hash;
};

struct classicInteractionDomainShadowCaster_s {
	const drawSurf_s *drawSurf;
	const viewLight_s *viewLight;
	const srfTriangles_s *geometry;
	int32_t drawPacket;
	int32_t light;
	int32_t passOrdinal;
	int32_t chainOrdinal;
	int32_t geometryRecord, instanceRecord;
	int32_t materialRecord, materialPassCount; // -1 for stencil casters
	int32_t materialRecordGeneration;          // 0 for stencil casters
	classicInteractionDomainShadowChain_t chain;
	int32_t noVolume;     // 1: draws no stencil volume
	int32_t volumeSource; // 0 shadow indexes, 1 or 2 the external sets, 3 the surface's own triangles
	int32_t cull;
	int32_t coverage; // 0 stencil, 1 opaque, 2 perforated
	int32_t firstAlphaStage, numAlphaStages;
	int32_t numVerts, numIndexes;
	int32_t shadowIndexes;
	int32_t scissor[4];
	float depthMin, depthMax;
	float localLightOrigin[4];
	float modelMatrix[16], modelViewMatrix[16];
	float bounds[6];
	bool external;
	bool counted;
	bool mapCaster;
	bool geometryFlag;
	int32_t deformRole, deformOutcome;
	uint64_t deformToken;
	uint64_t hash;
};

// One alpha-tested stage of a perforated map caster.
struct classicInteractionDomainShadowAlphaStage_s {
	int32_t caster;
	int32_t stage;
	int32_t alphaFunction;
	float alphaReference;
	float alphaGate;
	float alphaHashScale;
	float textureMatrix[8];
	classicDomainTextureHandle texture;
	uint64_t hash;
};

// What a point light's shadow-map pass needs: the cube, the receiver settings and the filter.
struct classicInteractionPointSettings_s {
	int32_t enabled, faces, faceSize;
	float origin[3], farDistance;
	float bias, normalBias, texelBiasScale, normalOffset, maxWorldBias;
	float filterRadius;
	int32_t filterTaps, filterMode, depthCompare, highPrecision;
};

struct classicInteractionDomainShadowMapPass_s {
	const viewLight_s *viewLight;
	int32_t light;
	classicInteractionDomainReceiver_t receiver; // local or global
	int32_t mapReceiver;                         // whose map it samples (0 when aliasing the local map)
	int32_t stencilUse;                          // 1 the map alone, 2 stencil as well
	classicInteractionDomainShadowMode_t mode;
	int32_t lightClass;
	int32_t receiverBit; // 1 local, 2 global
	int32_t mapCasters, supplementCasters;
	int32_t casterCounters[4];
	int32_t lightFeatures[CLASSIC_INTERACTION_NUM_LIGHT_FEATURES];
	uint64_t planHandle;
	uint32_t generation;
	bool alias;
	bool active;
	bool flags[3];
	bool features[4];
	bool staticCache;
	bool cacheable, cacheFlagA, cacheFlagB;
	bool hashedAlpha, stableAlphaHash;
	int32_t cullingMode;
	int32_t mirrorsWinding;
	float polygonFactor, polygonUnits;
	shadowMapProjectedLightState_s projectedState; // reset for point passes
	classicInteractionPointSettings_s pointSettings;
	uint64_t hash;
};

// The domain's texture entries are the shared texture table's.
typedef classicDomainTextureEntry_s classicInteractionDomainTexture_s;

// The seven child pool counts before a view is prepared; failing the view restores them.
struct classicInteractionCheckpoint_s {
	int32_t numLights, numSurfaces, numPrimitives, numShadowCasters, numShadowAlphaStages, numShadowMapPasses,
	    numTextures;
};

// What the primitive builder collects for one primitive before submitting it.
struct classicInteractionWork_s {
	int32_t bumpStage, diffuseStage, specularStage;
	const kaImage *bumpImage, *diffuseImage, *specularImage;
	float diffuseColor[4], specularColor[4];
	float bumpMatrix[8], diffuseMatrix[8], specularMatrix[8];
	int32_t vertexColor;
};

// Per back end, beside the shared coverage counters (whose sums are the eight claimed counts): the
// lights and surfaces of the owned and of the declined views.
struct classicInteractionDomainCoverageWork_s {
	int32_t ownedLights, ownedSurfaces;
	int32_t fallbackLights, fallbackSurfaces;
};

struct classicInteractionDomainStats_s {
	classicDomainStatsHead_s head;
	int32_t scenes;
	int32_t consideredViews;
	int32_t readyViews;
	int32_t fallbackViews;
	// Sums over ready views.
	int32_t lights, surfaces, primitives, drawPrimitives, noopPrimitives;
	int32_t shadowCasters, activeCasters, noopCasters, shadowVolumes, externalVolumes, shadowedLights;
	int32_t shadowAlphaStages;
	int32_t shadowMapPasses, hybridPasses, projectedPasses, cascadedPasses, pointPasses;
	int32_t textures;
	int32_t lightStages, activeLightStages, inactiveLightStages;
	int32_t alphaTestedStages;
	int32_t deformSurfaces[3];
	int32_t receiverSurfaces[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t failures[CIDF_NUM_FAILURES];
	uint64_t frameHash;
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS]; // GL, Vulkan
	classicInteractionDomainCoverageWork_s coverageWork[CLASSIC_DOMAIN_NUM_BACKENDS];
	char status[CLASSIC_DOMAIN_STATUS_SIZE];
};

// Advances the texture generation, empties every pool and the statistics, status "empty".
void R_ClassicInteractionDomain_ResetFrame();
// The live statistics.
const classicInteractionDomainStats_s *R_ClassicInteractionDomain_Stats();
// The back end's coverage, or a static all-zero record for an invalid back end.
const classicDomainCoverage_s *R_ClassicInteractionDomain_BackendCoverage(int backend);
const classicInteractionDomainCoverageWork_s *R_ClassicInteractionDomain_BackendCoverageWork(int backend);

// Lookups, all read only. View lookups answer ready and failed views alike.
int R_ClassicInteractionDomain_NumViews();
const classicInteractionDomainView_s *R_ClassicInteractionDomain_ViewByIndex(int index);
const classicInteractionDomainView_s *R_ClassicInteractionDomain_ViewForScenePacket(int sceneIndex);
const classicInteractionDomainView_s *R_ClassicInteractionDomain_FindView(const viewDef_s *viewDef);

// Child accessors: null unless the parent lies in its pool below the count in use (for views: and
// is ready), the index lies in [0, count) and the parent's range lies inside the child pool in use.
const classicInteractionDomainLight_s *R_ClassicInteractionDomain_ViewLight(const classicInteractionDomainView_s *view,
                                                                           int index);
const classicInteractionDomainSurface_s *
R_ClassicInteractionDomain_ViewSurface(const classicInteractionDomainView_s *view, int index);
const classicInteractionDomainPrimitive_s *
R_ClassicInteractionDomain_ViewPrimitive(const classicInteractionDomainView_s *view, int index);
const classicInteractionDomainShadowCaster_s *
R_ClassicInteractionDomain_ViewShadowCaster(const classicInteractionDomainView_s *view, int index);
const classicInteractionDomainSurface_s *
R_ClassicInteractionDomain_LightSurface(const classicInteractionDomainLight_s *light, int index);
const classicInteractionDomainShadowCaster_s *
R_ClassicInteractionDomain_LightShadowCaster(const classicInteractionDomainLight_s *light, int chain, int index);
const classicInteractionDomainPrimitive_s *
R_ClassicInteractionDomain_SurfacePrimitive(const classicInteractionDomainSurface_s *surface, int index);
const classicInteractionDomainShadowAlphaStage_s *
R_ClassicInteractionDomain_ShadowAlphaStage(const classicInteractionDomainShadowCaster_s *caster, int index);
// The light's pass for receiver 0 or 1, only when the pass names this light and receiver.
const classicInteractionDomainShadowMapPass_s *
R_ClassicInteractionDomain_LightShadowMapPass(const classicInteractionDomainLight_s *light, int receiver);
// The entry of a handle of this frame whose image is still set, loaded, not defaulted, not dynamic
// and not reloaded; else null.
const classicInteractionDomainTexture_s *R_ClassicInteractionDomain_ResolveTexture(classicDomainTextureHandle handle);
// Whether a caster that draws nothing is consistent with its geometry and deform record.
bool R_ClassicInteractionDomain_ShadowCasterNoopValid(const classicInteractionDomainShadowCaster_s *caster);
