#include "renderer/models/md5/RenderModelMD5.h"

void kaMD5Mesh::UpdateSurface(const renderEntity_s *, const kaJointMat *, modelSurface_s *, bool, bool) {}

bool kaMD5Mesh::UpdateLod(const renderEntity_s *, const viewEntity_s *, const modelSurface_s *) {
	return true;
}

void kaMD5Mesh::TransformVerts(kaDrawVert *, const kaJointMat *) {}

void kaMD5Mesh::TransformScaledVerts(kaDrawVert *, const kaJointMat *, float) {}

kaBounds kaMD5Mesh::CalcBounds(const kaJointMat *) {
	kaBounds b;
	b.Clear();
	return b;
}

int kaMD5Mesh::NearestJoint(int, int, int) const {
	return 0;
}

void kaMD5Mesh::BuildGpuSkinningSidecar(int jointCount) {
	gpuSkinningJointCount = jointCount;
}
