#pragma once

#include "renderer/geometry/RenderGeometryTriSurf.h"

// Edges the silhouette work area keeps room for between calls.
const int MAX_SIL_EDGES_DEFAULT = 0x10000;

// Frees the work area's edges and hash and makes room for n edges.
void R_SetSilEdgeCapacity(int n);
// Edges the work area has room for now.
int R_GetSilEdgeCapacity();
// Frees the work area (capacity 0) and its hash.
void R_FreeSilEdgeWorkArea();

// The whole cleanup of a surface read from a model or built by a compiler.
void R_CleanupTriangles(srfTriangles_s *tri, bool deriveNormals, bool buildSilEdges, bool dominantTangents);

void R_CreateSilIndexes(srfTriangles_s *tri);
void R_RemoveDegenerateTriangles(srfTriangles_s *tri);
void R_RemoveDuplicatedTriangles(srfTriangles_s *tri);
void R_RemoveUnusedVerts(srfTriangles_s *tri);
void R_ReverseTriangles(srfTriangles_s *tri);
void R_TestDegenerateTextureSpace(srfTriangles_s *tri);
void R_IdentifySilEdges(srfTriangles_s *tri, bool omitCoplanarEdges);
void R_DuplicateMirroredVertexes(srfTriangles_s *tri);
void R_CreateDupVerts(srfTriangles_s *tri);
void R_DeriveFacePlanes(srfTriangles_s *tri);
void R_CreateVertexNormals(srfTriangles_s *tri);
void R_DeriveTangents(srfTriangles_s *tri, bool allocatePlanes);
void R_DeriveTangentsWithoutNormals(srfTriangles_s *tri);
void R_DeriveUnsmoothedTangents(srfTriangles_s *tri);
void R_BuildDominantTris(srfTriangles_s *tri);

// Edge counters: duplicated and tripled edges of the last surface, edges over the program's run.
extern int c_duplicatedEdges;
extern int c_tripledEdges;
extern int c_totalSilEdges;
extern int c_coplanarSilEdges;

/*
==============================================================
	deformInfo_s

	The topology a deforming mesh keeps while its positions change every frame, built once from
	the bind pose. Surfaces made from it each frame borrow these arrays and never free them.
==============================================================
*/

struct deformInfo_s {
	int numSourceVerts;
	int numOutputVerts; // after mirrored vertices were appended
	int numMirroredVerts;
	int *mirroredVerts;
	int numIndexes;
	glIndex_t *indexes;
	glIndex_t *silIndexes;
	int numDupVerts;
	int *dupVerts;
	int numSilEdges;
	silEdge_t *silEdges;
	dominantTri_s *dominantTris;
};

deformInfo_s *R_BuildDeformInfo(int numVerts, const kaDrawVert *verts, int numIndexes, const int *indexes,
                                bool withDominantTris);
// An empty record of that shape for a loader that fills the arrays; null when a count is negative
// or a pool refuses an array.
deformInfo_s *R_AllocDeformInfo(int numSourceVerts, int numOutputVerts, int numIndexes, int numMirroredVerts,
                                int numDupVerts, int numSilEdges, bool withDominantTris);
void R_FreeDeformInfo(deformInfo_s *info);
// Points a deformed copy's topology (indexes, silhouette data, mirrored and duplicated vertexes,
// dominant triangles) at the deform info's arrays, which it borrows, and gives it the info's output
// vertex count; the vertexes themselves are the caller's.
void R_BorrowDeformInfoTopology(srfTriangles_s *tri, deformInfo_s *info);
int R_DeformInfoMemoryUsed(const deformInfo_s *info);
