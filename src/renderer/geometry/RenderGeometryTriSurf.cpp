// Triangle surfaces: their records, the pools their arrays come from, sharing, copying, merging,
// the index checks and the memory report.

#include "renderer/geometry/RenderGeometryTriSurf.h"

#include <climits>
#include <cstring>
#include <unordered_map>

#include "lib/Lib.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/TriSurfPools.h"

// Supplies surface records and their arrays from shared pools and takes them back.
// R_InitTriSurfData must run before the pools are used, and R_ShutdownTriSurfData ends them. A
// record starts zeroed, gains arrays through the allocation functions, and goes back through
// R_FreeStaticTriSurf, which may let a hook postpone the work, and then R_ReallyFreeStaticTriSurf.
// Vertex arrays can be held by several surfaces and are counted in the SharedVerts table; other
// borrowed arrays are recognised by comparing pointers with the source surface. Copying and
// merging build new surfaces that own their vertices and indexes.
triVertexAllocator_t triVertexAllocator;
triIndexAllocator_t triIndexAllocator;
triShadowVertexAllocator_t triShadowVertexAllocator;
triPlaneAllocator_t triPlaneAllocator;
triSilIndexAllocator_t triSilIndexAllocator;
triSilEdgeAllocator_t triSilEdgeAllocator;
triDominantTrisAllocator_t triDominantTrisAllocator;
triIntAllocator64k_t triMirroredVertAllocator;
triIntAllocator64k_t triDupVertAllocator;
triFloatAllocator64k_t gpuSkinningJointPaletteAllocator;
triFloatAllocator64k_t skinToModelTransformAllocator;
silTraceVertexAllocator_t silTraceVertexAllocator;
kaBlockAlloc<srfTriangles_s, 256> srfTrianglesAllocator;

namespace {

// Makes repeated start-up and shutdown calls harmless.
bool triSurfDataInitialized = false;
// Raised for each vertex reference made, so the stamp in vertReferenceId differs from one call of
// R_ReferenceStaticTriSurfVerts to the next.
int triSurfReferenceId = 0;

// Must stay zero: R_AllocStaticTriSurf clears the record, and that is what marks it alive.
const uint8_t SURFACE_ALIVE = 0;
const uint8_t SURFACE_QUEUED = 1;
const uint8_t SURFACE_FREED = 2;

// Vertex arrays shared by reference: how many surfaces still hold each, and its owner while that
// is alive. The array goes back to its pool when the last holder is freed, whichever it is.
struct vertShare_t {
	// Counts the owner too, so the first sharer brings it to 2.
	int holders;
	// Null once the owner has been freed while sharers remain.
	srfTriangles_s *owner;
};
// Keyed by the array's address, so an entry has to go before the pool can hand that address out
// again.
std::unordered_map<const kaDrawVert *, vertShare_t> &SharedVerts() {
	static std::unordered_map<const kaDrawVert *, vertShare_t> shared;
	return shared;
}

// Calls fn for each of the twelve pools in the table's order.
template <class F>
void ForEachPool(F fn) {
	fn(triVertexAllocator);
	fn(triIndexAllocator);
	fn(triShadowVertexAllocator);
	fn(triPlaneAllocator);
	fn(triSilIndexAllocator);
	fn(triSilEdgeAllocator);
	fn(triDominantTrisAllocator);
	fn(triMirroredVertAllocator);
	fn(triDupVertAllocator);
	fn(gpuSkinningJointPaletteAllocator);
	fn(skinToModelTransformAllocator);
	fn(silTraceVertexAllocator);
}

int ClampedKB(int64_t bytes) {
	// Clamped before the shift so the result fits an int; anything above INT_MAX bytes reports
	// 2097151 kB.
	return static_cast<int>((bytes > INT_MAX ? INT_MAX : bytes) >> 10);
}

// Releases the vertex array of a surface that owns or shares it.
void ReleaseVerts(srfTriangles_s *tri) {
	// Drops one holder and frees the array with the last. With owner A and sharers B and C the
	// count is 3: freeing A clears the owner and leaves 2, B leaves 1, and C removes the entry and
	// returns the array to the pool.
	auto &shared = SharedVerts();
	auto it = shared.find(tri->verts);
	if (it != shared.end()) {
		if (it->second.owner == tri) {
			it->second.owner = nullptr;
		}
		if (--it->second.holders > 0) {
			tri->verts = nullptr;
			return;
		}
		shared.erase(it);
	} else if (tri->vertRefCount != 0) {
		// With no table entry, a non-zero count still says other surfaces use the array, so this
		// one only lets go of its pointer.
		tri->verts = nullptr;
		return;
	}
	triVertexAllocator.Free(tri->verts);
	tri->verts = nullptr;
}

} // namespace

// ---- Module lifetime ----

void R_InitTriSurfData() {
	if (triSurfDataInitialized) {
		return;
	}
	R_SetSilEdgeCapacity(MAX_SIL_EDGES_DEFAULT);
	ForEachPool([](auto &pool) { pool.Init(); });
	triSurfDataInitialized = true;
	ForEachPool([](auto &pool) { pool.SetLockBaseBlocks(true); });
}

void R_ShutdownTriSurfData() {
	if (!triSurfDataInitialized) {
		return;
	}
	// The joint shutdown of records and arrays leaves existing surface pointers dangling, so
	// surfaces must be finished with before this point.
	triSurfDataInitialized = false;
	R_FreeSilEdgeWorkArea();
	srfTrianglesAllocator.Shutdown();
	ForEachPool([](auto &pool) { pool.Shutdown(); });
	// The keys are addresses inside the pools just shut down; kept, they could match arrays of a
	// later run.
	SharedVerts().clear();
}

bool R_TriSurfDataInitialized() {
	return triSurfDataInitialized;
}

void RenderGeo_FreeEmptyBaseBlocks() {
	ForEachPool([](auto &pool) { pool.FreeEmptyBaseBlocks(); });
}

// ---- Surface records ----

srfTriangles_s *R_AllocStaticTriSurf() {
	srfTriangles_s *tri = srfTrianglesAllocator.Alloc();
	// The free path tells by null pointers which arrays exist, so a recycled record must not keep
	// old ones.
	std::memset(static_cast<void *>(tri), 0, sizeof(*tri));
	// Zero could be taken for a real frame number, so this field gets -1 after the clear.
	tri->previousCapturedFrame = -1;
	return tri;
}

void R_FreeStaticTriSurf(srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	// The last surface of a pending chain has no link, so the record's own state tells.
	if (tri->nextPendingFree != nullptr || tri->freeState != SURFACE_ALIVE) {
		kaLib::Error("R_FreeStaticTriSurf: freed a freed triangle");
	}
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	// If the hook takes the surface, the record is only marked as queued. Its arrays stay until
	// R_ReallyFreeStaticTriSurf is called for it, which accepts the queued state.
	if (hooks->deferFree != nullptr && RenderGeo_GetHooks()->deferFree(tri)) {
		tri->freeState = SURFACE_QUEUED;
		return;
	}
	R_ReallyFreeStaticTriSurf(tri);
}

// Releases what the surface owns and leaves what it borrows. The order matters: the owner's count
// is settled while tri->verts and the table entry still exist, and the record itself goes back
// last.
void R_ReallyFreeStaticTriSurf(srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	if (tri->freeState == SURFACE_FREED) {
		kaLib::Error("R_ReallyFreeStaticTriSurf: freed a freed triangle");
	}

	// 1. A sharer gives its reference back to a living owner.
	if (tri->vertOwner != nullptr) {
		auto it = SharedVerts().find(tri->verts);
		// The owner may already be freed, so its address is only compared with the table here. The
		// record behind it is read after that match has shown it alive.
		const bool ownerAlive = it != SharedVerts().end() && it->second.owner == tri->vertOwner;
		if (ownerAlive && tri->vertOwner->verts == tri->verts && tri->vertOwner->vertRefCount > 0) {
			tri->vertOwner->vertRefCount--;
		}
		tri->vertOwner = nullptr;
	}

	// 2.
	R_FreeStaticTriSurfVertexCaches(tri);

	// 3.
	if (tri->previousPositions != nullptr) {
		Mem_Free16(tri->previousPositions);
		tri->previousPositions = nullptr;
		tri->previousPositionCount = 0;
	}

	// 4.
	const srfTriangles_s *source = tri->sourceSurface;
	// An array that is the source surface's own is borrowed, so it is not released here.
	if (tri->verts != nullptr && (source == nullptr || tri->verts != source->verts)) {
		ReleaseVerts(tri);
	}

	// 5.
	silTraceVertexAllocator.Free(tri->silTraceVertStorage);
	// Both pointers are cleared, as silTraceVerts may point into the storage just freed.
	tri->silTraceVertStorage = nullptr;
	tri->silTraceVerts = nullptr;

	// 6.
	skinToModelTransformAllocator.Free(tri->skinToModelStorage);
	tri->skinToModelStorage = nullptr;
	tri->skinToModelTransforms = nullptr;
	tri->numSkinToModelTransforms = 0;

	if (tri->deformedCopy) {
		// 7. Its topology belongs to the deform record, except a packed mesh's own indexes.
		if (tri->packedMeshRef != nullptr && tri->indexes != nullptr && tri->indexCapacity > 0) {
			if (source == nullptr || tri->indexes != source->indexes) {
				triIndexAllocator.Free(tri->indexes);
			}
			// Cleared whether it was freed or borrowed, so the record keeps no pointer to the
			// array.
			tri->indexes = nullptr;
			tri->indexCapacity = 0;
		}
	} else {
		// 8.
		if (tri->indexes != nullptr && (source == nullptr || tri->indexes != source->indexes)) {
			triIndexAllocator.Free(tri->indexes);
		}
		// Unlike verts, indexes and silEdges, this array is not compared with the source: a
		// surface holding one is treated as its owner. The same goes for the three arrays after
		// silEdges.
		if (tri->silIndexes != nullptr) {
			triSilIndexAllocator.Free(tri->silIndexes);
		}
		if (tri->silEdges != nullptr && (source == nullptr || tri->silEdges != source->silEdges)) {
			triSilEdgeAllocator.Free(tri->silEdges);
		}
		if (tri->dominantTris != nullptr) {
			triDominantTrisAllocator.Free(tri->dominantTris);
		}
		if (tri->mirroredVerts != nullptr) {
			triMirroredVertAllocator.Free(tri->mirroredVerts);
		}
		if (tri->dupVerts != nullptr) {
			triDupVertAllocator.Free(tri->dupVerts);
		}
	}

	// 9.
	if (tri->facePlanes != nullptr) {
		triPlaneAllocator.Free(tri->facePlanes);
	}
	// This part is outside the deformed-copy branch, so face planes, shadow vertices and the joint
	// palette are released for deformed copies too.
	if (tri->shadowVerts != nullptr) {
		triShadowVertexAllocator.Free(tri->shadowVerts);
	}
	// Only the storage pointer marks ownership. After R_ReferenceStaticGpuSkinning,
	// gpuJointPalette points at another surface's palette while the storage is null.
	gpuSkinningJointPaletteAllocator.Free(tri->gpuJointPaletteStorage);
	tri->gpuJointPaletteStorage = nullptr;
	tri->gpuJointPalette = nullptr;
	tri->numGpuJoints = 0;
	tri->gpuJointPaletteCapacity = 0;

	// 10. Marked, so a second free of the same record is caught while it waits for reuse.
	tri->freeState = SURFACE_FREED;
	tri->nextPendingFree = nullptr;
	srfTrianglesAllocator.Free(tri);
}

void R_FreeStaticTriSurfVertexCaches(srfTriangles_s *tri) {
	renderGeoHooks_s *hooks = RenderGeo_GetHooks();
	if (hooks->freeVertexCaches != nullptr) {
		RenderGeo_GetHooks()->freeVertexCaches(tri);
	}
}

void R_CheckStaticTriSurfMemory(const srfTriangles_s *) {}

// Adds up sizes from the counts in use, not from the capacities, so it can be lower than what the
// pools have handed out. Vertices and indexes borrowed from the source surface are left out.
int R_TriSurfMemory(const srfTriangles_s *tri) {
	// LIGHT_TRIS_DEFERRED is a marker value, not a surface, and must not be read through.
	if (tri == nullptr || tri == LIGHT_TRIS_DEFERRED) {
		return 0;
	}
	const srfTriangles_s *source = tri->sourceSurface;
	int64_t total = 0;
	// A shadow surface keeps its vertices in shadowVerts, and numVerts counts those.
	if (tri->shadowVerts != nullptr) {
		total += int64_t(tri->numVerts) * int64_t(sizeof(shadowCache_s));
	} else if (tri->verts != nullptr && (source == nullptr || tri->verts != source->verts)) {
		total += int64_t(tri->numVerts) * int64_t(sizeof(kaDrawVert));
	}
	if (tri->facePlanes != nullptr) {
		total += int64_t(tri->numIndexes / 3) * int64_t(sizeof(kaPlane));
	}
	if (tri->indexes != nullptr && (source == nullptr || tri->indexes != source->indexes)) {
		total += int64_t(tri->numIndexes) * int64_t(sizeof(glIndex_t));
	}
	if (tri->silIndexes != nullptr) {
		total += int64_t(tri->numIndexes) * int64_t(sizeof(glIndex_t));
	}
	if (tri->silEdges != nullptr) {
		total += int64_t(tri->numSilEdges) * int64_t(sizeof(silEdge_t));
	}
	if (tri->dominantTris != nullptr) {
		total += int64_t(tri->numVerts) * int64_t(sizeof(dominantTri_s));
	}
	if (tri->mirroredVerts != nullptr) {
		total += int64_t(tri->numMirroredVerts) * int64_t(sizeof(int));
	}
	if (tri->dupVerts != nullptr) {
		total += int64_t(tri->numDupVerts) * int64_t(sizeof(int));
	}
	if (tri->gpuJointPaletteStorage != nullptr) {
		// Twelve floats per joint, so a capacity of 50 joints adds 2400 bytes.
		total += int64_t(tri->gpuJointPaletteCapacity) * 12 * int64_t(sizeof(float));
	}
	total += int64_t(sizeof(*tri));
	return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

// ---- Arrays ----

void R_AllocStaticTriSurfVerts(srfTriangles_s *tri, int numVerts) {
	tri->verts = triVertexAllocator.Alloc(numVerts);
	tri->vertCapacity = numVerts;
}

void R_ResizeStaticTriSurfVerts(srfTriangles_s *tri, int numVerts) {
	// The pool may return another address. Sharers and the SharedVerts key would keep the old one,
	// so this is for arrays that are not shared.
	tri->verts = triVertexAllocator.Resize(tri->verts, numVerts);
	tri->vertCapacity = numVerts;
}

void R_AllocStaticTriSurfIndexes(srfTriangles_s *tri, int numIndexes) {
	tri->indexes = triIndexAllocator.Alloc(numIndexes);
	tri->indexCapacity = numIndexes;
}

void R_ResizeStaticTriSurfIndexes(srfTriangles_s *tri, int numIndexes) {
	tri->indexes = triIndexAllocator.Resize(tri->indexes, numIndexes);
	tri->indexCapacity = numIndexes;
}

void R_AllocStaticTriSurfShadowVerts(srfTriangles_s *tri, int numVerts) {
	tri->shadowVerts = triShadowVertexAllocator.Alloc(numVerts);
}

void R_ResizeStaticTriSurfShadowVerts(srfTriangles_s *tri, int numVerts) {
	tri->shadowVerts = triShadowVertexAllocator.Resize(tri->shadowVerts, numVerts);
}

// Takes an index count, not a plane count: 36 indexes give 12 planes, and fewer than 3 give null.
// Any earlier planes are freed first.
kaPlane *R_AllocStaticTriSurfPlanes(srfTriangles_s *tri, int numIndexes) {
	if (tri->facePlanes != nullptr) {
		triPlaneAllocator.Free(tri->facePlanes);
		tri->facePlanes = nullptr;
	}
	if (numIndexes >= 3) {
		tri->facePlanes = triPlaneAllocator.Alloc(numIndexes / 3);
	}
	return tri->facePlanes;
}

void R_AllocStaticTriSurfSilTraceVerts(srfTriangles_s *tri, int numVerts) {
	silTraceVertexAllocator.Free(tri->silTraceVertStorage);
	tri->silTraceVertStorage = silTraceVertexAllocator.Alloc(numVerts);
	tri->silTraceVerts = tri->silTraceVertStorage;
	// Written to the same field as the drawing vertices' capacity, so the later of the two
	// allocations decides its value.
	tri->vertCapacity = numVerts;
}

void R_FreeStaticTriSurfSilIndexes(srfTriangles_s *tri) {
	triSilIndexAllocator.Free(tri->silIndexes);
	tri->silIndexes = nullptr;
}

// Reuses the storage when the new count does not exceed the current one. After 40 and then 10
// transforms, a request for 20 allocates again, because the limit has dropped to 10.
void R_AllocStaticSkinToModelTransforms(srfTriangles_s *tri, int numTransforms) {
	// The count in use is also the reuse limit.
	if (tri->skinToModelStorage == nullptr || tri->numSkinToModelTransforms < numTransforms) {
		skinToModelTransformAllocator.Free(tri->skinToModelStorage);
		tri->skinToModelStorage = nullptr;
		// Each transform takes 16 floats, and the upper limit keeps that product within an int.
		if (numTransforms > 0 && numTransforms <= INT_MAX / 16) {
			tri->skinToModelStorage = skinToModelTransformAllocator.Alloc(numTransforms * 16);
		}
	}
	tri->skinToModelTransforms = tri->skinToModelStorage;
	tri->numSkinToModelTransforms = numTransforms;
}

// ---- Sharing, copying, merging ----

void R_ReferenceStaticTriSurfVerts(srfTriangles_s *tri, const srfTriangles_s *src) {
	tri->verts = src->verts;
	tri->vertCapacity = src->vertCapacity;

	// A sharer is traced back to its owner, so references made through a chain are counted on one
	// record.
	srfTriangles_s *owner = src->vertOwner != nullptr ? src->vertOwner : const_cast<srfTriangles_s *>(src);
	if (src->verts != nullptr) {
		auto &shared = SharedVerts();
		auto it = shared.find(src->verts);
		if (it == shared.end()) {
			// Enters the owner as the first holder; the increment that follows adds tri.
			it = shared.emplace(src->verts, vertShare_t{1, owner}).first;
		}
		it->second.holders++;
		// With the owner gone the array lives on its holders alone.
		owner = it->second.owner;
	}
	tri->vertOwner = owner;
	// Keeps the owner's own count in step; R_ReallyFreeStaticTriSurf lowers it when this sharer
	// goes.
	if (owner != nullptr) {
		owner->vertRefCount++;
	}
	triSurfReferenceId++;
	tri->vertReferenceId = triSurfReferenceId;
	R_ReferenceStaticGpuSkinning(tri, src);
}

// No count is kept for indexes. The free path spares a borrowed array when tri->sourceSurface
// holds the same pointer, so the lender has to outlive the borrower.
void R_ReferenceStaticTriSurfIndexes(srfTriangles_s *tri, const srfTriangles_s *src) {
	tri->indexes = src->indexes;
	tri->indexCapacity = src->indexCapacity;
}

// Copies vertices, indexes, modeFlag and the skinning state. Bounds, planes and silhouette data
// stay zero in the new surface and have to be derived again if needed.
srfTriangles_s *R_CopyStaticTriSurf(const srfTriangles_s *tri) {
	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(newTri, tri->numVerts);
	R_AllocStaticTriSurfIndexes(newTri, tri->numIndexes);
	if ((tri->numVerts > 0 && newTri->verts == nullptr) || (tri->numIndexes > 0 && newTri->indexes == nullptr)) {
		// The half-built record is freed before the Error call, which the code below expects not
		// to return.
		R_ReallyFreeStaticTriSurf(newTri);
		kaLib::Error("R_CopyStaticTriSurf: could not allocate %d vertices and %d indexes", tri->numVerts,
		             tri->numIndexes);
	}
	newTri->numVerts = tri->numVerts;
	newTri->numIndexes = tri->numIndexes;
	newTri->modeFlag = tri->modeFlag;
	// Skips memcpy for an empty surface, whose pointers may be null.
	if (tri->numVerts > 0) {
		std::memcpy(newTri->verts, tri->verts, size_t(tri->numVerts) * sizeof(kaDrawVert));
	}
	if (tri->numIndexes > 0) {
		std::memcpy(newTri->indexes, tri->indexes, size_t(tri->numIndexes) * sizeof(glIndex_t));
	}
	// The result is not checked: if the palette cannot be allocated, the copy is left with its
	// skinning fields cleared.
	R_CopyStaticGpuSkinning(newTri, tri);
	return newTri;
}

// Sums the sizes first, then copies the surfaces in list order into one allocation. Only vertices
// and indexes are carried over.
srfTriangles_s *R_MergeSurfaceList(const srfTriangles_s **surfaces, int numSurfaces) {
	int64_t totalVerts = 0;
	int64_t totalIndexes = 0;
	for (int i = 0; i < numSurfaces; i++) {
		// Summed in 64 bits, so lists too large for the int counts are reported instead of
		// wrapping.
		totalVerts += surfaces[i]->numVerts;
		totalIndexes += surfaces[i]->numIndexes;
	}
	if (totalVerts > INT_MAX || totalIndexes > INT_MAX) {
		kaLib::Error("R_MergeSurfaceList: %lld vertices and %lld indexes do not fit one surface",
		             static_cast<long long>(totalVerts), static_cast<long long>(totalIndexes));
	}

	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	// An empty list gives an empty record, not null, and the caller has to free it like any other.
	if (numSurfaces <= 0) {
		return newTri;
	}
	newTri->numVerts = static_cast<int>(totalVerts);
	newTri->numIndexes = static_cast<int>(totalIndexes);
	R_AllocStaticTriSurfVerts(newTri, newTri->numVerts);
	R_AllocStaticTriSurfIndexes(newTri, newTri->numIndexes);
	if ((totalVerts > 0 && newTri->verts == nullptr) || (totalIndexes > 0 && newTri->indexes == nullptr)) {
		R_ReallyFreeStaticTriSurf(newTri);
		kaLib::Error("R_MergeSurfaceList: could not allocate %lld vertices and %lld indexes",
		             static_cast<long long>(totalVerts), static_cast<long long>(totalIndexes));
	}

	int vertBase = 0;
	int indexBase = 0;
	for (int i = 0; i < numSurfaces; i++) {
		const srfTriangles_s *tri = surfaces[i];
		if (tri->numVerts > 0) {
			std::memcpy(newTri->verts + vertBase, tri->verts, size_t(tri->numVerts) * sizeof(kaDrawVert));
		}
		for (int j = 0; j < tri->numIndexes; j++) {
			// Shifts each index by the vertices copied before this surface: after a first surface
			// of 100 vertices, index 3 of the second becomes 103.
			newTri->indexes[indexBase + j] = tri->indexes[j] + vertBase;
		}
		vertBase += tri->numVerts;
		indexBase += tri->numIndexes;
	}
	return newTri;
}

srfTriangles_s *R_MergeTriangles(const srfTriangles_s *tri1, const srfTriangles_s *tri2) {
	const srfTriangles_s *list[2] = {tri1, tri2};
	return R_MergeSurfaceList(list, 2);
}

// ---- Checks and measures ----

void R_RangeCheckIndexes(const srfTriangles_s *tri) {
	if (tri->numIndexes < 0) {
		kaLib::Error("R_RangeCheckIndexes: numIndexes < 0");
	}
	if (tri->numVerts < 0) {
		kaLib::Error("R_RangeCheckIndexes: numVerts < 0");
	}
	if (tri->numIndexes % 3) {
		kaLib::Error("R_RangeCheckIndexes: numIndexes %% 3");
	}
	for (int i = 0; i < tri->numIndexes; i++) {
		if (tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts) {
			kaLib::Error("R_RangeCheckIndexes: index out of range");
		}
	}
}

void R_BoundTriSurf(srfTriangles_s *tri) {
	// Takes the bounds from the current vertices, so it has to be called again after they change.
	SIMDProcessor->MinMax(tri->bounds[0], tri->bounds[1], tri->verts, tri->numVerts);
}

// ---- GPU skinning ----

bool R_AllocStaticGpuSkinningJointPalette(srfTriangles_s *tri, int numJoints) {
	// The upper limit also keeps numJoints * 12 far inside an int, at most 786432.
	if (tri == nullptr || numJoints <= 0 || numJoints > 65536) {
		return false;
	}
	// Capacity is kept apart from the count in use, so after 40 and then 10 joints a request for
	// 30 still fits the old storage. The old contents are not cleared.
	if (tri->gpuJointPaletteStorage != nullptr && tri->gpuJointPaletteCapacity >= numJoints) {
		tri->gpuJointPalette = tri->gpuJointPaletteStorage;
		tri->numGpuJoints = numJoints;
		return true;
	}
	// The fields are emptied before allocating, so a failed allocation leaves the surface with no
	// palette rather than a stale pointer.
	gpuSkinningJointPaletteAllocator.Free(tri->gpuJointPaletteStorage);
	tri->gpuJointPaletteStorage = nullptr;
	tri->gpuJointPaletteCapacity = 0;
	tri->gpuJointPalette = nullptr;
	tri->numGpuJoints = 0;
	float *storage = gpuSkinningJointPaletteAllocator.Alloc(numJoints * 12);
	if (storage == nullptr) {
		return false;
	}
	tri->gpuJointPaletteStorage = storage;
	tri->gpuJointPaletteCapacity = numJoints;
	tri->gpuJointPalette = storage;
	tri->numGpuJoints = numJoints;
	return true;
}

// Resets the skinning state but leaves gpuJointPaletteStorage and its capacity, so a later
// allocation can reuse them and the free path still releases them.
void R_ClearStaticGpuSkinningJointPalette(srfTriangles_s *tri) {
	if (tri == nullptr) {
		return;
	}
	tri->gpuSkinDrawVerts = nullptr;
	tri->gpuSkinVerts = nullptr;
	tri->gpuJointPalette = nullptr;
	tri->numGpuSkinVerts = 0;
	tri->numGpuJoints = 0;
	tri->gpuSkinGeneration = 0;
	tri->gpuSkinFallbackReason = GPU_SKINNING_FALLBACK_NONE;
	tri->gpuSkinJointsReferenced = 0;
	tri->gpuSkinOption = false;
	tri->tangentsDeferred = false;
}

// Borrows src's skinning data, palette included. No count is kept, so the pointers hold only as
// long as src's data does.
void R_ReferenceStaticGpuSkinning(srfTriangles_s *tri, const srfTriangles_s *src) {
	// A surface referencing itself would free the palette it then points at.
	if (tri == nullptr || tri == src) {
		return;
	}
	// Frees tri's own palette first, because the borrowed one replaces the working pointer. The
	// null storage then keeps the free path from releasing src's palette.
	gpuSkinningJointPaletteAllocator.Free(tri->gpuJointPaletteStorage);
	tri->gpuJointPaletteStorage = nullptr;
	tri->gpuJointPaletteCapacity = 0;
	if (src == nullptr) {
		R_ClearStaticGpuSkinningJointPalette(tri);
		return;
	}
	tri->gpuSkinDrawVerts = src->gpuSkinDrawVerts;
	tri->gpuSkinVerts = src->gpuSkinVerts;
	tri->numGpuSkinVerts = src->numGpuSkinVerts;
	tri->gpuJointPalette = src->gpuJointPalette;
	tri->numGpuJoints = src->numGpuJoints;
	tri->gpuSkinGeneration = src->gpuSkinGeneration;
	tri->gpuSkinFallbackReason = src->gpuSkinFallbackReason;
	tri->gpuSkinOption = src->gpuSkinOption;
	tri->gpuSkinJointsReferenced = src->gpuSkinJointsReferenced;
	tri->tangentsDeferred = false;
}

// Gives tri its own copy of the joint palette, while the two skinning vertex pointers are still
// shared with src. A source without a palette is also a success; false means a null argument or a
// failed allocation.
bool R_CopyStaticGpuSkinning(srfTriangles_s *tri, const srfTriangles_s *src) {
	if (tri == nullptr || src == nullptr) {
		return false;
	}
	if (tri == src) {
		return true;
	}
	tri->gpuSkinDrawVerts = src->gpuSkinDrawVerts;
	tri->gpuSkinVerts = src->gpuSkinVerts;
	tri->numGpuSkinVerts = src->numGpuSkinVerts;
	tri->gpuSkinFallbackReason = src->gpuSkinFallbackReason;
	tri->gpuSkinOption = src->gpuSkinOption;
	tri->gpuSkinGeneration = src->gpuSkinGeneration;
	tri->gpuSkinJointsReferenced = src->gpuSkinJointsReferenced;
	tri->tangentsDeferred = false;
	if (src->gpuJointPalette != nullptr && src->numGpuJoints > 0) {
		if (!R_AllocStaticGpuSkinningJointPalette(tri, src->numGpuJoints)) {
			R_ClearStaticGpuSkinningJointPalette(tri);
			return false;
		}
		// Reads numGpuJoints from src, the same count the palette was just sized for.
		std::memcpy(tri->gpuJointPalette, src->gpuJointPalette, size_t(src->numGpuJoints) * 12 * sizeof(float));
		tri->gpuSkinGeneration = src->gpuSkinGeneration;
	} else {
		// Only the working pointer is dropped here; storage that tri already owns stays for reuse.
		tri->gpuJointPalette = nullptr;
		tri->numGpuJoints = 0;
	}
	return true;
}

// ---- Memory report ----

void R_ShowTriSurfMemory_f(const kaCmdArgs &) {
	// Multiplied in 64 bits, so a large number of records cannot overflow the byte count.
	const int64_t surfaceBytes = int64_t(srfTrianglesAllocator.GetAllocCount()) * int64_t(sizeof(srfTriangles_s));
	kaLib::Printf("%6zu kB in %d triangle surfaces\n", static_cast<size_t>(surfaceBytes >> 10),
	              srfTrianglesAllocator.GetAllocCount());

	int64_t total = surfaceBytes;
	// Prints one pool and adds its base block memory to the total. The lambda is generic because
	// the pools have different types.
	auto line = [&total](const char *what, const auto &pool) {
		// A pool's size is capped at INT_MAX before it is added, so the total agrees with the
		// figure printed for that pool.
		const int64_t base = pool.GetBaseBlockMemory() > INT_MAX ? INT_MAX : pool.GetBaseBlockMemory();
		total += base;
		kaLib::Printf("%6d kB %s memory (%d kB free in %d blocks, %d empty base blocks)\n", ClampedKB(base), what,
		              ClampedKB(pool.GetFreeBlockMemory()), pool.GetNumFreeBlocks(), pool.GetNumEmptyBaseBlocks());
	};
	line("vertex", triVertexAllocator);
	line("index", triIndexAllocator);
	line("shadow vert", triShadowVertexAllocator);
	line("tri plane", triPlaneAllocator);
	line("sil index", triSilIndexAllocator);
	line("sil edge", triSilEdgeAllocator);
	line("dominant tri", triDominantTrisAllocator);
	line("mirror vert", triMirroredVertAllocator);
	line("dup vert", triDupVertAllocator);
	line("GPU joint palette", gpuSkinningJointPaletteAllocator);

	kaLib::Printf("%6zu kB total triangle memory\n", static_cast<size_t>(total >> 10));
}
