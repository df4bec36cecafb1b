#pragma once

#include <cstdint>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/graph/RenderGraph.h"

/*
	The render graph's physical resources: every frame one handle per graph resource (plus the
	classic back end's two scene targets), and for each transient texture a GL texture with a
	framebuffer holding it, taken from a 64-slot cache that lives across frames. Back-end thread only.
*/

const int RENDER_GRAPH_MAX_HANDLES = 36;
const int RENDER_GRAPH_MAX_PHYSICAL = 64;

enum renderGraphHandleFlags_t : uint32_t {
	RGH_IMPORTED = 0x01,
	RGH_TRANSIENT = 0x02,
	RGH_PRESENTABLE = 0x04,
	RGH_TEXTURE = 0x08,
	RGH_BUFFER = 0x10,
	RGH_BACK_BUFFER = 0x20,
	RGH_MANAGER_IMPORT = 0x40,
	RGH_READY = 0x80
};

struct renderGraphResourceHandle_s {
	uint32_t id; // FNV-1a of the name and the type, never 0
	char name[64];
	char label[96];
	renderGraphResourceType_t type;
	int32_t graphResource; // -1 for the imported legacy targets
	int32_t width, height;
	int32_t samples;
	int32_t mipLevels;
	uint32_t target;
	uint32_t internalFormat, format, componentType, attachment;
	uint32_t flags;
	int32_t firstPass, lastPass;
	int32_t aliasGroup;
	int32_t physicalId; // slot + 1, 0 none
	uint32_t texture, framebuffer;
	uint32_t framebufferStatus;
	bool imported, transient, presentable;
	bool hasTexture;
	bool ready;
};

struct renderGraphPhysicalAllocation_s {
	bool allocated;
	bool inUse;
	int32_t idleFrames;
	int32_t id;
	uint32_t type, width, height, samples, mipLevels, target, internalFormat, format, componentType, attachment;
	int32_t aliasGroup;
	int32_t firstPass, lastPass;
	uint32_t texture, framebuffer;
	uint32_t framebufferStatus;
	bool dsaTexture, dsaFramebuffer;
	int32_t textureParameters;
	char label[96];
};

struct renderGraphResourceManagerStats_s {
	bool initialized;
	bool available;
	bool supported;
	bool ready;
	alignas(4) bool lowOverhead;
	int32_t nativeWidth, nativeHeight;
	int32_t graphPasses, graphResources;
	int32_t passes;
	int32_t handles, imported, transient, textures, buffers;
	int32_t physical;
	int32_t newPhysical;
	int32_t reused;
	int32_t aliasReused;
	int32_t released;
	int32_t dsaTextures, dsaTextureParameters, dsaFramebuffers;
	int32_t classicTextures, classicFramebuffers;
	int32_t mipmapped, mipLevels;
	int32_t framebufferHandles, completeFramebufferHandles;
	int32_t unready;
	int32_t importedHandles, bufferHandles;
	int32_t aliasGroups;
	int32_t failures;
	bool overflow;
	char status[128];
};

void R_RenderGraphResources_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet);
void R_RenderGraphResources_Shutdown();
void R_RenderGraphResources_PrepareFrame(const kaRenderGraph &graph, int sceneWidth, int sceneHeight);
const renderGraphResourceManagerStats_s &R_RenderGraphResources_Stats();
const renderGraphResourceHandle_s *R_RenderGraphResources_FindHandle(const char *name);
const renderGraphResourceHandle_s *R_RenderGraphResources_HandleForGraphResource(int graphResource);
uint32_t R_RenderGraphResources_AllocationRevision();
void R_RenderGraphResources_PrintGfxInfo();
void R_RenderGraphResources_DumpLatest();
bool RendererRenderGraphResource_RunSelfTest();

bool R_RenderGraphResources_FormatForType(const char *name, int type, uint32_t &internalFormat, uint32_t &format,
                                          uint32_t &componentType, uint32_t &attachment);
bool R_RenderGraphResources_IsShadowAtlasResource(const char *name);
bool R_RenderGraphResources_CanUseLowOverheadObjects();
bool R_RenderGraphResources_BuildWorldSelfTestGraph(kaRenderGraph &graph);
uint32_t R_RenderGraphResources_HandleId(const char *name, int type);

// The handles of the last prepared frame and the cache's slots, for the dump and the tests.
int R_RenderGraphResources_NumHandles();
const renderGraphResourceHandle_s &R_RenderGraphResources_Handle(int i);
const renderGraphPhysicalAllocation_s &R_RenderGraphResources_PhysicalAllocation(int slot);
// The largest sample count a scene target gets (1 until Init found multisample textures).
int R_RenderGraphResources_MaxSceneSamples();
