// The welding index against a brute-force search that follows the same rules.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/Vector.h"
#include "renderer/models/VectorSubset.h"

namespace {

// The cell of a coordinate as the index computes it, in double and kept inside the grid.
int ReferenceCell(double scaled, int cells) {
	if (!(scaled > 0.0)) {
		return 0;
	}
	return scaled >= cells - 1 ? cells - 1 : static_cast<int>(scaled);
}

// The index's answer, found by walking every earlier vector in the order the index meets them:
// cells in neighbour order, newest first within a cell.
template <class V, int D>
int BruteFindVector(const std::vector<V> &vectors, const std::vector<int> &registered, const V &mins, const V &maxs,
                    int cells, int num, float epsilon, std::vector<int> &keys) {
	const V &v = vectors[static_cast<size_t>(num)];
	float inv[D];
	float half[D];
	int p[D];
	for (int j = 0; j < D; j++) {
		const float w = (maxs[j] - mins[j]) / static_cast<float>(cells);
		inv[j] = 1.0f / w;
		half[j] = w * 0.5f;
		p[j] = ReferenceCell(static_cast<double>((v[j] - mins[j] - half[j]) * inv[j]), cells);
	}
	const int mask = [&] {
		int n = 1;
		for (int j = 0; j < D; j++) {
			n *= cells;
		}
		return n - 1;
	}();
	for (int c = 0; c < (1 << D); c++) {
		int key = 0;
		for (int j = 0; j < D; j++) {
			key = key * cells + p[j] + ((c >> j) & 1);
		}
		for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
			if ((keys[static_cast<size_t>(*it)] & mask) != (key & mask)) {
				continue;
			}
			const V &o = vectors[static_cast<size_t>(*it)];
			bool near = true;
			for (int j = 0; j < D; j++) {
				near = near && std::fabs(o[j] - v[j]) <= epsilon;
			}
			if (near) {
				return *it;
			}
		}
	}
	int key = 0;
	for (int j = 0; j < D; j++) {
		key = key * cells + ReferenceCell(static_cast<double>((v[j] - mins[j]) * inv[j]), cells);
	}
	keys[static_cast<size_t>(num)] = key;
	return num;
}

template <class V, int D>
void CompareOnClusters(unsigned seed, int count, float epsilon) {
	std::mt19937 random(seed);
	std::uniform_real_distribution<float> where(-64.0f, 64.0f);
	std::uniform_real_distribution<float> jitter(-2.0f * epsilon, 2.0f * epsilon);
	std::uniform_int_distribution<int> pick(0, 3);
	std::vector<V> vectors;
	V centre;
	for (int i = 0; i < count; i++) {
		// Clusters around points, many right on a cell border (multiples of 4), and exact repeats.
		if (i % 8 == 0) {
			for (int j = 0; j < D; j++) {
				centre[j] = pick(random) == 0 ? std::round(where(random) / 4.0f) * 4.0f : where(random);
			}
		}
		V v = centre;
		if (pick(random) != 0) {
			for (int j = 0; j < D; j++) {
				v[j] += jitter(random);
			}
		}
		vectors.push_back(v);
	}
	V mins;
	V maxs;
	for (int j = 0; j < D; j++) {
		mins[j] = -64.0f;
		maxs[j] = 64.0f;
	}
	kaVectorSubset<V, D> subset;
	subset.Init(mins, maxs, 32, 16);
	std::vector<int> registered;
	std::vector<int> keys(vectors.size(), 0);
	std::vector<int> firstOf(vectors.size(), -1);
	for (int i = 0; i < count; i++) {
		const int expected = BruteFindVector<V, D>(vectors, registered, mins, maxs, 32, i, epsilon, keys);
		const int found = subset.FindVector(vectors.data(), i, epsilon);
		ASSERT_EQ(found, expected) << "vector " << i;
		for (int j = 0; j < D; j++) {
			ASSERT_LE(std::fabs(vectors[static_cast<size_t>(found)][j] - vectors[static_cast<size_t>(i)][j]), epsilon);
		}
		if (found == i) {
			registered.push_back(i);
		}
	}
}

TEST(VectorSubsetTest, AgreesWithTheBruteForceSearchIn3DAnd2D) {
	CompareOnClusters<kaVec3, 3>(1, 50000, 0.01f);
	CompareOnClusters<kaVec2, 2>(2, 50000, 0.001f);
}

TEST(VectorSubsetTest, FindsANeighbourAcrossACellBorderAndMergesExactDuplicates) {
	kaVectorSubset<kaVec3, 3> subset(kaVec3(0, 0, 0), kaVec3(32, 32, 32), 32, 4);
	const kaVec3 points[] = {kaVec3(3.999f, 5, 5), kaVec3(4.001f, 5, 5), kaVec3(10, 10, 10), kaVec3(10, 10, 10),
	                         kaVec3(3.999f, 5, 5)};
	EXPECT_EQ(subset.FindVector(points, 0, 0.01f), 0);
	EXPECT_EQ(subset.FindVector(points, 1, 0.01f), 0);
	EXPECT_EQ(subset.FindVector(points, 2, 0.01f), 2);
	EXPECT_EQ(subset.FindVector(points, 3, 0.01f), 2);
	EXPECT_EQ(subset.FindVector(points, 4, 0.0f), 0);
}

TEST(VectorSubsetTest, NonsenseCoordinatesStayInsideTheGrid) {
	kaVectorSubset<kaVec3, 3> subset(kaVec3(0, 0, 0), kaVec3(1, 1, 1), 32, 4);
	const kaVec3 points[] = {kaVec3(NAN, 0, 0), kaVec3(1e30f, -1e30f, 0), kaVec3(INFINITY, 0, -INFINITY),
	                         kaVec3(1e30f, -1e30f, 0)};
	EXPECT_EQ(subset.FindVector(points, 0, 0.01f), 0);
	EXPECT_EQ(subset.FindVector(points, 1, 0.01f), 1);
	EXPECT_EQ(subset.FindVector(points, 2, 0.01f), 2);
	EXPECT_EQ(subset.FindVector(points, 3, 0.01f), 1);
}

} // namespace
