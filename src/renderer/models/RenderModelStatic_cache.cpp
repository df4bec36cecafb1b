// The static model as a cache payload ("VLQS"), and the generated model cache every model kind
// reads and writes its payload through. A payload comes from an earlier run and may be damaged or
// hostile: every count is checked and its memory charged before anything is allocated, and the
// live model changes only once the whole payload has checked out.

#include <cstring>
#include <memory>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/ModelCacheStaging.h"
#include "renderer/models/RenderModelStatic.h"

namespace {

// The characters are packed lowest byte first: 'V' fills bits 0 to 7 and 'S' bits 24 to 31.
const uint32_t STATIC_PAYLOAD_MAGIC = 'V' | 'L' << 8 | 'Q' << 16 | static_cast<uint32_t>('S') << 24;
// The reader accepts this exact number and nothing older or newer, so a change to the order, width
// or meaning of a stored field needs a new number here; otherwise entries on disk would be decoded
// under the wrong layout.
const int32_t STATIC_PAYLOAD_VERSION = 2;
const int STATIC_PAYLOAD_MAX_NAME = 4096;
// The limits from here on are shared by the writer's checks and the reader's. Lowering one makes
// existing entries above it unreadable, and a limit applied on one side alone would let the writer
// store what the reader refuses.
const int STATIC_PAYLOAD_MAX_SURFACES = 65536;
const int STATIC_PAYLOAD_MAX_VERTS = 1048576;
const int STATIC_PAYLOAD_MAX_INDEXES = 16777216;
const int STATIC_PAYLOAD_MAX_SIL_EDGES = 8388608;
const int STATIC_PAYLOAD_MAX_CAP_BITS = 127;
const int STATIC_PAYLOAD_MAX_TRANSFORMS = 65536;
// The topology arrays go through a deform record, which holds no more than this.
const int STATIC_PAYLOAD_MAX_TOPOLOGY_INDEXES = 1048576;
// Lower than the plain limits above: a mesh of 300000 vertexes can be stored with bare vertexes
// and indexes, but is refused once it has silhouette indexes.
const int STATIC_PAYLOAD_MAX_TOPOLOGY_VERTS = 262144;

// In-memory sizes the reader charges before it allocates.
const size_t CHARGE_VERTEX = 64;
// Each charge is per element, so a count is multiplied by it against the reader's memory budget.
const size_t CHARGE_INT = 4;
const size_t CHARGE_EDGE = 16;
const size_t CHARGE_PLANE = 16;
const size_t CHARGE_SHADOW_VERTEX = 16;
const size_t CHARGE_DOMINANT_TRI = 20;
const size_t CHARGE_TRANSFORM = 16 * 4;

// These records cross the stream as raw ints, floats or bytes with hand-written counts, such as
// four ints an edge and 20 bytes a dominant triangle. A member added to one of them has to stop
// the build here, or the stream would shift.
static_assert(sizeof(dominantTri_s) == 20 && sizeof(silEdge_t) == 16 && sizeof(kaPlane) == 16 &&
              sizeof(shadowCache_s) == 16);

// One surface record as the payload holds it, until the model is built.
struct stagedPayloadSurface_t {
	int id = 0;
	kaStr materialName;
	// These four flags are the material's answers when the entry was written. The reader compares
	// them with the live material, since geometry built under other answers no longer fits it.
	bool unsmoothedTangents = false;
	bool backSides = false;
	bool castsShadows = false;
	bool discrete = false;
	// When false, no geometry fields follow in the stream and everything below keeps its default.
	bool hasGeometry = false;

	kaBounds bounds;
	int modeFlag = 0;
	bool smoothNormals = false;
	bool tangentsDerived = false;
	bool facePlanesDerived = false;
	bool closedHull = false;
	int numVerts = 0;
	int numIndexes = 0;
	// In these arrays the present flag is separate from the count: an array can be present with no
	// elements, which the stream records differently from an absent one.
	stagedPayloadArray_t<kaDrawVert> verts;
	stagedPayloadArray_t<int32_t> indexes;
	stagedPayloadArray_t<int32_t> silIndexes;
	stagedPayloadArray_t<int32_t> mirroredVerts;
	stagedPayloadArray_t<int32_t> dupVerts; // pairs
	stagedPayloadArray_t<silEdge_t> silEdges;
	stagedPayloadArray_t<kaPlane> facePlanes;
	stagedPayloadArray_t<dominantTri_s> dominantTris;
	int numIndexesWithoutFrontCaps = 0;
	int numIndexesWithoutCaps = 0;
	int capPlaneBits = 0;
	stagedPayloadArray_t<shadowCache_s> shadowVerts;
	stagedPayloadArray_t<float> transforms; // 16 floats each
	int numTransforms = 0;

	// Releases the bulk data and leaves the scalar fields as they are.
	void FreeArrays() {
		verts.Free();
		indexes.Free();
		silIndexes.Free();
		mirroredVerts.Free();
		dupVerts.Free();
		silEdges.Free();
		facePlanes.Free();
		dominantTris.Free();
		shadowVerts.Free();
		transforms.Free();
	}

	// Anything that makes it a surface with silhouette topology.
	bool HasTopology() const {
		// Silhouette indexes and dominant triangles have no count of their own in the stream, as
		// they follow the index and vertex counts, so their presence is tested; the other three
		// are tested by count. The writer's own topology test has to name the same five arrays.
		return silIndexes.Present() || mirroredVerts.count > 0 || dupVerts.count > 0 || silEdges.count > 0 ||
		       dominantTris.Present();
	}
};

// The two deleters let BuildPayloadGeometry return early at any step without leaking a half-built
// surface or deform record.
struct payloadTriFree_t {
	void operator()(srfTriangles_s *tri) const { R_FreeStaticTriSurf(tri); }
};
struct payloadDeformFree_t {
	void operator()(deformInfo_s *info) const { R_FreeDeformInfo(info); }
};

// The force flag wins: a material with both flags set casts shadows.
bool PayloadMaterialCastsShadows(const kaMaterial *material) {
	const int flags = material->GetMaterialFlags();
	return (flags & MTL_NO_SHADOWS) == 0 || (flags & MTL_FORCE_SHADOWS) != 0;
}

// Both ends are included, so a range whose highest is below its lowest accepts no value.
bool InRange(int value, int lowest, int highest) {
	return value >= lowest && value <= highest;
}

// Whether a geometry can be written so that the reader takes it back; the refusals of the writer.
bool PayloadGeometryWritable(const srfTriangles_s *tri) {
	const int numVerts = tri->numVerts;
	const int numIndexes = tri->numIndexes;
	// GPU skinning state and deformed copies have no place in the payload. Writing such a surface
	// would silently drop that state, so it is refused instead.
	if (!R_ModelCacheBoundsCanWrite(tri->bounds) || tri->gpuJointPalette != nullptr ||
	    tri->gpuJointPaletteStorage != nullptr || tri->gpuSkinDrawVerts != nullptr || tri->gpuSkinVerts != nullptr ||
	    tri->numGpuSkinVerts != 0 || tri->modeFlag < 0 || tri->modeFlag > 1 || tri->deformedCopy) {
		return false;
	}
	// A null array is accepted with a zero count. Indexes must form whole triangles, because the
	// triangle count is taken later as numIndexes / 3.
	if (!InRange(numVerts, 0, STATIC_PAYLOAD_MAX_VERTS) || (numVerts > 0 && tri->verts == nullptr) ||
	    !InRange(numIndexes, 0, STATIC_PAYLOAD_MAX_INDEXES) || numIndexes % 3 != 0 ||
	    (numIndexes != 0 && tri->indexes == nullptr)) {
		return false;
	}
	if (!InRange(tri->numMirroredVerts, 0, numVerts) || !InRange(tri->numDupVerts, 0, numVerts) ||
	    (tri->numMirroredVerts > 0 && tri->mirroredVerts == nullptr) ||
	    (tri->numDupVerts > 0 && tri->dupVerts == nullptr) ||
	    !InRange(tri->numSilEdges, 0, STATIC_PAYLOAD_MAX_SIL_EDGES) ||
	    (tri->numSilEdges > 0 && tri->silEdges == nullptr)) {
		return false;
	}
	// The three index counts nest: without caps <= without front caps <= all. With 36 indexes, 30
	// and 24 pass, while 24 and 30 are refused.
	if (!InRange(tri->numIndexesWithoutFrontCaps, 0, numIndexes) ||
	    !InRange(tri->numIndexesWithoutCaps, 0, tri->numIndexesWithoutFrontCaps) ||
	    tri->capPlaneBits > static_cast<uint32_t>(STATIC_PAYLOAD_MAX_CAP_BITS)) {
		return false;
	}
	if (tri->silTraceVerts != nullptr || tri->silTraceVertStorage != nullptr ||
	    !InRange(tri->numSkinToModelTransforms, 0, STATIC_PAYLOAD_MAX_TRANSFORMS) ||
	    (tri->numSkinToModelTransforms > 0 && tri->skinToModelTransforms == nullptr)) {
		return false;
	}
	const int numTris = numIndexes / 3;
	// The upper bound numVerts - 1 becomes -1 for a surface without vertexes, so no index can pass
	// there. A mirrored vertex must refer to one before the mirrored block at the end: with 100
	// vertexes and 10 mirrored, the sources lie in 0 to 89. Duplicates are pairs, hence twice the
	// count.
	if (!R_ModelCacheIntsInRange(tri->indexes, numIndexes, 0, numVerts - 1) ||
	    (tri->silIndexes != nullptr && !R_ModelCacheIntsInRange(tri->silIndexes, numIndexes, 0, numVerts - 1)) ||
	    !R_ModelCacheIntsInRange(tri->mirroredVerts, tri->numMirroredVerts, 0, numVerts - tri->numMirroredVerts - 1) ||
	    !R_ModelCacheIntsInRange(tri->dupVerts, tri->numDupVerts * 2, 0, numVerts - 1) ||
	    !R_ModelCacheSilEdgesInRange(tri->silEdges, tri->numSilEdges, numTris, numVerts)) {
		return false;
	}
	if (tri->dominantTris != nullptr && !R_ModelCacheDominantTrisValid(tri->dominantTris, numVerts, numVerts)) {
		return false;
	}
	// Mirrors stagedPayloadSurface_t::HasTopology, with the pool limits added, so that what passes
	// here is not turned down when the surface is rebuilt.
	const bool topology = tri->silIndexes != nullptr || tri->numMirroredVerts > 0 || tri->numDupVerts > 0 ||
	                      tri->numSilEdges > 0 || tri->dominantTris != nullptr;
	// The reader rebuilds the topology through a deform record, which has a silhouette index an index.
	if (topology && (numVerts < 1 || numIndexes < 1 || tri->verts == nullptr || tri->indexes == nullptr ||
	                 tri->silIndexes == nullptr ||
	                 numIndexes > STATIC_PAYLOAD_MAX_TOPOLOGY_INDEXES || numVerts > STATIC_PAYLOAD_MAX_TOPOLOGY_VERTS)) {
		return false;
	}
	return true;
}

// Writes the fields in exactly the order ReadPayloadGeometry takes them; the two must change
// together. It checks nothing itself, so PayloadGeometryWritable has to have accepted the surface
// first.
bool WritePayloadGeometry(kaRenderModelCacheWriter &out, const srfTriangles_s *tri) {
	const int numVerts = tri->numVerts;
	const int numIndexes = tri->numIndexes;
	out.WriteBounds(tri->bounds);
	out.WriteInt(tri->modeFlag);
	out.WriteBool(tri->smoothNormals);
	out.WriteBool(tri->tangentsDerived);
	out.WriteBool(tri->facePlanesDerived);
	out.WriteBool(tri->closedHull);
	// The slot of the deformed-copy flag. It is constant because deformed copies are refused
	// beforehand, and the reader rejects an entry where it is true.
	out.WriteBool(false);
	out.WriteInt(numVerts);
	out.WriteBool(tri->verts != nullptr);
	if (tri->verts != nullptr) {
		out.WriteDrawVerts(tri->verts, numVerts);
	}
	out.WriteInt(numIndexes);
	out.WriteBool(tri->indexes != nullptr);
	if (tri->indexes != nullptr) {
		out.WriteIntArray(tri->indexes, numIndexes);
	}
	// No count is written, since there is one silhouette index for each index; the reader reuses
	// numIndexes.
	out.WriteBool(tri->silIndexes != nullptr);
	if (tri->silIndexes != nullptr) {
		out.WriteIntArray(tri->silIndexes, numIndexes);
	}
	out.WriteInt(tri->numMirroredVerts);
	out.WriteIntArray(tri->mirroredVerts, tri->numMirroredVerts);
	out.WriteInt(tri->numDupVerts);
	out.WriteIntArray(tri->dupVerts, tri->numDupVerts * 2);
	out.WriteInt(tri->numSilEdges);
	// An edge goes out as four 32-bit values, so 5 edges are 20 ints.
	out.WriteIntArray(reinterpret_cast<const int32_t *>(tri->silEdges), tri->numSilEdges * 4);
	const int numTris = numIndexes / 3;
	// There is one plane for each triangle. A plane array on a surface without triangles is stored
	// as absent.
	const bool planes = tri->facePlanes != nullptr && numTris > 0;
	out.WriteBool(planes);
	if (planes) {
		out.WriteFloatArray(reinterpret_cast<const float *>(tri->facePlanes), numTris * 4);
	}
	out.WriteBool(tri->dominantTris != nullptr);
	if (tri->dominantTris != nullptr) {
		// One raw transfer: the record is the stream's 20 bytes, its members checked before.
		out.WriteBytes(tri->dominantTris, static_cast<int64_t>(numVerts) * 20);
	}
	out.WriteInt(tri->numIndexesWithoutFrontCaps);
	out.WriteInt(tri->numIndexesWithoutCaps);
	out.WriteInt(static_cast<int32_t>(tri->capPlaneBits));
	const bool shadowVerts = tri->shadowVerts != nullptr && numVerts > 0;
	out.WriteBool(shadowVerts);
	if (shadowVerts) {
		out.WriteFloatArray(reinterpret_cast<const float *>(tri->shadowVerts), numVerts * 4);
	}
	// The slot of the trace-vertex flag, which the reader still expects at this position.
	out.WriteBool(false);
	out.WriteInt(tri->numSkinToModelTransforms);
	out.WriteFloatArray(tri->skinToModelTransforms, tri->numSkinToModelTransforms * 16);
	return out.IsGood();
}

// Decodes one geometry into staging memory and checks each field before later ones depend on it:
// vertex and index counts come first because they size or bound nearly everything after them. On
// failure the record is left partly filled, and the caller gives up the whole payload.
bool ReadPayloadGeometry(kaRenderModelCacheReader &in, stagedPayloadSurface_t &s) {
	bool deformed = false;
	if (!in.ReadBounds(s.bounds, true) || !in.ReadInt(s.modeFlag) || !InRange(s.modeFlag, 0, 1) ||
	    !in.ReadBool(s.smoothNormals) || !in.ReadBool(s.tangentsDerived) || !in.ReadBool(s.facePlanesDerived) ||
	    !in.ReadBool(s.closedHull) || !in.ReadBool(deformed) || deformed) {
		return in.Fail();
	}

	bool hasVerts = false;
	if (!in.ReadCount(s.numVerts, STATIC_PAYLOAD_MAX_VERTS, CHARGE_VERTEX) || !in.ReadBool(hasVerts) ||
	    (s.numVerts > 0 && !hasVerts)) {
		return in.Fail();
	}
	const int numVerts = s.numVerts;
	if (hasVerts) {
		// The bytes must really remain in the file before memory is taken, so a damaged count
		// cannot cause a large allocation for a short file.
		if (!in.HasBytes(static_cast<int64_t>(numVerts) * RENDER_MODEL_CACHE_VERTEX_BYTES)) {
			return false;
		}
		s.verts.present = true;
		if (!in.ReadDrawVerts(s.verts.Alloc(numVerts), numVerts)) {
			return false;
		}
	}

	bool hasIndexes = false;
	// The index memory is charged here with the count, which is why the staged read below passes a
	// charge of 0. The silhouette indexes have no count of their own and are charged in their own
	// read.
	if (!in.ReadCount(s.numIndexes, STATIC_PAYLOAD_MAX_INDEXES, CHARGE_INT) || s.numIndexes % 3 != 0 ||
	    !in.ReadBool(hasIndexes) || (s.numIndexes > 0 && !hasIndexes)) {
		return in.Fail();
	}
	const int numIndexes = s.numIndexes;
	const int numTris = numIndexes / 3;
	if (hasIndexes && (!R_ModelCacheReadStagedInts(in, s.indexes, numIndexes, 0) ||
	                   !R_ModelCacheIntsInRange(s.indexes.data, numIndexes, 0, numVerts - 1))) {
		return in.Fail();
	}

	bool hasSilIndexes = false;
	if (!in.ReadBool(hasSilIndexes)) {
		return false;
	}
	if (hasSilIndexes && (!R_ModelCacheReadStagedInts(in, s.silIndexes, numIndexes, CHARGE_INT) ||
	                      !R_ModelCacheIntsInRange(s.silIndexes.data, numIndexes, 0, numVerts - 1))) {
		return in.Fail();
	}

	int numMirrored = 0;
	// The count is bounded by numVerts, which is already checked, so the upper bound numVerts -
	// numMirrored - 1 is never below -1. The charge of 0 avoids paying twice: the staged read
	// charges the ints.
	if (!in.ReadCount(numMirrored, numVerts, 0) || !R_ModelCacheReadStagedInts(in, s.mirroredVerts, numMirrored, CHARGE_INT) ||
	    !R_ModelCacheIntsInRange(s.mirroredVerts.data, numMirrored, 0, numVerts - numMirrored - 1)) {
		return in.Fail();
	}
	// The stream holds no flag for this array, so presence follows from the count.
	s.mirroredVerts.present = numMirrored > 0;

	int numDup = 0;
	if (!in.ReadCount(numDup, numVerts, 0) || !R_ModelCacheReadStagedInts(in, s.dupVerts, numDup * 2, CHARGE_INT) ||
	    !R_ModelCacheIntsInRange(s.dupVerts.data, numDup * 2, 0, numVerts - 1)) {
		return in.Fail();
	}
	// The ints were read as twice the number of pairs; from here the count means pairs. With 5
	// pairs, 10 ints are held and the count is 5, which is what BuildPayloadGeometry passes on and
	// doubles again when it copies.
	s.dupVerts.count = numDup;
	s.dupVerts.present = numDup > 0;

	int numEdges = 0;
	// An edge takes 16 bytes both in memory and in the stream, so the charge and the
	// remaining-bytes test use the same size.
	if (!in.ReadCount(numEdges, STATIC_PAYLOAD_MAX_SIL_EDGES, CHARGE_EDGE) ||
	    !in.HasBytes(static_cast<int64_t>(numEdges) * 16)) {
		return in.Fail();
	}
	silEdge_t *edges = s.silEdges.Alloc(numEdges);
	s.silEdges.present = numEdges > 0;
	if (!in.ReadIntArray(reinterpret_cast<int32_t *>(edges), numEdges * 4) ||
	    !R_ModelCacheSilEdgesInRange(edges, numEdges, numTris, numVerts)) {
		return in.Fail();
	}

	bool hasPlanes = false;
	if (!in.ReadBool(hasPlanes)) {
		return false;
	}
	if (hasPlanes) {
		// The length comes from the index count rather than from a ReadCount, so the memory has to
		// be reserved explicitly. Dominant triangles and shadow vertexes below do the same with
		// the vertex count.
		if (!in.Reserve(numTris, CHARGE_PLANE) || !in.HasBytes(static_cast<int64_t>(numTris) * 16)) {
			return false;
		}
		s.facePlanes.present = true;
		if (!in.ReadFloatArray(reinterpret_cast<float *>(s.facePlanes.Alloc(numTris)), numTris * 4)) {
			return false;
		}
	}

	bool hasDominant = false;
	if (!in.ReadBool(hasDominant)) {
		return false;
	}
	if (hasDominant) {
		if (!in.Reserve(numVerts, CHARGE_DOMINANT_TRI) || !in.HasBytes(static_cast<int64_t>(numVerts) * 20)) {
			return false;
		}
		s.dominantTris.present = true;
		dominantTri_s *tris = s.dominantTris.Alloc(numVerts);
		// The records arrive as raw bytes, so their members are checked right after the transfer,
		// before anything uses them.
		if (!in.ReadBytes(tris, static_cast<int64_t>(numVerts) * 20) || !R_ModelCacheDominantTrisValid(tris, numVerts, numVerts)) {
			return in.Fail();
		}
	}

	// The order matters: the second count is checked against the first, which must already be
	// known to lie within numIndexes.
	if (!in.ReadInt(s.numIndexesWithoutFrontCaps) || !InRange(s.numIndexesWithoutFrontCaps, 0, numIndexes) ||
	    !in.ReadInt(s.numIndexesWithoutCaps) || !InRange(s.numIndexesWithoutCaps, 0, s.numIndexesWithoutFrontCaps) ||
	    !in.ReadInt(s.capPlaneBits) || !InRange(s.capPlaneBits, 0, STATIC_PAYLOAD_MAX_CAP_BITS)) {
		return in.Fail();
	}

	bool hasShadowVerts = false;
	if (!in.ReadBool(hasShadowVerts)) {
		return false;
	}
	if (hasShadowVerts) {
		if (!in.Reserve(numVerts, CHARGE_SHADOW_VERTEX) || !in.HasBytes(static_cast<int64_t>(numVerts) * 16)) {
			return false;
		}
		s.shadowVerts.present = true;
		if (!in.ReadFloatArray(reinterpret_cast<float *>(s.shadowVerts.Alloc(numVerts)), numVerts * 4)) {
			return false;
		}
	}

	// Trace vertexes are built per use and never stored.
	bool hasTraceVerts = false;
	// A set flag is tolerated on a surface without vertexes, where no array data would follow it.
	if (!in.ReadBool(hasTraceVerts) || (hasTraceVerts && numVerts > 0)) {
		return in.Fail();
	}

	// A transform is 16 floats, or 64 bytes. At the limit of 65536 transforms the float count is
	// 1048576, so the int multiplication cannot overflow.
	if (!in.ReadCount(s.numTransforms, STATIC_PAYLOAD_MAX_TRANSFORMS, CHARGE_TRANSFORM) ||
	    !in.HasBytes(static_cast<int64_t>(s.numTransforms) * 64) ||
	    !in.ReadFloatArray(s.transforms.Alloc(s.numTransforms * 16), s.numTransforms * 16)) {
		return in.Fail();
	}

	// Checked last, when all five topology arrays are known.
	if (s.HasTopology() && (!hasVerts || !hasIndexes || numVerts < 1 || numIndexes < 1)) {
		return in.Fail();
	}
	return in.IsGood();
}

bool ReadPayloadSurface(kaRenderModelCacheReader &in, stagedPayloadSurface_t &s) {
	if (!in.ReadInt(s.id) || !in.ReadString(s.materialName, STATIC_PAYLOAD_MAX_NAME) ||
	    !in.ReadBool(s.unsmoothedTangents) || !in.ReadBool(s.backSides) || !in.ReadBool(s.castsShadows) ||
	    !in.ReadBool(s.discrete) || !in.ReadBool(s.hasGeometry)) {
		return false;
	}
	// No material, no material bytes, and no geometry: a drawn surface always has a material.
	if (s.materialName.IsEmpty() &&
	    (s.unsmoothedTangents || s.backSides || s.castsShadows || s.discrete || s.hasGeometry)) {
		return in.Fail();
	}
	// A record without geometry is complete at this point.
	return !s.hasGeometry || ReadPayloadGeometry(in, s);
}

template <typename T>
void CopyStaged(T *to, const stagedPayloadArray_t<T> &from, int count) {
	// The test keeps memcpy from being called with a null source or target, which the language
	// does not allow even for zero bytes. The copy is bytewise, so T has to be a plain record.
	if (count > 0) {
		std::memcpy(to, from.data, sizeof(T) * static_cast<size_t>(count));
	}
}

// The triangle surface of a checked record, or null when the pools cannot hold its topology.
srfTriangles_s *BuildPayloadGeometry(const stagedPayloadSurface_t &s) {
	// Held by the smart pointer until the end, so each return of null also frees the arrays
	// already attached.
	std::unique_ptr<srfTriangles_s, payloadTriFree_t> tri(R_AllocStaticTriSurf());
	const int numVerts = s.numVerts;
	const int numIndexes = s.numIndexes;
	tri->bounds = s.bounds;
	tri->modeFlag = s.modeFlag;
	tri->smoothNormals = s.smoothNormals;
	tri->tangentsDerived = s.tangentsDerived;
	tri->facePlanesDerived = s.facePlanesDerived;
	tri->closedHull = s.closedHull;
	tri->deformedCopy = false;
	tri->numVerts = numVerts;
	tri->numIndexes = numIndexes;
	// An array that was present but empty gets no allocation here, so it comes back as whatever
	// the fresh surface holds.
	if (s.verts.Present() && numVerts > 0) {
		R_AllocStaticTriSurfVerts(tri.get(), numVerts);
		CopyStaged(tri->verts, s.verts, numVerts);
	}
	if (s.indexes.Present() && numIndexes > 0) {
		R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
		CopyStaged(tri->indexes, s.indexes, numIndexes);
	}
	if (s.HasTopology()) {
		// Topology without silhouette indexes gives 0 here, which differs from numIndexes and ends
		// the build. A record with mirrored vertexes alone is therefore turned down at this point,
		// although it passed the stream checks.
		const int numSilIndexes = s.silIndexes.Present() ? numIndexes : 0;
		if (numSilIndexes != numIndexes || numSilIndexes > STATIC_PAYLOAD_MAX_TOPOLOGY_INDEXES ||
		    numVerts > STATIC_PAYLOAD_MAX_TOPOLOGY_VERTS) {
			return nullptr;
		}
		const int numMirrored = s.mirroredVerts.count;
		const int numDup = s.dupVerts.count;
		const int numEdges = s.silEdges.count;
		// The record is sized by the same counts the copies below use: with 100 vertexes of which
		// 10 are mirrored, it is asked for 90 source and 100 output vertexes.
		std::unique_ptr<deformInfo_s, payloadDeformFree_t> info(R_AllocDeformInfo(
		    numVerts - numMirrored, numVerts, numIndexes, numMirrored, numDup, numEdges, s.dominantTris.Present()));
		if (info == nullptr) {
			return nullptr;
		}
		// The arrays move into the surface; the record frees what is left in it.
		tri->silIndexes = info->silIndexes;
		info->silIndexes = nullptr;
		CopyStaged(tri->silIndexes, s.silIndexes, numIndexes);
		tri->numMirroredVerts = numMirrored;
		tri->mirroredVerts = info->mirroredVerts;
		info->mirroredVerts = nullptr;
		CopyStaged(tri->mirroredVerts, s.mirroredVerts, numMirrored);
		tri->numDupVerts = numDup;
		tri->dupVerts = info->dupVerts;
		info->dupVerts = nullptr;
		CopyStaged(tri->dupVerts, s.dupVerts, numDup * 2);
		tri->numSilEdges = numEdges;
		tri->silEdges = info->silEdges;
		info->silEdges = nullptr;
		CopyStaged(tri->silEdges, s.silEdges, numEdges);
		if (s.dominantTris.Present()) {
			tri->dominantTris = info->dominantTris;
			info->dominantTris = nullptr;
			CopyStaged(tri->dominantTris, s.dominantTris, numVerts);
		}
	}
	if (s.facePlanes.Present() && numIndexes >= 3) {
		// The allocator is given the index count, while the copy counts triangles: 36 indexes mean
		// 12 planes.
		CopyStaged(R_AllocStaticTriSurfPlanes(tri.get(), numIndexes), s.facePlanes, numIndexes / 3);
	}
	if (s.shadowVerts.Present() && numVerts > 0) {
		R_AllocStaticTriSurfShadowVerts(tri.get(), numVerts);
		CopyStaged(tri->shadowVerts, s.shadowVerts, numVerts);
	}
	if (s.numTransforms > 0) {
		R_AllocStaticSkinToModelTransforms(tri.get(), s.numTransforms);
		if (tri->skinToModelTransforms == nullptr) {
			return nullptr;
		}
		CopyStaged(tri->skinToModelTransforms, s.transforms, s.numTransforms * 16);
	}
	tri->numIndexesWithoutFrontCaps = s.numIndexesWithoutFrontCaps;
	tri->numIndexesWithoutCaps = s.numIndexesWithoutCaps;
	tri->capPlaneBits = static_cast<uint32_t>(s.capPlaneBits);
	return tri.release();
}

} // namespace

// Returns false when the model cannot be stored, possibly after part of the payload has been
// written, so the caller must throw the output away on failure. Overlay and level-load reference
// state is not stored.
bool kaRenderModelStatic::WriteLevelLoadCachePayload(kaFile &file) const {
	if (defaulted || purged || !R_ModelCacheBoundsCanWrite(bounds) || surfaces.Num() > STATIC_PAYLOAD_MAX_SURFACES) {
		return false;
	}
	kaRenderModelCacheWriter out(file);
	out.WriteUnsignedInt(STATIC_PAYLOAD_MAGIC);
	out.WriteInt(STATIC_PAYLOAD_VERSION);
	out.WriteString(name.c_str(), STATIC_PAYLOAD_MAX_NAME);
	// R_TryReadGeneratedRenderModelCache later compares this time with the source file's to detect
	// a stale entry.
	out.WriteUnsigned64(static_cast<uint64_t>(timestamp));
	out.WriteBounds(bounds);
	out.WriteBool(isStaticWorldModel);
	// This flag and the next are false in any payload written here, as such models were refused
	// above; the reader rejects an entry where either is set.
	out.WriteBool(defaulted);
	out.WriteBool(purged);
	out.WriteBool(fastLoad);
	out.WriteBool(reloadable);
	out.WriteBool(procSky);
	out.WriteInt(surfaces.Num());
	for (int i = 0; i < surfaces.Num() && out.IsGood(); i++) {
		const modelSurface_s &surface = surfaces[i];
		const kaMaterial *material = surface.shader;
		// A missing or unnamed material is stored as an empty name with its four flags false, the
		// one form of nameless surface the reader accepts.
		const char *materialName = material != nullptr && material->GetName() != nullptr ? material->GetName() : "";
		const bool named = materialName[0] != '\0';
		const srfTriangles_s *tri = surface.geometry;
		// The reader refuses geometry without a material: such a payload could never come back.
		if (tri != nullptr && (!named || !PayloadGeometryWritable(tri))) {
			return out.Fail();
		}
		out.WriteInt(surface.id);
		out.WriteString(materialName, STATIC_PAYLOAD_MAX_NAME);
		out.WriteBool(named && material->UnsmoothedTangents());
		out.WriteBool(named && material->ShouldCreateBackSides());
		out.WriteBool(named && PayloadMaterialCastsShadows(material));
		out.WriteBool(named && material->IsDiscrete());
		out.WriteBool(tri != nullptr);
		if (tri != nullptr) {
			WritePayloadGeometry(out, tri);
		}
	}
	return out.IsGood();
}

// Works in stages: decode everything into staged records, compare the materials, build the
// surfaces in a local model, then swap. Each failure returns before the swap, so this model keeps
// its contents.
bool kaRenderModelStatic::ReadLevelLoadCachePayload(kaFile &file) {
	kaRenderModelCacheReader in(file);
	uint32_t magic = 0;
	int32_t version = 0;
	kaStr storedName;
	uint64_t storedTime = 0;
	kaBounds storedBounds;
	bool storedWorldModel = false;
	bool storedDefaulted = false;
	bool storedPurged = false;
	bool storedFastLoad = false;
	bool storedReloadable = false;
	bool storedProcSky = false;
	// The tests run left to right and stop at the first failure, so nothing past the magic and
	// version is interpreted unless both match.
	if (!in.ReadUnsignedInt(magic) || magic != STATIC_PAYLOAD_MAGIC || !in.ReadInt(version) ||
	    version != STATIC_PAYLOAD_VERSION || !in.ReadString(storedName, STATIC_PAYLOAD_MAX_NAME) ||
	    storedName.IsEmpty() || !in.ReadUnsigned64(storedTime) || !in.ReadBounds(storedBounds, true) ||
	    !in.ReadBool(storedWorldModel) || !in.ReadBool(storedDefaulted) || !in.ReadBool(storedPurged) ||
	    !in.ReadBool(storedFastLoad) || !in.ReadBool(storedReloadable) || !in.ReadBool(storedProcSky) ||
	    storedDefaulted || storedPurged) {
		return false;
	}

	int numSurfaces = 0;
	// The staging records themselves are charged too, so a large surface count is paid for before
	// the vector grows.
	if (!in.ReadCount(numSurfaces, STATIC_PAYLOAD_MAX_SURFACES, sizeof(stagedPayloadSurface_t))) {
		return false;
	}
	std::vector<stagedPayloadSurface_t> staged;
	for (int i = 0; i < numSurfaces; i++) {
		staged.emplace_back();
		if (!ReadPayloadSurface(in, staged.back())) {
			return false;
		}
	}
	if (!in.IsGood()) {
		return false;
	}

	// Collects the result. On an early return the surfaces added so far go away with it, because
	// the model owns their geometry.
	kaRenderModelStatic read;
	read.name = storedName;
	read.bounds = storedBounds;
	read.timestamp = static_cast<int64_t>(storedTime);
	read.isStaticWorldModel = storedWorldModel;
	read.fastLoad = storedFastLoad;
	read.reloadable = storedReloadable;
	read.procSky = storedProcSky;
	read.defaulted = false;
	read.purged = false;
	// Overlays are not marked in the payload, so every stored surface counts as a base surface
	// afterwards.
	read.overlaysAdded = 0;
	read.levelLoadReferenced = false;
	if (numSurfaces > 0) {
		read.surfaces.Resize(numSurfaces);
	}

	// Each named material must still be what the entry was written with.
	std::vector<const kaMaterial *> materials(staged.size(), nullptr);
	// All materials are compared before any geometry is built, so a mismatch costs no allocation
	// from the surface pools.
	for (size_t i = 0; i < staged.size(); i++) {
		const stagedPayloadSurface_t &s = staged[i];
		if (!s.materialName.IsEmpty()) {
			const kaMaterial *material =
			    declManager != nullptr ? declManager->FindMaterial(s.materialName.c_str(), true) : nullptr;
			// The name comparison catches a lookup that answers with a different material. A
			// changed flag means the geometry was prepared for other material settings, so the
			// entry is refused and the model has to be built again.
			if (material == nullptr || material->GetName() == nullptr ||
			    s.materialName.Icmp(material->GetName()) != 0 ||
			    s.unsmoothedTangents != material->UnsmoothedTangents() ||
			    s.backSides != material->ShouldCreateBackSides() ||
			    s.castsShadows != PayloadMaterialCastsShadows(material) || s.discrete != material->IsDiscrete()) {
				return false;
			}
			materials[i] = material;
		}
		// Unsmoothed tangents and dominant triangles must come together: a surface with one but
		// not the other is refused. Fast-loaded models and surfaces without vertexes are exempt.
		if (s.hasGeometry && !storedFastLoad && s.numVerts > 0 && s.unsmoothedTangents != s.dominantTris.Present()) {
			return false;
		}
	}

	for (size_t i = 0; i < staged.size(); i++) {
		stagedPayloadSurface_t &s = staged[i];
		modelSurface_s surface;
		surface.id = s.id;
		surface.shader = materials[i];
		surface.geometry = nullptr;
		if (s.hasGeometry) {
			surface.geometry = BuildPayloadGeometry(s);
			if (surface.geometry == nullptr) {
				return false;
			}
		}
		read.surfaces.Append(surface);
		// Each staged record is freed as soon as its surface holds its data.
		s.FreeArrays();
	}
	// References are taken after the last step that can fail, so a refused payload leaves no
	// counts behind. It is one for each surface: a material used by three surfaces gains three.
	for (const kaMaterial *material : materials) {
		if (material != nullptr) {
			const_cast<kaMaterial *>(material)->AddReference();
		}
	}

	// The former contents of this model move into the local one and are released with it on
	// return.
	SwapLevelLoadCacheState(read);
	return true;
}

bool R_TryReadGeneratedRenderModelCache(kaRenderModel &model, const char *name, unsigned version, const char *key) {
	kaRenderModelStatic *staticModel = dynamic_cast<kaRenderModelStatic *>(&model);
	// The cast admits the static model and kinds derived from it; the payload calls are virtual,
	// so a derived kind decodes its own layout.
	if (staticModel == nullptr || name == nullptr || name[0] == '\0' || version == 0 ||
	    staticModel->LevelLoadCachePayloadType() == 0 || fileSystem == nullptr) {
		return false;
	}
	const char *variant = key != nullptr ? key : "";
	// Recorded before the test for enabled reads, so the request is noted even when the cache is
	// not consulted.
	fileSystem->RecordLevelLoadResource(static_cast<levelLoadResourceType_t>(1), name, variant, 0, 2);
	if (!fileSystem->GeneratedCacheReadsEnabled(GENERATED_CACHE_MODELS)) {
		return false;
	}
	kaFile *file = fileSystem->OpenGeneratedCacheRead(GENERATED_CACHE_MODELS, name, version, variant);
	if (file == nullptr) {
		return false;
	}
	const bool read = staticModel->ReadLevelLoadCachePayload(*file);
	// Bytes left after a successful decode mean the entry is not what the writer produced, so it
	// is treated like a failed read.
	const bool whole = read && file->Tell() == file->Length();
	fileSystem->CloseFile(file);
	// The key holds nothing of the source: an entry written before the file changed is stale.
	bool current = false;
	if (whole) {
		// With no buffer passed, the call serves to fetch the file's time. The model's own time
		// was just set from the payload, so the comparison is between stored and present source;
		// -1 stands if no time is reported.
		long stamp = -1;
		fileSystem->ReadFile(name, nullptr, &stamp);
		current = static_cast<int64_t>(stamp) == model.Timestamp();
	}
	if (!current) {
		// Damaged and stale entries both end here and are dropped, so the next load does not
		// decode them again.
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_MODELS, name, version, variant);
		return false;
	}
	// Set after every test has passed, so the flag marks a model whose cached contents were
	// accepted.
	staticModel->decodedFromGeneratedCache = true;
	return true;
}

void R_WriteGeneratedRenderModelCache(const kaRenderModel &model, const char *name, unsigned version,
                                      const char *key) {
	const kaRenderModelStatic *staticModel = dynamic_cast<const kaRenderModelStatic *>(&model);
	if (staticModel == nullptr || name == nullptr || name[0] == '\0' || version == 0 ||
	    staticModel->LevelLoadCachePayloadType() == 0 || fileSystem == nullptr ||
	    !fileSystem->GeneratedCacheWritesEnabled(GENERATED_CACHE_MODELS)) {
		return;
	}
	// The payload is built in memory first because the writer can refuse a surface halfway
	// through; the cache then receives a complete entry or none. A refusal is silent, and the
	// model is simply built from its source next time.
	kaFile_Memory payload("generated-model-cache");
	if (staticModel->WriteLevelLoadCachePayload(payload) && payload.Length() > 0 && payload.GetDataPtr() != nullptr) {
		fileSystem->WriteGeneratedCache(GENERATED_CACHE_MODELS, name, version, key != nullptr ? key : "",
		                                payload.GetDataPtr(), static_cast<unsigned int>(payload.Length()));
	}
}
