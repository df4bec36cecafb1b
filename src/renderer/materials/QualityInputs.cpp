#include "renderer/materials/QualityInputs.h"

void R_CheckMaterialQualityInputs() {}

void R_PrepareMaterialForFrame(const kaMaterial *) {}
