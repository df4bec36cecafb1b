/*
 * Converts a static model to and from the binary payload kept in the level load cache. A header
 * with tag, version, name and sky flag is followed by the surfaces and then the model bounds, with
 * vertexes and indexes packed byte by byte in fixed blocks. Writer and reader share the limits and
 * the field order, so a change to either needs the other changed and a new version number. The
 * reader builds a separate model, recomputes its bounds, compares them with the stored ones,
 * resolves materials and only then swaps the result in.
 */
#include "renderer/models/RenderModelStatic.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelCache.h"

namespace {

// The characters fill the word from the lowest byte up; the cast keeps the last shift out of the
// sign bit of an int.
const uint32_t STATIC_PAYLOAD_TAG = 'V' | 'L' << 8 | 'Q' << 16 | static_cast<uint32_t>('L') << 24;
const int32_t STATIC_PAYLOAD_VERSION = 1;
const int STATIC_PAYLOAD_MAX_NAME = 4096;
const int STATIC_PAYLOAD_MAX_SURFACES = 65536;
const int STATIC_PAYLOAD_MAX_VERTS = 1048576;
const int STATIC_PAYLOAD_MAX_INDEXES = 16777216;
// 14 floats of 4 bytes make 56, then 4 colour bytes and 4 auxBytes make 64. WriteVerts and
// ReadVerts step by exactly this much.
const int VERT_BYTES = 64;
const int VERT_BLOCK = 64;
const int INDEX_BLOCK = 1024;

// Takes the bits with memcpy and emits them lowest byte first, whatever the byte order of the
// machine: 1.0f is 0x3F800000 and goes out as 00 00 80 3F. The pointer is a reference, so the
// caller's position advances by four.
void PutFloat(unsigned char *&out, float f) {
	uint32_t bits;
	std::memcpy(&bits, &f, 4);
	for (int i = 0; i < 4; i++) {
		*out++ = static_cast<unsigned char>(bits >> (8 * i));
	}
}

float GetFloat(const unsigned char *&in) {
	// Each byte is widened to unsigned before its shift, since a high byte shifted by 24 would not
	// fit a signed int.
	const uint32_t bits = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
	                      static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
	in += 4;
	float f;
	std::memcpy(&f, &bits, 4);
	return f;
}

// The 14 floats of a vertex, in stream order.
void VertFloats(const kaDrawVert &v, float *f) {
	const float values[14] = {v.xyz.x,         v.xyz.y,         v.xyz.z,         v.st.x,          v.st.y,
	                          v.normal.x,      v.normal.y,      v.normal.z,      v.tangents[0].x, v.tangents[0].y,
	                          v.tangents[0].z, v.tangents[1].x, v.tangents[1].y, v.tangents[1].z};
	std::memcpy(f, values, sizeof(values));
}

// Packs up to 64 vertexes at a time into a 4096-byte buffer, so 130 vertexes go out as blocks of
// 64, 64 and 2. A float that is not finite stops the write.
bool WriteVerts(kaRenderModelCacheWriter &out, const kaDrawVert *verts, int numVerts) {
	unsigned char block[VERT_BLOCK * VERT_BYTES];
	for (int first = 0; first < numVerts; first += VERT_BLOCK) {
		const int n = numVerts - first < VERT_BLOCK ? numVerts - first : VERT_BLOCK;
		unsigned char *at = block;
		for (int i = 0; i < n; i++) {
			const kaDrawVert &v = verts[first + i];
			float f[14];
			VertFloats(v, f);
			for (float x : f) {
				if (!R_RenderModelCacheFloatIsFinite(x)) {
					return out.Fail();
				}
				PutFloat(at, x);
			}
			std::memcpy(at, v.color, 4);
			std::memcpy(at + 4, v.auxBytes, 4);
			at += 8;
		}
		if (!out.WriteBytes(block, static_cast<int64_t>(n) * VERT_BYTES)) {
			return false;
		}
	}
	return true;
}

// Mirrors WriteVerts. The array must already have room for numVerts, and on failure the blocks
// read so far stay in it, so the caller has to drop the surface.
bool ReadVerts(kaRenderModelCacheReader &in, kaDrawVert *verts, int numVerts) {
	unsigned char block[VERT_BLOCK * VERT_BYTES];
	for (int first = 0; first < numVerts; first += VERT_BLOCK) {
		const int n = numVerts - first < VERT_BLOCK ? numVerts - first : VERT_BLOCK;
		if (!in.ReadBytes(block, static_cast<int64_t>(n) * VERT_BYTES)) {
			return false;
		}
		const unsigned char *at = block;
		for (int i = 0; i < n; i++) {
			float f[14];
			for (float &x : f) {
				x = GetFloat(at);
				if (!R_RenderModelCacheFloatIsFinite(x)) {
					return in.Fail();
				}
			}
			kaDrawVert &v = verts[first + i];
			// The positions in f follow the stream order set by VertFloats; reordering one means
			// reordering the other.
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

bool WriteIndexes(kaRenderModelCacheWriter &out, const glIndex_t *indexes, int numIndexes, int numVerts) {
	unsigned char block[INDEX_BLOCK * 4];
	for (int first = 0; first < numIndexes; first += INDEX_BLOCK) {
		const int n = numIndexes - first < INDEX_BLOCK ? numIndexes - first : INDEX_BLOCK;
		for (int i = 0; i < n; i++) {
			const int index = static_cast<int>(indexes[first + i]);
			// Checked on the way out as well, so a surface with an index past its vertexes makes
			// the write fail instead of leaving an entry that ReadIndexes would refuse.
			if (index < 0 || index >= numVerts) {
				return out.Fail();
			}
			const uint32_t bits = static_cast<uint32_t>(index);
			for (int b = 0; b < 4; b++) {
				block[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
			}
		}
		if (!out.WriteBytes(block, static_cast<int64_t>(n) * 4)) {
			return false;
		}
	}
	return true;
}

bool ReadIndexes(kaRenderModelCacheReader &in, glIndex_t *indexes, int numIndexes, int numVerts) {
	unsigned char block[INDEX_BLOCK * 4];
	for (int first = 0; first < numIndexes; first += INDEX_BLOCK) {
		const int n = numIndexes - first < INDEX_BLOCK ? numIndexes - first : INDEX_BLOCK;
		if (!in.ReadBytes(block, static_cast<int64_t>(n) * 4)) {
			return false;
		}
		for (int i = 0; i < n; i++) {
			const unsigned char *b = block + i * 4;
			const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
			                      static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
			// One unsigned comparison covers both ends: a stored -1 is 0xFFFFFFFF and lies beyond
			// any vertex count. It must come before the cast to glIndex_t, which may be narrower.
			if (bits >= static_cast<uint32_t>(numVerts)) {
				return in.Fail();
			}
			indexes[first + i] = static_cast<glIndex_t>(bits);
		}
	}
	return true;
}

// Data this payload does not carry: a surface holding any of it is not written, so nothing is
// dropped on the way through the cache.
bool CarriesOnlyVertsAndIndexes(const srfTriangles_s *tri) {
	// The last two terms ask for something else: a count above zero must have its array, because
	// WriteVerts and WriteIndexes read the arrays without a null test.
	return tri->shadowVerts == nullptr && tri->silIndexes == nullptr && tri->silEdges == nullptr &&
	       tri->facePlanes == nullptr && tri->dominantTris == nullptr && tri->dupVerts == nullptr &&
	       tri->mirroredVerts == nullptr && tri->silTraceVerts == nullptr && tri->packedMeshRef == nullptr &&
	       (tri->numVerts == 0 || tri->verts != nullptr) && (tri->numIndexes == 0 || tri->indexes != nullptr);
}

struct TriFree {
	void operator()(srfTriangles_s *tri) const { R_FreeStaticTriSurf(tri); }
};

// The bounds of surfaces read back: each from its vertexes (a shadow model has only shadow
// vertexes), the model's from theirs, a point at the origin when there are none.
void BoundPayloadSurfaces(kaRenderModelStatic &model) {
	kaBounds total;
	total.Clear();
	for (int i = 0; i < model.surfaces.Num(); i++) {
		srfTriangles_s *tri = model.surfaces[i].geometry;
		if (tri == nullptr) {
			continue;
		}
		kaBounds surfaceBounds;
		surfaceBounds.Clear();
		for (int j = 0; j < tri->numVerts; j++) {
			if (tri->verts != nullptr) {
				surfaceBounds.AddPoint(tri->verts[j].xyz);
			} else if (tri->shadowVerts != nullptr) {
				const shadowCache_s &v = tri->shadowVerts[j];
				surfaceBounds.AddPoint(kaVec3(v.x, v.y, v.z));
			}
		}
		tri->bounds = surfaceBounds;
		total.AddBounds(surfaceBounds);
	}
	// Still cleared when no surface contributed a point. The replacement matches what
	// FinishSurfaces gives a model without surfaces.
	if (total.IsCleared()) {
		total = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
	}
	model.bounds = total;
}

} // namespace

// A false result can come after part of the payload is already in the file, so the output counts
// only when this returns true.
bool kaRenderModelStatic::WriteLevelLoadCachePayload(kaFile &file) const {
	// A default cube only stands in for a model that did not load, and the reader rejects a
	// payload with no name.
	if (defaulted || name.IsEmpty()) {
		return false;
	}
	kaRenderModelCacheWriter out(file);
	out.WriteUnsignedInt(STATIC_PAYLOAD_TAG);
	out.WriteInt(STATIC_PAYLOAD_VERSION);
	out.WriteString(name.c_str(), STATIC_PAYLOAD_MAX_NAME);
	out.WriteBool(procSky);
	if (surfaces.Num() > STATIC_PAYLOAD_MAX_SURFACES) {
		return false;
	}
	out.WriteInt(surfaces.Num());
	for (int i = 0; i < surfaces.Num() && out.IsGood(); i++) {
		const modelSurface_s &surface = surfaces[i];
		const srfTriangles_s *tri = surface.geometry;
		const char *material = surface.shader != nullptr && surface.shader->GetName() != nullptr ? surface.shader->GetName() : "";
		out.WriteInt(surface.id);
		out.WriteString(material, STATIC_PAYLOAD_MAX_NAME);
		// A surface without geometry still gets a record, so the number of records matches the
		// count written above.
		out.WriteBool(tri != nullptr);
		if (tri == nullptr) {
			continue;
		}
		if (!CarriesOnlyVertsAndIndexes(tri) || tri->numVerts < 0 || tri->numVerts > STATIC_PAYLOAD_MAX_VERTS ||
		    tri->numIndexes < 0 || tri->numIndexes > STATIC_PAYLOAD_MAX_INDEXES || tri->numIndexes % 3 != 0) {
			return false;
		}
		out.WriteInt(tri->numVerts);
		out.WriteInt(tri->numIndexes);
		// The results are not tested here: a failure has to show in the writer's own state, which
		// the loop condition and the final IsGood consult.
		WriteVerts(out, tri->verts, tri->numVerts);
		WriteIndexes(out, tri->indexes, tri->numIndexes, tri->numVerts);
	}
	out.WriteVec3(bounds[0]);
	out.WriteVec3(bounds[1]);
	return out.IsGood();
}

bool kaRenderModelStatic::ReadLevelLoadCachePayload(kaFile &file) {
	kaRenderModelCacheReader in(file);
	uint32_t tag = 0;
	int32_t version = 0;
	if (!in.ReadUnsignedInt(tag) || tag != STATIC_PAYLOAD_TAG || !in.ReadInt(version) ||
	    version != STATIC_PAYLOAD_VERSION) {
		return false;
	}
	kaStr storedName;
	// Hides the member of the same name on purpose of the order below: the model's own flag stays
	// as it was until the swap.
	bool procSky = false;
	int numSurfaces = 0;
	if (!in.ReadString(storedName, STATIC_PAYLOAD_MAX_NAME) || storedName.IsEmpty() || !in.ReadBool(procSky) ||
	    !in.ReadCount(numSurfaces, STATIC_PAYLOAD_MAX_SURFACES, static_cast<int64_t>(sizeof(modelSurface_s)))) {
		return false;
	}

	// Read whole into a model of its own; this one changes only once every check passed.
	kaRenderModelStatic read;
	read.InitEmpty(storedName.c_str());
	read.procSky = procSky;
	std::vector<std::string> materialNames;
	for (int i = 0; i < numSurfaces; i++) {
		int32_t id = 0;
		kaStr materialName;
		bool hasGeometry = false;
		if (!in.ReadInt(id) || !in.ReadString(materialName, STATIC_PAYLOAD_MAX_NAME) || !in.ReadBool(hasGeometry)) {
			return false;
		}
		std::unique_ptr<srfTriangles_s, TriFree> tri;
		if (hasGeometry) {
			int numVerts = 0;
			int numIndexes = 0;
			// Both arrays are measured together before anything is allocated, so a damaged count
			// cannot ask for memory the file has no data for. 3 vertexes and 3 indexes need 192 +
			// 12 = 204 bytes.
			if (!in.ReadCount(numVerts, STATIC_PAYLOAD_MAX_VERTS, VERT_BYTES) ||
			    !in.ReadCount(numIndexes, STATIC_PAYLOAD_MAX_INDEXES, 4) || numIndexes % 3 != 0 ||
			    (numIndexes > 0 && numVerts == 0) ||
			    !in.HasBytes(static_cast<int64_t>(numVerts) * VERT_BYTES + static_cast<int64_t>(numIndexes) * 4)) {
				return false;
			}
			tri.reset(R_AllocStaticTriSurf());
			// Zero counts allocate no array; the read loops below do not run for them, so the
			// pointer is not touched.
			if (numVerts > 0) {
				R_AllocStaticTriSurfVerts(tri.get(), numVerts);
			}
			tri->numVerts = numVerts;
			if (numIndexes > 0) {
				R_AllocStaticTriSurfIndexes(tri.get(), numIndexes);
			}
			tri->numIndexes = numIndexes;
			if (!ReadVerts(in, tri->verts, numVerts) || !ReadIndexes(in, tri->indexes, numIndexes, numVerts)) {
				return false;
			}
		}
		modelSurface_s surface;
		surface.id = id;
		surface.shader = nullptr;
		// Ownership passes to the surface here. Without geometry the pointer is empty and release
		// gives null, which is what the writer's flag stood for.
		surface.geometry = tri.release();
		// The material is looked up once the payload checked out, not here.
		read.AddSurface(surface);
		// Kept in step with the surfaces: entry i names the material of surface i, so every pass
		// of the loop must add to both.
		materialNames.push_back(materialName.c_str());
	}
	kaVec3 mins;
	kaVec3 maxs;
	if (!in.ReadVec3(mins) || !in.ReadVec3(maxs)) {
		return false;
	}
	BoundPayloadSurfaces(read);
	// The stored bounds are those the surfaces give: anything else is a damaged payload.
	if (read.bounds[0] != mins || read.bounds[1] != maxs) {
		return false;
	}

	for (int i = 0; i < read.surfaces.Num(); i++) {
		const std::string &materialName = materialNames[static_cast<size_t>(i)];
		if (!materialName.empty() && declManager != nullptr) {
			const kaMaterial *material = declManager->FindMaterial(materialName.c_str(), true);
			if (material != nullptr) {
				// Takes a reference for the surface that will hold the material. FindMaterial
				// returns a const pointer, hence the cast. A name that finds nothing leaves the
				// shader null.
				const_cast<kaMaterial *>(material)->AddReference();
			}
			read.surfaces[i].shader = material;
		}
	}
	// Everything the payload carries comes in; what the manager keeps about the model stays.
	read.levelLoadReferenced = levelLoadReferenced;
	read.reloadable = reloadable;
	read.timestamp = timestamp;
	read.fastLoad = fastLoad;
	SwapLevelLoadCacheState(read);
	return true;
}
