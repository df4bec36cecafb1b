#include "renderer/models/md5r/RenderModelMD5R.h"

#include "renderer/system/standins/RenderStandIns.h"

// No surface is linked to a packed mesh yet, so every lookup answers null and the callers take
// their generic paths.
const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *) {
	return nullptr;
}

const moMD5RVertexBufferDesc *R_MD5R_GetDrawVertexBufferForTri(const srfTriangles_s *) {
	return nullptr;
}

const moMD5RVertexBufferDesc *R_MD5R_GetShadowVertexBufferForTri(const srfTriangles_s *) {
	return nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetSilTraceIndexBufferForTri(const srfTriangles_s *) {
	return nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetDrawIndexBufferForTri(const srfTriangles_s *) {
	return nullptr;
}

const moMD5RIndexBufferDesc *R_MD5R_GetShadowIndexBufferForTri(const srfTriangles_s *) {
	return nullptr;
}

const kaList<silEdge_t> *R_MD5R_GetSilhouetteEdgeListForTri(const srfTriangles_s *) {
	return nullptr;
}

bool R_MD5R_CreateLightTris(const srfTriangles_s *, srfTriangles_s *, int &, int &, const unsigned char *,
                            const unsigned char *, bool) {
	R_StandInReached("R_MD5R_CreateLightTris");
	return false;
}

bool R_MD5R_CreateDecalTriangles(kaRenderModelDecal *, const srfTriangles_s *, const decalProjectionInfo_s &) {
	return false;
}
