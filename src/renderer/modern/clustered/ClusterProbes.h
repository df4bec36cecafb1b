#pragma once

#include <cstdint>
#include <vector>

#include "renderer/modern/ProbeViews.h"
#include "renderer/world/view/ScreenRect.h"

class kaScenePacketFrame;
class kaMaterial;
struct viewDef_s;
struct viewLight_s;
struct modernClusterGridRecord_s;
struct modernClusterFrameData_s;
struct rendererClusteredLightingStats_s;

/*
	Authored specular probes: lights whose material carries a probe block. The frame build records
	them beside the lights (validated, placed in the specular probe atlas), bins the two best into
	every cluster they reach and packs them for the modern shaders and for the native PBR path.
	Back-end thread only; the atlas callback runs synchronously.
*/

const int MODERN_CLUSTER_MAX_PROBES = 32;

struct modernSpecularProbeRecord_s {
	int32_t sceneIndex;
	int32_t lightIdentity; // the render light's index, low 24 bits
	int32_t priority;      // 0..255
	float center[3];       // camera space
	float axis[3][3];      // the light's axes in camera space, normalised
	float tint[3];
	float intensity;
	float radius; // influence radius
	float blendFraction;
	float minDepth, maxDepth;
	kaScreenRect scissor;
	modernSpecularProbeAtlasPlacement_s placement;
	bool boxParallax;
	float extents[3];
};

// The default placement: the specular probe atlas.
modernSpecularProbeAtlasReject_e R_ModernClusteredLighting_AcquireProbeAtlas(const kaImage *image,
                                                                             modernSpecularProbeAtlasPlacement_s *out);

// Records one probe light of a grid's view; every rejection is counted and clears the frame's
// lossless probe binning.
void R_ModernClusteredLighting_RecordProbe(const viewDef_s *view, const viewLight_s &vl, const kaMaterial *material,
                                           modernClusterGridRecord_s &grid, rendererClusteredLightingStats_s &stats,
                                           rendererProbeAcquire_t acquire);
// Bins every recorded probe into its grid's clusters (two best per cluster) and counts the slots.
void R_ModernClusteredLighting_BinProbes(rendererClusteredLightingStats_s &stats);
// The shaders' generation of this frame's probes (0 when they must not be used).
uint32_t R_ModernClusteredLighting_ProbeUploadGeneration(const rendererClusteredLightingStats_s &stats);

void R_ModernClusteredLighting_PackProbe(const modernSpecularProbeRecord_s &record, uint32_t generation,
                                         rendererSpecularProbeRecord_t &out);
void R_ModernClusteredLighting_PackProbeViews(uint32_t generation, std::vector<rendererSpecularProbeView_t> &views);
// Normalises an axis in place; false when it is not finite or too short.
bool R_ModernClusteredLighting_NormalizeProbeAxis(float v[3]);

// The probe-only frame build of the native PBR path; false when the probe set cannot be used.
bool R_ModernClusteredLighting_PrepareProbes(const kaScenePacketFrame &frame, rendererProbeAcquire_t acquire,
                                             unsigned long generation, std::vector<rendererSpecularProbeView_t> &views,
                                             rendererClusteredLightingStats_s &stats);
// Whether any view of the frame holds a light whose material is a specular probe: the probe atlas is
// needed only then (or for a surface that takes image-based light, which asks for it itself).
// (The views the probe-only build hands out instead, when they are set, count as probes.)
bool R_ModernClusteredLighting_FrameHasProbeLights(const kaScenePacketFrame &frame);
bool R_ModernClusteredLighting_ViewHasProbeLights(const viewDef_s *view);
// Packs the probe views of the frame the executor prepared; false when there are none.
bool R_ModernClusteredLighting_ExportProbeViews(unsigned long generation, std::vector<rendererSpecularProbeView_t> &views);
// Views that the probe-only build hands out instead of building (tests of its callers); null
// restores the build.
void R_ModernClusteredLighting_SetTestProbeViews(std::vector<rendererSpecularProbeView_t> *views);
