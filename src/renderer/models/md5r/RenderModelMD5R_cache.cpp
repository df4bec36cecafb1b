// The packed model as a level-load cache payload ("VLQR"): the buffers in full (a world model's
// shared buffers as if they were its own), the meshes with their batches, the joints and the
// levels; surfaces, templates and material pointers are rebuilt on reading. A payload comes from
// an earlier run and may be damaged or hostile: every count is checked and charged before anything
// is allocated, the scans over ranges a record names are paid for by the bytes read, and the live
// model changes only once a temporary decoded from the whole payload has rebuilt the state the
// writer recorded.

#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelCache.h"
#include "renderer/models/md5r/RenderModelMD5R.h"

namespace {

// The first letter sits in the lowest byte, giving 0x52514C56. The casts keep the whole expression
// unsigned.
const uint32_t MD5R_PAYLOAD_MAGIC = 'V' | 'L' << 8 | 'Q' << 16 | static_cast<uint32_t>('R') << 24;
// The reader accepts this exact number only, so any change to the order, size or meaning of a
// recorded field needs a new one; otherwise an older payload would be parsed with the wrong
// layout.
const int32_t MD5R_PAYLOAD_VERSION = 2;
const int MD5R_CACHE_MAX_STRING = 4096;
const int MD5R_CACHE_MAX_LIST = 65536; // joints, buffers, levels, meshes, transforms per batch
const int MD5R_CACHE_MAX_VERTICES = 0x400000;
const int MD5R_CACHE_MAX_INDICES = 0x1000000;
// The index limit divided by three: 0x1000000 is 16777216, and 5592405 triangles use 16777215
// indexes.
const int MD5R_CACHE_MAX_TRIS = 5592405;
const int MD5R_CACHE_MAX_EDGES = 0x800000;
const int MD5R_CACHE_MAX_BATCHES = 0x100000;
// The highest index into a buffer of MD5R_CACHE_MAX_VERTICES entries, so the two must change
// together.
const int MD5R_CACHE_MAX_INDEX_VALUE = 0x3FFFFF;
const int MD5R_CACHE_MAX_INDEX_VALUE_16 = 0xFFFF;
const int MD5R_CACHE_MAX_SHADOW_EXTRA1 = 127;
// An exclusive upper bound. Negative surface ids are not refused by the mesh check.
const int MD5R_CACHE_SURFACE_ID_LIMIT = 0x40000000;
// A skinned range's palette slots are bytes, and the skinning code takes no larger palette.
const int MD5R_CACHE_MAX_SKIN_TRANSFORMS = 256;
// What the surface builders decode of one mesh.
const int MD5R_CACHE_MAX_DECODED_DRAW_VERTS = 0x40000;
const int MD5R_CACHE_MAX_DECODED_DRAW_INDICES = 0x100000;
// Ten flag bytes and twelve 4-byte ints make 58, and each texture coordinate set adds 1 + 4 + 4 =
// 9, so 121 holds seven sets. Both directions use a stack array of this size, so it must grow with
// R_MD5RCacheVisitVertexFormat and MD5R_MAX_TEXCOORDS.
const int MD5R_CACHE_FORMAT_BYTES = 121;

// In-memory sizes the reader charges before it allocates.
const size_t MD5R_CHARGE_JOINT = sizeof(kaMD5Joint) + sizeof(kaJointQuat) + sizeof(kaJointMat) + sizeof(int);
const size_t MD5R_CHARGE_VERTEX_BUFFER = sizeof(moMD5RVertexBufferDesc);
const size_t MD5R_CHARGE_INDEX_BUFFER = sizeof(moMD5RIndexBufferDesc);
const size_t MD5R_CHARGE_LEVEL = sizeof(moMD5RLevelOfDetail);
const size_t MD5R_CHARGE_MESH = sizeof(moMD5RMesh);
const size_t MD5R_CHARGE_BATCH = sizeof(moMD5RPrimBatch);

// The lists are read and written by casting their storage to plain float or int arrays. That works
// only while these types are tightly packed: three floats, four floats, four ints.
static_assert(sizeof(kaVec3) == 12 && sizeof(kaVec4) == 16 && sizeof(silEdge_t) == 16 && sizeof(kaJointMat) == 48);

// The scans over the ranges records name (indexes, palette slots, edges). A hostile payload can
// make every batch name the same huge range, so the reader pays for them from what it has read:
// a real model scans each stored element a few times at most.
class md5rCacheScanBudget_t {
public:
	// The writer validates its own model: no limit.
	md5rCacheScanBudget_t() : reader(nullptr) {}
	// Keeps a pointer to the reader, which must outlive the budget. The allowance follows the
	// reader as it moves through the file.
	explicit md5rCacheScanBudget_t(const kaRenderModelCacheReader &reader) : reader(&reader) {}

	// Adds n to the running total and compares it with what has been earned so far. After
	// 1,000,000 bytes read the limit is 4 x 1,000,000 + 4,194,304 = 8,194,304 elements. A refused
	// amount stays counted, so callers give up on false and do not retry.
	bool Spend(int64_t n) {
		if (reader == nullptr) {
			return true;
		}
		spent += n;
		return spent <= SCANS_PER_BYTE * reader->BytesRead() + FREE_SCANS;
	}

private:
	static const int64_t SCANS_PER_BYTE = 4;
	// A starting allowance, so that small payloads whose batches share ranges are not refused for
	// having few bytes.
	static const int64_t FREE_SCANS = 1 << 22;
	const kaRenderModelCacheReader *reader;
	int64_t spent = 0;
};

bool InRange(int64_t value, int64_t lowest, int64_t highest) {
	return value >= lowest && value <= highest;
}

bool R_MD5RCacheBoundsCanWrite(const kaBounds &bounds) {
	return R_ModelCacheBoundsCanWrite(bounds);
}

// Accepts 0, 0x80 and the 25 consecutive values from 0x10000 to 0x10018, and nothing else.
bool R_MD5RCacheIsDataType(int type) {
	return type == 0 || type == 0x80 || InRange(type, 0x10000, 0x10018);
}

// The load format, when present, takes precedence over the plain one. It decides which attribute
// lists must be filled and how many palette slots a vertex uses, so callers should ask here
// instead of reading either field directly.
const moMD5RVertexFormatDesc &R_MD5RCacheActiveFormat(const moMD5RVertexBufferDesc &vb) {
	return vb.hasLoadVertexFormat ? vb.loadVertexFormat : vb.vertexFormat;
}

// Judges only the attributes a format declares; the numbers beside an undeclared attribute are
// stored and restored as they are. Writer and reader share this test, so a format that can be
// written is not refused by it on the way back.
bool R_MD5RCacheCanWriteVertexFormat(const moMD5RVertexFormatDesc &f) {
	if (f.hasPosition && (!InRange(f.positionDimension, 1, 4) || !R_MD5RCacheIsDataType(f.positionType))) {
		return false;
	}
	if (f.hasBlendIndex && !R_MD5RCacheIsDataType(f.blendIndexType)) {
		return false;
	}
	// There may be one transform more than there are weights: one weight with two transforms
	// passes, one weight with three does not.
	if (f.hasBlendWeight && (!InRange(f.numBlendWeights, 1, 4) || !InRange(f.numBlendTransforms, 1, 4) ||
	                         f.numBlendTransforms > f.numBlendWeights + 1 || !R_MD5RCacheIsDataType(f.blendWeightType))) {
		return false;
	}
	const std::pair<bool, int> typed[] = {{f.hasNormal, f.normalType},
	                                      {f.hasTangent, f.tangentType},
	                                      {f.hasBinormal, f.binormalType},
	                                      {f.hasDiffuseColor, f.diffuseColorType},
	                                      {f.hasSpecularColor, f.specularColorType},
	                                      {f.hasPointSize, f.pointSizeType}};
	for (const auto &[declared, type] : typed) {
		if (declared && !R_MD5RCacheIsDataType(type)) {
			return false;
		}
	}
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		if (f.hasTexCoord[i] && (!InRange(f.texCoordDimension[i], 1, 4) || !R_MD5RCacheIsDataType(f.texCoordType[i]))) {
			return false;
		}
	}
	return true;
}

// Stores the lowest byte first whatever the host's byte order, and moves the cursor on. Going
// through unsigned makes the shifts well defined for negative values: -1 becomes four 0xFF bytes.
void PutInt(unsigned char *&at, int32_t value) {
	const uint32_t v = static_cast<uint32_t>(value);
	at[0] = static_cast<unsigned char>(v);
	at[1] = static_cast<unsigned char>(v >> 8);
	at[2] = static_cast<unsigned char>(v >> 16);
	at[3] = static_cast<unsigned char>(v >> 24);
	at += 4;
}

void PutBool(unsigned char *&at, bool value) {
	*at++ = value ? 1 : 0;
}

// The inverse of PutInt. Each byte is widened to unsigned before it is shifted, because a top byte
// of 0x80 or more shifted by 24 would not fit a signed int.
int32_t GetInt(const unsigned char *&at) {
	const uint32_t v = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
	                   static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
	at += 4;
	return static_cast<int32_t>(v);
}

// Returns false for a byte other than 0 or 1, yet consumes it all the same, so the fields after it
// are still read from their proper places.
bool GetBool(const unsigned char *&at, bool &value) {
	const unsigned char b = *at++;
	value = b == 1;
	return b <= 1;
}

// The format's fields in record order, for both directions.
template <typename Format, typename BoolField, typename IntField>
void R_MD5RCacheVisitVertexFormat(Format &f, BoolField onBool, IntField onInt) {
	// This order is the record layout: a flag takes one byte, an int four. Format is const when
	// writing and mutable when reading, so one list of fields serves both and the two directions
	// cannot drift apart. Adding or moving a field changes the record size or the payload version.
	onBool(f.hasPosition);
	onBool(f.positionSwizzled);
	onInt(f.positionDimension);
	onInt(f.positionType);
	onBool(f.hasBlendIndex);
	onInt(f.blendIndexType);
	onBool(f.hasBlendWeight);
	onInt(f.numBlendWeights);
	onInt(f.numBlendTransforms);
	onInt(f.blendWeightType);
	onBool(f.hasNormal);
	onInt(f.normalType);
	onBool(f.hasTangent);
	onInt(f.tangentType);
	onBool(f.hasBinormal);
	onInt(f.binormalType);
	onBool(f.hasDiffuseColor);
	onInt(f.diffuseColorType);
	onBool(f.hasSpecularColor);
	onInt(f.specularColorType);
	onBool(f.hasPointSize);
	onInt(f.pointSizeType);
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		onBool(f.hasTexCoord[i]);
		onInt(f.texCoordDimension[i]);
		onInt(f.texCoordType[i]);
	}
}

// Refuses a format the reader would reject before any of its bytes go out, then builds the record
// on the stack and writes it in one call.
bool R_MD5RCacheWriteVertexFormat(kaRenderModelCacheWriter &out, const moMD5RVertexFormatDesc &format) {
	if (!R_MD5RCacheCanWriteVertexFormat(format)) {
		return out.Fail();
	}
	unsigned char record[MD5R_CACHE_FORMAT_BYTES];
	unsigned char *at = record;
	R_MD5RCacheVisitVertexFormat(
	    format, [&](bool b) { PutBool(at, b); }, [&](int v) { PutInt(at, v); });
	return out.WriteBytes(record, at - record);
}

bool R_MD5RCacheReadVertexFormat(kaRenderModelCacheReader &in, moMD5RVertexFormatDesc &format) {
	unsigned char record[MD5R_CACHE_FORMAT_BYTES];
	if (!in.ReadBytes(record, sizeof(record))) {
		return false;
	}
	const unsigned char *at = record;
	bool bytesValid = true;
	// GetBool stands to the left of && so that it runs even after a bad byte. The other way round,
	// the cursor would stop moving at later flags and the ints after them would be picked up from
	// the wrong offsets.
	R_MD5RCacheVisitVertexFormat(
	    format, [&](bool &b) { bytesValid = GetBool(at, b) && bytesValid; }, [&](int &v) { v = GetInt(at); });
	// The format is judged only now, since its rules compare fields with one another, such as
	// transforms with weights.
	if (!bytesValid || !R_MD5RCacheCanWriteVertexFormat(format)) {
		return in.Fail();
	}
	return true;
}

bool R_MD5RCacheWriteGeometrySpec(kaRenderModelCacheWriter &out, const moMD5RGeometrySpec &spec) {
	return out.WriteInt(spec.firstVertex) && out.WriteInt(spec.numVertices) && out.WriteInt(spec.firstIndex) &&
	       out.WriteInt(spec.numPrimitives);
}

// Checks signs and overall limits only. Whether the range lies within a particular buffer is
// settled later by R_MD5RCacheValidateGeometrySpec, once the mesh has said which buffers it uses.
bool R_MD5RCacheReadGeometrySpec(kaRenderModelCacheReader &in, moMD5RGeometrySpec &spec) {
	int32_t v[4];
	if (!in.ReadIntArray(v, 4)) {
		return false;
	}
	if (v[0] < 0 || !InRange(v[1], 0, MD5R_CACHE_MAX_VERTICES) || v[2] < 0 || !InRange(v[3], 0, MD5R_CACHE_MAX_TRIS)) {
		return in.Fail();
	}
	spec.firstVertex = v[0];
	spec.numVertices = v[1];
	spec.firstIndex = v[2];
	spec.numPrimitives = v[3];
	return true;
}

// Lists: a count, then the elements. A list is 0 or numVertices long.
template <typename T>
bool R_MD5RCacheWriteList(kaRenderModelCacheWriter &out, const kaList<T> &list, int numVertices, int components) {
	// Any other length could not be restored, as the reader accepts only these two.
	if (list.Num() != 0 && list.Num() != numVertices) {
		return out.Fail();
	}
	out.WriteInt(list.Num());
	// Counts single values, not elements: 100 kaVec3 entries are 300 floats. Unsigned words go out
	// through the int path, bit for bit.
	const int count = list.Num() * components;
	if constexpr (std::is_same_v<T, unsigned int>) {
		return out.WriteIntArray(reinterpret_cast<const int32_t *>(list.Ptr()), count);
	} else {
		return out.WriteFloatArray(reinterpret_cast<const float *>(list.Ptr()), count);
	}
}

template <typename T>
bool R_MD5RCacheReadList(kaRenderModelCacheReader &in, kaList<T> &list, int numVertices, int components) {
	int count = 0;
	const int64_t bytes = static_cast<int64_t>(sizeof(T));
	// All tests come before SetNum, so a wrong count cannot cause a large allocation. With 1000
	// vertices a kaVec4 list must claim 0 or 1000 entries, and for 1000 the file is asked for
	// 16,000 more bytes. The product is formed in 64 bits.
	if (!in.ReadCount(count, numVertices, sizeof(T)) || (count != 0 && count != numVertices) ||
	    !in.HasBytes(count * bytes)) {
		return in.Fail();
	}
	// Its own storage, exactly sized.
	list.Clear();
	if (count == 0) {
		return true;
	}
	list.SetNum(count);
	if constexpr (std::is_same_v<T, unsigned int>) {
		return in.ReadIntArray(reinterpret_cast<int32_t *>(list.Ptr()), count * components);
	} else {
		return in.ReadFloatArray(reinterpret_cast<float *>(list.Ptr()), count * components);
	}
}

bool R_MD5RCacheWriteDwordList(kaRenderModelCacheWriter &out, const kaList<unsigned int> &list, int n) {
	return R_MD5RCacheWriteList(out, list, n, 1);
}
bool R_MD5RCacheReadDwordList(kaRenderModelCacheReader &in, kaList<unsigned int> &list, int n) {
	return R_MD5RCacheReadList(in, list, n, 1);
}
bool R_MD5RCacheWriteVec3List(kaRenderModelCacheWriter &out, const kaList<kaVec3> &list, int n) {
	return R_MD5RCacheWriteList(out, list, n, 3);
}
bool R_MD5RCacheReadVec3List(kaRenderModelCacheReader &in, kaList<kaVec3> &list, int n) {
	return R_MD5RCacheReadList(in, list, n, 3);
}
bool R_MD5RCacheWriteVec4List(kaRenderModelCacheWriter &out, const kaList<kaVec4> &list, int n) {
	return R_MD5RCacheWriteList(out, list, n, 4);
}
bool R_MD5RCacheReadVec4List(kaRenderModelCacheReader &in, kaList<kaVec4> &list, int n) {
	return R_MD5RCacheReadList(in, list, n, 4);
}

// Every attribute list holds numVertices entries exactly when the active format declares it.
bool R_MD5RCacheVertexDataMatchesFormat(const moMD5RVertexBufferDesc &vb) {
	// Such a buffer may declare attributes it holds no data for. Its lists are still held to 0 or
	// numVertices entries by the list functions.
	if (vb.metadataOnly) {
		return true;
	}
	const moMD5RVertexFormatDesc &f = R_MD5RCacheActiveFormat(vb);
	const int n = vb.numVertices;
	// With 500 vertices, a declared attribute needs exactly 500 entries and an undeclared one
	// exactly none. Surplus data is refused just as missing data is.
	const auto matches = [n](bool declared, int num) { return num == (declared ? n : 0); };
	if (!matches(f.hasPosition, vb.positions.Num()) || !matches(f.hasBlendIndex, vb.blendIndices.Num()) ||
	    !matches(f.hasBlendWeight, vb.blendWeights.Num()) || !matches(f.hasNormal, vb.normals.Num()) ||
	    !matches(f.hasTangent, vb.tangents.Num()) || !matches(f.hasBinormal, vb.binormals.Num()) ||
	    !matches(f.hasDiffuseColor, vb.diffuseColors.Num()) || !matches(f.hasSpecularColor, vb.specularColors.Num()) ||
	    !matches(f.hasPointSize, vb.pointSizes.Num())) {
		return false;
	}
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		if (!matches(f.hasTexCoord[i], vb.texCoords[i].Num())) {
			return false;
		}
	}
	return true;
}

// The attribute lists in record order.
template <typename Buffer, typename Vec4, typename Vec3, typename Dword, typename Floats>
bool R_MD5RCacheVisitVertexLists(Buffer &vb, Vec4 onVec4, Vec3 onVec3, Dword onDword, Floats onFloats) {
	// This order is the layout of the vertex data for both directions. Six lists, seven texture
	// coordinate sets and three more make sixteen, each with its own count even when empty. The
	// first callback that returns false ends the walk.
	if (!onVec4(vb.positions) || !onDword(vb.blendIndices) || !onVec4(vb.blendWeights) || !onVec3(vb.normals) ||
	    !onVec3(vb.tangents) || !onVec3(vb.binormals)) {
		return false;
	}
	for (int i = 0; i < MD5R_MAX_TEXCOORDS; i++) {
		if (!onVec4(vb.texCoords[i])) {
			return false;
		}
	}
	return onDword(vb.diffuseColors) && onDword(vb.specularColors) && onFloats(vb.pointSizes);
}

bool R_MD5RCacheWriteVertexBuffer(kaRenderModelCacheWriter &out, const moMD5RVertexBufferDesc &vb) {
	const int n = vb.numVertices;
	// The load format is checked even when its flag is off, because it is always recorded and the
	// reader checks both. A buffer with no vertices is refused.
	if (!InRange(n, 1, MD5R_CACHE_MAX_VERTICES) || !vb.hasVertexFormat ||
	    !R_MD5RCacheCanWriteVertexFormat(vb.vertexFormat) || !R_MD5RCacheCanWriteVertexFormat(vb.loadVertexFormat) ||
	    !R_MD5RCacheVertexDataMatchesFormat(vb)) {
		return out.Fail();
	}
	// These results are not looked at one by one; the IsGood test before the lists answers for all
	// of them.
	out.WriteInt(n);
	for (bool b : {vb.systemMemory, vb.videoMemory, vb.soa, vb.hasVertexFormat, vb.hasLoadVertexFormat, vb.metadataOnly}) {
		out.WriteBool(b);
	}
	R_MD5RCacheWriteVertexFormat(out, vb.vertexFormat);
	R_MD5RCacheWriteVertexFormat(out, vb.loadVertexFormat);
	return out.IsGood() &&
	       R_MD5RCacheVisitVertexLists(
	           vb, [&](const kaList<kaVec4> &l) { return R_MD5RCacheWriteVec4List(out, l, n); },
	           [&](const kaList<kaVec3> &l) { return R_MD5RCacheWriteVec3List(out, l, n); },
	           [&](const kaList<unsigned int> &l) { return R_MD5RCacheWriteDwordList(out, l, n); },
	           [&](const kaList<float> &l) { return R_MD5RCacheWriteList(out, l, n, 1); });
}

bool R_MD5RCacheReadVertexBuffer(kaRenderModelCacheReader &in, moMD5RVertexBufferDesc &vb) {
	int32_t n = 0;
	if (!in.ReadInt(n) || !InRange(n, 1, MD5R_CACHE_MAX_VERTICES)) {
		return in.Fail();
	}
	vb.numVertices = n;
	// The order must match the flag list in R_MD5RCacheWriteVertexBuffer. All of these are single
	// bytes, so a swapped pair would load without any error.
	bool *flags[] = {&vb.systemMemory, &vb.videoMemory, &vb.soa, &vb.hasVertexFormat, &vb.hasLoadVertexFormat,
	                 &vb.metadataOnly};
	for (bool *flag : flags) {
		if (!in.ReadBool(*flag)) {
			return false;
		}
	}
	if (!vb.hasVertexFormat || !R_MD5RCacheReadVertexFormat(in, vb.vertexFormat) ||
	    !R_MD5RCacheReadVertexFormat(in, vb.loadVertexFormat)) {
		return in.Fail();
	}
	if (!R_MD5RCacheVisitVertexLists(
	        vb, [&](kaList<kaVec4> &l) { return R_MD5RCacheReadVec4List(in, l, n); },
	        [&](kaList<kaVec3> &l) { return R_MD5RCacheReadVec3List(in, l, n); },
	        [&](kaList<unsigned int> &l) { return R_MD5RCacheReadDwordList(in, l, n); },
	        [&](kaList<float> &l) { return R_MD5RCacheReadList(in, l, n, 1); })) {
		return false;
	}
	// This has to wait until the flags, both formats and all lists are in, because the active
	// format decides which lists should be filled.
	return R_MD5RCacheVertexDataMatchesFormat(vb) || in.Fail();
}

// The bit depth limits the values, not the storage, which is one int per index either way. An
// index of 70000 passes in a 32-bit buffer and fails in a 16-bit one, where 65535 is the highest.
bool R_MD5RCacheIndexesValid(const moMD5RIndexBufferDesc &ib) {
	const int highest = ib.bitDepth == 16 ? MD5R_CACHE_MAX_INDEX_VALUE_16 : MD5R_CACHE_MAX_INDEX_VALUE;
	return R_ModelCacheIntsInRange(ib.indices.Ptr(), ib.indices.Num(), 0, highest);
}

bool R_MD5RCacheWriteIndexBuffer(kaRenderModelCacheWriter &out, const moMD5RIndexBufferDesc &ib) {
	if (!InRange(ib.numIndices, 1, MD5R_CACHE_MAX_INDICES) || (ib.bitDepth != 16 && ib.bitDepth != 32) ||
	    ib.indices.Num() != ib.numIndices || !R_MD5RCacheIndexesValid(ib)) {
		return out.Fail();
	}
	out.WriteInt(ib.numIndices);
	out.WriteInt(ib.bitDepth);
	out.WriteBool(ib.systemMemory);
	out.WriteBool(ib.videoMemory);
	return out.WriteIntArray(ib.indices.Ptr(), ib.numIndices);
}

bool R_MD5RCacheReadIndexBuffer(kaRenderModelCacheReader &in, moMD5RIndexBufferDesc &ib) {
	int32_t n = 0;
	// The count is charged and the file asked for 4 bytes per index before SetNum allocates. At
	// least one index is required, so the smallest record is 4 + 4 + 1 + 1 + 4 = 14 bytes, the
	// figure the payload reader uses for its check ahead of the buffers.
	if (!in.ReadInt(n) || !InRange(n, 1, MD5R_CACHE_MAX_INDICES) || !in.ReadInt(ib.bitDepth) ||
	    (ib.bitDepth != 16 && ib.bitDepth != 32) || !in.ReadBool(ib.systemMemory) || !in.ReadBool(ib.videoMemory) ||
	    !in.Reserve(n, sizeof(int)) || !in.HasBytes(static_cast<int64_t>(n) * 4)) {
		return in.Fail();
	}
	ib.numIndices = n;
	ib.indices.SetNum(n);
	return (in.ReadIntArray(ib.indices.Ptr(), n) && R_MD5RCacheIndexesValid(ib)) || in.Fail();
}

/*
	Validation of meshes against the buffers they name.
*/

bool R_MD5RCacheValidateGeometrySpec(const moMD5RGeometrySpec &spec, int vertexCount, const moMD5RIndexBufferDesc *ib,
                                     bool relative, md5rCacheScanBudget_t &budget) {
	// The sum is taken in 64 bits: firstVertex is known only to be non-negative, and adding
	// numVertices to a value near the int maximum would overflow and could slip under vertexCount.
	if (spec.firstVertex < 0 || spec.numVertices < 0 ||
	    static_cast<int64_t>(spec.firstVertex) + spec.numVertices > vertexCount || spec.firstIndex < 0 ||
	    !InRange(spec.numPrimitives, 0, MD5R_CACHE_MAX_TRIS)) {
		return false;
	}
	// A range without triangles may still carry a start position, up to and including the end of
	// the index buffer. With no index buffer it must be 0.
	if (spec.numPrimitives == 0) {
		return spec.firstIndex == 0 || (ib != nullptr && ib->numIndices >= spec.firstIndex);
	}
	const int64_t corners = 3 * static_cast<int64_t>(spec.numPrimitives);
	// The room left after firstIndex is compared with the corners needed before the scan is
	// charged or the pointer formed. A firstIndex beyond the end gives a negative remainder and
	// fails here too.
	if (ib == nullptr || ib->indices.Num() != ib->numIndices ||
	    static_cast<int64_t>(ib->numIndices) - spec.firstIndex < corners || !budget.Spend(corners)) {
		return false;
	}
	// For firstVertex 100 and numVertices 50, relative indexes must lie in 0 to 49 and absolute
	// ones in 100 to 149. With triangles but no vertices, high falls below low and no index can
	// fit.
	const int low = relative ? 0 : spec.firstVertex;
	const int high = low + spec.numVertices - 1;
	return R_ModelCacheIntsInRange(ib->indices.Ptr() + spec.firstIndex, static_cast<int>(corners), low, high);
}

bool R_MD5RCacheValidateSkinningRange(const moMD5RPrimBatch &batch, const moMD5RVertexBufferDesc &vb,
                                      const moMD5RGeometrySpec &spec, int numJoints, md5rCacheScanBudget_t &budget) {
	// Without joints there is nothing for a transform to refer to, so the batch's list must be
	// empty and the blend indices are not examined.
	if (numJoints <= 0) {
		return batch.transforms.Num() == 0;
	}
	if (batch.numTransforms > MD5R_CACHE_MAX_SKIN_TRANSFORMS) {
		return false;
	}
	// The palette has at least one slot, so numTransforms 0 still allows blend index 0. A batch
	// that names no transforms of its own is measured against the model's joints instead, and
	// there must be enough of them to fill the palette.
	const int palette = batch.numTransforms > 1 ? batch.numTransforms : 1;
	if (batch.transforms.Num() == 0 && numJoints < palette) {
		return false;
	}
	if (vb.blendIndices.Num() == 0) {
		return true;
	}
	if (vb.blendIndices.Num() != vb.numVertices) {
		return false;
	}
	const moMD5RVertexFormatDesc &format = R_MD5RCacheActiveFormat(vb);
	// Without blend weights only the lowest byte of each word counts; the upper bytes are neither
	// used nor checked here.
	int slots = 1;
	if (format.hasBlendWeight) {
		if (!InRange(format.numBlendTransforms, 1, 4)) {
			return false;
		}
		slots = format.numBlendTransforms;
	}
	// Repeats the range test against the blend index list itself, since the pointer below is
	// formed from it. The charge is one per vertex, though up to four slots are looked at in each.
	if (spec.firstVertex < 0 || spec.numVertices < 0 ||
	    static_cast<int64_t>(spec.firstVertex) + spec.numVertices > vb.blendIndices.Num() ||
	    !budget.Spend(spec.numVertices)) {
		return false;
	}
	const unsigned int *words = vb.blendIndices.Ptr() + spec.firstVertex;
	for (int v = 0; v < spec.numVertices; v++) {
		for (int k = 0; k < slots; k++) {
			// Each byte is one slot, lowest first. The word 0x00000201 with two slots names
			// entries 1 and 2 and so needs a palette of three; with one slot it names only entry
			// 1.
			if (static_cast<int>((words[v] >> (8 * k)) & 0xFFu) >= palette) {
				return false;
			}
		}
	}
	return true;
}

struct md5rCacheTotal_t {
	int64_t value = 0;
	// The limit is tested after each addition, and callers stop at the first false, so the 64-bit
	// sum never gets far past it.
	bool Add(int64_t n, int64_t limit) {
		value += n;
		return value <= limit;
	}
};

bool R_MD5RCacheValidateMesh(const moMD5RMesh &mesh, const kaList<moMD5RVertexBufferDesc> &vbs,
                             const kaList<moMD5RIndexBufferDesc> &ibs, const kaList<silEdge_t> &edges, int numJoints,
                             int numLevels, md5rCacheScanBudget_t &budget) {
	// A level of -1 is valid even for a model without levels, where the allowed range shrinks to
	// -1 alone. Otherwise the level must be an index into the list of levels.
	if (mesh.materialName.IsEmpty() || mesh.materialName.Length() > MD5R_CACHE_MAX_STRING ||
	    !InRange(mesh.levelOfDetail, -1, static_cast<int64_t>(numLevels) - 1) ||
	    mesh.surfaceId >= MD5R_CACHE_SURFACE_ID_LIMIT) {
		return false;
	}
	const auto vbValid = [&](int i) { return i >= 0 && i < vbs.Num(); };
	const auto ibValid = [&](int i) { return i >= 0 && i < ibs.Num(); };
	// Trace and draw geometry have both buffers or neither; half a pair is refused.
	const auto pairValid = [&](int vb, int ib) { return (vb == -1 && ib == -1) || (vbValid(vb) && ibValid(ib)); };
	if (!pairValid(mesh.silTraceVertexBuffer, mesh.silTraceIndexBuffer) ||
	    !pairValid(mesh.drawVertexBuffer, mesh.drawIndexBuffer)) {
		return false;
	}
	// Shadow geometry is looser: a vertex buffer may stand without an index buffer, but not an
	// index buffer without a vertex buffer.
	if (mesh.shadowVertexBuffer == -1 ? mesh.shadowIndexBuffer != -1
	                                  : !vbValid(mesh.shadowVertexBuffer) ||
	                                        (mesh.shadowIndexBuffer != -1 && !ibValid(mesh.shadowIndexBuffer))) {
		return false;
	}
	if (mesh.primBatches.Num() > MD5R_CACHE_MAX_BATCHES) {
		return false;
	}
	const moMD5RIndexBufferDesc *shadowIb = ibValid(mesh.shadowIndexBuffer) ? &ibs[mesh.shadowIndexBuffer] : nullptr;
	md5rCacheTotal_t silVerts, silIndexes, silTris, silEdges, drawVerts, drawIndexes, drawTris, transforms;
	// In a mesh with silhouette edges the batches' runs must follow one another without gaps or
	// overlap. If the first starts at 40 with 10 edges, the second must start at 50. The first may
	// start anywhere, because meshes share one edge list.
	int64_t nextEdge = mesh.primBatches.Num() > 0 ? mesh.primBatches[0].firstSilEdge : 0;
	for (const moMD5RPrimBatch &batch : mesh.primBatches) {
		// The transform list is either left out or as long as numTransforms says. With no joints
		// the upper bound becomes -1, which leaves no valid entry.
		if (!InRange(batch.numTransforms, 0, MD5R_CACHE_MAX_LIST) ||
		    (batch.transforms.Num() != 0 && batch.transforms.Num() != batch.numTransforms) ||
		    !budget.Spend(batch.transforms.Num()) ||
		    !R_ModelCacheIntsInRange(batch.transforms.Ptr(), batch.transforms.Num(), 0, numJoints - 1)) {
			return false;
		}
		if (batch.shadowListExtra0 < 0 || !InRange(batch.shadowListExtra1, 0, MD5R_CACHE_MAX_SHADOW_EXTRA1) ||
		    batch.firstSilEdge < 0 || batch.numSilEdges < 0 ||
		    static_cast<int64_t>(batch.firstSilEdge) + batch.numSilEdges > edges.Num()) {
			return false;
		}
		if (mesh.numSilEdges > 0) {
			if (batch.firstSilEdge != nextEdge) {
				return false;
			}
			nextEdge += batch.numSilEdges;
		}
		// A range the batch has must lie in its buffers and name palette slots it owns; one it has
		// not is all zero.
		const auto range = [&](bool has, const moMD5RGeometrySpec &spec, int vb, const moMD5RIndexBufferDesc *ib,
		                       bool relative) {
			if (!has) {
				return spec.firstVertex == 0 && spec.numVertices == 0 && spec.firstIndex == 0 && spec.numPrimitives == 0;
			}
			return vbValid(vb) && R_MD5RCacheValidateGeometrySpec(spec, vbs[vb].numVertices, ib, relative, budget) &&
			       R_MD5RCacheValidateSkinningRange(batch, vbs[vb], spec, numJoints, budget);
		};
		// Trace indexes count from the batch's own first vertex, while draw and shadow indexes
		// count from the start of the vertex buffer; that is the true and false passed to range
		// below. shadowListExtra0 may not exceed the shadow triangle count.
		const moMD5RGeometrySpec &sil = batch.silTraceGeometry;
		const moMD5RGeometrySpec &draw = batch.drawGeometry;
		const moMD5RGeometrySpec &shadow = batch.shadowGeometry;
		const auto indexBuffer = [&](int ib) { return ibValid(ib) ? &ibs[ib] : nullptr; };
		// Shadow ranges without indexes (the short form) need no index buffer.
		if (!range(batch.hasSilTraceGeometry, sil, mesh.silTraceVertexBuffer, indexBuffer(mesh.silTraceIndexBuffer), true) ||
		    !range(batch.hasDrawGeometry, draw, mesh.drawVertexBuffer, indexBuffer(mesh.drawIndexBuffer), false) ||
		    !range(batch.hasShadowGeometry, shadow, mesh.shadowVertexBuffer, shadowIb, false) ||
		    shadow.numPrimitives < batch.shadowListExtra0 ||
		    (!batch.hasShadowGeometry && (batch.shadowListExtra0 != 0 || batch.shadowListExtra1 != 0))) {
			return false;
		}
		if (shadowIb == nullptr && shadow.numPrimitives > 0) {
			return false;
		}
		// Edges are measured against this batch's trace triangles and vertices, not the mesh
		// totals, so a batch with edges must have trace geometry holding at least one of each.
		if (batch.numSilEdges > 0) {
			if (!batch.hasSilTraceGeometry || sil.numVertices < 1 || sil.numPrimitives < 1 ||
			    !budget.Spend(batch.numSilEdges) ||
			    !R_ModelCacheSilEdgesInRange(edges.Ptr() + batch.firstSilEdge, batch.numSilEdges, sil.numPrimitives,
			                                 sil.numVertices)) {
				return false;
			}
		}
		if (batch.hasSilTraceGeometry || batch.numSilEdges > 0) {
			const bool has = batch.hasSilTraceGeometry;
			if (!silVerts.Add(has ? sil.numVertices : 0, MD5R_CACHE_MAX_VERTICES) ||
			    !silIndexes.Add(has ? 3 * static_cast<int64_t>(sil.numPrimitives) : 0, MD5R_CACHE_MAX_INDICES) ||
			    !silTris.Add(has ? sil.numPrimitives : 0, MD5R_CACHE_MAX_TRIS)) {
				return false;
			}
		}
		if (!silEdges.Add(batch.numSilEdges, MD5R_CACHE_MAX_EDGES)) {
			return false;
		}
		if (batch.hasDrawGeometry &&
		    (!drawVerts.Add(draw.numVertices, MD5R_CACHE_MAX_VERTICES) ||
		     !drawIndexes.Add(3 * static_cast<int64_t>(draw.numPrimitives), MD5R_CACHE_MAX_INDICES) ||
		     !drawTris.Add(draw.numPrimitives, MD5R_CACHE_MAX_TRIS))) {
			return false;
		}
		// Adds the declared number, not the list length, so a batch that leaves its list out still
		// counts towards the mesh total.
		if (!transforms.Add(batch.numTransforms, MD5R_CACHE_MAX_LIST)) {
			return false;
		}
	}
	// The totals stored in the mesh must equal what its batches add up to. Two batches with 10 and
	// 14 draw triangles need numDrawTris 24 and numDrawIndices 72. This lets later code size its
	// storage from the totals without summing again.
	return silVerts.value == mesh.numSilTraceVerts && silIndexes.value == mesh.numSilTraceIndices &&
	       silTris.value == mesh.numSilTraceTris && silEdges.value == mesh.numSilEdges &&
	       drawVerts.value == mesh.numDrawVerts && drawIndexes.value == mesh.numDrawIndices &&
	       drawTris.value == mesh.numDrawTris && transforms.value == mesh.numTransforms;
}

/*
	Meshes and batches
*/

struct md5rMaterialBytes_t {
	bool unsmoothedTangents = false;
	bool backSides = false;
	bool castsShadows = false;
	bool discrete = false;

	// A null material leaves all four answers false. The writer stores these answers with each
	// mesh, and the reader takes them again from the material it finds and compares the two sets.
	explicit md5rMaterialBytes_t(const kaMaterial *material = nullptr) {
		if (material != nullptr) {
			const int flags = material->GetMaterialFlags();
			unsmoothedTangents = material->UnsmoothedTangents();
			backSides = material->ShouldCreateBackSides();
			// Forcing shadows overrides forbidding them: with both flags set the result is true.
			castsShadows = (flags & MTL_NO_SHADOWS) == 0 || (flags & MTL_FORCE_SHADOWS) != 0;
			discrete = material->IsDiscrete();
		}
	}
	bool operator==(const md5rMaterialBytes_t &other) const = default;
};

// The material a mesh names, when it is resolved and answers to that name.
bool R_MD5RCacheMaterialAnswers(const kaMaterial *material, const kaStr &name) {
	// A material found under some other name does not count as the one the mesh asked for.
	return material != nullptr && material->GetName() != nullptr && name.Icmp(material->GetName()) == 0;
}

// The fixed part is 4 + 4 bytes of counts, three ranges of 16, four ints and three flags: 75
// bytes, the minimum R_MD5RCacheReadMesh relies on. Each listed transform adds 4. The field order
// must stay in step with R_MD5RCacheReadPrimBatch.
bool R_MD5RCacheWritePrimBatch(kaRenderModelCacheWriter &out, const moMD5RPrimBatch &batch) {
	out.WriteInt(batch.numTransforms);
	// Recorded apart from numTransforms, because the list may be empty while that number is not.
	out.WriteInt(batch.transforms.Num());
	out.WriteIntArray(batch.transforms.Ptr(), batch.transforms.Num());
	R_MD5RCacheWriteGeometrySpec(out, batch.silTraceGeometry);
	R_MD5RCacheWriteGeometrySpec(out, batch.drawGeometry);
	R_MD5RCacheWriteGeometrySpec(out, batch.shadowGeometry);
	out.WriteInt(batch.shadowListExtra0);
	out.WriteInt(batch.shadowListExtra1);
	out.WriteInt(batch.firstSilEdge);
	out.WriteInt(batch.numSilEdges);
	out.WriteBool(batch.hasSilTraceGeometry);
	out.WriteBool(batch.hasDrawGeometry);
	return out.WriteBool(batch.hasShadowGeometry);
}

bool R_MD5RCacheReadPrimBatch(kaRenderModelCacheReader &in, moMD5RPrimBatch &batch, int numJoints) {
	int32_t numTransforms = 0;
	int count = 0;
	// A count of 0 is valid beside a non-zero numTransforms; any other difference is refused
	// before the list is sized.
	if (!in.ReadInt(numTransforms) || !InRange(numTransforms, 0, MD5R_CACHE_MAX_LIST) ||
	    !in.ReadCount(count, MD5R_CACHE_MAX_LIST, sizeof(int)) || (count != 0 && count != numTransforms) ||
	    !in.HasBytes(static_cast<int64_t>(count) * 4)) {
		return in.Fail();
	}
	batch.numTransforms = numTransforms;
	batch.transforms.SetNum(count);
	if (!in.ReadIntArray(batch.transforms.Ptr(), count) ||
	    !R_ModelCacheIntsInRange(batch.transforms.Ptr(), count, 0, numJoints - 1)) {
		return in.Fail();
	}
	int32_t extras[4];
	if (!R_MD5RCacheReadGeometrySpec(in, batch.silTraceGeometry) || !R_MD5RCacheReadGeometrySpec(in, batch.drawGeometry) ||
	    !R_MD5RCacheReadGeometrySpec(in, batch.shadowGeometry) || !in.ReadIntArray(extras, 4)) {
		return false;
	}
	// Only signs and the fixed limit can be tested here. The edge run is compared with the edge
	// list in R_MD5RCacheValidateMesh.
	if (extras[0] < 0 || !InRange(extras[1], 0, MD5R_CACHE_MAX_SHADOW_EXTRA1) || extras[2] < 0 || extras[3] < 0) {
		return in.Fail();
	}
	batch.shadowListExtra0 = extras[0];
	batch.shadowListExtra1 = extras[1];
	batch.firstSilEdge = extras[2];
	batch.numSilEdges = extras[3];
	return in.ReadBool(batch.hasSilTraceGeometry) && in.ReadBool(batch.hasDrawGeometry) &&
	       in.ReadBool(batch.hasShadowGeometry);
}

// Maps a record position to a field, so one loop serves writing and reading. Positions 0 to 7 are
// the level, the surface id and the buffer numbers; 8 to 15 are the totals. The index is not
// checked and must be below MD5R_MESH_INTS, which has to match the length of this table.
int *MeshInts(moMD5RMesh &mesh, int i) {
	int *const fields[] = {&mesh.levelOfDetail,       &mesh.surfaceId,         &mesh.silTraceVertexBuffer,
	                       &mesh.silTraceIndexBuffer, &mesh.drawVertexBuffer,  &mesh.drawIndexBuffer,
	                       &mesh.shadowVertexBuffer,  &mesh.shadowIndexBuffer, &mesh.numSilTraceVerts,
	                       &mesh.numSilTraceIndices,  &mesh.numSilTraceTris,   &mesh.numSilEdges,
	                       &mesh.numDrawVerts,        &mesh.numDrawIndices,    &mesh.numDrawTris,
	                       &mesh.numTransforms};
	return fields[i];
}
const int MD5R_MESH_INTS = 16;
const int MD5R_MESH_PROFILE_FIRST = 8;
// Entry k limits the field at position 8 + k. For example, position 11 is numSilEdges and is held
// to entry 3, MD5R_CACHE_MAX_EDGES. Reordering the table in MeshInts means reordering this one.
const int MD5R_MESH_PROFILE_LIMITS[8] = {MD5R_CACHE_MAX_VERTICES, MD5R_CACHE_MAX_INDICES, MD5R_CACHE_MAX_TRIS,
                                         MD5R_CACHE_MAX_EDGES,    MD5R_CACHE_MAX_VERTICES, MD5R_CACHE_MAX_INDICES,
                                         MD5R_CACHE_MAX_TRIS,     MD5R_CACHE_MAX_LIST};

bool R_MD5RCacheWriteMesh(kaRenderModelCacheWriter &out, const moMD5RMesh &mesh) {
	const md5rMaterialBytes_t material(mesh.material);
	out.WriteString(mesh.materialName.c_str(), MD5R_CACHE_MAX_STRING);
	for (bool b : {material.unsmoothedTangents, material.backSides, material.castsShadows, material.discrete}) {
		out.WriteBool(b);
	}
	out.WriteBounds(mesh.bounds);
	// MeshInts needs a mutable mesh because the reader assigns through it; here the pointers are
	// only read.
	moMD5RMesh &fields = const_cast<moMD5RMesh &>(mesh);
	for (int i = 0; i < MD5R_MESH_INTS; i++) {
		out.WriteInt(*MeshInts(fields, i));
	}
	out.WriteInt(mesh.primBatches.Num());
	for (int i = 0; i < mesh.primBatches.Num() && out.IsGood(); i++) {
		R_MD5RCacheWritePrimBatch(out, mesh.primBatches[i]);
	}
	return out.IsGood();
}

bool R_MD5RCacheReadMesh(kaRenderModelCacheReader &in, moMD5RMesh &mesh, md5rMaterialBytes_t &material, int numJoints,
                         int &batchTotal) {
	if (!in.ReadString(mesh.materialName, MD5R_CACHE_MAX_STRING) || mesh.materialName.IsEmpty()) {
		return in.Fail();
	}
	if (!in.ReadBool(material.unsmoothedTangents) || !in.ReadBool(material.backSides) ||
	    !in.ReadBool(material.castsShadows) || !in.ReadBool(material.discrete) || !in.ReadBounds(mesh.bounds, true)) {
		return false;
	}
	for (int i = 0; i < MD5R_MESH_INTS; i++) {
		if (!in.ReadInt(*MeshInts(mesh, i))) {
			return false;
		}
		// The first eight values are taken as they come, since their valid ranges depend on the
		// lists of levels and buffers; R_MD5RCacheValidateMesh compares them. The totals have
		// fixed limits and are tested at once.
		if (i >= MD5R_MESH_PROFILE_FIRST &&
		    !InRange(*MeshInts(mesh, i), 0, MD5R_MESH_PROFILE_LIMITS[i - MD5R_MESH_PROFILE_FIRST])) {
			return in.Fail();
		}
	}
	int count = 0;
	// A batch record is at least 75 bytes.
	if (!in.ReadCount(count, MD5R_CACHE_MAX_BATCHES - batchTotal, MD5R_CHARGE_BATCH) ||
	    !in.HasBytes(static_cast<int64_t>(count) * 75)) {
		return in.Fail();
	}
	// The batch limit covers the whole model, not each mesh. If earlier meshes hold 1,000,000
	// batches, the next may claim at most 48,576.
	batchTotal += count;
	mesh.primBatches.SetNum(count);
	for (int i = 0; i < count; i++) {
		if (!R_MD5RCacheReadPrimBatch(in, mesh.primBatches[i], numJoints)) {
			return false;
		}
	}
	return true;
}

// Planes and vertexes within what any mesh may hold; each batch checks its own run more closely.
bool R_MD5RCacheEdgesInLimits(const kaList<silEdge_t> &edges) {
	// Edges that no batch names are covered by this test alone.
	for (const silEdge_t &e : edges) {
		if (!InRange(e.plane1, 0, MD5R_CACHE_MAX_TRIS) || !InRange(e.plane2, 0, MD5R_CACHE_MAX_TRIS) ||
		    !InRange(e.vert1, 0, MD5R_CACHE_MAX_INDEX_VALUE) || !InRange(e.vert2, 0, MD5R_CACHE_MAX_INDEX_VALUE)) {
			return false;
		}
	}
	return true;
}

// Ranges that never fall and whose squares are exact.
bool R_MD5RCacheLevelsValid(const kaList<moMD5RLevelOfDetail> &levels) {
	// Starting at 0 refuses a negative first range, while equal neighbours pass: 512, 512, 1024 is
	// valid with squares 262144, 262144 and 1048576. The finite tests matter because a NaN would
	// get past the less-than comparison, and because a range such as 1e30 has a square too large
	// for a float.
	float previous = 0.0f;
	for (const moMD5RLevelOfDetail &level : levels) {
		if (!R_RenderModelCacheFloatIsFinite(level.rangeEnd) || level.rangeEnd < previous ||
		    !R_RenderModelCacheFloatIsFinite(level.rangeEndSquared) ||
		    level.rangeEndSquared != level.rangeEnd * level.rangeEnd) {
			return false;
		}
		previous = level.rangeEnd;
	}
	return true;
}

template <typename T>
void SwapValue(T &a, T &b) {
	T kept = a;
	a = b;
	b = kept;
}

} // namespace

int moRenderModelMD5R::LevelLoadCachePayloadType() const {
	return 3;
}

// Applies the reader's rules to the live model, so that what is written can be read back, and
// refuses the model otherwise. Some checks run between sections, so false can be returned after
// part of the payload has gone to the file; those bytes are then incomplete.
bool moRenderModelMD5R::WriteLevelLoadCachePayload(kaFile &file) const {
	const kaList<moMD5RVertexBufferDesc> &vbs = GetVertexBuffers();
	const kaList<moMD5RIndexBufferDesc> &ibs = GetIndexBuffers();
	const kaList<silEdge_t> &edges = GetSilhouetteEdges();
	const int numJoints = joints.Num();
	// The two pose lists must be as long as the joint list, because all three are written together
	// as one section.
	if (defaulted || purged || name.IsEmpty() || name.Length() > MD5R_CACHE_MAX_STRING ||
	    !R_MD5RCacheBoundsCanWrite(bounds) || version != 1 || (metadataOnly && !partiallyDecoded) ||
	    !InRange(source, MD5R_SOURCE_FILE, MD5R_SOURCE_PROC_WORLD) || vbs.Num() > MD5R_CACHE_MAX_LIST ||
	    ibs.Num() > MD5R_CACHE_MAX_LIST || edges.Num() > MD5R_CACHE_MAX_EDGES ||
	    levelsOfDetail.Num() > MD5R_CACHE_MAX_LIST || meshes.Num() > MD5R_CACHE_MAX_LIST ||
	    numJoints > MD5R_CACHE_MAX_LIST || defaultPose.Num() != numJoints || skinSpaceToLocalMats.Num() != numJoints) {
		return false;
	}
	kaRenderModelCacheWriter out(file);
	out.WriteUnsignedInt(MD5R_PAYLOAD_MAGIC);
	out.WriteInt(MD5R_PAYLOAD_VERSION);
	out.WriteString(name.c_str(), MD5R_CACHE_MAX_STRING);
	out.WriteUnsigned64(static_cast<uint64_t>(timestamp));
	out.WriteBounds(bounds);
	// Defaulted and purged are false whenever this point is reached; they are recorded so that the
	// reader can refuse a payload where they are set.
	for (bool b : {isStaticWorldModel, defaulted, purged, fastLoad, reloadable, procSky}) {
		out.WriteBool(b);
	}
	out.WriteString(commandLine.c_str(), MD5R_CACHE_MAX_STRING);
	out.WriteInt(version);
	out.WriteBool(metadataOnly);
	out.WriteBool(partiallyDecoded);
	out.WriteBool(hasSky);
	out.WriteInt(source);

	if (!R_ModelCacheWriteJoints(out, joints, defaultPose, skinSpaceToLocalMats, MD5R_CACHE_MAX_STRING)) {
		return false;
	}

	out.WriteInt(vbs.Num());
	for (int i = 0; i < vbs.Num() && out.IsGood(); i++) {
		R_MD5RCacheWriteVertexBuffer(out, vbs[i]);
	}
	out.WriteInt(ibs.Num());
	for (int i = 0; i < ibs.Num() && out.IsGood(); i++) {
		R_MD5RCacheWriteIndexBuffer(out, ibs[i]);
	}
	if (!R_MD5RCacheEdgesInLimits(edges)) {
		return false;
	}
	out.WriteInt(edges.Num());
	// Each edge goes out as its four ints, 16 bytes in all.
	out.WriteIntArray(reinterpret_cast<const int32_t *>(edges.Ptr()), edges.Num() * 4);

	if (!R_MD5RCacheLevelsValid(levelsOfDetail)) {
		return false;
	}
	out.WriteInt(levelsOfDetail.Num());
	for (const moMD5RLevelOfDetail &level : levelsOfDetail) {
		out.WriteFloat(level.rangeEnd);
		out.WriteFloat(level.rangeEndSquared);
	}

	out.WriteInt(meshes.Num());
	int64_t batchTotal = 0;
	md5rCacheScanBudget_t unlimited;
	for (int i = 0; i < meshes.Num() && out.IsGood(); i++) {
		const moMD5RMesh &mesh = meshes[i];
		batchTotal += mesh.primBatches.Num();
		// Each mesh is checked just before its record is written. The material must be resolved
		// under the recorded name, since that name is all the reader has to find it again.
		if (!R_MD5RCacheMaterialAnswers(mesh.material, mesh.materialName) || !R_MD5RCacheBoundsCanWrite(mesh.bounds) ||
		    !R_MD5RCacheValidateMesh(mesh, vbs, ibs, edges, numJoints, levelsOfDetail.Num(), unlimited) ||
		    batchTotal > MD5R_CACHE_MAX_BATCHES) {
			return false;
		}
		R_MD5RCacheWriteMesh(out, mesh);
	}
	return out.IsGood();
}

// Works in stages: decode everything into a temporary, look up the materials, build the surfaces
// or templates, compare the outcome with the recorded flags, then exchange contents. Each failure
// before the exchange simply returns, and the temporary goes away with whatever it had collected.
bool moRenderModelMD5R::ReadLevelLoadCachePayload(kaFile &file) {
	kaRenderModelCacheReader in(file);
	md5rCacheScanBudget_t scans(in);
	uint32_t magic = 0;
	int32_t payloadVersion = 0;
	if (!in.ReadUnsignedInt(magic) || magic != MD5R_PAYLOAD_MAGIC || !in.ReadInt(payloadVersion) ||
	    payloadVersion != MD5R_PAYLOAD_VERSION) {
		return false;
	}

	moRenderModelMD5R read;
	uint64_t stamp = 0;
	kaBounds recordedBounds;
	bool recordDefaulted = false;
	bool recordPurged = false;
	int32_t recordSource = 0;
	if (!in.ReadString(read.name, MD5R_CACHE_MAX_STRING) || read.name.IsEmpty() || !in.ReadUnsigned64(stamp) ||
	    !in.ReadBounds(recordedBounds, true) || !in.ReadBool(read.isStaticWorldModel) || !in.ReadBool(recordDefaulted) ||
	    !in.ReadBool(recordPurged) || !in.ReadBool(read.fastLoad) || !in.ReadBool(read.reloadable) ||
	    !in.ReadBool(read.procSky) || !in.ReadString(read.commandLine, MD5R_CACHE_MAX_STRING) ||
	    !in.ReadInt(read.version) || !in.ReadBool(read.metadataOnly) || !in.ReadBool(read.partiallyDecoded) ||
	    !in.ReadBool(read.hasSky) || !in.ReadInt(recordSource)) {
		return false;
	}
	// The source number is tested before it is cast to the enum. The other conditions mirror those
	// under which the writer refuses a model.
	if (recordDefaulted || recordPurged || read.version != 1 || !InRange(recordSource, 0, MD5R_SOURCE_PROC_WORLD) ||
	    (read.metadataOnly && !read.partiallyDecoded)) {
		return false;
	}
	read.timestamp = static_cast<int64_t>(stamp);
	read.bounds = recordedBounds;
	read.defaulted = false;
	read.purged = false;
	read.source = static_cast<moMD5RSource_t>(recordSource);
	// Kept apart from the temporary because building surfaces can change its flags;
	// partiallyDecoded is read back after GenerateStaticSurfaces to see what the build concluded.
	const bool recordedMetadataOnly = read.metadataOnly;
	const bool recordedPartial = read.partiallyDecoded;

	if (!R_ModelCacheReadJoints(in, read.joints, read.defaultPose, read.skinSpaceToLocalMats, MD5R_CACHE_MAX_LIST,
	                            MD5R_CACHE_MAX_STRING, MD5R_CHARGE_JOINT)) {
		return false;
	}
	const int numJoints = read.joints.Num();
	int count = 0;

	// Buffers: a vertex buffer record is at least 4 + 6 + 2 x 121 + 16 x 4 bytes, an index buffer's 14.
	if (!in.ReadCount(count, MD5R_CACHE_MAX_LIST, MD5R_CHARGE_VERTEX_BUFFER) ||
	    !in.HasBytes(static_cast<int64_t>(count) * 316)) {
		return false;
	}
	read.vertexBuffers.SetNum(count);
	for (int i = 0; i < count; i++) {
		if (!R_MD5RCacheReadVertexBuffer(in, read.vertexBuffers[i])) {
			return false;
		}
	}
	if (!in.ReadCount(count, MD5R_CACHE_MAX_LIST, MD5R_CHARGE_INDEX_BUFFER) ||
	    !in.HasBytes(static_cast<int64_t>(count) * 14)) {
		return false;
	}
	read.indexBuffers.SetNum(count);
	for (int i = 0; i < count; i++) {
		if (!R_MD5RCacheReadIndexBuffer(in, read.indexBuffers[i])) {
			return false;
		}
	}
	if (!in.ReadCount(count, MD5R_CACHE_MAX_EDGES, sizeof(silEdge_t)) || !in.HasBytes(static_cast<int64_t>(count) * 16)) {
		return false;
	}
	read.silhouetteEdges.SetNum(count);
	if (!in.ReadIntArray(reinterpret_cast<int32_t *>(read.silhouetteEdges.Ptr()), count * 4)) {
		return false;
	}
	if (!R_MD5RCacheEdgesInLimits(read.silhouetteEdges)) {
		return false;
	}

	if (!in.ReadCount(count, MD5R_CACHE_MAX_LIST, MD5R_CHARGE_LEVEL) || !in.HasBytes(static_cast<int64_t>(count) * 8)) {
		return false;
	}
	read.levelsOfDetail.SetNum(count);
	for (moMD5RLevelOfDetail &level : read.levelsOfDetail) {
		if (!in.ReadFloat(level.rangeEnd) || !in.ReadFloat(level.rangeEndSquared)) {
			return false;
		}
	}
	if (!R_MD5RCacheLevelsValid(read.levelsOfDetail)) {
		return false;
	}

	// Meshes: a record is at least 4 + 1 + 4 + 24 + 16 x 4 + 4 bytes.
	int numMeshes = 0;
	if (!in.ReadCount(numMeshes, MD5R_CACHE_MAX_LIST, MD5R_CHARGE_MESH) ||
	    !in.HasBytes(static_cast<int64_t>(numMeshes) * 101)) {
		return false;
	}
	read.meshes.SetNum(numMeshes);
	// Runs parallel to the meshes. The answers are held here until the whole payload has been
	// decoded, so no material is looked up for a payload that fails to parse.
	kaList<md5rMaterialBytes_t> materialBytes;
	materialBytes.SetNum(numMeshes);
	int batchTotal = 0;
	for (int i = 0; i < numMeshes; i++) {
		moMD5RMesh &mesh = read.meshes[i];
		// The builders must see the temporary's buffers and joints, so each mesh points at it for
		// now. The pointers are moved to the live model after the exchange.
		mesh.model = &read;
		// A mesh is validated as soon as it is read, which is why buffers, edges and levels come
		// before the meshes in the payload.
		if (!R_MD5RCacheReadMesh(in, mesh, materialBytes[i], numJoints, batchTotal) ||
		    !R_MD5RCacheValidateMesh(mesh, read.vertexBuffers, read.indexBuffers, read.silhouetteEdges, numJoints,
		                             read.levelsOfDetail.Num(), scans)) {
			return false;
		}
	}
	if (!in.IsGood()) {
		return false;
	}

	// What the recorded state says is decodable.
	const bool anyBuffers = read.vertexBuffers.Num() > 0 || read.indexBuffers.Num() > 0;
	// A metadata-only payload with neither buffers nor meshes describes nothing and is refused.
	if (!anyBuffers && recordedMetadataOnly && numMeshes == 0) {
		return false;
	}
	// For a model with no buffers and no meshes nothing is built and both derived flags stay
	// false, so such a payload is accepted only if it was recorded that way.
	const bool generate = anyBuffers || numMeshes > 0;
	// A metadata-only model builds no surfaces, so the limits on decoded size do not concern it.
	if (!recordedMetadataOnly) {
		for (const moMD5RMesh &mesh : read.meshes) {
			if (mesh.numDrawVerts > MD5R_CACHE_MAX_DECODED_DRAW_VERTS ||
			    mesh.numDrawIndices > MD5R_CACHE_MAX_DECODED_DRAW_INDICES) {
				return false;
			}
		}
	}

	// A material edited since the payload was written would rebuild something else.
	for (int i = 0; i < numMeshes; i++) {
		moMD5RMesh &mesh = read.meshes[i];
		// Without a declaration manager the pointer stays null and the payload is refused by the
		// test that follows.
		const kaMaterial *material =
		    declManager != nullptr ? declManager->FindMaterial(mesh.materialName.c_str(), true) : nullptr;
		if (!R_MD5RCacheMaterialAnswers(material, mesh.materialName) || !(md5rMaterialBytes_t(material) == materialBytes[i])) {
			return false;
		}
		mesh.material = material;
	}

	read.BuildLevelsOfDetail();

	if (!recordedMetadataOnly) {
		bool derivedMetadataOnly = false;
		bool derivedPartial = false;
		if (numJoints > 0) {
			if (generate) {
				// Counts the meshes that gave a template. Two out of three means partial but not
				// metadata-only. None means metadata-only, which contradicts the recorded state in
				// this branch and leads to refusal; that includes a jointed model with buffers but
				// no meshes.
				int built = 0;
				for (moMD5RMesh &mesh : read.meshes) {
					built += read.BuildDynamicMeshTemplate(mesh) ? 1 : 0;
				}
				derivedPartial = built != numMeshes;
				derivedMetadataOnly = built == 0;
			}
		} else if (generate) {
			if (!read.GenerateStaticSurfaces()) {
				return false;
			}
			derivedPartial = read.partiallyDecoded;
		}
		// The same data should decode to the same result as when it was written. A difference
		// means the model would not match its record, so it is given up while the live one is
		// still untouched.
		if (derivedMetadataOnly != recordedMetadataOnly || derivedPartial != recordedPartial) {
			return false;
		}
	}

	// Install: the rebuilt state as recorded, then everything exchanged with the live model; the
	// temporary takes the old contents away with it.
	read.bounds = recordedBounds;
	read.metadataOnly = recordedMetadataOnly;
	read.partiallyDecoded = recordedPartial;
	SwapLevelLoadCacheState(read);
	vertexBuffers.Swap(read.vertexBuffers);
	indexBuffers.Swap(read.indexBuffers);
	silhouetteEdges.Swap(read.silhouetteEdges);
	levelsOfDetail.Swap(read.levelsOfDetail);
	// This list is not in the payload; it comes from the rebuilding done on the temporary.
	meshesWithoutLod.Swap(read.meshesWithoutLod);
	meshes.Swap(read.meshes);
	joints.Swap(read.joints);
	defaultPose.Swap(read.defaultPose);
	skinSpaceToLocalMats.Swap(read.skinSpaceToLocalMats);
	SwapValue(commandLine, read.commandLine);
	SwapValue(version, read.version);
	SwapValue(metadataOnly, read.metadataOnly);
	SwapValue(partiallyDecoded, read.partiallyDecoded);
	SwapValue(hasSky, read.hasSky);
	SwapValue(source, read.source);
	// The model now owns complete buffers and edges, so its pointers to shared ones are dropped.
	sharedVertexBuffers = nullptr;
	sharedIndexBuffers = nullptr;
	sharedSilhouetteEdges = nullptr;
	// Until now the meshes pointed at the temporary, which ends with this function; left alone,
	// the pointers would dangle.
	for (moMD5RMesh &mesh : meshes) {
		mesh.model = this;
	}
	// Has to follow the exchange. Any earlier, it would purge the newly decoded contents instead
	// of the old ones.
	read.PurgeModel();
	return true;
}
