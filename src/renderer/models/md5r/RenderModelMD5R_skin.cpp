#include "renderer/models/md5r/RenderModelMD5R.h"

// Jointed meshes have no deformation template yet: they load as metadata only and have no instance.
kaRenderModel *moRenderModelMD5R::InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *,
                                                          kaRenderModel *cachedModel, unsigned int) {
	if (joints.Num() == 0) {
		delete cachedModel;
		return this;
	}
	delete cachedModel;
	return nullptr;
}

bool moRenderModelMD5R::BuildDynamicMeshTemplate(moMD5RMesh &) {
	return false;
}

void moRenderModelMD5R::BuildGpuSkinningSidecar(moMD5RMesh &) const {}

bool moRenderModelMD5R::GenerateDynamicSurface(kaRenderModelStatic &, moMD5RMesh &, const renderEntity_s &,
                                               const kaJointMat *, unsigned int) {
	return false;
}

bool moRenderModelMD5R::UpdateDynamicSurface(const moMD5RMesh &, const kaJointMat *, modelSurface_s &, bool, float,
                                             bool) const {
	return false;
}

bool R_MD5R_CanUsePackedDynamicSurface(const moMD5RMesh &, const kaList<moMD5RVertexBufferDesc> &,
                                       const kaList<moMD5RIndexBufferDesc> &) {
	return false;
}

bool R_MD5R_SkinVertexPosition(const moMD5RVertexBufferDesc &, int, const moMD5RPrimBatch &, const kaJointMat *, int,
                               float, kaVec3 &) {
	return false;
}

bool R_MD5R_SkinVertexBasis(const moMD5RVertexBufferDesc &, int, const moMD5RPrimBatch &, const kaJointMat *, int,
                            kaDrawVert &) {
	return false;
}

bool R_MD5R_AttachGpuSkinningContract(const moMD5RMesh &, srfTriangles_s *, float, bool) {
	return false;
}
