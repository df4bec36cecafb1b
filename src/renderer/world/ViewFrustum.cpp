/*
 * Derives the edges of the view frustum at the near plane from the two view angles in degrees, and
 * builds from them an OpenGL style projection matrix, stored by columns, with no far limit.
 */
#include "renderer/world/ViewFrustum.h"

#include <cmath>

#include "renderer/system/LevelShot.h"
#include "renderer/world/RenderWorld.h"

void R_GetViewFrustumExtents(const renderView_s &view, float zNear, float extents[4]) {
	const float toRadians = 0.017453292f;
	const float xMax = zNear * std::tan(view.fovX * 0.5f * toRadians);
	const float yMax = zNear * std::tan(view.fovY * 0.5f * toRadians);
	float left = -xMax;
	float right = xMax;
	float bottom = -yMax;
	float top = yMax;
	if (tr_levelshotProjectionShiftActive) {
		// A shift of 2 moves the window by its full width: edges -3 and 3 become 3 and 9, right
		// beside the unshifted window.
		const float dx = (right - left) * 0.5f * tr_levelshotProjectionShiftX;
		const float dy = (top - bottom) * 0.5f * tr_levelshotProjectionShiftY;
		left += dx;
		right += dx;
		bottom += dy;
		top += dy;
	}
	extents[0] = left;
	extents[1] = right;
	extents[2] = bottom;
	extents[3] = top;
}

void R_SetupViewProjectionMatrix(const renderView_s &view, float zNear, float projection[16]) {
	float e[4];
	R_GetViewFrustumExtents(view, zNear, e);
	for (int i = 0; i < 16; i++) {
		projection[i] = 0.0f;
	}
	const float width = e[1] - e[0];
	const float height = e[3] - e[2];
	projection[0] = width != 0.0f ? 2.0f * zNear / width : 0.0f;
	projection[5] = height != 0.0f ? 2.0f * zNear / height : 0.0f;
	projection[8] = width != 0.0f ? (e[1] + e[0]) / width : 0.0f;
	projection[9] = height != 0.0f ? (e[3] + e[2]) / height : 0.0f;
	// With these terms depth is -1 at the near plane and approaches 1 with growing distance.
	projection[10] = -1.0f;
	projection[11] = -1.0f;
	projection[14] = -2.0f * zNear;
}
