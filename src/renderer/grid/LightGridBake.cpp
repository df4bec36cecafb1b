/*
 * Both checks ignore their arguments and answer false for every file, options and world.
 */
#include "renderer/grid/LightGridBake.h"

bool R_LightGridFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &, const kaRenderWorldLocal *) {
	return false;
}

bool R_LightGridPackFileMatchesBakeOptions(const char *, const lightGridBakeOptions_s &, const kaRenderWorldLocal *) {
	return false;
}
