#pragma once

#include <vector>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"

class kaMaterial;
class kaRenderModelStatic;
struct modelSurface_s;
struct srfTriangles_s;

// What the model readers (ASE, Maya ASCII, LightWave) share when they turn their objects into a
// static model's surfaces.

// Adds the model's surfaces and gives the surface of each object, as a position in its list.
// Without any material the file has one surface of the default material for every object;
// otherwise, when merging, an object joins the first surface of its material unless that material
// is discrete, and every new surface takes its position as id.
void R_AssignObjectSurfaces(kaRenderModelStatic &model, const kaMaterial *const *objectMaterials, int numObjects,
                            bool hasMaterials, bool merge, kaList<int> &objectSurface);

// The objects' triangles of each surface, merged into it once all have arrived: merging as each
// object arrives would copy a surface's growing triangles again for every object that joins it.
// Triangles not yet finished are freed with the gather.
class kaObjectTrianglesGather {
public:
	kaObjectTrianglesGather() = default;
	~kaObjectTrianglesGather();
	kaObjectTrianglesGather(const kaObjectTrianglesGather &) = delete;
	kaObjectTrianglesGather &operator=(const kaObjectTrianglesGather &) = delete;

	// Owns tri from here on.
	void Add(int surface, srfTriangles_s *tri);
	// Each surface gets its objects' triangles in the order they were added, after what it holds.
	void Finish(kaList<modelSurface_s> &surfaces);

private:
	std::vector<std::vector<srfTriangles_s *>> pending;
};

// The declaration of a material name, or the render system's default material when there is none.
const kaMaterial *R_MaterialOrDefault(const char *name);

// The renderer-heap tables of one object's conversion and its triangles while they are built; an
// error part-way frees them.
struct modelConversionTables_t {
	int *vRemap = nullptr;
	int *tvRemap = nullptr;
	srfTriangles_s *tri = nullptr;
	modelConversionTables_t() = default;
	~modelConversionTables_t();
	modelConversionTables_t(const modelConversionTables_t &) = delete;
	modelConversionTables_t &operator=(const modelConversionTables_t &) = delete;
};

// An empty triangle surface, held by tables.tri, with room for the indexes of numFaces triangles.
srfTriangles_s *R_AllocObjectTriangles(modelConversionTables_t &tables, int numFaces, bool smoothNormals);

// The unique corners of one object: a corner is reused when it has the same welded position,
// texture index, colour bytes and, when normals count, a normal within the slop.
class kaModelCornerTable {
public:
	struct corner_t {
		corner_t *next;
		int v;
		int tv;
		unsigned char color[4];
		kaVec3 normal;
	};

	// Room for three corners per face over numVertexes welded positions (renderer heap).
	kaModelCornerTable(int numVertexes, int numFaces);
	~kaModelCornerTable();
	kaModelCornerTable(const kaModelCornerTable &) = delete;
	kaModelCornerTable &operator=(const kaModelCornerTable &) = delete;

	// The number of the matching corner, made when there is none.
	int Find(int v, int tv, const unsigned char color[4], const kaVec3 &normal, bool useNormals, float slopNormal);
	int Num() const { return numCorners; }
	const corner_t &operator[](int i) const { return table[i]; }

private:
	corner_t *table = nullptr;
	corner_t **hash = nullptr;
	int capacity = 0;
	int numCorners = 0;
};
