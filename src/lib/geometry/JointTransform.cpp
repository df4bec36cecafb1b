#include "lib/geometry/JointTransform.h"

#include <cmath>

kaJointQuat kaJointMat::ToJointQuat() const {
	// Rows of four: m(r, c) is mat[r * 4 + c].
	const float *m = mat;
	kaJointQuat jq;

	const float trace = m[0 * 4 + 0] + m[1 * 4 + 1] + m[2 * 4 + 2];
	if (trace > 0.0f) {
		const float t = trace + 1.0f;
		const float s = 0.5f / std::sqrt(t);
		jq.q.w = t * s;
		jq.q.x = (m[1 * 4 + 2] - m[2 * 4 + 1]) * s;
		jq.q.y = (m[2 * 4 + 0] - m[0 * 4 + 2]) * s;
		jq.q.z = (m[0 * 4 + 1] - m[1 * 4 + 0]) * s;
	} else {
		// Work from the largest diagonal element so that t stays well away from zero.
		static const int next[3] = { 1, 2, 0 };
		int i = 0;
		if (m[1 * 4 + 1] > m[0 * 4 + 0]) {
			i = 1;
		}
		if (m[2 * 4 + 2] > m[i * 4 + i]) {
			i = 2;
		}
		const int j = next[i];
		const int k = next[j];

		const float t = (m[i * 4 + i] - (m[j * 4 + j] + m[k * 4 + k])) + 1.0f;
		const float s = 0.5f / std::sqrt(t);
		float q[3];
		q[i] = t * s;
		q[j] = (m[i * 4 + j] + m[j * 4 + i]) * s;
		q[k] = (m[i * 4 + k] + m[k * 4 + i]) * s;
		jq.q.x = q[0];
		jq.q.y = q[1];
		jq.q.z = q[2];
		jq.q.w = (m[j * 4 + k] - m[k * 4 + j]) * s;
	}

	jq.t.x = m[0 * 4 + 3];
	jq.t.y = m[1 * 4 + 3];
	jq.t.z = m[2 * 4 + 3];
	jq.w = 0.0f;
	return jq;
}
