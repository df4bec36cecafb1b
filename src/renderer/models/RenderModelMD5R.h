#pragma once

#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/md5r/MD5RData.h"

// False: no packed MD5R mesh exists to copy from.
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, void *mesh, void *silTraceVerts);

// The packed mesh of a surface and its shadow data; no packed mesh is ever loaded, so each
// answers null.
struct srfTriangles_s;
struct moMD5RMesh;
const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *tri);
// False: no packed MD5R mesh exists, so the generic light-triangle path always runs.
// The decal triangles of a surface backed by a packed mesh; false (there is none yet): the caller cuts a
// copy of the surface instead.
class kaRenderModelDecal;
struct decalProjectionInfo_s;
bool R_MD5R_CreateDecalTriangles(kaRenderModelDecal *decal, const srfTriangles_s *tri,
                                 const decalProjectionInfo_s &info);
bool R_MD5R_CreateLightTris(const srfTriangles_s *surface, srfTriangles_s *lightTris, int &backFacedCount,
                            int &distanceCulledCount, const unsigned char *facing, const unsigned char *cullBits,
                            bool includeBackFaces);
