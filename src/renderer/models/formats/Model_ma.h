#pragma once

#include <cstdint>

#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"

// The Maya ASCII scene (".ma"): triangle meshes with their transforms and the chain from each mesh
// through its shading nodes to a texture file. Everything else of the scene is skipped.

struct maNodeHeader_t {
	char name[128];
	char parent[128];
};

struct maAttribHeader_t {
	char name[128]; // the attribute with its index range in brackets
	int size;       // the count given with "-s", 0 without
};

struct maTransformNode_t {
	kaVec3 translate;
	kaVec3 rotate; // degrees, stored (x, z, y)
	kaVec3 scale;  // stored (x, z, y)
	maTransformNode_t *parent;
};

struct maTextureFileNode_t {
	char name[128];
	char path[1024];
};

struct maShadingNode_t {
	char name[128];
	maShadingNode_t *child;
	maTextureFileNode_t *file;
};

struct maMaterialEntry_t {
	char name[128]; // the texture path relative to the game folders
};

struct maTriFace_t {
	int edgeIndexes[3];
	int vertexIndexes[3];
	int uvIndexes[3];
	int colorIndexes[3]; // -1: none
	kaVec3 normals[3];
};

struct maMesh_t {
	maTransformNode_t *transform;

	int vertexCount;
	kaVec3 *vertices;

	int vertexTransformCount;
	kaVec4 *vertexTransforms; // offset x, y, z and the vertex index
	int vertexTransformCursor;

	int uvCount;
	kaVec2 *uvs;

	int edgeCount;
	kaVec3 *edges; // first vertex, second vertex, smooth flag

	int colorCount;
	unsigned char *colors; // four bytes per colour

	int faceCount;
	maTriFace_t *faces;

	int normalCount;
	kaVec3 *normals;
	bool hasNormals;
	int normalCursor;
};

struct maMeshObject_t {
	char name[128];
	int materialIndex; // -1: none
	char shadingGroupName[128];
	maMesh_t mesh;
};

struct maModel_s {
	explicit maModel_s(int bucketCount = 256);

	int64_t timestamp = 0;
	kaList<maMaterialEntry_t *> materials;
	kaList<maMeshObject_t *> objects;
	// By name; a name met again points at the later node.
	kaHashTable<maTransformNode_t *> transforms;
	kaHashTable<maTextureFileNode_t *> fileNodes;
	kaHashTable<maShadingNode_t *> materialNodes;
	// Every node made, including those a later node of the same name hid from the tables.
	kaList<maTransformNode_t *> ownedTransforms;
	kaList<maTextureFileNode_t *> ownedFileNodes;
	kaList<maShadingNode_t *> ownedMaterialNodes;
};

// Null when the file cannot be read or is malformed (then after a warning naming the fault).
maModel_s *MA_Load(const char *fileName);
// Throws kaException with "Maya Loader '<fileName>': ..." on a malformed text; frees what it built.
maModel_s *MA_Parse(const char *text, const char *fileName);
// Null is ignored.
void MA_Free(maModel_s *model);
// Whether an attribute's index range [first:last] lies inside an array of count elements: every
// element a range names is written, so a range one past the count must not pass.
bool MA_HeaderRangeFits(int first, int last, int count);
