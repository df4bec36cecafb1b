// The renderer's side of the geometry hooks: its settings, its statistics, and the services the
// geometry code reaches only through the hook table.

#include "renderer/system/RenderGeoHooksInstall.h"

#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"

bool R_GeoUseSilRemap() {
	return r_useSilRemap.GetBool();
}

bool R_GeoReportSilEdgeWarnings() {
	return r_reportSilhouetteEdgeWarnings.GetBool();
}

bool R_GeoShadowsEnabled() {
	return r_shadows.GetBool();
}

void R_GeoCountTangentIndexes(int numIndexes) {
	tr.frameCounters[FC_TANGENT_INDEXES] += numIndexes;
}

void R_GeoCountShadowVolume() {
	tr.frameCounters[FC_SHADOW_VOLUMES_CREATED]++;
}

// No vertex cache exists yet, so no entry holds memory: the pointers are only dropped.
void R_GeoFreeVertexCaches(srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	if (tri->sourceSurface != nullptr) {
		tri->lightingCacheEntry = nullptr;
	} else {
		tri->vertexCacheEntry = nullptr;
	}
	tri->indexCacheEntry = nullptr;
	if (tri->shadowVerts != nullptr || tri->verts != nullptr) {
		tri->shadowCacheEntry = nullptr;
	}
}

// A surface released while frames may still read it waits in the frame data's chain until that
// frame data is recycled. Without a device no frame draws, so it is freed at once.
bool R_GeoDeferFree(srfTriangles_s *tri) {
	if (frameData == nullptr || !glConfig.isInitialized || tri == nullptr) {
		return false;
	}
	tri->nextPendingFree = nullptr;
	if (frameData->lastDeferredFreeTriSurf != nullptr) {
		frameData->lastDeferredFreeTriSurf->nextPendingFree = tri;
	} else {
		frameData->firstDeferredFreeTriSurf = tri;
	}
	frameData->lastDeferredFreeTriSurf = tri;
	return true;
}

// There is no fast shadow path yet: the volume is built on the CPU.
bool R_GeoTryTurboShadow(const kaRenderEntityLocal *, const srfTriangles_s *, const kaRenderLightLocal *,
                         srfCullInfo_t *, srfTriangles_s **) {
	return false;
}

void R_InstallRenderGeoHooks() {
	renderGeoHooks_s hooks = {};
	hooks.useSilRemap = R_GeoUseSilRemap;
	hooks.reportSilEdgeWarnings = R_GeoReportSilEdgeWarnings;
	hooks.shadowsEnabled = R_GeoShadowsEnabled;
	hooks.countTangentIndexes = R_GeoCountTangentIndexes;
	hooks.countShadowVolume = R_GeoCountShadowVolume;
	hooks.freeVertexCaches = R_GeoFreeVertexCaches;
	hooks.deferFree = R_GeoDeferFree;
	hooks.tryFastShadow = R_GeoTryTurboShadow;
	RenderGeo_SetHooks(&hooks);
}
