// The MD5 model as a cache payload ("VLQM"): the static model's payload for the name, time stamp and
// bounds, then the joints, the bind pose and each mesh's finished arrays, so a decoded model skips
// the parse, the weight sort, the deform info and the tangents. A payload comes from an earlier run
// and may be damaged or hostile: every count is checked and charged before an array is made, the
// weight groups must describe the vertices exactly, and the live model changes only once the whole
// payload has checked out.

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "lib/geometry/DominantTri.h"
#include "lib/geometry/SilEdge.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/ModelCacheStaging.h"
#include "renderer/models/md5/RenderModelMD5.h"

namespace {

// The last character is cast before its shift so the whole tag is built as an unsigned 32-bit
// value, with 'V' in the lowest byte.
const uint32_t MD5_PAYLOAD_MAGIC = 'V' | 'L' << 8 | 'Q' << 16 | static_cast<uint32_t>('M') << 24;
const int32_t MD5_PAYLOAD_VERSION = 1;
const int MD5_PAYLOAD_MAX_NAME = 4096;
const int MD5_PAYLOAD_MAX_JOINTS = 65536;
const int MD5_PAYLOAD_MAX_MESHES = 65536;
// Several quantities have two limits: a wide one that is handed to ReadCount and a narrower one
// tested right after it. For source vertices the narrow limit, 262144, is the one that decides.
const int MD5_PAYLOAD_MAX_SOURCE_VERTS = 262144;
const int MD5_PAYLOAD_MAX_VERT_COUNT = 1048576;
const int MD5_PAYLOAD_MAX_WEIGHTS = 1048576;
const int MD5_PAYLOAD_MAX_WEIGHT_COUNT = 16777216;
const int MD5_PAYLOAD_MAX_JOINT_WEIGHTS = 2097152;
// No vertex group walk may pass this many records, mirrored copies included.
const int MD5_PAYLOAD_MAX_WEIGHT_RUN = 16777216;
// Three indexes a triangle tie these limits to the index limits below: 5592405 * 3 = 16777215
// stays within 16777216, and 349525 * 3 = 1048575 stays within 1048576.
const int MD5_PAYLOAD_MAX_TRIS_READ = 5592405;
const int MD5_PAYLOAD_MAX_TRIS = 349525;
const int MD5_PAYLOAD_MAX_SURFACE_NUM = 65536;
const int MD5_PAYLOAD_MAX_OUTPUT_VERTS = 262144;
const int MD5_PAYLOAD_MAX_INDEX_COUNT = 16777216;
// The topology goes through a deform record, which holds no more than this.
const int MD5_PAYLOAD_MAX_INDEXES = 1048576;
// Twice this is 2147483646, so the doubled count of the pair array still fits an int.
const int MD5_PAYLOAD_MAX_DUP_VERTS = 1073741823;
const int MD5_PAYLOAD_MAX_EDGES = 8388608;
const int MD5_PAYLOAD_MAX_BIND_VECTORS = 4194304;
// Four vectors a vertex: 536870911 * 4 = 2147483644, the largest such product an int can hold.
const int MD5_PAYLOAD_MAX_BIND_VERTS = 536870911;

// In-memory sizes the reader charges before it allocates.
const size_t MD5_CHARGE_JOINT = 124;
const size_t MD5_CHARGE_MESH = 352;
const size_t MD5_CHARGE_TEXCOORD = 8;
// One stream record becomes two arrays in memory: 12 bytes of jointWeight_t and 16 of its base
// vector.
const size_t MD5_CHARGE_JOINT_WEIGHT = 28;
// Likewise split in two: a 16-byte scaled weight and an 8-byte pair of joint offset and mark.
const size_t MD5_CHARGE_WEIGHT = 24;
const size_t MD5_CHARGE_INDEX_PAIR = 8;
const size_t MD5_CHARGE_MIRRORED = 4;
const size_t MD5_CHARGE_DUP_PAIR = 8;
const size_t MD5_CHARGE_EDGE = 16;
const size_t MD5_CHARGE_DOMINANT = 20;
const size_t MD5_CHARGE_BIND_VECTOR = 16;

// Stream sizes of the fixed records.
const int MD5_JOINT_WEIGHT_BYTES = 28;
// Keep these in step with the memcpy offsets in the record lambdas of Md5ReadMesh and
// Md5WriteMesh, which lay out the fields by hand.
const int MD5_WEIGHT_BYTES = 24;
const int MD5_INDEX_PAIR_BYTES = 8;
const int MD5_JOINT_MATRIX_BYTES = 48;
const int MD5_WEIGHT_RECORD_BYTES = 12;

// Records move through a block buffer as raw little-endian words.
static_assert(std::endian::native == std::endian::little);
// The structs are copied to and from the stream as plain bytes, so a member added to one of them
// changes the format. The build stops here until the record sizes, the charges and the payload
// version are looked at.
static_assert(sizeof(jointWeight_t) == 12 && sizeof(silEdge_t) == 16 && sizeof(dominantTri_s) == 20);

// Both ends are inclusive. When highest is below lowest, as with a range of 0 to count - 1 for an
// empty array, no value passes.
bool Md5InRange(int value, int lowest, int highest) {
	return value >= lowest && value <= highest;
}

// An empty run passes.
bool Md5FloatsFinite(const float *values, int count) {
	for (int i = 0; i < count; i++) {
		if (!R_RenderModelCacheFloatIsFinite(values[i])) {
			return false;
		}
	}
	return true;
}

// A joint matrix offset: a whole matrix inside the joint array.
bool Md5JointOffsetValid(int offset, int numJoints) {
	// With 3 joints the offsets 0, 48 and 96 pass; 100 is not a whole matrix, and 144 / 48 = 3 is
	// one past the last joint.
	return offset >= 0 && offset % MD5_JOINT_MATRIX_BYTES == 0 && offset / MD5_JOINT_MATRIX_BYTES < numJoints;
}

// Whether the n records from first form one vertex's group: the k-th says (n - k) records to the next vertex.
bool Md5GroupPatternValid(const jointWeight_t *weights, int first, int n) {
	// A group of three must read 36, 24, 12. The caller has to make sure that first + n stays
	// inside the array, as nothing here knows its length.
	for (int k = 0; k < n; k++) {
		if (weights[first + k].toNextVertex != (n - k) * MD5_WEIGHT_RECORD_BYTES) {
			return false;
		}
	}
	return true;
}

/*
	The weight layout both directions insist on: the first numWeights records fall into one group a
	source vertex, exactly, then each mirrored vertex repeats its source's group size, and those
	copies fill the rest exactly. Offsets are bytes, so a group size comes from its first record.
	With numJointWeights < 0 the total is only computed (the writer's count), into numJointWeights.
*/
bool Md5WeightGroupsValid(const jointWeight_t *weights, int numVerts, int numWeights, const int *mirrored,
                          int numMirrored, int &numJointWeights) {
	// The sizes found in the first pass are kept because each mirrored vertex has to be compared
	// with the group of its source. For example, groups of 2 and 1 with mirrored {0} give
	// numWeights 3 and a total of 5, and records 3 and 4 must then read 24 and 12.
	std::vector<int> groupSize(static_cast<size_t>(numVerts));
	int at = 0;
	for (int v = 0; v < numVerts; v++) {
		// More vertices than groups: stop before reading a record that belongs to the mirrored
		// copies or lies past the array.
		if (at >= numWeights) {
			return false;
		}
		const int next = weights[at].toNextVertex;
		const int n = next / MD5_WEIGHT_RECORD_BYTES;
		// The order matters: n is bounded by the source records that remain before
		// Md5GroupPatternValid walks n of them.
		if (next % MD5_WEIGHT_RECORD_BYTES != 0 || n < 1 || n > numWeights - at ||
		    !Md5GroupPatternValid(weights, at, n)) {
			return false;
		}
		groupSize[static_cast<size_t>(v)] = n;
		at += n;
	}
	// Records left over after the last vertex would belong to no group.
	if (at != numWeights) {
		return false;
	}
	int64_t total = numWeights;
	for (int m = 0; m < numMirrored; m++) {
		const int source = mirrored[m];
		if (source < 0 || source >= numVerts) {
			return false;
		}
		// The sum is 64-bit and is tested after every addition, so a long mirrored list cannot
		// wrap it, and the narrowing to int further down loses nothing.
		total += groupSize[static_cast<size_t>(source)];
		if (total > MD5_PAYLOAD_MAX_WEIGHT_RUN) {
			return false;
		}
	}
	if (numJointWeights < 0) {
		numJointWeights = static_cast<int>(total);
	}
	// This has to come before the second pass: once the totals agree, walking the mirrored groups
	// ends exactly at numJointWeights.
	if (total != numJointWeights) {
		return false;
	}
	at = numWeights;
	for (int m = 0; m < numMirrored; m++) {
		// The sources were range-checked in the loop above, so they can index groupSize directly
		// here.
		const int n = groupSize[static_cast<size_t>(mirrored[m])];
		if (!Md5GroupPatternValid(weights, at, n)) {
			return false;
		}
		at += n;
	}
	return true;
}

// The last-of-vertex marks: one a source vertex, the final weight ending the last one.
bool Md5WeightMarksValid(const int *weightIndex, int numWeights, int numVerts) {
	// For groups of 2 and 1 the marks are 0, 1, 1: their sum equals the vertex count and the last
	// one is set.
	int64_t marks = 0;
	for (int i = 0; i < numWeights; i++) {
		const int mark = weightIndex[i * 2 + 1];
		if (mark != 0 && mark != 1) {
			return false;
		}
		marks += mark;
	}
	// The test for a non-empty list comes first, since with no weights the last-mark lookup would
	// read index -1.
	return numWeights > 0 && marks == numVerts && weightIndex[numWeights * 2 - 1] == 1;
}

// One mesh record as the payload holds it, until the model is built.
struct md5PayloadMesh_t {
	// The counts give the lengths of the arrays below. jointWeights and baseVectors hold
	// numJointWeights entries, scaledWeights numWeights, bindFrames four for each output vertex,
	// and the arrays marked as pairs two integers an entry.
	kaStr materialName;
	int numVerts = 0;
	int numWeights = 0;
	int numJointWeights = 0;
	int numTris = 0;
	int surfaceNum = 0;
	int numOutputVerts = 0;
	int numIndexes = 0;
	int numMirrored = 0;
	int numDup = 0;
	int numEdges = 0;
	// The stream stores no count for the dominant triangles: when this is set there is one for
	// each output vertex, otherwise the array stays unused.
	bool hasDominant = false;
	stagedPayloadArray_t<kaVec2> texCoords;
	stagedPayloadArray_t<jointWeight_t> jointWeights;
	stagedPayloadArray_t<kaVec4> baseVectors;
	stagedPayloadArray_t<kaVec4> scaledWeights;
	stagedPayloadArray_t<int32_t> weightIndex; // pairs
	stagedPayloadArray_t<int32_t> indexes;
	stagedPayloadArray_t<int32_t> silIndexes;
	stagedPayloadArray_t<int32_t> mirrored;
	stagedPayloadArray_t<int32_t> dupVerts; // pairs
	stagedPayloadArray_t<silEdge_t> silEdges;
	stagedPayloadArray_t<dominantTri_s> dominantTris;
	stagedPayloadArray_t<kaVec4> bindFrames;
};

// Reads count fixed-size records a block at a time, handing each to take(index, bytes); a record
// take refuses fails the stream.
template <typename Take>
bool Md5ReadRecords(kaRenderModelCacheReader &in, int count, int recordBytes, Take take) {
	// The block takes 7168 bytes of stack, which is 256 joint weights, 298 weights (7168 / 24,
	// rounded down) or 896 index pairs. recordBytes must not exceed the block, or perBlock would
	// be 0 and the loop would not advance.
	unsigned char block[MD5_JOINT_WEIGHT_BYTES * 256];
	const int perBlock = static_cast<int>(sizeof(block)) / recordBytes;
	for (int first = 0; first < count; first += perBlock) {
		// The last block is cut to the records that remain, so no byte of the next field is
		// consumed.
		const int n = count - first < perBlock ? count - first : perBlock;
		if (!in.ReadBytes(block, static_cast<int64_t>(n) * recordBytes)) {
			return false;
		}
		for (int i = 0; i < n; i++) {
			if (!take(first + i, block + i * recordBytes)) {
				return in.Fail();
			}
		}
	}
	return true;
}

// The writer's side of the same: put(index, bytes) fills a record, false refuses the payload.
template <typename Put>
bool Md5WriteRecords(kaRenderModelCacheWriter &out, int count, int recordBytes, Put put) {
	unsigned char block[MD5_JOINT_WEIGHT_BYTES * 256];
	const int perBlock = static_cast<int>(sizeof(block)) / recordBytes;
	// The loop also ends once the stream has gone bad, so a failed write does not keep filling
	// blocks.
	for (int first = 0; first < count && out.IsGood(); first += perBlock) {
		const int n = count - first < perBlock ? count - first : perBlock;
		for (int i = 0; i < n; i++) {
			// A refused record drops the block it is in, but earlier blocks are already in the
			// file. The payload is then unusable, which the failed stream tells the caller.
			if (!put(first + i, block + i * recordBytes)) {
				return out.Fail();
			}
		}
		out.WriteBytes(block, static_cast<int64_t>(n) * recordBytes);
	}
	return out.IsGood();
}

// T must be nothing but floatsEach packed floats, because the array is filled through a float
// pointer.
template <typename T>
bool Md5ReadStagedFloats(kaRenderModelCacheReader &in, stagedPayloadArray_t<T> &array, int count, int floatsEach) {
	const int64_t floats = static_cast<int64_t>(count) * floatsEach;
	// The bytes must be there before the array is made, so a large count in a short file costs no
	// memory.
	if (!in.HasBytes(floats * 4)) {
		return false;
	}
	array.present = true;
	return in.ReadFloatArray(reinterpret_cast<float *>(array.Alloc(count)), static_cast<int>(floats));
}

// The fields must be read in the order Md5WriteMesh writes them. Each section is checked against
// counts already read; the weight grouping waits until the end because it needs the mirrored list,
// which comes after the weights.
bool Md5ReadMesh(kaRenderModelCacheReader &in, int numJoints, md5PayloadMesh_t &m) {
	if (!in.ReadString(m.materialName, MD5_PAYLOAD_MAX_NAME) || m.materialName.IsEmpty()) {
		return in.Fail();
	}

	int numVerts = 0;
	if (!in.ReadCount(numVerts, MD5_PAYLOAD_MAX_VERT_COUNT, MD5_CHARGE_TEXCOORD) ||
	    !Md5InRange(numVerts, 1, MD5_PAYLOAD_MAX_SOURCE_VERTS) || !Md5ReadStagedFloats(in, m.texCoords, numVerts, 2)) {
		return in.Fail();
	}
	m.numVerts = numVerts;

	int numWeights = 0;
	int numJointWeights = 0;
	if (!in.ReadCount(numWeights, MD5_PAYLOAD_MAX_WEIGHT_COUNT, 0) ||
	    !Md5InRange(numWeights, 1, MD5_PAYLOAD_MAX_WEIGHTS) ||
	    !in.ReadCount(numJointWeights, MD5_PAYLOAD_MAX_JOINT_WEIGHTS, MD5_CHARGE_JOINT_WEIGHT) ||
	    numJointWeights < numWeights || !in.HasBytes(static_cast<int64_t>(numJointWeights) * MD5_JOINT_WEIGHT_BYTES)) {
		return in.Fail();
	}
	m.numWeights = numWeights;
	m.numJointWeights = numJointWeights;
	jointWeight_t *jointWeights = m.jointWeights.Alloc(numJointWeights);
	kaVec4 *baseVectors = m.baseVectors.Alloc(numJointWeights);
	const bool jointWeightsRead =
	    Md5ReadRecords(in, numJointWeights, MD5_JOINT_WEIGHT_BYTES, [&](int i, const unsigned char *at) {
		    jointWeight_t &w = jointWeights[i];
		    // Bytes 0 to 11 are the jointWeight_t and bytes 12 to 27 its base vector. The values
		    // are tested after the copy, in the staged arrays.
		    std::memcpy(&w, at, sizeof(w));
		    std::memcpy(baseVectors[i].ToFloatPtr(), at + 12, 16);
		    return R_RenderModelCacheFloatIsFinite(w.weight) && w.weight >= 0.0f &&
		           Md5JointOffsetValid(w.jointOffset, numJoints) && w.toNextVertex >= 1 &&
		           w.toNextVertex % MD5_WEIGHT_RECORD_BYTES == 0 && Md5FloatsFinite(baseVectors[i].ToFloatPtr(), 4);
	    });
	if (!jointWeightsRead) {
		return false;
	}

	// This section has no count of its own, as it reuses numWeights, so the memory is charged by
	// an explicit Reserve instead of through ReadCount.
	if (!in.Reserve(numWeights, MD5_CHARGE_WEIGHT) || !in.HasBytes(static_cast<int64_t>(numWeights) * MD5_WEIGHT_BYTES)) {
		return false;
	}
	kaVec4 *scaledWeights = m.scaledWeights.Alloc(numWeights);
	int32_t *weightIndex = m.weightIndex.Alloc(numWeights * 2);
	const bool weightsRead = Md5ReadRecords(in, numWeights, MD5_WEIGHT_BYTES, [&](int i, const unsigned char *at) {
		std::memcpy(scaledWeights[i].ToFloatPtr(), at, 16);
		// The pair is the joint's byte offset followed by the last-of-vertex mark.
		std::memcpy(&weightIndex[i * 2], at + 16, 8);
		return Md5FloatsFinite(scaledWeights[i].ToFloatPtr(), 4) && Md5JointOffsetValid(weightIndex[i * 2], numJoints) &&
		       Md5InRange(weightIndex[i * 2 + 1], 0, 1);
	});
	if (!weightsRead) {
		return false;
	}

	int numSource = 0;
	int numOutput = 0;
	int numIndexes = 0;
	// The chain relies on short-circuiting, each term using values read before it. The vertex
	// count is stored a second time here and must agree with the first. A surface number of -1 is
	// accepted, as it stands for a mesh hidden in the last snapshot. The triangle count gets its
	// real limit from the index count: three a triangle and at most 1048576 indexes leave at most
	// 349525 triangles.
	if (!in.ReadCount(m.numTris, MD5_PAYLOAD_MAX_TRIS_READ, 0) || !in.ReadInt(m.surfaceNum) ||
	    !Md5InRange(m.surfaceNum, -1, MD5_PAYLOAD_MAX_SURFACE_NUM) ||
	    !in.ReadCount(numSource, MD5_PAYLOAD_MAX_VERT_COUNT, 0) || numSource != numVerts ||
	    !in.ReadCount(numOutput, MD5_PAYLOAD_MAX_VERT_COUNT, 0) ||
	    !Md5InRange(numOutput, numVerts, MD5_PAYLOAD_MAX_OUTPUT_VERTS) ||
	    !in.ReadCount(numIndexes, MD5_PAYLOAD_MAX_INDEX_COUNT, MD5_CHARGE_INDEX_PAIR) ||
	    static_cast<int64_t>(numIndexes) != static_cast<int64_t>(m.numTris) * 3 || numIndexes > MD5_PAYLOAD_MAX_INDEXES ||
	    !in.HasBytes(static_cast<int64_t>(numIndexes) * MD5_INDEX_PAIR_BYTES)) {
		return in.Fail();
	}
	m.numOutputVerts = numOutput;
	m.numIndexes = numIndexes;
	int32_t *indexes = m.indexes.Alloc(numIndexes);
	int32_t *silIndexes = m.silIndexes.Alloc(numIndexes);
	const bool pairsRead = Md5ReadRecords(in, numIndexes, MD5_INDEX_PAIR_BYTES, [&](int i, const unsigned char *at) {
		std::memcpy(&indexes[i], at, 4);
		std::memcpy(&silIndexes[i], at + 4, 4);
		// Both lists address output vertices, so they may name mirrored copies as well as source
		// vertices.
		return Md5InRange(indexes[i], 0, numOutput - 1) && Md5InRange(silIndexes[i], 0, numOutput - 1);
	});
	if (!pairsRead) {
		return false;
	}

	// Output vertices beyond the source ones are the mirrored copies. With 100 source and 112
	// output vertices there must be exactly 12 entries, each naming a source vertex from 0 to 99.
	if (!in.ReadCount(m.numMirrored, numOutput, MD5_CHARGE_MIRRORED) || m.numMirrored != numOutput - numVerts ||
	    !R_ModelCacheReadStagedInts(in, m.mirrored, m.numMirrored, 0) ||
	    !R_ModelCacheIntsInRange(m.mirrored.data, m.numMirrored, 0, numVerts - 1)) {
		return in.Fail();
	}
	// The number of pairs is capped by the output vertex count, so doubling it for the integer
	// array cannot overflow.
	if (!in.ReadCount(m.numDup, numOutput, MD5_CHARGE_DUP_PAIR) || m.numDup > MD5_PAYLOAD_MAX_DUP_VERTS ||
	    !R_ModelCacheReadStagedInts(in, m.dupVerts, m.numDup * 2, 0) ||
	    !R_ModelCacheIntsInRange(m.dupVerts.data, m.numDup * 2, 0, numOutput - 1)) {
		return in.Fail();
	}
	if (!in.ReadCount(m.numEdges, MD5_PAYLOAD_MAX_EDGES, MD5_CHARGE_EDGE) ||
	    !in.HasBytes(static_cast<int64_t>(m.numEdges) * 16)) {
		return in.Fail();
	}
	silEdge_t *edges = m.silEdges.Alloc(m.numEdges);
	// An edge is read as four integers, then checked against this mesh's triangle and output
	// vertex counts, which is why the topology has to be read before it.
	if (!in.ReadIntArray(reinterpret_cast<int32_t *>(edges), m.numEdges * 4) ||
	    !R_ModelCacheSilEdgesInRange(edges, m.numEdges, m.numTris, numOutput)) {
		return in.Fail();
	}

	if (!in.ReadBool(m.hasDominant)) {
		return false;
	}
	if (m.hasDominant) {
		// The length follows from numOutput, so memory and remaining bytes are checked by hand, as
		// for the weights.
		if (!in.Reserve(numOutput, MD5_CHARGE_DOMINANT) || !in.HasBytes(static_cast<int64_t>(numOutput) * 20)) {
			return false;
		}
		dominantTri_s *tris = m.dominantTris.Alloc(numOutput);
		if (!in.ReadBytes(tris, static_cast<int64_t>(numOutput) * 20) ||
		    !R_ModelCacheDominantTrisValid(tris, numOutput, numOutput)) {
			return in.Fail();
		}
	}

	int numBindVectors = 0;
	// There must be exactly four vectors for each output vertex, mirrored copies included: 112
	// output vertices need 448.
	if (!in.ReadCount(numBindVectors, MD5_PAYLOAD_MAX_BIND_VECTORS, MD5_CHARGE_BIND_VECTOR) ||
	    numOutput > MD5_PAYLOAD_MAX_BIND_VERTS || numBindVectors != numOutput * 4 ||
	    !Md5ReadStagedFloats(in, m.bindFrames, numBindVectors, 4)) {
		return in.Fail();
	}

	// Md5WeightGroupsValid takes its total by reference and fills it in only when it is negative.
	// The count read from the payload goes in here, so it is compared and not replaced.
	int expectedJointWeights = numJointWeights;
	if (!Md5WeightGroupsValid(jointWeights, numVerts, numWeights, m.mirrored.data, m.numMirrored,
	                          expectedJointWeights) ||
	    !Md5WeightMarksValid(weightIndex, numWeights, numVerts)) {
		return in.Fail();
	}
	return in.IsGood();
}

// Gives the mesh its own 16-byte aligned copy. T must be safe to copy as raw bytes. A count of
// zero still allocates but skips the memcpy, so an empty staged array's pointer is not used.
template <typename T>
T *Md5Alloc16Copy(const stagedPayloadArray_t<T> &from, int count) {
	T *to = static_cast<T *>(Mem_Alloc16(sizeof(T) * static_cast<size_t>(count)));
	if (count > 0) {
		std::memcpy(to, from.data, sizeof(T) * static_cast<size_t>(count));
	}
	return to;
}

// For destinations that already exist and have room for count elements, such as the deform
// record's arrays.
template <typename T>
void Md5CopyInto(T *to, const stagedPayloadArray_t<T> &from, int count) {
	if (count > 0) {
		std::memcpy(to, from.data, sizeof(T) * static_cast<size_t>(count));
	}
}

// The mesh of a checked record; false when its material no longer is what was stored or the
// topology pools refuse it.
bool Md5BuildMesh(const md5PayloadMesh_t &m, kaMD5Mesh &mesh) {
	// All material checks come before the first allocation, so a refusal here leaves the mesh as
	// it was. The name found must match the stored one, ignoring case, and the material must still
	// want dominant triangles exactly when the payload has them.
	const kaMaterial *material =
	    declManager != nullptr ? declManager->FindMaterial(m.materialName.c_str(), true) : nullptr;
	// A material redefined since the entry was written would have built other dominant triangles.
	if (material == nullptr || material->GetName() == nullptr || m.materialName.Icmp(material->GetName()) != 0 ||
	    material->UnsmoothedTangents() != m.hasDominant) {
		return false;
	}
	// The record is sized by the same counts the copies below use, so each array fits its
	// destination.
	deformInfo_s *info = R_AllocDeformInfo(m.numVerts, m.numOutputVerts, m.numIndexes, m.numMirrored, m.numDup,
	                                       m.numEdges, m.hasDominant);
	if (info == nullptr) {
		return false;
	}
	Md5CopyInto(info->indexes, m.indexes, m.numIndexes);
	Md5CopyInto(info->silIndexes, m.silIndexes, m.numIndexes);
	Md5CopyInto(info->mirroredVerts, m.mirrored, m.numMirrored);
	Md5CopyInto(info->dupVerts, m.dupVerts, m.numDup * 2);
	Md5CopyInto(info->silEdges, m.silEdges, m.numEdges);
	if (m.hasDominant) {
		Md5CopyInto(info->dominantTris, m.dominantTris, m.numOutputVerts);
	}
	// Nothing between the allocation and this line can return, so the record is not dropped before
	// the mesh holds it.
	mesh.deformInfo = info;
	mesh.shader = material;
	mesh.texCoords.SetNum(m.numVerts);
	Md5CopyInto(mesh.texCoords.Ptr(), m.texCoords, m.numVerts);
	mesh.numWeights = m.numWeights;
	mesh.jointWeights = Md5Alloc16Copy(m.jointWeights, m.numJointWeights);
	mesh.baseVectors = Md5Alloc16Copy(m.baseVectors, m.numJointWeights);
	mesh.bindFrames = Md5Alloc16Copy(m.bindFrames, m.numOutputVerts * 4);
	mesh.scaledWeights = Md5Alloc16Copy(m.scaledWeights, m.numWeights);
	mesh.weightIndex = Md5Alloc16Copy(m.weightIndex, m.numWeights * 2);
	mesh.numTris = m.numTris;
	mesh.surfaceNum = m.surfaceNum;
	// The timer is not part of the payload, so a decoded mesh starts from zero.
	mesh.lodTimer = 0.0f;
	return true;
}

// What the writer refuses of a mesh before writing any of it; numJointWeights gets the length of
// the joint weight arrays the groups describe.
bool Md5MeshWritable(const kaMD5Mesh &mesh, int &numJointWeights) {
	// These tests run before the mesh's first byte goes out and mirror the reader's limits, so a
	// mesh too big to be read back is not stored. Md5WriteMesh relies on them for the pointers it
	// follows.
	const int numVerts = mesh.texCoords.Num();
	const deformInfo_s *info = mesh.deformInfo;
	if (mesh.shader == nullptr || mesh.shader->GetName() == nullptr || mesh.shader->GetName()[0] == '\0' ||
	    !Md5InRange(numVerts, 1, MD5_PAYLOAD_MAX_SOURCE_VERTS) ||
	    !Md5InRange(mesh.numWeights, 1, MD5_PAYLOAD_MAX_WEIGHTS) || mesh.jointWeights == nullptr ||
	    mesh.baseVectors == nullptr || mesh.scaledWeights == nullptr || mesh.weightIndex == nullptr ||
	    mesh.bindFrames == nullptr || info == nullptr || !Md5InRange(mesh.numTris, 0, MD5_PAYLOAD_MAX_TRIS) ||
	    !Md5InRange(mesh.surfaceNum, -1, MD5_PAYLOAD_MAX_SURFACE_NUM) ||
	    (info->numMirroredVerts > 0 && info->mirroredVerts == nullptr)) {
		return false;
	}
	const int numOutput = info->numOutputVerts;
	if (info->numSourceVerts != numVerts || !Md5InRange(numOutput, numVerts, MD5_PAYLOAD_MAX_OUTPUT_VERTS) ||
	    info->numMirroredVerts != numOutput - numVerts) {
		return false;
	}
	// A negative total asks Md5WeightGroupsValid to work out the length, since the mesh does not
	// store it. The limit is tested after that call, when the value has been filled in.
	numJointWeights = -1;
	return Md5WeightGroupsValid(mesh.jointWeights, numVerts, mesh.numWeights, info->mirroredVerts,
	                            info->numMirroredVerts, numJointWeights) &&
	       numJointWeights <= MD5_PAYLOAD_MAX_JOINT_WEIGHTS &&
	       Md5WeightMarksValid(mesh.weightIndex, mesh.numWeights, numVerts);
}

// A failure may come after part of the mesh is written. It stays in the stream's state, which is
// why the results of the record writers are not tested one by one and only the final IsGood
// counts.
bool Md5WriteMesh(kaRenderModelCacheWriter &out, const kaMD5Mesh &mesh, int numJoints) {
	int numJointWeights = 0;
	if (!Md5MeshWritable(mesh, numJointWeights)) {
		return out.Fail();
	}
	const int numVerts = mesh.texCoords.Num();
	out.WriteString(mesh.shader->GetName(), MD5_PAYLOAD_MAX_NAME);
	out.WriteInt(numVerts);
	out.WriteFloatArray(reinterpret_cast<const float *>(mesh.texCoords.Ptr()), numVerts * 2);
	out.WriteInt(mesh.numWeights);
	out.WriteInt(numJointWeights);
	Md5WriteRecords(out, numJointWeights, MD5_JOINT_WEIGHT_BYTES, [&](int i, unsigned char *at) {
		const jointWeight_t &w = mesh.jointWeights[i];
		std::memcpy(at, &w, sizeof(w));
		std::memcpy(at + 12, mesh.baseVectors[i].ToFloatPtr(), 16);
		// The reader's rule that toNextVertex is a multiple of 12 needs no test here, because
		// Md5MeshWritable has already matched every record to its group.
		return R_RenderModelCacheFloatIsFinite(w.weight) && w.weight >= 0.0f &&
		       Md5JointOffsetValid(w.jointOffset, numJoints) && w.toNextVertex >= 1 &&
		       Md5FloatsFinite(mesh.baseVectors[i].ToFloatPtr(), 4);
	});
	Md5WriteRecords(out, mesh.numWeights, MD5_WEIGHT_BYTES, [&](int i, unsigned char *at) {
		std::memcpy(at, mesh.scaledWeights[i].ToFloatPtr(), 16);
		// The mark in the second integer was checked by Md5WeightMarksValid, so the lambda tests
		// only the scaled weight and the joint offset.
		std::memcpy(at + 16, &mesh.weightIndex[i * 2], 8);
		return Md5FloatsFinite(mesh.scaledWeights[i].ToFloatPtr(), 4) &&
		       Md5JointOffsetValid(mesh.weightIndex[i * 2], numJoints);
	});

	const deformInfo_s *info = mesh.deformInfo;
	const int numOutput = info->numOutputVerts;
	const int numIndexes = info->numIndexes;
	// An array may be null only when its count is zero. The triangle count was limited in
	// Md5MeshWritable, so requiring three indexes a triangle also keeps the index count within
	// what the reader takes.
	if (static_cast<int64_t>(numIndexes) != static_cast<int64_t>(mesh.numTris) * 3 ||
	    numIndexes > MD5_PAYLOAD_MAX_INDEX_COUNT || !Md5InRange(info->numMirroredVerts, 0, numOutput) ||
	    !Md5InRange(info->numDupVerts, 0, numOutput) || !Md5InRange(info->numSilEdges, 0, MD5_PAYLOAD_MAX_EDGES) ||
	    (numIndexes > 0 && (info->indexes == nullptr || info->silIndexes == nullptr)) ||
	    (info->numDupVerts > 0 && info->dupVerts == nullptr) || (info->numSilEdges > 0 && info->silEdges == nullptr)) {
		return out.Fail();
	}
	out.WriteInt(mesh.numTris);
	out.WriteInt(mesh.surfaceNum);
	out.WriteInt(info->numSourceVerts);
	out.WriteInt(numOutput);
	out.WriteInt(numIndexes);
	Md5WriteRecords(out, numIndexes, MD5_INDEX_PAIR_BYTES, [&](int i, unsigned char *at) {
		std::memcpy(at, &info->indexes[i], 4);
		std::memcpy(at + 4, &info->silIndexes[i], 4);
		return Md5InRange(info->indexes[i], 0, numOutput - 1) && Md5InRange(info->silIndexes[i], 0, numOutput - 1);
	});
	// These three lists go out in bulk, not through a lambda that checks record by record, so
	// their contents are checked here before the first of them is written.
	if (!R_ModelCacheIntsInRange(info->dupVerts, info->numDupVerts * 2, 0, numOutput - 1) ||
	    !R_ModelCacheSilEdgesInRange(info->silEdges, info->numSilEdges, mesh.numTris, numOutput) ||
	    (info->dominantTris != nullptr && !R_ModelCacheDominantTrisValid(info->dominantTris, numOutput, numOutput))) {
		return out.Fail();
	}
	out.WriteInt(info->numMirroredVerts);
	out.WriteIntArray(info->mirroredVerts, info->numMirroredVerts);
	out.WriteInt(info->numDupVerts);
	out.WriteIntArray(info->dupVerts, info->numDupVerts * 2);
	out.WriteInt(info->numSilEdges);
	out.WriteIntArray(reinterpret_cast<const int32_t *>(info->silEdges), info->numSilEdges * 4);
	// The flag comes from the array's presence. On reading, Md5BuildMesh compares it with the
	// material's UnsmoothedTangents.
	out.WriteBool(info->dominantTris != nullptr);
	if (info->dominantTris != nullptr) {
		// One raw transfer: the record is the stream's 20 bytes, its members checked above.
		out.WriteBytes(info->dominantTris, static_cast<int64_t>(numOutput) * 20);
	}
	if (numOutput > MD5_PAYLOAD_MAX_BIND_VERTS) {
		return out.Fail();
	}
	// The count is in vectors, while the array call takes floats: 112 vertices give 448 vectors
	// and 1792 floats.
	out.WriteInt(numOutput * 4);
	out.WriteFloatArray(reinterpret_cast<const float *>(mesh.bindFrames), numOutput * 16);
	return out.IsGood();
}

} // namespace

// Returning false may leave a partial payload in the file, so the caller must look at the result
// before keeping it.
bool kaRenderModelMD5::WriteLevelLoadCachePayload(kaFile &file) const {
	const int numJoints = joints.Num();
	// The reader takes no surfaces of the base: everything drawn lives in the meshes.
	if (purged || defaulted || static_cast<unsigned>(numJoints) > static_cast<unsigned>(MD5_PAYLOAD_MAX_JOINTS) ||
	    defaultPose.Num() != numJoints || skinSpaceToLocalMats.Num() != numJoints ||
	    meshes.Num() > MD5_PAYLOAD_MAX_MESHES || surfaces.Num() != 0) {
		return false;
	}
	kaRenderModelCacheWriter out(file);
	out.WriteUnsignedInt(MD5_PAYLOAD_MAGIC);
	out.WriteInt(MD5_PAYLOAD_VERSION);
	// The base payload goes into the same file straight after the magic and version, so the header
	// must be written first and without error.
	if (!out.IsGood() || !kaRenderModelStatic::WriteLevelLoadCachePayload(file)) {
		return false;
	}

	// Joints come before the meshes because the reader needs their number to check every joint
	// offset in the weights.
	if (!R_ModelCacheWriteJoints(out, joints, defaultPose, skinSpaceToLocalMats, MD5_PAYLOAD_MAX_NAME)) {
		return false;
	}

	out.WriteInt(meshes.Num());
	for (int i = 0; i < meshes.Num() && out.IsGood(); i++) {
		// The result is not used here: a refused mesh fails the stream, which ends the loop and
		// makes the return value false.
		Md5WriteMesh(out, meshes[i], numJoints);
	}
	return out.IsGood();
}

// Decoding runs in stages: header, base payload, joints, all mesh records into staging, the
// building of the meshes, and last the swap into this model.
bool kaRenderModelMD5::ReadLevelLoadCachePayload(kaFile &file) {
	kaRenderModelCacheReader in(file);
	uint32_t magic = 0;
	int32_t version = 0;
	if (!in.ReadUnsignedInt(magic) || magic != MD5_PAYLOAD_MAGIC || !in.ReadInt(version) ||
	    version != MD5_PAYLOAD_VERSION) {
		return false;
	}
	// Everything is decoded into this local model, so any early return discards it and leaves the
	// current one untouched.
	kaRenderModelMD5 read;
	// The qualified name calls the base class version directly. A plain call would be virtual and
	// come back to this function.
	if (!read.kaRenderModelStatic::ReadLevelLoadCachePayload(file) || read.surfaces.Num() != 0) {
		return false;
	}

	if (!R_ModelCacheReadJoints(in, read.joints, read.defaultPose, read.skinSpaceToLocalMats, MD5_PAYLOAD_MAX_JOINTS,
	                            MD5_PAYLOAD_MAX_NAME, MD5_CHARGE_JOINT)) {
		return false;
	}
	const int numJoints = read.joints.Num();

	int numMeshes = 0;
	if (!in.ReadCount(numMeshes, MD5_PAYLOAD_MAX_MESHES, MD5_CHARGE_MESH)) {
		return false;
	}
	// Each record has its own allocation, so it can be released singly while the meshes are built.
	std::vector<std::unique_ptr<md5PayloadMesh_t>> staged;
	for (int i = 0; i < numMeshes; i++) {
		staged.push_back(std::make_unique<md5PayloadMesh_t>());
		if (!Md5ReadMesh(in, numJoints, *staged.back())) {
			return false;
		}
	}
	if (!in.IsGood()) {
		return false;
	}

	read.meshes.SetGrowthStep(1);
	read.meshes.SetNum(numMeshes);
	// Building starts only when all records have passed, so a payload damaged in its last mesh
	// causes no material lookup or deform allocation for the earlier ones.
	for (int i = 0; i < numMeshes; i++) {
		if (!Md5BuildMesh(*staged[static_cast<size_t>(i)], read.meshes[i])) {
			return false;
		}
		// The GPU skinning data is not stored, so it is built again from the restored mesh and the
		// joint count, and must follow Md5BuildMesh.
		read.meshes[i].BuildGpuSkinningSidecar(numJoints);
		// Each record is freed as soon as its mesh holds its data.
		staged[static_cast<size_t>(i)].reset();
	}

	SwapLevelLoadCacheState(read);
	// The parent pointers of the joints point into their own list, so the list has to change hands
	// with its storage. Copying joints one by one would leave parents pointing into read, which is
	// destroyed on return.
	joints.Swap(read.joints);
	defaultPose.Swap(read.defaultPose);
	skinSpaceToLocalMats.Swap(read.skinSpaceToLocalMats);
	meshes.Swap(read.meshes);
	// A view entity set for the previous contents is not carried over to the decoded model.
	viewEntity = nullptr;
	return true;
}
