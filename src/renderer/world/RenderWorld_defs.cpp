// The world's own defs: the area entities a load makes and the finishing steps of a load.

#include <cstdint>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

bool ModelNeedsPortalSky(const kaRenderModel *model) {
	const kaRenderModelStatic *staticModel = dynamic_cast<const kaRenderModelStatic *>(model);
	if (staticModel != nullptr && staticModel->HasProcSky()) {
		return true;
	}
	for (int i = 0; i < model->NumSurfaces(); i++) {
		const modelSurface_s *surface = model->Surface(i);
		const kaMaterial *material = surface != nullptr ? surface->shader : nullptr;
		if (material == nullptr) {
			continue;
		}
		const texCoordGen_t texgen = material->Texgen();
		if (material->IsPortalSky() || texgen == TEXGEN_SKYBOX || texgen == TEXGEN_WOBBLE_SKY) {
			return true;
		}
	}
	return false;
}

} // namespace

void kaRenderWorldLocal::SetRenderView(const renderView_s *renderView) {
	if (renderView != nullptr) {
		tr.primaryRenderView = *renderView;
	}
}

kaRenderModel *kaRenderWorldLocal::FindAreaModel(int area) const {
	const char *name = va("_area%i", area);
	if (renderModelManager != nullptr) {
		return renderModelManager->FindModel(name);
	}
	// Without a manager (a program with no renderer) the world holds the models it read itself.
	for (int i = 0; i < worldModels.Num(); i++) {
		if (kaStr::Icmp(worldModels[i]->Name(), name) == 0) {
			return worldModels[i];
		}
	}
	return nullptr;
}

void kaRenderWorldLocal::AddWorldModelEntities() {
	// A map of thousands of areas: one allocation, and a search for free slots that never starts
	// over, keep this linear.
	const int64_t needed = static_cast<int64_t>(entityDefs.Num()) + numPortalAreas;
	if (entityDefs.NumAllocated() < needed && needed < INT32_MAX) {
		entityDefs.Resize(static_cast<int>(needed));
	}
	int freeSlot = 0;
	for (int i = 0; i < numPortalAreas; i++) {
		kaRenderEntityLocal *def = new kaRenderEntityLocal;
		while (freeSlot < entityDefs.Num() && entityDefs[freeSlot] != nullptr) {
			freeSlot++;
		}
		int index = freeSlot;
		if (index < entityDefs.Num()) {
			entityDefs[index] = def;
		} else {
			index = entityDefs.Append(def);
		}
		def->index = index;
		def->world = this;

		kaRenderModel *model = FindAreaModel(i);
		if (model == nullptr || model->IsDefaultModel() || !model->IsStaticWorldModel()) {
			common->Error("kaRenderWorldLocal::InitFromMap: bad area model lookup");
		}
		def->parms.hModel = model;
		const kaBounds bounds = model->Bounds();
		portalAreas[i].areaBounds = bounds;
		def->referenceBounds = bounds;
		def->needsPortalSky = ModelNeedsPortalSky(model);
		def->modelIsStaticWorld = true;

		def->parms.axis.Identity();
		def->parms.origin.Zero();
		R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);
		for (int j = 0; j < 4; j++) {
			def->parms.materialParms[j] = 1.0f;
		}
		AddEntityRefToArea(def, &portalAreas[i]);
	}
}

void kaRenderWorldLocal::TouchWorldModels() {
	if (renderModelManager == nullptr) {
		return;
	}
	for (int i = 0; i < worldModels.Num(); i++) {
		renderModelManager->CheckModel(worldModels[i]->Name());
	}
}

void R_RenderWorld_FinalizeLoadedWorld(kaRenderWorldLocal *world) {
	if (world->numPortalAreas <= 0 || world->portalAreas == nullptr || world->numAreaNodes <= 0 ||
	    world->areaNodes == nullptr) {
		// The world models stay: the empty world still shows "_area0".
		world->FreeWorldStructure();
		world->ClearWorld();
	}
	world->CommonChildrenArea_r(&world->areaNodes[0]);
	world->AddWorldModelEntities();
	// No light grid exists to set up until the grids land.
	world->ClearPortalStates();
}
