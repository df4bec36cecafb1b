#pragma once

#include "lib/strings/Str.h"
#include "renderer/system/RenderSystem.h"

/*
	Tools over a map's stored light grids (LightGridPackTools.cpp): the checks a batch bake uses to
	skip maps whose outputs already match, "lightGridPackLoose" (a pack from the loose outputs
	without baking) and "lightGridPackTest" (every pack loaded as a map load does, one line each).
*/

class kaCmdArgs;
class kaRenderWorldLocal;

// Whether a stored light grid or pack was baked with these options for this world.
bool R_LightGridFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                       const kaRenderWorldLocal *world);
bool R_LightGridPackFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                           const kaRenderWorldLocal *world);

// Slashes for backslashes, no extension, "maps/" in front unless it is there already.
kaStr LightGrid_NormalizeTestMapName(const char *name);
void R_LightGridPackLoose_f(const kaCmdArgs &args);
void R_LightGridPackTest_f(const kaCmdArgs &args);
