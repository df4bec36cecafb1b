#pragma once

#include <cstdint>

struct viewDef_s;
struct renderBackendCaps_s;
struct renderFeatureSet_s;
struct rendererClusteredLightingStats_s;
struct modernClusterGridRecord_s;
struct modernClusterLightRecord_s;
struct modernClusterShadowDescriptor_s;
struct modernShadowLightDescriptor_s;

/*
	Clustered lighting's GPU side: the uniform and storage buffers the shaders read, packed in the
	shader library's block layouts, the optional compute binning, the per-view grid rebinding, the
	debug texture and overlay, the report and the console self-test. Back-end thread, GL context.
*/

// The block layouts the shaders declare; the tests check them against what GL reports.
const int MODERN_CLUSTER_PARAMS_BYTES = 144;
const int MODERN_CLUSTER_LIGHT_RECORD_BYTES = 192;
const int MODERN_CLUSTER_INDEX_RECORD_BYTES = 16;
const int MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES = 512;
const int MODERN_CLUSTER_PROBE_RECORD_BYTES = 112;
const int MODERN_CLUSTER_PROBE_RECORDS = 32;

struct modernClusterGridParams_s {
	float grid[4], depth[4], viewport[4], counts[4];
	float viewToWorldX[4], viewToWorldY[4], viewToWorldZ[4];
	float projection[4], projectionDepth[4];
};
static_assert(sizeof(modernClusterGridParams_s) == MODERN_CLUSTER_PARAMS_BYTES, "grid params block");

struct modernClusterGpuLightRecord_s {
	float positionRadius[4], worldOriginRadius[4], colorType[4], scissorDepth[4], flags[4], depthRange[4];
	float falloff[4], projectS[4], projectT[4], projectQ[4], falloffRect[4], projectionRect[4];
};
static_assert(sizeof(modernClusterGpuLightRecord_s) == MODERN_CLUSTER_LIGHT_RECORD_BYTES, "light record");

struct modernClusterGpuShadowDescriptor_s {
	float identity[4], policy[4], layoutInfo[4], counts[4], freshness[4];
	float shadowMatrix[4][16];
	float cascadeSplitDepths[4], cascadeBiasScale[4], texelDepthBias[4], worldTexelSize[4];
	float bias[4], projection[4];
	float projectedAtlasRect[4][4];
	float filterParams[4];
};
static_assert(sizeof(modernClusterGpuShadowDescriptor_s) == MODERN_CLUSTER_SHADOW_DESCRIPTOR_BYTES, "descriptor");

// Compare modes of a shadow descriptor (policy.w), as the lit programs decode the stored depth.
enum : int32_t {
	MODERN_CLUSTER_SHADOW_COMPARE_NONE = 0,
	MODERN_CLUSTER_SHADOW_COMPARE_MANUAL_DEPTH = 1,
	MODERN_CLUSTER_SHADOW_COMPARE_MANUAL_PACKED_DEPTH = 2,
	MODERN_CLUSTER_SHADOW_COMPARE_HARDWARE = 3,
};

// Flag-word bits (policy.z) taken from the planner's readiness: atlas tiles placed, the receiver
// map rendered this frame, casters present, cascades stable, a cached map may stand in.
enum : uint32_t {
	MODERN_CLUSTER_SHADOW_FLAG_ATLAS_READY = 512,
	MODERN_CLUSTER_SHADOW_FLAG_RECEIVER_READY = 1024,
	MODERN_CLUSTER_SHADOW_FLAG_CASTERS = 2048,
	MODERN_CLUSTER_SHADOW_FLAG_CASCADES_STABLE = 8192,
	MODERN_CLUSTER_SHADOW_FLAG_CACHE_ELIGIBLE = 32768,
};

// What a shadow descriptor's packing reads besides the two descriptors.
struct modernClusterShadowPackContext_s {
	int32_t frameCount = 0;         // the back end's frame, for the map's age
	bool receiverPlaneBias = false; // r_shadowMapReceiverPlaneBias
	bool pointHighPrecision = false; // point maps hold plain depth in red
};

// The uniform-block views of the light and index storage buffers (uniform binding points 4 and 5):
// the first 256 light records and 4,096 index records, bound beside the storage blocks on a software
// rasteriser, which reads a uniform block far faster than a storage block.
const int MODERN_CLUSTER_VIEW_LIGHTS = 256;
const int MODERN_CLUSTER_VIEW_INDEX_RECORDS = 4096;
// Whether the views are bound and hold all of this frame's uploaded records.
bool R_ModernClusteredLighting_UniformViewsFit();
void R_ModernClusteredLighting_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
void R_ModernClusteredLighting_Shutdown();
bool R_ModernClusteredLighting_BindGridForView(const viewDef_s *view);
void R_ModernClusteredLighting_DrawDebugOverlay();
int R_ModernClusteredLighting_ShadowDescriptorUboBlockBytes();
int R_ModernClusteredLighting_ProbeUboBlockBytes();

void R_ModernClusteredLighting_UploadBuffers(rendererClusteredLightingStats_s &stats);
void R_ModernClusteredLighting_UpdateDebugTexture(rendererClusteredLightingStats_s &stats);
bool R_ModernClusteredLighting_UseComputeBinningPath();
void R_ModernClusteredLighting_BindGpuBuffers(bool storagePath);
void R_ModernClusteredLighting_BuildGridParams(const modernClusterGridRecord_s *grid,
                                               const rendererClusteredLightingStats_s &stats,
                                               modernClusterGridParams_s &params);
void R_ModernClusteredLighting_PackLight(const modernClusterLightRecord_s &light, modernClusterGpuLightRecord_s &out);
// Packs with the planner's record of the descriptor and the current frame and cvars.
void R_ModernClusteredLighting_PackShadowDescriptor(const modernClusterShadowDescriptor_s *descriptor, int index,
                                                    modernClusterGpuShadowDescriptor_s &out);
// The same from the planner record given (null: none) and an explicit context.
void R_ModernClusteredLighting_PackShadowDescriptorFrom(const modernClusterShadowDescriptor_s *descriptor, int index,
                                                        const modernShadowLightDescriptor_s *planner,
                                                        const modernClusterShadowPackContext_s &context,
                                                        modernClusterGpuShadowDescriptor_s &out);
// The debug texel of a cluster (rgba) for a debug mode of 1 or more.
void R_ModernClusteredLighting_DebugTexel(int mode, int lights, bool overflowed, uint8_t out[4]);

// For the tests: the GL names of the buffers and the debug texture, and the compute program.
struct modernClusterGpuNames_s {
	uint32_t paramsUBO, lightsUBO, indicesUBO, shadowUBO, probesUBO;
	uint32_t lightsSSBO, indicesSSBO, shadowSSBO;
	uint32_t computeProgram, debugProgram, debugTexture, debugVAO;
	int32_t debugWidth, debugHeight;
	int32_t paramWrites; // parameter block writes since Init
};
modernClusterGpuNames_s R_ModernClusteredLighting_GpuNames();
// Forces the compute path off (false) or leaves the selection to the rules (true), for the tests.
void R_ModernClusteredLighting_AllowCompute(bool allow);

bool RendererClusterGrid_RunSelfTest();
void R_ModernClusteredLighting_PrintGfxInfo();
