#pragma once

struct viewLight_s;
struct volumetricShadowParams_s;

// The shadow map the light just drawn was mapped with, as the volumetric march samples it; false
// (the record zeroed) when its global pass was not mapped or its map is missing. Valid only right
// after that light's shadow-map passes.
bool RB_ShadowMapVolumetricParams(const viewLight_s *light, volumetricShadowParams_s &params);
