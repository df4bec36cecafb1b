#pragma once

// The atlas and point cubes the shadow-map cache tests store entries against: stand-in images with
// names, sizes and identities, installed as the back end's cache images, and the entries emptied
// between rows.

#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderCVars.h"

struct shadowCacheImages_t {
	kaImage atlas{"_shadowMapAtlas"};
	kaRenderTexture atlasTarget{nullptr, &atlas};
	kaImage colourCube{"_pointShadowMapColorCache0"};
	kaImage depthCube{"_pointShadowMapDepthCache0"};
	kaRenderTexture cubeTarget{&colourCube, &depthCube};
	kaRenderTexture depthCubeTarget{nullptr, &depthCube};

	// A 4096 atlas of 256 cells and 128-texel cubes, which the point cache has room for.
	void InstallShadowCacheImages() {
		atlas.texnum = 7;
		atlas.opts.textureType = TT_2D;
		atlas.opts.format = FMT_DEPTH;
		atlas.opts.width = atlas.opts.height = 4096;
		atlas.storageGeneration = 3;
		g_shadowMapAtlasDepthImage = &atlas;
		g_shadowMapAtlasRenderTexture = &atlasTarget;
		g_shadowMapAtlasCellSize = 256;
		for (kaImage *cube : {&colourCube, &depthCube}) {
			cube->texnum = cube == &colourCube ? 8 : 9;
			cube->opts.textureType = TT_CUBIC;
			cube->opts.width = cube->opts.height = 128;
			cube->storageGeneration = 5;
		}
		colourCube.opts.format = FMT_RGBA8;
		depthCube.opts.format = FMT_DEPTH;
		cvarSystem->SetCVarString("r_shadowMapPointSize", "128");
		cvarSystem->SetCVarString("r_shadowMapPointCacheMegs", "8192");
	}
	void RemoveShadowCacheImages() {
		ClearShadowCacheEntries();
		g_shadowMapAtlasDepthImage = nullptr;
		// Passes run against the atlas point the current depth image and target at it; they go with
		// the fixture.
		g_shadowMapDepthImage = nullptr;
		g_shadowMapRenderTexture = nullptr;
		g_shadowMapAtlasRenderTexture = nullptr;
		g_shadowMapAtlasCellSize = 0;
		g_pointShadowMapColorImage = g_pointShadowMapDepthImage = nullptr;
		g_pointShadowMapRenderTexture = nullptr;
	}
	static void ClearShadowCacheEntries() {
		for (projectedShadowMapCacheEntry_t &e : g_projectedShadowMapCache) {
			e = {};
		}
		for (pointShadowMapCacheEntry_t &e : g_pointShadowMapCache) {
			e = {};
		}
		g_activePointShadowMapCache = nullptr;
		g_activeProjectedShadowMapCache = nullptr;
	}
};
