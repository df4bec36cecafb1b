#include "renderer/models/RenderModelDecal.h"

#include "lib/geometry/Winding.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "engine/cvars/CVar.h"
#include "renderer/materials/Material.h"

kaCVar r_decalFadeEarlyOut("r_decalFadeEarlyOut", "1", CVAR_RENDERER | CVAR_BOOL,
	"skip the per-view faded-decal pass for a decal with nothing to remove yet; 0 runs the pass on every decal, "
	"for comparison");

kaRenderModelDecal *kaRenderModelDecal::Alloc() {
	return new kaRenderModelDecal;
}

void kaRenderModelDecal::Free(kaRenderModelDecal *decal) {
	delete decal;
}

bool kaRenderModelDecal::CreateProjectionInfo(decalProjectionInfo_s &info, const kaFixedWinding &winding,
                                              const kaVec3 &projectionOrigin, bool parallel, float fadeDepth,
                                              const kaMaterial *material, int startTime) {
	if (winding.GetNumPoints() < 3) {
		return false;
	}
	info = decalProjectionInfo_s{};
	info.origin = projectionOrigin;
	info.material = material;
	info.parallel = parallel;
	info.fadeDepth = fadeDepth;
	info.startTime = startTime;
	info.forceDecal = false;
	// Without cut geometry the region is the winding grown by the fade depth on every side.
	winding.GetBounds(info.bounds);
	info.bounds[0] -= kaVec3(fadeDepth, fadeDepth, fadeDepth);
	info.bounds[1] += kaVec3(fadeDepth, fadeDepth, fadeDepth);
	return true;
}

void kaRenderModelDecal::GlobalProjectionInfoToLocal(decalProjectionInfo_s &local, const decalProjectionInfo_s &global,
                                                     const kaVec3 &origin, const kaMat3 &axis) {
	float modelMatrix[16];
	R_AxisToModelMatrix(axis, origin, modelMatrix);
	for (int i = 0; i < 6; i++) {
		R_GlobalPlaneToLocal(modelMatrix, global.boundingPlanes[i], local.boundingPlanes[i]);
	}
	for (int i = 0; i < 2; i++) {
		R_GlobalPlaneToLocal(modelMatrix, global.fadePlanes[i], local.fadePlanes[i]);
		R_GlobalPlaneToLocal(modelMatrix, global.textureAxes[i], local.textureAxes[i]);
	}
	R_GlobalPointToLocal(modelMatrix, global.origin, local.origin);
	kaBounds moved = global.bounds;
	moved[0] -= origin;
	moved[1] -= origin;
	local.bounds.FromTransformedBounds(moved, kaVec3(0.0f, 0.0f, 0.0f), axis.Transpose());
	local.material = global.material;
	local.parallel = global.parallel;
	local.fadeDepth = global.fadeDepth;
	local.startTime = global.startTime;
	local.minFacing = global.minFacing;
	local.forceDecal = global.forceDecal;
}

void kaRenderModelDecal::CreateDecal(const kaRenderModel *model, const decalProjectionInfo_s &localInfo) {
	// Where no view comes by to fade them (a server), projections would pile up without end.
	if (projections.size() >= MAX_KEPT_PROJECTIONS) {
		projections.erase(projections.begin());
	}
	projections.push_back({model, localInfo});
}

kaRenderModelDecal *kaRenderModelDecal::RemoveFadedDecals(kaRenderModelDecal *decals, int time) {
	if (decals == nullptr) {
		return nullptr;
	}
	decals->nextDecal = RemoveFadedDecals(decals->nextDecal, time);
	std::vector<projection_t> &kept = decals->projections;
	size_t n = 0;
	for (size_t i = 0; i < kept.size(); i++) {
		const kaMaterial *material = kept[i].info.material;
		if (material != nullptr && kept[i].info.startTime > time - material->GetDecalStayMilliseconds()) {
			kept[n++] = kept[i];
		}
	}
	kept.resize(n);
	if (n == 0) {
		kaRenderModelDecal *next = decals->nextDecal;
		Free(decals);
		return next;
	}
	return decals;
}

void kaRenderModelDecal::AddDecalDrawSurf(viewEntity_s *) {}

void kaRenderModelDecal::WriteToDemoFile(kaDemoFile *) const {}

bool kaRenderModelDecal::ReadFromDemoFile(kaDemoFile *) {
	return true;
}
