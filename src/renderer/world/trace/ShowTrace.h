#pragma once

#include "lib/math/Vector.h"

struct drawSurf_s;
struct srfTriangles_s;

// r_showTrace: the view's surfaces the eye trace reaches, their bounds, their radius-expanded
// outlines and the hit, drawn over the view.
void RB_ShowTrace(const drawSurf_s *const *drawSurfs, int numDrawSurfs);
// The outline of each triangle facing away from localStart, grown by radius around its corners.
void RB_DrawExpandedTriangles(const srfTriangles_s *tri, const float radius, const kaVec3 &localStart);
// The 15 points of one triangle's expanded outline: five per corner, at radius from it, swept from
// the outward normal of the edge that ends there to that of the edge that starts there.
void R_ExpandedTriangleLoop(const kaVec3 corners[3], const float radius, kaVec3 points[15]);
