#include "renderer/models/md5r/RenderModelMD5R.h"

#include "renderer/system/standins/RenderStandIns.h"

// The ".md5r" text writer.

void moRenderModelMD5R::WriteAll(bool) {
	R_StandInReached("moRenderModelMD5R::WriteAll");
}

bool moRenderModelMD5R::CanWriteModelData(kaStr &) const {
	return false;
}

kaStr moRenderModelMD5R::BuildExportFileName() const {
	return kaStr();
}

bool moRenderModelMD5R::WriteFile(const char *, bool) const {
	return false;
}

void moRenderModelMD5R::WriteModel(kaFile &) const {}
void moRenderModelMD5R::WriteJoints(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteVertexBuffers(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteIndexBuffers(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteSilhouetteEdges(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteLevelsOfDetail(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteMeshes(kaFile &, const char *) const {}
void moRenderModelMD5R::WriteMesh(kaFile &, const moMD5RMesh &, const char *) {}
void moRenderModelMD5R::WritePrimBatch(kaFile &, const moMD5RPrimBatch &, const char *) {}
void moRenderModelMD5R::WriteVertexBuffer(kaFile &, const moMD5RVertexBufferDesc &, const char *) {}
void moRenderModelMD5R::WriteVertexFormat(kaFile &, const moMD5RVertexFormatDesc &, const char *) {}
void moRenderModelMD5R::WriteIndexBuffer(kaFile &, const moMD5RIndexBufferDesc &, const char *) {}
void moRenderModelMD5R::WriteSharedVertexBuffers(kaFile &, const kaList<moMD5RVertexBufferDesc> &, const char *) {}
void moRenderModelMD5R::WriteSharedIndexBuffers(kaFile &, const kaList<moMD5RIndexBufferDesc> &, const char *) {}
void moRenderModelMD5R::WriteSharedSilhouetteEdges(kaFile &, const kaList<silEdge_t> &, const char *) {}
void moRenderModelMD5R::WriteSansBuffers(kaFile &, const char *) const {}
