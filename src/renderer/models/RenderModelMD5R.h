#pragma once

#include "lib/geometry/DrawVert.h"

// MD5R models: none is ever loaded, so there is nothing to write and no packed batch to copy.
class moRenderModelMD5R {
public:
	static void WriteAll(bool writeAll);
};
// False: no packed MD5R mesh exists to copy from.
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts);
struct srfTriangles_s;
// False: no packed MD5R mesh exists, so the generic light-triangle path always runs.
bool R_MD5R_CreateLightTris(const srfTriangles_s *surface, srfTriangles_s *lightTris, int &backFacedCount,
                            int &distanceCulledCount, const unsigned char *facing, const unsigned char *cullBits,
                            bool includeBackFaces);
