#pragma once

#include "engine/cvars/CVar.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

/*
	The front end's culling of effect surfaces: for now its settings and the area memo it keeps
	across views, constructed at program start. The culling itself comes with the render world.
*/

struct srfTriangles_s;
class kaRenderEntityLocal;
struct portalArea_s;

// The portal area a draw surface was last resolved into, kept while its entity does not change.
struct drawSurfAreaMemo_s {
	const srfTriangles_s *tri;
	const kaRenderEntityLocal *def;
	portalArea_s *area;
	float bounds[6];
	float modelMatrix[16];
	int lastModifiedFrameNum;
};

extern kaList<drawSurfAreaMemo_s> s_drawSurfAreaMemo;
// s_drawSurfAreaMemo by triangles and definition, and by definition alone.
extern kaHashIndex s_drawSurfAreaMemoHash;
extern kaHashIndex s_drawSurfAreaMemoEntityHash;
