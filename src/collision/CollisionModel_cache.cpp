/*
 * Stores the compiled collision models of one source as a binary payload and builds them again
 * from it. Writing picks the models the source owns, numbers their trees in a plan, and serialises
 * them into memory before the file system gets the result. Loading runs the other way: the payload
 * is decoded into plain stages, checked against the material declarations, built into models, and
 * then swapped into the manager's table. Writer and decoder must agree field by field, so a change
 * of layout needs a new CM_CACHE_PAYLOAD_VERSION. Both streams remember a failure, which makes
 * later operations on them fail too.
 */
#include "collision/CollisionModel_cache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

#include "collision/CollisionModel_local.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"
#include "lib/strings/PathKey.h"
#include "renderer/materials/Material.h"

/*
==============================================================
	Fields and names
==============================================================
*/

kaStr CM_GeneratedCacheKey(unsigned int geometryChecksum, const char *ownerStamp) {
	// Both the writer and the loader build their key here, so a changed version, checksum or owner
	// stamp yields a different key. The checksum is padded to eight hex digits: 0x1a2b appears as
	// geometry=00001a2b.
	kaStr key = va("cm-payload=%u;cm-text=%s;geometry=%08x;owner=", CM_CACHE_PAYLOAD_VERSION, CM_CACHE_TEXT_VERSION,
	               geometryChecksum);
	// Appended, not formatted: a stamp may be longer than a formatting buffer.
	key += ownerStamp != nullptr ? ownerStamp : "";
	return key;
}

// The length is passed in because the reader checks raw bytes that have no terminator. With length
// 0 the text is not touched, so a null pointer is accepted there.
bool CM_IsSafeCacheText(const char *text, size_t length, bool allowEmpty) {
	if (length > static_cast<size_t>(CM_CACHE_MAX_TEXT)) {
		return false;
	}
	if (length == 0) {
		return allowEmpty;
	}
	for (size_t i = 0; i < length; i++) {
		// As a signed char, a byte of 128 or more would be negative and fail the test below;
		// unsigned, it passes. A zero byte inside the text is refused as a control character.
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c < 32 || c == 127) {
			return false;
		}
	}
	return true;
}

// The limit itself is accepted on both sides of zero. Infinity and NaN fail the first test.
bool CM_IsCacheCoordinate(float value) { return std::isfinite(value) && std::fabs(value) <= CM_CACHE_MAX_COORD; }

namespace {

// Must equal the length of CM_PROC_CLIP_PREFIX: it bounds the comparison and also marks where the
// digits begin.
const int CM_PROC_CLIP_PREFIX_LENGTH = 18;

// Smallest payload bytes of one element, for checking counts against what is left.
const int CM_CACHE_MIN_VERTEX = 12;
// Two vertex numbers, internal and numUsers take 16 bytes, the normal 12.
const int CM_CACHE_MIN_EDGE = 28;
// In stream order: edge count, three edge numbers, plane, bounds, a name of one character with its
// length, three ints and three texture coordinates, 97 bytes together. It must follow any change
// to WritePolygon.
const int CM_CACHE_MIN_POLYGON = 4 + 3 * 4 + 16 + 24 + 5 + 12 + 24;
// One plane and an empty material name make the smallest brush: 56 bytes.
const int CM_CACHE_MIN_BRUSH = 4 + 16 + 24 + 4 + 4 + 4;
// Plane type, distance, two children and two reference counts that are both zero.
const int CM_CACHE_MIN_NODE = 24;
// Slot, a one-character name, the primitive count, the convex byte, the five element counts, and
// the one node a model cannot do without: 58 bytes.
const int CM_CACHE_MIN_MODEL = 4 + 5 + 4 + 1 + 4 * 5 + CM_CACHE_MIN_NODE;

// Compares the prefix alone and minds case; ProcClipNumber judges what follows it.
bool IsProcClipName(const char *name) { return strncmp(name, CM_PROC_CLIP_PREFIX, CM_PROC_CLIP_PREFIX_LENGTH) == 0; }

// The number of a proc clip model name written without leading zeros and at most 2047, else -1.
int ProcClipNumber(const char *name) {
	if (!IsProcClipName(name)) {
		return -1;
	}
	const char *digits = name + CM_PROC_CLIP_PREFIX_LENGTH;
	const size_t length = strlen(digits);
	// After the prefix, "7" gives 7 and "0" gives 0, while "07" and "12345" give -1. Four digits
	// at most keep the value below 10000, so the sum cannot overflow.
	if (length == 0 || length > 4 || (digits[0] == '0' && length > 1)) {
		return -1;
	}
	int value = 0;
	for (size_t i = 0; i < length; i++) {
		if (digits[i] < '0' || digits[i] > '9') {
			return -1;
		}
		value = value * 10 + (digits[i] - '0');
	}
	return value < CM_MAX_MODELS ? value : -1;
}

bool IsSafeName(const char *name, bool allowEmpty) { return CM_IsSafeCacheText(name, strlen(name), allowEmpty); }


// What the models of one source are named by.
struct cmCacheSourceNames_t {
	// From "maps/foo.map" come the prefix "maps/foo/" and the world model name
	// "maps/foo/worldMap". Slashes are unified first so that the prefix has one form whichever
	// separator the source path used.
	explicit cmCacheSourceNames_t(const char *sourcePath) {
		kaStr stem = sourcePath;
		stem.BackSlashesToSlashes();
		stem.StripFileExtension();
		prefix = stem + "/";
		worldModel = stem + "/worldMap";
	}
	// The slash that ends the prefix keeps "maps/foo2/door" from counting as a model of
	// "maps/foo". A proc clip name does not mention its source, so it is accepted for whichever
	// source is asked about.
	bool Owns(const char *name) const {
		if (!IsSafeName(name, false)) {
			return false;
		}
		return IsProcClipName(name) || kaStr::IcmpnPath(name, prefix.c_str(), prefix.Length()) == 0;
	}
	bool IsWorldModel(const char *name) const { return kaStr::IcmpPath(name, worldModel.c_str()) == 0; }

	kaStr prefix;
	kaStr worldModel;
};

bool IsCachePlane(const kaPlane &plane) {
	return CM_IsCacheCoordinate(plane[0]) && CM_IsCacheCoordinate(plane[1]) && CM_IsCacheCoordinate(plane[2]) &&
	       CM_IsCacheCoordinate(plane.Dist());
}

bool IsCachePoint(const kaVec3 &v) {
	return CM_IsCacheCoordinate(v.x) && CM_IsCacheCoordinate(v.y) && CM_IsCacheCoordinate(v.z);
}

// Equal corners pass, since a polygon lying in an axial plane has bounds with no thickness.
bool IsCacheBounds(const kaBounds &b) {
	if (!IsCachePoint(b[0]) || !IsCachePoint(b[1])) {
		return false;
	}
	return b[0].x <= b[1].x && b[0].y <= b[1].y && b[0].z <= b[1].z;
}

bool IsCacheTexCoord(float value) { return std::isfinite(value) && std::fabs(value) <= CM_CACHE_MAX_TEXCOORD; }

// A brush without contents is refused, as is one carrying a forbidden bit.
bool IsCacheBrushContents(int contents) {
	return contents != 0 && (static_cast<unsigned int>(contents) & CM_CACHE_BRUSH_FORBIDDEN_CONTENTS) == 0;
}

// With no primitives declared, any number from 0 up passes here. WriteModel and ReadModel close
// that gap afterwards by refusing a model that has polygons or brushes but zero primitives.
bool IsPrimitiveNum(int primitiveNum, int numPrimitives) {
	return primitiveNum >= 0 && (numPrimitives == 0 || primitiveNum < numPrimitives);
}

// Edge numbers are signed. With 10 edges, -9 to -1 and 1 to 9 pass. INT_MIN is ruled out before
// std::abs, which cannot represent its positive value.
bool IsPolygonEdgeNum(int edgeNum, int numEdges) {
	// Edge 0 is reserved: no polygon walks it.
	return edgeNum != INT_MIN && edgeNum != 0 && std::abs(edgeNum) < numEdges;
}

}  // namespace

/*
==============================================================
	cmCacheWriter_t
==============================================================
*/

bool cmCacheWriter_t::WriteBytes(const void *data, int count) {
	// A failed writer stays failed and writes nothing more, so callers can emit a run of fields
	// without testing each result and look at good once at the end.
	if (!good) {
		return false;
	}
	if (count < 0 || bytesWritten + count > CM_CACHE_MAX_BYTES) {
		good = false;
		return false;
	}
	// A count of zero skips the file call, which also keeps the null pointer of an empty string
	// away from it.
	if (count > 0 && file->Write(data, count) != count) {
		good = false;
		return false;
	}
	bytesWritten += count;
	return true;
}

// Least significant byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
// ReadUnsignedInt puts it together the same way.
bool cmCacheWriter_t::WriteUnsignedInt(unsigned int value) {
	const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
	                                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
	return WriteBytes(bytes, 4);
}

bool cmCacheWriter_t::WriteInt(int value) { return WriteUnsignedInt(static_cast<unsigned int>(value)); }

bool cmCacheWriter_t::WriteByte(unsigned char value) { return WriteBytes(&value, 1); }

// A NaN or infinity fails the whole writer, because ReadFloat would refuse it on loading.
bool cmCacheWriter_t::WriteFloat(float value) {
	if (!std::isfinite(value)) {
		good = false;
		return false;
	}
	uint32_t bits;
	// Copies the bit pattern, so the value comes back exactly, negative zero included.
	memcpy(&bits, &value, sizeof(bits));
	return WriteUnsignedInt(bits);
}

// Stored as a length and the bytes, with no terminator. Null counts as empty text, which is an
// error unless allowEmpty is set.
bool cmCacheWriter_t::WriteString(const char *text, bool allowEmpty) {
	if (!good) {
		return false;
	}
	const size_t length = text != nullptr ? strlen(text) : 0;
	if (!CM_IsSafeCacheText(text, length, allowEmpty)) {
		good = false;
		return false;
	}
	return WriteInt(static_cast<int>(length)) && WriteBytes(text, static_cast<int>(length));
}

bool cmCacheWriter_t::WriteVec3(const kaVec3 &v) { return WriteFloat(v.x) && WriteFloat(v.y) && WriteFloat(v.z); }

bool cmCacheWriter_t::WritePlane(const kaPlane &plane) {
	return WriteVec3(plane.Normal()) && WriteFloat(plane.Dist());
}

bool cmCacheWriter_t::WriteBounds(const kaBounds &bounds) { return WriteVec3(bounds[0]) && WriteVec3(bounds[1]); }

/*
==============================================================
	cmCacheReader_t
==============================================================
*/

cmCacheReader_t::cmCacheReader_t(kaFile *file) : file(file) {
	// With no file the reader starts out failed, and every read after that returns false.
	if (file == nullptr) {
		good = false;
		return;
	}
	// The payload runs from the file's current position to its end, so a file that was already
	// partly read is accepted. Its size is checked before a single byte is fetched.
	length = file->Length();
	position = file->Tell();
	if (length < 0 || position < 0 || position > length || length - position > CM_CACHE_MAX_BYTES) {
		good = false;
	}
}

// Either fills all of out or fails. The request is compared with what is left before anything is
// copied, so a count running past the end is caught at once.
bool cmCacheReader_t::ReadBytes(void *out, int count) {
	if (!good) {
		return false;
	}
	if (count < 0 || count > BytesLeft() || bytesRead + count > CM_CACHE_MAX_BYTES) {
		return Fail();
	}
	unsigned char *dest = static_cast<unsigned char *>(out);
	while (count > 0) {
		if (bufferPos == bufferFill) {
			// fetched counts bytes taken from the file, bytesRead those handed to callers; the
			// difference is what still waits in the buffer.
			const int64_t unfetched = length - position - fetched;
			const int want = static_cast<int>(std::min<int64_t>(unfetched, BUFFER_SIZE));
			if (want <= 0) {
				return Fail();
			}
			// The buffer is allocated at the first fetch, so a reader that fails in its
			// constructor never needs it.
			if (buffer.empty()) {
				buffer.resize(BUFFER_SIZE);
			}
			// A short read is a failure: the length was known in advance, so the missing bytes
			// mean the file did not deliver what it reported.
			if (file->Read(buffer.data(), want) != want) {
				return Fail();
			}
			fetched += want;
			bufferPos = 0;
			bufferFill = want;
		}
		// A value may straddle two fills. With one byte buffered, a four-byte read copies that
		// one, refills, and copies the other three.
		const int n = std::min(count, bufferFill - bufferPos);
		memcpy(dest, buffer.data() + bufferPos, static_cast<size_t>(n));
		bufferPos += n;
		dest += n;
		count -= n;
		bytesRead += n;
	}
	return true;
}

bool cmCacheReader_t::ReadUnsignedInt(unsigned int &value) {
	unsigned char bytes[4];
	if (!ReadBytes(bytes, 4)) {
		return false;
	}
	// The casts come before the shifts: a byte of 128 or more promoted to int and shifted by 24
	// would run into the sign bit.
	value = static_cast<unsigned int>(bytes[0]) | (static_cast<unsigned int>(bytes[1]) << 8) |
	        (static_cast<unsigned int>(bytes[2]) << 16) | (static_cast<unsigned int>(bytes[3]) << 24);
	return true;
}

bool cmCacheReader_t::ReadInt(int &value) {
	unsigned int bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	value = static_cast<int>(bits);
	return true;
}

bool cmCacheReader_t::ReadByte(unsigned char &value) { return ReadBytes(&value, 1); }

bool cmCacheReader_t::ReadFloat(float &value) {
	unsigned int bits;
	if (!ReadUnsignedInt(bits)) {
		return false;
	}
	memcpy(&value, &bits, sizeof(value));
	// Refusing non-finite values here keeps the later range and order comparisons meaningful,
	// since a comparison with NaN is false either way.
	return std::isfinite(value) || Fail();
}

bool cmCacheReader_t::ReadVec3(kaVec3 &v) { return ReadFloat(v.x) && ReadFloat(v.y) && ReadFloat(v.z); }

// Adds up the memory that the decoded data will need, so a payload is refused before it grows past
// the budget.
bool cmCacheReader_t::Charge(uint64_t bytes) {
	if (!good) {
		return false;
	}
	// Compares with what remains of the budget instead of adding first, so a huge request cannot
	// wrap around. With 100 allowed and 80 used, 20 is taken and 21 refused.
	if (bytes > static_cast<uint64_t>(CM_CACHE_STAGE_BUDGET - bytesStaged)) {
		return Fail();
	}
	bytesStaged += static_cast<int64_t>(bytes);
	return true;
}

// The caller's text changes only once the length, the budget and the characters have all passed.
bool cmCacheReader_t::ReadString(std::string &text, bool allowEmpty) {
	int count;
	if (!ReadInt(count)) {
		return false;
	}
	// This check must precede the read: count also bounds the copy into the fixed array below.
	if (count < 0 || count > CM_CACHE_MAX_TEXT || (count == 0 && !allowEmpty) || count > BytesLeft()) {
		return Fail();
	}
	if (!Charge(static_cast<uint64_t>(count))) {
		return false;
	}
	char bytes[CM_CACHE_MAX_TEXT];
	if (!ReadBytes(bytes, count)) {
		return false;
	}
	if (!CM_IsSafeCacheText(bytes, static_cast<size_t>(count), allowEmpty)) {
		return Fail();
	}
	text.assign(bytes, static_cast<size_t>(count));
	return true;
}

// Guards the resize or reserve that callers do next. The count must fit the maximum, then the
// bytes left, then the memory budget; charge is the size of one built element, minBytes its
// smallest stored form.
bool cmCacheReader_t::ReadCount(int &count, int maximum, size_t charge, int minBytes) {
	if (!ReadInt(count)) {
		return false;
	}
	if (count < 0 || count > maximum) {
		return Fail();
	}
	// Widened before multiplying so that the product cannot overflow an int. A claim of 1000 edges
	// needs 28000 bytes and is refused when 27999 are left.
	if (static_cast<int64_t>(count) * minBytes > BytesLeft()) {
		return Fail();
	}
	return Charge(static_cast<uint64_t>(count) * charge);
}

/*
==============================================================
	Writing
==============================================================
*/

namespace {

// One model's tree as the payload lists it: nodes breadth-first, primitives numbered as that
// walk first meets them.
struct cmCacheWritePlan_t {
	// The lists give the order of writing; the maps below give the position of a pointer in its
	// list. The two must grow together, or stored indices would name the wrong element.
	std::vector<cm_node_s *> nodes;
	std::vector<cm_polygon_s *> polygons;
	std::vector<cm_brush_s *> brushes;
	std::unordered_map<const cm_node_s *, int> nodeIndex;
	std::unordered_map<const cm_polygon_s *, int> polygonIndex;
	std::unordered_map<const cm_brush_s *, int> brushIndex;
	int64_t numPolygonRefs = 0;
	int64_t numBrushRefs = 0;
};

// Gives a primitive the next number when first met; false when one node lists it twice.
template<typename Primitive>
bool NumberReference(const Primitive *p, int nodeNum, std::vector<Primitive *> &list,
                     std::unordered_map<const Primitive *, int> &index, std::vector<int> &lastNode) {
	// A polygon listed by nodes 0 and 3 gets one number and passes twice, its lastNode entry going
	// from -1 to 0 to 3. Listed twice by node 3, it is found there already and fails. This works
	// because the caller finishes one node before it starts the next.
	auto found = index.find(p);
	int num;
	if (found == index.end()) {
		num = static_cast<int>(list.size());
		index.emplace(p, num);
		list.push_back(const_cast<Primitive *>(p));
		lastNode.push_back(-1);
	} else {
		num = found->second;
	}
	if (lastNode[static_cast<size_t>(num)] == nodeNum) {
		return false;
	}
	lastNode[static_cast<size_t>(num)] = nodeNum;
	return true;
}

// Walks the tree without changing the model and refuses what the decoder would refuse. The plan
// holds bare pointers, so the model must stay as it is until WriteModel has used them.
bool PlanModel(const kaCollisionModelLocal *model, cmCacheWritePlan_t &plan) {
	cm_node_s *root = model->rootNode;
	if (root == nullptr || root->parent != nullptr) {
		return false;
	}
	// The counts are checked against the allocated sizes and null arrays here, because WriteModel
	// then indexes those arrays without looking again.
	if (model->numVertices < 0 || model->numVertices > CM_CACHE_MAX_VERTICES ||
	    model->numVertices > model->maxVertices || (model->numVertices > 0 && model->vertices == nullptr)) {
		return false;
	}
	if (model->numEdges < 0 || model->numEdges > CM_CACHE_MAX_EDGES || model->numEdges > model->maxEdges ||
	    (model->numEdges > 0 && model->edges == nullptr)) {
		return false;
	}
	if (model->numPrimitives < 0 || model->numPrimitives > CM_CACHE_MAX_PRIMITIVES ||
	    !IsSafeName(model->name.c_str(), false)) {
		return false;
	}

	std::vector<int> depth;
	std::vector<int> polygonLastNode, brushLastNode;
	plan.nodes.push_back(root);
	plan.nodeIndex.emplace(root, 0);
	depth.push_back(0);
	// The list grows while it is walked, which is what makes the order breadth-first. An index is
	// used because push_back may move the storage and would invalidate an iterator.
	for (size_t i = 0; i < plan.nodes.size(); i++) {
		const cm_node_s *node = plan.nodes[i];
		const int nodeNum = static_cast<int>(i);
		if (!CM_IsCacheCoordinate(node->planeDist)) {
			return false;
		}
		// A plane type of -1 marks a leaf, which must have no children; 0 to 2 name the axis of a
		// split.
		if (node->planeType == -1) {
			if (node->children[0] != nullptr || node->children[1] != nullptr) {
				return false;
			}
		} else {
			// A split at the maximum depth is refused, since its children would lie one deeper. A
			// leaf at exactly that depth is accepted, as CheckTree accepts it.
			if (node->planeType < 0 || node->planeType > 2 || depth[i] >= CM_CACHE_MAX_TREE_DEPTH) {
				return false;
			}
			cm_node_s *c0 = node->children[0];
			cm_node_s *c1 = node->children[1];
			if (c0 == nullptr || c1 == nullptr || c0 == c1) {
				return false;
			}
			for (cm_node_s *child : {c0, c1}) {
				// The index is the list's size before the push below, so it matches the child's
				// position. Emplace fails for a node already met, which catches shared children
				// and cycles.
				if (child->parent != node || !plan.nodeIndex.emplace(child, static_cast<int>(plan.nodes.size())).second) {
					return false;
				}
				plan.nodes.push_back(child);
				depth.push_back(depth[i] + 1);
			}
			if (plan.nodes.size() > static_cast<size_t>(CM_CACHE_MAX_NODES)) {
				return false;
			}
		}
		for (const cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			// References without a polygon are skipped and not counted. WriteModel skips the same
			// ones, so its counts agree with the plan.
			if (ref->p == nullptr) {
				continue;
			}
			if (!NumberReference<cm_polygon_s>(ref->p, nodeNum, plan.polygons, plan.polygonIndex, polygonLastNode)) {
				return false;
			}
			plan.numPolygonRefs++;
		}
		for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			if (ref->b == nullptr) {
				continue;
			}
			if (!NumberReference<cm_brush_s>(ref->b, nodeNum, plan.brushes, plan.brushIndex, brushLastNode)) {
				return false;
			}
			plan.numBrushRefs++;
		}
		// Tested after each node, so the walk stops soon after a limit is passed.
		if (plan.polygons.size() > static_cast<size_t>(CM_CACHE_MAX_POLYGONS) ||
		    plan.brushes.size() > static_cast<size_t>(CM_CACHE_MAX_BRUSHES) ||
		    plan.numPolygonRefs > CM_CACHE_MAX_REFERENCES || plan.numBrushRefs > CM_CACHE_MAX_REFERENCES) {
			return false;
		}
	}

	// The builders count two nodes per split and leave the root out; the readers count every node.
	const int64_t numNodes = static_cast<int64_t>(plan.nodes.size());
	// A tree with one split has three nodes: a builder recorded 2, a model built from a cache 3.
	// Both are accepted, which lets a loaded model be written again.
	if (numNodes != model->numNodes && numNodes != static_cast<int64_t>(model->numNodes) + 1) {
		return false;
	}
	// The model's own counters must match what the walk found; a difference means the tree and its
	// bookkeeping disagree, and the model is not written.
	return static_cast<int64_t>(plan.polygons.size()) == model->numPolygons &&
	       static_cast<int64_t>(plan.brushes.size()) == model->numBrushes &&
	       plan.numPolygonRefs == model->numPolygonRefs && plan.numBrushRefs == model->numBrushRefs;
}

bool WritePolygon(cmCacheWriter_t &w, const kaCollisionModelLocal *model, const cm_polygon_s *p,
                  std::vector<int> &features) {
	// A false return can leave part of the polygon in the stream. That does no harm, because the
	// whole in-memory payload is then dropped.
	if (p->material == nullptr || p->numEdges < 3 || p->numEdges > CM_MAX_POLYGON_EDGES || !IsCachePlane(p->plane) ||
	    !IsCacheBounds(p->bounds) || p->featureIndex < 1 || !IsPrimitiveNum(p->primitiveNum, model->numPrimitives)) {
		return false;
	}
	const char *materialName = p->material->GetName();
	if (materialName == nullptr || !IsSafeName(materialName, false)) {
		return false;
	}
	// Collected for WriteModel, which checks that feature indices are unique within the model.
	features.push_back(p->featureIndex);
	w.WriteInt(p->numEdges);
	for (int i = 0; i < p->numEdges; i++) {
		if (!IsPolygonEdgeNum(p->edges[i], model->numEdges)) {
			return false;
		}
		w.WriteInt(p->edges[i]);
	}
	w.WritePlane(p->plane);
	w.WriteBounds(p->bounds);
	// The material goes in by name, as a pointer means nothing in a later run; the decoder looks
	// the name up again.
	w.WriteString(materialName, false);
	w.WriteInt(p->contents);
	w.WriteInt(p->primitiveNum);
	w.WriteInt(p->featureIndex);
	for (const kaVec2 &st : p->texCoords) {
		if (!IsCacheTexCoord(st.x) || !IsCacheTexCoord(st.y)) {
			return false;
		}
		w.WriteFloat(st.x);
		w.WriteFloat(st.y);
	}
	// Reports any of the unchecked writes above that failed.
	return w.good;
}

bool WriteBrush(cmCacheWriter_t &w, const kaCollisionModelLocal *model, const cm_brush_s *b) {
	if (b->numPlanes < 1 || b->numPlanes > CM_CACHE_MAX_BRUSH_PLANES || !IsCacheBrushContents(b->contents) ||
	    !IsCacheBounds(b->bounds) || !IsPrimitiveNum(b->primitiveNum, model->numPrimitives)) {
		return false;
	}
	// A brush may lack a material, which is stored as empty text and read back as -1. A polygon
	// has no such choice.
	const char *materialName = b->material != nullptr ? b->material->GetName() : "";
	if (materialName == nullptr || !IsSafeName(materialName, true)) {
		return false;
	}
	w.WriteInt(b->numPlanes);
	for (int i = 0; i < b->numPlanes; i++) {
		if (!IsCachePlane(b->planes[i])) {
			return false;
		}
		w.WritePlane(b->planes[i]);
	}
	w.WriteBounds(b->bounds);
	w.WriteInt(b->contents);
	w.WriteString(materialName, true);
	w.WriteInt(b->primitiveNum);
	return w.good;
}

bool WriteModel(cmCacheWriter_t &w, int slot, const kaCollisionModelLocal *model, const cmCacheWritePlan_t &plan) {
	// The order of fields from here on is the one ReadModel expects. Vertices come before edges
	// and edges before polygons so that the decoder can check each index against a count it
	// already knows.
	w.WriteInt(slot);
	w.WriteString(model->name.c_str(), false);
	w.WriteInt(model->numPrimitives);
	w.WriteByte(model->isConvex ? 1 : 0);

	w.WriteInt(model->numVertices);
	for (int i = 0; i < model->numVertices; i++) {
		if (!IsCachePoint(model->vertices[i].p)) {
			return false;
		}
		w.WriteVec3(model->vertices[i].p);
	}

	w.WriteInt(model->numEdges);
	for (int i = 0; i < model->numEdges; i++) {
		const cm_modelEdge_s &e = model->edges[i];
		if (e.vertexNum[0] < 0 || e.vertexNum[0] >= model->numVertices || e.vertexNum[1] < 0 ||
		    e.vertexNum[1] >= model->numVertices || !IsCachePoint(e.normal)) {
			return false;
		}
		w.WriteInt(e.vertexNum[0]);
		w.WriteInt(e.vertexNum[1]);
		w.WriteInt(e.internal);
		w.WriteInt(e.numUsers);
		w.WriteVec3(e.normal);
	}

	std::vector<int> features;
	w.WriteInt(static_cast<int>(plan.polygons.size()));
	for (const cm_polygon_s *p : plan.polygons) {
		if (!WritePolygon(w, model, p, features)) {
			return false;
		}
	}
	// Sorting brings equal indices together, so one pass over neighbours finds a duplicate: 4, 9,
	// 4 becomes 4, 4, 9.
	std::sort(features.begin(), features.end());
	if (std::adjacent_find(features.begin(), features.end()) != features.end()) {
		return false;
	}

	w.WriteInt(static_cast<int>(plan.brushes.size()));
	for (const cm_brush_s *b : plan.brushes) {
		if (!WriteBrush(w, model, b)) {
			return false;
		}
	}
	// IsPrimitiveNum let any number through when the model declares no primitives, so the
	// combination is refused here.
	if ((!plan.polygons.empty() || !plan.brushes.empty()) && model->numPrimitives == 0) {
		return false;
	}

	w.WriteInt(static_cast<int>(plan.nodes.size()));
	for (const cm_node_s *node : plan.nodes) {
		w.WriteInt(node->planeType);
		w.WriteFloat(node->planeDist);
		for (const cm_node_s *child : node->children) {
			// Children go in as positions in the plan's node list, with -1 for both children of a
			// leaf.
			w.WriteInt(child != nullptr ? plan.nodeIndex.at(child) : -1);
		}
		// The count precedes the references in the stream, and a linked list does not know its
		// length, so the list is walked twice.
		int count = 0;
		for (const cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			count += ref->p != nullptr ? 1 : 0;
		}
		w.WriteInt(count);
		for (const cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			if (ref->p != nullptr) {
				w.WriteInt(plan.polygonIndex.at(ref->p));
			}
		}
		count = 0;
		for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			count += ref->b != nullptr ? 1 : 0;
		}
		w.WriteInt(count);
		for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			if (ref->b != nullptr) {
				w.WriteInt(plan.brushIndex.at(ref->b));
			}
		}
	}
	return w.good;
}

}  // namespace

void kaCollisionModelManagerLocal::WriteGeneratedCollisionCache(const char *sourcePath, unsigned int geometryChecksum,
                                                                const char *ownerStamp) {
	// Writing is optional: each refusal in this method returns quietly and leaves the models as
	// they were.
	if (sourcePath == nullptr || sourcePath[0] == '\0' || models == nullptr || fileSystem == nullptr ||
	    !fileSystem->GeneratedCacheWritesEnabled(GENERATED_CACHE_COLLISION)) {
		return;
	}
	const cmCacheSourceNames_t names(sourcePath);

	std::vector<int> slots;
	int worldModels = 0;
	std::set<std::string> seenNames;
	// Models without geometry and those of other sources are passed over; they do not stop the
	// rest from being written.
	for (int i = 0; i < maxModels && i < CM_MAX_MODELS; i++) {
		const kaCollisionModelLocal *model = models[i];
		if (model == nullptr || !model->HoldsGeometry() || !names.Owns(model->name.c_str())) {
			continue;
		}
		// The table slot is stored with the model, since loading puts it back in the same place.
		slots.push_back(i);
		worldModels += names.IsWorldModel(model->name.c_str()) ? 1 : 0;
		// The reader would refuse what it cannot install unambiguously.
		if (!seenNames.insert(Lib_PathCompareKey(model->name.c_str())).second) {
			// One clash of names gives up the whole cache, not just the second model.
			return;
		}
	}
	// Exactly one world model is required, because the decoder refuses a payload without one and
	// one with two.
	if (slots.empty() || slots.size() > static_cast<size_t>(CM_CACHE_MAX_MODELS) || worldModels != 1) {
		return;
	}

	// The payload is assembled in memory, so the file system sees nothing until all models have
	// passed.
	kaFile_Memory file("generated-collision-cache-payload");
	cmCacheWriter_t w(&file);
	w.WriteUnsignedInt(CM_CACHE_MAGIC);
	w.WriteUnsignedInt(CM_CACHE_PAYLOAD_VERSION);
	// A reserved word; the decoder insists that it is zero.
	w.WriteUnsignedInt(0);
	w.WriteUnsignedInt(geometryChecksum);
	w.WriteInt(static_cast<int>(slots.size()));
	for (int slot : slots) {
		cmCacheWritePlan_t plan;
		// A fresh plan per model starts the numbering at 0 again. If one model cannot be written,
		// none are: a partial set would look complete to the loader.
		if (!PlanModel(models[slot], plan) || !WriteModel(w, slot, models[slot], plan)) {
			return;
		}
	}
	if (!w.good || w.bytesWritten < 1 || w.bytesWritten > CM_CACHE_MAX_BYTES || file.GetDataPtr() == nullptr) {
		return;
	}
	const kaStr key = CM_GeneratedCacheKey(geometryChecksum, ownerStamp);
	fileSystem->WriteGeneratedCache(GENERATED_CACHE_COLLISION, sourcePath, CM_CACHE_PAYLOAD_VERSION, key.c_str(),
	                                file.GetDataPtr(), static_cast<unsigned int>(file.Length()));
}

/*
==============================================================
	Reading: everything is staged and checked before a model is made
==============================================================
*/

namespace {

// The stage keeps internal and numUsers as ints so that their range can be checked before
// BuildModel narrows them to unsigned short.
struct cmCacheEdgeStage_t {
	int vertexNum[2];
	int internal;
	int numUsers;
	kaVec3 normal;
};

// Edge numbers live in one array shared by the model's polygons, found by first index and count.
// An index stays right while that array grows; a pointer would not.
struct cmCachePolygonStage_t {
	int firstEdge;   // into the model stage's polygonEdges
	int numEdges;
	kaPlane plane;
	kaBounds bounds;
	int material;    // into the decoder's material names
	int contents;
	int primitiveNum;
	int featureIndex;
	kaVec2 texCoords[3];
};

struct cmCacheBrushStage_t {
	int firstPlane;   // into the model stage's brushPlanes
	int numPlanes;
	kaBounds bounds;
	int contents;
	int material;     // -1: none
	int primitiveNum;
};

// Polygon and brush references share one array. For a first node with two polygons and one brush,
// the polygon range starts at 0 with length 2 and the brush range at 2 with length 1.
struct cmCacheNodeStage_t {
	int planeType;
	float planeDist;
	int children[2];
	int firstPolygonRef;   // into the model stage's references
	int numPolygonRefs;
	int firstBrushRef;
	int numBrushRefs;
};

struct cmCacheModelStage_t {
	int slot = 0;
	std::string name;
	int numPrimitives = 0;
	bool isConvex = false;
	std::vector<kaVec3> vertices;
	std::vector<cmCacheEdgeStage_t> edges;
	std::vector<int> polygonEdges;
	std::vector<cmCachePolygonStage_t> polygons;
	std::vector<kaPlane> brushPlanes;
	std::vector<cmCacheBrushStage_t> brushes;
	std::vector<int> references;
	std::vector<cmCacheNodeStage_t> nodes;
};

// Decode must succeed before CheckDeclarations is called, and that in turn before materials is
// read. One decoder serves one payload, since the sets of seen slots and names are not reset.
class cmCacheDecoder_t {
public:
	cmCacheDecoder_t(const char *sourcePath, unsigned int geometryChecksum)
		: names(sourcePath), geometryChecksum(geometryChecksum) {}

	// The whole payload, every rule but those of the declarations.
	bool Decode(kaFile *file);
	// Proc clip numbering and materials; sets the number of proc clip models.
	bool CheckDeclarations(int &numProcClipModels);

	std::vector<cmCacheModelStage_t> stages;
	std::vector<const kaMaterial *> materials;   // by material name, once checked

private:
	bool ReadModel(cmCacheReader_t &r, cmCacheModelStage_t &m);
	bool ReadPolygon(cmCacheReader_t &r, cmCacheModelStage_t &m);
	bool ReadBrush(cmCacheReader_t &r, cmCacheModelStage_t &m);
	bool ReadNodes(cmCacheReader_t &r, cmCacheModelStage_t &m);
	bool CheckTree(const cmCacheModelStage_t &m) const;
	int MaterialIndex(const std::string &name);
	const kaMaterial *ResolveMaterial(int index);

	cmCacheSourceNames_t names;
	unsigned int geometryChecksum;
	// Slots and model names must be unique across the payload, so both records outlive the reading
	// of a single model.
	bool slotUsed[CM_CACHE_MAX_MODELS] = {};
	std::set<std::string> modelNames;
	bool worldSeen = false;
	// Material names repeat across thousands of polygons: each is kept and looked up once.
	std::vector<std::string> materialNames;
	std::unordered_map<std::string, int> materialIndex;
	// Tells a material that was looked up and not found from one not tried yet, as both are null
	// in materials.
	std::vector<char> materialLookedUp;
};

bool cmCacheDecoder_t::Decode(kaFile *file) {
	cmCacheReader_t r(file);
	unsigned int magic, version, reserved, checksum;
	int count;
	// The tests run left to right and stop at the first failure, so no value is compared before it
	// was read. A payload for other geometry ends here, before any model is decoded.
	if (!r.ReadUnsignedInt(magic) || magic != CM_CACHE_MAGIC || !r.ReadUnsignedInt(version) ||
	    version != CM_CACHE_PAYLOAD_VERSION || !r.ReadUnsignedInt(reserved) || reserved != 0 ||
	    !r.ReadUnsignedInt(checksum) || checksum != geometryChecksum ||
	    !r.ReadCount(count, CM_CACHE_MAX_MODELS, sizeof(kaCollisionModelLocal), CM_CACHE_MIN_MODEL) || count < 1) {
		return false;
	}
	stages.resize(static_cast<size_t>(count));
	for (cmCacheModelStage_t &m : stages) {
		if (!ReadModel(r, m)) {
			return false;
		}
	}
	// Bytes left over after the last model are refused, as they show that the counts and the
	// content disagree.
	return r.good && worldSeen && r.BytesLeft() == 0;
}

// Numbers names in the order first met. Spelling counts exactly, so two names that differ in case
// get two entries.
int cmCacheDecoder_t::MaterialIndex(const std::string &name) {
	auto found = materialIndex.find(name);
	if (found != materialIndex.end()) {
		return found->second;
	}
	const int index = static_cast<int>(materialNames.size());
	materialNames.push_back(name);
	materialIndex.emplace(name, index);
	return index;
}

bool cmCacheDecoder_t::ReadModel(cmCacheReader_t &r, cmCacheModelStage_t &m) {
	// The range test comes before slotUsed is indexed with the value just read.
	if (!r.ReadInt(m.slot) || m.slot < 0 || m.slot >= CM_CACHE_MAX_MODELS || slotUsed[m.slot]) {
		return false;
	}
	slotUsed[m.slot] = true;
	// Names are unique as the table compares them, or installing would leave one model shadowing another.
	if (!r.ReadString(m.name, false) || !names.Owns(m.name.c_str()) ||
	    !modelNames.insert(Lib_PathCompareKey(m.name.c_str())).second) {
		return false;
	}
	if (names.IsWorldModel(m.name.c_str())) {
		if (worldSeen) {
			return false;
		}
		worldSeen = true;
	}
	unsigned char convex;
	// The convex flag must be exactly 0 or 1; other bytes are refused instead of being read as
	// true.
	if (!r.ReadInt(m.numPrimitives) || m.numPrimitives < 0 || m.numPrimitives > CM_CACHE_MAX_PRIMITIVES ||
	    !r.ReadByte(convex) || convex > 1) {
		return false;
	}
	m.isConvex = convex != 0;

	int count;
	if (!r.ReadCount(count, CM_CACHE_MAX_VERTICES, sizeof(cm_vertex_s), CM_CACHE_MIN_VERTEX)) {
		return false;
	}
	m.vertices.resize(static_cast<size_t>(count));
	for (kaVec3 &v : m.vertices) {
		if (!r.ReadVec3(v) || !IsCachePoint(v)) {
			return false;
		}
	}

	if (!r.ReadCount(count, CM_CACHE_MAX_EDGES, sizeof(cm_modelEdge_s), CM_CACHE_MIN_EDGE)) {
		return false;
	}
	m.edges.resize(static_cast<size_t>(count));
	const int numVertices = static_cast<int>(m.vertices.size());
	for (cmCacheEdgeStage_t &e : m.edges) {
		// Each index is bounded by the vertices already read. The limits on internal and numUsers
		// are applied here because BuildModel casts both without a test.
		if (!r.ReadInt(e.vertexNum[0]) || e.vertexNum[0] < 0 || e.vertexNum[0] >= numVertices ||
		    !r.ReadInt(e.vertexNum[1]) || e.vertexNum[1] < 0 || e.vertexNum[1] >= numVertices ||
		    !r.ReadInt(e.internal) || e.internal < 0 || e.internal > CM_CACHE_MAX_EDGE_USERS ||
		    !r.ReadInt(e.numUsers) || e.numUsers < 0 || e.numUsers > CM_CACHE_MAX_EDGE_USERS ||
		    !r.ReadVec3(e.normal) || !IsCachePoint(e.normal)) {
			return false;
		}
	}

	// The charge covers a polygon without edges; ReadPolygon charges those as it learns how many
	// there are.
	if (!r.ReadCount(count, CM_CACHE_MAX_POLYGONS, CM_PolygonSize(0), CM_CACHE_MIN_POLYGON)) {
		return false;
	}
	// Reserved, not resized: ReadPolygon appends a polygon once all of it has passed.
	m.polygons.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		if (!ReadPolygon(r, m)) {
			return false;
		}
	}
	std::vector<int> features;
	features.reserve(m.polygons.size());
	for (const cmCachePolygonStage_t &p : m.polygons) {
		features.push_back(p.featureIndex);
	}
	std::sort(features.begin(), features.end());
	if (std::adjacent_find(features.begin(), features.end()) != features.end()) {
		return false;
	}

	if (!r.ReadCount(count, CM_CACHE_MAX_BRUSHES, CM_BrushSize(0), CM_CACHE_MIN_BRUSH)) {
		return false;
	}
	m.brushes.reserve(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		if (!ReadBrush(r, m)) {
			return false;
		}
	}
	// Repeats the writer's rule: with numPrimitives at 0, the primitive numbers read above were
	// not bounded at all.
	if ((!m.polygons.empty() || !m.brushes.empty()) && m.numPrimitives == 0) {
		return false;
	}
	// The nodes come last, since their references are checked against the polygons and brushes,
	// and CheckTree needs the bounds of both.
	return ReadNodes(r, m) && CheckTree(m);
}

bool cmCacheDecoder_t::ReadPolygon(cmCacheReader_t &r, cmCacheModelStage_t &m) {
	cmCachePolygonStage_t p;
	if (!r.ReadCount(p.numEdges, CM_MAX_POLYGON_EDGES, sizeof(int), 4) || p.numEdges < 3) {
		return false;
	}
	// Taken before the loop appends, so it points at this polygon's first edge number. If 7
	// numbers are stored already, a triangle gets 7 and fills 7 to 9.
	p.firstEdge = static_cast<int>(m.polygonEdges.size());
	const int numEdges = static_cast<int>(m.edges.size());
	for (int i = 0; i < p.numEdges; i++) {
		int edgeNum;
		if (!r.ReadInt(edgeNum) || !IsPolygonEdgeNum(edgeNum, numEdges)) {
			return false;
		}
		m.polygonEdges.push_back(edgeNum);
	}
	kaVec3 normal;
	float dist;
	if (!r.ReadVec3(normal) || !r.ReadFloat(dist)) {
		return false;
	}
	p.plane.SetNormal(normal);
	p.plane.SetDist(dist);
	if (!IsCachePlane(p.plane) || !r.ReadVec3(p.bounds[0]) || !r.ReadVec3(p.bounds[1]) || !IsCacheBounds(p.bounds)) {
		return false;
	}
	std::string material;
	if (!r.ReadString(material, false)) {
		return false;
	}
	p.material = MaterialIndex(material);
	// The contents are taken as read; CheckDeclarations later compares them with the material's
	// own flags.
	if (!r.ReadInt(p.contents) || !r.ReadInt(p.primitiveNum) || !IsPrimitiveNum(p.primitiveNum, m.numPrimitives) ||
	    !r.ReadInt(p.featureIndex) || p.featureIndex < 1) {
		return false;
	}
	for (kaVec2 &st : p.texCoords) {
		if (!r.ReadFloat(st.x) || !r.ReadFloat(st.y) || !IsCacheTexCoord(st.x) || !IsCacheTexCoord(st.y)) {
			return false;
		}
	}
	m.polygons.push_back(p);
	return true;
}

bool cmCacheDecoder_t::ReadBrush(cmCacheReader_t &r, cmCacheModelStage_t &m) {
	cmCacheBrushStage_t b;
	if (!r.ReadCount(b.numPlanes, CM_CACHE_MAX_BRUSH_PLANES, sizeof(kaPlane), 16) || b.numPlanes < 1) {
		return false;
	}
	b.firstPlane = static_cast<int>(m.brushPlanes.size());
	for (int i = 0; i < b.numPlanes; i++) {
		kaVec3 normal;
		float dist;
		if (!r.ReadVec3(normal) || !r.ReadFloat(dist)) {
			return false;
		}
		kaPlane plane;
		plane.SetNormal(normal);
		plane.SetDist(dist);
		if (!IsCachePlane(plane)) {
			return false;
		}
		m.brushPlanes.push_back(plane);
	}
	if (!r.ReadVec3(b.bounds[0]) || !r.ReadVec3(b.bounds[1]) || !IsCacheBounds(b.bounds) || !r.ReadInt(b.contents) ||
	    !IsCacheBrushContents(b.contents)) {
		return false;
	}
	std::string material;
	if (!r.ReadString(material, true)) {
		return false;
	}
	// An empty name never enters the material table, so -1 is the one sign of a brush without
	// material.
	b.material = material.empty() ? -1 : MaterialIndex(material);
	if (!r.ReadInt(b.primitiveNum) || !IsPrimitiveNum(b.primitiveNum, m.numPrimitives)) {
		return false;
	}
	m.brushes.push_back(b);
	return true;
}

// Reads the nodes and their reference lists, checking the references but not the child numbers.
// CheckTree must therefore run before children are followed.
bool cmCacheDecoder_t::ReadNodes(cmCacheReader_t &r, cmCacheModelStage_t &m) {
	int count;
	if (!r.ReadCount(count, CM_CACHE_MAX_NODES, sizeof(cm_node_s), CM_CACHE_MIN_NODE) || count < 1) {
		return false;
	}
	m.nodes.resize(static_cast<size_t>(count));
	// Which node last listed each primitive: a node lists each once, and every one is listed.
	std::vector<int> polygonSeen(m.polygons.size(), -1);
	std::vector<int> brushSeen(m.brushes.size(), -1);
	// Serves polygons and brushes alike. A node cannot list more primitives than the model has, so
	// the size of seen is the maximum count. Comparing with nodeNum finds a repeat within one node
	// while letting other nodes list the same primitive.
	auto readReferences = [&](std::vector<int> &seen, size_t charge, int nodeNum, int &first, int &num) {
		if (!r.ReadCount(num, static_cast<int>(seen.size()), charge, 4)) {
			return false;
		}
		first = static_cast<int>(m.references.size());
		for (int j = 0; j < num; j++) {
			int index;
			if (!r.ReadInt(index) || index < 0 || index >= static_cast<int>(seen.size()) || seen[index] == nodeNum) {
				return false;
			}
			seen[index] = nodeNum;
			m.references.push_back(index);
		}
		return true;
	};
	for (int i = 0; i < count; i++) {
		cmCacheNodeStage_t &node = m.nodes[static_cast<size_t>(i)];
		if (!r.ReadInt(node.planeType) || !r.ReadFloat(node.planeDist) || !r.ReadInt(node.children[0]) ||
		    !r.ReadInt(node.children[1]) ||
		    !readReferences(polygonSeen, sizeof(cm_polygonRef_s), i, node.firstPolygonRef, node.numPolygonRefs) ||
		    !readReferences(brushSeen, sizeof(cm_brushRef_s), i, node.firstBrushRef, node.numBrushRefs)) {
			return false;
		}
	}
	// An entry still at -1 belongs to a primitive that no node lists. It would be built but could
	// not be reached from the tree.
	for (int seen : polygonSeen) {
		if (seen < 0) {
			return false;
		}
	}
	for (int seen : brushSeen) {
		if (seen < 0) {
			return false;
		}
	}
	return true;
}

// One binary tree rooted at node 0, shallow enough for the recursive walkers, in which every
// reference lies where the walkers that clear a primitive's references before freeing it look
// for it: otherwise freeing the model would free a primitive twice.
bool cmCacheDecoder_t::CheckTree(const cmCacheModelStage_t &m) const {
	const int count = static_cast<int>(m.nodes.size());
	// Filled from the splits. A second claim on a child fails below, so no node ends up with two
	// parents.
	std::vector<int> parent(static_cast<size_t>(count), -1);
	for (int i = 0; i < count; i++) {
		const cmCacheNodeStage_t &node = m.nodes[static_cast<size_t>(i)];
		if (!CM_IsCacheCoordinate(node.planeDist)) {
			return false;
		}
		if (node.planeType == -1) {
			if (node.children[0] != -1 || node.children[1] != -1) {
				return false;
			}
			continue;
		}
		if (node.planeType < 0 || node.planeType > 2) {
			return false;
		}
		for (int child : node.children) {
			// Child 0 is refused because the root has no parent.
			if (child < 1 || child >= count || child == i || parent[static_cast<size_t>(child)] != -1) {
				return false;
			}
			parent[static_cast<size_t>(child)] = i;
		}
	}
	// Having one parent each is not proof of one tree. With node 0 a leaf, node 1 holding 2 and 3,
	// and node 2 holding 1 and 4, this loop passes although nothing hangs from the root. The count
	// of visited nodes at the end catches that.
	for (int i = 1; i < count; i++) {
		if (parent[static_cast<size_t>(i)] < 0) {
			return false;
		}
	}

	// Depth first from the root. A primitive reaches child 0 of a split when its maximum on the
	// axis is at or above the split, child 1 when its minimum is at or below it; a brush is
	// cleared at the first node that holds it, so none may hold it again further down.
	struct entry_t {
		int node;
		int depth;
		// Set on the second stack entry of a node, which is popped when its subtree is finished
		// and undoes the brush marks.
		bool leaving;
		float lo[3];   // a primitive needs its maximum at or above these
		float hi[3];   // and its minimum at or below these
	};
	// Touching counts as reaching: a box whose maximum equals the lower limit still passes.
	auto reaches = [](const kaBounds &b, const entry_t &e) {
		for (int a = 0; a < 3; a++) {
			if (b[1][a] < e.lo[a] || b[0][a] > e.hi[a]) {
				return false;
			}
		}
		return true;
	};
	std::vector<char> visited(static_cast<size_t>(count), 0);
	// Marks the brushes held by the nodes between the root and the current one. A brush may appear
	// in separate branches, but not twice along one path.
	std::vector<char> brushOnPath(m.brushes.size(), 0);
	std::vector<entry_t> stack;
	const float inf = std::numeric_limits<float>::infinity();
	// The root sets no limits, so infinite ones let any finite box through.
	entry_t root = {0, 0, false, {-inf, -inf, -inf}, {inf, inf, inf}};
	stack.push_back(root);
	int numVisited = 0;
	while (!stack.empty()) {
		const entry_t e = stack.back();
		stack.pop_back();
		const cmCacheNodeStage_t &node = m.nodes[static_cast<size_t>(e.node)];
		const int *brushRefs = m.references.data() + node.firstBrushRef;
		// Taking the marks off here lets a sibling branch list the same brushes.
		if (e.leaving) {
			for (int j = 0; j < node.numBrushRefs; j++) {
				brushOnPath[static_cast<size_t>(brushRefs[j])] = 0;
			}
			continue;
		}
		if (visited[static_cast<size_t>(e.node)] || e.depth > CM_CACHE_MAX_TREE_DEPTH) {
			return false;
		}
		visited[static_cast<size_t>(e.node)] = 1;
		numVisited++;
		const int *polygonRefs = m.references.data() + node.firstPolygonRef;
		for (int j = 0; j < node.numPolygonRefs; j++) {
			if (!reaches(m.polygons[static_cast<size_t>(polygonRefs[j])].bounds, e)) {
				return false;
			}
		}
		for (int j = 0; j < node.numBrushRefs; j++) {
			const size_t b = static_cast<size_t>(brushRefs[j]);
			if (brushOnPath[b] || !reaches(m.brushes[b].bounds, e)) {
				return false;
			}
			brushOnPath[b] = 1;
		}
		// Pushed before the children, so it comes off the stack after both of their subtrees.
		entry_t leave = e;
		leave.leaving = true;
		stack.push_back(leave);
		if (node.planeType != -1) {
			entry_t child = e;
			child.depth = e.depth + 1;
			child.node = node.children[1];
			// For a split on x at 64, child 1 gets an upper limit of 64: a box starting at x = 70
			// cannot be listed there. The tighter of the old and new limit is kept.
			child.hi[node.planeType] = std::min(e.hi[node.planeType], node.planeDist);
			stack.push_back(child);
			child = e;
			child.depth = e.depth + 1;
			child.node = node.children[0];
			// Child 0 of the same split gets 64 as its lower limit, which rules out a box ending
			// at x = 50. A box from 60 to 70 passes on both sides.
			child.lo[node.planeType] = std::max(e.lo[node.planeType], node.planeDist);
			stack.push_back(child);
		}
	}
	// Fewer visits than nodes means that some of them cannot be reached from the root.
	return numVisited == count;
}

const kaMaterial *cmCacheDecoder_t::ResolveMaterial(int index) {
	// Sized on the first call, which relies on decoding being over: a name added later would
	// change the size and wipe the results so far.
	if (materials.size() != materialNames.size()) {
		materials.assign(materialNames.size(), nullptr);
		materialLookedUp.assign(materialNames.size(), 0);
	}
	const size_t i = static_cast<size_t>(index);
	if (!materialLookedUp[i]) {
		materialLookedUp[i] = 1;
		const kaMaterial *material = declManager->FindMaterial(materialNames[i].c_str(), true);
		// The material returned must bear the requested name; one with another name is treated as
		// not found, and the entry stays null.
		if (material != nullptr && kaStr::IcmpPath(material->GetName(), materialNames[i].c_str()) == 0) {
			materials[i] = material;
		}
	}
	return materials[i];
}

bool cmCacheDecoder_t::CheckDeclarations(int &numProcClipModels) {
	bool numberSeen[CM_MAX_MODELS] = {};
	int seen = 0;
	// Starting at -1 lets a payload without proc clip models pass, as 0 equals 0 below. Numbers 0,
	// 1 and 3 give 4 against a count of 3 and are refused.
	int highest = -1;
	for (const cmCacheModelStage_t &m : stages) {
		const int number = ProcClipNumber(m.name.c_str());
		if (number < 0) {
			continue;
		}
		// Proc clip number 0 must sit in slot 1, number 1 in slot 2, and so on.
		if (m.slot != number + 1 || numberSeen[number]) {
			return false;
		}
		numberSeen[number] = true;
		seen++;
		highest = std::max(highest, number);
	}
	// Distinct numbers, the highest one less than their count: exactly 0 to K - 1.
	if (highest + 1 != seen) {
		return false;
	}
	numProcClipModels = seen;

	if (declManager == nullptr) {
		return false;
	}
	for (const cmCacheModelStage_t &m : stages) {
		for (const cmCachePolygonStage_t &p : m.polygons) {
			const kaMaterial *material = ResolveMaterial(p.material);
			// The polygon's stored contents came from an earlier run. If the declaration gives
			// other flags now, the cached polygons are out of date and the payload is refused.
			if (material == nullptr || material->GetContentFlags() != p.contents) {
				return false;
			}
		}
	}
	for (const cmCacheModelStage_t &m : stages) {
		for (const cmCacheBrushStage_t &b : m.brushes) {
			// A brush needs its named material to exist; its contents are not compared with the
			// material's.
			if (b.material >= 0 && ResolveMaterial(b.material) == nullptr) {
				return false;
			}
		}
	}
	return true;
}

// Decoded models not yet in the table die with it.
class cmDecodedModels_t {
public:
	explicit cmDecodedModels_t(kaCollisionModelManagerLocal &cm) : cm(cm) {}
	// Runs on an early return and on an exception alike, so half-built models are destroyed
	// whichever way the loader is left.
	~cmDecodedModels_t() {
		for (kaCollisionModelLocal *model : models) {
			cm.DestroyModel(model);
		}
	}
	// Copying is ruled out, as two holders would destroy the same models twice.
	cmDecodedModels_t(const cmDecodedModels_t &) = delete;
	cmDecodedModels_t &operator=(const cmDecodedModels_t &) = delete;

	kaCollisionModelManagerLocal &cm;
	std::vector<kaCollisionModelLocal *> models;
};

// Makes no checks of its own: indices, counts and material entries must have passed the decoder.
// It fills an empty model from AllocModel and leaves the manager's table alone.
void BuildModel(kaCollisionModelManagerLocal &cm, kaCollisionModelLocal *model, const cmCacheModelStage_t &m,
                const std::vector<const kaMaterial *> &materials, unsigned int geometryChecksum) {
	model->name = m.name.c_str();
	model->sourceChecksum = geometryChecksum;
	model->fromGeneratedCache = true;
	model->numPrimitives = m.numPrimitives;
	model->isConvex = m.isConvex;

	const int numVertices = static_cast<int>(m.vertices.size());
	if (numVertices > 0) {
		model->vertices =
			static_cast<cm_vertex_s *>(Mem_ClearedAlloc(static_cast<size_t>(numVertices) * sizeof(cm_vertex_s)));
		for (int i = 0; i < numVertices; i++) {
			model->vertices[i].p = m.vertices[static_cast<size_t>(i)];
		}
	}
	// The arrays are allocated to the exact size, so the maximum equals the count and there is no
	// spare room.
	model->numVertices = model->maxVertices = numVertices;

	const int numEdges = static_cast<int>(m.edges.size());
	if (numEdges > 0) {
		model->edges =
			static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(static_cast<size_t>(numEdges) * sizeof(cm_modelEdge_s)));
		for (int i = 0; i < numEdges; i++) {
			const cmCacheEdgeStage_t &s = m.edges[static_cast<size_t>(i)];
			cm_modelEdge_s &e = model->edges[i];
			e.vertexNum[0] = s.vertexNum[0];
			e.vertexNum[1] = s.vertexNum[1];
			e.internal = static_cast<unsigned short>(s.internal);
			e.numUsers = static_cast<unsigned short>(s.numUsers);
			e.normal = s.normal;
			// Rebuilt from the edges, as the payload does not store this sum.
			model->numInternalEdges += s.internal;
		}
	}
	model->numEdges = model->maxEdges = numEdges;

	// Keeps payload order, so that a stored reference can be turned straight into a pointer. The
	// brush and node lists below do the same.
	std::vector<cm_polygon_s *> polygons;
	polygons.reserve(m.polygons.size());
	for (const cmCachePolygonStage_t &s : m.polygons) {
		cm_polygon_s *p = cm.AllocPolygon(model, s.numEdges);
		p->bounds = s.bounds;
		p->contents = s.contents;
		p->material = materials[static_cast<size_t>(s.material)];
		p->primitiveNum = s.primitiveNum;
		p->featureIndex = s.featureIndex;
		p->plane = s.plane;
		for (int k = 0; k < 3; k++) {
			p->texCoords[k] = s.texCoords[k];
		}
		p->numEdges = s.numEdges;
		// Copies this polygon's run out of the shared edge array; AllocPolygon was given the same
		// number of edges.
		memcpy(p->edges, m.polygonEdges.data() + s.firstEdge, static_cast<size_t>(s.numEdges) * sizeof(int));
		polygons.push_back(p);
	}

	std::vector<cm_brush_s *> brushes;
	brushes.reserve(m.brushes.size());
	for (const cmCacheBrushStage_t &s : m.brushes) {
		cm_brush_s *b = cm.AllocBrush(model, s.numPlanes);
		b->visitStamp = 0;
		b->bounds = s.bounds;
		b->contents = s.contents;
		b->material = s.material >= 0 ? materials[static_cast<size_t>(s.material)] : nullptr;
		b->primitiveNum = s.primitiveNum;
		b->numPlanes = s.numPlanes;
		for (int k = 0; k < s.numPlanes; k++) {
			b->planes[k] = m.brushPlanes[static_cast<size_t>(s.firstPlane + k)];
		}
		brushes.push_back(b);
	}

	std::vector<cm_node_s *> nodes;
	nodes.reserve(m.nodes.size());
	for (const cmCacheNodeStage_t &s : m.nodes) {
		// The pool depends on how many nodes exist so far: the first CM_NODE_POOL_FIRST nodes come
		// from one kind, later ones from the other. The counter must therefore go up after the
		// allocation.
		cm_node_s *node =
			cm.AllocNode(model, model->numNodes < CM_NODE_POOL_FIRST ? CM_NODE_POOL_FIRST : CM_NODE_POOL_TREE);
		model->numNodes++;
		node->planeType = s.planeType;
		node->planeDist = s.planeDist;
		nodes.push_back(node);
	}
	// Links are made in a second pass because a child may stand later in the list than its parent.
	for (size_t i = 0; i < nodes.size(); i++) {
		const cmCacheNodeStage_t &s = m.nodes[i];
		if (s.planeType == -1) {
			continue;
		}
		for (int k = 0; k < 2; k++) {
			cm_node_s *child = nodes[static_cast<size_t>(s.children[k])];
			nodes[i]->children[k] = child;
			child->parent = nodes[i];
		}
	}
	// CheckTree has shown that node 0 is the root and that all other nodes hang from it.
	model->rootNode = nodes[0];
	// Each reference goes to the head of its list, so the last one first keeps the stored order.
	auto reference = [&m](int at) { return static_cast<size_t>(m.references[static_cast<size_t>(at)]); };
	for (size_t i = 0; i < nodes.size(); i++) {
		const cmCacheNodeStage_t &s = m.nodes[i];
		// For stored references 5, 8, 2 the calls go 2, 8, 5, which leaves the list reading 5, 8,
		// 2 from its head.
		for (int j = s.numPolygonRefs - 1; j >= 0; j--) {
			cm.AddPolygonToNode(model, nodes[i], polygons[reference(s.firstPolygonRef + j)]);
		}
		for (int j = s.numBrushRefs - 1; j >= 0; j--) {
			cm.AddBrushToNode(model, nodes[i], brushes[reference(s.firstBrushRef + j)]);
		}
	}

	// Bounds and contents are worked out from the tree, so this has to wait until the polygons and
	// brushes are attached.
	CM_GetNodeBounds(&model->bounds, model->rootNode);
	model->contents = CM_GetNodeContents(model->rootNode);
	cm.UpdateUsedMemory(model);
}

}  // namespace

bool kaCollisionModelManagerLocal::LoadGeneratedCollisionCache(const char *sourcePath, unsigned int geometryChecksum,
                                                               const char *ownerStamp) {
	if (sourcePath == nullptr || sourcePath[0] == '\0' || fileSystem == nullptr) {
		return false;
	}
	// Built just as in the writer; an entry made for other geometry, another owner or another
	// version has a different key.
	const kaStr key = CM_GeneratedCacheKey(geometryChecksum, ownerStamp);
	kaFile *file =
		fileSystem->OpenGeneratedCacheRead(GENERATED_CACHE_COLLISION, sourcePath, CM_CACHE_PAYLOAD_VERSION, key.c_str());
	// Having no entry is an ordinary miss and gives no warning.
	if (file == nullptr) {
		return false;
	}

	cmCacheDecoder_t decoder(sourcePath, geometryChecksum);
	bool decoded = false;
	// Decoding allocates and may throw, and the file is a bare pointer, so it is closed here
	// before the exception goes on.
	try {
		decoded = decoder.Decode(file);
	} catch (...) {
		fileSystem->CloseFile(file);
		throw;
	}
	fileSystem->CloseFile(file);
	if (!decoded) {
		// The bad entry is discarded under the key it was opened with, and false sends the caller
		// on without the cache.
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_COLLISION, sourcePath, CM_CACHE_PAYLOAD_VERSION, key.c_str());
		common->Warning("Discarded malformed generated collision cache for %s", sourcePath);
		return false;
	}
	int numProcClipModels = 0;
	// Material lookups wait until the entire payload has decoded, so a malformed one does not
	// touch the declarations.
	if (!decoder.CheckDeclarations(numProcClipModels)) {
		fileSystem->DiscardGeneratedCache(GENERATED_CACHE_COLLISION, sourcePath, CM_CACHE_PAYLOAD_VERSION, key.c_str());
		common->Warning("Discarded generated collision cache with invalid declarations for %s", sourcePath);
		return false;
	}

	cmDecodedModels_t decodedModels(*this);
	for (cmCacheModelStage_t &stage : decoder.stages) {
		kaCollisionModelLocal *model = AllocModel();
		// Handed to the holder before it is filled, so that an exception in BuildModel still gets
		// the model destroyed.
		decodedModels.models.push_back(model);
		BuildModel(*this, model, stage, decoder.materials, geometryChecksum);
		// The staged copy is no longer needed once its model exists.
		const int slot = stage.slot;
		// Assigning an empty stage releases its vectors, so the staged and the built copy of all
		// models are not held together. The slot is put back because the installation below needs
		// it.
		stage = cmCacheModelStage_t();
		stage.slot = slot;
	}

	EnsureModelTable();
	bool slotTaken[CM_MAX_MODELS] = {};
	std::set<std::string> decodedNames;
	for (const kaCollisionModelLocal *model : decodedModels.models) {
		// The same comparison key as in the decoder, so names that the table treats as equal are
		// recognised as equal here too.
		decodedNames.insert(Lib_PathCompareKey(model->name.c_str()));
	}
	for (const cmCacheModelStage_t &stage : decoder.stages) {
		slotTaken[stage.slot] = true;
	}
	std::vector<int> replaced;
	for (int i = 0; i < maxModels && i < CM_MAX_MODELS; i++) {
		const kaCollisionModelLocal *model = models[i];
		if (model == nullptr) {
			continue;
		}
		// An existing model has to go if its slot is needed, if it is a proc clip model, or if its
		// name is among the new ones. All others stay where they are.
		if (!slotTaken[i] && !IsProcClipName(model->name.c_str()) &&
		    decodedNames.find(Lib_PathCompareKey(model->name.c_str())) == decodedNames.end()) {
			continue;
		}
		// A model in use stays: the caller reads the text file or builds instead.
		if (model->refCount > 0 || model->isTraceModel) {
			// Nothing in the table has changed at this point, because the models to replace were
			// only noted. The newly built ones are destroyed by their holder.
			return false;
		}
		replaced.push_back(i);
	}
	// Destruction starts once the whole table has passed, which makes the exchange all or nothing.
	for (int i : replaced) {
		DestroyModel(models[i]);
		models[i] = nullptr;
	}
	int highest = -1;
	// Models and stages were filled in the same order, so one index serves both.
	for (size_t i = 0; i < decodedModels.models.size(); i++) {
		const int slot = decoder.stages[i].slot;
		models[slot] = decodedModels.models[i];
		highest = std::max(highest, slot);
	}
	// The table owns the models from here. Without this, the holder's destructor would destroy the
	// models just installed.
	decodedModels.models.clear();
	// The count never shrinks here: with 12 before and a highest slot of 4 it stays 12, with a
	// highest slot of 20 it becomes 21.
	numModels = std::max(numModels, highest + 1);
	numInlinedProcClipModels = numProcClipModels;
	return true;
}
