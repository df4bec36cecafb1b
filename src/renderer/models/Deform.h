#pragma once

struct drawSurf_s;
struct srfTriangles_s;
struct vertCache_s;
class kaDrawVert;

/*
	Material deforms: once per view, a deforming material rebuilds the geometry of each surface drawn
	with it from the source surface, the view and its evaluated registers. The new surface lives in
	frame memory and its vertices in frame-temporary vertex-cache space; the source surface and its
	model are never written. A deform that cannot work on a surface leaves the draw surface as it was.
*/

// The only entry: runs the surface material's deform, if any.
void R_DeformDrawSurf(drawSurf_s *drawSurf);

// The deform routines; square is true for "sprite" and false for "rectsprite".
void R_SpriteDeform(drawSurf_s *surf, bool square);
void R_TubeDeform(drawSurf_s *surf);
void R_FlareDeform(drawSurf_s *surf);
void R_ExpandDeform(drawSurf_s *surf);
void R_MoveDeform(drawSurf_s *surf);
void R_TurbulentDeform(drawSurf_s *surf);
void R_EyeballDeform(drawSurf_s *surf);

// A packed surface's triangles in the given arrays (room for the source's counts), with out as their
// surface. False, with out cleared, when the source has no mesh or its mesh does not fit its counts.
bool R_MaterializePrimBatchTriangles(const srfTriangles_s *source, srfTriangles_s *out, kaDrawVert *verts,
                                     int *indexes);
// The counts, vertices and indexes a deform that keeps the topology starts from: a packed source
// gets its triangles expanded (indexes into frame memory), another shares its index array and has
// every vertex copied whole into verts. False when a packed source cannot be expanded.
bool R_CopyDeformSourceTriangles(const srfTriangles_s *source, srfTriangles_s *newTri, kaDrawVert *verts);
// Derives tangents for lit materials, copies the vertices (and, with index buffers, the indexes) into
// frame-temporary cache space and only then gives the draw surface the new geometry.
void R_FinishDeform(drawSurf_s *surf, srfTriangles_s *newTri, const kaDrawVert *verts);
// The vertex indexes of the surface's boundary loop in out (room for its vertex count); the count found.
int R_WindingFromTriangles(const srfTriangles_s *tri, int *out);

// The frame-temporary allocation the finishing step uses; null restores the vertex cache's.
typedef vertCache_s *(*deformFrameTempAlloc_t)(const void *data, int bytes, bool indexBuffer);
void R_SetDeformFrameTempAllocForTest(deformFrameTempAlloc_t alloc);
