/*
 * The frame start has an empty body, so calling it changes nothing.
 */
#include "renderer/shadows/ShadowMapFrame.h"

void R_ShadowMapBeginFrame(int) {}
