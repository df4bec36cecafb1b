/*
 * Turns a parsed LightWave object into renderer surfaces or into an ASE model, using the points
 * and polygons of its first layer. Both conversions number the texture coordinate maps, group the
 * polygons by surface, then settle the colour and texture index of each triangle corner. The
 * renderer path also welds positions and coordinates and lets matching corners share a vertex,
 * while the ASE path keeps the original indices. Map offsets must be set before a reference is
 * resolved, and the weld remaps must exist before corners are matched.
 */
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/VectorSubset.h"
#include "renderer/models/formats/ModelSurfaceBuild.h"
#include "renderer/models/formats/Model_ase.h"
#include "renderer/models/formats/Model_lwo.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// One corner of a converted LightWave surface, chained per welded point.
struct lwoMatchVert_t {
	lwoMatchVert_t *next;
	// After the weld remap, v indexes positions and tv indexes texCoords, so comparing two
	// integers settles whether corners share a place.
	int v;
	int tv;
	unsigned char color[4];
	// Comes from the corner that created the entry; corners that join later neither change nor
	// average it.
	kaVec3 normal;
};

// The temporary tables of one conversion; released on every way out.
struct lwoConversionTables_t {
	kaVec3 *positions = nullptr;
	kaVec2 *texCoords = nullptr;
	int *vRemap = nullptr;
	int *tvRemap = nullptr;
	// Holds three corners per polygon of the current surface, the most it can need. It never
	// grows, so the pointers kept in mvHash and next stay valid while the surface is built.
	lwoMatchVert_t *mvTable = nullptr;
	// Indexed by welded point. The heads point into mvTable, so they must be cleared before the
	// next surface uses this array.
	lwoMatchVert_t **mvHash = nullptr;
	// Owned here only while a surface is being built. It is set to null before the triangles are
	// handed on, so the destructor cannot free them.
	srfTriangles_s *tri = nullptr;
	~lwoConversionTables_t() {
		R_StaticFree(positions);
		R_StaticFree(texCoords);
		R_StaticFree(vRemap);
		R_StaticFree(tvRemap);
		R_StaticFree(mvHash);
		FreeSurfaceTables();
	}
	void FreeSurfaceTables() {
		R_StaticFree(mvTable);
		R_FreeStaticTriSurf(tri);
		// Nulling both pointers lets the destructor call this again after the last surface without
		// freeing a block twice.
		mvTable = nullptr;
		tri = nullptr;
	}
};

template <class T>
T *LWO_Alloc(size_t count) {
	// The renderer heap refuses a request of 0 bytes as no block at all; one spare entry keeps
	// every table a real block.
	return static_cast<T *>(R_ClearedStaticAlloc(sizeof(T) * (count + 1)));
}

// The vertex-map kinds the conversions read; a map of a smaller dimension reads its missing values
// as 0.
float LWO_VMapValue(const st_lwVMap *vmap, int record, int component) {
	// A colour map with three values per record therefore reads its fourth component as 0 instead
	// of running past the record.
	return component < vmap->dim ? vmap->val[record][component] : 0.0f;
}

// LightWave's (x, y, z) is the engine's (x, z, y).
kaVec3 LWO_Swap(const float v[3]) {
	// The swap keeps lengths, so it serves positions and normals alike: (1, 2, 3) becomes (1, 3,
	// 2).
	return kaVec3(v[0], v[2], v[1]);
}

// A normal along one axis, or with a component of exactly 1, snaps to that axis; a zero normal
// becomes (0, 0, -1).
kaVec3 LWO_FixDegenerateNormal(kaVec3 n) {
	// The tests for two zero components come first, so a short normal such as (0, 0.5, 0) is
	// lengthened to (0, 1, 0). The later tests clear small leftovers: (1, 0.001, 0) becomes (1, 0,
	// 0).
	if (n.x == 0.0f && n.y == 0.0f) {
		n.z = n.z > 0.0f ? 1.0f : -1.0f;
	} else if (n.x == 0.0f && n.z == 0.0f) {
		n.y = n.y > 0.0f ? 1.0f : -1.0f;
	} else if (n.y == 0.0f && n.z == 0.0f) {
		n.x = n.x > 0.0f ? 1.0f : -1.0f;
	} else if (std::fabs(n.x) == 1.0f) {
		n.y = n.z = 0.0f;
	} else if (std::fabs(n.y) == 1.0f) {
		n.x = n.z = 0.0f;
	} else if (std::fabs(n.z) == 1.0f) {
		n.x = n.y = 0.0f;
	}
	return n;
}

// Numbers the first layer's "TXUV" maps: each map's offset is the count of texture coordinates
// before it. Returns the total.
int LWO_NumberTexCoordMaps(st_lwLayer *layer) {
	int count = 0;
	for (st_lwVMap *vmap = layer->vmap; vmap != nullptr; vmap = vmap->next) {
		if (vmap->type == ID_TXUV) {
			// Maps of 10 and 6 coordinates get offsets 0 and 10, so record 3 of the second map is
			// coordinate 13. The offset is stored in the map itself, where LWO_ApplyVMaps reads
			// it.
			vmap->offset = count;
			count += vmap->nverts;
		}
	}
	return count;
}

// Each texture coordinate as (u, 1 - v), in map-list order.
void LWO_CopyTexCoords(const st_lwLayer *layer, kaVec2 *out) {
	int n = 0;
	// This walk must use the same order and the same type filter as LWO_NumberTexCoordMaps, or the
	// offsets would lead to another map's coordinates. The output needs room for the total which
	// that function returned.
	for (const st_lwVMap *vmap = layer->vmap; vmap != nullptr; vmap = vmap->next) {
		if (vmap->type != ID_TXUV) {
			continue;
		}
		for (int j = 0; j < vmap->nverts; j++) {
			out[n].x = LWO_VMapValue(vmap, j, 0);
			out[n].y = 1.0f - LWO_VMapValue(vmap, j, 1);
			n++;
		}
	}
}

// Applies a list of vertex-map references to a corner: a texture reference sets its texture index
// (the reference's place in all texture coordinates), a colour reference its four bytes.
void LWO_ApplyVMaps(const st_lwVMapPt *refs, int count, int &texIndex, unsigned char color[4]) {
	// Later references overwrite earlier ones, so the last map of a type wins. Callers preset the
	// index and colour, which stay as they are when no reference applies.
	for (int i = 0; i < count; i++) {
		const st_lwVMap *vmap = refs[i].vmap;
		if (vmap->type == ID_TXUV) {
			texIndex = vmap->offset + refs[i].index;
		} else if (vmap->type == ID_RGBA) {
			for (int k = 0; k < 4; k++) {
				color[k] = ASE_ColorByte(LWO_VMapValue(vmap, refs[i].index, k));
			}
		}
	}
}

void LWO_SurfaceColor(const st_lwSurface *surface, unsigned char color[4]) {
	color[0] = ASE_ColorByte(surface->color.rgb[0]);
	color[1] = ASE_ColorByte(surface->color.rgb[1]);
	color[2] = ASE_ColorByte(surface->color.rgb[2]);
	// The surface supplies three components here, so alpha is set to opaque. An RGBA reference can
	// still replace all four bytes.
	color[3] = 255;
}

// The first layer's polygons of each surface, in polygon order: one counting pass over the
// polygons, whose surfaces are found through a table of the object's surfaces, so each surface
// visits only its own polygons. A polygon whose surface is not in the list belongs to none.
struct lwoSurfacePolygons_t {
	// The polygons of surface s are polys[start[s]] up to, but not including, polys[start[s] +
	// count[s]]. Counts of 2, 0 and 3 give starts of 0, 2 and 2.
	int *count = nullptr;
	int *start = nullptr;
	int *polys = nullptr;
	// The caller must pass the length of the obj->surf list as numSurfaces, because list positions
	// index count and start without a further check. A null layer gives empty groups.
	lwoSurfacePolygons_t(const st_lwObject *obj, const st_lwLayer *layer, int numSurfaces) {
		std::unordered_map<const st_lwSurface *, int> surfaceIndex;
		int i = 0;
		for (const st_lwSurface *surface = obj->surf; surface != nullptr; surface = surface->next) {
			// Surfaces are numbered by list position, the order in which both conversions walk the
			// list, so their surfaceNum indexes these tables directly.
			surfaceIndex.emplace(surface, i++);
		}
		const int numPolys = layer != nullptr ? layer->polygon.count : 0;
		int *polySurface = LWO_Alloc<int>(numPolys);
		count = LWO_Alloc<int>(numSurfaces);
		start = LWO_Alloc<int>(numSurfaces);
		polys = LWO_Alloc<int>(numPolys);
		for (int j = 0; j < numPolys; j++) {
			const auto found = surfaceIndex.find(layer->polygon.pol[j].surf);
			const int s = found != surfaceIndex.end() ? found->second : -1;
			polySurface[j] = s;
			if (s >= 0) {
				count[s]++;
			}
		}
		// The first start is already 0 from the cleared allocation, so the running sum begins at
		// the second surface.
		for (int s = 1; s < numSurfaces; s++) {
			start[s] = start[s - 1] + count[s - 1];
		}
		// A separate write cursor per surface leaves start intact for the readers. Filling in
		// ascending polygon order keeps that order inside each group.
		int *next = LWO_Alloc<int>(numSurfaces);
		std::memcpy(next, start, sizeof(int) * static_cast<size_t>(numSurfaces));
		for (int j = 0; j < numPolys; j++) {
			if (polySurface[j] >= 0) {
				polys[next[polySurface[j]]++] = j;
			}
		}
		R_StaticFree(next);
		R_StaticFree(polySurface);
	}
	~lwoSurfacePolygons_t() {
		R_StaticFree(count);
		R_StaticFree(start);
		R_StaticFree(polys);
	}
	// A copy would free the same three arrays a second time.
	lwoSurfacePolygons_t(const lwoSurfacePolygons_t &) = delete;
	lwoSurfacePolygons_t &operator=(const lwoSurfacePolygons_t &) = delete;
};

const kaMaterial *LWO_SurfaceMaterial(const st_lwSurface *surface) {
	return R_MaterialOrDefault(surface->name != nullptr ? surface->name : "");
}

} // namespace

// Works in three stages: model surfaces are made for the LightWave surfaces, the layer's points
// and coordinates are welded once, then each surface's triangles are built and stored or merged.
// Returns false for no object, no surfaces or a first layer without points.
bool kaRenderModelStatic::ConvertLWOToModelSurfaces(st_lwObject *lwo) {
	if (lwo == nullptr || lwo->surf == nullptr) {
		return false;
	}
	timestamp = lwo->timeStamp;

	const bool merge = r_mergeModelSurfaces.GetBool();
	const float slopVertex = r_slopVertex.GetFloat();
	const float slopTexCoord = r_slopTexCoord.GetFloat();
	// A corner may join an existing vertex when the dot product of their normals is above this
	// limit. A slop of 0.02 gives a limit of 0.98.
	const float normalEpsilon = fastLoad ? 1.0f : 1.0f - r_slopNormal.GetFloat();

	// The model surface of each LightWave surface, in list order.
	kaList<int> surfaceModel;
	{
		std::unordered_map<const kaMaterial *, int> firstSurface;
		for (const st_lwSurface *lwoSurface = lwo->surf; lwoSurface != nullptr; lwoSurface = lwoSurface->next) {
			const kaMaterial *material = LWO_SurfaceMaterial(lwoSurface);
			// With merging on, surfaces of one material share a model surface, but a discrete
			// material gets a separate one for each LightWave surface. Materials A, B, A, none of
			// them discrete, give the list 0, 1, 0 in a model that started empty.
			const bool joins = merge && (material == nullptr || !material->IsDiscrete());
			if (joins) {
				const auto found = firstSurface.find(material);
				if (found != firstSurface.end()) {
					surfaceModel.Append(found->second);
					continue;
				}
			}
			modelSurface_s surface;
			surface.id = NumSurfaces();
			surface.shader = material;
			// Null geometry marks a surface that nothing has filled yet; the build loop uses it to
			// choose between storing and merging.
			surface.geometry = nullptr;
			AddSurface(surface);
			surfaceModel.Append(NumSurfaces() - 1);
			if (joins) {
				firstSurface.emplace(material, NumSurfaces() - 1);
			}
		}
	}

	st_lwLayer *layer = lwo->layer;
	if (layer == nullptr || layer->point.count <= 0) {
		common->Warning("ConvertLWOToModelSurfaces: model '%s' has bad or missing vertex data", name.c_str());
		return false;
	}

	lwoConversionTables_t tables;
	const int numPoints = layer->point.count;
	tables.positions = LWO_Alloc<kaVec3>(numPoints);
	for (int j = 0; j < numPoints; j++) {
		tables.positions[j] = LWO_Swap(layer->point.pt[j].pos);
	}

	int numTexCoords = layer->nvmaps > 0 ? LWO_NumberTexCoordMaps(layer) : 0;
	if (numTexCoords > 0) {
		tables.texCoords = LWO_Alloc<kaVec2>(numTexCoords);
		LWO_CopyTexCoords(layer, tables.texCoords);
	} else {
		common->Warning("ConvertLWOToModelSurfaces: model '%s' has bad or missing uv data", name.c_str());
		// One zeroed coordinate keeps the default index 0 valid for corners without a texture
		// reference and gives the weld something to work on.
		numTexCoords = 1;
		tables.texCoords = LWO_Alloc<kaVec2>(1);
	}

	tables.vRemap = LWO_Alloc<int>(numPoints);
	tables.tvRemap = LWO_Alloc<int>(numTexCoords);
	// A remap entry names the element that stands for the original one in the same array, which is
	// why positions and texCoords can later be read with remapped indices.
	R_WeldVectors<kaVec3, 3>(tables.positions, numPoints, slopVertex, fastLoad, tables.vRemap);
	R_WeldVectors<kaVec2, 2>(tables.texCoords, numTexCoords, slopTexCoord, fastLoad, tables.tvRemap);

	const int numSurfaces = surfaceModel.Num();
	const lwoSurfacePolygons_t grouping(lwo, layer, numSurfaces);
	// One chain head per point for every surface; each surface clears the heads it used.
	tables.mvHash = LWO_Alloc<lwoMatchVert_t *>(numPoints);

	int surfaceNum = 0;
	for (const st_lwSurface *lwoSurface = lwo->surf; lwoSurface != nullptr; lwoSurface = lwoSurface->next, surfaceNum++) {
		const kaMaterial *material = LWO_SurfaceMaterial(lwoSurface);
		// When the material has a renderbump, corners are matched without comparing normals, so
		// they join even across hard edges, and smoothNormals is set to request new normals.
		const bool normalsParsed = material == nullptr || material->GetRenderBump()[0] == '\0';
		const int count = grouping.count[surfaceNum];
		const int *polys = grouping.polys + grouping.start[surfaceNum];

		tables.tri = R_AllocStaticTriSurf();
		srfTriangles_s *tri = tables.tri;
		tri->numVerts = 0;
		tri->numIndexes = 0;
		R_AllocStaticTriSurfIndexes(tri, count > 0 ? count * 3 : 1);
		tri->smoothNormals = !normalsParsed;

		tables.mvTable = LWO_Alloc<lwoMatchVert_t>(static_cast<size_t>(count) * 3);
		int numCorners = 0;

		unsigned char surfaceColor[4];
		LWO_SurfaceColor(lwoSurface, surfaceColor);

		for (int p = 0; p < count; p++) {
			const st_lwPolygon &poly = layer->polygon.pol[polys[p]];
			if (poly.nverts != 3) {
				common->Warning("ConvertLWOToModelSurfaces: model %s has too many verts for a poly! Make sure you triplet it down",
				                name.c_str());
				// The whole polygon is dropped, whether it has two corners or four. The tables
				// allow three corners per polygon, so a skipped one just leaves spare room.
				continue;
			}
			for (int k = 0; k < 3; k++) {
				const st_lwPolVert &corner = poly.v[k];
				const int v = tables.vRemap[corner.index];
				const kaVec3 normal = LWO_FixDegenerateNormal(LWO_Swap(corner.norm));
				unsigned char color[4];
				std::memcpy(color, surfaceColor, 4);
				int tv = 0;
				const st_lwPoint &point = layer->point.pt[corner.index];
				// The point's references go first so that the corner's own can override them, as
				// at a texture seam where one point needs different coordinates in different
				// polygons.
				LWO_ApplyVMaps(point.vm, point.nvmaps, tv, color);
				LWO_ApplyVMaps(corner.vm, corner.nvmaps, tv, color);
				// The remap has to wait until both reference lists are done, because they yield
				// original coordinate numbers.
				tv = tables.tvRemap[tv];

				lwoMatchVert_t *last = nullptr;
				lwoMatchVert_t *mv = tables.mvHash[v];
				// Searches the vertices already made at this welded point. On a miss mv ends as
				// null and last is the tail of the chain, where the new entry is linked.
				for (; mv != nullptr; last = mv, mv = mv->next) {
					if (mv->tv != tv || std::memcmp(mv->color, color, 4) != 0) {
						continue;
					}
					if (!normalsParsed || mv->normal * normal > normalEpsilon) {
						break;
					}
				}
				if (mv == nullptr) {
					mv = &tables.mvTable[numCorners++];
					mv->next = nullptr;
					mv->v = v;
					mv->tv = tv;
					mv->normal = normal;
					std::memcpy(mv->color, color, 4);
					if (last != nullptr) {
						last->next = mv;
					} else {
						tables.mvHash[v] = mv;
					}
				}
				// Vertices are written out below in table order, so an entry's position in mvTable
				// is its final vertex number.
				tri->indexes[tri->numIndexes++] = static_cast<glIndex_t>(mv - tables.mvTable);
			}
		}

		// Vertices are allocated only now because the number of distinct corners is not known
		// until matching is done.
		R_AllocStaticTriSurfVerts(tri, numCorners);
		tri->numVerts = numCorners;
		for (int j = 0; j < numCorners; j++) {
			const lwoMatchVert_t &mv = tables.mvTable[j];
			// Clears only the heads this surface used, which costs less than wiping one per point.
			// The entries are freed at the end of this pass, and a leftover head would lead the
			// next surface into released memory.
			tables.mvHash[mv.v] = nullptr;
			kaDrawVert &dv = tri->verts[j];
			dv.Clear();
			dv.xyz = tables.positions[mv.v];
			dv.st = tables.texCoords[mv.tv];
			dv.normal = mv.normal;
			std::memcpy(dv.color, mv.color, 4);
		}

		modelSurface_s &surface = surfaces[surfaceModel[surfaceNum]];
		// Ownership passes on from here, so the table cleanup below must no longer see these
		// triangles.
		tables.tri = nullptr;
		if (surface.geometry == nullptr) {
			surface.geometry = tri;
		} else {
			// Merging yields a separate surface, so both inputs are released, but only after their
			// flags have been read.
			srfTriangles_s *merged = R_MergeTriangles(surface.geometry, tri);
			// The merge carries no flags: a surface that still needs normals keeps asking for them.
			merged->smoothNormals = surface.geometry->smoothNormals || tri->smoothNormals;
			R_FreeStaticTriSurf(tri);
			R_FreeStaticTriSurf(surface.geometry);
			surface.geometry = merged;
		}
		tables.FreeSurfaceTables();
	}
	return true;
}

bool kaRenderModelStatic::LoadLWO(const char *fileName) {
	st_lwObject *lwo = lwGetObject(fileName, nullptr, nullptr);
	if (lwo == nullptr) {
		return false;
	}
	// Frees the parsed object on leaving the function. The surface geometry holds its own copies
	// of positions, coordinates, normals and colours by then.
	struct objectOwner_t {
		st_lwObject *object;
		~objectOwner_t() { lwFreeObject(object); }
	} owner{lwo};
	ConvertLWOToModelSurfaces(lwo);
	return true;
}

// Builds one material and one geometry object per LightWave surface; the caller owns the result,
// and a null object gives null. Each mesh receives all the layer's points and coordinates, so its
// faces can use the original indices without a remap, at the price of one copy per surface.
aseModel_s *kaRenderModelStatic::ConvertLWOToASE(st_lwObject *obj, const char *fileName) {
	if (obj == nullptr) {
		return nullptr;
	}
	const char *file = fileName != nullptr ? fileName : "";
	aseModel_s *ase = new aseModel_s();
	ase->timeStamp = obj->timeStamp;
	ase->objects.Resize(obj->nlayers > 0 ? obj->nlayers : 1);

	st_lwLayer *layer = obj->layer;
	const int numPoints = layer != nullptr ? layer->point.count : 0;
	const int numPolys = layer != nullptr ? layer->polygon.count : 0;
	const int numTexCoords = layer != nullptr ? LWO_NumberTexCoordMaps(layer) : 0;

	int numSurfaces = 0;
	for (const st_lwSurface *surf = obj->surf; surf != nullptr; surf = surf->next) {
		numSurfaces++;
	}
	const lwoSurfacePolygons_t grouping(obj, layer, numSurfaces);

	int surfaceNum = 0;
	for (const st_lwSurface *surf = obj->surf; surf != nullptr; surf = surf->next, surfaceNum++) {
		aseMapMaterial_t *material = new aseMapMaterial_t();
		kaStr::Copynz(material->name, surf->name != nullptr ? surf->name : "", sizeof(material->name));
		material->uOffset = material->vOffset = 0.0f;
		material->uTiling = material->vTiling = 1.0f;
		material->angle = 0.0f;
		// Doubling keeps an object of many surfaces linear to build.
		if (ase->materials.Num() == ase->materials.NumAllocated() && ase->materials.Num() > ase->materials.GetGrowthStep()) {
			ase->materials.SetGrowthStep(ase->materials.Num());
		}
		ase->materials.Append(material);

		aseGeomObject_t *object = new aseGeomObject_t();
		// One material is appended per surface in this same loop, so the surface number is also
		// the material's index.
		object->materialRef = surfaceNum;
		if (ase->objects.Num() == ase->objects.NumAllocated() && ase->objects.Num() > ase->objects.GetGrowthStep()) {
			ase->objects.SetGrowthStep(ase->objects.Num());
		}
		ase->objects.Append(object);
		aseMesh_t &mesh = object->mesh;

		mesh.numFaces = mesh.numTVFaces = numPolys;
		if (numPolys > 0) {
			// The layer's polygon count is only an upper bound; the block is cut down once this
			// surface's triangles have been counted.
			mesh.faces = static_cast<aseMeshFace_t *>(Mem_ClearedAlloc(sizeof(aseMeshFace_t) * static_cast<size_t>(numPolys)));
			mesh.allocatedFaces = numPolys;
		}
		mesh.numVertexes = numPoints;
		if (numPoints > 0) {
			mesh.vertexes = static_cast<kaVec3 *>(Mem_ClearedAlloc(sizeof(kaVec3) * static_cast<size_t>(numPoints)));
			mesh.allocatedVertexes = numPoints;
			for (int j = 0; j < numPoints; j++) {
				mesh.vertexes[j] = LWO_Swap(layer->point.pt[j].pos);
			}
		} else {
			common->Warning("ConvertLWOToASE: model '%s' has bad or missing vertex data", name.c_str());
		}

		if (numTexCoords > 0) {
			mesh.numTVertexes = numTexCoords;
			mesh.tvertexes = static_cast<kaVec2 *>(Mem_ClearedAlloc(sizeof(kaVec2) * static_cast<size_t>(numTexCoords)));
			mesh.allocatedTVertexes = numTexCoords;
			LWO_CopyTexCoords(layer, mesh.tvertexes);
		} else {
			common->Warning("ConvertLWOToASE: model '%s' has bad or missing uv data", file);
			mesh.numTVertexes = 1;
			mesh.tvertexes = static_cast<kaVec2 *>(Mem_ClearedAlloc(sizeof(kaVec2)));
			mesh.allocatedTVertexes = 1;
		}

		mesh.colorsParsed = true;
		mesh.normalsParsed = true;

		unsigned char surfaceColor[4];
		LWO_SurfaceColor(surf, surfaceColor);
		int numFaces = 0;
		const int *polys = grouping.polys + grouping.start[surfaceNum];
		for (int p = 0; p < grouping.count[surfaceNum]; p++) {
			const st_lwPolygon &poly = layer->polygon.pol[polys[p]];
			if (poly.nverts != 3) {
				common->Warning("ConvertLWOToASE: model %s has too many verts for a poly! Make sure you triplet it down", file);
				continue;
			}
			// The counter advances only for accepted triangles, so skipped polygons leave no gaps
			// in the array.
			aseMeshFace_t &face = mesh.faces[numFaces++];
			face.faceNormal = LWO_Swap(poly.norm);
			for (int k = 0; k < 3; k++) {
				const st_lwPolVert &corner = poly.v[k];
				face.vertexNum[k] = corner.index;
				face.vertexNormals[k] = LWO_Swap(corner.norm);
				int tv = 0;
				std::memcpy(face.vertexColors[k], surfaceColor, 4);
				const st_lwPoint &point = layer->point.pt[corner.index];
				LWO_ApplyVMaps(point.vm, point.nvmaps, tv, face.vertexColors[k]);
				LWO_ApplyVMaps(corner.vm, corner.nvmaps, tv, face.vertexColors[k]);
				face.tVertexNum[k] = tv;
			}
		}
		mesh.numFaces = mesh.numTVFaces = numFaces;
		// Without this each mesh would keep room for the whole layer. If 40 of 1000 polygons are
		// accepted, a block of 40 replaces the first one; if none are, faces becomes null and
		// allocatedFaces 0.
		if (numFaces < mesh.allocatedFaces) {
			if (numFaces == 0) {
				Mem_Free(mesh.faces);
				mesh.faces = nullptr;
			} else {
				aseMeshFace_t *shrunk =
				    static_cast<aseMeshFace_t *>(Mem_ClearedAlloc(sizeof(aseMeshFace_t) * static_cast<size_t>(numFaces)));
				std::memcpy(shrunk, mesh.faces, sizeof(aseMeshFace_t) * static_cast<size_t>(numFaces));
				Mem_Free(mesh.faces);
				mesh.faces = shrunk;
			}
			mesh.allocatedFaces = numFaces;
		}
	}
	return ase;
}
