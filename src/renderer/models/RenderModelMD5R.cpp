#include "renderer/models/RenderModelMD5R.h"

#include "renderer/system/RenderStandIns.h"

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *, int *, void *, void *) {
	return false;
}

bool R_MD5R_CreateLightTris(const srfTriangles_s *, srfTriangles_s *, int &, int &, const unsigned char *,
                            const unsigned char *, bool) {
	R_StandInReached("R_MD5R_CreateLightTris");
	return false;
}
