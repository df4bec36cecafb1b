#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "renderer/modern/clustered/ClusterProbes.h"
#include "renderer/world/view/ScreenRect.h"

class kaScenePacketFrame;
class kaMaterial;
struct viewDef_s;
struct viewLight_s;
struct renderBackendCaps_s;
struct renderFeatureSet_s;
struct rendererBenchmarkBudget_s;

/*
	Clustered lighting's light assignment. Once a frame every 3D scene view with lights or entities
	gets a grid of screen tiles times geometrically spaced depth slices; every light of the view
	becomes one light record (one per contributing stage for lights drawn stage by stage) in one
	frame-wide list, and each record is binned into the clusters its scissor and depth range touch, as
	a compressed sparse row: one header (first, count) per cluster and one flat list of light indices.
	Every limit fails soft and is counted. Positions and planes for the GPU are in the view's camera
	basis: x along its left axis, y up, z forward. Back-end thread only.
*/

const int MODERN_CLUSTER_MAX_GRIDS = 16;
const int MODERN_CLUSTER_MAX_CLUSTERS = 8192;
const int MODERN_CLUSTER_MAX_TILES_X = 16;
const int MODERN_CLUSTER_MAX_TILES_Y = 9;
const int MODERN_CLUSTER_MAX_SLICES = 24;
const float MODERN_CLUSTER_FAR = 4096.0f;

enum rendererModernLightType_t : int32_t {
	RMLT_POINT = 0,
	RMLT_PROJECTED = 1,
	RMLT_FOG = 2,
	RMLT_AMBIENT = 3,
	RMLT_BLEND = 4,
	RMLT_SPECIAL = 5,
};
const char *RendererModernLightType_Name(int type);

// Light record flag bits.
enum : uint32_t {
	MCLF_VIEW_INSIDE = 1,
	MCLF_SEES_ORIGIN = 2,
	MCLF_SECOND_SHAPE = 4,
	MCLF_FULL_DEPTH = 8,
	MCLF_SHADOW_MAPPED = 16,
	MCLF_STENCIL_FALLBACK = 32,
	MCLF_CASCADE_SHADOW = 64,
	MCLF_POINT_SHADOW = 128,
	MCLF_BLEND = 256,
};

// The part of a light record other modules read.
struct modernClusterLightDescriptor_s {
	char name[64];
	int32_t type;
	int32_t index; // record index in the frame
	int32_t sceneIndex;
	int32_t lightIndex;
	int32_t area;
	uint32_t flags;
	int32_t shadowIndex; // -1 none
	int32_t shadowPolicy;
	int32_t fallbackReason;
	uint8_t valid;
	uint8_t fullDepth;
	float worldOrigin[4];
	float viewOrigin[3];
	float radius;
	float color[4];
	float scissor[4];     // x1, y1, x2, y2
	float depthRange[4];  // minimum, maximum, grid near, grid far
	float falloffPlane[4];
	float projectionS[4];
	float projectionT[4];
	float projectionQ[4];
	int32_t projectionTexture;
	int32_t falloffTexture;
	int32_t pointProjectionTexture;
	float falloffAtlasRect[4];
	float projectionAtlasRect[4];
	uint8_t atlasReady;
	int32_t projectionFilter;
	int32_t projectionRepeat;
	int32_t falloffFilter;
	int32_t falloffRepeat;
};

// A captured shadow planner descriptor, as far as the reports read it.
struct modernClusterShadowDescriptor_s {
	int32_t index;
	int32_t mapType;
	int32_t policy;
	int32_t fallbackReason;
	int32_t tileCount;
	int32_t cascadeCount;
	int32_t requestedCascadeCount;
	int32_t atlasDivision;
	uint32_t flags; // 1 sampling-ready, 2 atlas slot, 4 point cube, 8 receiver-ready
	// From the descriptor's light, read while the frame's views hold it: a point map's far
	// distance and the projected filter settings (base radius, mode * 32 + taps, mode 2 radii).
	float pointFarDistance;
	float filterParams[4];
	// Per cascade, the projection planes moved into the camera space of the descriptor's view,
	// one plane per row of a column-major matrix; set only when the projected state is ready.
	bool cameraMatricesReady;
	float cameraMatrices[4][16];
};

struct modernClusterGridRecord_s {
	const viewDef_s *view;
	char debugName[64];
	int32_t sceneIndex;
	int32_t tilesX, tilesY, slices;
	int32_t firstCluster;
	int32_t headerBase;
	int32_t clusterCount;
	int32_t flatBase;
	int32_t flatOffset;
	int32_t flatCount;
	int32_t maxLightsPerCluster;
	int32_t indexGroups;
	int32_t firstLight, lightCount;
	int32_t firstProbe, probeCount;
	int32_t width, height;
	float nearZ, farZ;
};

struct modernClusterProbeSlot_s {
	int32_t probe; // -1 empty
	float priority;
	int32_t light; // -1 empty
	float weight;
};

struct modernClusterCell_s {
	int32_t first; // -1 without a run
	int32_t count;
	int32_t allowed;
	int32_t filled;
	bool overflow;
	modernClusterProbeSlot_s probes[2];
};

struct modernClusterLightRecord_s {
	char debugName[64];
	int32_t type;
	int32_t sceneIndex;
	int32_t lightIndex;
	int32_t area;
	uint32_t flags;
	int32_t shadowIndex;
	int32_t shadowPolicy;
	int32_t shadowReason;
	modernClusterLightDescriptor_s descriptor;
	float worldOrigin[3];
	float viewOrigin[3];
	float color[3];
	float radius;
	float minDepth, maxDepth;
	float inverseRadius;
	float projectionS[4], projectionT[4], projectionQ[4];
	float falloffPlane[4];
	kaScreenRect scissor;
	bool fullDepth;
	int32_t x0, x1, y0, y1, z0, z1;
};

struct modernClusterFrameData_s {
	kaList<modernClusterGridRecord_s> grids;
	kaList<modernClusterLightRecord_s> lights;
	kaList<modernClusterCell_s> clusters;
	kaList<int32_t> flatLightIndices;
	kaList<modernClusterShadowDescriptor_s> shadowDescriptors;
	kaList<modernSpecularProbeRecord_s> probes;
	int32_t gridCount;
	int32_t lightCount;
	int32_t probeCount;
	int32_t shadowDescriptorCount;
	int32_t clusterCount;
	int32_t headerRecordCount;
	int32_t flatRecordCount;
	int32_t flatIndexCapacity;
	int32_t totalRecordCount;
	int32_t lightCapacity;
	int32_t recordCapacity;
	int32_t shadowDescriptorCapacity;
	bool shaderStoragePath;
	bool probeBinningLossless;
	int32_t probeGeneration;
};

struct rendererClusteredLightingStats_s {
	bool available, requested, initialized, valid;
	bool buffersUploaded, shadowBufferUploaded, uboPath;
	bool debugProgramReady, debugTextureReady;
	bool ssboPath, csrReady, computeSelected, computeDispatched;
	bool probeBufferReady, probeFrameReady, probeCpuCsrForced;
	bool lossless, overflow;
	int32_t grids, scenes, litGrids;
	int32_t lights, point, projected, fog, ambient, blend, special;
	int32_t shadowMapped, shadowFallback, shadowSkipped;
	int32_t lightImageReads; // lights with a projection or falloff image read from the light image atlas
	int32_t shadowDescriptors, shadowDescriptorsUploaded, shadowDescriptorCapacity;
	int32_t receiverBlocked, shadowResourceBlocked;
	int32_t probes, probesUploaded, probeCapacity, probeRefs, probeRejectedOverflow, probeRejectedMaterial,
	    probeRejectedVolume, probeRejectedAtlas, probeGeneration;
	int32_t lightsCulled, lightsScissored, lightsDropped;
	int32_t clusters, activeClusters, overflowClusters;
	int32_t refs, uploadedLights, uploadedClusters, uploadedRefs;
	int32_t spillEvents, spillRefs, unsampled;
	int32_t overflowRefs, lossyEvents, lossyRefs;
	int32_t maxClusterLights, maxLightsPerCluster, indexGroups;
	int32_t lightCapacity, recordCapacity;
	int32_t headerRecords, flatRecords, flatCapacity, uploadedRecords;
	int32_t dispatches, gridSwitches, bindFailures;
	int32_t gridX, gridY, gridZ, nearZ, farZ;
	int32_t buildMs, uploads;
	int32_t paramBytes, lightBytes, indexBytes, shadowBytes, probeBytes;
	int32_t debugMode, overlayDraws, debugTruncations;
	char source[64];
	char status[96];
};

// The probe placement of a build: the probe-only preparation passes one (and records nothing but
// probes); the frame build passes none and places through the specular probe atlas.
typedef rendererProbeAcquire_t modernClusterAtlasCallback_t;

// Init and Shutdown (ClusterBuffers.cpp) create the GPU side and set the build's path here.
void R_ModernClusteredLighting_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
void R_ModernClusteredLighting_Shutdown();
void R_ModernClusteredLighting_InitGridState(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                                             bool available, bool shaderStorage);
void R_ModernClusteredLighting_ShutdownGridState();
rendererClusteredLightingStats_s &R_ModernClusteredLighting_MutableStats();
void R_ModernClusteredLighting_PrepareFrame(const kaScenePacketFrame &frame, bool requested);
void R_ModernClusteredLighting_BuildFrame(const kaScenePacketFrame &frame, bool requested,
                                          rendererClusteredLightingStats_s &stats,
                                          modernClusterAtlasCallback_t atlasCallback);
int R_ModernClusteredLighting_DepthSliceForZ(float z, float nearZ, float farZ, int slices);
// The grid's size from the budget, the view and the remaining clusters (the pure part of the build).
void R_ModernClusteredLighting_GridDimensions(const rendererBenchmarkBudget_s &budget, bool adaptive, int width,
                                              int height, int lightCount, int availableClusters, int &tilesX,
                                              int &tilesY, int &slices);
const rendererClusteredLightingStats_s *R_ModernClusteredLighting_Stats();
bool R_ModernClusteredLighting_FrameLossless();
// The frame's records, for the reports and the tests; valid until the next PrepareFrame.
modernClusterFrameData_s &R_ModernClusteredLighting_FrameData();
void R_ModernClusteredLighting_CameraPoint(const viewDef_s *view, const float p[3], float out[3]);
void R_ModernClusteredLighting_ViewPlaneForLightProject(const viewDef_s *view, const float plane[4], float out[4]);
void R_ModernClusteredLighting_ProbeAxisInView(const viewDef_s *view, const float d[3], float out[3]);
// Who may bin: the module's path as Init found it (tests set it for a feature set of their own).
void R_ModernClusteredLighting_SetPath(bool available, bool initialized, bool shaderStorage, bool indexedBinding);

int R_ModernClusteredLighting_NumLightDescriptors();
const modernClusterLightDescriptor_s *R_ModernClusteredLighting_LightDescriptor(int i);
int R_ModernClusteredLighting_NumShadowDescriptors();
const modernClusterShadowDescriptor_s *R_ModernClusteredLighting_ShadowDescriptor(int i);
int R_ModernClusteredLighting_SlotBlockedShadows();
int R_ModernClusteredLighting_SamplingBlockedShadows();
// Capacities that replace the path's in the next builds (tests of small feature sets); 0 restores them.
void R_ModernClusteredLighting_SetTestCapacities(int lights, int records);
// A frame budget that replaces the preset's in the next builds (benchmarks of a fixed grid); null
// restores it.
void R_ModernClusteredLighting_SetTestBudget(const rendererBenchmarkBudget_s *budget);
// Whether the view reaches the light's portal area (true without areas to judge by).
bool R_ModernClusteredLighting_LightAreaReachable(const viewDef_s *view, const viewLight_s &light);
