#include "renderer/models/RenderModelOverlay.h"

kaRenderModelOverlay *kaRenderModelOverlay::Alloc() {
	return new kaRenderModelOverlay;
}

void kaRenderModelOverlay::Free(kaRenderModelOverlay *overlay) {
	delete overlay;
}

void kaRenderModelOverlay::CreateOverlay(const kaRenderModel *model, const kaPlane localTextureAxis[2],
                                         const kaMaterial *material) {
	projection_t p;
	p.model = model;
	p.localTextureAxis[0] = localTextureAxis[0];
	p.localTextureAxis[1] = localTextureAxis[1];
	p.material = material;
	// Overlays are only taken down with the entity's decals: keep the newest ones.
	if (projections.size() >= MAX_KEPT_PROJECTIONS) {
		projections.erase(projections.begin());
	}
	projections.push_back(p);
}

void kaRenderModelOverlay::AddOverlaySurfacesToModel(kaRenderModel *) {}

void kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(kaRenderModel *) {}

void kaRenderModelOverlay::WriteToDemoFile(kaDemoFile *) const {}

bool kaRenderModelOverlay::ReadFromDemoFile(kaDemoFile *) {
	return true;
}
