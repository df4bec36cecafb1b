#pragma once

#include "renderer/system/RenderSystem.h"

class kaRenderWorldLocal;

// Whether a stored light grid was baked with these options for this world. Nothing matches yet.
bool R_LightGridFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                       const kaRenderWorldLocal *world);
bool R_LightGridPackFileMatchesBakeOptions(const char *fileName, const lightGridBakeOptions_s &options,
                                           const kaRenderWorldLocal *world);
