#pragma once

// Re-parses the materials that read the high-quality texture hint when it changed. Until materials
// parse stages no material reads it.
void R_CheckMaterialQualityInputs();

class kaMaterial;
// Loads the stage images and validates the programs a material will draw with. Until images load
// from the device there is nothing to load.
void R_PrepareMaterialForFrame(const kaMaterial *material);
