/*
 * Tells whether a caster's box lies wholly outside one face of a point light's cube, and gives the
 * cut-out coverage answers, one of which is read from a shared settable record.
 */
#include "renderer/shadows/ShadowMapCasterServices.h"

#include <cmath>
#include <cstring>

#include "renderer/world/view/ViewRecords.h"

shadowMapCasterAnswers_s shadowMapCasterAnswers;

int R_ShadowMapCutoutCoverageSignature(const kaMaterial *, int hash) {
	return hash;
}

bool R_ShadowMapCutoutCoverageAnimates(const kaMaterial *) {
	return shadowMapCasterAnswers.coverageAnimates;
}

// True only when the box is proved outside; bad input answers false, so a doubtful caster is kept.
bool R_ShadowMapCasterOutsidePointFace(const viewLight_s *light, const float *m, const float *boundsMin,
                                       const float *boundsMax, int face) {
	if (light == nullptr || m == nullptr || boundsMin == nullptr || boundsMax == nullptr || face < 0 || face > 5) {
		return false;
	}
	for (int i = 0; i < 16; i++) {
		if (!std::isfinite(m[i])) {
			return false;
		}
	}
	// The sums below need an affine column-major matrix, with bottom row 0 0 0 1 and the
	// translation in elements 12 to 14.
	if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) {
		return false;
	}
	double centre[3], half[3];
	for (int j = 0; j < 3; j++) {
		if (!std::isfinite(boundsMin[j]) || !std::isfinite(boundsMax[j]) || boundsMin[j] > boundsMax[j]) {
			return false;
		}
		centre[j] = (double(boundsMin[j]) + boundsMax[j]) * 0.5;
		half[j] = (double(boundsMax[j]) - boundsMin[j]) * 0.5;
	}
	// The box's centre from the light and its half extent, both in world axes.
	double d[3], e[3];
	for (int i = 0; i < 3; i++) {
		d[i] = double(m[12 + i]) - light->globalOrigin[i];
		e[i] = 0.0;
		for (int j = 0; j < 3; j++) {
			d[i] += double(m[i + 4 * j]) * centre[j];
			// Absolute matrix terms give the half extent of the world-aligned box that encloses
			// the turned one.
			e[i] += std::fabs(double(m[i + 4 * j])) * half[j];
		}
		if (!std::isfinite(d[i]) || !std::isfinite(e[i])) {
			return false;
		}
	}
	// Faces pair up by axis, the odd one looking down the negative side: face 3 is -Y.
	const int a = face / 2;
	const double f = (face & 1) != 0 ? -d[a] : d[a];
	for (int step = 1; step <= 2; step++) {
		const int k = (a + step) % 3;
		// A face sees points whose sideways distance is at most their depth. The box's greatest
		// depth is compared with its least sideways distance, less one unit of slack. With half
		// extents 5 on face 0, a centre at (10, 50, 0) gives 15 < 44, outside; (10, 20, 0) gives
		// 15 < 14, kept.
		if (f + e[a] < std::fabs(d[k]) - e[k] - 1.0) {
			return true;
		}
	}
	return false;
}
