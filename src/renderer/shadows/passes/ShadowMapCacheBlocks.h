#pragma once

#include <cstdint>

#include "renderer/shadows/ShadowMapProjectedState.h"

class kaImage;
class kaRenderTexture;
class kaVec3;
struct viewLight_s;

/*
	The two shadow-map caches: projected maps as square blocks of cells in the shared depth atlas,
	point maps as whole cube pairs, one per slot. Entries, the checks that an entry's GL storage is
	still what it was rendered into, lookup, allocation with least-recently-used eviction, the
	first-fit atlas block search, and the GL copies the passes make around them.
*/

// Cache pass kinds: 0 local, 1 global (an ordinary whole-light pass); 16 + kind a far-cascade tile,
// which the int underlying type lets the enum hold.
enum shadowMapPassKind_t : int { SHADOW_MAP_PASS_LOCAL = 0, SHADOW_MAP_PASS_GLOBAL = 1 };

const int SHADOW_MAP_POINT_CACHE_ENTRIES = 96;
const int SHADOW_MAP_PROJECTED_CACHE_ENTRIES = 64;
const int SHADOW_MAP_ATLAS_MAX_GRID = 32;

struct pointShadowMapCacheEntry_t {
	bool inUse;
	int lightIndex;
	int passKind;
	int lightClass;
	int signature;
	int faceSize;
	bool highPrecision;
	bool depthCompare;
	float lightOrigin[3];
	float farDistance;
	int lastUsedFrame;
	int renderedFrame;
	kaImage *colorImage; // null when no colour cube is kept
	kaImage *depthImage;
	kaRenderTexture *renderTexture;
	uint64_t colorIdentity; // allocation generations when rendered
	uint64_t depthIdentity;
};

struct projectedShadowMapCacheEntry_t {
	bool inUse;
	int lightIndex;
	int passKind;
	int lightClass;
	int signature;
	int tileSize;
	int tilesPerSide;
	int cascadeCount;
	int storeMarks[2];
	int lastUsedFrame;
	int storedFrame;
	uint64_t atlasIdentity;
	shadowMapProjectedLightState_s state;
	int cellX;
	int cellY;
	int span;
};

extern pointShadowMapCacheEntry_t g_pointShadowMapCache[SHADOW_MAP_POINT_CACHE_ENTRIES];
extern projectedShadowMapCacheEntry_t g_projectedShadowMapCache[SHADOW_MAP_PROJECTED_CACHE_ENTRIES];
extern pointShadowMapCacheEntry_t *g_activePointShadowMapCache;
extern projectedShadowMapCacheEntry_t *g_activeProjectedShadowMapCache;
extern int32_t g_shadowMapDepthClampGeneration; // -1 until first asked

int RB_ShadowMapPointCacheSlotLimit();
bool RB_ShadowMapPointCacheEntryStorageValid(const pointShadowMapCacheEntry_t *entry);
bool RB_ShadowMapProjectedCacheEntryStorageValid(const projectedShadowMapCacheEntry_t *entry);
pointShadowMapCacheEntry_t *RB_ShadowMapFindPointCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                            int signature);
projectedShadowMapCacheEntry_t *RB_ShadowMapFindProjectedCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                                    int signature);
pointShadowMapCacheEntry_t *RB_ShadowMapAllocPointCacheEntry(bool evict);
projectedShadowMapCacheEntry_t *RB_ShadowMapAllocProjectedCacheEntry(int span, bool evict);
projectedShadowMapCacheEntry_t *RB_ShadowMapRecycleProjectedCacheEntry(int lightIndex, shadowMapPassKind_t passKind,
                                                                       int span);
int RB_ShadowMapAtlasGridDim();
bool RB_ShadowMapAtlasFindFreeBlock(int span, int &x, int &y);
int RB_ShadowMapAtlasSpanForLight(const viewLight_s *light);
void RB_ShadowMapCountCacheSlots();
bool RB_ShadowMapActivePointCacheContentReady();
bool RB_ShadowMapPointCacheEntryProjectionMatches(const pointShadowMapCacheEntry_t *entry, const viewLight_s *light);

// True when the tile was copied; a target without a framebuffer or a context without blits copies
// nothing.
bool RB_ShadowMapCopyDepthTile(kaRenderTexture *src, int sx, int sy, kaRenderTexture *dst, int dx, int dy, int size);
void RB_PointShadowMapCopyCubeImage(kaImage *src, kaImage *dst, int width, int height);
void RB_ShadowMapRestoreViewViewport();
bool RB_ShadowMapDepthClampAvailable();
void RB_PointShadowMapBuildModelViewMatrix(const kaVec3 &origin, int face, float out[16]);
