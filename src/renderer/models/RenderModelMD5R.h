#pragma once

#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "renderer/models/RenderModelStatic.h"

class kaFile;

// A shared vertex buffer of packed MD5R models.
struct moMD5RVertexBufferDesc {
	int numVerts = 0;
};

// A shared index buffer; it owns its index array.
struct moMD5RIndexBufferDesc {
	int numIndexes = 0;
	int *indexes = nullptr;
};

/*
	Packed MD5R models. The packed model code is not built: none is ever loaded or converted, so
	there is nothing to write, no shared block to parse and no packed batch to copy.
*/
class kaRenderModelMD5;

class moRenderModelMD5R : public kaRenderModelStatic {
public:
	// The packed reader has not landed: the file cannot be read and the model is the default cube.
	void InitFromFile(const char *fileName) override;
	// No packed form can be made yet: false, the source model is kept.
	bool InitFromStaticModel(const kaRenderModelStatic *model, int version);
	bool InitFromMD5Model(const kaRenderModelMD5 *model);

	static void WriteAll(bool writeAll);
	// Appends the static model's geometry to the shared lists; false: no packed form can be made.
	bool InitFromProcWorldStaticModel(const kaRenderModelStatic *model, kaList<moMD5RVertexBufferDesc> &vertexBuffers,
	                                  kaList<moMD5RIndexBufferDesc> &indexBuffers, kaList<silEdge_t> &silEdges);
	void WriteSansBuffers(kaFile *file, const char *indent) const;
	static void WriteSharedVertexBuffers(kaFile *file, const char *indent,
	                                     const kaList<moMD5RVertexBufferDesc> &vertexBuffers);
	static void WriteSharedIndexBuffers(kaFile *file, const char *indent,
	                                    const kaList<moMD5RIndexBufferDesc> &indexBuffers);
	static void WriteSharedSilhouetteEdges(kaFile *file, const char *indent, const kaList<silEdge_t> &silEdges);
};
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
