#pragma once

#include <cmath>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/math/Plane.h"

// A list of planes that keeps every plane beside its opposite (numbers n and n ^ 1), with a hash
// on the distance so a plane within the epsilons of one already held is found again.
class kaPlaneSet : public kaList<kaPlane> {
public:
	kaPlaneSet() : hash(1024, 1024) {}

	void Clear() {
		kaList<kaPlane>::Clear();
		hash.Free();
	}

	// The number of a plane within the epsilons, else the number of the plane appended (its
	// opposite follows it).
	int FindPlane(const kaPlane &plane, const float normalEps, const float distEps) {
		const int border = static_cast<int>(std::ceil(distEps));
		const int key = HashKey(plane.Dist());
		for (int k = key - border - 1; k <= key + border + 1; k++) {
			for (int i = hash.FirstInBucket(k); i >= 0; i = hash.NextInChain(i)) {
				const kaPlane &p = (*this)[i];
				if (std::fabs(p.a - plane.a) <= normalEps && std::fabs(p.b - plane.b) <= normalEps &&
				    std::fabs(p.c - plane.c) <= normalEps && std::fabs(p.d - plane.d) <= distEps) {
					return i;
				}
			}
		}
		const int number = Append(plane);
		hash.Link(HashKey(plane.Dist()), number);
		const int opposite = Append(-plane);
		hash.Link(HashKey(-plane.Dist()), opposite);
		return number;
	}

	kaHashIndex hash;

private:
	static int HashKey(float dist) {
		// Out-of-range distances share the end buckets rather than overflow the conversion.
		if (!(dist > -1e9f && dist < 1e9f)) {
			return dist > 0.0f ? 1000000000 : -1000000000;
		}
		return static_cast<int>(std::floor(dist));
	}
};
