// Triangle cleanup and the data derived from a surface's vertices and indexes: silhouette
// indexes and edges, mirrored and duplicated vertices, face planes, normals, tangents, dominant
// triangles, and the deform records of skinned meshes.

#include "renderer/geometry/RenderGeometryCleanup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "engine/common/Common.h"
#include "lib/Lib.h"
#include "lib/containers/HashIndex.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/TriSurfPools.h"

// DefineEdge raises the first two, and R_IdentifySilEdges sets them back to zero for each surface.
// c_totalSilEdges is not reset there, so it adds up over all surfaces handled.
int c_duplicatedEdges = 0;
int c_tripledEdges = 0;
int c_totalSilEdges = 0;
int c_coplanarSilEdges = 0;

namespace {

// The silhouette-edge work area, kept between calls.
silEdge_t *silEdges = nullptr;
// Records allocated in silEdges, against numSilEdges records in use.
int maxSilEdges = 0;
int numSilEdges = 0;
// Triangle count of the surface being worked on. It doubles as the plane2 value of an edge that
// has no second triangle yet, since real triangle numbers stop at numPlanes - 1.
int numPlanes = 0;
// Built on the first call rather than at program start, so its use does not depend on the order in
// which static objects are initialised.
kaHashIndex &SilEdgeHash() {
	static kaHashIndex hash(1024, MAX_SIL_EDGES_DEFAULT);
	return hash;
}

// Renderer heap memory measured in size_t: the work area can outgrow what an int counts.
void *StaticAlloc(size_t bytes) {
	// A capacity of zero takes this path and leaves silEdges null, which StaticFree accepts
	// because free ignores a null pointer.
	if (bytes == 0) {
		return nullptr;
	}
	void *p = std::malloc(bytes);
	if (p == nullptr) {
		kaLib::FatalError("R_StaticAlloc failed on %zu bytes", bytes);
	}
	return p;
}

void StaticFree(void *p) {
	std::free(p);
}

bool UseSilRemap() {
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	return hooks->useSilRemap == nullptr || RenderGeo_GetHooks()->useSilRemap();
}

bool ReportSilEdgeWarnings() {
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	return hooks->reportSilEdgeWarnings != nullptr && RenderGeo_GetHooks()->reportSilEdgeWarnings();
}

// Without a common object the warning is dropped, so the geometry code can run before or without
// the engine's console.
void DWarning(const char *fmt, int a, int b) {
	if (kaLib::common != nullptr) {
		kaLib::common->DWarning(fmt, a, b);
	}
}

// Equal positions must meet in one chain: -0 and 0 hash alike; a NaN, equal to nothing, may go
// anywhere. Hashing the bits instead of truncating the coordinates keeps the chains short for
// meshes of any scale and is defined for every value a file can hold.
int PositionKey(const kaVec3 &p) {
	uint32_t h = 2166136261u;
	for (int i = 0; i < 3; i++) {
		// Adding 0.0f turns -0 into +0. Their bits differ although SamePosition calls them equal,
		// so without this step two such vertices could land in different chains and never be
		// welded.
		const float f = p[i] + 0.0f;
		uint32_t bits;
		std::memcpy(&bits, &f, sizeof(bits));
		h = (h ^ bits) * 16777619u;
		h ^= h >> 15;
	}
	// Clearing the top bit keeps the key non-negative once it is an int.
	return static_cast<int>(h & 0x7fffffff);
}

// Exact comparison with no tolerance: positions that differ in the last bit stay apart. A NaN
// coordinate matches nothing, itself included, so such a vertex keeps its own number.
bool SamePosition(const kaVec3 &a, const kaVec3 &b) {
	return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Keeps the triangles keep() accepts, in order, in indexes and silIndexes alike; the count removed.
template <class Keep>
int CompactTriangles(srfTriangles_s *tri, Keep keep) {
	int out = 0;
	const int numTris = tri->numIndexes / 3;
	for (int t = 0; t < numTris; t++) {
		// keep() receives the triangle's number from before the compaction. Since out never passes
		// t, a triangle is read before its place is overwritten. With four triangles and number 1
		// rejected, 2 moves to 1, 3 moves to 2, and numIndexes falls from 12 to 9. Face planes,
		// silhouette edges and dominant triangles are not renumbered here, so they have to be
		// derived afterwards.
		if (!keep(t)) {
			continue;
		}
		if (out != t) {
			for (int k = 0; k < 3; k++) {
				tri->indexes[out * 3 + k] = tri->indexes[t * 3 + k];
				if (tri->silIndexes != nullptr) {
					tri->silIndexes[out * 3 + k] = tri->silIndexes[t * 3 + k];
				}
			}
		}
		out++;
	}
	const int removed = numTris - out;
	tri->numIndexes -= removed * 3;
	return removed;
}

// Records the directed edge v1 to v2 of triangle planeNum. If the opposite direction is already
// stored and still open, the triangle becomes that record's plane2; otherwise a new open record is
// added. An edge whose ends are welded to one vertex has no length and is ignored.
void DefineEdge(int v1, int v2, int planeNum) {
	if (v1 == v2) {
		return;
	}
	kaHashIndex &hash = SilEdgeHash();
	// The sum is the same for both directions, so edge 1-2 and edge 2-1 share key 3 and a
	// neighbour's reversed edge is found in the same chain.
	const int key = v1 + v2;
	for (int i = hash.FirstInBucket(key); i >= 0 && i < numSilEdges; i = hash.NextInChain(i)) {
		silEdge_t &e = silEdges[i];
		if (e.vert1 == v1 && e.vert2 == v2) {
			// Same direction again means two triangles wind the same way along this edge. The
			// search goes on, because an open record of the opposite direction may still follow in
			// the chain.
			c_duplicatedEdges++;
			continue;
		}
		if (e.vert1 == v2 && e.vert2 == v1) {
			if (e.plane2 == numPlanes) {
				e.plane2 = planeNum;
				return;
			}
			// The reversed edge already has both its triangles, so this is at least the third one
			// on the edge; unless another open record turns up, it gets a record of its own.
			c_tripledEdges++;
		}
	}
	if (numSilEdges == maxSilEdges) {
		if (kaLib::common != nullptr) {
			kaLib::common->DWarning("MAX_SIL_EDGES");
		}
		return;
	}
	hash.Link(key, numSilEdges);
	silEdge_t &e = silEdges[numSilEdges++];
	e.plane1 = planeNum;
	e.plane2 = numPlanes;
	e.vert1 = v1;
	e.vert2 = v2;
}

// Twice the signed area of the triangle in texture space. Corners (0,0), (1,0), (0,1) give 1;
// exchanging the last two gives -1, which marks a mirrored mapping.
float TextureArea(const kaDrawVert &a, const kaDrawVert &b, const kaDrawVert &c) {
	return (b.st[0] - a.st[0]) * (c.st[1] - a.st[1]) - (b.st[1] - a.st[1]) * (c.st[0] - a.st[0]);
}

} // namespace

// ---- The silhouette-edge work area ----

void R_SetSilEdgeCapacity(int n) {
	// The old array goes before the new one is allocated, so its records are lost and the two
	// never take up memory together. Call this only when no edges in the work area are still
	// needed.
	StaticFree(silEdges);
	silEdges = nullptr;
	if (n < 0) {
		n = 0;
	}
	silEdges = static_cast<silEdge_t *>(StaticAlloc(size_t(n) * sizeof(silEdge_t)));
	maxSilEdges = n;
	numSilEdges = 0;
	kaHashIndex &hash = SilEdgeHash();
	hash.Free();
	// At least 1024 buckets are asked for, and one per 64 edges beyond that: n = 131072 asks for
	// 2048, while anything below 65600 stays at 1024.
	const int larger = n / 64 > 1024 ? n / 64 : 1024;
	hash.Init(kaHashIndex::NormalizeHashSize(larger), kaHashIndex::NormalizeIndexSize(n));
}

int R_GetSilEdgeCapacity() {
	return maxSilEdges;
}

void R_FreeSilEdgeWorkArea() {
	StaticFree(silEdges);
	silEdges = nullptr;
	maxSilEdges = 0;
	numSilEdges = 0;
	SilEdgeHash().Free();
}

// ---- Cleanup ----

void R_CleanupTriangles(srfTriangles_s *tri, bool deriveNormals, bool buildSilEdges, bool dominantTangents) {
	// The order matters. Later steps use the indexes as array subscripts, so the range check comes
	// first. Welding has to precede the removal of degenerate triangles, which compares welded
	// corners, and that removal has to precede everything that stores triangle numbers, such as
	// silhouette edges and dominant triangles.
	R_RangeCheckIndexes(tri);
	R_CreateSilIndexes(tri);
	R_RemoveDegenerateTriangles(tri);
	R_TestDegenerateTextureSpace(tri);
	if (buildSilEdges) {
		R_IdentifySilEdges(tri, true);
	}
	// Mirrored vertices are split after silIndexes exist, so a copy still refers to its original's
	// silhouette vertex. R_CreateDupVerts has to follow, because it finds the copies by comparing
	// indexes with silIndexes.
	R_DuplicateMirroredVertexes(tri);
	R_CreateDupVerts(tri);
	R_BoundTriSurf(tri);
	// dominantTangents wins over deriveNormals when both are set. The last branch keeps the
	// normals the vertices came with, and derives the face planes separately because
	// R_DeriveTangentsWithoutNormals does not produce them.
	if (dominantTangents) {
		R_BuildDominantTris(tri);
		R_DeriveUnsmoothedTangents(tri);
	} else if (deriveNormals) {
		R_DeriveTangents(tri, true);
	} else {
		R_DeriveFacePlanes(tri);
		R_DeriveTangentsWithoutNormals(tri);
	}
}

// Maps each index to the first vertex at the same position, so that triangles which differ only in
// texture coordinates or normals still share edges. If vertices 0 and 3 coincide, the triangle (3,
// 1, 2) gets the silhouette corners (0, 1, 2). The indexes must already be in range, as they
// subscript remap directly.
void R_CreateSilIndexes(srfTriangles_s *tri) {
	if (tri->silIndexes != nullptr) {
		triSilIndexAllocator.Free(tri->silIndexes);
		tri->silIndexes = nullptr;
	}

	std::vector<int> remap(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0));
	if (UseSilRemap()) {
		kaHashIndex hash(kaHashIndex::NormalizeHashSize(tri->numVerts), tri->numVerts > 0 ? tri->numVerts : 1);
		for (int i = 0; i < tri->numVerts; i++) {
			const kaVec3 &p = tri->verts[i].xyz;
			const int key = PositionKey(p);
			int j = hash.FirstInBucket(key);
			for (; j >= 0; j = hash.NextInChain(j)) {
				if (SamePosition(tri->verts[j].xyz, p)) {
					break;
				}
			}
			if (j >= 0) {
				remap[i] = j;
			} else {
				remap[i] = i;
				// Only the first vertex of a position is linked, so a chain holds no duplicates
				// and every later match leads to the lowest vertex number.
				hash.Link(key, i);
			}
		}
	} else {
		for (int i = 0; i < tri->numVerts; i++) {
			remap[i] = i;
		}
	}

	tri->silIndexes = triSilIndexAllocator.Alloc(tri->numIndexes);
	// silIndexes stays null here. The triangle removal and edge functions below then fall back to
	// the plain indexes, which means working without welding.
	if (tri->silIndexes == nullptr) {
		return;
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		tri->silIndexes[i] = remap[tri->indexes[i]];
	}
}

void R_RemoveDegenerateTriangles(srfTriangles_s *tri) {
	// With welded indexes, a triangle is also degenerate when two different vertices lie at one
	// position. Three distinct positions on one line are not caught by this test.
	const glIndex_t *sil = tri->silIndexes != nullptr ? tri->silIndexes : tri->indexes;
	// Decided on the original numbering first, then compacted in one pass.
	std::vector<char> degenerate(static_cast<size_t>(tri->numIndexes / 3));
	for (int t = 0; t < tri->numIndexes / 3; t++) {
		const int a = sil[t * 3], b = sil[t * 3 + 1], c = sil[t * 3 + 2];
		degenerate[t] = a == b || a == c || b == c;
	}
	const int removed = CompactTriangles(tri, [&](int t) { return !degenerate[t]; });
	if (removed > 0) {
		kaLib::Printf("removed %i degenerate triangles\n", removed);
	}
}

void R_RemoveDuplicatedTriangles(srfTriangles_s *tri) {
	const glIndex_t *sil = tri->silIndexes != nullptr ? tri->silIndexes : tri->indexes;
	// A triangle goes when an earlier one kept has the same corners in the same winding, whichever
	// corner comes first: the first of each rotation class stays.
	struct key_t {
		int a, b, c;
		bool operator==(const key_t &o) const { return a == o.a && b == o.b && c == o.c; }
	};
	struct keyHash_t {
		// Collisions cost time but not correctness, since operator== compares all three corners.
		size_t operator()(const key_t &k) const {
			return (size_t(uint32_t(k.a)) * 73856093u) ^ (size_t(uint32_t(k.b)) * 19349663u) ^
			       (size_t(uint32_t(k.c)) * 83492791u);
		}
	};
	std::unordered_set<key_t, keyHash_t> seen;
	std::vector<char> duplicate(static_cast<size_t>(tri->numIndexes / 3));
	for (int t = 0; t < tri->numIndexes / 3; t++) {
		const int v[3] = {sil[t * 3], sil[t * 3 + 1], sil[t * 3 + 2]};
		// The least of the three rotations, compared whole: starting from the least corner alone
		// gives two keys when two corners tie.
		key_t key{v[0], v[1], v[2]};
		// For (5, 2, 7) the rotations are (2, 7, 5) and (7, 5, 2), so the key is (2, 7, 5). The
		// reversed triangle (7, 2, 5) gets (2, 5, 7) instead, and the two sides of a two-sided
		// surface both survive.
		for (int r = 1; r < 3; r++) {
			const key_t rotated{v[r], v[(r + 1) % 3], v[(r + 2) % 3]};
			if (std::tie(rotated.a, rotated.b, rotated.c) < std::tie(key.a, key.b, key.c)) {
				key = rotated;
			}
		}
		duplicate[t] = !seen.insert(key).second;
	}
	const int removed = CompactTriangles(tri, [&](int t) { return !duplicate[t]; });
	if (removed > 0) {
		kaLib::Printf("removed %i duplicated triangles\n", removed);
	}
}

// Packs the vertices that are referenced to the front and renumbers indexes and silIndexes. Other
// arrays that hold vertex numbers, such as dupVerts, mirroredVerts, silEdges and dominantTris, are
// left as they are, so they have to be built after this call.
void R_RemoveUnusedVerts(srfTriangles_s *tri) {
	if (tri->numVerts <= 0) {
		return;
	}
	std::vector<int> mark(static_cast<size_t>(tri->numVerts), 0);
	for (int i = 0; i < tri->numIndexes; i++) {
		const int index = tri->indexes[i];
		if (index < 0 || index >= tri->numVerts) {
			kaLib::Error("R_RemoveUnusedVerts: bad index");
		}
		mark[index] = 1;
		if (tri->silIndexes != nullptr) {
			const int sil = tri->silIndexes[i];
			if (sil < 0 || sil >= tri->numVerts) {
				kaLib::Error("R_RemoveUnusedVerts: bad index");
			}
			// A silhouette vertex may be used by no drawn index; it has to be kept as well, or
			// silIndexes would refer to a vertex that is gone.
			mark[sil] = 1;
		}
	}
	int used = 0;
	for (int i = 0; i < tri->numVerts; i++) {
		if (mark[i]) {
			// From here mark holds the new number plus one, so that zero can still mean unused.
			// With five vertices of which 1 and 3 are used, mark becomes 0, 1, 0, 2, 0, and index
			// 3 turns into 1.
			mark[i] = ++used;
		}
	}
	if (used == tri->numVerts) {
		return;
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		tri->indexes[i] = mark[tri->indexes[i]] - 1;
		if (tri->silIndexes != nullptr) {
			tri->silIndexes[i] = mark[tri->silIndexes[i]] - 1;
		}
	}
	for (int i = 0; i < tri->numVerts; i++) {
		if (mark[i]) {
			// The new number is never above the old one, so moving in ascending order does not
			// overwrite a vertex that is still to be read.
			tri->verts[mark[i] - 1] = tri->verts[i];
		}
	}
	tri->numVerts = used;
}

void R_ReverseTriangles(srfTriangles_s *tri) {
	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i].normal = -tri->verts[i].normal;
	}
	for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
		std::swap(tri->indexes[i], tri->indexes[i + 1]);
	}
}

void R_TestDegenerateTextureSpace(srfTriangles_s *) {}

void R_IdentifySilEdges(srfTriangles_s *tri, bool) {
	// Three edges per triangle is the most a surface can add, so room for numIndexes records is
	// enough for DefineEdge.
	if (tri->numIndexes > maxSilEdges) {
		R_SetSilEdgeCapacity(tri->numIndexes);
	}
	numSilEdges = 0;
	kaHashIndex &hash = SilEdgeHash();
	if (hash.IsAllocated()) {
		hash.Clear();
	}
	c_duplicatedEdges = 0;
	c_tripledEdges = 0;
	numPlanes = tri->numIndexes / 3;

	const glIndex_t *sil = tri->silIndexes != nullptr ? tri->silIndexes : tri->indexes;
	// Triangles (0, 1, 2) and (2, 1, 3) give five records: 1-2 gets plane1 = 0 and plane2 = 1, and
	// the other four keep plane2 = 2, which is numPlanes, so the hull is open.
	for (int t = 0; t < numPlanes; t++) {
		const int i1 = sil[t * 3], i2 = sil[t * 3 + 1], i3 = sil[t * 3 + 2];
		DefineEdge(i1, i2, t);
		DefineEdge(i2, i3, t);
		DefineEdge(i3, i1, t);
	}

	if ((c_duplicatedEdges || c_tripledEdges) && ReportSilEdgeWarnings()) {
		DWarning("%i duplicated edge directions, %i tripled edges", c_duplicatedEdges, c_tripledEdges);
	}
	c_totalSilEdges += numSilEdges;

	if (numSilEdges > 1) {
		// Sorting moves the records away from the numbers stored in the hash, so no lookup may
		// follow until the table is cleared at the next call. Edges with the same two planes come
		// out in no fixed order.
		std::sort(silEdges, silEdges + numSilEdges, [](const silEdge_t &a, const silEdge_t &b) {
			return a.plane1 != b.plane1 ? a.plane1 < b.plane1 : a.plane2 < b.plane2;
		});
	}

	tri->closedHull = true;
	for (int i = 0; i < numSilEdges; i++) {
		if (silEdges[i].plane2 == numPlanes) {
			tri->closedHull = false;
			break;
		}
	}

	if (tri->silEdges != nullptr) {
		triSilEdgeAllocator.Free(tri->silEdges);
	}
	tri->numSilEdges = numSilEdges;
	tri->silEdges = triSilEdgeAllocator.Alloc(numSilEdges);
	if (tri->silEdges != nullptr) {
		std::memcpy(tri->silEdges, silEdges, size_t(numSilEdges) * sizeof(silEdge_t));
	} else {
		tri->numSilEdges = 0;
	}

	// The extra room taken for a large surface is given back. This has to come after the copy into
	// tri->silEdges, because resizing discards the work area.
	if (maxSilEdges > MAX_SIL_EDGES_DEFAULT) {
		R_SetSilEdgeCapacity(MAX_SIL_EDGES_DEFAULT);
	}
}

// Gives a vertex shared by normally mapped and mirrored triangles a second copy, and points the
// mirrored triangles at it. Tangents of opposite handedness are then not averaged at one vertex.
// silIndexes is left alone, so both copies keep one silhouette vertex and the outline has no seam.
void R_DuplicateMirroredVertexes(srfTriangles_s *tri) {
	const int numTris = tri->numIndexes / 3;
	// Bit 1: used by a positive triangle, bit 2: by a negative one.
	std::vector<unsigned char> polarity(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0), 0);
	std::vector<char> negative(static_cast<size_t>(numTris), 0);
	for (int t = 0; t < numTris; t++) {
		const glIndex_t *idx = tri->indexes + t * 3;
		const float area = TextureArea(tri->verts[idx[0]], tri->verts[idx[1]], tri->verts[idx[2]]);
		// Zero area counts as positive. The negated comparison also puts a NaN area on the
		// negative side, so every triangle gets exactly one polarity.
		negative[t] = !(area >= 0.0f);
		for (int k = 0; k < 3; k++) {
			polarity[idx[k]] |= negative[t] ? 2 : 1;
		}
	}

	std::vector<int> copyOf(polarity.size(), -1);
	int numMirrored = 0;
	for (int i = 0; i < tri->numVerts; i++) {
		if (polarity[i] == 3) {
			// Copies are numbered on from the existing vertices: with four vertices, of which 1
			// and 2 need splitting, the copies are 4 and 5 and mirroredVerts holds 1, 2. Copy k is
			// therefore vertex numVerts + k, using the count before the split.
			copyOf[i] = tri->numVerts + numMirrored++;
		}
	}
	tri->numMirroredVerts = numMirrored;
	if (numMirrored == 0) {
		tri->mirroredVerts = nullptr;
		return;
	}
	if (tri->numVerts > INT_MAX - numMirrored) {
		kaLib::Error("R_DuplicateMirroredVertexes: too many vertices");
	}

	int *mirrored = triMirroredVertAllocator.Alloc(numMirrored);
	kaDrawVert *verts = triVertexAllocator.Resize(tri->verts, tri->numVerts + numMirrored);
	if (mirrored == nullptr || verts == nullptr) {
		triMirroredVertAllocator.Free(mirrored);
		tri->numMirroredVerts = 0;
		tri->mirroredVerts = nullptr;
		kaLib::Error("R_DuplicateMirroredVertexes: could not allocate %i mirrored vertices", numMirrored);
	}
	tri->mirroredVerts = mirrored;
	tri->verts = verts;
	tri->vertCapacity = tri->numVerts + numMirrored;
	int k = 0;
	for (int i = 0; i < tri->numVerts; i++) {
		if (copyOf[i] >= 0) {
			tri->verts[copyOf[i]] = tri->verts[i];
			tri->mirroredVerts[k++] = i;
		}
	}
	const int oldNumVerts = tri->numVerts;
	tri->numVerts += numMirrored;
	for (int t = 0; t < numTris; t++) {
		if (!negative[t]) {
			continue;
		}
		for (int j = 0; j < 3; j++) {
			const int v = tri->indexes[t * 3 + j];
			if (v < oldNumVerts && copyOf[v] >= 0) {
				tri->indexes[t * 3 + j] = copyOf[v];
			}
		}
	}
}

// Lists each vertex whose silhouette vertex is a different one, as pairs of vertex and silhouette
// vertex. If vertex 4 is the mirrored copy of 1, the pair is (4, 1). Vertices no index refers to
// keep their own number and yield no pair.
void R_CreateDupVerts(srfTriangles_s *tri) {
	std::vector<int> remap(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0));
	for (int i = 0; i < tri->numVerts; i++) {
		remap[i] = i;
	}
	if (tri->silIndexes != nullptr) {
		for (int i = 0; i < tri->numIndexes; i++) {
			remap[tri->indexes[i]] = tri->silIndexes[i];
		}
	}
	std::vector<int> pairs;
	for (int i = 0; i < tri->numVerts; i++) {
		if (remap[i] != i) {
			pairs.push_back(i);
			pairs.push_back(remap[i]);
		}
	}
	if (tri->dupVerts != nullptr) {
		triDupVertAllocator.Free(tri->dupVerts);
	}
	// Counts pairs; the array itself holds twice as many ints.
	tri->numDupVerts = static_cast<int>(pairs.size() / 2);
	tri->dupVerts = triDupVertAllocator.Alloc(static_cast<int>(pairs.size()));
	if (tri->dupVerts != nullptr) {
		std::memcpy(tri->dupVerts, pairs.data(), pairs.size() * sizeof(int));
	} else {
		tri->numDupVerts = 0;
	}
}

void R_DeriveFacePlanes(srfTriangles_s *tri) {
	if (tri->facePlanes == nullptr) {
		R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
	}
	kaPlane *planes = tri->facePlanes;
	if (planes == nullptr) {
		tri->facePlanesDerived = true;
		return;
	}
	if (tri->silTraceVerts != nullptr) {
		for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
			const moSilTraceVertT &a = tri->silTraceVerts[tri->indexes[i]];
			const moSilTraceVertT &b = tri->silTraceVerts[tri->indexes[i + 1]];
			const moSilTraceVertT &c = tri->silTraceVerts[tri->indexes[i + 2]];
			const kaVec3 p0(a.x, a.y, a.z), p1(b.x, b.y, b.z), p2(c.x, c.y, c.z);
			kaPlane &plane = planes[i / 3];
			// The normal points to the side from which the corners run clockwise: (0,0,0),
			// (1,0,0), (0,1,0) give (0,0,-1).
			kaVec3 n = (p0 - p1).Cross(p2 - p1);
			plane.SetNormal(n);
			plane.SetDist(0.0f); // a zero-area triangle keeps this distance
			// A length of zero means the triangle has no area and no usable normal, so the plane
			// is not fitted through a point.
			if (plane.Normalize(true) != 0.0f) {
				plane.FitThroughPoint(p1);
			}
		}
	} else {
		SIMDProcessor->DeriveTriPlanes(planes, tri->verts, tri->numVerts, tri->indexes, tri->numIndexes);
	}
	tri->facePlanesDerived = true;
}

// Sums the plane normals at the silhouette vertices, then hands each sum to all vertices at that
// position, which smooths across texture seams. Every triangle counts the same, with no weight for
// its area or angle. If planes or silIndexes cannot be had, the normals stay zero.
void R_CreateVertexNormals(srfTriangles_s *tri) {
	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i].normal.Zero();
	}
	if (tri->facePlanes == nullptr || !tri->facePlanesDerived) {
		R_DeriveFacePlanes(tri);
	}
	if (tri->silIndexes == nullptr) {
		R_CreateSilIndexes(tri);
	}
	if (tri->facePlanes == nullptr || tri->silIndexes == nullptr) {
		return;
	}
	for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
		const kaVec3 &n = tri->facePlanes[i / 3].Normal();
		for (int k = 0; k < 3; k++) {
			tri->verts[tri->silIndexes[i + k]].normal += n;
		}
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		kaDrawVert &v = tri->verts[tri->indexes[i]];
		v.normal = tri->verts[tri->silIndexes[i]].normal;
		// The silhouette vertex may already have been normalised when a later index copies it; the
		// direction is the same, so the result does not depend on the order.
		v.normal.Normalize();
	}
}

void R_DeriveTangents(srfTriangles_s *tri, bool allocatePlanes) {
	// Tested ahead of tangentsDerived: a surface with dominant triangles takes its tangents from
	// those and never the smoothed ones.
	if (tri->dominantTris != nullptr) {
		R_DeriveUnsmoothedTangents(tri);
		return;
	}
	if (tri->tangentsDerived) {
		return;
	}
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	if (hooks->countTangentIndexes != nullptr) {
		RenderGeo_GetHooks()->countTangentIndexes(tri->numIndexes);
	}

	kaPlane *planes = tri->facePlanes;
	if (planes == nullptr && allocatePlanes) {
		planes = R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
	}
	std::vector<kaPlane> temporary;
	// The SIMD routine writes face planes as it goes. When the surface has none and may not
	// allocate them, a temporary array takes them and is dropped on return. With fewer than three
	// indexes there is no triangle to derive from.
	if (planes == nullptr && tri->numIndexes >= 3) {
		temporary.resize(static_cast<size_t>(tri->numIndexes / 3));
		planes = temporary.data();
	}
	if (planes != nullptr) {
		SIMDProcessor->DeriveTangents(planes, tri->verts, tri->numVerts, tri->indexes, tri->numIndexes);
	}

	for (int i = 0; i < tri->numDupVerts; i++) {
		tri->verts[tri->dupVerts[i * 2]].normal += tri->verts[tri->dupVerts[i * 2 + 1]].normal;
	}
	for (int i = 0; i < tri->numDupVerts; i++) {
		tri->verts[tri->dupVerts[i * 2 + 1]].normal = tri->verts[tri->dupVerts[i * 2]].normal;
	}

	SIMDProcessor->NormalizeTangents(tri->verts, tri->numVerts);
	tri->tangentsDerived = true;
	tri->facePlanesDerived = true;
}

// Computes a tangent pair per triangle from positions and texture coordinates, sums the pairs at
// the vertices, and makes the sums perpendicular to the existing normals. The normals are read but
// never changed, and have to be of unit length for the projection to hold.
void R_DeriveTangentsWithoutNormals(srfTriangles_s *tri) {
	const int numTris = tri->numIndexes / 3;
	std::vector<kaVec3> faceTangents(static_cast<size_t>(numTris) * 2);
	for (int t = 0; t < numTris; t++) {
		const kaDrawVert &a = tri->verts[tri->indexes[t * 3]];
		const kaDrawVert &b = tri->verts[tri->indexes[t * 3 + 1]];
		const kaDrawVert &c = tri->verts[tri->indexes[t * 3 + 2]];
		const kaVec3 d0 = b.xyz - a.xyz, d1 = c.xyz - a.xyz;
		const float s0 = b.st[0] - a.st[0], t0 = b.st[1] - a.st[1];
		const float s1 = c.st[0] - a.st[0], t1 = c.st[1] - a.st[1];
		const float area = s0 * t1 - t0 * s1;
		kaVec3 &first = faceTangents[t * 2];
		kaVec3 &second = faceTangents[t * 2 + 1];
		// Texture coordinates that span no area give no direction, so such a triangle contributes
		// nothing to its vertices.
		if (std::fabs(area) < 1e-20f) {
			first.Zero();
			second.Zero();
			continue;
		}
		// The exact solution divides by area; as the vectors are normalised afterwards, its sign
		// is all that matters. With d0 = (1,0,0), d1 = (0,1,0) and s0 = -1, t0 = 0, s1 = 0, t1 =
		// 1, the area is -1 and first becomes (-1,0,0), the direction in which s grows.
		const float sign = area > 0.0f ? 1.0f : -1.0f;
		first = (d0 * t1 - d1 * t0) * sign;
		second = (d1 * s0 - d0 * s1) * sign;
		if (first.Length() != 0.0f) {
			first.Normalize();
		}
		if (second.Length() != 0.0f) {
			second.Normalize();
		}
	}

	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i].tangents[0].Zero();
		tri->verts[i].tangents[1].Zero();
	}
	for (int t = 0; t < numTris; t++) {
		for (int k = 0; k < 3; k++) {
			kaDrawVert &v = tri->verts[tri->indexes[t * 3 + k]];
			v.tangents[0] += faceTangents[t * 2];
			v.tangents[1] += faceTangents[t * 2 + 1];
		}
	}
	for (int i = 0; i < tri->numVerts; i++) {
		kaDrawVert &v = tri->verts[i];
		for (int k = 0; k < 2; k++) {
			kaVec3 &tangent = v.tangents[k];
			// Removes the part along the normal. For normal (0,0,1) and tangent (0.6,0,0.8) the
			// dot product is 0.8, which leaves (0.6,0,0), normalised to (1,0,0). A sum that
			// cancels to zero stays zero.
			tangent -= v.normal * (tangent * v.normal);
			if (tangent.Length() != 0.0f) {
				tangent.Normalize();
			}
		}
	}
	tri->tangentsDerived = true;
}

void R_DeriveUnsmoothedTangents(srfTriangles_s *tri) {
	if (tri->tangentsDerived) {
		return;
	}
	if (tri->dominantTris != nullptr) {
		SIMDProcessor->DeriveUnsmoothedTangents(tri->verts, tri->dominantTris, tri->numVerts);
	}
	tri->tangentsDerived = true;
}

// Picks for each vertex the largest triangle that uses it, and stores the other two corners and
// three scale factors, from which R_DeriveUnsmoothedTangents works without averaging over
// neighbours.
void R_BuildDominantTris(srfTriangles_s *tri) {
	struct indexSort_t {
		int vertexNum;
		int faceNum;
	};
	std::vector<indexSort_t> ind(static_cast<size_t>(tri->numIndexes));
	for (int i = 0; i < tri->numIndexes; i++) {
		ind[i] = indexSort_t{tri->indexes[i], i / 3};
	}
	// Within a vertex, triangles in index order, so a tie goes to the later one every time.
	std::sort(ind.begin(), ind.end(), [](const indexSort_t &a, const indexSort_t &b) {
		return a.vertexNum != b.vertexNum ? a.vertexNum < b.vertexNum : a.faceNum < b.faceNum;
	});

	if (tri->dominantTris != nullptr) {
		triDominantTrisAllocator.Free(tri->dominantTris);
	}
	tri->dominantTris = triDominantTrisAllocator.Alloc(tri->numVerts);
	if (tri->dominantTris == nullptr) {
		return;
	}
	// A vertex that no triangle uses is not reached by the loop below, and keeps this all-zero
	// record.
	std::memset(static_cast<void *>(tri->dominantTris), 0, size_t(tri->numVerts) * sizeof(dominantTri_s));

	const float minScale = 0.001f;
	for (size_t i = 0; i < ind.size();) {
		const int vertNum = ind[i].vertexNum;
		float maxArea = 0.0f;
		for (; i < ind.size() && ind[i].vertexNum == vertNum; i++) {
			const int face = ind[i].faceNum;
			const glIndex_t *idx = tri->indexes + face * 3;
			const kaDrawVert &a = tri->verts[idx[0]];
			const kaDrawVert &b = tri->verts[idx[1]];
			const kaDrawVert &c = tri->verts[idx[2]];
			const kaVec3 d0 = b.xyz - a.xyz, d1 = c.xyz - a.xyz;
			const float area = d0.Cross(d1).Length();
			// area is twice the triangle's area, which does not matter for comparing. maxArea
			// starts at zero and equal areas pass, so even a vertex with nothing but zero-area
			// triangles gets a record.
			if (area < maxArea) {
				continue;
			}
			maxArea = area;

			int corner = 0;
			while (corner < 2 && idx[corner] != vertNum) {
				corner++;
			}
			dominantTri_s &dt = tri->dominantTris[vertNum];
			// The other corners follow in winding order from the vertex: in triangle (4, 7, 9),
			// vertex 7 gets vert2 = 9 and vert3 = 4.
			dt.vert2 = idx[(corner + 1) % 3];
			dt.vert3 = idx[(corner + 2) % 3];

			const float s0 = b.st[0] - a.st[0], t0 = b.st[1] - a.st[1];
			const float s1 = c.st[0] - a.st[0], t1 = c.st[1] - a.st[1];
			const kaVec3 tangent = d0 * t1 - d1 * t0;
			const float textureArea = s0 * t1 - s1 * t0;
			const float sign = textureArea > 0.0f ? 1.0f : -1.0f;
			const float len = tangent.Length();
			// The lower bound on the length limits the factor to 1000 in either direction and
			// prevents a division by zero. A length of 0.5 gives 2, or -2 for a mirrored triangle.
			dt.normalScale[0] = sign / (len > minScale ? len : minScale);
			dt.normalScale[1] = sign;
			dt.normalScale[2] = 1.0f / (area > minScale ? area : minScale);
		}
	}
}

// ---- Deform info ----

deformInfo_s *R_BuildDeformInfo(int numVerts, const kaDrawVert *verts, int numIndexes, const int *indexes,
                                bool withDominantTris) {
	// A temporary surface on the stack lets the ordinary cleanup functions do the work. It has to
	// be zeroed, because they test its pointers for null before freeing or reusing them.
	srfTriangles_s tri;
	std::memset(static_cast<void *>(&tri), 0, sizeof(tri));
	tri.numVerts = numVerts;
	R_AllocStaticTriSurfVerts(&tri, numVerts);
	if (tri.verts != nullptr) {
		std::memcpy(tri.verts, verts, size_t(numVerts) * sizeof(kaDrawVert));
	}
	tri.numIndexes = numIndexes;
	R_AllocStaticTriSurfIndexes(&tri, numIndexes);
	if (tri.indexes != nullptr) {
		std::memcpy(tri.indexes, indexes, size_t(numIndexes) * sizeof(int));
	}

	// The temporary arrays go back to their pools whatever the checks raise.
	auto release = [&tri]() {
		triVertexAllocator.Free(tri.verts);
		triIndexAllocator.Free(tri.indexes);
		triSilIndexAllocator.Free(tri.silIndexes);
		triSilEdgeAllocator.Free(tri.silEdges);
		triMirroredVertAllocator.Free(tri.mirroredVerts);
		triDupVertAllocator.Free(tri.dupVerts);
		triDominantTrisAllocator.Free(tri.dominantTris);
		triPlaneAllocator.Free(tri.facePlanes);
	};
	try {
		// A null array is an error only when its count is above zero; an empty mesh may go on
		// without one.
		if ((numVerts > 0 && tri.verts == nullptr) || (numIndexes > 0 && tri.indexes == nullptr)) {
			kaLib::Error("R_BuildDeformInfo: could not allocate %d vertices and %d indexes", numVerts, numIndexes);
		}
		// Unlike R_CleanupTriangles, this does not remove degenerate triangles, so the index count
		// stays as given and the record matches the caller's index list.
		R_RangeCheckIndexes(&tri);
		R_CreateSilIndexes(&tri);
		R_IdentifySilEdges(&tri, false);
		R_DuplicateMirroredVertexes(&tri);
		R_CreateDupVerts(&tri);
		if (withDominantTris) {
			R_BuildDominantTris(&tri);
		}
	} catch (...) {
		release();
		throw;
	}

	deformInfo_s *info = static_cast<deformInfo_s *>(StaticAlloc(sizeof(deformInfo_s)));
	std::memset(info, 0, sizeof(*info));
	info->numSourceVerts = numVerts;
	// Source vertices plus the mirrored copies, which follow them in order.
	info->numOutputVerts = tri.numVerts;
	info->numIndexes = numIndexes;
	// The arrays now belong to the record and are released by R_FreeDeformInfo. The vertices stay
	// out of it, so they go back to their pool below.
	info->indexes = tri.indexes;
	info->silIndexes = tri.silIndexes;
	info->numSilEdges = tri.numSilEdges;
	info->silEdges = tri.silEdges;
	info->dominantTris = tri.dominantTris;
	info->numMirroredVerts = tri.numMirroredVerts;
	info->mirroredVerts = tri.mirroredVerts;
	info->numDupVerts = tri.numDupVerts;
	info->dupVerts = tri.dupVerts;

	triVertexAllocator.Free(tri.verts);
	if (tri.facePlanes != nullptr) {
		triPlaneAllocator.Free(tri.facePlanes);
	}
	return info;
}

// Creates a record with arrays of the given sizes but does not fill them; the caller writes the
// contents. It returns null for a refused count or when an array could not be had.
deformInfo_s *R_AllocDeformInfo(int numSourceVerts, int numOutputVerts, int numIndexes, int numMirroredVerts,
                                int numDupVerts, int numSilEdges, bool withDominantTris) {
	// The counts come from a cache file: a record whose counts describe missing arrays is refused.
	if (numSourceVerts < 0 || numOutputVerts < 0 || numIndexes < 0 || numMirroredVerts < 0 || numDupVerts < 0 ||
	    numSilEdges < 0 || numDupVerts > INT_MAX / 2) {
		return nullptr;
	}
	deformInfo_s *info = static_cast<deformInfo_s *>(StaticAlloc(sizeof(deformInfo_s)));
	std::memset(info, 0, sizeof(*info));
	info->numSourceVerts = numSourceVerts;
	info->numOutputVerts = numOutputVerts;
	info->numIndexes = numIndexes;
	info->numMirroredVerts = numMirroredVerts;
	info->numDupVerts = numDupVerts;
	info->numSilEdges = numSilEdges;
	info->indexes = triIndexAllocator.Alloc(numIndexes);
	info->silIndexes = triSilIndexAllocator.Alloc(numIndexes);
	info->mirroredVerts = triMirroredVertAllocator.Alloc(numMirroredVerts);
	// Two ints per pair, which is why the check above limits numDupVerts to half of INT_MAX.
	info->dupVerts = triDupVertAllocator.Alloc(numDupVerts * 2);
	info->silEdges = triSilEdgeAllocator.Alloc(numSilEdges);
	if (withDominantTris) {
		info->dominantTris = triDominantTrisAllocator.Alloc(numOutputVerts);
	}
	// A null array is accepted where its count is zero.
	const bool complete = (numIndexes == 0 || (info->indexes != nullptr && info->silIndexes != nullptr)) &&
	                      (numMirroredVerts == 0 || info->mirroredVerts != nullptr) &&
	                      (numDupVerts == 0 || info->dupVerts != nullptr) &&
	                      (numSilEdges == 0 || info->silEdges != nullptr) &&
	                      (!withDominantTris || numOutputVerts == 0 || info->dominantTris != nullptr);
	if (!complete) {
		// Works on a partly built record because the record was zeroed first, so arrays that were
		// not obtained are null and skipped.
		R_FreeDeformInfo(info);
		return nullptr;
	}
	return info;
}

// Shares the record's arrays without copying them, so info must outlive the use of tri. Pointers
// tri held before are overwritten, not freed. numVerts includes the mirrored copies, and the
// vertex array itself is left for the caller to provide.
void R_BorrowDeformInfoTopology(srfTriangles_s *tri, deformInfo_s *info) {
	tri->deformedCopy = true;
	tri->numIndexes = info->numIndexes;
	tri->indexes = info->indexes;
	tri->silIndexes = info->silIndexes;
	tri->numMirroredVerts = info->numMirroredVerts;
	tri->mirroredVerts = info->mirroredVerts;
	tri->numDupVerts = info->numDupVerts;
	tri->dupVerts = info->dupVerts;
	tri->numSilEdges = info->numSilEdges;
	tri->silEdges = info->silEdges;
	tri->dominantTris = info->dominantTris;
	tri->numVerts = info->numOutputVerts;
}

void R_FreeDeformInfo(deformInfo_s *info) {
	if (info == nullptr) {
		return;
	}
	if (info->indexes != nullptr) {
		triIndexAllocator.Free(info->indexes);
	}
	if (info->silIndexes != nullptr) {
		triSilIndexAllocator.Free(info->silIndexes);
	}
	if (info->silEdges != nullptr) {
		triSilEdgeAllocator.Free(info->silEdges);
	}
	if (info->dominantTris != nullptr) {
		triDominantTrisAllocator.Free(info->dominantTris);
	}
	if (info->mirroredVerts != nullptr) {
		triMirroredVertAllocator.Free(info->mirroredVerts);
	}
	if (info->dupVerts != nullptr) {
		triDupVertAllocator.Free(info->dupVerts);
	}
	// The record came from StaticAlloc and not from a pool, so it is released separately, after
	// the arrays it points to.
	StaticFree(info);
}

int R_DeformInfoMemoryUsed(const deformInfo_s *info) {
	if (info == nullptr) {
		return 0;
	}
	// Summed in 64 bits and capped at the end: 400,000,000 indexes take 3,200,000,000 bytes in the
	// two index arrays, more than an int can hold, and are reported as INT_MAX.
	int64_t total = 0;
	if (info->indexes != nullptr) {
		total += int64_t(info->numIndexes) * 4;
	}
	if (info->silIndexes != nullptr) {
		total += int64_t(info->numIndexes) * 4;
	}
	if (info->silEdges != nullptr) {
		total += int64_t(info->numSilEdges) * int64_t(sizeof(silEdge_t));
	}
	if (info->dominantTris != nullptr) {
		total += int64_t(info->numSourceVerts) * int64_t(sizeof(dominantTri_s));
	}
	if (info->mirroredVerts != nullptr) {
		total += int64_t(info->numMirroredVerts) * 4;
	}
	if (info->dupVerts != nullptr) {
		total += int64_t(info->numDupVerts) * 4;
	}
	total += int64_t(sizeof(*info));
	return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}
