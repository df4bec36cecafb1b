#pragma once

class LightGrid;

// The seven baked-grid vectors of the environment shaders: the grid origin, spacing and counts, the
// atlas addressing, the visibility and probe terms and the given origin, with the grid cvars (gamma,
// intensity, visibility floor, largest contribution) clamped to their ranges.
void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]);
