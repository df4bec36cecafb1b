/*
 * Encodes and decodes the byte stream that cached models are stored in, and checks the values that
 * pass through it. Wider values on both sides are built on WriteBytes or ReadBytes, which do the
 * file access, the byte counting and the size limit, so a new value kind gets those by calling
 * them. A failure clears the shared good flag, and later transfers then refuse to touch the file.
 * The reader also keeps a memory budget: a count is read, charged and compared with the bytes left
 * in the file before a list is sized from it. The two joint routines at the end show that order,
 * and their layouts must be changed together.
 */
#include "renderer/models/ModelCache.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/files/File.h"
#include "lib/containers/List.h"
#include "lib/geometry/DominantTri.h"
#include "lib/geometry/JointTransform.h"
#include "lib/geometry/SilEdge.h"
#include "renderer/models/md5/RenderModelMD5.h"

namespace {

// Shifts give the same byte order on any machine: 0x01020304 is stored as 04 03 02 01.
void PutU32(unsigned char *out, uint32_t v) {
	out[0] = static_cast<unsigned char>(v);
	out[1] = static_cast<unsigned char>(v >> 8);
	out[2] = static_cast<unsigned char>(v >> 16);
	out[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32(const unsigned char *in) {
	// Each byte is widened before its shift. Without the cast it would be promoted to a signed
	// int, and a top byte of 0x80 or more would be shifted into the sign bit.
	return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
	       static_cast<uint32_t>(in[3]) << 24;
}

// Copying the bytes keeps the exact bit pattern, negative zero included, and avoids the undefined
// behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, sizeof(bits));
	return bits;
}

float BitsFloat(uint32_t bits) {
	float f;
	std::memcpy(&f, &bits, sizeof(f));
	return f;
}

// kaFile moves at most an int at a time.
const int64_t MAX_FILE_CHUNK = 1 << 30;

// Arrays move as raw bytes: the stream's order is the machine's.
static_assert(std::endian::native == std::endian::little);

// Vertices converted per file call: 64 of 64 bytes make a 4096-byte stack buffer. Blocks leave no
// mark in the stream, so this number can change without changing the format.
const int VERTEX_BLOCK = 64;

void PutFloat(unsigned char *out, float f) {
	PutU32(out, FloatBits(f));
}

float GetFloat(const unsigned char *in) {
	return BitsFloat(GetU32(in));
}

// The 14 floats of a vertex, in stream order.
void VertexFloats(const kaDrawVert &v, float *f) {
	// ReadDrawVerts takes the values back by index, so a change of order here needs the same
	// change there. These 14 floats fill 56 bytes; the colour and auxBytes add 4 each to reach 64.
	const float values[14] = {v.xyz.x,         v.xyz.y,         v.xyz.z,         v.st.x,          v.st.y,
	                          v.normal.x,      v.normal.y,      v.normal.z,      v.tangents[0].x, v.tangents[0].y,
	                          v.tangents[0].z, v.tangents[1].x, v.tangents[1].y, v.tangents[1].z};
	std::memcpy(f, values, sizeof(values));
}

} // namespace

bool R_RenderModelCacheFloatIsFinite(float x) {
	// A NaN compares false with everything, so this one test rejects it along with both
	// infinities.
	return std::fabs(x) <= FLT_MAX;
}

bool R_ModelCacheBoundsCanWrite(const kaBounds &bounds) {
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 3; j++) {
			if (!R_RenderModelCacheFloatIsFinite(bounds[i][j])) {
				return false;
			}
		}
	}
	// Min x above max x alone marks a box as empty, whatever y and z hold. A box with x 0 .. 1 but
	// y 5 .. 2 is not empty by this rule and is refused below.
	if (bounds[0].x > bounds[1].x) {
		return true;
	}
	return bounds[0].x <= bounds[1].x && bounds[0].y <= bounds[1].y && bounds[0].z <= bounds[1].z;
}

// A count of 0 passes without values being read, so the pointer may then be null.
bool R_ModelCacheIntsInRange(const int32_t *values, int count, int lowest, int highest) {
	for (int i = 0; i < count; i++) {
		if (values[i] < lowest || values[i] > highest) {
			return false;
		}
	}
	return true;
}

bool R_ModelCacheSilEdgesInRange(const silEdge_t *edges, int count, int numTris, int numVerts) {
	for (int i = 0; i < count; i++) {
		const silEdge_t &e = edges[i];
		// With 10 triangles plane1 may be 0 .. 9 but plane2 0 .. 10, where 10 means that there is
		// no second triangle. Code that indexes triangles by plane2 has to test for that value
		// first.
		if (e.plane1 < 0 || e.plane1 >= numTris || e.plane2 < 0 || e.plane2 > numTris || e.vert1 < 0 ||
		    e.vert1 >= numVerts || e.vert2 < 0 || e.vert2 >= numVerts) {
			return false;
		}
	}
	return true;
}

bool R_ModelCacheDominantTrisValid(const dominantTri_s *tris, int count, int numVerts) {
	for (int i = 0; i < count; i++) {
		const dominantTri_s &d = tris[i];
		if (d.vert2 < 0 || d.vert2 >= numVerts || d.vert3 < 0 || d.vert3 >= numVerts) {
			return false;
		}
		for (float scale : d.normalScale) {
			if (!R_RenderModelCacheFloatIsFinite(scale)) {
				return false;
			}
		}
	}
	return true;
}

bool kaRenderModelCacheWriter::WriteBytes(const void *data, int64_t length) {
	// The limit is compared with what remains rather than with bytes + length, so a huge length
	// cannot overflow the sum. A refused call writes nothing.
	if (!good || length < 0 || (length > 0 && data == nullptr) || length > RENDER_MODEL_CACHE_MAX_BYTES - bytes) {
		return good = false;
	}
	const char *at = static_cast<const char *>(data);
	while (length > 0) {
		// Any length accepted above is at most 512 MiB, so one pass is enough; the loop matters
		// once the stream limit goes past 1 GiB.
		const int chunk = static_cast<int>(length < MAX_FILE_CHUNK ? length : MAX_FILE_CHUNK);
		if (file.Write(at, chunk) != chunk) {
			return good = false;
		}
		at += chunk;
		length -= chunk;
		// Counted after the write succeeded, so bytes leaves out a chunk that came up short.
		bytes += chunk;
	}
	return true;
}

bool kaRenderModelCacheWriter::WriteUnsignedInt(uint32_t value) {
	unsigned char out[4];
	PutU32(out, value);
	return WriteBytes(out, 4);
}

bool kaRenderModelCacheWriter::WriteInt(int32_t value) {
	// Negative values travel as two's complement: -1 becomes FF FF FF FF, and ReadInt casts it
	// back.
	return WriteUnsignedInt(static_cast<uint32_t>(value));
}

bool kaRenderModelCacheWriter::WriteUnsigned64(uint64_t value) {
	unsigned char out[8];
	// Low word first, with each word little-endian, gives the same bytes as one 8-byte
	// little-endian integer.
	PutU32(out, static_cast<uint32_t>(value));
	PutU32(out + 4, static_cast<uint32_t>(value >> 32));
	return WriteBytes(out, 8);
}

bool kaRenderModelCacheWriter::WriteByte(unsigned char value) {
	return WriteBytes(&value, 1);
}

bool kaRenderModelCacheWriter::WriteBool(bool value) {
	return WriteByte(value ? 1 : 0);
}

bool kaRenderModelCacheWriter::WriteFloat(float value) {
	if (!R_RenderModelCacheFloatIsFinite(value)) {
		return good = false;
	}
	return WriteUnsignedInt(FloatBits(value));
}

bool kaRenderModelCacheWriter::WriteVec2(const kaVec2 &v) {
	// The chain stops at the first bad component, but those before it are already in the file; a
	// failed stream has to be thrown away as a whole.
	return WriteFloat(v.x) && WriteFloat(v.y);
}

bool kaRenderModelCacheWriter::WriteVec3(const kaVec3 &v) {
	return WriteFloat(v.x) && WriteFloat(v.y) && WriteFloat(v.z);
}

bool kaRenderModelCacheWriter::WriteVec4(const kaVec4 &v) {
	return WriteFloat(v.x) && WriteFloat(v.y) && WriteFloat(v.z) && WriteFloat(v.w);
}

bool kaRenderModelCacheWriter::WriteFloatArray(const float *values, int count) {
	if (!good || count < 0 || count > RENDER_MODEL_CACHE_MAX_ARRAY || (count > 0 && values == nullptr)) {
		return good = false;
	}
	// The whole array is checked before its first byte goes out, because the values are then
	// written as one raw block.
	for (int i = 0; i < count; i++) {
		if (!R_RenderModelCacheFloatIsFinite(values[i])) {
			return good = false;
		}
	}
	return WriteBytes(values, static_cast<int64_t>(count) * 4);
}

bool kaRenderModelCacheWriter::WriteIntArray(const int32_t *values, int count) {
	if (!good || count < 0 || count > RENDER_MODEL_CACHE_MAX_ARRAY || (count > 0 && values == nullptr)) {
		return good = false;
	}
	return WriteBytes(values, static_cast<int64_t>(count) * 4);
}

// A box that is inverted or empty is written without complaint but may be refused by ReadBounds,
// so callers test with R_ModelCacheBoundsCanWrite first.
bool kaRenderModelCacheWriter::WriteBounds(const kaBounds &bounds) {
	const float values[6] = {bounds[0].x, bounds[0].y, bounds[0].z, bounds[1].x, bounds[1].y, bounds[1].z};
	return WriteFloatArray(values, 6);
}

bool kaRenderModelCacheWriter::WriteDrawVerts(const kaDrawVert *verts, int count) {
	if (!good || count < 0 || (count > 0 && verts == nullptr)) {
		return good = false;
	}
	unsigned char block[VERTEX_BLOCK * RENDER_MODEL_CACHE_VERTEX_BYTES];
	for (int first = 0; first < count; first += VERTEX_BLOCK) {
		// The last block may be short: 150 vertices go out as 64, 64 and 22.
		const int n = count - first < VERTEX_BLOCK ? count - first : VERTEX_BLOCK;
		unsigned char *at = block;
		for (int i = 0; i < n; i++) {
			const kaDrawVert &v = verts[first + i];
			float f[14];
			VertexFloats(v, f);
			for (float x : f) {
				if (!R_RenderModelCacheFloatIsFinite(x)) {
					// The current block has not been written yet, but earlier blocks have, so the
					// file may already hold part of the array.
					return good = false;
				}
				PutFloat(at, x);
				at += 4;
			}
			std::memcpy(at, v.color, 4);
			std::memcpy(at + 4, v.auxBytes, 4);
			at += 8;
		}
		if (!WriteBytes(block, static_cast<int64_t>(n) * RENDER_MODEL_CACHE_VERTEX_BYTES)) {
			return false;
		}
	}
	return true;
}

bool kaRenderModelCacheWriter::WriteString(const char *text, int maxLength) {
	if (text == nullptr) {
		text = "";
	}
	return WriteString(text, static_cast<int64_t>(std::strlen(text)), maxLength);
}

bool kaRenderModelCacheWriter::WriteString(const char *text, int64_t length, int maxLength) {
	// A zero byte inside is refused because ReadString rejects one too. Unlike the overload above,
	// a null text fails here even with length 0.
	if (text == nullptr || length < 0 || length > maxLength || std::memchr(text, 0, static_cast<size_t>(length))) {
		return good = false;
	}
	// No terminator is stored: "abc" takes 7 bytes, 03 00 00 00 and then the three letters.
	return WriteInt(static_cast<int32_t>(length)) && WriteBytes(text, length);
}

// Mirrors WriteBytes, with the same limit on the total. After a failure data may be partly filled
// and must not be used.
bool kaRenderModelCacheReader::ReadBytes(void *data, int64_t length) {
	if (!good || length < 0 || (length > 0 && data == nullptr) || length > RENDER_MODEL_CACHE_MAX_BYTES - bytes) {
		return good = false;
	}
	char *at = static_cast<char *>(data);
	while (length > 0) {
		const int chunk = static_cast<int>(length < MAX_FILE_CHUNK ? length : MAX_FILE_CHUNK);
		if (file.Read(at, chunk) != chunk) {
			return good = false;
		}
		at += chunk;
		length -= chunk;
		bytes += chunk;
	}
	return true;
}

bool kaRenderModelCacheReader::ReadUnsignedInt(uint32_t &value) {
	unsigned char in[4];
	if (!ReadBytes(in, 4)) {
		return false;
	}
	value = GetU32(in);
	return true;
}

bool kaRenderModelCacheReader::ReadInt(int32_t &value) {
	uint32_t bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	value = static_cast<int32_t>(bits);
	return true;
}

bool kaRenderModelCacheReader::ReadUnsigned64(uint64_t &value) {
	unsigned char in[8];
	if (!ReadBytes(in, 8)) {
		return false;
	}
	value = static_cast<uint64_t>(GetU32(in)) | static_cast<uint64_t>(GetU32(in + 4)) << 32;
	return true;
}

bool kaRenderModelCacheReader::ReadByte(unsigned char &value) {
	return ReadBytes(&value, 1);
}

bool kaRenderModelCacheReader::ReadBool(bool &value) {
	unsigned char in;
	if (!ReadByte(in)) {
		return false;
	}
	// Values above 1 fail the stream, which catches a reader that has lost its place; value is
	// left as it was.
	if (in > 1) {
		return good = false;
	}
	value = in == 1;
	return true;
}

bool kaRenderModelCacheReader::ReadFloat(float &value) {
	uint32_t bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	// Tested in a local, so the caller's value stays unchanged when the float is refused.
	const float f = BitsFloat(bits);
	if (!R_RenderModelCacheFloatIsFinite(f)) {
		return good = false;
	}
	value = f;
	return true;
}

bool kaRenderModelCacheReader::ReadVec2(kaVec2 &v) {
	return ReadFloat(v.x) && ReadFloat(v.y);
}

bool kaRenderModelCacheReader::ReadVec3(kaVec3 &v) {
	return ReadFloat(v.x) && ReadFloat(v.y) && ReadFloat(v.z);
}

bool kaRenderModelCacheReader::ReadVec4(kaVec4 &v) {
	return ReadFloat(v.x) && ReadFloat(v.y) && ReadFloat(v.z) && ReadFloat(v.w);
}

bool kaRenderModelCacheReader::ReadFloatArray(float *values, int count) {
	if (!good || count < 0 || count > RENDER_MODEL_CACHE_MAX_ARRAY || (count > 0 && values == nullptr)) {
		return good = false;
	}
	if (!ReadBytes(values, static_cast<int64_t>(count) * 4)) {
		return false;
	}
	// The check can run only after the values have landed in the caller's array, so on false the
	// array may hold infinities or NaNs.
	for (int i = 0; i < count; i++) {
		if (!R_RenderModelCacheFloatIsFinite(values[i])) {
			return good = false;
		}
	}
	return true;
}

bool kaRenderModelCacheReader::ReadIntArray(int32_t *values, int count) {
	if (!good || count < 0 || count > RENDER_MODEL_CACHE_MAX_ARRAY || (count > 0 && values == nullptr)) {
		return good = false;
	}
	return ReadBytes(values, static_cast<int64_t>(count) * 4);
}

bool kaRenderModelCacheReader::ReadBounds(kaBounds &bounds, bool allowEmpty) {
	kaVec3 mins;
	kaVec3 maxs;
	if (!ReadVec3(mins) || !ReadVec3(maxs)) {
		return false;
	}
	// For an empty box the y and z order is not looked at, matching R_ModelCacheBoundsCanWrite.
	// Bounds is assigned after the checks, so a failure leaves it alone.
	const bool empty = allowEmpty && mins.x > maxs.x;
	if (!empty && (mins.x > maxs.x || mins.y > maxs.y || mins.z > maxs.z)) {
		return good = false;
	}
	bounds[0] = mins;
	bounds[1] = maxs;
	return true;
}

bool kaRenderModelCacheReader::ReadDrawVerts(kaDrawVert *verts, int count) {
	if (!good || count < 0 || (count > 0 && verts == nullptr)) {
		return good = false;
	}
	unsigned char block[VERTEX_BLOCK * RENDER_MODEL_CACHE_VERTEX_BYTES];
	for (int first = 0; first < count; first += VERTEX_BLOCK) {
		const int n = count - first < VERTEX_BLOCK ? count - first : VERTEX_BLOCK;
		if (!ReadBytes(block, static_cast<int64_t>(n) * RENDER_MODEL_CACHE_VERTEX_BYTES)) {
			return false;
		}
		const unsigned char *at = block;
		for (int i = 0; i < n; i++) {
			float f[14];
			for (float &x : f) {
				x = GetFloat(at);
				at += 4;
				if (!R_RenderModelCacheFloatIsFinite(x)) {
					return good = false;
				}
			}
			kaDrawVert &v = verts[first + i];
			// The indexes follow the order set in VertexFloats. Vertices decoded before a failure
			// keep their new values.
			v.xyz.Set(f[0], f[1], f[2]);
			v.st.Set(f[3], f[4]);
			v.normal.Set(f[5], f[6], f[7]);
			v.tangents[0].Set(f[8], f[9], f[10]);
			v.tangents[1].Set(f[11], f[12], f[13]);
			std::memcpy(v.color, at, 4);
			std::memcpy(v.auxBytes, at + 4, 4);
			at += 8;
		}
	}
	return true;
}

bool kaRenderModelCacheReader::ReadString(kaStr &text, int maxLength) {
	int32_t length = 0;
	if (!ReadInt(length) || length < 0 || length > maxLength || !Reserve(length + 1, 1)) {
		text.Empty();
		return good = false;
	}
	// The length is bounded by the caller's maximum, so the buffer is too.
	char small[256];
	char *buffer = length < static_cast<int32_t>(sizeof(small)) ? small : new char[static_cast<size_t>(length) + 1];
	// The order matters: the buffer is searched for a zero byte only once it has been filled.
	const bool read = ReadBytes(buffer, length) && std::memchr(buffer, 0, static_cast<size_t>(length)) == nullptr;
	if (read) {
		buffer[length] = '\0';
		text = buffer;
	} else {
		text.Empty();
	}
	// Freed before either return, so a failed read does not leak the heap buffer. Lengths up to
	// 255 use the stack, which leaves room for the terminator; 256 is the first to allocate.
	if (buffer != small) {
		delete[] buffer;
	}
	if (!read) {
		return good = false;
	}
	return true;
}

// The budget only grows: memory freed later, such as a temporary string buffer, is not credited
// back.
bool kaRenderModelCacheReader::Reserve(int count, size_t elementSize) {
	if (!good || count < 0) {
		return good = false;
	}
	if (count == 0) {
		return true;
	}
	const uint64_t limit = static_cast<uint64_t>(RENDER_MODEL_CACHE_MAX_BYTES);
	// Dividing first keeps the product below from overflowing. For 1,000,000 elements the quotient
	// is 536, so an element size of 600 is refused here.
	if (limit / static_cast<uint64_t>(count) < elementSize) {
		return good = false;
	}
	const uint64_t charge = static_cast<uint64_t>(count) * elementSize;
	if (charge > limit - static_cast<uint64_t>(budget)) {
		return good = false;
	}
	budget += static_cast<int64_t>(charge);
	return true;
}

bool kaRenderModelCacheReader::ReadCount(int &count, int maxCount, size_t elementSize) {
	int32_t value = 0;
	if (!ReadInt(value)) {
		return false;
	}
	// A size of 0 charges nothing, which suits a count that repeats one already paid for. On
	// failure count keeps its old value.
	if (value < 0 || value > maxCount || !Reserve(value, elementSize)) {
		return good = false;
	}
	count = value;
	return true;
}

bool kaRenderModelCacheReader::HasBytes(int64_t n) {
	// Measured from the file position rather than from bytes, so it also holds for a payload that
	// starts partway into a file. A shortage fails the stream, so this is not a harmless query.
	const int64_t left = static_cast<int64_t>(file.Length()) - static_cast<int64_t>(file.Tell());
	if (!good || n < 0 || left < n) {
		return good = false;
	}
	return true;
}

bool R_ModelCacheWriteJoints(kaRenderModelCacheWriter &out, const kaList<kaMD5Joint> &joints,
                             const kaList<kaJointQuat> &pose, const kaList<kaJointMat> &mats, int maxName) {
	const int numJoints = joints.Num();
	// The three lists run in parallel, one entry per joint, so differing lengths are refused
	// before anything is written.
	if (pose.Num() != numJoints || mats.Num() != numJoints) {
		return out.Fail();
	}
	// Results are ignored here and below because a failed stream refuses later writes; the last
	// call then returns false for an earlier failure too.
	out.WriteInt(numJoints);
	for (int i = 0; i < numJoints && out.IsGood(); i++) {
		const kaMD5Joint &joint = joints[i];
		const kaMD5Joint *parent = joint.parent;
		// The parent pointer becomes its index in joints, with -1 for a root. It must point into
		// this same list; a joint that is its own parent gives i and is refused below.
		const int64_t parentIndex = parent == nullptr ? -1 : parent - joints.Ptr();
		// A parent must come before its child, so the pose can be built in one pass.
		if (joint.name.IsEmpty() || (parent != nullptr && (parent < joints.Ptr() || parentIndex >= i))) {
			return out.Fail();
		}
		out.WriteString(joint.name.c_str(), maxName);
		out.WriteInt(static_cast<int32_t>(parentIndex));
	}
	out.WriteInt(numJoints);
	for (int i = 0; i < numJoints && out.IsGood(); i++) {
		const kaJointQuat &p = pose[i];
		// The w member of kaJointQuat is not stored; the reader sets it to 0.
		const float values[7] = {p.q.x, p.q.y, p.q.z, p.q.w, p.t.x, p.t.y, p.t.z};
		out.WriteFloatArray(values, 7);
	}
	out.WriteInt(numJoints);
	// The matrices go out as one run of 12 floats per joint, starting in the first one. With no
	// joints mats[0] must not be touched, and a null pointer with count 0 is accepted.
	return out.WriteFloatArray(numJoints > 0 ? mats[0].mat : nullptr, numJoints * 12);
}

bool R_ModelCacheReadJoints(kaRenderModelCacheReader &in, kaList<kaMD5Joint> &joints, kaList<kaJointQuat> &pose,
                            kaList<kaJointMat> &mats, int maxJoints, int maxName, size_t jointCharge) {
	// Reading all matrices through the first one's float pointer works only while a matrix is
	// exactly 12 floats with no padding.
	static_assert(sizeof(kaJointMat) == 48);
	// The 9 bytes asked for per joint below are a 4-byte name length, at least one character and a
	// 4-byte parent index. A damaged count thus fails before the list is sized.
	int numJoints = 0;
	// A joint's record is at least a one-byte name and its parent.
	if (!in.ReadCount(numJoints, maxJoints, jointCharge) || !in.HasBytes(static_cast<int64_t>(numJoints) * 9)) {
		return false;
	}
	// Exactly sized: children point at their parents in this list.
	joints.SetNum(numJoints);
	for (int i = 0; i < numJoints; i++) {
		kaMD5Joint &joint = joints[i];
		int32_t parent = 0;
		if (!in.ReadString(joint.name, maxName) || joint.name.IsEmpty() || !in.ReadInt(parent) || parent < -1 ||
		    parent >= i) {
			return in.Fail();
		}
		// The parent index is below i, so it names a joint already read. The pointer stays valid
		// as long as joints is not resized.
		joint.parent = parent >= 0 ? &joints[parent] : nullptr;
	}
	int count = 0;
	// The repeated count must match the first, which detects a stream out of step. Nothing is
	// charged for it, so jointCharge has to cover the pose and matrix as well. A pose entry is 7
	// floats, or 28 bytes.
	if (!in.ReadCount(count, maxJoints, 0) || count != numJoints || !in.HasBytes(static_cast<int64_t>(numJoints) * 28)) {
		return in.Fail();
	}
	pose.SetNum(numJoints);
	for (int i = 0; i < numJoints; i++) {
		float values[7];
		if (!in.ReadFloatArray(values, 7)) {
			return false;
		}
		kaJointQuat &p = pose[i];
		p.q.Set(values[0], values[1], values[2], values[3]);
		p.t.Set(values[4], values[5], values[6]);
		p.w = 0.0f;
	}
	// A matrix is 12 floats, or 48 bytes, so 10 joints need 480 bytes still in the file.
	if (!in.ReadCount(count, maxJoints, 0) || count != numJoints || !in.HasBytes(static_cast<int64_t>(numJoints) * 48)) {
		return in.Fail();
	}
	mats.SetNum(numJoints);
	// On false the three lists may be partly filled, and the caller has to discard them.
	return in.ReadFloatArray(numJoints > 0 ? mats[0].mat : nullptr, numJoints * 12);
}
