#include "renderer/shadows/selftests/ShadowSelfTests.h"

#include <cmath>

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowCasterRules.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

#include "renderer/system/standins/RenderStandIns.h"

namespace {

// The column-major affine matrix of a rotation by angle about one axis, a uniform scale and a
// translation.
void AffineMatrix(int axis, double angle, double scale, const double t[3], float m[16]) {
	const double c = std::cos(angle) * scale, sn = std::sin(angle) * scale;
	double r[3][3] = {{scale, 0, 0}, {0, scale, 0}, {0, 0, scale}};
	const int u = (axis + 1) % 3, v = (axis + 2) % 3;
	r[u][u] = c;
	r[u][v] = -sn;
	r[v][u] = sn;
	r[v][v] = c;
	for (int col = 0; col < 3; col++) {
		for (int row = 0; row < 3; row++) {
			m[col * 4 + row] = static_cast<float>(r[row][col]);
		}
		m[col * 4 + 3] = 0.0f;
	}
	for (int i = 0; i < 3; i++) {
		m[12 + i] = static_cast<float>(t[i]);
	}
	m[15] = 1.0f;
}

// Whether every corner of the box, carried by m, lies outside one side plane of the cube face:
// the face of axis a and sign s holds the points with s * p[a] >= |p[k]| for the other two axes.
bool BoxOutsideFaceSide(const float *m, const float *mins, const float *maxs, int face) {
	const int a = face / 2;
	const double sign = (face & 1) != 0 ? -1.0 : 1.0;
	for (int step = 1; step <= 2; step++) {
		const int k = (a + step) % 3;
		for (double side : {-1.0, 1.0}) {
			bool allOutside = true;
			for (int corner = 0; corner < 8 && allOutside; corner++) {
				const double local[3] = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1],
				                         (corner & 4) ? maxs[2] : mins[2]};
				double p[3];
				for (int i = 0; i < 3; i++) {
					p[i] = m[12 + i] + m[i] * local[0] + m[4 + i] * local[1] + m[8 + i] * local[2];
				}
				allOutside = sign * p[a] + side * p[k] < 0.0;
			}
			if (allOutside) {
				return true;
			}
		}
	}
	return false;
}

// Casters reported outside a point light's cube face must be outside it for certain; boxes around
// the light never are.
bool R_ShadowMapPointFaceBoundsSelfTest() {
	viewLight_s light;
	light.isPoint = true;
	light.globalOrigin = kaVec3(0, 0, 0);
	int rejections = 0;
	for (int sample = 0; sample < 160; sample++) {
		const double scale = 0.5 + 0.25 * (sample % 9);
		const double t[3] = {static_cast<double>((sample * 37) % 401 - 200), static_cast<double>((sample * 53) % 401 - 200),
		                     static_cast<double>((sample * 71) % 401 - 200)};
		float m[16];
		AffineMatrix(sample % 3, 0.37 * sample, scale, t, m);
		const float mins[3] = {-8.0f - sample % 5, -4.0f, -2.0f - sample % 3};
		const float maxs[3] = {8.0f, 4.0f + sample % 4, 2.0f};
		for (int face = 0; face < 6; face++) {
			if (!R_ShadowMapCasterOutsidePointFace(&light, m, mins, maxs, face)) {
				continue;
			}
			rejections++;
			if (!BoxOutsideFaceSide(m, mins, maxs, face)) {
				common->Printf("Point-face bounds self-test FAILED sample=%d face=%d\n", sample, face);
				return false;
			}
		}
	}
	// Two boxes around the light, one turned and moved a little.
	const double none[3] = {0, 0, 0}, near[3] = {3, -2, 1};
	float around[2][16];
	AffineMatrix(0, 0.0, 1.0, none, around[0]);
	AffineMatrix(1, 0.9, 1.5, near, around[1]);
	const float mins[3] = {-10, -10, -10}, maxs[3] = {10, 10, 10};
	for (int box = 0; box < 2; box++) {
		for (int face = 0; face < 6; face++) {
			if (R_ShadowMapCasterOutsidePointFace(&light, around[box], mins, maxs, face)) {
				common->Printf("Point-face bounds self-test FAILED sample=%d face=%d\n", 160 + box, face);
				return false;
			}
		}
	}
	common->Printf("Point-face bounds self-test %s: 960 affine cases, %d conservative rejections\n",
	               rejections > 0 ? "passed" : "FAILED", rejections);
	return rejections > 0;
}

} // namespace

bool RendererShadowProjectedDiagnostic_RunSelfTest() {
	if (!R_ShadowMapDistantPointProjectionSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (distant point projection)\n");
		return false;
	}
	if (!R_ShadowMapPointFaceBoundsSelfTest()) {
		return false;
	}
	if (!R_ShadowMapCachePolicySelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (cache policy)\n");
		return false;
	}
	if (!R_ShadowMapCasterFacesSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (caster faces)\n");
		return false;
	}
	if (!R_ShadowMapCascadeStabilitySelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (cascade stability)\n");
		return false;
	}
	if (!R_ShadowMapCascadeWholeLightSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (whole-light cascade)\n");
		return false;
	}
	if (!R_ShadowMapDistantNormalOffsetSelfTest()) {
		common->Printf("RendererShadowProjectedDiagnostic self-test failed (distant normal offset)\n");
		return false;
	}
	if (!RendererBootstrap_GetState()->featureSet.scenePackets) {
		common->Printf("RendererShadowProjectedDiagnostic self-test passed (planner unavailable)\n");
		return true;
	}
	// The synthetic-flashlight scene the planner plans comes with the planner's diagnostic.
	return R_StandInSelfTest("RendererShadowProjectedDiagnostic", "the projected shadow diagnostic");
}
