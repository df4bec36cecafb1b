#include "renderer/models/Deform.h"

void R_DeformDrawSurf(drawSurf_s *) {}
