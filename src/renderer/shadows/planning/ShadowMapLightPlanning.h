#pragma once

#include <cstdint>

struct viewLight_s;
struct renderLight_s;
class kaRenderLightLocal;

/*
	The light-side planning rules every shadow-map step consults: how a light is classified and
	which maps it gets, its filter and point receiver settings, the frame windows that decide
	whether a light or a caster counts as moving, the point cube slots, the atlas geometry and the
	fitter that shrinks tiles until they fit, a light's projected tile size and the projected cache
	budget. Nothing here touches GL; everything is a function of a view light, its definition, the
	cvars and the frame-timing statics below.
*/

enum shadowMapLightClass_t {
	SHADOW_MAP_LIGHT_PROJECTED = 0,
	SHADOW_MAP_LIGHT_POINT = 1,
	SHADOW_MAP_LIGHT_PARALLEL = 2,
	SHADOW_MAP_LIGHT_GLOBAL = 3,
};

struct shadowMapLightClassification_s {
	shadowMapLightClass_t lightClass;
	bool usesProjectedMap; // drawn into a 2D map
	bool usesPointCube;    // drawn into a six-face cube
	bool distantPointProjection;
	bool projected;
	bool parallel;
	bool global;
	bool projectedCascadeCandidate;
	bool projectedCascadeAllowed;
	bool cascaded;
	int cascadeCount; // 1, or 2..4
	int mapKind;      // 1 one projected map, 2 cascaded projected maps, 3 cube
	int mapCount;     // 1, the cascade count, or 6
	// The square of atlas cells the light's maps take a side: 1, 2 with cascades, 3 for a cube.
	int tilesPerSide;
};

struct shadowMapFilterSettings_s {
	bool distantScaled;
	float radiusScale; // 0..1
	float pcfRadius;   // texels
	int pcfTaps;       // 1..13
	int filterMode;    // 0 fixed PCF, 1 rotated Poisson, 2 PCSS-lite
	float pcssBlockerRadius;
	float pcssMaxRadius;
	float effectiveRadius; // the radius the filter can reach
};

struct shadowMapPointReceiverSettings_s {
	float bias; // depth units
	float normalBias;
	float texelBiasScale;
	float normalOffset; // texels
	float capScale;     // 1 unless the world-bias cap scaled the four values down
};

// One light's claim on the shared atlas; the fitter halves size.
struct shadowMapAtlasRequest_s {
	int size;         // tile edge in texels
	int minSize;      // smallest edge allowed
	int cellsPerSide; // 1, or 2 for a cascaded light's block
	int copies;       // blocks the light needs, one per receiver pass kind
	float priority;   // larger survives shrinking longer
};

static const int SHADOW_MAP_MAX_ATLAS_REQUESTS = 64;

// Classification; a null light is one projected map.
shadowMapLightClassification_s R_ClassifyShadowMapLight(const viewLight_s *light);
const char *R_ShadowMapLightClassName(int lightClass);
// A point light whose source lies outside its own volume by a margin.
bool R_ShadowMapUsesDistantPointProjection(const renderLight_s &parms);

shadowMapFilterSettings_s R_ShadowMapProjectedFilterSettings(const viewLight_s *light);
// The cube's far distance: the light's extent times r_shadowMapPointFarScale; 1 when not above 1.
float R_ShadowMapPointFarDistance(const viewLight_s *light);
shadowMapPointReceiverSettings_s R_ClampShadowMapPointReceiverSettings(float farDistance, int cubeSize, float bias,
                                                                       float normalBias, float texelBiasScale,
                                                                       float normalOffset, float maxWorldBias);
shadowMapPointReceiverSettings_s R_ShadowMapPointReceiverSettings(float farDistance, int cubeSize);
// Colour cubes cannot resolve the smallest biases: raise the constant bias to what they can hold.
shadowMapPointReceiverSettings_s R_ShadowMapPointStorageAdjustedReceiverSettings(
    const shadowMapPointReceiverSettings_s &settings, float farDistance, int cubeSize, bool nativeDepth,
    bool highPrecisionColor);
// How much nearer to the light the caster faces turned away from it are drawn, over the far
// distance: the most the receivers subtract from their own distance (at grazing incidence), so that
// a receiver meets the far side of an occluder without the bias meant for its own surface, and a
// corner beside a wall's far side stays in the wall's shadow. 0 under the debug modes that turn the
// receiver bias or the caster offset off.
float R_ShadowMapPointTurnedAwayCasterOffset(float farDistance, int cubeSize, bool nativeDepth,
                                             bool highPrecisionColor);

// Frame windows. R_ShadowMapBeginFrame runs once a frame with the frame's millisecond clock.
void R_ShadowMapBeginFrame(int msec);
// Back to the start values, as at renderer start.
void R_ShadowMapResetFrameTiming();
int R_ShadowMapDynamicCasterFramesFor(float msec);
int R_ShadowMapMovingLightFramesFor(float msec);
int R_ShadowMapAdvanceLiveCasterSince(int since, int updatedFrame, int frame, int window);
// A caster whose entity changed at or after this frame counts as dynamic.
int R_ShadowMapLiveCasterSinceFrame();
int R_ShadowMapDynamicCasterFrames();
int R_ShadowMapMovingLightFrames();
bool R_ShadowMapLightIsMoving(const kaRenderLightLocal *light, int frame);
bool R_ShadowMapMovingLightSkipsCache(const viewLight_s *light, int frame);

// Empty passes; passBit 1 the local receiver pass, 2 the global one.
bool R_ShadowMapEmptyPassNeedsStencil(bool hasBothPassVolumes, bool hasGlobalOnlyVolumes, int stencilPassMask,
                                      int passBit);
bool R_ShadowMapOwnershipsShareResidentDepth(bool a, bool b, bool c, bool d);

// Point cube slots the cache may use: the wanted count within the hard limit and, above twelve,
// within the memory; the first twelve are always available.
int R_ShadowMapPointCacheSlotLimitFor(int wanted, int megabytes, int faceSize, int bytesPerTexel, int hardLimit);
int R_ShadowMapPointCacheSlotLimit(int faceSize, int bytesPerTexel, int hardLimit);

// Atlas geometry: power-of-two block edges, 0 for no block.
int R_ShadowMapAtlasBlockEdge(int tileSize, int cellsPerSide);
int R_ShadowMapAtlasRootEdge(int atlasSize);
long long R_ShadowMapAtlasBlockCapacity(int atlasSize, int tileSize, int cellsPerSide);
// A quarter of size, at least 128, never more than size.
int R_ShadowMapAtlasMinTileSize(int size);
// Halves the lowest-priority tiles first until the first 64 requests fit; true when they do.
bool R_ShadowMapFitAtlasTiles(int atlasSize, shadowMapAtlasRequest_s *requests, int count);
// Tile edge of a light whose maps take cellsPerSide tiles a side: 0 when a cell would be below 128.
int R_ShadowMapProjectedTileSize(const viewLight_s *light, int cellsPerSide, int atlasSize);

// Projected cache budget, in texels.
long long R_ShadowMapProjectedCacheTexelBudgetFor(int mapCount, int tileSize);
long long R_ShadowMapProjectedCacheTexelBudget();
bool R_ShadowMapProjectedCacheAdmits(long long budget, long long used, int tileSize);

bool R_ShadowMapCachePolicySelfTest();
// Tests only: a fitter that never shrinks, to see the self-test fail.
extern bool shadowMapPlanningBreakFitterForTest;
