/*
 * Answers the MD5R entry points without any packed mesh: loading a file warns and ends in the
 * default model, the builders and triangle helpers report false or null, and the writers put
 * nothing out. A caller reads false or null as the sign to take its own generic path.
 */
#include "renderer/models/RenderModelMD5R.h"

#include "engine/common/Common.h"
#include "renderer/system/standins/RenderStandIns.h"

void moRenderModelMD5R::InitFromFile(const char *fileName) {
	// Copied before InitEmpty, because the caller's buffer may be this model's own name, which
	// InitEmpty replaces; the warning below still needs the text. A null name becomes an empty
	// one.
	const kaStr file = fileName != nullptr ? fileName : "";
	InitEmpty(file.c_str());
	reloadable = true;
	R_StandInReached("moRenderModelMD5R::InitFromFile");
	common->Warning("Couldn't load model: '%s'", file.c_str());
	MakeDefaultModel();
}

bool moRenderModelMD5R::InitFromStaticModel(const kaRenderModelStatic *, int) {
	return false;
}

bool moRenderModelMD5R::InitFromMD5Model(const kaRenderModelMD5 *) {
	return false;
}

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

bool moRenderModelMD5R::InitFromProcWorldStaticModel(const kaRenderModelStatic *, kaList<moMD5RVertexBufferDesc> &,
                                                     kaList<moMD5RIndexBufferDesc> &, kaList<silEdge_t> &) {
	return false;
}

void moRenderModelMD5R::WriteSansBuffers(kaFile *, const char *) const {}

void moRenderModelMD5R::WriteSharedVertexBuffers(kaFile *, const char *, const kaList<moMD5RVertexBufferDesc> &) {}

void moRenderModelMD5R::WriteSharedIndexBuffers(kaFile *, const char *, const kaList<moMD5RIndexBufferDesc> &) {}

void moRenderModelMD5R::WriteSharedSilhouetteEdges(kaFile *, const char *, const kaList<silEdge_t> &) {}

bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *, int *, void *, void *) {
	return false;
}

bool R_MD5R_CreateDecalTriangles(kaRenderModelDecal *, const srfTriangles_s *, const decalProjectionInfo_s &) {
	return false;
}

const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *) {
	return nullptr;
}

// Both counts and lightTris stay as the caller passed them, so they hold no result after false.
bool R_MD5R_CreateLightTris(const srfTriangles_s *, srfTriangles_s *, int &, int &, const unsigned char *,
                            const unsigned char *, bool) {
	R_StandInReached("R_MD5R_CreateLightTris");
	return false;
}
