#pragma once

#include "lib/math/Vector.h"

class kaRenderEntityLocal;
class kaRenderLightLocal;
struct drawSurf_s;
struct srfTriangles_s;
struct vertCache_s;

/*
	The vertex-cache entries a surface needs before a view can draw it, and the per-vertex streams
	some materials generate for the view (specular coordinates, sky coordinates, power-of-two
	corrected coordinates). Creators report failure by returning false or leaving the handle null;
	the callers skip the surface.
*/

// Touches a static entry; null and frame-temporary entries are left alone.
void R_TouchVertexCache(vertCache_s *entry);
// Whether r_useIndexBuffers lets the entity's geometry keep a static index entry.
bool R_StaticIndexCacheAllowed(const kaRenderEntityLocal *def);
bool R_CreateAmbientCache(srfTriangles_s *tri, bool needsLighting);
// Frame-temporary vertex (and index) entries, for packed and frame-built geometry.
bool R_CreatePackedSurfaceFrameCaches(srfTriangles_s *tri, bool needsLighting, bool wantIndexes);
bool R_CreateLightingCache(const kaRenderEntityLocal *def, const kaRenderLightLocal *light, srfTriangles_s *tri);
void R_CreatePrivateShadowCache(srfTriangles_s *tri);
void R_CreateVertexProgramShadowCache(srfTriangles_s *tri);

void R_SpecularTexGen(drawSurf_s *surf, const kaVec3 &globalLightOrigin, const kaVec3 &globalViewOrigin);
void R_SkyboxTexGen(drawSurf_s *surf, const kaVec3 &globalViewOrigin);
void R_WobbleskyTexGen(drawSurf_s *surf, const kaVec3 &globalViewOrigin);
void R_POTCorrectionTexGen(drawSurf_s *surf);
// The transposed upper three rows of transform, then the local view origin and 1.
void R_SetPackedTexGenTransformAndViewOrg(drawSurf_s *surf, const float transform[16], const kaVec3 &localViewOrigin);
// The wobbling sky's rotation for the surface's registers at time seconds, column-major with no
// translation.
void R_WobbleskyTransform(float wobbleDegrees, float wobbleSpeed, float rotateSpeed, float timeSec,
                          float transform[16]);
