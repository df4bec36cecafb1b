/*
 * Turns any file name into the default model with a warning; reloadable is set after InitEmpty
 * because that clears it.
 */
#include "renderer/models/RenderModelStandIns.h"

#include "engine/common/Common.h"
#include "renderer/system/standins/RenderStandIns.h"

void kaRenderModelStandInFile::InitFromFile(const char *fileName) {
	const kaStr file = fileName != nullptr ? fileName : "";
	InitEmpty(file.c_str());
	reloadable = true;
	R_StandInReached(kind);
	common->Warning("Couldn't load model: '%s'", file.c_str());
	MakeDefaultModel();
}
