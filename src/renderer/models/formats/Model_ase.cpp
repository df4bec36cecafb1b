/*
 * Reads the text of an ASE export into an aseModel_s and turns that into the surfaces of a static
 * model. One global state holds the read position, the current token and the object, mesh and
 * material being filled; plain handler functions, called for the tokens of a braced block, work on
 * it. New records join the model before their blocks are read, so the model's owner frees them
 * when an error unwinds. Conversion then welds each object's vertexes, builds its unique corners
 * and gathers the triangles by surface. Loading runs both stages and falls back to the default
 * model on an error.
 */
#include "renderer/models/formats/Model_ase.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/strings/Str.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/VectorSubset.h"
#include "renderer/models/formats/ModelSurfaceBuild.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/memory/RenderHeap.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"

namespace {

// One parse at a time, on the thread that loads models.
struct aseParseState_t {
	const char *buffer;
	const char *curpos;
	// Length of the text without its terminating zero; ASE_AllocArray also derives its element
	// limit from it.
	int len;
	char token[1024];

	// Turns on progress printing only; what is parsed does not depend on it.
	bool verbose;

	aseModel_s *model;
	aseGeomObject_t *currentObject;
	// Either the object's own mesh or the newest animation frame, whichever "*MESH" was met last;
	// the list handlers write through it.
	aseMesh_t *currentMesh;
	aseMapMaterial_t *currentMaterial;
	// The next face to fill. Each face list starts it at 0 again, and among the normals it stands
	// one past the face whose normal was read last.
	int currentFace;
	// The next entry to fill, shared by the position, texture and colour vertex lists, which is
	// why ASE_ReadList resets it before each of them.
	int currentVertex;

	// Elements of every array of this parse together; each needs at least a line of text.
	int64_t allocatedElements;
};

// The block handlers are plain function pointers without a context argument, so everything they
// need passes through here. The token they receive points into ase.token: reading another token
// overwrites the text they were called with.
aseParseState_t ase;

// One less than the token buffer, leaving room for the terminating zero.
const int ASE_MAX_TOKEN = 1023;

// Appends to a model list that grows geometrically, so a file of many records stays linear.
template <class T>
void ASE_AppendToList(kaList<T *> &list, T *item) {
	// A full list with 64 entries and a growth step of 16 has its step raised to 64, so the step
	// keeps up with the size.
	if (list.Num() == list.NumAllocated() && list.Num() > list.GetGrowthStep()) {
		list.SetGrowthStep(list.Num());
	}
	list.Append(item);
}

// The allocated counts go to 0 together with the pointers, since the index checks rely on them:
// with a count of 0 every index is refused. The counts declared by the file are left alone.
void ASE_FreeMeshArrays(aseMesh_t &mesh) {
	Mem_Free(mesh.vertexes);
	Mem_Free(mesh.tvertexes);
	Mem_Free(mesh.cvertexes);
	Mem_Free(mesh.faces);
	mesh.vertexes = nullptr;
	mesh.tvertexes = nullptr;
	mesh.cvertexes = nullptr;
	mesh.faces = nullptr;
	mesh.allocatedVertexes = mesh.allocatedTVertexes = mesh.allocatedCVertexes = mesh.allocatedFaces = 0;
}

// Frees a partly built model when an error unwinds the parse.
class aseModelOwner {
public:
	explicit aseModelOwner(aseModel_s *owned) : model(owned) {}
	~aseModelOwner() { ASE_Free(model); }
	aseModelOwner(const aseModelOwner &) = delete;
	aseModelOwner &operator=(const aseModelOwner &) = delete;
	aseModel_s *Get() const { return model; }
	// Hands the model to the caller; the destructor then passes null to ASE_Free, which does
	// nothing.
	aseModel_s *Release() {
		aseModel_s *m = model;
		model = nullptr;
		return m;
	}

private:
	aseModel_s *model;
};

// Decimal conversions that stop at the first character that does not fit; no number gives 0.
int ASE_TokenInt(const char *text) {
	const char *p = text;
	bool negative = false;
	if (*p == '+' || *p == '-') {
		negative = *p == '-';
		p++;
	}
	int64_t value = 0;
	while (*p >= '0' && *p <= '9') {
		// Digits stop counting once the value is past 2147483648, so the 64-bit value cannot
		// overflow however long the token is. The bound is one above the int maximum so that
		// "-2147483648" is still read exactly.
		if (value <= static_cast<int64_t>(std::numeric_limits<int>::max()) + 1) {
			value = value * 10 + (*p - '0');
		}
		p++;
	}
	if (negative) {
		value = -value;
	}
	if (value > std::numeric_limits<int>::max()) {
		return std::numeric_limits<int>::max();
	}
	if (value < std::numeric_limits<int>::min()) {
		return std::numeric_limits<int>::min();
	}
	return static_cast<int>(value);
}

float ASE_TokenFloat(const char *text) {
	// The sign is taken off by hand because std::from_chars does not accept a leading plus. A
	// second sign, as in "--5", then fails the first-character test and gives 0.
	const char *p = text;
	bool negative = false;
	if (*p == '+' || *p == '-') {
		negative = *p == '-';
		p++;
	}
	// A number starts with a digit or a point: the general reader would take "nan", "inf" and
	// "infinity" too, which no exporter writes and whose values no bound could hold.
	if (!((*p >= '0' && *p <= '9') || *p == '.')) {
		return 0.0f;
	}
	const char *end = p + std::strlen(p);
	double value = 0.0;
	const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
	if (r.ec == std::errc::invalid_argument) {
		return 0.0f;
	}
	// std::from_chars leaves the value untouched in this case, so the result is chosen from the
	// exponent's sign: "1e-400" gives 0 and "1e400" infinity. Only the characters that belong to
	// the number, up to r.ptr, are searched.
	if (r.ec == std::errc::result_out_of_range) {
		// Past the double range: a negative exponent went to zero, anything else to infinity.
		bool tiny = false;
		for (const char *q = p; q < r.ptr; q++) {
			if (*q == 'e' || *q == 'E') {
				tiny = q[1] == '-';
				break;
			}
		}
		value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
	}
	return static_cast<float>(negative ? -value : value);
}

// Puts the next token in ase.token and gives 0 only when the position was already at the end. When
// nothing but separators is left it gives 1 with an empty token, so callers must cope with one.
// Separators before the token, line breaks included, are skipped in both modes: reading the rest
// of a line needs text left on that line, otherwise the following line is taken.
int ASE_GetToken(bool restOfLine) {
	if (ase.buffer == nullptr) {
		return 0;
	}
	const char *end = ase.buffer + ase.len;
	if (ase.curpos >= end) {
		return 0;
	}
	// Bytes compare as signed characters: 0x80-0xFF separate like spaces.
	while (ase.curpos < end && static_cast<signed char>(*ase.curpos) <= ' ') {
		ase.curpos++;
	}
	if (ase.curpos >= end) {
		ase.token[0] = '\0';
		return 1;
	}
	int i = 0;
	while (ase.curpos < end) {
		const signed char c = static_cast<signed char>(*ase.curpos);
		// The ending byte takes a slot as well, so only a token at the very end holds 1023.
		if (i > ASE_MAX_TOKEN - 1) {
			ase.token[ASE_MAX_TOKEN] = '\0';
			common->Error("ASE token exceeds %d characters", ASE_MAX_TOKEN);
		}
		// The ending byte is consumed as well, so the next call starts behind it.
		ase.curpos++;
		const bool ends = restOfLine ? (c == '\n' || c == '\r') : c <= ' ';
		if (ends) {
			break;
		}
		ase.token[i++] = static_cast<char>(c);
	}
	ase.token[i] = '\0';
	return 1;
}

int ASE_NextInt() {
	ASE_GetToken(false);
	return ASE_TokenInt(ase.token);
}

float ASE_NextFloat() {
	ASE_GetToken(false);
	return ASE_TokenFloat(ase.token);
}

// Calls the parser for every token that is not a lone brace, at any depth, until the brace that
// closes the first one. Tokens ahead of the opening brace reach it too: in "*MATERIAL 0 {" the
// parser gets the "0" and ignores it. Blocks the parser does not consume itself are walked through
// with the same parser. The end of the text also ends the block.
void ASE_ParseBracedBlock(void (*parser)(const char *token)) {
	int indent = 0;
	while (ASE_GetToken(false)) {
		if (std::strcmp(ase.token, "{") == 0) {
			indent++;
		} else if (std::strcmp(ase.token, "}") == 0) {
			// Depth 1 means this brace closes the block itself; a deeper one only steps back out
			// of a nested block. A closing brace before any opening one takes the depth to -1 and
			// is an error.
			if (indent == 1) {
				break;
			}
			--indent;
			if (indent < 0) {
				common->Error("Unexpected '}'");
			}
		} else if (parser != nullptr) {
			parser(ase.token);
		}
	}
}

void ASE_SkipEnclosingBraces() {
	ASE_ParseBracedBlock(nullptr);
}

void ASE_SkipRestOfLine() {
	ASE_GetToken(true);
}

// Gives zeroed memory, so entries the file never fills read as zeros, and null for a count of 0.
// Callers must treat null as an empty list.
void *ASE_AllocArray(int count, size_t elementSize, const char *keyword) {
	if (count < 0) {
		common->Error("%s is negative: %d", keyword, count);
	}
	// Each entry of a list takes a line of text: a count the text cannot hold is a lie, refused
	// before anything is allocated.
	const int64_t textLimit = ase.len / 8;
	if (static_cast<uint64_t>(count) * elementSize > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
	    count > textLimit || ase.allocatedElements + count > textLimit) {
		common->Error("%s allocation size overflow: %d elements", keyword, count);
	}
	if (count == 0) {
		return nullptr;
	}
	ase.allocatedElements += count;
	return Mem_ClearedAlloc(static_cast<size_t>(count) * elementSize);
}

// Must run before the handler touches the array. Handlers use the mesh pointer right after this
// call, so they depend on common->Error leaving by an exception rather than returning.
void ASE_CheckCurrentVertex(const aseMesh_t *mesh, int limit, const char *listName) {
	if (mesh == nullptr || ase.currentVertex < 0 || ase.currentVertex >= limit) {
		common->Error("%s vertex index out of range: %d of %d", listName, ase.currentVertex, limit);
	}
}

// Checks against the length of the face array, not the declared face count, which a later keyword
// may have changed.
void ASE_CheckCurrentFace(const aseMesh_t *mesh, const char *listName) {
	const int limit = mesh != nullptr ? mesh->allocatedFaces : 0;
	if (mesh == nullptr || ase.currentFace < 0 || ase.currentFace >= limit) {
		common->Error("%s face index out of range: %d of %d", listName, ase.currentFace, limit);
	}
}

void ASE_CheckCount(int count, const char *keyword) {
	if (count < 0) {
		common->Error("%s is negative: %d", keyword, count);
	}
}

void ASE_KeyMAP_DIFFUSE(const char *token) {
	aseMapMaterial_t *material = ase.model->materials.Num() > 0 ? ase.model->materials[ase.model->materials.Num() - 1] : nullptr;
	if (std::strcmp(token, "*BITMAP") == 0) {
		ASE_GetToken(false);
		// The quoted path: the opening quote is dropped and the path ends at the closing one.
		kaStr path = ase.token[0] != '\0' ? ase.token + 1 : "";
		const int quote = path.Find('"');
		if (quote >= 0) {
			path = path.Mid(0, quote);
		}
		path.BackSlashesToSlashes();
		const char *relative = fileSystem != nullptr ? fileSystem->OSPathToRelativePath(path.c_str()) : "";
		if (ase.currentMaterial != nullptr) {
			kaStr::Copynz(ase.currentMaterial->name, relative != nullptr ? relative : "", sizeof(ase.currentMaterial->name));
		}
	} else {
		static const struct {
			const char *keyword;
			float aseMapMaterial_t::*field;
		} transforms[] = {{"*UVW_U_OFFSET", &aseMapMaterial_t::uOffset}, {"*UVW_V_OFFSET", &aseMapMaterial_t::vOffset},
		                  {"*UVW_U_TILING", &aseMapMaterial_t::uTiling}, {"*UVW_V_TILING", &aseMapMaterial_t::vTiling},
		                  {"*UVW_ANGLE", &aseMapMaterial_t::angle}};
		for (const auto &t : transforms) {
			if (std::strcmp(token, t.keyword) == 0) {
				// Reading the number overwrites the text that token points to, so the loop must
				// end here: another comparison would test the number instead of the keyword.
				const float v = ASE_NextFloat();
				if (material != nullptr) {
					material->*t.field = v;
				}
				return;
			}
		}
	}
}

void ASE_KeyMATERIAL(const char *token) {
	if (std::strcmp(token, "*MAP_DIFFUSE") == 0) {
		ASE_ParseBracedBlock(ASE_KeyMAP_DIFFUSE);
	}
}

// The count and the number written after "*MATERIAL" are not used for storage. A material's place
// in the list is the order in which it was met, and that is what an object's "*MATERIAL_REF"
// selects.
void ASE_KeyMATERIAL_LIST(const char *token) {
	if (std::strcmp(token, "*MATERIAL_COUNT") == 0) {
		ASE_GetToken(false);
		if (ase.verbose) {
			common->Printf("..num materials: %s\n", ase.token);
		}
	} else if (std::strcmp(token, "*MATERIAL") == 0) {
		if (ase.verbose) {
			common->Printf("..material %d\n", ase.model->materials.Num());
		}
		ase.currentMaterial = new aseMapMaterial_t();
		// Appended before its block is read, so an error inside the block still frees it with the
		// model.
		ASE_AppendToList(ase.model->materials, ase.currentMaterial);
		ASE_ParseBracedBlock(ASE_KeyMATERIAL);
	}
}

// Fills the transform of the object's own mesh, whichever mesh is current. "*TM_ANIMATION" blocks
// come through here as well, so a row found there replaces the earlier one.
void ASE_KeyNODE_TM(const char *token) {
	for (int row = 0; row < 4; row++) {
		char name[16];
		kaStr::snPrintf(name, sizeof(name), "*TM_ROW%d", row);
		if (std::strcmp(token, name) == 0) {
			kaVec3 &r = ase.currentObject->mesh.transform[row];
			r.x = ASE_NextFloat();
			r.y = ASE_NextFloat();
			r.z = ASE_NextFloat();
			// The three reads have replaced the token text, so no further row name may be compared
			// with it.
			return;
		}
	}
}

void ASE_KeyMESH_VERTEX_LIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (std::strcmp(token, "*MESH_VERTEX") == 0) {
		ASE_GetToken(false); // the index: entries are kept in the order met
		// The null test in the argument is needed because the limit is worked out before the check
		// itself can refuse a missing mesh.
		ASE_CheckCurrentVertex(mesh, mesh != nullptr ? mesh->allocatedVertexes : 0, "MESH_VERTEX_LIST");
		kaVec3 &v = mesh->vertexes[ase.currentVertex];
		v.x = ASE_NextFloat();
		v.y = ASE_NextFloat();
		v.z = ASE_NextFloat();
		ase.currentVertex++;
	} else {
		common->Error("Unknown token '%s' while parsing MESH_VERTEX_LIST", token);
	}
}

void ASE_KeyMESH_TVERTLIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (std::strcmp(token, "*MESH_TVERT") == 0) {
		ASE_GetToken(false);
		ASE_CheckCurrentVertex(mesh, mesh != nullptr ? mesh->allocatedTVertexes : 0, "MESH_TVERTLIST");
		const float u = ASE_NextFloat();
		const float v = ASE_NextFloat();
		ASE_GetToken(false); // w
		mesh->tvertexes[ase.currentVertex].x = u;
		// The vertical texture direction is turned over: 0.25 in the file is stored as 0.75. The
		// conversion's vOffset sign depends on this.
		mesh->tvertexes[ase.currentVertex].y = 1.0f - v;
		ase.currentVertex++;
	} else {
		common->Error("Unknown token '%s' while parsing MESH_TVERTLIST", token);
	}
}

void ASE_KeyMESH_CVERTLIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (mesh != nullptr) {
		// Set by the first entry, not by the list keyword, so an empty list leaves the mesh
		// without colours and the conversion uses white.
		mesh->colorsParsed = true;
	}
	if (std::strcmp(token, "*MESH_VERTCOL") == 0) {
		ASE_GetToken(false);
		ASE_CheckCurrentVertex(mesh, mesh != nullptr ? mesh->allocatedCVertexes : 0, "MESH_CVERTLIST");
		kaVec3 &c = mesh->cvertexes[ase.currentVertex];
		c.x = ASE_NextFloat();
		c.y = ASE_NextFloat();
		c.z = ASE_NextFloat();
		ase.currentVertex++;
	} else {
		common->Error("Unknown token '%s' while parsing MESH_CVERTLIST", token);
	}
}

void ASE_KeyMESH_FACE_LIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (std::strcmp(token, "*MESH_FACE") == 0) {
		ASE_GetToken(false); // the face number
		ASE_CheckCurrentFace(mesh, "MESH_FACE_LIST");
		aseMeshFace_t &face = mesh->faces[ase.currentFace];
		// Stored as (a, c, b): the winding turns over.
		ASE_GetToken(false); // "A:"
		// For "A: 4 B: 5 C: 6" the face holds 4, 6, 5. The texture and colour handlers must swap
		// the same two corners. The indexes are not checked here; the conversion does that before
		// using them.
		face.vertexNum[0] = ASE_NextInt();
		ASE_GetToken(false); // "B:"
		face.vertexNum[2] = ASE_NextInt();
		ASE_GetToken(false); // "C:"
		face.vertexNum[1] = ASE_NextInt();
		ASE_SkipRestOfLine(); // smoothing group and material id
		ase.currentFace++;
	} else {
		common->Error("Unknown token '%s' while parsing MESH_FACE_LIST", token);
	}
}

void ASE_CheckReferencedVertex(int index, int limit, const char *listName) {
	if (index < 0 || index >= limit) {
		common->Error("%s referenced vertex index out of range: %d of %d", listName, index, limit);
	}
}

// Texture indexes are checked as they are read, so "*MESH_TVERTLIST" has to come before this list:
// with no texture vertexes allocated, every index is refused.
void ASE_KeyTFACE_LIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (std::strcmp(token, "*MESH_TFACE") == 0) {
		ASE_GetToken(false);
		ASE_CheckCurrentFace(mesh, "MESH_TFACE_LIST");
		const int limit = mesh->allocatedTVertexes;
		const int a = ASE_NextInt();
		const int b = ASE_NextInt();
		const int c = ASE_NextInt();
		ASE_CheckReferencedVertex(a, limit, "MESH_TFACE_LIST");
		ASE_CheckReferencedVertex(c, limit, "MESH_TFACE_LIST");
		ASE_CheckReferencedVertex(b, limit, "MESH_TFACE_LIST");
		aseMeshFace_t &face = mesh->faces[ase.currentFace];
		face.tVertexNum[0] = a;
		face.tVertexNum[2] = b;
		face.tVertexNum[1] = c;
		ase.currentFace++;
	} else {
		common->Error("Unknown token '%s' in MESH_TFACE", token);
	}
}


void ASE_KeyCFACE_LIST(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	// Sends the file's second corner to slot 2 and its third to slot 1, matching the order
	// ASE_KeyMESH_FACE_LIST stores.
	static const int remap[3] = {0, 2, 1};
	if (std::strcmp(token, "*MESH_CFACE") == 0) {
		ASE_GetToken(false);
		ASE_CheckCurrentFace(mesh, "MESH_CFACE_LIST");
		aseMeshFace_t &face = mesh->faces[ase.currentFace];
		for (int i = 0; i < 3; i++) {
			const int a = ASE_NextInt();
			ASE_CheckReferencedVertex(a, mesh->allocatedCVertexes, "MESH_CFACE_LIST");
			// The colour is copied into the face as bytes here, so the colour vertexes must
			// already be read and changes to them afterwards have no effect on the face.
			const kaVec3 &c = mesh->cvertexes[a];
			unsigned char *bytes = face.vertexColors[remap[i]];
			bytes[0] = ASE_ColorByte(c.x);
			bytes[1] = ASE_ColorByte(c.y);
			bytes[2] = ASE_ColorByte(c.z);
			bytes[3] = 255;
		}
		ase.currentFace++;
	} else {
		common->Error("Unknown token '%s' in MESH_CFACE", token);
	}
}

kaVec3 ASE_ReadTransformedNormal(const aseMesh_t *mesh) {
	const float x = ASE_NextFloat();
	const float y = ASE_NextFloat();
	const float z = ASE_NextFloat();
	// The components weight the first three transform rows: (0, 0, 1) gives row 2 scaled to unit
	// length. The fourth row takes no part. The rows must be filled before the normals are read,
	// as nothing is recalculated later.
	kaVec3 n = mesh->transform[0] * x + mesh->transform[1] * y + mesh->transform[2] * z;
	n.Normalize();
	return n;
}

// Expects each face normal to be followed by the vertex normals of that face, and the faces to
// come in order from 0.
void ASE_KeyMESH_NORMALS(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (mesh == nullptr) {
		return;
	}
	mesh->normalsParsed = true;
	if (std::strcmp(token, "*MESH_FACENORMAL") == 0) {
		if (mesh->faces == nullptr) {
			// Read after the warning about a missing face list: there is no face to write into.
			const int n = ASE_NextInt();
			common->Error("MESH_NORMALS face index out of range: %i", n);
		}
		ASE_CheckCurrentFace(mesh, "MESH_NORMALS");
		const int num = ASE_NextInt();
		if (num < 0 || num >= mesh->allocatedFaces) {
			common->Error("MESH_NORMALS face index out of range: %i", num);
		}
		if (num != ase.currentFace) {
			common->Error("MESH_NORMALS face index != currentFace");
		}
		mesh->faces[num].faceNormal = ASE_ReadTransformedNormal(mesh);
		// Moves on before the vertex normals arrive, which is why they go to the face at
		// currentFace - 1.
		ase.currentFace++;
	} else if (std::strcmp(token, "*MESH_VERTEXNORMAL") == 0) {
		const int num = ASE_NextInt();
		if (num < 0 || num >= mesh->numVertexes) {
			common->Error("MESH_NORMALS vertex index out of range: %i", num);
		}
		if (ase.currentFace < 1 || ase.currentFace > mesh->allocatedFaces) {
			common->Error("MESH_NORMALS vertex normal without a valid face normal");
		}
		aseMeshFace_t &face = mesh->faces[ase.currentFace - 1];
		// The corner is found by its vertex number, so the swapped corner order of the stored face
		// needs no remapping here.
		int corner = 0;
		for (; corner < 3; corner++) {
			if (face.vertexNum[corner] == num) {
				break;
			}
		}
		if (corner == 3) {
			common->Error("MESH_NORMALS vertex index doesn't match face");
		}
		face.vertexNormals[corner] = ASE_ReadTransformedNormal(mesh);
	}
}

// A list met again replaces its array; the array keeps the length it was made with.
template <class T>
void ASE_ReadList(T *&array, int &allocated, int count, const char *keyword, int &current,
                  void (*handler)(const char *)) {
	// The pointer and length are cleared before the new allocation, which may fail with an error:
	// the model's cleanup would otherwise free the old array a second time.
	Mem_Free(array);
	array = nullptr;
	allocated = 0;
	array = static_cast<T *>(ASE_AllocArray(count, sizeof(T), keyword));
	// The allocated length is what the handlers check against, so it stays 0 when a count of 0
	// gave no array.
	allocated = array != nullptr ? count : 0;
	current = 0;
	if (ase.verbose) {
		common->Printf(".....parsing %s\n", keyword + 1);
	}
	ASE_ParseBracedBlock(handler);
}

// A list that fills the faces read before it.
void ASE_ReadFaceChannel(const aseMesh_t *mesh, const char *keyword, bool needsFaces, void (*handler)(const char *)) {
	if (mesh->faces == nullptr) {
		if (needsFaces) {
			common->Error("%s before *MESH_FACE_LIST", keyword);
		}
		common->Warning("%s before *MESH_FACE_LIST", keyword);
	}
	// Every channel starts at face 0 again and fills the faces in the order the face list stored
	// them.
	ase.currentFace = 0;
	// The keyword may be ase.token itself, so it has to be used before the block is parsed;
	// afterwards it holds another token.
	if (ase.verbose) {
		common->Printf(".....parsing %s\n", keyword + 1);
	}
	ASE_ParseBracedBlock(handler);
}

// The mesh's declared counts; the texture and colour face counts must equal the face count.
bool ASE_KeyMESH_COUNT(aseMesh_t *mesh, const char *token) {
	static const struct {
		const char *keyword;
		int aseMesh_t::*count;
		const char *mismatch;
	} counts[] = {{"*MESH_NUMVERTEX", &aseMesh_t::numVertexes, nullptr},
	              {"*MESH_NUMTVERTEX", &aseMesh_t::numTVertexes, nullptr},
	              {"*MESH_NUMCVERTEX", &aseMesh_t::numCVertexes, nullptr},
	              {"*MESH_NUMFACES", &aseMesh_t::numFaces, nullptr},
	              {"*MESH_NUMTVFACES", &aseMesh_t::numTVFaces, "MESH_NUMTVFACES != MESH_NUMFACES"},
	              {"*MESH_NUMCVFACES", &aseMesh_t::numCVFaces, "MESH_NUMCVFACES != MESH_NUMFACES"}};
	for (const auto &c : counts) {
		if (std::strcmp(token, c.keyword) != 0) {
			continue;
		}
		// The number overwrites the token, so the messages below use the keyword from the table.
		const int value = ASE_NextInt();
		mesh->*c.count = value;
		ASE_CheckCount(value, c.keyword);
		// Compares with the face count read so far, so "*MESH_NUMFACES" must come before the
		// texture and colour face counts.
		if (c.mismatch != nullptr && value != mesh->numFaces) {
			common->Error("%s", c.mismatch);
		}
		if (ase.verbose) {
			common->Printf(".....%s: %d\n", c.keyword + 1, value);
		}
		return true;
	}
	return false;
}

// The lists are sized by the counts known when their keyword is met, so each count has to precede
// its list. Keywords not listed here are ignored, and the contents of their blocks pass through
// this handler too.
void ASE_KeyMESH(const char *token) {
	aseMesh_t *mesh = ase.currentMesh;
	if (std::strcmp(token, "*TIMEVALUE") == 0) {
		mesh->timeValue = ASE_NextInt();
	} else if (ASE_KeyMESH_COUNT(mesh, token)) {
	} else if (std::strcmp(token, "*MESH_VERTEX_LIST") == 0) {
		ASE_ReadList(mesh->vertexes, mesh->allocatedVertexes, mesh->numVertexes, "*MESH_VERTEX_LIST", ase.currentVertex,
		             ASE_KeyMESH_VERTEX_LIST);
	} else if (std::strcmp(token, "*MESH_TVERTLIST") == 0) {
		ASE_ReadList(mesh->tvertexes, mesh->allocatedTVertexes, mesh->numTVertexes, "*MESH_TVERTLIST", ase.currentVertex,
		             ASE_KeyMESH_TVERTLIST);
	} else if (std::strcmp(token, "*MESH_CVERTLIST") == 0) {
		ASE_ReadList(mesh->cvertexes, mesh->allocatedCVertexes, mesh->numCVertexes, "*MESH_CVERTLIST", ase.currentVertex,
		             ASE_KeyMESH_CVERTLIST);
	} else if (std::strcmp(token, "*MESH_FACE_LIST") == 0) {
		ASE_ReadList(mesh->faces, mesh->allocatedFaces, mesh->numFaces, "*MESH_FACE_LIST", ase.currentFace,
		             ASE_KeyMESH_FACE_LIST);
	} else if (std::strcmp(token, "*MESH_TFACELIST") == 0) {
		ASE_ReadFaceChannel(mesh, token, true, ASE_KeyTFACE_LIST);
	} else if (std::strcmp(token, "*MESH_CFACELIST") == 0) {
		ASE_ReadFaceChannel(mesh, token, true, ASE_KeyCFACE_LIST);
	} else if (std::strcmp(token, "*MESH_NORMALS") == 0) {
		// Normals without faces only warn; their entries are refused one by one.
		ASE_ReadFaceChannel(mesh, token, false, ASE_KeyMESH_NORMALS);
	}
}

void ASE_KeyMESH_ANIMATION(const char *token) {
	if (std::strcmp(token, "*MESH") == 0) {
		if (ase.verbose) {
			common->Printf("...found MESH\n");
		}
		aseMesh_t *mesh = new aseMesh_t();
		// Frames are kept apart from the object's own mesh; ConvertASEToModelSurfaces reads only
		// the latter.
		ASE_AppendToList(ase.currentObject->frames, mesh);
		ase.currentMesh = mesh;
		ASE_ParseBracedBlock(ASE_KeyMESH);
	} else {
		common->Error("Unknown token '%s' while parsing MESH_ANIMATION", token);
	}
}

void ASE_KeyGEOMOBJECT(const char *token) {
	aseGeomObject_t *object = ase.currentObject;
	if (std::strcmp(token, "*NODE_NAME") == 0) {
		// The whole rest of the line is taken, so a name with spaces stays in one piece, and its
		// quotes are kept.
		ASE_GetToken(true);
		if (ase.verbose) {
			common->Printf(" %s\n", ase.token);
		}
		kaStr::Copynz(object->name, ase.token, sizeof(object->name));
	} else if (std::strcmp(token, "*NODE_PARENT") == 0 || std::strcmp(token, "*PROP_MOTIONBLUR") == 0 ||
	           std::strcmp(token, "*PROP_CASTSHADOW") == 0 || std::strcmp(token, "*PROP_RECVSHADOW") == 0) {
		// Skipping the line keeps its words from being taken for keywords or braces of this block.
		ASE_SkipRestOfLine();
	} else if (std::strcmp(token, "*NODE_TM") == 0 || std::strcmp(token, "*TM_ANIMATION") == 0) {
		ASE_ParseBracedBlock(ASE_KeyNODE_TM);
	} else if (std::strcmp(token, "*MESH") == 0) {
		ase.currentMesh = &object->mesh;
		// The rows of a "*NODE_TM" read before stay for the normals.
		ase.currentMesh->timeValue = 0;
		ase.currentMesh->numVertexes = 0;
		ASE_ParseBracedBlock(ASE_KeyMESH);
	} else if (std::strcmp(token, "*MATERIAL_REF") == 0) {
		object->materialRef = ASE_NextInt();
		if (ase.verbose) {
			common->Printf("..material %d\n", object->materialRef);
		}
	} else if (std::strcmp(token, "*MESH_ANIMATION") == 0) {
		if (ase.verbose) {
			common->Printf("..found MESH_ANIMATION\n");
		}
		ASE_ParseBracedBlock(ASE_KeyMESH_ANIMATION);
	}
}

void ASE_ParseGeomObject() {
	if (ase.verbose) {
		common->Printf("GEOMOBJECT");
	}
	aseGeomObject_t *object = new aseGeomObject_t();
	// In the model's list before parsing starts, so an error part-way leaves it to the model's
	// owner to free.
	ASE_AppendToList(ase.model->objects, object);
	ase.currentObject = object;
	ASE_ParseBracedBlock(ASE_KeyGEOMOBJECT);
}

// Tokens of nested blocks arrive here as well, so the objects of a group inside a group are found
// too.
void ASE_KeyGROUP(const char *token) {
	if (std::strcmp(token, "*GEOMOBJECT") == 0) {
		ASE_ParseGeomObject();
	}
}

} // namespace

// 255 x r as a byte: non-finite values give 0, others are held to the 32-bit range before the
// low 8 bits are kept.
unsigned char ASE_ColorByte(float value) {
	const float scaled = 255.0f * value;
	if (!std::isfinite(scaled)) {
		return 0;
	}
	const double d = static_cast<double>(scaled);
	int64_t i;
	if (d >= 2147483647.0) {
		i = 2147483647;
	} else if (d <= -2147483648.0) {
		i = -2147483647 - 1;
	} else {
		// The fraction is cut off: 0.5 gives 127.5 and is kept as 127.
		i = static_cast<int64_t>(d);
	}
	// Values outside 0 to 1 wrap around instead of being held: 1.5 gives 382, whose low byte is
	// 126, and -1 gives 1.
	return static_cast<unsigned char>(static_cast<uint32_t>(static_cast<int32_t>(i)) & 0xFF);
}

// Gives a model even for null or empty text, then one without objects; the caller frees it with
// ASE_Free. The state is cleared first, so nothing is carried over from an earlier parse,
// including one that ended in an error.
aseModel_s *ASE_Parse(const char *buffer, bool verbose) {
	std::memset(&ase, 0, sizeof(ase));
	ase.verbose = verbose;
	ase.buffer = buffer;
	ase.curpos = buffer;
	ase.len = buffer != nullptr ? kaLib::SizeToInt(std::strlen(buffer), "ASE_Parse") : 0;

	// Owned here until the parse is done, so an error unwinds without a leak.
	aseModelOwner guard(new aseModel_s());
	ase.model = guard.Get();

	while (ASE_GetToken(false)) {
		const char *token = ase.token;
		if (std::strcmp(token, "*3DSMAX_ASCIIEXPORT") == 0 || std::strcmp(token, "*COMMENT") == 0) {
			ASE_SkipRestOfLine();
		} else if (std::strcmp(token, "*SCENE") == 0 || std::strcmp(token, "*SHAPEOBJECT") == 0 ||
		           std::strcmp(token, "*CAMERAOBJECT") == 0) {
			ASE_SkipEnclosingBraces();
		} else if (std::strcmp(token, "*GROUP") == 0) {
			ASE_GetToken(false); // the group's name
			ASE_ParseBracedBlock(ASE_KeyGROUP);
		} else if (std::strcmp(token, "*MATERIAL_LIST") == 0) {
			if (ase.verbose) {
				common->Printf("MATERIAL_LIST\n");
			}
			ASE_ParseBracedBlock(ASE_KeyMATERIAL_LIST);
		} else if (std::strcmp(token, "*GEOMOBJECT") == 0) {
			ASE_ParseGeomObject();
		} else if (token[0] != '\0') {
			// The block of an unknown keyword is not skipped: its tokens and braces come through
			// this loop one by one. The test for an empty token leaves out the one that trailing
			// separators produce.
			common->Printf("Unknown token '%s'\n", token);
		}
	}
	// From here the caller owns the model. The pointers to the object, mesh and material being
	// filled are dropped, as those records go when the model is freed.
	aseModel_s *model = guard.Release();
	ase.model = model;
	ase.currentObject = nullptr;
	ase.currentMesh = nullptr;
	ase.currentMaterial = nullptr;
	return model;
}

// Gives null when there is no file system or the file is missing or empty; errors in the text
// leave as exceptions from ASE_Parse.
aseModel_s *ASE_Load(const char *fileName) {
	if (fileSystem == nullptr) {
		return nullptr;
	}
	void *buffer = nullptr;
	long timeStamp = 0;
	const int length = fileSystem->ReadFile(fileName, &buffer, &timeStamp);
	if (buffer == nullptr) {
		return nullptr;
	}
	// The text goes back to the file system whether or not the parse completes.
	struct fileBuffer_t {
		void *data;
		~fileBuffer_t() { fileSystem->FreeFile(data); }
	} owned{buffer};
	// An empty file is no export: it fails like any other unreadable one.
	if (length <= 0) {
		return nullptr;
	}
	// The length is not passed on: ASE_Parse measures the text itself and needs a terminating zero
	// behind it.
	aseModel_s *model = ASE_Parse(static_cast<const char *>(buffer), false);
	model->timeStamp = timeStamp;
	return model;
}

// Frees the mesh arrays before the records that point to them, for the frames as well as the
// object's own mesh. Null is accepted.
void ASE_Free(aseModel_s *model) {
	if (model == nullptr) {
		return;
	}
	for (int i = 0; i < model->objects.Num(); i++) {
		aseGeomObject_t *object = model->objects[i];
		for (int j = 0; j < object->frames.Num(); j++) {
			ASE_FreeMeshArrays(*object->frames[j]);
			delete object->frames[j];
		}
		object->frames.Clear();
		ASE_FreeMeshArrays(object->mesh);
		delete object;
	}
	model->objects.Clear();
	for (int i = 0; i < model->materials.Num(); i++) {
		delete model->materials[i];
	}
	model->materials.Clear();
	delete model;
}

namespace {

// The material an object names; a reference outside the list, a file without materials or a
// name the declarations cannot give take the render system's default material.
const kaMaterial *ASE_ObjectMaterial(const aseModel_s *ase, const aseGeomObject_t *object,
                                     const aseMapMaterial_t **mapMaterial) {
	*mapMaterial = nullptr;
	const int ref = object->materialRef;
	if (ref < 0 || ref >= ase->materials.Num()) {
		return tr.defaultMaterial;
	}
	*mapMaterial = ase->materials[ref];
	return R_MaterialOrDefault((*mapMaterial)->name);
}

const unsigned char ASE_WHITE[4] = {255, 255, 255, 255};

} // namespace

// The parameter ase is the parsed model and hides the parse state of the same name. The model is
// only read; the caller still has to free it.
bool kaRenderModelStatic::ConvertASEToModelSurfaces(const aseModel_s *ase) {
	if (ase == nullptr || ase->objects.Num() < 1) {
		return false;
	}
	timestamp = ase->timeStamp;

	const int numObjects = ase->objects.Num();
	const bool merge = r_mergeModelSurfaces.GetBool();
	const float slopVertex = r_slopVertex.GetFloat();
	const float slopTexCoord = r_slopTexCoord.GetFloat();
	const float slopNormal = r_slopNormal.GetFloat();

	// The surface of each object, as a position in the surface list.
	kaList<const kaMaterial *> objectMaterials;
	objectMaterials.SetNum(numObjects);
	for (int i = 0; i < numObjects; i++) {
		const aseMapMaterial_t *mapMaterial = nullptr;
		objectMaterials[i] = ASE_ObjectMaterial(ase, ase->objects[i], &mapMaterial);
	}
	kaList<int> objectSurface;
	// Surfaces are assigned for all objects up front, so the loop below only needs each object's
	// position in the list.
	R_AssignObjectSurfaces(*this, objectMaterials.Ptr(), numObjects, ase->materials.Num() != 0, merge, objectSurface);

	kaObjectTrianglesGather gather;
	for (int objectNum = 0; objectNum < numObjects; objectNum++) {
		const aseGeomObject_t *object = ase->objects[objectNum];
		const aseMesh_t *mesh = &object->mesh;
		const aseMapMaterial_t *mapMaterial = nullptr;
		const kaMaterial *material = ASE_ObjectMaterial(ase, object, &mapMaterial);
		// Normals from the file are dropped when the material has a render bump. The triangles are
		// then set up for smooth normals, and corners are matched without comparing normals.
		const bool normalsParsed =
		    mesh->normalsParsed && (material == nullptr || material->GetRenderBump()[0] == '\0');

		// Only what the lists filled is read: a later count may claim more than an array holds.
		const int numVertexes = std::min(mesh->numVertexes, mesh->allocatedVertexes);
		const int numTVertexes = std::min(mesh->numTVertexes, mesh->allocatedTVertexes);
		const int numFaces = std::min(mesh->numFaces, mesh->allocatedFaces);

		// Made anew for each object, so the remap tables are freed at the end of every pass and
		// also when a bad index raises an error.
		modelConversionTables_t tables;
		tables.vRemap = static_cast<int *>(R_StaticAlloc(sizeof(int) * static_cast<size_t>(numVertexes)));
		R_WeldVectors<kaVec3, 3>(mesh->vertexes, numVertexes, slopVertex, fastLoad, tables.vRemap);

		tables.tvRemap = static_cast<int *>(R_StaticAlloc(sizeof(int) * static_cast<size_t>(numTVertexes)));
		R_WeldVectors<kaVec2, 2>(mesh->tvertexes, numTVertexes, slopTexCoord, fastLoad, tables.tvRemap);

		kaModelCornerTable corners(numVertexes, numFaces);

		srfTriangles_s *tri = R_AllocObjectTriangles(tables, numFaces, !normalsParsed);

		// Needs a texture face for every face. Otherwise all corners use texture index 0, so they
		// are not split by texture, and the coordinates keep their cleared values.
		const bool useTexCoords = mesh->numTVFaces == mesh->numFaces && mesh->numTVertexes != 0;

		for (int j = 0; j < numFaces; j++) {
			const aseMeshFace_t &face = mesh->faces[j];
			for (int k = 0; k < 3; k++) {
				int v = face.vertexNum[k];
				if (v < 0 || v >= numVertexes) {
					common->Error("ConvertASEToModelSurfaces: bad vertex index in ASE file %s", name.c_str());
				}
				// Checked before the remap, which has only numVertexes entries. If vertexes 2 and
				// 7 were welded to 2, corners naming either one now compare as the same position.
				v = tables.vRemap[v];

				int tv = 0;
				if (useTexCoords) {
					tv = face.tVertexNum[k];
					if (tv < 0 || tv >= numTVertexes) {
						common->Error("ConvertASEToModelSurfaces: bad tex coord index in ASE file %s", name.c_str());
					}
					tv = tables.tvRemap[tv];
				}

				kaVec3 normal(0.0f, 0.0f, 0.0f);
				if (normalsParsed) {
					normal = face.vertexNormals[k];
				}
				const unsigned char *color = mesh->colorsParsed ? face.vertexColors[k] : ASE_WHITE;
				// Every face adds three indexes, but equal corners share a number: two triangles
				// that share an edge give 6 indexes and, when the shared corners match in full,
				// only 4 vertexes.
				tri->indexes[tri->numIndexes++] =
				    static_cast<glIndex_t>(corners.Find(v, tv, color, normal, normalsParsed, slopNormal));
			}
		}

		// These defaults leave the coordinates unchanged for an object without a material of its
		// own.
		float uOffset = 0.0f, vOffset = 0.0f, uTiling = 1.0f, vTiling = 1.0f, textureSin = 0.0f, textureCos = 1.0f;
		if (mapMaterial != nullptr) {
			// The u offset is subtracted and the v offset added. As v was stored as 1 - v, both
			// move the same way in the file's own directions.
			uOffset = -mapMaterial->uOffset;
			vOffset = mapMaterial->vOffset;
			uTiling = mapMaterial->uTiling;
			vTiling = mapMaterial->vTiling;
			// The angle is used as read, so it counts as radians.
			textureSin = std::sin(mapMaterial->angle);
			textureCos = std::cos(mapMaterial->angle);
		}

		const int numCorners = corners.Num();
		// Allocated only now because the number of unique corners is not known before all faces
		// have been through the table.
		R_AllocStaticTriSurfVerts(tri, numCorners);
		tri->numVerts = numCorners;
		for (int j = 0; j < numCorners; j++) {
			const kaModelCornerTable::corner_t &mv = corners[j];
			kaDrawVert &dv = tri->verts[j];
			dv.Clear();
			dv.xyz = mesh->vertexes[mv.v];
			dv.normal = mv.normal;
			std::memcpy(dv.color, mv.color, 4);
			if (useTexCoords) {
				const kaVec2 &tv = mesh->tvertexes[mv.tv];
				// Tiling comes first, then the offset, then the rotation about the origin. With
				// coordinates (0.5, 0.25), tilings of 2, a file u offset of 0.1 and no angle, the
				// result is (0.9, 0.5).
				const float u = tv.x * uTiling + uOffset;
				const float v = tv.y * vTiling + vOffset;
				dv.st.x = u * textureCos + v * textureSin;
				dv.st.y = u * -textureSin + v * textureCos;
			}
		}

		// The tables give up the triangles before the gather takes them; with both holding them
		// they would be freed twice.
		tables.tri = nullptr;
		gather.Add(objectSurface[objectNum], tri);
	}
	gather.Finish(surfaces);
	return true;
}

bool kaRenderModelStatic::LoadASE(const char *fileName) {
	try {
		aseModel_s *ase = ASE_Load(fileName);
		if (ase == nullptr) {
			return false;
		}
		// Frees the parsed model once conversion ends, whether it returns or throws; on an error
		// this happens before the handler below runs.
		aseModelOwner owner(ase);
		ConvertASEToModelSurfaces(ase);
	} catch (...) {
		// A model reloaded in place stays registered: it must not keep surfaces without geometry.
		MakeDefaultModel();
		// The error still reaches the caller after the model has been replaced by the default one.
		throw;
	}
	return true;
}
