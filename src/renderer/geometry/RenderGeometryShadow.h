#pragma once

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/geometry/RenderGeometryInteraction.h"

// How a shadow volume is made: the renderer may substitute its own (dynamic), built here (static),
// or built here and handed to the map compiler's optimiser (offline).
enum shadowGen_t : int32_t { SG_DYNAMIC = 0, SG_STATIC = 1, SG_OFFLINE = 2 };

// Ceilings of the work tables, in shadow vertices and in indexes: the tables grow to the model up
// to these (256 MiB of vertices, 64 MiB of indexes).
const int MAX_SHADOW_VERTS = 1 << 24;
const int MAX_SHADOW_INDEXES = 1 << 24;
const int MAX_CLIP_SIL_EDGES = 2048;

// The volume of an occluder for a light, null when it casts none. Silhouette quads of every
// frustum come first, then every rear cap, then every front cap.
srfTriangles_s *R_CreateShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                     const kaRenderLightLocal *light, shadowGen_t optimize, srfCullInfo_t &cullInfo);
// Whether any piece of the triangle survives clipping by the planes in planeBits (facing in).
bool R_ClipTriangleToLight(const kaVec3 &a, const kaVec3 &b, const kaVec3 &c, int planeBits, const kaPlane frustum[6]);
// Up to six frusta (planes facing in) that the light's shadows are built in.
void R_MakeShadowFrustums(kaRenderLightLocal *light);
// Projects homogeneous points from origin onto the plane: rows of a 4 x 4 matrix.
void R_LightProjectionMatrix(const kaVec3 &origin, const kaPlane &rearPlane, kaVec4 mat[4]);

// Cap and silhouette indexes over the program's run.
extern int c_caps;
extern int c_sils;
