#include "renderer/models/md5r/RenderModelMD5R.h"

// Conversions to the packed form from models already in memory.

bool moRenderModelMD5R::InitFromMD5Model(const kaRenderModelMD5 &) {
	return false;
}

bool moRenderModelMD5R::AppendConvertedMD5Mesh(const kaMD5Mesh &, int) {
	return false;
}

bool moRenderModelMD5R::InitFromStaticModel(const kaRenderModelStatic &, moMD5RSource_t) {
	return false;
}

bool moRenderModelMD5R::InitFromProcWorldStaticModel(const kaRenderModelStatic &, kaList<moMD5RVertexBufferDesc> &,
                                                     kaList<moMD5RIndexBufferDesc> &, kaList<silEdge_t> &) {
	return false;
}

bool moRenderModelMD5R::InitFromStaticModelInternal(const kaRenderModelStatic &, moMD5RSource_t,
                                                    kaList<moMD5RVertexBufferDesc> *, kaList<moMD5RIndexBufferDesc> *,
                                                    kaList<silEdge_t> *) {
	return false;
}
