/*
 * Fills the seven vectors slot by slot from the grid's fields, the pixel size of its atlas image
 * and four clamped cvars. A grid without an atlas image still gets finite values in each slot.
 */
#include "renderer/modern/LightGridBaked.h"

#include <algorithm>

#include "renderer/images/Image.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

float Clamped(const kaCVar &cvar, float lo, float hi) { return std::clamp(cvar.GetFloat(), lo, hi); }

void Set(float v[4], float x, float y, float z, float w) {
	v[0] = x;
	v[1] = y;
	v[2] = z;
	v[3] = w;
}

} // namespace

void RB_LightGridBakedParams(const LightGrid &grid, const float origin[3], float out[7][4]) {
	const kaImage *atlas = grid.irradianceImage;
	const int width = atlas != nullptr ? atlas->opts.width : 0, height = atlas != nullptr ? atlas->opts.height : 0;
	Set(out[0], grid.lightGridOrigin.x, grid.lightGridOrigin.y, grid.lightGridOrigin.z, 1.0f);
	Set(out[1], grid.lightGridSize.x, grid.lightGridSize.y, grid.lightGridSize.z,
	    Clamped(r_lightGridIrradianceGamma, 0.25f, 4.0f));
	Set(out[2], static_cast<float>(grid.lightGridBounds[0]), static_cast<float>(grid.lightGridBounds[1]),
	    static_cast<float>(grid.lightGridBounds[2]), Clamped(r_lightGridIntensity, 0.0f, 16.0f));
	// The first two components are the size of one atlas pixel: a width of 512 gives 0.001953125.
	// A missing atlas or a zero dimension gives 0 here, which avoids a division by zero.
	Set(out[3], width > 0 ? 1.0f / static_cast<float>(width) : 0.0f, height > 0 ? 1.0f / static_cast<float>(height) : 0.0f,
	    static_cast<float>(grid.probeSize), static_cast<float>(grid.probeBorder));
	// A distance of 0 or less counts as unset and becomes 4096 here, as it becomes 48 in the next
	// vector.
	Set(out[4], grid.visibilityMaxDistance > 0.0f ? grid.visibilityMaxDistance : 4096.0f, 3.0f,
	    Clamped(r_lightGridVisibilityFloor, 0.0f, 1.0f), 2.0f);
	Set(out[5], grid.relocationMaxDistance > 0.0f ? grid.relocationMaxDistance : 48.0f, 0.0f, 0.0f, 0.0f);
	Set(out[6], origin[0], origin[1], origin[2], Clamped(r_lightGridMaxContribution, 0.0f, 16.0f));
}
