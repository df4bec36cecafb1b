#pragma once

#include "renderer/world/ScreenRect.h"

class kaMaterial;
class kaRenderLightLocal;
struct drawSurf_s;
struct srfTriangles_s;
struct viewEntity_s;
struct viewLight_s;

// The light's record in the current view, created on first use in the view.
viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light);
// The screen rectangle the light can touch, inside the view's clip rectangle.
kaScreenRect R_CalcLightScissorRectangle(viewLight_s *vl);
// The rectangle of the light's frustum faces that face the eye, clipped by the view's frustum.
kaScreenRect R_ClippedLightScissorRectangle(viewLight_s *vl);
// Prepends a light surface to a chain; false when the batch is refused or its specular
// coordinates could not be made.
bool R_LinkLightSurf(const drawSurf_s **chain, const srfTriangles_s *tri, const viewEntity_s *space,
                     const kaRenderLightLocal *light, const kaMaterial *material, const kaScreenRect &scissor, bool flag,
                     const srfTriangles_s *altTriangles);
// How many light scissors had a frustum vertex behind the eye, and how many did not.
int R_ClippedLightCount();
int R_UnclippedLightCount();
// The r_lightSourceRadius jitter of one view: moves the view light's copy of the origin only.
void R_JitterViewLightOrigin(viewLight_s *vl, float radius);
