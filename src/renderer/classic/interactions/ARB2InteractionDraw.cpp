#include "renderer/classic/interactions/ARB2InteractionDraw.h"

void RB_DrawMaterialInteractions(const drawSurf_s *) {}
void RB_DrawMaterialInteractionsFiltered(const drawSurf_s *, bool (*)(const drawSurf_s *)) {}
void RB_ARB2_CreateDrawInteractions(const drawSurf_s *) {}
void RB_ARB2_DrawInteraction(const drawInteraction_t *) {}
