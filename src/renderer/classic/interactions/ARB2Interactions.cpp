#include "renderer/classic/interactions/ARB2Interactions.h"

void RB_ARB2_DrawInteractions() {}
