#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"

uint64_t R_ClassicInteractionDomain_HashPrimitive(const classicInteractionDomainPrimitive_s &, int, int) { return 0; }
uint64_t R_ClassicInteractionDomain_HashSurface(const classicInteractionDomainSurface_s &, int, int) { return 0; }
uint64_t R_ClassicInteractionDomain_HashShadowAlphaStage(const classicInteractionDomainShadowAlphaStage_s &) { return 0; }
uint64_t R_ClassicInteractionDomain_HashShadowCaster(const classicInteractionDomainShadowCaster_s &, int) { return 0; }
uint64_t R_ClassicInteractionDomain_HashShadowMapPass(const classicInteractionDomainShadowMapPass_s &, int) { return 0; }
uint64_t R_ClassicInteractionDomain_HashLight(const classicInteractionDomainLight_s &, int, int) { return 0; }
uint64_t R_ClassicInteractionDomain_HashView(const classicInteractionDomainView_s &) { return 0; }
