#pragma once

#include "lib/geometry/DrawVert.h"

// MD5R models: none is ever loaded, so there is nothing to write and no packed batch to copy.
class moRenderModelMD5R {
public:
	static void WriteAll(bool writeAll);
};
// False: no packed MD5R mesh exists to copy from.
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts);

// The packed mesh of a surface and its shadow data; no packed mesh is ever loaded, so each
// answers null.
struct srfTriangles_s;
struct moMD5RMesh;
const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *tri);
