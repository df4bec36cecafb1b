// Taking a snapshot of one view: what its surfaces, entities and lights point to is copied into
// frame memory (or leased from the retained index cache) and the view's pointers are moved onto
// the copies.

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "engine/common/Common.h"
#include "lib/text/CmdArgs.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/QualityInputs.h"
#include "renderer/system/FrameSnapshot.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/SurfaceCaches.h"

namespace {

// Lies 16 below the largest 32-bit int, so a size within it survives the cast to int for
// R_FrameAlloc.
const uint64_t STREAM_SIZE_MAX = 2147483631ull;
// Capacities stay powers of two, 64 doubling up to 65536, because probing wraps by masking with
// capacity minus one.
const uint32_t STREAM_TABLE_FIRST = 64;
const uint32_t STREAM_TABLE_MAX = 65536;

// Picks one of two frame slots. The masking must match R_RetireRenderSnapshots, or leases would be
// stored in one slot and cleared in the other.
int Slot() {
	const frameData_t *data = R_BackEndFrameData();
	return data != nullptr ? data->frameIndex & 1 : 0;
}

// What the copies of this frame's snapshots hold on to.
std::vector<retainedIndexArray_t> &Leases() {
	return R_SnapshotLeasesOfSlot(Slot());
}

// A record that is already a copy of this frame (a view sharing a surface with one snapshotted
// earlier) stays as it is.
bool IsFrameCopy(const void *record) {
	return R_SnapshotFrameCopies(Slot()).count(record) != 0;
}

void RememberFrameCopy(const void *record) {
	R_SnapshotFrameCopies(Slot()).insert(record);
}

void Count(uint64_t frameSnapshotStats_t::*field, uint64_t value) {
	if (snapshotProfiling) {
		snapshotStats.*field += value;
	}
}

// One entry of an open-addressing table. A null source marks a free slot, so StreamCopy must not
// be given a null source.
struct streamEntry_t {
	const void *source;
	uint64_t bytes;
	void *copy;
};

// Working state for a single view. Its maps and stream table keep a record reached by several
// paths from being copied twice. Sharing between views of a frame goes through the slot's set of
// frame copies, and sharing between frames through retainedIndexes.
class viewSnapshot_t {
public:
	void Take(viewDef_s *view);

private:
	void PrepareGeometry(const srfTriangles_s *tri);
	void Surface(const drawSurf_s *surface, bool primary, bool prepare);
	const drawSurf_s *SurfaceCopy(const drawSurf_s *surface, bool primary);
	const drawSurf_s *Chain(const drawSurf_s *head, bool prepare);
	const srfTriangles_s *Geometry(const srfTriangles_s *tri);
	template <typename T> T *CopyStream(const T *source, uint64_t count, uint64_t *counter);
	glIndex_t *Indexes(const glIndex_t *source, uint64_t count, uint64_t *counter);
	vertCache_s *Cache(vertCache_s *entry, bool index);
	const viewEntity_s *Entity(const viewEntity_s *space);
	void *StreamCopy(const void *source, uint64_t bytes);

	streamEntry_t *streams = nullptr;
	uint32_t streamCapacity = 0;
	uint32_t streamCount = 0;
	std::unordered_map<const srfTriangles_s *, const srfTriangles_s *> triangles;
	std::unordered_map<const vertCache_s *, vertCache_s *> caches;
	std::unordered_map<const viewEntity_s *, const viewEntity_s *> entities;
	std::unordered_map<const drawSurf_s *, const drawSurf_s *> surfaces;
	std::unordered_set<const srfTriangles_s *> prepared;
};

// Copies a byte range into frame memory and remembers it by address and length together. Index
// arrays that share storage and size therefore get one copy, while the same address with another
// length gets its own. A hit returns the earlier bytes, so sources must not change while the view
// is being taken.
void *viewSnapshot_t::StreamCopy(const void *source, uint64_t bytes) {
	if (bytes > STREAM_SIZE_MAX) {
		common->FatalError("render snapshot stream size overflow");
	}
	if (streams == nullptr) {
		streamCapacity = STREAM_TABLE_FIRST;
		streams = static_cast<streamEntry_t *>(R_FrameAlloc(static_cast<int>(sizeof(streamEntry_t) * streamCapacity)));
		std::memset(streams, 0, sizeof(streamEntry_t) * streamCapacity);
	}
	// Only the low bits pick the slot, six of them with 64 slots. Different keys can collide, so
	// the probe compares the full address and length.
	uint64_t h = bytes ^ (reinterpret_cast<uintptr_t>(source) >> 4);
	h ^= h >> 17;
	h *= 0xed5ad4bbull;
	h ^= h >> 11;
	uint32_t slot = static_cast<uint32_t>(h) & (streamCapacity - 1);
	while (streams[slot].source != nullptr) {
		if (streams[slot].source == source && streams[slot].bytes == bytes) {
			Count(&frameSnapshotStats_t::reusedBytes, bytes);
			return streams[slot].copy;
		}
		slot = (slot + 1) & (streamCapacity - 1);
	}
	void *copy = R_FrameAlloc(static_cast<int>(bytes));
	std::memcpy(copy, source, static_cast<size_t>(bytes));
	Count(&frameSnapshotStats_t::bytes, bytes);
	Count(&frameSnapshotStats_t::copies, 1);

	// The 33rd stream in a 64-slot table gives 32 + 1 > 32 and doubles it to 128. Keeping half the
	// slots free also guarantees that the probe loops meet an empty one.
	if (streamCount + 1 > streamCapacity / 2) {
		// Doubled at half full; a full table at its largest only stops remembering.
		if (streamCapacity >= STREAM_TABLE_MAX) {
			return copy;
		}
		const uint32_t oldCapacity = streamCapacity;
		streamEntry_t *old = streams;
		streamCapacity *= 2;
		streams = static_cast<streamEntry_t *>(R_FrameAlloc(static_cast<int>(sizeof(streamEntry_t) * streamCapacity)));
		std::memset(streams, 0, sizeof(streamEntry_t) * streamCapacity);
		streamCount = 0;
		for (uint32_t i = 0; i < oldCapacity; i++) {
			if (old[i].source == nullptr) {
				continue;
			}
			// Must be the same mix as in the lookup above, or moved entries would no longer be
			// found. The mask has grown, so entries are placed anew instead of keeping their old
			// positions.
			uint64_t k = old[i].bytes ^ (reinterpret_cast<uintptr_t>(old[i].source) >> 4);
			k ^= k >> 17;
			k *= 0xed5ad4bbull;
			k ^= k >> 11;
			uint32_t at = static_cast<uint32_t>(k) & (streamCapacity - 1);
			while (streams[at].source != nullptr) {
				at = (at + 1) & (streamCapacity - 1);
			}
			streams[at] = old[i];
			streamCount++;
		}
		// The slot found before growing belongs to the old table, so the search is repeated in the
		// new one.
		slot = static_cast<uint32_t>(h) & (streamCapacity - 1);
		while (streams[slot].source != nullptr) {
			slot = (slot + 1) & (streamCapacity - 1);
		}
	}
	streams[slot] = streamEntry_t{source, bytes, copy};
	streamCount++;
	return copy;
}

// Copies count elements of T. A null source or a zero count gives null, so an empty array becomes
// a null pointer in the copy. The counter grows by the full size even when StreamCopy already had
// the stream.
template <typename T> T *viewSnapshot_t::CopyStream(const T *source, uint64_t count, uint64_t *counter) {
	if (source == nullptr || count == 0) {
		return nullptr;
	}
	// In 64 bits, so a count that would overflow 32 is refused rather than wrapped.
	const uint64_t bytes = count * sizeof(T);
	if (count > STREAM_SIZE_MAX || bytes > STREAM_SIZE_MAX) {
		common->FatalError("render snapshot stream size overflow");
	}
	if (counter != nullptr && snapshotProfiling) {
		*counter += bytes;
	}
	return static_cast<T *>(StreamCopy(source, bytes));
}

// Prefers a lease on the cross-frame copy. Adding it to the slot's leases keeps the array alive
// until the frame retires, even if the cache evicts it meanwhile. When Acquire refuses, for
// example above its budget, the indexes are copied like other streams.
glIndex_t *viewSnapshot_t::Indexes(const glIndex_t *source, uint64_t count, uint64_t *counter) {
	if (source == nullptr || count == 0) {
		return nullptr;
	}
	// The most 4-byte indexes that fit STREAM_SIZE_MAX: 536870907 * 4 = 2147483628, while one more
	// gives 2147483632.
	if (count > 0x1ffffffbull) {
		common->FatalError("retained index size overflow");
	}
	if (r_vkSnapshotRetain.GetBool()) {
		bool reused = false;
		retainedIndexArray_t shared = retainedIndexes.Acquire(source, count * 4, reused);
		if (shared != nullptr) {
			Leases().push_back(shared);
			if (reused) {
				Count(&frameSnapshotStats_t::reusedBytes, count * 4);
			} else {
				Count(&frameSnapshotStats_t::bytes, count * 4);
				Count(&frameSnapshotStats_t::copies, 1);
			}
			// Read only: the retained array is shared by every frame that leases it.
			return const_cast<glIndex_t *>(reinterpret_cast<const glIndex_t *>(shared->data()));
		}
	}
	return CopyStream(source, count, counter);
}

// Copies a cache record along with the bytes it describes. A record already copied for an earlier
// view comes back unchanged. The index flag lets the bytes be leased from the retained cache.
vertCache_s *viewSnapshot_t::Cache(vertCache_s *entry, bool index) {
	if (entry == nullptr) {
		return nullptr;
	}
	auto found = caches.find(entry);
	if (found != caches.end()) {
		return found->second;
	}
	if (IsFrameCopy(entry)) {
		return entry;
	}
	vertCache_s *copy = static_cast<vertCache_s *>(R_FrameAlloc(sizeof(vertCache_s)));
	*copy = *entry;
	RememberFrameCopy(copy);
	Count(&frameSnapshotStats_t::bytes, sizeof(vertCache_s));
	Count(&frameSnapshotStats_t::copies, 1);
	if (entry->clientMemory != nullptr && entry->size > 0 && entry->offset >= 0) {
		const uint8_t *bytes = static_cast<const uint8_t *>(entry->clientMemory) + entry->offset;
		const uint64_t size = static_cast<uint64_t>(entry->size);
		void *data = nullptr;
		if (index && r_vkSnapshotRetain.GetBool()) {
			if (size > STREAM_SIZE_MAX) {
				common->FatalError("retained index size overflow");
			}
			bool reused = false;
			retainedIndexArray_t shared = retainedIndexes.Acquire(bytes, size, reused);
			if (shared != nullptr) {
				Leases().push_back(shared);
				data = const_cast<uint32_t *>(shared->data());
				if (!reused) {
					Count(&frameSnapshotStats_t::cacheBytes, size);
				}
			}
		}
		// Reached for data that is not indexes, with retaining off, or when Acquire gave nothing,
		// as for a size that is not a multiple of 4.
		if (data == nullptr) {
			data = StreamCopy(bytes, size);
			Count(&frameSnapshotStats_t::cacheBytes, size);
		}
		copy->clientMemory = reinterpret_cast<uint8_t *>(data);
		// The copy begins at the source's offset, so its first byte is now at zero; keeping the
		// old offset would skip past the start of the data.
		copy->offset = 0;
	}
	// The copy is not a member of the source's list, so the links that came with it are cut.
	copy->state = VCS_TEMPORARY;
	copy->next = nullptr;
	copy->prev = nullptr;
	caches[entry] = copy;
	return copy;
}

// Brings geometry up to date before it is copied. Tangents come first because the cache bytes are
// taken from the vertices afterwards. Recording the surface in prepared also ends the recursion
// when one names itself as owner.
void viewSnapshot_t::PrepareGeometry(const srfTriangles_s *source) {
	if (source == nullptr || !prepared.insert(source).second) {
		return;
	}
	// Preparing fills the surface's derived data in place, as drawing it would have.
	srfTriangles_s *tri = const_cast<srfTriangles_s *>(source);
	if (tri->tangentsDeferred) {
		tri->tangentsDeferred = false;
		if (tri->verts != nullptr && tri->numVerts > 0 && !tri->tangentsDerived) {
			R_DeriveTangents(tri, true);
		}
	}
	vertCache_s *cache = tri->vertexCacheEntry;
	const uint64_t vertexBytes = static_cast<uint64_t>(tri->numVerts) * sizeof(kaDrawVert);
	// An entry with room for all vertices is refreshed in place. A smaller one is left alone
	// unless there is a packed mesh, and an ambient cache is created only where no entry exists.
	if (cache != nullptr && cache->clientMemory != nullptr && tri->verts != nullptr && cache->offset >= 0 &&
	    static_cast<uint64_t>(cache->size) >= vertexBytes) {
		std::memcpy(static_cast<uint8_t *>(cache->clientMemory) + cache->offset, tri->verts, static_cast<size_t>(vertexBytes));
	} else if (tri->packedMeshRef != nullptr) {
		R_CreatePackedSurfaceFrameCaches(tri, true, true);
	} else if (cache == nullptr && tri->verts != nullptr) {
		R_CreateAmbientCache(tri, false);
	}
	PrepareGeometry(tri->sourceSurface);
	PrepareGeometry(tri->vertOwner);
}

// Copies a geometry record, then moves its arrays, caches, source surface and vertex owner onto
// copies. A source seen before in this view gives the same copy again, and a record that is
// already a frame copy is returned as it is.
const srfTriangles_s *viewSnapshot_t::Geometry(const srfTriangles_s *tri) {
	if (tri == nullptr) {
		return nullptr;
	}
	auto found = triangles.find(tri);
	if (found != triangles.end()) {
		return found->second;
	}
	if (IsFrameCopy(tri)) {
		return tri;
	}
	srfTriangles_s *copy = static_cast<srfTriangles_s *>(R_FrameAlloc(sizeof(srfTriangles_s)));
	*copy = *tri;
	RememberFrameCopy(copy);
	triangles[tri] = copy; // before recursing: a surface may name itself as its vertex owner
	Count(&frameSnapshotStats_t::bytes, sizeof(srfTriangles_s));
	Count(&frameSnapshotStats_t::copies, 1);
	uint64_t *geometry = &snapshotStats.geometryBytes;
	// Negative counts become zero here and below; converted to unsigned they would turn into huge
	// sizes and trip the fatal size check.
	const uint64_t numVerts = tri->numVerts > 0 ? static_cast<uint64_t>(tri->numVerts) : 0;
	const uint64_t numIndexes = tri->numIndexes > 0 ? static_cast<uint64_t>(tri->numIndexes) : 0;
	copy->verts = CopyStream(tri->verts, numVerts, geometry);
	copy->indexes = Indexes(tri->indexes, numIndexes, geometry);
	copy->silIndexes = Indexes(tri->silIndexes, numIndexes, geometry);
	copy->silEdges = CopyStream(tri->silEdges, tri->numSilEdges > 0 ? tri->numSilEdges : 0, geometry);
	copy->mirroredVerts =
	    CopyStream(tri->mirroredVerts, tri->numMirroredVerts > 0 ? tri->numMirroredVerts : 0, geometry);
	// Some counts are scaled to array elements: 2 per duplicated vertex, 16 per transform, 12 per
	// joint. A palette of one joint is thus 12 floats, or 48 bytes.
	copy->dupVerts = CopyStream(tri->dupVerts, tri->numDupVerts > 0 ? 2ull * tri->numDupVerts : 0, geometry);
	copy->skinToModelTransforms = CopyStream(
	    tri->skinToModelTransforms, tri->numSkinToModelTransforms > 0 ? 16ull * tri->numSkinToModelTransforms : 0,
	    geometry);
	// The transforms now lie in frame memory, so the copy drops the source's storage pointer, as
	// it does below for the joint palette.
	copy->skinToModelStorage = nullptr;
	const uint64_t numSkinVerts = tri->numGpuSkinVerts > 0 ? static_cast<uint64_t>(tri->numGpuSkinVerts) : 0;
	copy->gpuSkinDrawVerts = CopyStream(tri->gpuSkinDrawVerts, numSkinVerts, geometry);
	// Copied as raw bytes, 32 per skinned vertex, so three vertices take 96.
	copy->gpuSkinVerts = reinterpret_cast<const gpuSkinningVertex_s *>(
	    CopyStream(reinterpret_cast<const uint8_t *>(tri->gpuSkinVerts), 32 * numSkinVerts, geometry));
	copy->gpuJointPalette =
	    CopyStream(tri->gpuJointPalette, tri->numGpuJoints > 0 ? 12ull * tri->numGpuJoints : 0, geometry);
	copy->gpuJointPaletteStorage = nullptr;
	copy->previousPositions = CopyStream(tri->previousPositions, 3 * numVerts, geometry);
	copy->vertexCacheEntry = Cache(tri->vertexCacheEntry, false);
	copy->indexCacheEntry = Cache(tri->indexCacheEntry, true);
	copy->shadowCacheEntry = Cache(tri->shadowCacheEntry, false);
	copy->lightingCacheEntry = Cache(tri->lightingCacheEntry, false);
	copy->sourceSurface = const_cast<srfTriangles_s *>(Geometry(tri->sourceSurface));
	copy->vertOwner = const_cast<srfTriangles_s *>(Geometry(tri->vertOwner));
	copy->nextPendingFree = nullptr;
	return copy;
}

// Moves the space's def onto a frame copy and returns the same space; the map only marks it as
// visited. A def copied for an earlier view is kept, which preserves the values that view saw.
const viewEntity_s *viewSnapshot_t::Entity(const viewEntity_s *space) {
	if (space == nullptr) {
		return nullptr;
	}
	auto found = entities.find(space);
	if (found != entities.end()) {
		return found->second;
	}
	entities[space] = space;
	const kaRenderEntityLocal *def = space->def;
	if (def != nullptr && !IsFrameCopy(def)) {
		kaRenderEntityLocal *copy = static_cast<kaRenderEntityLocal *>(R_FrameAlloc(sizeof(kaRenderEntityLocal)));
		new (copy) kaRenderEntityLocal(*def);
		RememberFrameCopy(copy);
		Count(&frameSnapshotStats_t::bytes, sizeof(kaRenderEntityLocal));
		Count(&frameSnapshotStats_t::copies, 1);
		// A joint is 3 rows of 4 floats.
		const float *joints = reinterpret_cast<const float *>(def->parms.jointMats);
		// With no joints this yields null, replacing the source pointer that the copy constructor
		// may have carried over.
		copy->parms.jointMats = reinterpret_cast<kaJointMat *>(
		    CopyStream(joints, def->parms.jointCount > 0 ? 12ull * def->parms.jointCount : 0, nullptr));
		if (def->parms.remoteView != nullptr) {
			renderView_s *remote = static_cast<renderView_s *>(R_FrameAlloc(sizeof(renderView_s)));
			*remote = *def->parms.remoteView;
			copy->parms.remoteView = remote;
			Count(&frameSnapshotStats_t::bytes, sizeof(renderView_s));
		}
		// The view entity is the frame's own record.
		const_cast<viewEntity_s *>(space)->def = copy;
	}
	return space;
}

void viewSnapshot_t::Surface(const drawSurf_s *surface, bool primary, bool prepare) {
	if (surface == nullptr) {
		return;
	}
	if (prepare) {
		PrepareGeometry(surface->triangles);
		PrepareGeometry(surface->altTriangles);
		// SurfaceCopy uses the same condition, so a pre-deform geometry that gets copied there has
		// been prepared here.
		if (primary && surface->deformedPair[0] && surface->deformedPair[1]) {
			PrepareGeometry(surface->preDeformTriangles);
		}
		return;
	}
	SurfaceCopy(surface, primary);
}

// Surfaces are the front end's records of this frame: their pointers are moved in place.
const drawSurf_s *viewSnapshot_t::SurfaceCopy(const drawSurf_s *source, bool primary) {
	auto found = surfaces.find(source);
	if (found != surfaces.end()) {
		return found->second;
	}
	// Marked as visited before its pointers move. Take goes through view->surfaces first, so a
	// surface that is also in a light's chain has already had its primary handling.
	surfaces[source] = source;
	drawSurf_s *surface = const_cast<drawSurf_s *>(source);
	surface->entity = Entity(surface->entity);
	surface->triangles = Geometry(surface->triangles);
	if (primary && surface->deformedPair[0] && surface->deformedPair[1]) {
		surface->preDeformTriangles = Geometry(surface->preDeformTriangles);
		// Needs both geometries moved already, since the record is rebased onto the copies.
		if (surface->deformRecord.recorded) {
			R_ClassicDeformDomain_RebaseFrameCopy(surface->deformRecord, surface->preDeformTriangles, surface->triangles);
		}
	}
	surface->altTriangles = Geometry(surface->altTriangles);
	for (vertCache_s **entry : {&surface->texGenCoords, &surface->stageColorCache, &surface->previousPositions}) {
		*entry = Cache(*entry, false);
	}
	return surface;
}

// Walks a light's linked surfaces as non-primary ones. The links stay good because surfaces are
// altered in place.
const drawSurf_s *viewSnapshot_t::Chain(const drawSurf_s *head, bool prepare) {
	for (const drawSurf_s *surface = head; surface != nullptr; surface = surface->nextInChain) {
		Surface(surface, false, prepare);
	}
	return head;
}

// Makes two passes: the first prepares geometry and copies entity defs, the second copies
// geometry, caches and lights. Geometry is copied once per view, so a copy made before all
// preparing was done could miss tangents or caches filled in later through another surface.
void viewSnapshot_t::Take(viewDef_s *view) {
	view->snapshotTaken = true;
	view->snapshotHasLightGrid = false;
	for (int i = 0; i < view->numAreaLightGrids && view->areaLightGrids != nullptr; i++) {
		if (view->areaLightGrids[i].lightGrid.IsUsable()) {
			view->snapshotHasLightGrid = true;
			break;
		}
	}

	for (int pass = 0; pass < 2; pass++) {
		const bool prepare = pass == 0;
		for (int i = 0; i < view->surfaceCount && view->surfaces != nullptr; i++) {
			Surface(view->surfaces[i], true, prepare);
		}
		for (int i = 0; i < view->outlineSurfaceCount && view->outlineSurfaces != nullptr; i++) {
			Surface(view->outlineSurfaces[i], false, prepare);
		}
		if (prepare) {
			for (const viewEntity_s *space = view->entities; space != nullptr; space = space->next) {
				Entity(space);
			}
		}
		for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
			viewLight_s *vLight = const_cast<viewLight_s *>(light);
			if (prepare) {
				// The def is already a copy when an earlier view shared this light, and its
				// geometry was prepared then.
				if (vLight->def != nullptr && !IsFrameCopy(vLight->def)) {
					PrepareGeometry(vLight->def->geometry);
				}
				PrepareGeometry(vLight->frustumGeometry);
			} else {
				if (vLight->def != nullptr && !IsFrameCopy(vLight->def)) {
					kaRenderLightLocal *copy =
					    static_cast<kaRenderLightLocal *>(R_FrameAlloc(sizeof(kaRenderLightLocal)));
					new (copy) kaRenderLightLocal(*vLight->def);
					RememberFrameCopy(copy);
					Count(&frameSnapshotStats_t::bytes, sizeof(kaRenderLightLocal));
					Count(&frameSnapshotStats_t::copies, 1);
					copy->geometry = Geometry(vLight->def->geometry);
					// Ties the copy to its source so R_RetireSnapshotLightCopies can hand
					// shadow-map updates back. snapshotLeases heads this list of light records;
					// the index leases are held separately, per slot.
					deferredLightCopy_t *record =
					    static_cast<deferredLightCopy_t *>(R_FrameAlloc(sizeof(deferredLightCopy_t)));
					record->source = const_cast<kaRenderLightLocal *>(vLight->def);
					record->copy = copy;
					frameData_t *data = R_BackEndFrameData();
					record->next = data->snapshotLeases;
					data->snapshotLeases = record;
					vLight->def = copy;
				}
				vLight->frustumGeometry = Geometry(vLight->frustumGeometry);
			}
			Chain(vLight->globalShadows, prepare);
			Chain(vLight->localShadows, prepare);
			Chain(vLight->localInteractions, prepare);
			Chain(vLight->globalInteractions, prepare);
			Chain(vLight->translucentInteractions, prepare);
			// The entries are pointers to viewLight_s members that hold chain heads, so these
			// chains are walked like the named ones above.
			for (const drawSurf_s *viewLight_s::*casters : shadowMapCasterChains) {
				Chain(vLight->*casters, prepare);
			}
		}
	}
}

} // namespace

// Without frame data it returns before the view is marked, so a later call can still take it.
void R_SnapshotRenderViewInternal(viewDef_s *view) {
	if (view == nullptr || view->snapshotTaken || R_BackEndFrameData() == nullptr) {
		return;
	}
	const auto start = std::chrono::steady_clock::now();
	viewSnapshot_t snapshot;
	snapshot.Take(view);
	Count(&frameSnapshotStats_t::views, 1);
	Count(&frameSnapshotStats_t::cpuUs, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
	                                                               std::chrono::steady_clock::now() - start)
	                                                               .count()));
}

// Carries shadow-map updates made on light copies over to the source lights. The copies are read
// here, so their frame memory must still be intact.
void R_RetireSnapshotLightCopies(frameData_t *data) {
	for (deferredLightCopy_t *record = data->snapshotLeases; record != nullptr; record = record->next) {
		const kaRenderLightLocal *copy = record->copy;
		kaRenderLightLocal *source = record->source;
		if (copy == nullptr || source == nullptr || !copy->shadowMapUpdated || copy->world == nullptr) {
			continue;
		}
		const kaList<kaRenderLightLocal *> &defs = copy->world->lightDefs;
		// The light may have been removed since it was copied. The world's table is compared with
		// the pointer before source->serial is read, so a light no longer listed is not
		// dereferenced. The serial then tells apart a new light at the same address.
		if (copy->index < 0 || copy->index >= defs.Num() || defs[copy->index] != source ||
		    source->serial != copy->serial) {
			continue;
		}
		// Only a newer update is taken, so list order does not matter: a source at frame 10 with
		// copies at 12 and 11 ends at 12.
		if (copy->shadowMapUpdateFrame > source->shadowMapUpdateFrame) {
			source->shadowMapUpdateFrame = copy->shadowMapUpdateFrame;
			source->shadowMapUpdated = true;
			source->shadowMapUpdatesSkipped = 0;
		}
	}
	// Counts retired frames, including those without light copies.
	if (snapshotProfiling) {
		snapshotStats.frames++;
	}
}

// Gathers materials from the surfaces, outlines and lights of the list's draw-view commands. The
// set spans the whole list, so a material used by several views is prepared once.
void R_PrepareRenderFrameResources(const emptyCommand_t *commands) {
	std::unordered_set<const kaMaterial *> materials;
	auto prepare = [&materials](const kaMaterial *material) {
		if (material != nullptr && materials.insert(material).second) {
			R_PrepareMaterialForFrame(material);
		}
	};
	auto chain = [&prepare](const drawSurf_s *surface) {
		for (; surface != nullptr; surface = surface->nextInChain) {
			prepare(surface->surfMaterial);
		}
	};
	for (const emptyCommand_t *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		// The cast below is valid only for draw-view commands.
		if (cmd->commandId != BECMD_DRAW_VIEW) {
			continue;
		}
		const viewDef_s *view = static_cast<const drawViewCommand_t *>(cmd)->viewDef;
		if (view == nullptr) {
			continue;
		}
		for (int i = 0; i < view->surfaceCount && view->surfaces != nullptr; i++) {
			prepare(view->surfaces[i] != nullptr ? view->surfaces[i]->surfMaterial : nullptr);
		}
		for (int i = 0; i < view->outlineSurfaceCount && view->outlineSurfaces != nullptr; i++) {
			prepare(view->outlineSurfaces[i] != nullptr ? view->outlineSurfaces[i]->surfMaterial : nullptr);
		}
		for (const viewLight_s *light = view->lights; light != nullptr; light = light->next) {
			prepare(light->lightMaterial);
			chain(light->globalShadows);
			chain(light->localShadows);
			chain(light->localInteractions);
			chain(light->globalInteractions);
			chain(light->translucentInteractions);
			for (const drawSurf_s *viewLight_s::*casters : shadowMapCasterChains) {
				chain(light->*casters);
			}
		}
	}
}
