/*
 * Keeps a model as a list of surfaces, each pairing a material with triangle geometry that the
 * model owns, and supplies the loading, query and teardown code that other model kinds inherit.
 * InitEmpty drops the old surfaces and resets the state, after which AddSurface fills the list and
 * widens the bounds. PurgeModel empties the list but keeps the name, which lets LoadModel read the
 * same file again. Surfaces with negative ids can be stripped without touching the others.
 */
#include "renderer/models/RenderModelStatic.h"

#include <cstring>
#include <utility>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "lib/Lib.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/RenderWorldLocal.h"

kaCVar r_mergeModelSurfaces("r_mergeModelSurfaces", "1", CVAR_RENDERER | CVAR_BOOL,
	"combine model surfaces with the same material");
kaCVar r_slopVertex("r_slopVertex", "0.01", CVAR_RENDERER | CVAR_FLOAT, "merge xyz coordinates this far apart");
kaCVar r_slopTexCoord("r_slopTexCoord", "0.001", CVAR_RENDERER | CVAR_FLOAT, "merge texture coordinates this far apart");
kaCVar r_slopNormal("r_slopNormal", "0.02", CVAR_RENDERER | CVAR_FLOAT, "merge normals that dot less than this");

namespace {
// The "collision" surface parameter's bit.
} // namespace

kaRenderModelStatic::kaRenderModelStatic() {
	surfaces.SetGrowthStep(16);
	bounds.Clear();
	name = "<undefined>";
}

kaRenderModelStatic::~kaRenderModelStatic() {
	PurgeModel();
	// PurgeModel leaves shadowHull alone, so it needs its own release here.
	R_FreeStaticTriSurf(shadowHull);
	shadowHull = nullptr;
}

void kaRenderModelStatic::PartialInitFromFile(const char *fileName) {
	fastLoad = true;
	InitFromFile(fileName);
}

void kaRenderModelStatic::InitEmpty(const char *newName) {
	const char *given = newName != nullptr ? newName : "";
	isStaticWorldModel = std::strncmp(given, "_area", 5) == 0;
	name = given;
	reloadable = false;
	// A model that was the default cube and now loads for real is no longer the default.
	defaulted = false;
	// PurgeModel sets purged, so the flag is cleared only afterwards; in the other order a freshly
	// initialised model would count as purged.
	PurgeModel();
	purged = false;
	procSky = false;
	bounds = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
}

// Takes over the geometry pointer, which PurgeModel later frees, so the same geometry must not be
// added twice. Its bounds are merged now: a caller that places vertices afterwards has to call
// SetBounds itself, as the sprite does.
void kaRenderModelStatic::AddSurface(modelSurface_s surface) {
	// A world area may hold thousands of surfaces: doubling keeps appending linear.
	if (surfaces.Num() == surfaces.NumAllocated() && surfaces.Num() > surfaces.GetGrowthStep()) {
		// With the step at 16, a list full at 32 raises it to 32, and one full at 64 raises it to
		// 64.
		surfaces.SetGrowthStep(surfaces.Num());
	}
	surfaces.Append(surface);
	if (surface.geometry != nullptr) {
		bounds.AddBounds(surface.geometry->bounds);
	}
}

void kaRenderModelStatic::FinishSurfaces() {
	FinishSurfaces(true);
}

void kaRenderModelStatic::PurgeModel() {
	for (int i = 0; i < surfaces.Num(); i++) {
		R_FreeStaticTriSurf(surfaces[i].geometry);
	}
	surfaces.Clear();
	purged = true;
	procSky = false;
	decodedFromGeneratedCache = false;
}

void kaRenderModelStatic::LoadModel() {
	PurgeModel();
	// The name is handed to InitFromFile, which renames the model: a copy, not the buffer itself.
	const kaStr fileName = name;
	InitFromFile(fileName.c_str());
}

void kaRenderModelStatic::TouchData() {
	if (declManager == nullptr) {
		return;
	}
	for (int i = 0; i < surfaces.Num(); i++) {
		const kaMaterial *shader = surfaces[i].shader;
		if (shader != nullptr) {
			declManager->FindMaterial(shader->GetName(), true);
		}
	}
}

void kaRenderModelStatic::FreeVertexCache() {
	for (int i = 0; i < surfaces.Num(); i++) {
		srfTriangles_s *tri = surfaces[i].geometry;
		if (tri == nullptr) {
			continue;
		}
		// Holds the addresses of the fields, not copies, so the loop can null each one and no
		// surface keeps a handle to a freed block.
		vertCache_s **handles[3] = {&tri->vertexCacheEntry, &tri->indexCacheEntry, &tri->lightingCacheEntry};
		for (vertCache_s **handle : handles) {
			// A frame temporary belongs to its frame slot and is only dropped.
			if (*handle != nullptr && (*handle)->state != VCS_TEMPORARY) {
				vertexCache.Free(*handle);
			}
			*handle = nullptr;
		}
	}
}

void kaRenderModelStatic::Print() const {
	common->Printf("%s\n", name.c_str());
	common->Printf("Static model.\n");
	common->Printf("bounds: (%f %f %f) to (%f %f %f)\n", bounds[0][0], bounds[0][1], bounds[0][2], bounds[1][0],
	               bounds[1][1], bounds[1][2]);
	common->Printf("    verts  tris material\n");
	for (int i = 0; i < surfaces.Num(); i++) {
		const modelSurface_s &surface = surfaces[i];
		const char *material = surface.shader != nullptr ? surface.shader->GetName() : "";
		const srfTriangles_s *tri = surface.geometry;
		if (tri == nullptr) {
			common->Printf("%2i: %s, NULL surface geometry\n", i, material);
			continue;
		}
		common->Printf("%2i: %5i %5i %s", i, tri->numVerts, tri->numIndexes / 3, material);
		common->Printf(tri->smoothNormals ? " (smoothed)\n" : "\n");
	}
}

void kaRenderModelStatic::List() const {
	int totalTris = 0;
	int totalVerts = 0;
	// Stays 'C' unless some geometry is open, so a model without surfaces prints it too.
	char closed = 'C';
	for (int i = 0; i < surfaces.Num(); i++) {
		const srfTriangles_s *tri = surfaces[i].geometry;
		if (tri == nullptr) {
			continue;
		}
		totalTris += tri->numIndexes / 3;
		totalVerts += tri->numVerts;
		if (!tri->closedHull) {
			closed = ' ';
		}
	}
	common->Printf("%c%4ik %3i %4i %4i %s", closed, Memory() / 1024, surfaces.Num(), totalVerts, totalTris, Name());
	const dynamicModel_t dynamic = IsDynamicModel();
	if (dynamic == DM_CACHED) {
		common->Printf(" (DM_CACHED)");
	}
	if (dynamic == DM_CONTINUOUS) {
		common->Printf(" (DM_CONTINUOUS)");
	}
	if (defaulted) {
		common->Printf(" (DEFAULTED)");
	}
	// Only the x extent is tested, here and for the huge case; equal corners already count as
	// empty.
	if (bounds[0][0] >= bounds[1][0]) {
		common->Printf(" (EMPTY BOUNDS)");
	}
	if (bounds[1][0] - bounds[0][0] > 100000) {
		common->Printf(" (HUGE BOUNDS)");
	}
	common->Printf("\n");
}

int kaRenderModelStatic::Memory() const {
	size_t total = 144 + name.HeapAllocated() + 32 * static_cast<size_t>(surfaces.Num());
	if (shadowHull != nullptr) {
		total += static_cast<size_t>(R_TriSurfMemory(shadowHull));
	}
	for (int i = 0; i < surfaces.Num(); i++) {
		if (surfaces[i].geometry != nullptr) {
			total += static_cast<size_t>(R_TriSurfMemory(surfaces[i].geometry));
		}
	}
	return kaLib::SizeToInt(total, "kaRenderModelStatic::Memory");
}

// The caller owns the result until AddSurface takes it; from then on PurgeModel frees it, and
// FreeSurfaceTriangles must not be called on it as well.
srfTriangles_s *kaRenderModelStatic::AllocSurfaceTriangles(int numVerts, int numIndexes) const {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	R_AllocStaticTriSurfVerts(tri, numVerts);
	R_AllocStaticTriSurfIndexes(tri, numIndexes);
	return tri;
}

void kaRenderModelStatic::FreeSurfaceTriangles(srfTriangles_s *tris) const {
	R_FreeStaticTriSurf(tris);
}

kaBounds kaRenderModelStatic::Bounds(const renderEntity_s *) const {
	return bounds;
}

bool kaRenderModelStatic::HasCollisionSurface(const renderEntity_s *ent) const {
	for (int i = 0; i < surfaces.Num(); i++) {
		const modelSurface_s &surface = surfaces[i];
		if (surface.id == -1) {
			continue;
		}
		const kaMaterial *shader = surface.shader;
		if (ent != nullptr) {
			// The entity's skin or override can change the material, so the tests below judge the
			// remapped one, which may be null.
			shader = R_RemapShaderBySkin(shader, ent->skin, ent->overrideMaterial);
		}
		if (shader == nullptr) {
			continue;
		}
		if (R_IsCollisionOnlyMaterial(shader)) {
			return true;
		}
	}
	return false;
}

// True only for a material that collides and has nothing to show: no stages, no gui, and shadows
// switched off without being forced back on. A collision material with a single stage already
// fails.
bool R_IsCollisionOnlyMaterial(const kaMaterial *shader) {
	if (shader == nullptr) {
		return false;
	}
	const int flags = shader->GetMaterialFlags();
	return (shader->GetSurfaceFlags() & MATERIAL_SURF_COLLISION) != 0 && shader->GetNumStages() == 0 &&
	       !shader->HasGui() && (flags & MTL_NO_SHADOWS) != 0 && (flags & MTL_FORCE_SHADOWS) == 0;
}

kaRenderModel *kaRenderModelStatic::InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *,
                                                            kaRenderModel *cachedModel) {
	// The cached model belongs to this call, so it is released before the error is raised and does
	// not leak if Error never returns.
	delete cachedModel;
	common->Error("InstantiateDynamicModel called on static model '%s'", name.c_str());
	return nullptr;
}

unsigned int kaRenderModelStatic::GetSurfaceMask(const char *materialName) const {
	if (materialName == nullptr || materialName[0] == '\0' || declManager == nullptr) {
		return 0;
	}
	const kaMaterial *material = declManager->FindMaterial(materialName, false);
	if (material == nullptr) {
		return 0;
	}
	unsigned int mask = 0;
	// One bit per surface index: matches at 0 and 3 give 1 | 8 = 9. Surfaces from index 32 on are
	// left out, as the mask has no bit for them and such a shift would be undefined. A result of 0
	// covers both no match and an unusable name.
	for (int i = 0; i < surfaces.Num() && i < 32; i++) {
		if (surfaces[i].shader == material) {
			mask |= 1u << i;
		}
	}
	return mask;
}

int kaRenderModelStatic::LevelLoadCachePayloadType() const {
	return IsDynamicModel() == DM_STATIC ? 1 : 0;
}

// With duplicate ids the lowest index wins; on failure surfaceNum keeps the caller's value.
bool kaRenderModelStatic::FindSurfaceWithId(int id, int &surfaceNum) const {
	for (int i = 0; i < surfaces.Num(); i++) {
		if (surfaces[i].id == id) {
			surfaceNum = i;
			return true;
		}
	}
	return false;
}

bool kaRenderModelStatic::DeleteSurfaceWithId(int id) {
	int i = 0;
	if (!FindSurfaceWithId(id, i)) {
		return false;
	}
	R_FreeStaticTriSurf(surfaces[i].geometry);
	// Surface indexes and masks obtained before this removal may no longer fit the list.
	surfaces.RemoveIndex(i);
	return true;
}

void kaRenderModelStatic::DeleteSurfacesWithNegativeId() {
	// One pass that closes the gaps, so many overlays go in linear time.
	int kept = 0;
	for (int i = 0; i < surfaces.Num(); i++) {
		if (surfaces[i].id < 0) {
			R_FreeStaticTriSurf(surfaces[i].geometry);
			continue;
		}
		// kept never passes i, so this overwrites only slots already read. Ids 0, -1, 2 become 0,
		// 2 with kept at 2; the leftover tail entry shares its geometry pointer with a kept one,
		// so SetNum must cut it off without freeing that geometry.
		surfaces[kept++] = surfaces[i];
	}
	surfaces.SetNum(kept);
}

// Exchanging surfaces and shadowHull, instead of copying them, leaves each geometry with a single
// owner, so both models can still be destroyed normally.
void kaRenderModelStatic::SwapLevelLoadCacheState(kaRenderModelStatic &other) {
	surfaces.Swap(other.surfaces);
	std::swap(bounds, other.bounds);
	std::swap(overlaysAdded, other.overlaysAdded);
	std::swap(name, other.name);
	std::swap(shadowHull, other.shadowHull);
	std::swap(isStaticWorldModel, other.isStaticWorldModel);
	std::swap(defaulted, other.defaulted);
	std::swap(purged, other.purged);
	std::swap(fastLoad, other.fastLoad);
	std::swap(reloadable, other.reloadable);
	std::swap(procSky, other.procSky);
	std::swap(levelLoadReferenced, other.levelLoadReferenced);
	std::swap(timestamp, other.timestamp);
}
