#pragma once

#include <cstdint>

#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"

class kaImage;
class kaRenderTexture;
struct pointShadowMapCacheEntry_t;
struct viewLight_s;
struct viewDef_s;
struct rendererShadowTextureBindings_s;

/*
	The GL objects the shadow-map back end renders into and samples: the projected atlas and its
	scratch target, the point cubes, the translucent moment targets, the two caster programs it
	loads itself and the modern receiver atlases, with their creation on demand, resizing, idle
	reclaim and shutdown. Back-end thread only.
*/

// Projected lights.
extern kaImage *g_shadowMapAtlasDepthImage; // "_shadowMapAtlas"
extern kaRenderTexture *g_shadowMapAtlasRenderTexture;
extern int g_shadowMapAtlasCellSize;          // 0 until first sized
extern kaImage *g_shadowMapScratchDepthImage; // "_shadowMapDepth"
extern kaRenderTexture *g_shadowMapScratchRenderTexture;
extern kaImage *g_shadowMapDepthImage; // the current projected target: atlas or scratch
extern kaRenderTexture *g_shadowMapRenderTexture;
extern int g_shadowMapActiveSlotOriginX; // the light's region in the current target
extern int g_shadowMapActiveSlotOriginY;
extern kaImage *g_translucentShadowMomentImages[3]; // "_translucentShadowMapR", "G", "B"
extern kaRenderTexture *g_translucentShadowMapRenderTexture;
extern bool g_projectedTranslucentShadowPassReady;

// Point lights.
extern kaImage *g_pointShadowMapScratchColorImage; // "_pointShadowMapColor"; null while depth-only
extern kaImage *g_pointShadowMapScratchDepthImage; // "_pointShadowMapDepth"
extern kaRenderTexture *g_pointShadowMapScratchRenderTexture;
extern kaImage *g_pointShadowMapColorImage; // the current point target: scratch or a cache slot's
extern kaImage *g_pointShadowMapDepthImage;
extern kaRenderTexture *g_pointShadowMapRenderTexture;
extern kaImage *g_pointTranslucentShadowMomentImages[3]; // "_pointTranslucentShadowMapR", "G", "B"
extern kaRenderTexture *g_pointTranslucentShadowMapRenderTexture;
extern bool g_pointTranslucentShadowPassReady;

// The shared interaction stream's own targets, for passes it renders without a cache entry:
// "_sharedInteractionShadowMapDepth%d" with its target, and "_sharedInteractionPointShadowColor%d" /
// "_sharedInteractionPointShadowDepth%d" with theirs.
const int SHARED_INTERACTION_SCRATCH_SLOTS = 16;
struct sharedInteractionProjectedScratch_s {
	kaImage *depthImage;
	kaRenderTexture *renderTexture;
};
struct sharedInteractionPointScratch_s {
	kaImage *colorImage;
	kaImage *depthImage;
	kaRenderTexture *renderTexture;
};
extern sharedInteractionProjectedScratch_s g_sharedInteractionProjectedScratch[SHARED_INTERACTION_SCRATCH_SLOTS];
extern sharedInteractionPointScratch_s g_sharedInteractionPointScratch[SHARED_INTERACTION_SCRATCH_SLOTS];

// The video generation each marker was learnt in (-1 unknown).
extern int32_t g_shadowMapProjectedResourcesOkGeneration;
extern int32_t g_shadowMapPointResourcesOkGeneration;
extern int32_t g_pointShadowLayeredRejectedGeneration;
extern bool g_pointShadowMapDepthOnlyAvailable;
extern int32_t g_pointShadowMapDepthOnlyAvailableGeneration;
extern bool g_pointShadowMapDepthCompareAvailable;
extern int32_t g_pointShadowMapDepthCompareAvailableGeneration;
extern bool g_pointShadowMapCubesHaveColor;
extern int32_t g_pointShadowMapCubesHaveColorGeneration;

// The two caster programs loaded here; their uniforms in record order.
enum shadowMapCasterUniform_t {
	SM_CASTER_ALPHA_TEXCOORD_S,
	SM_CASTER_ALPHA_TEXCOORD_T,
	SM_CASTER_SHADOW_DEPTH_ROW,
	SM_CASTER_DEPTH_OFFSET,
	SM_CASTER_ALPHA_TEST_ENABLED,
	SM_CASTER_ALPHA_REF,
	SM_CASTER_ALPHA_TEST_MODE,
	SM_CASTER_ALPHA_SCALE,
	SM_CASTER_ALPHA_HASH_ENABLED,
	SM_CASTER_ALPHA_HASH_STABLE,
	SM_CASTER_MODEL_ROW0,
	SM_CASTER_MODEL_ROW1,
	SM_CASTER_MODEL_ROW2,
	SM_CASTER_ALPHA_MAP,
	SM_CASTER_UNIFORM_COUNT
};
enum pointTranslucentCasterUniform_t {
	PT_CASTER_MODEL_ROW0,
	PT_CASTER_MODEL_ROW1,
	PT_CASTER_MODEL_ROW2,
	PT_CASTER_GLOBAL_LIGHT_ORIGIN,
	PT_CASTER_POINT_SHADOW_FAR,
	PT_CASTER_ALPHA_TEXCOORD_S,
	PT_CASTER_ALPHA_TEXCOORD_T,
	PT_CASTER_COVERAGE_TEXCOORD_S,
	PT_CASTER_COVERAGE_TEXCOORD_T,
	PT_CASTER_STAGE_COLOR,
	PT_CASTER_OPACITY_SOURCE_MODE,
	PT_CASTER_VERTEX_COLOR_MODE,
	PT_CASTER_VERTEX_ALPHA_PARAMS,
	PT_CASTER_COVERAGE_STAGE_COLOR,
	PT_CASTER_COVERAGE_SOURCE_MODE,
	PT_CASTER_COVERAGE_VERTEX_COLOR_MODE,
	PT_CASTER_COVERAGE_VERTEX_ALPHA_PARAMS,
	PT_CASTER_COVERAGE_ALPHA_TEST_REF,
	PT_CASTER_COVERAGE_ALPHA_TEST_MODE,
	PT_CASTER_COVERAGE_ALPHA_TEST_ENABLED,
	PT_CASTER_TRANSLUCENT_MIN_ALPHA,
	PT_CASTER_ALPHA_MAP,
	PT_CASTER_COVERAGE_MAP,
	PT_CASTER_UNIFORM_COUNT
};
extern const glslProgramSource_s rb_shadowMapCasterProgramSource; // "glprogs/shadow_proj_caster"
extern const glslProgramSource_s rb_pointTranslucentShadowCasterProgramSource; // "glprogs/shadow_point_translucent_caster"

// One modern receiver atlas.
struct modernReceiverAtlas_t {
	kaImage *image;
	int edge; // texels
	int tileEdge;
	int reservedTiles;        // this frame
	int publishedTiles;       // this frame
	uint64_t imageGeneration; // the image's allocation generation when sized
};
extern modernReceiverAtlas_t modernPointReceiverAtlas;     // "_modernPointReceiverAtlas"
extern modernReceiverAtlas_t modernProjectedReceiverAtlas; // "_modernProjectedReceiverAtlas"
extern const viewDef_s *modernShadowMapView;
extern int modernShadowMapFrame; // -1 when none

// Pixel transfers into and out of the modern atlases run on unit 0 with default pixel storage and
// no pixel buffers; the scope gives the back end every binding back as it found it.
class modernAtlasTransferScope_t {
public:
	static constexpr int PIXEL_STORE_COUNT = 16;
	modernAtlasTransferScope_t();
	~modernAtlasTransferScope_t();
	modernAtlasTransferScope_t(const modernAtlasTransferScope_t &) = delete;
	modernAtlasTransferScope_t &operator=(const modernAtlasTransferScope_t &) = delete;

private:
	int32_t activeUnit = 0x84C0; // GL_TEXTURE0
	int32_t binding2D = 0;
	int32_t bindingCube = 0;
	int32_t packBuffer = 0;
	int32_t unpackBuffer = 0;
	int32_t store[PIXEL_STORE_COUNT] = {};
};

// Makes the projected target usable for the light; true on success.
bool RB_ShadowMapEnsureResources(const viewLight_s *light);
// Makes the current point target usable; true on success.
bool RB_PointShadowMapEnsureResources();
// The three moment images and their target for a projected light's translucent casters, at the
// larger of the light's tiles and the scratch target; true when usable.
bool RB_ShadowMapEnsureTranslucentMomentTargets(int tileEdge, int tilesPerSide);
// The three moment cubes and their target at the point face edge; true when usable.
bool RB_PointShadowMapEnsureTranslucentMomentTargets();
// The shared stream's scratch target of a slot: a square depth target of the edge, or colour and
// depth cubes of the face edge; created when missing, resized when its size differs. Null when the
// slot is out of range or the target cannot be built.
kaRenderTexture *RB_SharedInteractionProjectedScratchTarget(int slot, int edge);
kaRenderTexture *RB_SharedInteractionPointScratchTarget(int slot, int faceEdge, bool highPrecision);
// The same for a point cache entry the stream renders into ("_pointShadowMapColorCache%d" and
// "_pointShadowMapDepthCache%d", the entry's slot), with the colour cube only when the classic
// cache keeps one; null for an entry outside the cache.
kaRenderTexture *RB_SharedInteractionPointCacheTarget(pointShadowMapCacheEntry_t *entry, int faceEdge,
                                                      bool highPrecision);
// Frees everything of this unit.
void RB_ShutdownShadowMapResources();
// Sizes both modern receiver atlases for the frame; true when both are usable.
bool RB_ModernShadowMapsBegin(const viewDef_s *view, int pointTileEdge, int pointTileCount, int projectedTileEdge,
                              int projectedTileCount);
bool ModernReceiverAtlasAllocate(modernReceiverAtlas_t &atlas, const char *imageName, int tileEdge, int tileCount,
                                 bool isPoint);
void RB_ModernShadowMapsShutdown();
// Adds the modern atlases to a binding record; false only when the frame or view does not match.
bool RB_ModernShadowMapBindings(rendererShadowTextureBindings_s &bindings);
// The idle reclaim and the colour switch, run by the per-view begin step.
void RB_ShadowMapIdleReclaim();
void RB_ShadowMapColorSwitch();
