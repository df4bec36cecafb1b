/*
 * Reads a Maya ASCII scene and turns its meshes into render surfaces. MA_Load fetches the text and
 * MA_Parse walks its tokens, with createNode and connectAttr statements filling an maModel_s; the
 * readers share their state through maGlobal, which is set up for one parse and cleared after it.
 * While the text is read, nodes find one another by name among those already declared, so the
 * order of statements matters. Once it is used up, materials are resolved and vertices are moved
 * through their transform chains, and ConvertMAToModelSurfaces welds the outcome into triangles.
 * Parse errors travel as kaException, which MA_Load turns into a warning and a null model.
 */
#include "renderer/models/formats/Model_ma.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "lib/text/Parser.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/VectorSubset.h"
#include "renderer/models/formats/ModelSurfaceBuild.h"
#include "renderer/system/RenderSystemLocal.h"

// Both ends are inclusive, so with count 8 the range [0:7] fits and [0:8] does not. A count of 0
// fits no range, which is what rejects values for an array that was never given a size.
bool MA_HeaderRangeFits(int first, int last, int count) {
	return first >= 0 && first <= last && last < count;
}

namespace {

// The scene text: names may hold paths and attribute names, strings are taken as written.
const int MA_PARSER_FLAGS = LEXER_PATH_NAMES | LEXER_NO_STRING_ESCAPES | LEXER_NO_STRING_CONCAT;
// An attribute name alone: ".uvst[0].uvsp[0:13]" must split at its dots.
const int MA_INDEX_FLAGS = LEXER_NO_STRING_ESCAPES | LEXER_NO_STRING_CONCAT;

// One file at a time, on the thread that loads models.
struct maGlobal_t {
	// Borrowed: MA_Parse holds the model through its maModelOwner until the parse succeeds.
	maModel_s *model = nullptr;
	// The mesh whose attributes are being read. MA_ParseMesh sets it before it calls the attribute
	// readers, which use it without a null test.
	maMeshObject_t *currentObject = nullptr;
	const char *fileName = "";
	// Elements of every array of this parse together: each needs at least a character of text.
	int64_t textLength = 0;
	// Running total over the arrays of this parse, compared with textLength in MA_AllocArray, so
	// that many arrays of modest size cannot together outgrow the text either.
	int64_t allocatedElements = 0;
	// Reused for each attribute name by MA_ParseHeaderIndex. It points at a local of MA_Parse, so
	// it is valid during that call only.
	kaParser *indexParser = nullptr;
	// The first object of each name, for the shading-group connections.
	std::unordered_map<std::string, maMeshObject_t *> firstObjectByName;
};

maGlobal_t maGlobal;

// Declared apart from its definition to carry the attributes. Since it does not return, callers go
// on to use an index or count right after the test that would have raised the error.
[[noreturn]] void MA_Error(const char *fmt, ...) KA_PRINTF_FORMAT(1, 2);

void MA_Error(const char *fmt, ...) {
	char message[1024];
	va_list ap;
	va_start(ap, fmt);
	kaStr::vsnPrintf(message, sizeof(message), fmt, ap);
	va_end(ap);
	char text[kaException::MAX_ERROR_LEN];
	// The file name is copied into the text here, before the throw unwinds MA_Parse and clears
	// maGlobal.
	kaStr::snPrintf(text, sizeof(text), "Maya Loader '%s': %s", maGlobal.fileName, message);
	throw kaException(text);
}

// Lists of the model grow geometrically, so a file of many nodes stays linear.
template <class T>
void MA_Append(kaList<T *> &list, T *item) {
	kaListDoubleWhenFull(list);
	list.Append(item);
}

template <class T>
T *MA_NewRecord() {
	// The memory is zero-filled and no constructor runs, so T must be valid as all zero bytes.
	// Fields with another default are set by the caller, such as materialIndex -1 or scale 1.
	// Mem_Free releases the record, again without a destructor.
	return static_cast<T *>(Mem_ClearedAlloc(sizeof(T)));
}

bool MA_IsToken(const kaToken &token, const char *text) {
	return std::strcmp(token.c_str(), text) == 0;
}

// The integer a float index truncates to; NaN, infinities and values past 32 bits give -1, which
// no array holds.
int MA_FloatIndex(float value) {
	// The test is written as a negation because comparisons with NaN are false, which sends NaN
	// into this branch too. Casting an out-of-range float to int would be undefined. A value of
	// 7.9 gives 7.
	if (!(value > -2147483648.0f && value < 2147483648.0f)) {
		return -1;
	}
	return static_cast<int>(value);
}

// 255 x value truncated to an integer, whose low byte is kept; a value whose product is not a
// 32-bit number gives 0.
unsigned char MA_ColorByte(float value) {
	const float scaled = value * 255.0f;
	if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) {
		return 0;
	}
	// The signed step comes first because converting a negative float straight to an unsigned type
	// is undefined. Values outside 0 to 1 wrap instead of clamping: 0.5 gives 127, 1.0 gives 255,
	// 2.0 gives 510 and so 254, and -1.0 gives -255 and so 1.
	return static_cast<unsigned char>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFF);
}

// Numbers are read here rather than through the parser's own helpers so that a missing or wrong
// token is always this reader's error.
double MA_ReadNumber(kaParser &parser, bool integer) {
	kaToken token;
	if (!parser.ReadToken(&token)) {
		MA_Error("Unexpected end of file, expected a number.");
	}
	// The sign arrives as a punctuation token of its own, so "-3" takes two reads.
	bool negative = false;
	if (token.type == TOKEN_PUNCTUATION && MA_IsToken(token, "-")) {
		negative = true;
		if (!parser.ReadToken(&token)) {
			MA_Error("Unexpected end of file, expected a number.");
		}
	}
	if (token.type != TOKEN_NUMBER) {
		MA_Error("Expected a number, found '%s' on line %d.", token.c_str(), token.line);
	}
	if (integer) {
		// Widened to 64 bits before the sign is applied, so negating 2147483648 does not overflow.
		// The double returned holds 32-bit magnitudes exactly.
		const int64_t value = static_cast<int64_t>(token.GetUnsignedIntValue());
		return static_cast<double>(negative ? -value : value);
	}
	const double value = token.GetDoubleValue();
	return negative ? -value : value;
}

float MA_ParseFloat(kaParser &parser) {
	return static_cast<float>(MA_ReadNumber(parser, false));
}

int MA_ParseInt(kaParser &parser) {
	const double value = MA_ReadNumber(parser, true);
	// Out-of-range numbers saturate instead of wrapping. A written index of 4294967295 becomes
	// 2147483647 and then fails the range tests, where wrapping would have turned it into a
	// plausible -1.
	if (value > 2147483647.0) {
		return std::numeric_limits<int>::max();
	}
	if (value < -2147483648.0) {
		return std::numeric_limits<int>::min();
	}
	return static_cast<int>(value);
}

// Returns a zero-filled array, or null for a count of 0. The caller stores it in the model at
// once, so MA_Free releases it if the parse fails later.
void *MA_AllocArray(int count, size_t elementSize, const char *label) {
	if (count < 0) {
		MA_Error("%s has negative count %d.", label, count);
	}
	// An array the text cannot fill is a lie, refused before anything is allocated.
	if (static_cast<uint64_t>(count) > static_cast<uint64_t>(std::numeric_limits<int>::max()) / elementSize ||
	    count > maGlobal.textLength || maGlobal.allocatedElements + count > maGlobal.textLength) {
		MA_Error("%s allocation size overflow.", label);
	}
	if (count == 0) {
		return nullptr;
	}
	maGlobal.allocatedElements += count;
	return Mem_ClearedAlloc(static_cast<size_t>(count) * elementSize);
}

void MA_ValidateHeaderRange(int first, int last, int count, const char *label) {
	if (!MA_HeaderRangeFits(first, last, count)) {
		MA_Error("%s range [%d:%d] outside count %d.", label, first, last, count);
	}
}

void MA_ValidateFaceIndex(int index, int count, const char *label) {
	if (index < 0 || index >= count) {
		MA_Error("%s face index %d outside count %d.", label, index, count);
	}
}

bool IsNodeComplete(const kaToken &token) {
	// Every value of a face list passes here: most are told apart by their first byte.
	const char first = static_cast<char>(token.c_str()[0] | 0x20);
	// Setting bit 0x20 folds ASCII capitals to lower case, in step with the case-insensitive
	// compares below. The three keywords start with c or s, so a keyword added below needs its
	// first letter added here.
	if (first != 'c' && first != 's') {
		return false;
	}
	return token.Icmp("createNode") == 0 || token.Icmp("connectAttr") == 0 || token.Icmp("select") == 0;
}

// Reads up to the closing ";" and keeps the values after -n and -p, as in: createNode mesh -n
// "boxShape" -p "box"; Other flags are passed over. A field that is not given stays an empty
// string, and if the text ends early the header keeps what was read so far.
void MA_ParseNodeHeader(kaParser &parser, maNodeHeader_t &header) {
	std::memset(&header, 0, sizeof(header));
	kaToken token;
	while (parser.ReadToken(&token)) {
		if (MA_IsToken(token, ";")) {
			break;
		}
		if (!MA_IsToken(token, "-")) {
			continue;
		}
		if (!parser.ReadToken(&token)) {
			break;
		}
		char *field = MA_IsToken(token, "n") ? header.name : MA_IsToken(token, "p") ? header.parent : nullptr;
		if (field != nullptr) {
			if (!parser.ReadToken(&token)) {
				break;
			}
			// The bound is the size of name for both fields, so parent must not be declared
			// shorter than name. Longer names are cut, and the same cut applies to declarations
			// and to -p references.
			kaStr::Copynz(field, token.c_str(), sizeof(header.name));
		}
	}
}

// Reads the part of a setAttr before its values: for -s 8 ".vt[0:7]" it gives size 8 and name
// ".vt[0:7]". Without -s the size stays 0, as is usual for the later pieces of an array split over
// several setAttr statements.
bool MA_ParseAttribHeader(kaParser &parser, maAttribHeader_t &header) {
	std::memset(&header, 0, sizeof(header));
	kaToken token;
	if (!parser.ReadToken(&token)) {
		return false;
	}
	if (MA_IsToken(token, "-")) {
		if (!parser.ReadToken(&token)) {
			return false;
		}
		if (MA_IsToken(token, "s")) {
			header.size = MA_ParseInt(parser);
			if (!parser.ReadToken(&token)) {
				return false;
			}
		}
	}
	kaStr::Copynz(header.name, token.c_str(), sizeof(header.name));
	return true;
}

// The header of the node's next "setAttr"; false at the node's end, left unread, or when the header
// cannot be read.
bool MA_NextSetAttr(kaParser &parser, maAttribHeader_t &attrib) {
	kaToken token;
	while (parser.ReadToken(&token)) {
		if (IsNodeComplete(token)) {
			// The keyword belongs to the next statement. MA_Parse has to read it again, or that
			// node or connection would be lost.
			parser.UnreadToken(&token);
			return false;
		}
		if (MA_IsToken(token, "setAttr")) {
			return MA_ParseAttribHeader(parser, attrib);
		}
	}
	return false;
}

// The "[first:last]" or "[first]" of the attribute's name; false when it has none.
bool MA_ParseHeaderIndex(const maAttribHeader_t &header, int &first, int &last, const char *label,
                         const char *skip) {
	kaParser &parser = *maGlobal.indexParser;
	// One parser serves all names, so the previous name is dropped before the next is loaded.
	parser.FreeSource(true);
	if (!parser.LoadMemory(header.name, static_cast<int>(std::strlen(header.name)), label)) {
		return false;
	}
	// For ".uvst[0].uvsp[0:13]" the search for "[" must start after "uvsp", otherwise it would
	// find the [0] of the UV set. The outputs first and last are written only when the function
	// returns true.
	if (skip != nullptr && !parser.SkipUntilString(skip)) {
		return false;
	}
	if (!parser.SkipUntilString("[")) {
		return false;
	}
	first = MA_ParseInt(parser);
	kaToken token;
	if (parser.ReadToken(&token) && MA_IsToken(token, ":")) {
		last = MA_ParseInt(parser);
	} else {
		// A single index is a range of one: ".vt[5]" gives 5 and 5.
		last = first;
	}
	return true;
}

// Reads past "-type <typeName>" when the values start with one.
void MA_SkipTypeDeclaration(kaParser &parser, const char *typeName) {
	kaToken dash;
	if (!parser.ReadToken(&dash)) {
		return;
	}
	// A dash may also open a negative number, so both tokens are looked at before anything is
	// given up. Tokens are put back in reverse, type and then dash, so that they are read again in
	// their original order.
	if (!MA_IsToken(dash, "-")) {
		parser.UnreadToken(&dash);
		return;
	}
	kaToken type;
	if (!parser.ReadToken(&type)) {
		parser.UnreadToken(&dash);
		return;
	}
	if (!MA_IsToken(type, "type")) {
		parser.UnreadToken(&type);
		parser.UnreadToken(&dash);
		return;
	}
	parser.SkipUntilString(typeName);
}

// The index range an attribute's name gives, read past "-type typeName" when typeName is given
// and checked against the count of its array; false when the name holds no range.
bool MA_ParseArrayRange(kaParser &parser, const maAttribHeader_t &header, const char *label, const char *skip,
                        const char *typeName, int count, const char *what, int &first, int &last) {
	// The range comes from the name through the index parser, while the type is skipped in the
	// scene text, so the two do not disturb each other. When this returns false the values stay
	// unread, and MA_NextSetAttr passes over them on its way to the next statement.
	if (!MA_ParseHeaderIndex(header, first, last, label, skip)) {
		return false;
	}
	if (typeName != nullptr) {
		MA_SkipTypeDeclaration(parser, typeName);
	}
	MA_ValidateHeaderRange(first, last, count, what);
	return true;
}

// Three floats, read in order.
kaVec3 MA_ParseFloat3(kaParser &parser) {
	// Separate statements fix the reading order; as arguments of one constructor call the three
	// reads could run in any order.
	const float a = MA_ParseFloat(parser);
	const float b = MA_ParseFloat(parser);
	const float c = MA_ParseFloat(parser);
	return kaVec3(a, b, c);
}

// Maya's y-up (a, b, c) in the engine's z-up axes.
kaVec3 MA_ZUp(float a, float b, float c) {
	// The point (1, 2, 3) becomes (1, -3, 2). The minus sign keeps the system right-handed; a bare
	// swap of y and z would mirror the model.
	return kaVec3(a, -c, b);
}

template <class T>
void MA_AllocOnFirstUse(T *&array, int &count, int size, size_t elementSize, const char *label) {
	// The size is taken from the first setAttr of an array, and later pieces fill the same storage
	// whatever size they give. A size of 0 leaves array null and count 0, so the range check that
	// follows turns down its values.
	if (array == nullptr) {
		array = static_cast<T *>(MA_AllocArray(size, elementSize, label));
		count = array != nullptr ? size : 0;
	}
}

void MA_ParseVertex(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	MA_AllocOnFirstUse(mesh.vertices, mesh.vertexCount, header.size, sizeof(kaVec3), "vertex array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "VertexHeader", nullptr, nullptr, mesh.vertexCount, "vertex", first, last)) {
		return;
	}
	// The range check has put last below count, so i can step past last without overflowing.
	for (int i = first; i <= last; i++) {
		const kaVec3 p = MA_ParseFloat3(parser);
		mesh.vertices[i] = MA_ZUp(p.x, p.y, p.z);
	}
}

void MA_ParseVertexTransforms(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	// Offsets may be written without a size, and then one slot is made. Slots are filled in file
	// order through vertexTransformCursor, not by vertex number, because the offsets may cover
	// just a few vertices.
	MA_AllocOnFirstUse(mesh.vertexTransforms, mesh.vertexTransformCount, header.size > 0 ? header.size : 1,
	                   sizeof(kaVec4), "vertex transform array");
	int first = 0, last = 0;
	if (!MA_ParseHeaderIndex(header, first, last, "VertexTransformHeader", nullptr)) {
		return;
	}
	MA_SkipTypeDeclaration(parser, "float3");
	// The counter is 64 bits wide because this range is not checked against a count: with last at
	// 2147483647 an int would overflow and never pass it. The loop ends earlier by an error when
	// the slots or the numbers run out.
	for (int64_t i = first; i <= last; i++) {
		const kaVec3 p = MA_ParseFloat3(parser);
		if (mesh.vertexTransformCursor >= mesh.vertexTransformCount) {
			MA_Error("Too many vertex transforms.");
		}
		const kaVec3 offset = MA_ZUp(p.x, p.y, p.z);
		// The vertex number rides in w as a float, exact up to 16777216. MA_ResolveMesh checks it
		// once the vertices are known.
		mesh.vertexTransforms[mesh.vertexTransformCursor++] = kaVec4(offset.x, offset.y, offset.z, static_cast<float>(i));
	}
}

void MA_ParseEdge(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	MA_AllocOnFirstUse(mesh.edges, mesh.edgeCount, header.size, sizeof(kaVec3), "edge array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "EdgeHeader", nullptr, nullptr, mesh.edgeCount, "edge", first, last)) {
		return;
	}
	for (int i = first; i <= last; i++) {
		// An edge is start vertex, end vertex and smooth flag, kept as three floats. These are
		// numbers and not a position, so the axes are not turned.
		mesh.edges[i] = MA_ParseFloat3(parser);
	}
}

void MA_ParseNormal(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	MA_AllocOnFirstUse(mesh.normals, mesh.normalCount, header.size, sizeof(kaVec3), "normal array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "NormalHeader", nullptr, "float3", mesh.normalCount, "normal", first,
	                        last)) {
		return;
	}
	for (int i = first; i <= last; i++) {
		const kaVec3 p = MA_ParseFloat3(parser);
		kaVec3 n = MA_ZUp(p.x, p.y, p.z);
		// A zero vector has no direction and is stored as it is.
		if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f) {
			n.Normalize();
		}
		mesh.normals[i] = n;
	}
	// Set only after a range was read. It tells MA_ResolveMesh to hand out the normals and later
	// lets the conversion use them.
	mesh.hasNormals = true;
	mesh.normalCursor = 0;
}

void MA_ReadTriangleCount(kaParser &parser, const char *message) {
	if (MA_ParseInt(parser) != 3) {
		MA_Error("%s", message);
	}
}

// Reads a stream of records: "f" opens the next face with three edge numbers, and "mu", "mf" and
// "fc" add UV and colour indexes to the face opened last. A polygon with another corner count is
// an error, so meshes must be triangulated beforehand.
void MA_ParseFace(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	MA_AllocOnFirstUse(mesh.faces, mesh.faceCount, header.size, sizeof(maTriFace_t), "face array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "FaceHeader", nullptr, nullptr, mesh.faceCount, "face", first, last)) {
		return;
	}
	// Starts one below the range because "f" steps forward before it writes. For [0:11] the first
	// "f" fills face 0.
	int current = first - 1;
	kaToken token;
	while (parser.ReadToken(&token)) {
		if (IsNodeComplete(token)) {
			// There is no marker for the end of the list, so it runs until the next statement
			// keyword. The setAttr token is not among those, hence a setAttr inside this loop is
			// skipped like other unknown tokens.
			parser.UnreadToken(&token);
			break;
		}
		if (MA_IsToken(token, "f")) {
			MA_ReadTriangleCount(parser, "Face is not a triangle.");
			current++;
			MA_ValidateFaceIndex(current, mesh.faceCount, "face");
			maTriFace_t &face = mesh.faces[current];
			for (int k = 0; k < 3; k++) {
				face.edgeIndexes[k] = MA_ParseInt(parser);
				// The array is zero-filled and 0 is a real colour index, so "no colour" has to be
				// marked as -1. UV indexes have no such mark and stay 0 until "mu" or "mf" sets
				// them.
				face.colorIndexes[k] = -1;
			}
		} else if (MA_IsToken(token, "mu") || MA_IsToken(token, "mf")) {
			if (MA_IsToken(token, "mu")) {
				MA_ParseInt(parser); // the UV set
			}
			MA_ReadTriangleCount(parser, "Invalid texture coordinates.");
			MA_ValidateFaceIndex(current, mesh.faceCount, "texture coordinate");
			for (int k = 0; k < 3; k++) {
				mesh.faces[current].uvIndexes[k] = MA_ParseInt(parser);
			}
		} else if (MA_IsToken(token, "fc")) {
			MA_ReadTriangleCount(parser, "Invalid vertex color.");
			MA_ValidateFaceIndex(current, mesh.faceCount, "vertex color");
			for (int k = 0; k < 3; k++) {
				mesh.faces[current].colorIndexes[k] = MA_ParseInt(parser);
			}
		}
	}
}

void MA_ParseColor(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	// An element is four bytes, so colour i starts at byte i * 4 and colorCount counts colours,
	// not bytes.
	MA_AllocOnFirstUse(mesh.colors, mesh.colorCount, header.size, 4, "color array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "ColorHeader", nullptr, nullptr, mesh.colorCount, "color", first, last)) {
		return;
	}
	for (int i = first; i <= last; i++) {
		for (int k = 0; k < 4; k++) {
			mesh.colors[i * 4 + k] = MA_ColorByte(MA_ParseFloat(parser));
		}
	}
}

void MA_ParseTVert(kaParser &parser, const maAttribHeader_t &header) {
	maMesh_t &mesh = maGlobal.currentObject->mesh;
	// The UV set's name.
	if (std::strstr(header.name, "uvsn") != nullptr) {
		parser.SkipRestOfLine();
		return;
	}
	MA_AllocOnFirstUse(mesh.uvs, mesh.uvCount, header.size, sizeof(kaVec2), "texture coordinate array");
	int first = 0, last = 0;
	if (!MA_ParseArrayRange(parser, header, "TextureCoordHeader", "uvsp", "float2", mesh.uvCount, "texture coordinate",
	                        first, last)) {
		return;
	}
	for (int i = first; i <= last; i++) {
		const float u = MA_ParseFloat(parser);
		const float v = MA_ParseFloat(parser);
		// The v axis is flipped: a v of 0.25 in the file is stored as 0.75.
		mesh.uvs[i] = kaVec2(u, 1.0f - v);
	}
}

// The vertex a face corner's edge starts from: edge e forwards, or edge -e - 1 backwards.
int MA_EdgeVertex(const maMesh_t &mesh, int edgeIndex) {
	const int64_t e = edgeIndex;
	// Backward edges are offset by one because there is no negative 0: -1 is edge 0 reversed and
	// -5 is edge 4 reversed. If edge 4 runs from vertex 2 to 5, index 4 gives 2 and index -5 gives
	// 5. In 64 bits even the lowest int can be negated.
	const int64_t edge = e >= 0 ? e : -e - 1;
	if (edge >= mesh.edgeCount) {
		MA_Error("Face edge index out of range.");
	}
	const kaVec3 &ends = mesh.edges[edge];
	return MA_FloatIndex(e >= 0 ? ends.x : ends.y);
}

// Does not check the range. It may be used only after MA_EdgeVertex has accepted the same index,
// as the first loop of MA_ResolveMesh sees to.
int MA_EdgeNumber(int edgeIndex) {
	const int64_t e = edgeIndex;
	return static_cast<int>(e >= 0 ? e : -e - 1);
}

// The corner's vertex is an end of one of its face's smooth edges.
bool MA_QuickIsVertShared(const maMesh_t &mesh, const maTriFace_t &face, int vertex) {
	for (int k = 0; k < 3; k++) {
		const kaVec3 &edge = mesh.edges[MA_EdgeNumber(face.edgeIndexes[k])];
		// The z component is the smooth flag, and the vertex may sit at either end of the edge.
		if (MA_FloatIndex(edge.z) == 1 && (MA_FloatIndex(edge.x) == vertex || MA_FloatIndex(edge.y) == vertex)) {
			return true;
		}
	}
	return false;
}

// The last earlier face that holds the vertex, or -1; lastFaceOfVertex holds, per vertex, the last
// face before the current one that held it.
int MA_GetSharedFace(const std::vector<int> &lastFaceOfVertex, int vertex) {
	return lastFaceOfVertex[vertex];
}

// Runs after the whole mesh node has been read, since faces, edges, normals and offsets may come
// in any order within it. The steps below depend on one another: vertices from edges, then
// normals, then the winding, then the offsets.
void MA_ResolveMesh(maMesh_t &mesh) {
	for (int f = 0; f < mesh.faceCount; f++) {
		maTriFace_t &face = mesh.faces[f];
		for (int k = 0; k < 3; k++) {
			const int vertex = MA_EdgeVertex(mesh, face.edgeIndexes[k]);
			if (vertex < 0 || vertex >= mesh.vertexCount) {
				MA_Error("Face vertex index out of range.");
			}
			// Corner k is the vertex where edge k of the face starts, taken in the direction the
			// face walks it.
			face.vertexIndexes[k] = vertex;
		}
	}

	if (mesh.hasNormals && mesh.faceCount > 0) {
		// The file lists a normal once for corners that share it, so the list is handed out by a
		// cursor. A corner on a smooth edge reuses the normal its vertex got in the last earlier
		// face holding it; other corners take the next entry. With smooth edges throughout, faces
		// (0, 1, 2) and (0, 2, 3) use four normals: three for the first face and one for vertex 3.
		std::vector<int> lastFaceOfVertex(static_cast<size_t>(mesh.vertexCount), -1);
		for (int f = 0; f < mesh.faceCount; f++) {
			maTriFace_t &face = mesh.faces[f];
			for (int k = 0; k < 3; k++) {
				const int vertex = face.vertexIndexes[k];
				if (MA_QuickIsVertShared(mesh, face, vertex)) {
					const int shared = MA_GetSharedFace(lastFaceOfVertex, vertex);
					if (shared >= 0) {
						const maTriFace_t &other = mesh.faces[shared];
						for (int j = 0; j < 3; j++) {
							if (other.vertexIndexes[j] == vertex) {
								face.normals[k] = other.normals[j];
								break;
							}
						}
						continue;
					}
				}
				if (mesh.normalCursor >= mesh.normalCount) {
					MA_Error("Invalid Normals Index.");
				}
				face.normals[k] = mesh.normals[mesh.normalCursor++];
			}
			// Updated after the three corners are done, so that a corner cannot find its own face
			// as the earlier one.
			for (int k = 0; k < 3; k++) {
				lastFaceOfVertex[face.vertexIndexes[k]] = f;
			}
		}
	}

	// Maya winds the other way.
	for (int f = 0; f < mesh.faceCount; f++) {
		maTriFace_t &face = mesh.faces[f];
		// Swapping corners 1 and 2 reverses the triangle, and the per-corner arrays must move
		// together. The edge indexes stay in file order, so from here on corner k no longer
		// belongs to edge k. That is why the normals, which follow the file's corner order, are
		// handed out first.
		std::swap(face.vertexIndexes[1], face.vertexIndexes[2]);
		std::swap(face.normals[1], face.normals[2]);
		std::swap(face.uvIndexes[1], face.uvIndexes[2]);
		std::swap(face.colorIndexes[1], face.colorIndexes[2]);
	}

	// Only the slots the file filled move a vertex.
	for (int i = 0; i < mesh.vertexTransformCursor; i++) {
		const kaVec4 &t = mesh.vertexTransforms[i];
		const int vertex = MA_FloatIndex(t.w);
		if (vertex < 0 || vertex >= mesh.vertexCount) {
			MA_Error("Vertex transform index out of range.");
		}
		// Offsets add to the vertex; two entries for the same vertex both count. Vertex and offset
		// were both turned to z-up when read, so they can be summed directly.
		mesh.vertices[vertex] += kaVec3(t.x, t.y, t.z);
	}
}

void MA_ParseMesh(kaParser &parser) {
	maModel_s *model = maGlobal.model;
	maMeshObject_t *object = MA_NewRecord<maMeshObject_t>();
	object->materialIndex = -1;
	// The list takes the record before anything is parsed into it, so an error further down still
	// frees it through the model.
	MA_Append(model->objects, object);
	maGlobal.currentObject = object;

	maNodeHeader_t header;
	MA_ParseNodeHeader(parser, header);
	kaStr::Copynz(object->name, header.name, sizeof(object->name));
	// With duplicate names emplace keeps the first object, and that one alone receives the shading
	// group in MA_ParseConnectAttr.
	maGlobal.firstObjectByName.emplace(object->name, object);
	if (header.parent[0] != '\0') {
		maTransformNode_t **transform = nullptr;
		// Finds a transform declared earlier in the text. Without one the mesh keeps a null
		// transform and its vertices stay as read.
		if (model->transforms.Get(header.parent, &transform)) {
			object->mesh.transform = *transform;
		}
	}

	maAttribHeader_t attrib;
	while (MA_NextSetAttr(parser, attrib)) {
		const char *name = attrib.name;
		// The names carry ranges, as in ".vt[0:7]", so they are searched and not compared whole.
		// The first match wins, so a new test must be placed with the earlier patterns in mind.
		if (std::strstr(name, ".vt") != nullptr) {
			MA_ParseVertex(parser, attrib);
		} else if (std::strstr(name, ".ed") != nullptr) {
			MA_ParseEdge(parser, attrib);
		} else if (std::strstr(name, ".pt") != nullptr) {
			MA_ParseVertexTransforms(parser, attrib);
		} else if (std::strstr(name, ".n") != nullptr) {
			MA_ParseNormal(parser, attrib);
		} else if (std::strstr(name, ".fc") != nullptr) {
			MA_ParseFace(parser, attrib);
		} else if (std::strstr(name, ".clr") != nullptr) {
			MA_ParseColor(parser, attrib);
		} else if (std::strstr(name, ".uvst") != nullptr) {
			MA_ParseTVert(parser, attrib);
		} else {
			parser.SkipRestOfLine();
		}
	}

	MA_ResolveMesh(object->mesh);
}

// "double3" and three values, stored (x, z, y).
kaVec3 MA_ReadVec3(kaParser &parser) {
	if (!parser.SkipUntilString("double3")) {
		MA_Error("Invalid Vec3");
	}
	const kaVec3 v = MA_ParseFloat3(parser);
	// The y and z parts are exchanged without a sign change, which is right for scale. Translation
	// gets its minus sign in MA_ParseTransform, and rotation gets its signs in MA_TransformLevel.
	return kaVec3(v.x, v.z, v.y);
}

void MA_ParseTransform(kaParser &parser) {
	maModel_s *model = maGlobal.model;
	maTransformNode_t *transform = MA_NewRecord<maTransformNode_t>();
	// The zero-filled record would otherwise shrink the mesh to a point when the node sets no
	// scale.
	transform->scale = kaVec3(1.0f, 1.0f, 1.0f);
	MA_Append(model->ownedTransforms, transform);

	maNodeHeader_t header;
	MA_ParseNodeHeader(parser, header);

	maAttribHeader_t attrib;
	while (MA_NextSetAttr(parser, attrib)) {
		// Whole names: ".rp", ".sp" and the like are pivots, not the transform.
		if (std::strcmp(attrib.name, ".t") == 0) {
			transform->translate = MA_ReadVec3(parser);
			// Completes the same axis change as MA_ZUp: a translation of (1, 2, 3) is read as (1,
			// 3, 2) and ends as (1, -3, 2).
			transform->translate.y = -transform->translate.y;
		} else if (std::strcmp(attrib.name, ".r") == 0) {
			transform->rotate = MA_ReadVec3(parser);
		} else if (std::strcmp(attrib.name, ".s") == 0) {
			transform->scale = MA_ReadVec3(parser);
		} else {
			parser.SkipRestOfLine();
		}
	}

	if (header.parent[0] != '\0') {
		maTransformNode_t **parent = nullptr;
		// The parent is looked up before this node is entered in the table, so a node that names
		// itself as parent does not find itself.
		if (model->transforms.Get(header.parent, &parent)) {
			transform->parent = *parent;
		}
	}
	model->transforms.Put(header.name, transform);
}

void MA_ParseFileNode(kaParser &parser) {
	maModel_s *model = maGlobal.model;
	maNodeHeader_t header;
	MA_ParseNodeHeader(parser, header);

	maAttribHeader_t attrib;
	while (MA_NextSetAttr(parser, attrib)) {
		// The path is taken from a statement of the form setAttr ".ftn" -type "string" "path"; the
		// opening parenthesis allowed for below may stand before the path.
		if (std::strstr(attrib.name, ".ftn") == nullptr) {
			parser.SkipRestOfLine();
			continue;
		}
		if (!parser.SkipUntilString("string")) {
			break;
		}
		kaToken path;
		if (!parser.ReadToken(&path)) {
			break;
		}
		if (MA_IsToken(path, "(") && !parser.ReadToken(&path)) {
			break;
		}
		maTextureFileNode_t *file = MA_NewRecord<maTextureFileNode_t>();
		// The owned list is what MA_Free walks; the name table just refers to the record.
		// Transforms and shading nodes are held in the same two ways.
		MA_Append(model->ownedFileNodes, file);
		kaStr::Copynz(file->name, header.name, sizeof(file->name));
		kaStr::Copynz(file->path, path.c_str(), sizeof(file->path));
		model->fileNodes.Put(file->name, file);
	}
}

void MA_ParseMaterialNode(kaParser &parser) {
	maModel_s *model = maGlobal.model;
	maNodeHeader_t header;
	MA_ParseNodeHeader(parser, header);
	// The attributes of a shading node are not read. Its links come from connectAttr, and the main
	// loop passes over the setAttr statements that follow.
	maShadingNode_t *node = MA_NewRecord<maShadingNode_t>();
	MA_Append(model->ownedMaterialNodes, node);
	kaStr::Copynz(node->name, header.name, sizeof(node->name));
	model->materialNodes.Put(node->name, node);
}

void MA_ParseCreateNode(kaParser &parser) {
	kaToken type;
	if (!parser.ReadToken(&type)) {
		return;
	}
	if (MA_IsToken(type, "transform")) {
		MA_ParseTransform(parser);
	} else if (MA_IsToken(type, "mesh")) {
		MA_ParseMesh(parser);
	} else if (MA_IsToken(type, "file")) {
		MA_ParseFileNode(parser);
	} else if (MA_IsToken(type, "shadingEngine") || MA_IsToken(type, "lambert") || MA_IsToken(type, "phong") ||
	           MA_IsToken(type, "blinn")) {
		MA_ParseMaterialNode(parser);
	}
}

// "node.attribute" split at the first dot.
void MA_SplitConnection(const kaToken &token, kaStr &node, kaStr &attribute) {
	const char *text = token.c_str();
	const char *dot = std::strchr(text, '.');
	if (dot == nullptr) {
		MA_Error("Invalid Connect Attribute.");
	}
	// For "boxShape.iog.og[0]" the node is "boxShape" and the attribute "iog.og[0]". A name
	// without a dot fails the whole parse.
	node = kaStr(text).Mid(0, static_cast<int>(dot - text));
	attribute = dot + 1;
}

bool MA_ContainsNoCase(const char *text, const char *part) {
	// Lowers the text alone, so part must be given in lower case.
	kaStr lowered = text;
	lowered.ToLower();
	return std::strstr(lowered.c_str(), part) != nullptr;
}

void MA_ParseConnectAttr(kaParser &parser) {
	maModel_s *model = maGlobal.model;
	kaToken source, destination;
	if (!parser.ReadToken(&source) || !parser.ReadToken(&destination)) {
		return;
	}
	kaStr sourceNode, sourceAttribute, destinationNode, destinationAttribute;
	MA_SplitConnection(source, sourceNode, sourceAttribute);
	MA_SplitConnection(destination, destinationNode, destinationAttribute);

	// Links run from the source to the destination that uses it. With "file1.oc" into "mat.c" and
	// "mat.oc" into "group.ss", mat gets file1 as its file and group gets mat as its child. If the
	// source is known as both a shading node and a file, the shading node wins. Names not declared
	// so far are ignored.
	if (MA_ContainsNoCase(sourceAttribute.c_str(), "oc")) {
		maShadingNode_t **destinationShader = nullptr;
		if (model->materialNodes.Get(destinationNode.c_str(), &destinationShader)) {
			maShadingNode_t **sourceShader = nullptr;
			maTextureFileNode_t **sourceFile = nullptr;
			if (model->materialNodes.Get(sourceNode.c_str(), &sourceShader)) {
				(*destinationShader)->child = *sourceShader;
			} else if (model->fileNodes.Get(sourceNode.c_str(), &sourceFile)) {
				(*destinationShader)->file = *sourceFile;
			}
		}
	}
	// Ties a mesh to its shading group by name; the name is looked up only after the whole text is
	// read, by MA_AddMaterial. A later connection of the same mesh replaces an earlier one.
	if (std::strstr(sourceAttribute.c_str(), "iog") != nullptr) {
		const auto found = maGlobal.firstObjectByName.find(sourceNode.c_str());
		if (found != maGlobal.firstObjectByName.end()) {
			kaStr::Copynz(found->second->shadingGroupName, destinationNode.c_str(),
			              sizeof(found->second->shadingGroupName));
		}
	}
}

// The file node at the end of a shading chain, found once per node: chains may be long and may
// loop back on themselves.
class maShadingResolver {
public:
	// Follows child links until a node has a file, and a node's own file comes before its child.
	// For group, then mat with file1, the answer file1 is stored for both nodes, so another group
	// leading to mat stops there. Null is a valid stored answer: it marks chains that end or loop
	// without a file.
	const maTextureFileNode_t *Resolve(const maShadingNode_t *start) {
		std::vector<const maShadingNode_t *> path;
		std::unordered_map<const maShadingNode_t *, bool> onPath;
		const maTextureFileNode_t *result = nullptr;
		for (const maShadingNode_t *node = start; node != nullptr; node = node->child) {
			const auto known = resolved.find(node);
			if (known != resolved.end()) {
				result = known->second;
				break;
			}
			if (node->file != nullptr) {
				result = node->file;
				path.push_back(node);
				break;
			}
			if (!onPath.emplace(node, true).second) {
				break; // a loop without a file
			}
			path.push_back(node);
		}
		for (const maShadingNode_t *node : path) {
			resolved[node] = result;
		}
		return result;
	}

private:
	std::unordered_map<const maShadingNode_t *, const maTextureFileNode_t *> resolved;
};

// Returns the new entry's index, or -1 when the group is unknown or leads to no file. An entry is
// added per object, so two objects with the same texture get two entries of the same name.
int MA_AddMaterial(maShadingResolver &resolver, const char *shadingGroupName) {
	maModel_s *model = maGlobal.model;
	maShadingNode_t **group = nullptr;
	if (!model->materialNodes.Get(shadingGroupName, &group)) {
		return -1;
	}
	const maTextureFileNode_t *file = resolver.Resolve(*group);
	if (file == nullptr) {
		return -1;
	}
	maMaterialEntry_t *entry = MA_NewRecord<maMaterialEntry_t>();
	MA_Append(model->materials, entry);
	const char *relative = fileSystem != nullptr ? fileSystem->OSPathToRelativePath(file->path) : "";
	// The material name is the texture's path made relative to the file system, or empty when
	// there is no such path.
	kaStr::Copynz(entry->name, relative != nullptr ? relative : "", sizeof(entry->name));
	return model->materials.Num() - 1;
}

// One level of a transform chain as an affine map in double: Ry * Rz * Rx * S, then translate.
struct maAffine_t {
	double m[3][3];
	double t[3];

	static maAffine_t Identity() {
		// Empty braces zero the matrix and the offset, leaving just the diagonal to set.
		maAffine_t a = {};
		a.m[0][0] = a.m[1][1] = a.m[2][2] = 1.0;
		return a;
	}
	// this after inner: v -> this(inner(v)).
	maAffine_t After(const maAffine_t &inner) const {
		maAffine_t r = {};
		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				r.m[i][j] = m[i][0] * inner.m[0][j] + m[i][1] * inner.m[1][j] + m[i][2] * inner.m[2][j];
			}
			// The inner offset passes through this matrix before this offset is added. If this
			// doubles and moves by 1 and the inner one moves by 3, then 0 goes to 3 and on to 7.
			r.t[i] = m[i][0] * inner.t[0] + m[i][1] * inner.t[1] + m[i][2] * inner.t[2] + t[i];
		}
		return r;
	}
};

void MA_Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
		}
	}
}

// Builds one node's map for column vectors, so the rightmost factor acts first: scale, x, z, y,
// then the translation. Since MA_ReadVec3 exchanged y and z, that is the order x, y, z in Maya's
// own axes. The angles are in degrees.
maAffine_t MA_TransformLevel(const maTransformNode_t &node) {
	const double degrees = 0.017453292;
	double rx[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	double ry[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	double rz[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
	if (node.rotate.x != 0.0f) {
		// With the minus sign, an x angle of 90 takes (0, 1, 0) to (0, 0, 1).
		const double a = -static_cast<double>(node.rotate.x) * degrees;
		rx[1][1] = std::cos(a);
		rx[1][2] = std::sin(a);
		rx[2][1] = -std::sin(a);
		rx[2][2] = std::cos(a);
	}
	if (node.rotate.y != 0.0f) {
		// The sign differs from x and z because this angle belongs to Maya's z axis, which points
		// along the engine's -y.
		const double b = static_cast<double>(node.rotate.y) * degrees;
		ry[0][0] = std::cos(b);
		ry[0][2] = -std::sin(b);
		ry[2][0] = std::sin(b);
		ry[2][2] = std::cos(b);
	}
	if (node.rotate.z != 0.0f) {
		const double c = -static_cast<double>(node.rotate.z) * degrees;
		rz[0][0] = std::cos(c);
		rz[0][1] = std::sin(c);
		rz[1][0] = -std::sin(c);
		rz[1][1] = std::cos(c);
	}
	double yz[3][3], yzx[3][3];
	MA_Multiply(ry, rz, yz);
	MA_Multiply(yz, rx, yzx);
	maAffine_t level;
	const double scale[3] = {node.scale.x, node.scale.y, node.scale.z};
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++) {
			// Scaling column j by scale[j] equals multiplying by a diagonal matrix on the right,
			// so the scale acts before the rotation.
			level.m[i][j] = yzx[i][j] * scale[j];
		}
	}
	level.t[0] = node.translate.x;
	level.t[1] = node.translate.y;
	level.t[2] = node.translate.z;
	return level;
}

// Each transform's whole chain, its own level first and then every parent's, built once per
// transform so that deep chains shared by many meshes stay linear.
class maChainResolver {
public:
	explicit maChainResolver(int numTransforms) : limit(numTransforms) {}

	// The reference stays valid while more chains are added, since growing an unordered_map does
	// not move its elements. The transform must be one of those counted in the limit, so that the
	// path holds at least that node and the last lookup finds an entry.
	const maAffine_t &Chain(const maTransformNode_t *transform) {
		const auto known = chains.find(transform);
		if (known != chains.end()) {
			return known->second;
		}
		// Up to the first transform already known, or the root; a chain can be no longer than the
		// file's transforms, which also ends any loop.
		std::vector<const maTransformNode_t *> path;
		const maTransformNode_t *node = transform;
		while (node != nullptr && chains.find(node) == chains.end() && static_cast<int>(path.size()) < limit) {
			path.push_back(node);
			node = node->parent;
		}
		maAffine_t above = maAffine_t::Identity();
		if (node != nullptr && chains.find(node) != chains.end()) {
			above = chains[node];
		}
		// The path runs from the node up to the root, so it is walked from the back: the topmost
		// level is built first, and each lower one is placed inside it. A vertex therefore meets
		// its own node's level first and the root's last.
		for (size_t i = path.size(); i-- > 0;) {
			above = above.After(MA_TransformLevel(*path[i]));
			chains[path[i]] = above;
		}
		return chains[transform];
	}

private:
	int limit;
	std::unordered_map<const maTransformNode_t *, maAffine_t> chains;
};

void MA_ApplyTransformation(maModel_s *model) {
	maChainResolver resolver(model->ownedTransforms.Num());
	for (int i = 0; i < model->objects.Num(); i++) {
		maMesh_t &mesh = model->objects[i]->mesh;
		if (mesh.transform == nullptr) {
			continue;
		}
		const maAffine_t &chain = resolver.Chain(mesh.transform);
		for (int v = 0; v < mesh.vertexCount; v++) {
			kaVec3 &p = mesh.vertices[v];
			// The three inputs are copied first because p is overwritten component by component,
			// and the later rows need the old values.
			const double x = p.x, y = p.y, z = p.z;
			p.x = static_cast<float>(chain.m[0][0] * x + chain.m[0][1] * y + chain.m[0][2] * z + chain.t[0]);
			p.y = static_cast<float>(chain.m[1][0] * x + chain.m[1][1] * y + chain.m[1][2] * z + chain.t[1]);
			p.z = static_cast<float>(chain.m[2][0] * x + chain.m[2][1] * y + chain.m[2][2] * z + chain.t[2]);
		}
	}
}

void MA_FreeMesh(maMesh_t &mesh) {
	Mem_Free(mesh.vertices);
	Mem_Free(mesh.vertexTransforms);
	Mem_Free(mesh.uvs);
	Mem_Free(mesh.edges);
	Mem_Free(mesh.colors);
	Mem_Free(mesh.faces);
	// The transform pointer is left alone: several meshes may share a transform, and the model's
	// ownedTransforms list frees it.
	Mem_Free(mesh.normals);
}

// Frees a partly built model when an error unwinds the parse.
struct maModelOwner {
	maModel_s *model;
	// Also runs after a successful parse, when MA_Parse has set model to null and MA_Free returns
	// at once.
	~maModelOwner() { MA_Free(model); }
};

} // namespace

maModel_s::maModel_s(int bucketCount)
    : materials(32), objects(32), transforms(bucketCount), fileNodes(bucketCount), materialNodes(bucketCount),
      ownedTransforms(32), ownedFileNodes(32), ownedMaterialNodes(32) {
	materials.Resize(32);
	objects.Resize(32);
}

maModel_s *MA_Parse(const char *text, const char *fileName) {
	// Starts from a clean state, so no object, name or element count is left from an earlier
	// parse.
	maGlobal = maGlobal_t();
	maGlobal.fileName = fileName != nullptr ? fileName : "";
	const size_t length = text != nullptr ? std::strlen(text) : 0;
	maGlobal.textLength = static_cast<int64_t>(length);

	// The node tables' buckets follow the text, so a scene of many nodes keeps its chains short; a
	// node declaration takes some thirty bytes.
	const int64_t buckets = std::clamp<int64_t>(static_cast<int64_t>(length) / 256, 256, 65536);
	// Declared ahead of the parsers and the reset, so that it is destroyed last, when nothing
	// refers to the model any more.
	maModelOwner owner{new maModel_s(static_cast<int>(buckets))};
	maGlobal.model = owner.model;
	// The scanner's own errors (a string without its end, a bad directive) are this file's fault too.
	kaRecoverableLibErrors recoverable;
	kaParser indexParser(MA_INDEX_FLAGS);
	maGlobal.indexParser = &indexParser;
	struct stateReset_t {
		// Runs on success and on error alike, and before indexParser is destroyed, so maGlobal is
		// not left pointing at a dead local.
		~stateReset_t() { maGlobal = maGlobal_t(); }
	} reset;

	kaParser parser(MA_PARSER_FLAGS);
	if (length > 0 && !parser.LoadMemory(text, kaLib::SizeToInt(length, "MA_Parse"), maGlobal.fileName)) {
		MA_Error("the text cannot be read.");
	}
	kaToken token;
	// Tokens other than the two keywords are passed over, which is how unsupported statements and
	// node types are skipped. Empty text skips the loop and yields a model without objects.
	while (length > 0 && parser.ReadToken(&token)) {
		if (MA_IsToken(token, "createNode")) {
			MA_ParseCreateNode(parser);
		} else if (MA_IsToken(token, "connectAttr")) {
			MA_ParseConnectAttr(parser);
		}
	}

	maModel_s *model = owner.model;
	maShadingResolver shading;
	for (int i = 0; i < model->objects.Num(); i++) {
		maMeshObject_t *object = model->objects[i];
		// Has to wait for the end of the text, because the connections that name the group and its
		// texture follow the mesh.
		object->materialIndex = MA_AddMaterial(shading, object->shadingGroupName);
	}
	MA_ApplyTransformation(model);
	// Releases the model from its owner; from here the caller must pass it to MA_Free.
	owner.model = nullptr;
	return model;
}

maModel_s *MA_Load(const char *fileName) {
	if (fileSystem == nullptr || fileName == nullptr) {
		return nullptr;
	}
	void *buffer = nullptr;
	long timestamp = 0;
	const int length = fileSystem->ReadFile(fileName, &buffer, &timestamp);
	if (buffer == nullptr) {
		return nullptr;
	}
	// Returns the file buffer on the paths below, including the early return for an empty file.
	struct fileBuffer_t {
		void *data;
		~fileBuffer_t() { fileSystem->FreeFile(data); }
	} owned{buffer};
	// An empty file is no scene: it fails like any other unreadable one.
	if (length <= 0) {
		return nullptr;
	}
	try {
		// MA_Parse measures the text with strlen, so the buffer must end in a zero byte. The model
		// keeps no pointer into the names of its nodes' text, as those are copied into fixed
		// arrays.
		maModel_s *model = MA_Parse(static_cast<const char *>(buffer), fileName);
		model->timestamp = timestamp;
		// Other kinds of exception pass through to the caller; kaException alone becomes a
		// warning.
		return model;
	} catch (const kaException &error) {
		common->Warning("%s", error.GetError());
		return nullptr;
	}
}

// Accepts null and partly built models. The records came from Mem_ClearedAlloc and go back through
// Mem_Free, while the model itself was made with new. The name tables own no nodes, so their
// contents are freed through the lists.
void MA_Free(maModel_s *model) {
	if (model == nullptr) {
		return;
	}
	for (int i = 0; i < model->objects.Num(); i++) {
		MA_FreeMesh(model->objects[i]->mesh);
		Mem_Free(model->objects[i]);
	}
	for (int i = 0; i < model->materials.Num(); i++) {
		Mem_Free(model->materials[i]);
	}
	for (int i = 0; i < model->ownedTransforms.Num(); i++) {
		Mem_Free(model->ownedTransforms[i]);
	}
	for (int i = 0; i < model->ownedFileNodes.Num(); i++) {
		Mem_Free(model->ownedFileNodes[i]);
	}
	for (int i = 0; i < model->ownedMaterialNodes.Num(); i++) {
		Mem_Free(model->ownedMaterialNodes[i]);
	}
	delete model;
}

namespace {

// The material of an object: its entry's declaration, or the default material without one.
const kaMaterial *MA_ObjectMaterial(const maModel_s *ma, const maMeshObject_t *object) {
	const int index = object->materialIndex;
	// A materialIndex of -1, as MA_AddMaterial gives for an object without a texture, lands here.
	if (index < 0 || index >= ma->materials.Num()) {
		return tr.defaultMaterial;
	}
	return R_MaterialOrDefault(ma->materials[index]->name);
}

const unsigned char MA_WHITE[4] = {255, 255, 255, 255};

} // namespace

bool kaRenderModelStatic::ConvertMAToModelSurfaces(const maModel_s *ma) {
	if (ma == nullptr || ma->objects.Num() < 1) {
		return false;
	}
	timestamp = ma->timestamp;

	const int numObjects = ma->objects.Num();
	const float slopVertex = r_slopVertex.GetFloat();
	const float slopTexCoord = r_slopTexCoord.GetFloat();
	const float slopNormal = r_slopNormal.GetFloat();

	kaList<const kaMaterial *> objectMaterials;
	objectMaterials.SetNum(numObjects);
	for (int i = 0; i < numObjects; i++) {
		// The materials are settled for all objects first, because the surface assignment below
		// looks at the whole set at once.
		objectMaterials[i] = MA_ObjectMaterial(ma, ma->objects[i]);
	}
	kaList<int> objectSurface;
	R_AssignObjectSurfaces(*this, objectMaterials.Ptr(), numObjects, ma->materials.Num() != 0,
	                       r_mergeModelSurfaces.GetBool(), objectSurface);

	kaObjectTrianglesGather gather;
	for (int objectNum = 0; objectNum < numObjects; objectNum++) {
		const maMesh_t &mesh = ma->objects[objectNum]->mesh;
		const kaMaterial *material = objectMaterials[objectNum];
		// The file's normals are used only if the mesh has them and the material names no render
		// bump. Otherwise a zero normal goes into the corner table, so normals do not keep corners
		// apart.
		const bool normalsCount = mesh.hasNormals && (material == nullptr || material->GetRenderBump()[0] == '\0');
		const bool hasTexCoords = mesh.uvs != nullptr && mesh.uvCount > 0;

		modelConversionTables_t tables;
		// Maps each vertex to the one that stands for it after welding. The results still index
		// mesh.vertices, which is how the positions are fetched further down; tvRemap does the
		// same for the UVs.
		tables.vRemap = static_cast<int *>(R_StaticAlloc(sizeof(int) * static_cast<size_t>(mesh.vertexCount)));
		R_WeldVectors<kaVec3, 3>(mesh.vertices, mesh.vertexCount, slopVertex, fastLoad, tables.vRemap);
		if (hasTexCoords) {
			tables.tvRemap = static_cast<int *>(R_StaticAlloc(sizeof(int) * static_cast<size_t>(mesh.uvCount)));
			R_WeldVectors<kaVec2, 2>(mesh.uvs, mesh.uvCount, slopTexCoord, fastLoad, tables.tvRemap);
		}

		kaModelCornerTable corners(mesh.vertexCount, mesh.faceCount);
		srfTriangles_s *tri = R_AllocObjectTriangles(tables, mesh.faceCount, !normalsCount);

		for (int j = 0; j < mesh.faceCount; j++) {
			const maTriFace_t &face = mesh.faces[j];
			for (int k = 0; k < 3; k++) {
				int v = face.vertexIndexes[k];
				if (v < 0 || v >= mesh.vertexCount) {
					common->Error("ConvertMAToModelSurfaces: bad vertex index in MA file %s", name.c_str());
				}
				v = tables.vRemap[v];

				int tv = 0;
				if (hasTexCoords) {
					tv = face.uvIndexes[k];
					// Parsing stores UV indexes as written, so they are checked here before they
					// are used on the table.
					if (tv < 0 || tv >= mesh.uvCount) {
						common->Error("ConvertMAToModelSurfaces: bad tex coord index in MA file %s", name.c_str());
					}
					tv = tables.tvRemap[tv];
				}

				const kaVec3 normal = normalsCount ? face.normals[k] : kaVec3(0.0f, 0.0f, 0.0f);
				// No colour, or one the mesh does not have, is opaque white.
				const int c = face.colorIndexes[k];
				const unsigned char *color = c >= 0 && c < mesh.colorCount ? mesh.colors + 4 * c : MA_WHITE;
				// The table turns a combination of position, UV, colour and normal into the number
				// of an output vertex, and corners that agree share one. Two triangles with a
				// common edge and equal attributes there yield six indexes but four vertices.
				tri->indexes[tri->numIndexes++] =
				    static_cast<glIndex_t>(corners.Find(v, tv, color, normal, normalsCount, slopNormal));
			}
		}
		if (tri->numIndexes > mesh.faceCount * 3) {
			common->FatalError("ConvertMAToModelSurfaces: index miscount in MA file %s", name.c_str());
		}
		if (corners.Num() > mesh.faceCount * 3) {
			common->FatalError("ConvertMAToModelSurfaces: vertex miscount in MA file %s", name.c_str());
		}

		const int numCorners = corners.Num();
		R_AllocStaticTriSurfVerts(tri, numCorners);
		tri->numVerts = numCorners;
		for (int j = 0; j < numCorners; j++) {
			const kaModelCornerTable::corner_t &mv = corners[j];
			kaDrawVert &dv = tri->verts[j];
			// Fields not set below keep their cleared values, among them st for a mesh without
			// UVs.
			dv.Clear();
			dv.xyz = mesh.vertices[mv.v];
			dv.normal = mv.normal;
			std::memcpy(dv.color, mv.color, 4);
			if (hasTexCoords) {
				dv.st = mesh.uvs[mv.tv];
			}
		}

		// The tables let go of the triangles before the gather takes them, so that they have one
		// owner.
		tables.tri = nullptr;
		gather.Add(objectSurface[objectNum], tri);
	}
	// The surfaces are completed after the last object, since several objects may have been
	// assigned to the same one.
	gather.Finish(surfaces);
	return true;
}

bool kaRenderModelStatic::LoadMA(const char *fileName) {
	maModel_s *ma = MA_Load(fileName);
	if (ma == nullptr) {
		return false;
	}
	// Frees the parsed model on both ways out; the surfaces were built from copies of its
	// vertices.
	struct modelOwner_t {
		maModel_s *model;
		~modelOwner_t() { MA_Free(model); }
	} owner{ma};
	try {
		ConvertMAToModelSurfaces(ma);
	} catch (...) {
		// A model reloaded in place stays registered: it must not keep surfaces without geometry.
		MakeDefaultModel();
		// Passed on after the default model is in place, so the caller still learns of the
		// failure.
		throw;
	}
	return true;
}
