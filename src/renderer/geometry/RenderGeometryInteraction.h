#pragma once

#include <cstdint>

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

class kaMat3;
class kaWinding;
class kaRenderEntityLocal;
class kaRenderLightLocal;
class kaCVar;
struct renderLight_s;

// ---- Transforms between a model's space and the world ----
// A model matrix holds the axis rows in elements 0-2, 4-6 and 8-10 and the origin in 12-14.
void R_AxisToModelMatrix(const kaMat3 &axis, const kaVec3 &origin, float modelMatrix[16]);
void R_LocalPointToGlobal(const float modelMatrix[16], const kaVec3 &in, kaVec3 &out);
void R_GlobalPointToLocal(const float modelMatrix[16], const kaVec3 &in, kaVec3 &out);
void R_LocalVectorToGlobal(const float modelMatrix[16], const kaVec3 &in, kaVec3 &out);
void R_GlobalVectorToLocal(const float modelMatrix[16], const kaVec3 &in, kaVec3 &out);
void R_GlobalPlaneToLocal(const float modelMatrix[16], const kaPlane &in, kaPlane &out);
void R_LocalPlaneToGlobal(const float modelMatrix[16], const kaPlane &in, kaPlane &out);
// Four components; the input is taken with w = 1.
void R_PointTimesMatrix(const float modelMatrix[16], const kaVec4 &in, kaVec4 &out);

// ---- Light projection, frustum and derived data ----
void R_SetLightProject(kaPlane lightProject[4], const kaVec3 &origin, const kaVec3 &target, const kaVec3 &rightVector,
                       const kaVec3 &upVector, const kaVec3 &start, const kaVec3 &stop);
void R_SetLightFrustum(const kaPlane lightProject[4], kaPlane frustum[6]);
void R_DeriveLightData(kaRenderLightLocal *light);
void R_FreeLightDefFrustum(kaRenderLightLocal *light);
// The six world frustum planes of a light description, without a render world.
void R_RenderLightFrustum(const renderLight_s &renderLight, kaPlane lightFrustum[6]);
// The closed surface bounded by up to six planes (normals out); windings, when given, receive one
// heap polygon per plane that kept more than two points (null otherwise).
srfTriangles_s *R_PolytopeSurface(int numPlanes, const kaPlane *planes, kaWinding **windings);

// ---- Interaction culling ----

// The all-inside marker of cullBits: every vertex is inside all six light planes.
#define LIGHT_CULL_ALL_FRONT (reinterpret_cast<unsigned char *>(~static_cast<uintptr_t>(0)))
// Distance a vertex must be inside a light plane to count as safely inside.
const float LIGHT_CLIP_EPSILON = 0.1f;

struct srfCullInfo_t {
	unsigned char *facing;   // one per triangle plus one (always 1); 1: faces the light
	unsigned char *cullBits; // one per vertex, or LIGHT_CULL_ALL_FRONT; bit i: not safely inside plane i
	kaPlane localLightPlanes[6]; // the light's frustum, facing in, in the entity's space
};

void R_CalcInteractionFacing(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                             const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);
void R_CalcInteractionCullBits(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                               const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);
void R_FreeInteractionCullInfo(srfCullInfo_t &cullInfo);
// Bit i of every vertex for each plane i whose frontBits bit is clear, all planes in one pass.
void R_CullBitsOnePass(unsigned char *cullBits, const kaPlane planes[6], int frontBits, const kaDrawVert *verts,
                       int numVerts);

extern kaCVar r_cullBitsOnePass;
