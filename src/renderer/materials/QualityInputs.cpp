/*
 * Resolves a material's texture usage and flags from its parse inputs, and leaves frame
 * preparation empty.
 */
#include "renderer/materials/QualityInputs.h"

void R_PrepareMaterialForFrame(const kaMaterial *) {}

textureUsage_t R_ResolveMaterialHighQualityUsage(const materialQualityInputs_t &inputs, textureUsage_t usage,
                                                 bool force) {
	if (force) {
		return TD_HIGHQUALITY;
	}
	return inputs.ignoreHighQuality ? usage : TD_HIGHQUALITY;
}

uint32_t R_ResolveMaterialNoMipFlags(const materialQualityInputs_t &inputs, uint32_t flags) {
	// Other bits pass through: flags 4 becomes 5 in a build.
	return inputs.makingBuild ? flags | 1u : flags;
}
