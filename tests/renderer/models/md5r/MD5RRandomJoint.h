/*
 * Turns a random quaternion, scaled to unit length, into a rotation matrix and puts a random
 * translation in the fourth column; the randomness comes only from the caller's generator, which
 * each call advances.
 */
#pragma once

#include <cmath>
#include <random>

#include "lib/geometry/JointTransform.h"

// A random rigid joint: a uniformly drawn rotation and a translation within 20 units on each axis.
inline kaJointMat MD5RRandomJoint(std::mt19937 &rng) {
	std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
	float q[4];
	float len = 0.0f;
	// Near-zero vectors are drawn again, because dividing by a length of zero would fill the
	// matrix with NaN.
	do {
		len = 0.0f;
		for (float &c : q) {
			c = unit(rng);
			len += c * c;
		}
	} while (len < 0.01f);
	len = std::sqrt(len);
	const float x = q[0] / len, y = q[1] / len, z = q[2] / len, w = q[3] / len;
	const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
	                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
	                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
	kaJointMat m;
	for (int row = 0; row < 3; row++) {
		for (int col = 0; col < 3; col++) {
			m(row, col) = r[row][col];
		}
		m(row, 3) = 20.0f * unit(rng);
	}
	return m;
}
