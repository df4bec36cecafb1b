#pragma once

#include "renderer/system/RenderSystem.h"

class kaRenderWorldLocal;

// The light grid's side of the render system's bake operations. Until light grids land no world
// carries one: no file matches and nothing can be baked.
void R_SetDefaultLightGridBakeOptions(lightGridBakeOptions_s &options);
bool R_LightGridFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                       const kaRenderWorldLocal *world);
bool R_LightGridPackFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                           const kaRenderWorldLocal *world);
// Prints why when it cannot bake.
bool R_BakeCurrentLightGrids(const lightGridBakeOptions_s &options, const char *text);
