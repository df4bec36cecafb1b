#pragma once

#include <cstdint>

#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/UploadManager.h"

/*
	The statistics records that the renderer's paths hand to the metrics. The GL state cache's is
	below. The material resource table's record is its own (materials/ResourceTable.h), and so is the
	upload manager's (modern/UploadManager.h). The render-graph resources and clustered lighting have
	records of their own (modern/graph/RenderGraphResources.h, modern/clustered/ClusterGrid.h); the
	metrics keep the narrow copies below of what they print.
*/

struct rendererMetricsRenderGraphResources_s {
	bool available;
	bool prepared;
	int32_t handles;
	int32_t imported;
	int32_t transient;
	int32_t textures;
	int32_t buffers;
	int32_t physical;
	int32_t created; // printed as "new"
	int32_t reuse;
	int32_t aliasReuse;
	int32_t dsaTextures;
	int32_t dsaParameters;
	int32_t dsaFramebuffers;
	int32_t classicTextures;
	int32_t classicFramebuffers;
	int32_t fbo;
	int32_t fbo2;
	int32_t skippedImported;
	int32_t skippedBuffer;
	int32_t lifetimeFailures;
	bool overflow;
	char status[64];
};

struct rendererMetricsClusteredLighting_s {
	bool req;
	bool valid;
	bool buffer;
	bool ubo;
	bool overlay;
	bool csr;
	bool compute;
	bool compute2;
	bool overflow;
	int32_t grids;
	int32_t lights;
	int32_t p;
	int32_t proj;
	int32_t fog;
	int32_t ambient;
	int32_t special;
	int32_t shadow;
	int32_t shadow2;
	int32_t blocked;
	int32_t clusters;
	int32_t active;
	int32_t overflow2;
	int32_t refs;
	int32_t overflowRefs;
	int32_t max;
	int32_t records;
	int32_t records2;
	int32_t compute3;
	int32_t gridX, gridY, gridZ;
	int32_t buildMsec;
	int32_t bytes[4]; // printed as their sum in KB
	int32_t overlay2;
};

// The GL state cache's statistics for one frame; "last" is the latest invalidation's reason.
struct glStateCacheStats_s {
	bool init;
	bool debugGroups;
	bool labels;
	int32_t units;
	int32_t uboBindings;
	int32_t ssboBindings;
	int32_t hits;
	int32_t misses;
	int32_t invalidations;
	int32_t legacyResets;
	int32_t programMisses;
	int32_t vertexArrayMisses;
	int32_t bufferMisses;
	int32_t textureMisses;
	int32_t samplerMisses;
	int32_t textureMultiBind;
	int32_t samplerMultiBind;
	int32_t framebufferMisses;
	int32_t blendMisses;
	int32_t depthMisses;
	int32_t stencilMisses;
	int32_t rasterMisses;
	int32_t viewportMisses;
	int32_t scissorMisses;
	int32_t colorMaskMisses;
	char last[64];
};

