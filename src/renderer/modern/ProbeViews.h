#pragma once

#include <cstdint>
#include <vector>

#include "renderer/shadows/probes/SpecularProbeAtlas.h"

struct viewDef_s;

// One authored reflection probe as the shaders read it (std140, seven vec4).
struct rendererSpecularProbeRecord_t {
	float positionRadius[4]; // camera-space centre, influence radius
	float tintIntensity[4];
	float axisXPriority[4];
	float axisYBlend[4];
	float axisZSlot[4];
	float identity[4]; // light identity, two placement stamps (low 24 bits), generation
	float boxExtents[4]; // extents, 1 for box parallax
};
static_assert(sizeof(rendererSpecularProbeRecord_t) == 112, "the shaders' probe record is seven vec4");

// The reflection probes that reach one view, as the environment shaders read them: a header of 7
// vec4 (froxel grid and probe count; depth range and generation; the probe frame's origin, three
// axis rows and projection), up to 32 probe records of 7 vec4, and two probe indices per froxel
// (0xFFFFFFFF for none) in slice, row, column order.
struct rendererSpecularProbeView_t {
	const viewDef_s *view = nullptr;
	float header[7][4] = {};
	rendererSpecularProbeRecord_t probes[32] = {};
	std::vector<uint32_t> indices;
};

typedef modernSpecularProbeAtlasReject_e (*rendererProbeAcquire_t)(const kaImage *image,
                                                                   modernSpecularProbeAtlasPlacement_s *out);
