#include "renderer/models/RenderModelMD5R.h"

#include "renderer/system/RenderStandIns.h"

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *, int *, void *, void *) {
	return false;
}

const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *) {
	return nullptr;
}
