// The welding index against a brute-force search that follows the same rules, the Python
// transcription of those rules and meshoptimizer's exact-duplicate remap.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include "lib/math/Vector.h"
#include "renderer/models/VectorSubset.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The cell of a coordinate as the index computes it, in double and kept inside the grid.
int ReferenceCell(double scaled, int cells) {
	if (!(scaled > 0.0)) {
		return 0;
	}
	return scaled >= cells - 1 ? cells - 1 : static_cast<int>(scaled);
}

// The index's answer, found by walking the earlier vectors of each bucket in the order the index
// meets them: cells in neighbour order, newest first within a bucket. Registering appends to the
// vector's bucket (buckets holds one list per bucket).
template <class V, int D>
int BruteFindVector(const std::vector<V> &vectors, std::vector<std::vector<int>> &buckets, const V &mins, const V &maxs,
                    int cells, int num, float epsilon) {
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
		const std::vector<int> &bucket = buckets[static_cast<size_t>(key & mask)];
		for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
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
	buckets[static_cast<size_t>(key & mask)].push_back(num);
	return num;
}

// Looks every vector up in turn, comparing each answer with the brute-force search; the vectors
// and the answers are kept for the Python transcription.
template <class V, int D>
void CompareOnClusters(unsigned seed, int count, float epsilon, std::vector<V> &vectors, std::vector<int> &answers) {
	std::mt19937 random(seed);
	std::uniform_real_distribution<float> where(-64.0f, 64.0f);
	std::uniform_real_distribution<float> jitter(-2.0f * epsilon, 2.0f * epsilon);
	std::uniform_int_distribution<int> pick(0, 3);
	vectors.clear();
	answers.clear();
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
		if (i % 9973 == 5) {
			// A coordinate that is not a number welds with nothing, not even with the vectors after
			// it in the first cell, whose chains it shares.
			v[i % D] = NAN;
			centre[i % D] = -63.995f;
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
	std::vector<std::vector<int>> buckets(D == 3 ? 32 * 32 * 32 : 32 * 32);
	for (int i = 0; i < count; i++) {
		const int expected = BruteFindVector<V, D>(vectors, buckets, mins, maxs, 32, i, epsilon);
		const int found = subset.FindVector(vectors.data(), i, epsilon);
		ASSERT_EQ(found, expected) << "vector " << i;
		answers.push_back(found);
		for (int j = 0; j < D && found != i; j++) {
			ASSERT_LE(std::fabs(vectors[static_cast<size_t>(found)][j] - vectors[static_cast<size_t>(i)][j]), epsilon);
		}
	}
}

// The answers of the index against the Python transcription of its rules, which checks its own
// answers against an exhaustive search.
template <class V, int D>
void CompareWithTranscription(const std::vector<V> &vectors, const std::vector<int> &answers, float epsilon) {
	ScopedTempDir tmp("subset");
	std::string bytes;
	for (const V &v : vectors) {
		for (int j = 0; j < D; j++) {
			const float x = v[j];
			bytes.append(reinterpret_cast<const char *>(&x), sizeof(x));
		}
	}
	const std::string path = tmp.Write("vectors.bin", bytes);
	char eps[32];
	std::snprintf(eps, sizeof(eps), "%.9g", static_cast<double>(epsilon));
	const std::vector<std::string> lines =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/vector_subset.py"),
	                {path, std::to_string(D), eps, "-64", "64", "32"});
	ASSERT_EQ(lines.size(), answers.size());
	int mismatches = 0;
	for (size_t i = 0; i < lines.size() && mismatches < 5; i++) {
		if (lines[i] != std::to_string(answers[i])) {
			mismatches++;
			ADD_FAILURE() << "vector " << i << ": index " << answers[i] << ", transcription " << lines[i];
		}
	}
}

TEST(VectorSubsetTest, AgreesWithTheBruteForceSearchAndTheTranscriptionIn3DAnd2D) {
	std::vector<kaVec3> vectors3;
	std::vector<kaVec2> vectors2;
	std::vector<int> answers;
	CompareOnClusters<kaVec3, 3>(1, 50000, 0.01f, vectors3, answers);
	CompareWithTranscription<kaVec3, 3>(vectors3, answers, 0.01f);
	CompareOnClusters<kaVec2, 2>(2, 50000, 0.001f, vectors2, answers);
	CompareWithTranscription<kaVec2, 2>(vectors2, answers, 0.001f);
}

// With epsilon 0 the index welds exact duplicates only, into the classes meshoptimizer's remap
// makes of the same floats (no signed zeros or NaNs here, which the two may treat apart).
TEST(VectorSubsetTest, PartitionsExactDuplicatesAsMeshoptimizerDoes) {
	std::mt19937 random(7);
	std::uniform_int_distribution<int> grid(-8, 8);
	std::vector<kaVec3> vectors;
	for (int i = 0; i < 20000; i++) {
		// Coordinates on a quarter grid, many on cell borders, most repeated.
		vectors.push_back(kaVec3(grid(random) * 0.25f + 0.125f, grid(random) * 0.5f + 0.0625f,
		                         static_cast<float>(grid(random) % 5) + 0.5f));
	}
	std::vector<unsigned int> remap(vectors.size());
	const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, vectors.size(), vectors.data(),
	                                                  vectors.size(), sizeof(kaVec3));
	kaVectorSubset<kaVec3, 3> subset(kaVec3(-16, -16, -16), kaVec3(16, 16, 16), 32, 16);
	std::vector<int> rank(vectors.size(), -1);
	int registered = 0;
	for (size_t i = 0; i < vectors.size(); i++) {
		const int found = subset.FindVector(vectors.data(), static_cast<int>(i), 0.0f);
		if (found == static_cast<int>(i)) {
			rank[i] = registered++;
		}
		ASSERT_GE(rank[static_cast<size_t>(found)], 0) << i;
		ASSERT_EQ(static_cast<unsigned int>(rank[static_cast<size_t>(found)]), remap[i]) << "vector " << i;
	}
	EXPECT_EQ(static_cast<size_t>(registered), unique);
	EXPECT_LT(unique, vectors.size() / 2);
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

}  // namespace VELMOR_FILE_SCOPE
