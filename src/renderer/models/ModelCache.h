#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

class kaFile;
class kaJointMat;
class kaJointQuat;
class kaMD5Joint;
template <class T> class kaList;
struct dominantTri_s;
struct silEdge_t;

/*
	The byte stream every cached model payload is written with: little-endian, floats finite only,
	strings as a length and their bytes. A stream stops at its first failure and stays failed, so a
	caller may chain calls and look at the last result; no stream carries more than 512 MiB, and a
	reader refuses to announce more than 512 MiB of memory for what it decodes.
*/

const int64_t RENDER_MODEL_CACHE_MAX_BYTES = 0x20000000;
// The most elements one float or int array may hold.
const int RENDER_MODEL_CACHE_MAX_ARRAY = 134217728;
// Bytes of one vertex in the stream.
const int RENDER_MODEL_CACHE_VERTEX_BYTES = 64;

// |x| at most the largest float: no infinity, no NaN.
bool R_RenderModelCacheFloatIsFinite(float x);
// All six values finite, and either empty (min x > max x) or min <= max on every axis.
bool R_ModelCacheBoundsCanWrite(const kaBounds &bounds);
// Every value in lowest .. highest.
bool R_ModelCacheIntsInRange(const int32_t *values, int count, int lowest, int highest);
// First planes below numTris, second planes up to numTris (an edge with one triangle), vertexes below numVerts.
bool R_ModelCacheSilEdgesInRange(const silEdge_t *edges, int count, int numTris, int numVerts);
// Both vertexes below numVerts and the three scales finite.
bool R_ModelCacheDominantTrisValid(const dominantTri_s *tris, int count, int numVerts);

class kaRenderModelCacheWriter {
public:
	explicit kaRenderModelCacheWriter(kaFile &file) : file(file) {}

	bool WriteInt(int32_t value);
	bool WriteUnsignedInt(uint32_t value);
	// Low 32 bits first.
	bool WriteUnsigned64(uint64_t value);
	bool WriteByte(unsigned char value);
	bool WriteBool(bool value);
	bool WriteFloat(float value);
	bool WriteVec2(const kaVec2 &v);
	bool WriteVec3(const kaVec3 &v);
	bool WriteVec4(const kaVec4 &v);
	// Every value finite; at most RENDER_MODEL_CACHE_MAX_ARRAY of them.
	bool WriteFloatArray(const float *values, int count);
	bool WriteIntArray(const int32_t *values, int count);
	// Six finite floats, minimum first; no order check.
	bool WriteBounds(const kaBounds &bounds);
	// 64 bytes a vertex: position, texture coordinate, normal, the two tangents, the colour bytes and
	// the word after the normal as stored; the 14 floats must be finite.
	bool WriteDrawVerts(const kaDrawVert *verts, int count);
	bool WriteBytes(const void *data, int64_t length);
	// A null text writes ""; fails on a zero byte inside or past maxLength bytes.
	bool WriteString(const char *text, int maxLength);
	bool WriteString(const char *text, int64_t length, int maxLength);

	bool IsGood() const { return good; }
	int64_t BytesWritten() const { return bytes; }
	// Clears the good flag: for a caller whose own check on the data failed.
	bool Fail() { return good = false; }

private:
	kaRenderModelCacheWriter(const kaRenderModelCacheWriter &) = delete;
	kaRenderModelCacheWriter &operator=(const kaRenderModelCacheWriter &) = delete;

	kaFile &file;
	int64_t bytes = 0;
	bool good = true;
};

class kaRenderModelCacheReader {
public:
	explicit kaRenderModelCacheReader(kaFile &file) : file(file) {}

	bool ReadInt(int32_t &value);
	bool ReadUnsignedInt(uint32_t &value);
	bool ReadUnsigned64(uint64_t &value);
	bool ReadByte(unsigned char &value);
	// The byte must be 0 or 1.
	bool ReadBool(bool &value);
	// A non-finite value fails.
	bool ReadFloat(float &value);
	bool ReadVec2(kaVec2 &v);
	bool ReadVec3(kaVec3 &v);
	bool ReadVec4(kaVec4 &v);
	// At most RENDER_MODEL_CACHE_MAX_ARRAY values; floats must be finite.
	bool ReadFloatArray(float *values, int count);
	bool ReadIntArray(int32_t *values, int count);
	// min <= max on every axis; with allowEmpty, min x > max x is taken as it is.
	bool ReadBounds(kaBounds &bounds, bool allowEmpty);
	bool ReadDrawVerts(kaDrawVert *verts, int count);
	bool ReadBytes(void *data, int64_t length);
	// Length 0 .. maxLength, no zero byte inside; length + 1 is charged. Emptied on failure.
	bool ReadString(kaStr &text, int maxLength);
	// An int in 0 .. maxCount; count × elementSize is charged against the allocation budget before
	// anyone allocates for it.
	bool ReadCount(int &count, int maxCount, size_t elementSize);
	// Charges count × elementSize without reading.
	bool Reserve(int count, size_t elementSize);

	// Whether the file still holds n bytes: asked before allocating for what a count announces.
	bool HasBytes(int64_t n);

	bool IsGood() const { return good; }
	int64_t BytesRead() const { return bytes; }
	int64_t BudgetUsed() const { return budget; }
	bool Fail() { return good = false; }

private:
	kaRenderModelCacheReader(const kaRenderModelCacheReader &) = delete;
	kaRenderModelCacheReader &operator=(const kaRenderModelCacheReader &) = delete;

	kaFile &file;
	int64_t bytes = 0;
	int64_t budget = 0;
	bool good = true;
};

// The joints of a skinned model's payload: the count, each name and parent index, then the count
// again and the bind pose (quaternion x, y, z, w and translation), then the count again and the
// skinning matrices. The writer refuses a joint without a name or whose parent does not come
// before it; the reader fills exactly sized lists, each parent pointing into joints, charging
// jointCharge a joint.
bool R_ModelCacheWriteJoints(kaRenderModelCacheWriter &out, const kaList<kaMD5Joint> &joints,
                             const kaList<kaJointQuat> &pose, const kaList<kaJointMat> &mats, int maxName);
bool R_ModelCacheReadJoints(kaRenderModelCacheReader &in, kaList<kaMD5Joint> &joints, kaList<kaJointQuat> &pose,
                            kaList<kaJointMat> &mats, int maxJoints, int maxName, size_t jointCharge);
