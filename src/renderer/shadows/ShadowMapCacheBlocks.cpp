/*
 * Answers the shadow-map cache and atlas queries with null, zero or false, so callers take their
 * uncached path. The copy and count calls leave everything as it was. Restoring the view's
 * viewport and scissor is the one function here that reaches GL, and it reads the rectangles from
 * the back end's current view.
 */
#include "renderer/shadows/ShadowMapCacheBlocks.h"

#include <GL/glew.h>

#include "renderer/classic/BackEndState.h"
#include "renderer/world/view/ViewRecords.h"

// The bodies come with the shadow-map caches; until then nothing is cached and every lookup misses.

pointShadowMapCacheEntry_t g_pointShadowMapCache[SHADOW_MAP_POINT_CACHE_ENTRIES] = {};
projectedShadowMapCacheEntry_t g_projectedShadowMapCache[SHADOW_MAP_PROJECTED_CACHE_ENTRIES] = {};
pointShadowMapCacheEntry_t *g_activePointShadowMapCache = nullptr;
projectedShadowMapCacheEntry_t *g_activeProjectedShadowMapCache = nullptr;
int32_t g_shadowMapDepthClampGeneration = -1;

int RB_ShadowMapPointCacheSlotLimit() {
	return 0;
}

bool RB_ShadowMapPointCacheEntryStorageValid(const pointShadowMapCacheEntry_t *) {
	return false;
}

bool RB_ShadowMapProjectedCacheEntryStorageValid(const projectedShadowMapCacheEntry_t *) {
	return false;
}

pointShadowMapCacheEntry_t *RB_ShadowMapFindPointCacheEntry(int, shadowMapPassKind_t, int) {
	return nullptr;
}

projectedShadowMapCacheEntry_t *RB_ShadowMapFindProjectedCacheEntry(int, shadowMapPassKind_t, int) {
	return nullptr;
}

pointShadowMapCacheEntry_t *RB_ShadowMapAllocPointCacheEntry(bool) {
	return nullptr;
}

projectedShadowMapCacheEntry_t *RB_ShadowMapAllocProjectedCacheEntry(int, bool) {
	return nullptr;
}

projectedShadowMapCacheEntry_t *RB_ShadowMapRecycleProjectedCacheEntry(int, shadowMapPassKind_t, int) {
	return nullptr;
}

int RB_ShadowMapAtlasGridDim() {
	return 0;
}

// The position is set to 0, 0 even on failure, so the result must be tested before x and y are
// used as a block.
bool RB_ShadowMapAtlasFindFreeBlock(int, int &x, int &y) {
	x = y = 0;
	return false;
}

int RB_ShadowMapAtlasSpanForLight(const viewLight_s *) {
	return 0;
}

void RB_ShadowMapCountCacheSlots() {}

bool RB_ShadowMapActivePointCacheContentReady() {
	return false;
}

bool RB_ShadowMapPointCacheEntryProjectionMatches(const pointShadowMapCacheEntry_t *, const viewLight_s *) {
	return false;
}

void RB_ShadowMapCopyDepthTile(kaRenderTexture *, int, int, kaRenderTexture *, int, int, int) {}

void RB_PointShadowMapCopyCubeImage(kaImage *, kaImage *, int, int) {}

// Without a current view the GL viewport and scissor stay as they are.
void RB_ShadowMapRestoreViewViewport() {
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr) {
		return;
	}
	const kaScreenRect &viewport = view->viewportRect;
	// The rectangles include both edges, hence the + 1: left 0 and right 639 give a width of 640.
	glViewport(viewport.left, viewport.bottom, viewport.right - viewport.left + 1, viewport.top - viewport.bottom + 1);
	// The clip rectangle is relative to the viewport, while GL wants window coordinates, so the
	// viewport's corner is added.
	glScissor(viewport.left + view->clipRect.left, viewport.bottom + view->clipRect.bottom,
	          view->clipRect.right - view->clipRect.left + 1, view->clipRect.top - view->clipRect.bottom + 1);
}

bool RB_ShadowMapDepthClampAvailable() {
	return false;
}

void RB_PointShadowMapBuildModelViewMatrix(const kaVec3 &, int, float out[16]) {
	for (int i = 0; i < 16; i++) {
		// Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
		out[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
}
