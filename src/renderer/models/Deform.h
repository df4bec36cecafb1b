#pragma once

struct drawSurf_s;

// Applies the surface material's deform, possibly giving the surface frame geometry in place of its
// own. Until the deforms land the geometry is left as it is.
void R_DeformDrawSurf(drawSurf_s *drawSurf);
