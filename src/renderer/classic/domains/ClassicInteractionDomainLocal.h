#pragma once

#include <cmath>
#include <cstdint>

#include "renderer/classic/domains/ClassicInteractionDomain.h"

/*
	The interaction domain's state and the helpers its own units and tests share. Records are
	appended at index num<Pool>++ of their pool; a caller checks the pool's bound first and fails
	the view with the pool's overflow reason.
*/

struct classicInteractionDomainState_s {
	classicInteractionDomainView_s views[CLASSIC_INTERACTION_MAX_VIEWS];
	classicInteractionDomainLight_s lights[CLASSIC_INTERACTION_MAX_LIGHTS];
	classicInteractionDomainSurface_s surfaces[CLASSIC_INTERACTION_MAX_SURFACES];
	classicInteractionDomainPrimitive_s primitives[CLASSIC_INTERACTION_MAX_PRIMITIVES];
	classicInteractionDomainShadowCaster_s shadowCasters[CLASSIC_INTERACTION_MAX_SHADOW_CASTERS];
	classicInteractionDomainShadowAlphaStage_s shadowAlphaStages[CLASSIC_INTERACTION_MAX_SHADOW_ALPHA_STAGES];
	classicInteractionDomainShadowMapPass_s shadowMapPasses[CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES];
	classicDomainTextureTable_s textures; // its generation is the texture generation
	classicInteractionDomainStats_s stats;
	int32_t numViews, numLights, numSurfaces, numPrimitives, numShadowCasters, numShadowAlphaStages,
	    numShadowMapPasses; // numTextures is textures.numEntries
};

classicInteractionDomainState_s &R_ClassicInteractionDomain_MutableState();
uint32_t R_ClassicInteractionDomain_TextureGeneration();

// Record initialisation: zero, then the indexes that mean "none" -1 and the fixed defaults.
void R_ClassicInteractionDomain_InitView(classicInteractionDomainView_s *view, const viewDef_s *viewDef,
                                         int sceneIndex);
void R_ClassicInteractionDomain_InitLight(classicInteractionDomainLight_s *light, const viewLight_s *viewLight,
                                          int ordinal);
void R_ClassicInteractionDomain_InitSurface(classicInteractionDomainSurface_s *surface);
void R_ClassicInteractionDomain_InitPrimitive(classicInteractionDomainPrimitive_s *primitive);
void R_ClassicInteractionDomain_InitShadowCaster(classicInteractionDomainShadowCaster_s *caster);
void R_ClassicInteractionDomain_InitShadowAlphaStage(classicInteractionDomainShadowAlphaStage_s *stage);
void R_ClassicInteractionDomain_InitShadowMapPass(classicInteractionDomainShadowMapPass_s *pass);

// Record hashes (the caller stores them in record->hash); children are read from the pools, and
// light and surface indexes count from the view's first light and surface.
uint64_t R_ClassicInteractionDomain_HashPrimitive(const classicInteractionDomainPrimitive_s &p, int viewFirstLight,
                                                  int viewFirstSurface);
uint64_t R_ClassicInteractionDomain_HashSurface(const classicInteractionDomainSurface_s &s, int viewFirstLight,
                                                int viewFirstSurface);
uint64_t R_ClassicInteractionDomain_HashShadowAlphaStage(const classicInteractionDomainShadowAlphaStage_s &a);
uint64_t R_ClassicInteractionDomain_HashShadowCaster(const classicInteractionDomainShadowCaster_s &c,
                                                     int viewFirstLight);
uint64_t R_ClassicInteractionDomain_HashShadowMapPass(const classicInteractionDomainShadowMapPass_s &p,
                                                      int viewFirstLight);
uint64_t R_ClassicInteractionDomain_HashLight(const classicInteractionDomainLight_s &l, int viewFirstLight,
                                              int viewFirstSurface);
uint64_t R_ClassicInteractionDomain_HashView(const classicInteractionDomainView_s &v);

// Whether all n values are finite.
inline bool R_ClassicInteractionDomain_Finite(const float *values, int n) {
	for (int i = 0; i < n; i++) {
		if (!std::isfinite(values[i])) {
			return false;
		}
	}
	return true;
}

// Registers an image for this frame; false with the error filled (its stage field = stage).
bool R_ClassicInteractionDomain_AddTexture(const kaImage *image, classicDomainTextureHandle *handle,
                                           classicInteractionBuildError_s *error, int stage);
// Empties the texture lookup cache (raising its stamp; a wrapped stamp clears the whole cache).
void R_ClassicInteractionDomain_RaiseTextureLookupStamp();
uint32_t R_ClassicInteractionDomain_TextureLookupStamp();
// Tests reach the stamp's wrap without four billion frames.
void R_ClassicInteractionDomain_SetTextureLookupStamp(uint32_t stamp);

// Checkpoints of the seven child pools; Restore also raises the texture lookup stamp.
classicInteractionCheckpoint_s R_ClassicInteractionDomain_TakeCheckpoint();
void R_ClassicInteractionDomain_RestoreCheckpoint(const classicInteractionCheckpoint_s &checkpoint);
