#pragma once

#include <cstdint>
#include <vector>

#include "renderer/shadows/probes/SpecularProbeAtlas.h"

struct viewDef_s;

// The reflection probes that reach one view, as the environment shaders read them: a header of 7
// vec4 (froxel grid and probe count; depth range and generation; the probe frame's origin, three
// axis rows and projection), up to 32 probe records of 7 vec4, and two probe indices per froxel
// (0xFFFFFFFF for none) in slice, row, column order.
struct rendererSpecularProbeView_t {
	const viewDef_s *view = nullptr;
	float header[7][4] = {};
	float probes[32][7][4] = {};
	std::vector<uint32_t> indices;
};

// What the clustered lighting's probe preparation counts.
struct rendererClusteredProbeStats_s {
	uint32_t views;
	uint32_t probes;
	uint32_t rejected;
};

typedef modernSpecularProbeAtlasReject_e (*rendererProbeAcquire_t)(const kaImage *image,
                                                                   modernSpecularProbeAtlasPlacement_s *out);
