#include "renderer/shadows/ShadowMapProjectedState.h"

#include <cstring>

shadowMapProjectedLightState_s g_projectedShadowMapState = {};

void R_ShadowMapResetProjectedLightState(shadowMapProjectedLightState_s &state) {
	std::memset(static_cast<void *>(&state), 0, sizeof(state));
	state.requestedCascades = 1;
	state.fallbackCascade = -1;
	state.wholeLightCascade = -1;
	state.cascadeCount = 1;
	state.atlasGrid = 1;
	state.projectionScale = 1.0f;
	for (int i = 0; i < 4; i++) {
		state.shadowMatrix[i * 5] = 1.0f;
	}
	for (int i = 0; i < SHADOW_MAP_MAX_CASCADES; i++) {
		state.cascadeSplitDepths[i] = 1e30f;
		state.cascadeBiasScale[i] = 1.0f;
	}
	state.projectedAtlasRect[0][2] = 1.0f;
	state.projectedAtlasRect[0][3] = 1.0f;
}

void R_ShadowMapClipPlanesToGLMatrix(const kaPlane planes[4], float out[16]) {
	// Row r of a column-major matrix is out[r], out[4 + r], out[8 + r], out[12 + r]; the depth row
	// stays zero because the programs apply it themselves.
	const int rows[3] = {0, 1, 3};
	std::memset(out, 0, sizeof(float) * 16);
	for (const int r : rows) {
		out[r] = planes[r][0];
		out[4 + r] = planes[r][1];
		out[8 + r] = planes[r][2];
		out[12 + r] = planes[r][3];
	}
}
