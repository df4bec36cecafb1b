#include "renderer/models/RenderModelPrt.h"

#include "renderer/world/RenderWorld.h"

kaRenderModelPrt::kaRenderModelPrt() = default;

kaRenderModelPrt::~kaRenderModelPrt() = default;

void kaRenderModelPrt::InitFromFile(const char *fileName) {
	name = fileName != nullptr ? fileName : "";
}

kaBounds kaRenderModelPrt::Bounds(const renderEntity_s *ent) const {
	// Without an entity there is nothing to answer but the model's own (empty) bounds.
	if (ent == nullptr) {
		return kaRenderModelStatic::Bounds(nullptr);
	}
	return ent->callbackBounds;
}

kaRenderModel *kaRenderModelPrt::InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *,
                                                         kaRenderModel *) {
	return nullptr;
}
