#include "renderer/grid/LightGridBake.h"

#include "engine/common/Common.h"

void R_SetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options) {
	options = lightGridBakeOptions_s();
}

bool R_LightGridFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &, const kaRenderWorldLocal *) {
	return false;
}

bool R_LightGridPackFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &, const kaRenderWorldLocal *) {
	return false;
}

bool R_BakeCurrentLightGrids(const lightGridBakeOptions_s &, const char *) {
	common->Printf("bakeLightGrids: no primary world/view loaded.\n");
	return false;
}
