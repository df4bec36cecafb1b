#pragma once

#include <cmath>

#include "lib/math/Math.h"
#include "lib/math/Plane.h"

/*
	Where a set of points lies against a plane, for any point container: distanceOf(i) gives the
	signed distance of point i. Surfaces, windings and 2D windings all answer these the same way.
*/

// 0 when the points lie on both sides (signs by the sign bit, so -0 counts as behind); otherwise
// the distance of the point nearest the plane, signed.
template<class DistanceOf>
float PointSetPlaneDistance(int count, DistanceOf distanceOf) {
#pragma push_macro("INFINITY")
#undef INFINITY
	float min = kaMath::INFINITY;
#pragma pop_macro("INFINITY")
	float max = -min;
	for (int i = 0; i < count; i++) {
		const float d = distanceOf(i);
		if (d < min) {
			if (std::signbit(d) && !std::signbit(max)) {
				return 0.0f;
			}
			min = d;
		}
		if (d > max) {
			if (std::signbit(min) && !std::signbit(d)) {
				return 0.0f;
			}
			max = d;
		}
	}
	if (!std::signbit(min)) {
		return min;
	}
	if (std::signbit(max)) {
		return max;
	}
	return 0.0f;
}

// PLANESIDE_CROSS as soon as points lie beyond epsilon on both sides; else back, front or on.
template<class DistanceOf>
int PointSetPlaneSide(int count, DistanceOf distanceOf, float epsilon) {
	bool front = false;
	bool back = false;
	for (int i = 0; i < count; i++) {
		const float d = distanceOf(i);
		if (d < -epsilon) {
			back = true;
		} else if (d > epsilon) {
			front = true;
		}
		if (back && front) {
			return PLANESIDE_CROSS;
		}
	}
	if (back) {
		return PLANESIDE_BACK;
	}
	if (front) {
		return PLANESIDE_FRONT;
	}
	return PLANESIDE_ON;
}

// The distance and side (against epsilon) of every point, and how many lie on each side. With wrap,
// dists and sides hold count + 1 entries and point 0's are repeated after the last, for loops
// over the edges.
template<class DistanceOf, class Dists, class Sides>
void ClassifyPointSet(int count, DistanceOf distanceOf, float epsilon, Dists &dists, Sides &sides, int counts[3],
                      bool wrap) {
	counts[0] = counts[1] = counts[2] = 0;
	for (int i = 0; i < count; i++) {
		const float d = distanceOf(i);
		dists[i] = d;
		if (d > epsilon) {
			sides[i] = PLANESIDE_FRONT;
		} else if (d < -epsilon) {
			sides[i] = PLANESIDE_BACK;
		} else {
			sides[i] = PLANESIDE_ON;
		}
		counts[sides[i]]++;
	}
	if (wrap) {
		sides[count] = count > 0 ? sides[0] : PLANESIDE_ON;
		dists[count] = count > 0 ? dists[0] : 0.0f;
	}
}
