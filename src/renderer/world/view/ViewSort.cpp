/*
 * Orders a view's draw surfaces by sort key, and separately measures and improves the vertex reuse
 * of triangle index lists. Short surface lists are insertion-sorted in place; longer ones go
 * through a byte-wise radix sort in frame memory, and the result is written back to the view's own
 * array. The index half rebuilds a list by walking from each triangle to an unused neighbour,
 * which keeps shared vertices close together.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"

namespace {

const int INSERTION_SORT_LIMIT = 64;

struct sortPair_t {
	uint32_t key;
	const drawSurf_s *surf;
};

// The float's bits turned so that unsigned order is float order.
uint32_t SortableKey(float value) {
	uint32_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	// Negative values flip every bit, so larger magnitudes come first; others flip only the sign
	// bit. -2.0 becomes 0x3FFFFFFF, -1.0 becomes 0x407FFFFF and 1.0 becomes 0xBF800000.
	return (bits & 0x80000000u) != 0 ? bits ^ 0xFFFFFFFFu : bits ^ 0x80000000u;
}

} // namespace

void R_SortDrawSurfs() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr || view->surfaceCount < 2 || view->surfaces == nullptr) {
		return;
	}
	const drawSurf_s **surfs = const_cast<const drawSurf_s **>(view->surfaces);
	const int count = view->surfaceCount;
	if (count <= INSERTION_SORT_LIMIT) {
		for (int i = 1; i < count; i++) {
			const drawSurf_s *moving = surfs[i];
			int j = i;
			// The strict comparison keeps surfaces with equal keys in the order they were added.
			while (j > 0 && surfs[j - 1]->sortKey > moving->sortKey) {
				surfs[j] = surfs[j - 1];
				j--;
			}
			surfs[j] = moving;
		}
		return;
	}
	sortPair_t *from = static_cast<sortPair_t *>(R_FrameAlloc(count * static_cast<int>(sizeof(sortPair_t))));
	sortPair_t *to = static_cast<sortPair_t *>(R_FrameAlloc(count * static_cast<int>(sizeof(sortPair_t))));
	for (int i = 0; i < count; i++) {
		from[i].key = SortableKey(surfs[i]->sortKey);
		from[i].surf = surfs[i];
	}
	// Lowest byte first: each pass must keep the order of equal bytes, or it would undo the passes
	// before it.
	for (int shift = 0; shift < 32; shift += 8) {
		int histogram[256] = {};
		for (int i = 0; i < count; i++) {
			histogram[(from[i].key >> shift) & 0xFF]++;
		}
		// Every key in one bucket: this byte separates nothing.
		if (histogram[(from[0].key >> shift) & 0xFF] == count) {
			// Skipping leaves the buffers unswapped, so from still holds the latest order.
			continue;
		}
		int offsets[256];
		int sum = 0;
		for (int b = 0; b < 256; b++) {
			// Each bucket starts where the smaller ones end: counts of 3, 2 and 4 give offsets 0,
			// 3 and 5.
			offsets[b] = sum;
			sum += histogram[b];
		}
		for (int i = 0; i < count; i++) {
			to[offsets[(from[i].key >> shift) & 0xFF]++] = from[i];
		}
		sortPair_t *swap = from;
		from = to;
		to = swap;
	}
	// The swap after each pass means from holds the result, whichever allocation that is.
	for (int i = 0; i < count; i++) {
		surfs[i] = from[i].surf;
	}
}

// Counts the misses of a 24-entry first-in, first-out vertex cache. Indexes 0 1 2 2 1 3 cost 4.
int R_MeshCost(int numIndexes, const int *indexes) {
	const int CACHE_SIZE = 24;
	int cache[CACHE_SIZE];
	for (int &c : cache) {
		c = -1;
	}
	int misses = 0;
	for (int i = 0; i < numIndexes; i++) {
		bool hit = false;
		for (int c : cache) {
			if (c == indexes[i]) {
				hit = true;
				break;
			}
		}
		if (!hit) {
			// Only misses advance the slot, so this replaces the oldest entry; a hit does not
			// renew its entry.
			cache[misses % CACHE_SIZE] = indexes[i];
			misses++;
		}
	}
	return misses;
}

// Changes only the order of triangles; the three indexes of each keep their order, and so their
// winding. numIndexes must be a multiple of three, since a leftover index ends in the error about
// unused triangles.
void R_OrderIndexes(int numIndexes, int *indexes) {
	if (!r_orderIndexes.GetBool() || numIndexes <= 0 || indexes == nullptr) {
		return;
	}
	// The copy is read throughout because indexes is overwritten from the front.
	const std::vector<int> oldIndexes(indexes, indexes + numIndexes);
	const int numTris = numIndexes / 3;
	std::vector<bool> triUsed(static_cast<size_t>(numTris), false);
	int numVerts = 0;
	for (int i = 0; i < numIndexes; i++) {
		if (oldIndexes[i] < 0) {
			common->Error("R_OrderIndexes: negative index %i", oldIndexes[i]);
		}
		if (oldIndexes[i] >= numVerts) {
			numVerts = oldIndexes[i] + 1;
		}
	}
	// Per vertex, the triangles that use it: a head per vertex and a link per index position.
	std::vector<int> vertHead(static_cast<size_t>(numVerts), -1);
	std::vector<int> linkNext(static_cast<size_t>(numTris) * 3, -1);
	for (int i = 0; i < numTris * 3; i++) {
		const int v = oldIndexes[static_cast<size_t>(i)];
		// Links are index positions, so link / 3 is the triangle: position 7 belongs to triangle
		// 2. New links go in at the head, so later triangles are found first.
		linkNext[static_cast<size_t>(i)] = vertHead[static_cast<size_t>(v)];
		vertHead[static_cast<size_t>(v)] = i;
	}
	int numOldIndexes = 0;
	int searchFrom = 0;
	while (numOldIndexes < numIndexes) {
		int tri = -1;
		for (int i = searchFrom; i < numTris; i++) {
			if (!triUsed[static_cast<size_t>(i)]) {
				tri = i;
				// Used triangles are never released, so the next search can start here instead of
				// at 0.
				searchFrom = i;
				break;
			}
		}
		if (tri < 0) {
			common->Error("R_OrderIndexes: ran out of unused tris");
		}
		while (tri >= 0) {
			const int *base = &oldIndexes[static_cast<size_t>(tri) * 3];
			indexes[numOldIndexes + 0] = base[0];
			indexes[numOldIndexes + 1] = base[1];
			indexes[numOldIndexes + 2] = base[2];
			numOldIndexes += 3;
			// Marked before the neighbour search, otherwise the triangle would find itself.
			triUsed[static_cast<size_t>(tri)] = true;
			int next = -1;
			// Tries the edges 0-1, 1-2 and 2-0 in turn and takes the first unused triangle holding
			// both vertices. With none left, the walk ends and the outer loop picks a new start.
			for (int corner = 0; corner < 3 && next < 0; corner++) {
				const int v1 = base[(corner + 1) % 3];
				for (int link = vertHead[static_cast<size_t>(base[corner])]; link >= 0;
				     link = linkNext[static_cast<size_t>(link)]) {
					const int other = link / 3;
					if (triUsed[static_cast<size_t>(other)]) {
						continue;
					}
					const int *o = &oldIndexes[static_cast<size_t>(other) * 3];
					if (o[0] == v1 || o[1] == v1 || o[2] == v1) {
						next = other;
						break;
					}
				}
			}
			tri = next;
		}
	}
}
