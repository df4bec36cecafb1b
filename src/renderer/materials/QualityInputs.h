#pragma once

#include <cstdint>

#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"

// Re-parses the materials that read the high-quality texture hint when it changed, once per drawn
// frame, and releases the images only their old parses used.
void R_CheckMaterialQualityInputs();

class kaMaterial;
// Loads the stage images and validates the programs a material will draw with. Until images load
// from the device there is nothing to load.
void R_PrepareMaterialForFrame(const kaMaterial *material);

// The usage a high-quality hint gives: always the high-quality usage when forced, else unless the
// parse ignores the hints.
textureUsage_t R_ResolveMaterialHighQualityUsage(const materialQualityInputs_t &inputs, textureUsage_t usage,
                                                 bool force);
// "nomips" takes effect only while a build is being made.
uint32_t R_ResolveMaterialNoMipFlags(const materialQualityInputs_t &inputs, uint32_t flags);
