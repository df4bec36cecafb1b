#include "renderer/models/md5/RenderModelMD5.h"

kaRenderModel *kaRenderModelMD5::InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
                                                         kaRenderModel *cachedModel) {
	return InstantiateDynamicModel(ent, view, cachedModel, ~INSTANTIATE_COLLISION_SURFACES);
}

kaRenderModel *kaRenderModelMD5::InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *,
                                                         kaRenderModel *cachedModel, unsigned int) {
	delete cachedModel;
	return nullptr;
}

void kaRenderModelMD5::DrawJoints(const renderEntity_s *, const viewDef_s *) const {}
