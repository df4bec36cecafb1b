#pragma once

#include <bit>
#include <cstdint>

#include "lib/containers/List.h"
#include "renderer/models/RenderModelStatic.h"

/*
==============================================================
	Vertex-animated MD3 meshes (version 15)

	Every frame stores each vertex's position as three 16-bit integers in 1/64 units; an entity
	picks two frames and a blend through its shader parameters 8 (frame), 9 (old frame) and 10
	(back lerp). The model keeps a checked copy of the file and builds a new static model from it
	for every instantiation.
==============================================================
*/

static_assert(std::endian::native == std::endian::little, "the MD3 copy is read in place, little-endian");

const int MD3_VERSION = 15;
const int MD3_MAX_FRAMES = 1024;
const int MD3_MAX_TAGS = 16;
const int MD3_MAX_SURFACES = 32;
const int MD3_MAX_VERTS = 4096;
// What one instantiated surface may hold.
const int SHADER_MAX_VERTEXES = 1000;
const int SHADER_MAX_INDEXES = 6000;
const float MD3_XYZ_SCALE = 1.0f / 64.0f;

// The file's records as stored. Packed, so that a pointer anywhere into the copy reads them
// whatever the alignment of the offsets a file gives.
#pragma pack(push, 1)
struct md3Header_s {
	int32_t ident;
	int32_t version;
	char name[64];
	int32_t flags;
	int32_t numFrames;
	int32_t numTags;
	int32_t numSurfaces;
	int32_t numSkins;
	int32_t ofsFrames;
	int32_t ofsTags;
	int32_t ofsSurfaces;
	int32_t ofsEnd;
};

struct md3Frame_s {
	float bounds[2][3];
	float localOrigin[3];
	float radius;
	char name[16];
};

struct md3Tag_s {
	char name[64];
	float origin[3];
	float axis[3][3];
};

// Offsets are from the surface's own start; ofsEnd is its size.
struct md3Surface_s {
	int32_t ident;
	char name[64];
	int32_t flags;
	int32_t numFrames;
	int32_t numShaders;
	int32_t numVerts;
	int32_t numTriangles;
	int32_t ofsTriangles;
	int32_t ofsShaders;
	int32_t ofsSt;
	int32_t ofsXyzNormals;
	int32_t ofsEnd;
};

struct md3Shader_s {
	char name[64];
	int32_t shaderIndex;
};

struct md3Triangle_s {
	int32_t indexes[3];
};

struct md3St_s {
	float st[2];
};

struct md3XyzNormal_s {
	int16_t xyz[3];
	int16_t normal; // packed latitude and longitude; not used
};
#pragma pack(pop)

static_assert(sizeof(md3Header_s) == 108 && sizeof(md3Frame_s) == 56 && sizeof(md3Tag_s) == 112);
static_assert(sizeof(md3Surface_s) == 108 && sizeof(md3Shader_s) == 68 && sizeof(md3Triangle_s) == 12);
static_assert(sizeof(md3St_s) == 8 && sizeof(md3XyzNormal_s) == 8);

class kaRenderModelMD3 : public kaRenderModelStatic {
public:
	kaRenderModelMD3() = default;
	~kaRenderModelMD3() override;

	void InitFromFile(const char *fileName) override;
	dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	using kaRenderModelStatic::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;

	// The frame an entity's frame number picks of a surface with numFrames frames (at least one):
	// every frame number, not a number and the infinities included, gives one that exists.
	static int ClampFrame(float parm, int numFrames);
	// Appends the surface's vertices blended between two of its frames, which must exist, to tri.
	void LerpMeshVertexes(srfTriangles_s *tri, const md3Surface_s *surf, float backlerp, int frame,
	                      int oldframe) const;

	// Null until a load succeeds.
	const md3Header_s *Header() const { return reinterpret_cast<const md3Header_s *>(md3Image); }
	// The materials of every shader record, surface after surface.
	const kaList<const kaMaterial *> &ShaderMaterials() const { return shaderMaterials; }

private:
	void FreeMD3();

	unsigned char *md3Image = nullptr; // the file's first ofsEnd bytes; never written
	kaList<const kaMaterial *> shaderMaterials;
};

