/*
 * Shared steps for model readers that turn a file's objects into render surfaces. Objects are
 * first mapped to surfaces by material, each object's triangles are then built in a conversion
 * table, and the gather collects them by surface number and joins them at the end. The corner
 * table serves the building step by giving equal face corners one vertex. Triangles change owner
 * along the way, from table to gather to surface, and each owner frees only what it still holds.
 */
#include "renderer/models/formats/ModelSurfaceBuild.h"

#include <cstring>
#include <unordered_map>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"

const kaMaterial *R_MaterialOrDefault(const char *name) {
	const kaMaterial *material = declManager != nullptr ? declManager->FindMaterial(name) : nullptr;
	return material != nullptr ? material : tr.defaultMaterial;
}

// The tables own all three, so a caller that hands tri on must clear the pointer first or it is
// freed here.
modelConversionTables_t::~modelConversionTables_t() {
	R_StaticFree(vRemap);
	R_StaticFree(tvRemap);
	R_FreeStaticTriSurf(tri);
}

// Reserves three indexes per face but leaves both counts at zero for the caller to raise; vertexes
// are not allocated. The result stays owned by tables, whose tri is overwritten and so must be
// empty on entry.
srfTriangles_s *R_AllocObjectTriangles(modelConversionTables_t &tables, int numFaces, bool smoothNormals) {
	tables.tri = R_AllocStaticTriSurf();
	srfTriangles_s *tri = tables.tri;
	tri->numVerts = 0;
	tri->numIndexes = 0;
	R_AllocStaticTriSurfIndexes(tri, numFaces * 3);
	tri->smoothNormals = smoothNormals;
	return tri;
}

// Adds surfaces without geometry and records which one each object uses. In an empty model,
// materials A, B, A give 0, 1, 0 when merging, and 0, 1, 2 when not merging or when A is discrete.
// Without materials all objects share one default surface and objectMaterials is not read.
void R_AssignObjectSurfaces(kaRenderModelStatic &model, const kaMaterial *const *objectMaterials, int numObjects,
                            bool hasMaterials, bool merge, kaList<int> &objectSurface) {
	objectSurface.SetNum(numObjects);
	if (!hasMaterials) {
		modelSurface_s surface;
		surface.id = 0;
		surface.shader = tr.defaultMaterial;
		surface.geometry = nullptr;
		model.AddSurface(surface);
		for (int i = 0; i < numObjects; i++) {
			objectSurface[i] = model.NumSurfaces() - 1;
		}
		return;
	}
	std::unordered_map<const kaMaterial *, int> firstSurface;
	for (int i = 0; i < numObjects; i++) {
		const kaMaterial *material = objectMaterials[i];
		// A null material merges too: null is an ordinary key in the map, so such objects share
		// one surface.
		const bool mergeable = merge && (material == nullptr || !material->IsDiscrete());
		if (mergeable) {
			const auto found = firstSurface.find(material);
			if (found != firstSurface.end()) {
				objectSurface[i] = found->second;
				continue;
			}
		}
		modelSurface_s surface;
		surface.id = model.NumSurfaces();
		surface.shader = material;
		surface.geometry = nullptr;
		model.AddSurface(surface);
		objectSurface[i] = model.NumSurfaces() - 1;
		if (mergeable) {
			firstSurface.emplace(material, objectSurface[i]);
		}
	}
}

kaObjectTrianglesGather::~kaObjectTrianglesGather() {
	for (std::vector<srfTriangles_s *> &list : pending) {
		for (srfTriangles_s *tri : list) {
			R_FreeStaticTriSurf(tri);
		}
	}
}

// Takes ownership in every case, even for a negative surface, where the triangles are freed at
// once. Surface 3 on an empty gather grows the list to four entries, the first three empty.
void kaObjectTrianglesGather::Add(int surface, srfTriangles_s *tri) {
	if (surface < 0) {
		R_FreeStaticTriSurf(tri);
		return;
	}
	if (static_cast<size_t>(surface) >= pending.size()) {
		pending.resize(static_cast<size_t>(surface) + 1);
	}
	pending[static_cast<size_t>(surface)].push_back(tri);
}

void kaObjectTrianglesGather::Finish(kaList<modelSurface_s> &surfaces) {
	std::vector<const srfTriangles_s *> parts;
	for (size_t i = 0; i < pending.size() && static_cast<int>(i) < surfaces.Num(); i++) {
		std::vector<srfTriangles_s *> &list = pending[i];
		if (list.empty()) {
			continue;
		}
		modelSurface_s &surface = surfaces[static_cast<int>(i)];
		if (surface.geometry == nullptr && list.size() == 1) {
			// A lone part is adopted as it is; clearing the list keeps the destructor from freeing
			// it.
			surface.geometry = list[0];
			list.clear();
			continue;
		}
		parts.clear();
		bool smoothNormals = false;
		if (surface.geometry != nullptr) {
			// Geometry already on the surface goes first and is freed only after the merge has
			// read it.
			parts.push_back(surface.geometry);
			smoothNormals = surface.geometry->smoothNormals;
		}
		for (const srfTriangles_s *tri : list) {
			parts.push_back(tri);
			smoothNormals = smoothNormals || tri->smoothNormals;
		}
		srfTriangles_s *merged = R_MergeSurfaceList(parts.data(), static_cast<int>(parts.size()));
		// The merge carries no flags: a surface that still needs normals keeps asking for them.
		merged->smoothNormals = smoothNormals;
		for (srfTriangles_s *tri : list) {
			R_FreeStaticTriSurf(tri);
		}
		// These pointers are now dead, and the destructor would free them again if they stayed.
		list.clear();
		if (surface.geometry != nullptr) {
			R_FreeStaticTriSurf(surface.geometry);
		}
		surface.geometry = merged;
	}
}

// A face has three corners, so the table never needs to grow. Cleared memory makes every chain
// start out empty.
kaModelCornerTable::kaModelCornerTable(int numVertexes, int numFaces) {
	capacity = 3 * numFaces;
	table = static_cast<corner_t *>(R_ClearedStaticAlloc(sizeof(corner_t) * static_cast<size_t>(capacity)));
	hash = static_cast<corner_t **>(R_ClearedStaticAlloc(sizeof(corner_t *) * static_cast<size_t>(numVertexes)));
}

kaModelCornerTable::~kaModelCornerTable() {
	R_StaticFree(table);
	R_StaticFree(hash);
}

// Returns the number of a matching corner or appends a new one. Two faces of a quad ask six times
// and get 0, 1, 2, 0, 2, 3 when the shared corners match. v indexes the chain heads directly, so
// it must be below numVertexes.
int kaModelCornerTable::Find(int v, int tv, const unsigned char color[4], const kaVec3 &normal, bool useNormals,
                             float slopNormal) {
	corner_t *last = nullptr;
	corner_t *mv = hash[v];
	for (; mv != nullptr; last = mv, mv = mv->next) {
		if (mv->tv != tv || std::memcmp(mv->color, color, 4) != 0) {
			continue;
		}
		// The product is the cosine of the angle for unit normals: a slop of 0.02 accepts anything
		// above 0.98, about 11 degrees. The comparison is with the normal first stored, which
		// later matches do not change.
		if (!useNormals || mv->normal * normal > 1.0f - slopNormal) {
			return static_cast<int>(mv - table);
		}
	}
	if (numCorners >= capacity) {
		common->FatalError("kaModelCornerTable: more corners than three per face");
	}
	mv = &table[numCorners++];
	mv->next = nullptr;
	mv->v = v;
	mv->tv = tv;
	mv->normal = normal;
	std::memcpy(mv->color, color, 4);
	// Appended at the tail, so the oldest matching corner is the one found.
	if (last != nullptr) {
		last->next = mv;
	} else {
		hash[v] = mv;
	}
	return numCorners - 1;
}
