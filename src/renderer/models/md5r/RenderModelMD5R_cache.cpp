#include "renderer/models/md5r/RenderModelMD5R.h"

// The level-load cache payload of a packed model.

int moRenderModelMD5R::LevelLoadCachePayloadType() const {
	return 0;
}

bool moRenderModelMD5R::WriteLevelLoadCachePayload(kaFile &) const {
	return false;
}

bool moRenderModelMD5R::ReadLevelLoadCachePayload(kaFile &) {
	return false;
}
