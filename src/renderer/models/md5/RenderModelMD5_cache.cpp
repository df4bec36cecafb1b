#include "renderer/models/md5/RenderModelMD5.h"

bool kaRenderModelMD5::WriteLevelLoadCachePayload(kaFile &) const {
	return false;
}

bool kaRenderModelMD5::ReadLevelLoadCachePayload(kaFile &) {
	return false;
}
