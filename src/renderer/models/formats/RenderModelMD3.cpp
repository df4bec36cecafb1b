/*
 * Turns an MD3 file into a checked private copy and, on request, into a static model that holds
 * one blended pose. Loading validates the raw buffer, then its version, then copies the first
 * ofsEnd bytes and resolves the shader names into one flat material list. Instantiation walks the
 * surfaces of that copy in the same order, so a running offset finds each surface's materials, and
 * it follows the file's offsets without checking them again. Whatever reads md3Image therefore
 * depends on the validation at load time; a failed load leaves the pointer null.
 */
#include "renderer/models/formats/RenderModelMD3.h"

#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"

namespace {

const int MD3_PARM_FRAME = 8;
const int MD3_PARM_OLD_FRAME = 9;
const int MD3_PARM_BACKLERP = 10;

// Every count and offset is compared unsigned and every size worked out in 64 bits, so negative
// or huge values from the file can neither wrap nor pass.
uint64_t U(int32_t v) {
	// The step through 32 bits matters: -1 becomes 4294967295 and not the largest 64-bit value, so
	// it fails the limits and still leaves headroom for sums and products.
	return static_cast<uint32_t>(v);
}

// Room for count records of size bytes at offset inside a table that ends at end.
bool Fits(int32_t offset, uint64_t count, uint64_t size, uint64_t end) {
	// The first test keeps the subtraction from wrapping. With end 1000 and offset 900, 12 records
	// of 8 bytes (96) fit and 13 (104) do not; zero records fit even at offset 1000.
	return U(offset) <= end && end - U(offset) >= count * size;
}

// A file's offsets need not be aligned: the arrays inside its records are read byte-wise.
template <typename T>
T Field(const void *record, size_t offset) {
	T value;
	std::memcpy(&value, static_cast<const unsigned char *>(record) + offset, sizeof(T));
	return value;
}

// The terminator has to lie within the 64 bytes of the field, because shader names are later
// handed on as C strings.
bool NameEnds(const char *name) {
	return std::memchr(name, '\0', 64) != nullptr;
}

// The surface at o, whose own size S is not beyond ofsEnd - o.
bool SurfaceIsValid(const unsigned char *data, uint64_t o, uint64_t ofsEnd) {
	// The caller has made sure that at least 108 bytes follow o, so the fixed part can be read
	// before the surface's own size is known.
	const md3Surface_s *surf = reinterpret_cast<const md3Surface_s *>(data + o);
	const uint64_t size = U(surf->ofsEnd);
	// The size has to cover the 108-byte surface header. The walk over the surfaces advances by
	// it, so a size of 0 would read the same record again and again.
	if (size <= 107 || size > ofsEnd - o) {
		return false;
	}
	if (!NameEnds(surf->name) || U(surf->numFrames) > MD3_MAX_FRAMES || U(surf->numVerts) > MD3_MAX_VERTS) {
		return false;
	}
	// Loading and instantiation use these as signed numbers in loops and pointer arithmetic, so
	// none may be negative.
	for (int32_t v : {surf->numShaders, surf->ofsShaders, surf->numTriangles, surf->ofsTriangles, surf->ofsSt,
	                  surf->ofsXyzNormals}) {
		if (v < 0) {
			return false;
		}
	}
	const uint64_t numVerts = U(surf->numVerts);
	// Positions are stored frame after frame: 2 frames of 100 vertices need 200 records, or 1600
	// bytes.
	if (!Fits(surf->ofsShaders, U(surf->numShaders), sizeof(md3Shader_s), size) ||
	    !Fits(surf->ofsTriangles, U(surf->numTriangles), sizeof(md3Triangle_s), size) ||
	    !Fits(surf->ofsSt, numVerts, sizeof(md3St_s), size) ||
	    !Fits(surf->ofsXyzNormals, U(surf->numFrames) * numVerts, sizeof(md3XyzNormal_s), size)) {
		return false;
	}
	const md3Shader_s *shaders = reinterpret_cast<const md3Shader_s *>(data + o + U(surf->ofsShaders));
	for (int32_t i = 0; i < surf->numShaders; i++) {
		if (!NameEnds(shaders[i].name)) {
			return false;
		}
	}
	const md3Triangle_s *tris = reinterpret_cast<const md3Triangle_s *>(data + o + U(surf->ofsTriangles));
	for (int32_t i = 0; i < surf->numTriangles; i++) {
		for (size_t k = 0; k < 3; k++) {
			// An index equal to numVerts is already outside, so a surface without vertices cannot
			// have triangles either.
			if (U(Field<int32_t>(&tris[i], 4 * k)) >= numVerts) {
				return false;
			}
		}
	}
	return true;
}

// Whether every table of the file lies inside its first ofsEnd bytes, which lie inside the file.
bool StructureIsValid(const unsigned char *data, uint64_t fileSize) {
	if (fileSize <= 107) {
		return false;
	}
	const md3Header_s *header = reinterpret_cast<const md3Header_s *>(data);
	// From here on ofsEnd is the limit and not the file size, because only that many bytes are
	// copied; anything behind them is ignored.
	const uint64_t ofsEnd = U(header->ofsEnd);
	if (ofsEnd <= 107 || ofsEnd > fileSize) {
		return false;
	}
	const uint64_t numFrames = U(header->numFrames);
	const uint64_t numSurfaces = U(header->numSurfaces);
	if (numFrames > MD3_MAX_FRAMES || U(header->numTags) > MD3_MAX_TAGS || numSurfaces > MD3_MAX_SURFACES) {
		return false;
	}
	// Tags are stored once per frame, hence the product: 10 frames with 3 tags need 30 records.
	if (!Fits(header->ofsFrames, numFrames, sizeof(md3Frame_s), ofsEnd) ||
	    !Fits(header->ofsTags, numFrames * U(header->numTags), sizeof(md3Tag_s), ofsEnd)) {
		return false;
	}
	// Without surfaces ofsSurfaces stays unchecked; the loops that start from it then do not run.
	if (numSurfaces == 0) {
		return true;
	}
	uint64_t o = U(header->ofsSurfaces);
	if (o > ofsEnd || ofsEnd - o <= 107) {
		return false;
	}
	for (uint64_t i = 0; i < numSurfaces; i++) {
		if (!SurfaceIsValid(data, o, ofsEnd)) {
			return false;
		}
		o += U(reinterpret_cast<const md3Surface_s *>(data + o)->ofsEnd);
		// The last surface may end exactly at ofsEnd. Only when another one follows must a further
		// 108-byte header fit.
		if (i + 1 < numSurfaces && (o > ofsEnd || ofsEnd - o <= 107)) {
			return false;
		}
	}
	return true;
}

// The box holding the two bound points of a frame the header lists.
kaBounds FrameBounds(const unsigned char *image, int frame) {
	// The image must have passed StructureIsValid and frame must be below numFrames; neither is
	// checked here.
	const md3Header_s *header = reinterpret_cast<const md3Header_s *>(image);
	const md3Frame_s *f = reinterpret_cast<const md3Frame_s *>(image + U(header->ofsFrames)) + frame;
	kaBounds b;
	b.Clear();
	for (size_t p = 0; p < 2; p++) {
		b.AddPoint(kaVec3(Field<float>(f, 12 * p), Field<float>(f, 12 * p + 4), Field<float>(f, 12 * p + 8)));
	}
	return b;
}

} // namespace

kaRenderModelMD3::~kaRenderModelMD3() {
	FreeMD3();
}

void kaRenderModelMD3::FreeMD3() {
	// Image and materials go together, since the order of the list has a meaning only for the
	// surfaces of this image.
	Mem_Free(md3Image);
	md3Image = nullptr;
	shaderMaterials.Clear();
}

void kaRenderModelMD3::InitFromFile(const char *fileName) {
	// The caller's buffer may be this model's own name, which InitEmpty replaces.
	const kaStr file = fileName != nullptr ? fileName : "";
	// The old data goes first, so every early return below leaves a model without an image, a
	// state that Bounds and InstantiateDynamicModel both handle.
	FreeMD3();
	InitEmpty(file.c_str());
	reloadable = true;

	if (fileSystem == nullptr) {
		return;
	}
	void *buffer = nullptr;
	long fileTime = 0;
	const int size = fileSystem->ReadFile(file.c_str(), &buffer, &fileTime);
	// A negative size ends the load without a warning and leaves the time stamp as it was.
	if (size < 0) {
		return;
	}
	// A reload looks at the stamp: a damaged file is not read again until it changes.
	timestamp = fileTime;
	if (size == 0 || buffer == nullptr) {
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		common->Warning("Couldn't load model: '%s': the file is empty", file.c_str());
		return;
	}
	const unsigned char *data = static_cast<const unsigned char *>(buffer);
	// This comes before the version test because the version can be read only once the header is
	// known to fit.
	if (!StructureIsValid(data, static_cast<uint64_t>(size))) {
		fileSystem->FreeFile(buffer);
		common->Warning("InitFromFile: %s is truncated or has tables outside the file", file.c_str());
		return;
	}
	const md3Header_s *fileHeader = reinterpret_cast<const md3Header_s *>(data);
	if (fileHeader->version != MD3_VERSION) {
		// Copied out, as the buffer is freed before the warning prints the number.
		const int version = fileHeader->version;
		fileSystem->FreeFile(buffer);
		common->Warning("InitFromFile: %s has wrong version (%i should be %i)", file.c_str(), version, MD3_VERSION);
		return;
	}
	const size_t ofsEnd = static_cast<uint32_t>(fileHeader->ofsEnd);
	md3Image = static_cast<unsigned char *>(Mem_Alloc(ofsEnd));
	std::memcpy(md3Image, data, ofsEnd);
	fileSystem->FreeFile(buffer);

	const md3Header_s *header = Header();
	// Frame 0 supplies the bounds below, so at least one frame is needed even though the structure
	// check accepts none.
	if (header->numFrames < 1) {
		common->Warning("InitFromFile: %s has no frames", file.c_str());
		FreeMD3();
		return;
	}

	const unsigned char *at = md3Image + static_cast<uint32_t>(header->ofsSurfaces);
	for (int i = 0; i < header->numSurfaces; i++) {
		const md3Surface_s *surf = reinterpret_cast<const md3Surface_s *>(at);
		// Both counts are copied because FreeMD3 releases the record before the error messages use
		// them.
		const int numVerts = surf->numVerts;
		const int64_t numTriangles = surf->numTriangles;
		if (numVerts > SHADER_MAX_VERTEXES) {
			// Nothing half-read stays behind for a reload to draw.
			FreeMD3();
			common->Error("InitFromFile: %s has more than %i verts on a surface (%i)", file.c_str(),
			              SHADER_MAX_VERTEXES, numVerts);
		}
		// The 64-bit product cannot overflow. The limit of 6000 indexes admits 2000 triangles;
		// 2001 would need 6003.
		if (numTriangles * 3 > SHADER_MAX_INDEXES) {
			FreeMD3();
			common->Error("InitFromFile: %s has more than %i triangles on a surface (%i)", file.c_str(),
			              SHADER_MAX_INDEXES / 3, static_cast<int>(numTriangles));
		}
		const md3Shader_s *shaders = reinterpret_cast<const md3Shader_s *>(at + surf->ofsShaders);
		for (int j = 0; j < surf->numShaders; j++) {
			// One entry is added per shader record, even a null one, so that positions stay in
			// step with the running count in InstantiateDynamicModel.
			shaderMaterials.Append(declManager != nullptr ? declManager->FindMaterial(shaders[j].name, true) : nullptr);
		}
		at += surf->ofsEnd;
	}

	// What the model list shows is what Bounds gives an entity.
	bounds = FrameBounds(md3Image, 0);
}

kaBounds kaRenderModelMD3::Bounds(const renderEntity_s *ent) const {
	// Without an entity or an image, a cube of 20 units around the origin stands in.
	if (ent == nullptr || md3Image == nullptr) {
		return kaBounds(kaVec3(-10.0f, -10.0f, -10.0f), kaVec3(10.0f, 10.0f, 10.0f));
	}
	return FrameBounds(md3Image, 0);
}

// Truncated towards zero and kept within the surface's frames; not a number is frame 0.
int kaRenderModelMD3::ClampFrame(float parm, int numFrames) {
	// Written as a negation so that not a number, for which every comparison is false, ends up
	// here together with negative values and fractions such as 0.9.
	if (!(parm >= 1.0f)) {
		return 0;
	}
	// Compared as float before the cast, since converting a float beyond the int range is
	// undefined. With 10 frames, 8.9 gives 8, while 9.0 and infinity give 9.
	if (parm >= static_cast<float>(numFrames - 1)) {
		return numFrames - 1;
	}
	return static_cast<int>(parm);
}

void kaRenderModelMD3::LerpMeshVertexes(srfTriangles_s *tri, const md3Surface_s *surf, float backlerp, int frame,
                                        int oldframe) const {
	const unsigned char *base = reinterpret_cast<const unsigned char *>(surf) + surf->ofsXyzNormals;
	const int numVerts = surf->numVerts;
	const md3XyzNormal_s *newXyz = reinterpret_cast<const md3XyzNormal_s *>(base) + static_cast<size_t>(frame) * numVerts;
	// Blend weight and 1/64 unit are folded into one factor. With backlerp 0.25, a stored 64 in
	// the old frame and 128 in the new one give 0.25 + 1.5 = 1.75.
	const float newXyzScale = static_cast<float>((1.0 - static_cast<double>(backlerp)) / 64.0);
	if (backlerp == 0.0f) {
		for (int i = 0; i < numVerts; i++) {
			// Vertices are appended at tri->numVerts, so the caller must have allocated room for
			// numVerts more.
			kaVec3 &out = tri->verts[tri->numVerts++].xyz;
			out.x = Field<int16_t>(&newXyz[i], 0) * newXyzScale;
			out.y = Field<int16_t>(&newXyz[i], 2) * newXyzScale;
			out.z = Field<int16_t>(&newXyz[i], 4) * newXyzScale;
		}
		return;
	}
	const md3XyzNormal_s *oldXyz = reinterpret_cast<const md3XyzNormal_s *>(base) + static_cast<size_t>(oldframe) * numVerts;
	const float oldXyzScale = backlerp * MD3_XYZ_SCALE;
	for (int i = 0; i < numVerts; i++) {
		kaVec3 &out = tri->verts[tri->numVerts++].xyz;
		out.x = Field<int16_t>(&oldXyz[i], 0) * oldXyzScale + Field<int16_t>(&newXyz[i], 0) * newXyzScale;
		out.y = Field<int16_t>(&oldXyz[i], 2) * oldXyzScale + Field<int16_t>(&newXyz[i], 2) * newXyzScale;
		out.z = Field<int16_t>(&oldXyz[i], 4) * oldXyzScale + Field<int16_t>(&newXyz[i], 4) * newXyzScale;
	}
}

kaRenderModel *kaRenderModelMD3::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *,
                                                         kaRenderModel *cachedModel) {
	// The cached model is consumed and not updated in place: the caller must drop its pointer and
	// take over the returned one.
	delete cachedModel;
	std::unique_ptr<kaRenderModelStatic> staticModel(new kaRenderModelStatic);
	staticModel->InitEmpty(Name());
	staticModel->bounds.Clear();
	if (md3Image == nullptr || Header()->numSurfaces == 0) {
		return staticModel.release();
	}

	const float *parms = ent != nullptr ? ent->materialParms : nullptr;
	const float frameParm = parms != nullptr ? parms[MD3_PARM_FRAME] : 0.0f;
	const float oldFrameParm = parms != nullptr ? parms[MD3_PARM_OLD_FRAME] : 0.0f;
	const float backlerp = parms != nullptr ? parms[MD3_PARM_BACKLERP] : 0.0f;

	const md3Header_s *header = Header();
	const unsigned char *at = md3Image + static_cast<uint32_t>(header->ofsSurfaces);
	int firstShader = 0;
	for (int i = 0; i < header->numSurfaces; i++) {
		const md3Surface_s *surf = reinterpret_cast<const md3Surface_s *>(at);
		at += surf->ofsEnd;
		// Surfaces with 2, 1 and 3 shader records start at 0, 2 and 3 in shaderMaterials. The
		// count moves on before the skip below, so a surface without frames does not shift the
		// materials of later ones.
		const int shaderIndex = firstShader;
		firstShader += surf->numShaders;
		// Its vertices are in no frame to blend.
		if (surf->numFrames < 1) {
			continue;
		}
		// The entity's frame numbers are anyone's: they may not reach past this surface's frames.
		const int frame = ClampFrame(frameParm, surf->numFrames);
		const int oldframe = ClampFrame(oldFrameParm, surf->numFrames);

		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, surf->numVerts);
		R_AllocStaticTriSurfIndexes(tri, surf->numTriangles * 3);
		// What is not written below (normals, tangents, colour) is zero, not what the pool held.
		for (int j = 0; j < surf->numVerts; j++) {
			tri->verts[j].Clear();
		}
		tri->bounds.Clear();

		LerpMeshVertexes(tri, surf, backlerp, frame, oldframe);

		// at already points behind this surface, so taking ofsEnd off leads back to its start.
		const md3Triangle_s *triangles = reinterpret_cast<const md3Triangle_s *>(at - surf->ofsEnd + surf->ofsTriangles);
		for (int j = 0; j < surf->numTriangles; j++) {
			for (int k = 0; k < 3; k++) {
				tri->indexes[tri->numIndexes++] = Field<int32_t>(&triangles[j], 4 * size_t(k));
			}
		}
		const md3St_s *st = reinterpret_cast<const md3St_s *>(at - surf->ofsEnd + surf->ofsSt);
		for (int j = 0; j < surf->numVerts; j++) {
			tri->verts[j].st.x = Field<float>(&st[j], 0);
			tri->verts[j].st.y = Field<float>(&st[j], 4);
		}
		// This has to follow the writing of the positions, as the surface's bounds are merged into
		// the model's below.
		R_BoundTriSurf(tri);

		modelSurface_s surface;
		// The id is the index in the file, so it stays the same when an earlier surface was
		// skipped.
		surface.id = i;
		// A surface without a shader record draws with the default material.
		surface.shader = surf->numShaders > 0 ? shaderMaterials[shaderIndex] : tr.defaultMaterial;
		surface.geometry = tri;
		staticModel->AddSurface(surface);
		staticModel->bounds.AddBounds(tri->bounds);
	}
	return staticModel.release();
}
