/*
 * Routes projected marks to the entities able to carry them. A world projection is narrowed step
 * by step: its bounds give areas, the areas' reference lists give candidates, and each candidate
 * whose world bounds meet the projection gets the mark in its own space. A projection aimed at one
 * entity skips the search and joins at that last step. Overlays take the other kind of model, the
 * dynamic one, and are cut against its current instance. The holders for both are allocated on
 * first use and stay on the entity def, where RemoveDecals releases them together.
 */
#include <algorithm>
#include <vector>

#include "engine/common/Common.h"
#include "lib/geometry/Winding.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewEntities.h"

/*
	Decals and overlays: the world picks the entities that receive them and keeps the results in the
	entity defs; the model code cuts the geometry.
*/

namespace {

// Size of the area list on the stack, passed on as the most that BoundsInAreas may fill in.
const int MAX_DECAL_AREAS = 10;

// Decals go onto static geometry only.
bool TakesDecals(const kaRenderEntityLocal *def) {
	// A callback may change the entity whenever it is run, so geometry cut once would not stay
	// matched to it.
	return def != nullptr && def->parms.hModel != nullptr && def->parms.hModel->IsDynamicModel() == 0 &&
	       def->parms.updateCallback == nullptr;
}

bool BoundsOverlap(const kaBounds &a, const kaBounds &b) {
	// Boxes that only touch overlap.
	for (int i = 0; i < 3; i++) {
		// A gap on one axis is enough to part the boxes: 0..8 and 9..16 are apart, 0..8 and 8..16
		// are not.
		if (a[1][i] < b[0][i] || a[0][i] > b[1][i]) {
			return false;
		}
	}
	return true;
}

// Steps c to e of a world decal for one entity.
void AddDecalToEntity(kaRenderEntityLocal *def, const decalProjectionInfo_s &info) {
	kaRenderModel *model = def->parms.hModel;
	kaBounds worldBounds;
	// info.bounds is in world space, so the model's bounds are brought there for the test. Testing
	// before the allocation below spares untouched entities an empty decal holder.
	worldBounds.FromTransformedBounds(model->Bounds(&def->parms), def->parms.origin, def->parms.axis);
	if (!BoundsOverlap(worldBounds, info.bounds)) {
		return;
	}
	decalProjectionInfo_s local;
	// The model's geometry is in entity space, so the projection moves to it. info itself stays as
	// it was for the next entity.
	kaRenderModelDecal::GlobalProjectionInfoToLocal(local, info, def->parms.origin, def->parms.axis);
	// Set after the conversion, which fills local and could otherwise overwrite it.
	local.forceDecal = def->parms.overrideMaterial != nullptr;
	if (def->decals == nullptr) {
		def->decals = kaRenderModelDecal::Alloc();
	}
	def->decals->CreateDecal(model, local);
}

} // namespace

void kaRenderWorldLocal::ProjectDecalOntoWorld(const kaFixedWinding &winding, const kaVec3 &projectionOrigin,
                                               bool parallel, float fadeDepth, const kaMaterial *material,
                                               int startTime) {
	decalProjectionInfo_s info;
	// A failed setup leaves info unusable, so the search ends before its bounds are read.
	if (!kaRenderModelDecal::CreateProjectionInfo(info, winding, projectionOrigin, parallel, fadeDepth, material,
	                                              startTime)) {
		return;
	}
	int areas[MAX_DECAL_AREAS];
	const int numAreas = BoundsInAreas(info.bounds, areas, MAX_DECAL_AREAS);
	// An entity at an area border is linked into several areas; it takes the decal once.
	std::vector<kaRenderEntityLocal *> candidates;
	for (int i = 0; i < numAreas; i++) {
		if (areas[i] < 0 || areas[i] >= numPortalAreas || portalAreas == nullptr) {
			continue;
		}
		portalArea_s &area = portalAreas[areas[i]];
		// The list is a ring with the area's own entityRefs as its head; reaching the head again
		// ends the walk, at once for an empty area.
		for (areaReference_s *ref = area.entityRefs.areaNext; ref != &area.entityRefs; ref = ref->areaNext) {
			kaRenderEntityLocal *def = ref->refEntity;
			if (!TakesDecals(def)) {
				continue;
			}
			if (def->parms.overrideMaterial != nullptr && !def->parms.overrideMaterial->AllowOverlays()) {
				continue;
			}
			candidates.push_back(def);
		}
	}
	// Each entity keeps its own decals, so the order they are given in does not matter.
	std::sort(candidates.begin(), candidates.end());
	// unique drops only neighbouring repeats, so it relies on the sort above. An entity linked in
	// areas 3 and 4 is listed twice and left once.
	candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
	for (kaRenderEntityLocal *def : candidates) {
		AddDecalToEntity(def, info);
	}
}

void kaRenderWorldLocal::ProjectDecal(int entityHandle, const kaFixedWinding &winding,
                                      const kaVec3 &projectionOrigin, bool parallel, float fadeDepth,
                                      const kaMaterial *material, int startTime) {
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Error("kaRenderWorld::ProjectDecal: index = %i", entityHandle);
		return;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	// This also covers a handle whose slot has been emptied, since TakesDecals refuses null.
	if (!TakesDecals(def)) {
		return;
	}
	decalProjectionInfo_s info;
	if (!kaRenderModelDecal::CreateProjectionInfo(info, winding, projectionOrigin, parallel, fadeDepth, material,
	                                              startTime)) {
		return;
	}
	AddDecalToEntity(def, info);
}

void kaRenderWorldLocal::ProjectOverlay(int entityHandle, const kaPlane localTextureAxis[2],
                                        const kaMaterial *material) {
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Error("kaRenderWorld::ProjectOverlay: index = %i", entityHandle);
		return;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	// Exactly 1 is required, so static models and models reporting another dynamic kind are left
	// alone.
	if (def == nullptr || def->parms.hModel == nullptr || def->parms.hModel->IsDynamicModel() != 1) {
		return;
	}
	// The overlay is cut against the instance built for this entity, not against the shared
	// hModel, and building one can fail.
	kaRenderModel *model = R_EntityDefDynamicModel(def, false);
	if (model == nullptr) {
		return;
	}
	if (def->overlay == nullptr) {
		def->overlay = kaRenderModelOverlay::Alloc();
	}
	def->overlay->CreateOverlay(model, localTextureAxis, material);
	// The next frame rebuilds the instance with the overlay's surfaces.
	R_ClearEntityDefDynamicModel(def);
}

void kaRenderWorldLocal::RemoveDecals(int entityHandle) {
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Error("kaRenderWorld::RemoveDecals: index = %i", entityHandle);
		return;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	if (def == nullptr) {
		return;
	}
	R_FreeEntityDefDecals(def);
	R_FreeEntityDefOverlay(def);
}
