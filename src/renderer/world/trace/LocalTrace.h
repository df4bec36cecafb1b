#pragma once

#include "lib/math/Vector.h"

class kaMaterial;
class kaRenderEntityLocal;
class kaRenderModel;
class moDeclMatType;
struct srfTriangles_s;

// Where a segment first enters the front side of a surface's triangles, in the surface's space.
struct localTrace_t {
	float fraction; // 1: no hit
	kaVec3 point;
	kaVec3 normal; // the hit triangle's face normal
	int indexes[3];
};

// The first front face the segment from start to end crosses, a triangle counting as hit when the
// crossing lies within radius of it.
localTrace_t R_LocalTrace(const kaVec3 &start, const kaVec3 &end, const float radius, const srfTriangles_s *tri);
// The material type at a hit: the material's per-texel type at the hit's texture coordinates when it
// has a type map and the surface has vertexes, else its single type; null without a material.
const moDeclMatType *R_GetMaterialTypeForTrace(const kaMaterial *material, const srfTriangles_s *tri,
                                               const localTrace_t &trace);
// The model a GUI trace walks for the entity: its frame's dynamic model, or its static model unless a
// callback supplies it; null without one.
kaRenderModel *R_GuiTraceModelForEntity(kaRenderEntityLocal *def);

// Models and surface materials that traces asked to skip the player do not hit. Exact names.
extern const char *const playerModelExcludeList[3];
extern const char *const playerMaterialExcludeList[1];
