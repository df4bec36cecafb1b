#pragma once

#include <cmath>

#include "lib/containers/HashIndex.h"
#include "lib/math/simd/SIMD_Processor.h"

// A welding index over vectors of D floats: it finds an earlier vector within epsilon on every
// axis by hashing each vector into a grid of cells over the region and searching its own cell
// and the next one along every axis.
template <class type, int dimension>
class kaVectorSubset {
public:
	kaVectorSubset() = default;
	kaVectorSubset(const type &min, const type &max, int cellsPerAxis, int initialIndexSize) {
		Init(min, max, cellsPerAxis, initialIndexSize);
	}

	void Init(const type &min, const type &max, int cellsPerAxis, int initialIndexSize) {
		int buckets = 1;
		for (int i = 0; i < dimension; i++) {
			buckets *= cellsPerAxis;
		}
		hash.Reset(buckets, initialIndexSize);
		boxHashSize = cellsPerAxis;
		for (int i = 0; i < dimension; i++) {
			mins[i] = min[i];
			maxs[i] = max[i];
			const float width = (max[i] - min[i]) / static_cast<float>(cellsPerAxis);
			boxInvSize[i] = 1.0f / width;
			boxHalfSize[i] = width * 0.5f;
		}
	}

	void Clear() { hash.Clear(); }

	// The index of an earlier vector within epsilon of vectorList[vectorNum] on every axis, or
	// vectorNum after registering it.
	int FindVector(const type *vectorList, const int vectorNum, float epsilon) {
		const type &v = vectorList[vectorNum];
		int partial[dimension];
		for (int i = 0; i < dimension; i++) {
			partial[i] = Cell((v[i] - mins[i] - boxHalfSize[i]) * boxInvSize[i]);
		}
		for (int c = 0; c < (1 << dimension); c++) {
			int key = 0;
			for (int i = 0; i < dimension; i++) {
				key = key * boxHashSize + partial[i] + ((c >> i) & 1);
			}
			for (int j = hash.FirstInBucket(key); j >= 0 && j < hash.GetIndexSize(); j = hash.NextInChain(j)) {
				const type &lv = vectorList[j];
				int k = 0;
				for (; k < dimension; k++) {
					// Written as "not within", so a coordinate that is not a number is near nothing.
					if (!(std::fabs(lv[k] - v[k]) <= epsilon)) {
						break;
					}
				}
				if (k >= dimension) {
					return j;
				}
			}
		}
		int key = 0;
		for (int i = 0; i < dimension; i++) {
			key = key * boxHashSize + Cell((v[i] - mins[i]) * boxInvSize[i]);
		}
		if (vectorNum >= 0) {
			if (vectorNum >= hash.GetIndexSize()) {
				hash.ResizeIndex(vectorNum + 1 > 2 * hash.GetIndexSize() ? vectorNum + 1 : 2 * hash.GetIndexSize());
			}
			hash.Link(key, vectorNum);
		}
		return vectorNum;
	}

private:
	// Truncation toward zero, computed in double and kept inside the grid: NaN, huge or
	// out-of-region coordinates have no cell of their own.
	int Cell(float scaled) const {
		const double d = static_cast<double>(scaled);
		if (!(d > 0.0)) {
			return 0;
		}
		const double limit = static_cast<double>(boxHashSize - 1);
		return d >= limit ? boxHashSize - 1 : static_cast<int>(d);
	}

	kaHashIndex hash;
	float mins[dimension] = {};
	float maxs[dimension] = {};
	int boxHashSize = 0;
	float boxInvSize[dimension] = {};
	float boxHalfSize[dimension] = {};
};

// The welding of a model reader: each of n vectors maps to an earlier one within slop on every axis,
// or to itself, over the vectors' bounds widened by 64 × slop; with identity set (a fast load) every
// vector stands for itself.
template <class type, int dimension>
void R_WeldVectors(const type *vectors, int n, float slop, bool identity, int *remap) {
	if (identity || n <= 0) {
		for (int j = 0; j < n; j++) {
			remap[j] = j;
		}
		return;
	}
	type mins, maxs;
	SIMDProcessor->MinMax(mins, maxs, vectors, n);
	for (int d = 0; d < dimension; d++) {
		mins[d] -= 64.0f * slop;
		maxs[d] += 64.0f * slop;
	}
	kaVectorSubset<type, dimension> subset;
	subset.Init(mins, maxs, 32, 1024);
	for (int j = 0; j < n; j++) {
		remap[j] = subset.FindVector(vectors, j, slop);
	}
}
