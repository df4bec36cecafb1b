/*
 * Both depth fill entry points return without touching their arguments.
 */
#include "renderer/draw/DepthFill.h"

void RB_STD_FillDepthBuffer(drawSurf_s **, int) {}
void RB_T_FillDepthBuffer(const drawSurf_s *) {}
