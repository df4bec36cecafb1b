#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"

// The 3ds Max ASCII scene export (".ase"): the reader keeps the materials' diffuse bitmaps and
// texture transforms and each geometry object's mesh; everything else of the scene is skipped.

struct aseMeshFace_t {
	int vertexNum[3];  // stored corner order: the file's a, c, b
	int tVertexNum[3]; // same order
	kaVec3 faceNormal;
	kaVec3 vertexNormals[3];
	unsigned char vertexColors[3][4];
};

struct aseMesh_t {
	int timeValue = 0;

	int numVertexes = 0;
	int numTVertexes = 0;
	int numCVertexes = 0;
	int numFaces = 0;
	int numTVFaces = 0;
	int numCVFaces = 0;

	kaVec3 transform[4] = {}; // rows 0-2 rotate the normals as they are read

	bool colorsParsed = false;
	bool normalsParsed = false;

	// Each array keeps the length it was allocated with: the declared counts may change after a
	// list is read, so only these bound what the lists write and the conversion reads.
	kaVec3 *vertexes = nullptr;
	int allocatedVertexes = 0;
	kaVec2 *tvertexes = nullptr; // (u, 1 - v) of the file
	int allocatedTVertexes = 0;
	kaVec3 *cvertexes = nullptr;
	int allocatedCVertexes = 0;
	aseMeshFace_t *faces = nullptr;
	int allocatedFaces = 0;
};

struct aseMapMaterial_t {
	char name[128] = {};
	float uOffset = 0.0f;
	float vOffset = 0.0f;
	float uTiling = 1.0f;
	float vTiling = 1.0f;
	float angle = 0.0f; // radians
};

struct aseGeomObject_t {
	aseGeomObject_t() : frames(32) { frames.Resize(32); }

	char name[128] = {};
	int materialRef = 0;
	aseMesh_t mesh;
	// The meshes of "*MESH_ANIMATION": read and released, never converted.
	kaList<aseMesh_t *> frames;
};

struct aseModel_s {
	aseModel_s() : materials(32), objects(32) {
		materials.Resize(32);
		objects.Resize(32);
	}

	int64_t timeStamp = 0;
	kaList<aseMapMaterial_t *> materials;
	kaList<aseGeomObject_t *> objects;
};

// Null when the file cannot be read; a malformed text raises the engine's recoverable error and
// leaves nothing allocated.
aseModel_s *ASE_Load(const char *fileName);
aseModel_s *ASE_Parse(const char *buffer, bool verbose);
// Null is ignored.
void ASE_Free(aseModel_s *ase);
// 255 x value as a colour byte, the rule of every model reader's colours.
unsigned char ASE_ColorByte(float value);
