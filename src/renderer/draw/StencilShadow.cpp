/*
 * Both stencil shadow entry points ignore their surfaces and return.
 */
#include "renderer/draw/StencilShadow.h"

void RB_StencilShadowPass(const drawSurf_s *) {}
void RB_T_Shadow(const drawSurf_s *) {}
