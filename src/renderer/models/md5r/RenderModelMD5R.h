#pragma once

#include "lib/containers/List.h"
#include "lib/geometry/DrawVert.h"
#include "lib/geometry/SilEdge.h"
#include "lib/geometry/SilTraceVert.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/models/md5r/MD5RData.h"

/*
==============================================================
	The packed MD5R model

	The class itself (load states, static surfaces, console output) lives in RenderModelMD5R.cpp,
	the file grammar in RenderModelMD5R_read.cpp, skinning and per-view instances in
	RenderModelMD5R_skin.cpp, the services that go from a triangle surface back to its packed
	mesh in RenderModelMD5R_trisurf.cpp, the conversions from MD5 and static models in
	RenderModelMD5R_convert.cpp, the text writer in RenderModelMD5R_write.cpp and the level-load
	cache payload in RenderModelMD5R_cache.cpp.
==============================================================
*/

class Lexer;
class kaMD5Mesh;
class kaRenderModelDecal;
struct decalProjectionInfo_s;
struct renderEntity_s;
struct viewDef_s;
struct srfTriangles_s;
struct modelSurface_s;

// The flags the reader's lexer is made with: path names in names, no escapes in quoted strings.
constexpr int MD5R_LEXER_FLAGS = 0x80 | 0x10;

/*
	A packed model. Models live on the front end's thread only: modelList is a plain chain of every
	live model, newest first.
*/
class moRenderModelMD5R : public kaRenderModelStatic {
public:
	moRenderModelMD5R();
	~moRenderModelMD5R() override;

	// kaRenderModel, in slot order.
	void InitFromFile(const char *fileName) override;
	void PurgeModel() override;
	void LoadModel() override;
	void TouchData() override;
	void Print() const override;
	void List() const override;
	int Memory() const override;
	dynamicModel_t IsDynamicModel() const override;
	kaBounds Bounds(const renderEntity_s *entity = nullptr) const override;
	bool HasCollisionSurface(const renderEntity_s *entity) const override;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *entity, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *entity, const viewDef_s *view,
	                                       kaRenderModel *cachedModel, unsigned int flags) override;
	int NumJoints() const override;
	const kaMD5Joint *GetJoints() const override;
	jointHandle_t GetJointHandle(const char *name) const override;
	const char *GetJointName(jointHandle_t handle) const override;
	const kaJointQuat *GetDefaultPose() const override;
	const kaJointMat *GetSkinSpaceToLocalMats() const override;
	int NearestJoint(int surfaceId, int a, int b, int c) const override;
	unsigned int GetSurfaceMask(const char *materialName) const override;
	int LevelLoadCachePayloadType() const override;
	bool WriteLevelLoadCachePayload(kaFile &file) const override;
	bool ReadLevelLoadCachePayload(kaFile &file) override;

	// The lists in force: the world's shared lists when set, the model's own otherwise.
	const kaList<moMD5RVertexBufferDesc> &GetVertexBuffers() const;
	const kaList<moMD5RIndexBufferDesc> &GetIndexBuffers() const;
	const kaList<silEdge_t> &GetSilhouetteEdges() const;

	// Unlinks the model from the chain; returns the model that followed it, or null when the chain
	// does not hold it.
	static moRenderModelMD5R *RemoveFromList(moRenderModelMD5R &model);

	// Groups the meshes by level of detail, making default levels when the model has none.
	void BuildLevelsOfDetail();

	// Static surfaces of a model without joints.
	srfTriangles_s *GenerateStaticTriSurface(const moMD5RMesh &mesh) const;
	bool GenerateStaticSurfaces();
	// numDrawVerts vertices and numDrawIndices indexes of the mesh's batches: draw attributes from the
	// draw buffers, positions from the silhouette-trace buffer or silTraceVerts.
	bool CopyPrimBatchTriangles(const moMD5RMesh &mesh, kaDrawVert *verts, int *indexes,
	                            const moSilTraceVertT *silTraceVerts) const;

	// Jointed meshes: the deformation template, the GPU-skinning side data and the per-view surfaces.
	bool BuildDynamicMeshTemplate(moMD5RMesh &mesh);
	void BuildGpuSkinningSidecar(moMD5RMesh &mesh) const;
	bool GenerateDynamicSurface(kaRenderModelStatic &instance, moMD5RMesh &mesh, const renderEntity_s &entity,
	                            const kaJointMat *joints, unsigned int flags);
	bool UpdateDynamicSurface(const moMD5RMesh &mesh, const kaJointMat *joints, modelSurface_s &surface,
	                          bool allowTangents, float skinScale, bool allowGpuSkinning) const;

	// The file reader. Each element reader starts after its keyword.
	bool InitFromProcWorldModel(Lexer &lexer, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
	                            const kaList<moMD5RIndexBufferDesc> &indexBuffers, const kaList<silEdge_t> &silEdges);
	static void ParseSharedVertexBuffers(Lexer &lexer, kaList<moMD5RVertexBufferDesc> &vertexBuffers);
	static void ParseSharedIndexBuffers(Lexer &lexer, kaList<moMD5RIndexBufferDesc> &indexBuffers);
	static void ParseSharedSilhouetteEdges(Lexer &lexer, kaList<silEdge_t> &silEdges);
	void ParseVertexBuffers(Lexer &lexer);
	void ParseIndexBuffers(Lexer &lexer);
	void ParseSilhouetteEdges(Lexer &lexer);
	static void ParseVertexFormat(Lexer &lexer, moMD5RVertexFormatDesc &format);
	static void ParseVertexBuffer(Lexer &lexer, moMD5RVertexBufferDesc &buffer);
	static void ParseIndexBuffer(Lexer &lexer, moMD5RIndexBufferDesc &buffer);
	static void ParsePrimBatch(Lexer &lexer, moMD5RPrimBatch &batch);
	void ParseMesh(Lexer &lexer, int meshIndex);
	void ParseMeshes(Lexer &lexer);
	void ParseJoint(Lexer &lexer, int jointIndex, kaJointQuat &pose);
	void ParseJoints(Lexer &lexer);
	void ParseLevelOfDetail(Lexer &lexer);

	// Conversions from models already in memory (RenderModelMD5R_convert.cpp). A false result leaves
	// the model partly filled; the caller drops it or makes it the default model.
	bool InitFromMD5Model(const kaRenderModelMD5 &md5);
	bool AppendConvertedMD5Mesh(const kaMD5Mesh &mesh, int meshIndex);
	bool InitFromStaticModel(const kaRenderModelStatic &model, moMD5RSource_t source);
	// Appends the static model's geometry to the world's shared lists.
	bool InitFromProcWorldStaticModel(const kaRenderModelStatic &model, kaList<moMD5RVertexBufferDesc> &vertexBuffers,
	                                  kaList<moMD5RIndexBufferDesc> &indexBuffers, kaList<silEdge_t> &silEdges);
	bool InitFromStaticModelInternal(const kaRenderModelStatic &model, moMD5RSource_t source,
	                                 kaList<moMD5RVertexBufferDesc> *vertexBuffers,
	                                 kaList<moMD5RIndexBufferDesc> *indexBuffers, kaList<silEdge_t> *silEdges);

	// The text writer (RenderModelMD5R_write.cpp).
	static void WriteAll(bool refreshBinary);
	bool CanWriteModelData(kaStr &reason) const;
	kaStr BuildExportFileName() const;
	bool WriteFile(const char *fileName, bool refreshBinary) const;
	void WriteModel(kaFile &file) const;
	void WriteJoints(kaFile &file, const char *prefix) const;
	void WriteVertexBuffers(kaFile &file, const char *prefix) const;
	void WriteIndexBuffers(kaFile &file, const char *prefix) const;
	void WriteSilhouetteEdges(kaFile &file, const char *prefix) const;
	void WriteLevelsOfDetail(kaFile &file, const char *prefix) const;
	void WriteMeshes(kaFile &file, const char *prefix) const;
	static void WriteMesh(kaFile &file, const moMD5RMesh &mesh, const char *prefix);
	static void WritePrimBatch(kaFile &file, const moMD5RPrimBatch &batch, const char *prefix);
	static void WriteVertexBuffer(kaFile &file, const moMD5RVertexBufferDesc &buffer, const char *prefix);
	static void WriteVertexFormat(kaFile &file, const moMD5RVertexFormatDesc &format, const char *prefix);
	static void WriteIndexBuffer(kaFile &file, const moMD5RIndexBufferDesc &buffer, const char *prefix);
	static void WriteSharedVertexBuffers(kaFile &file, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
	                                     const char *prefix);
	static void WriteSharedIndexBuffers(kaFile &file, const kaList<moMD5RIndexBufferDesc> &indexBuffers,
	                                    const char *prefix);
	static void WriteSharedSilhouetteEdges(kaFile &file, const kaList<silEdge_t> &silEdges, const char *prefix);
	// A compiled world's model block body: the meshes, the bounds and the sky flag.
	void WriteSansBuffers(kaFile &file, const char *prefix) const;

	kaList<moMD5RVertexBufferDesc> vertexBuffers;
	kaList<moMD5RIndexBufferDesc> indexBuffers;
	kaList<silEdge_t> silhouetteEdges;
	kaList<moMD5RLevelOfDetail> levelsOfDetail; // in increasing range
	kaList<int> meshesWithoutLod;               // drawn at every distance
	kaList<moMD5RMesh> meshes;
	kaList<kaMD5Joint> joints; // parents precede children
	kaList<kaJointQuat> defaultPose;
	kaList<kaJointMat> skinSpaceToLocalMats;
	kaStr commandLine;
	int version;
	bool metadataOnly;
	bool partiallyDecoded;
	bool hasSky;
	moMD5RSource_t source;
	moRenderModelMD5R *next;
	const kaList<moMD5RVertexBufferDesc> *sharedVertexBuffers;
	const kaList<moMD5RIndexBufferDesc> *sharedIndexBuffers;
	const kaList<silEdge_t> *sharedSilhouetteEdges;

	static moRenderModelMD5R *modelList;
};

/*
	The class's free functions.
*/
// Recomputes the mesh's eight geometry counts from its batches.
void R_MD5R_CalcMeshGeometryProfile(moMD5RMesh &mesh);
bool R_MD5R_CopyDrawVertices(const moMD5RVertexBufferDesc &vb, const moMD5RGeometrySpec &spec, kaDrawVert *out);
bool R_MD5R_CopyDrawIndices(const moMD5RIndexBufferDesc &ib, const moMD5RGeometrySpec &spec, int base, int *out);
// Every attribute the format declares is decoded in full in the buffer.
bool R_MD5R_HasResolvedVertexPayload(const moMD5RVertexBufferDesc &vb, const moMD5RVertexFormatDesc &format);

/*
	Publishing an export under fs_savepath (the writer's and the world companion's): the text goes to
	a staging file beside fileName, which replaces fileName only once written whole.
*/
// The staging file, or null when the name is refused.
kaFile *R_MD5R_OpenStagedExport(const char *fileName, kaStr &staged);
// Syncs and closes the staging file and promotes it; false (and the staging file removed) when
// anything failed or complete is false, so the earlier fileName stays as it was.
bool R_MD5R_PublishStagedExport(kaFile *file, const kaStr &staged, const char *fileName, bool complete);
// Regenerates the pre-tokenised companion of a published fileName, or removes a stale one.
void R_MD5R_RefreshCompiledCompanion(const char *fileName, bool refreshBinary);

/*
	The reader's value readers.
*/
// A data type name, or the default when the next token is not one (the token is pushed back).
void R_MD5R_ParseVertexDataType(Lexer &lexer, int defaultType, int &type);
void R_MD5R_ParseFloatComponents(Lexer &lexer, int type, int count, float *out);
void R_MD5R_SetBlendWeights(kaVec4 &weights, Lexer &lexer, int type, int numWeights, int numTransforms);
void R_MD5R_SkipNumericValues(Lexer &lexer, int type, int count);
// Three bare floats or three in parentheses.
void R_MD5R_ParseFlexibleVec3(Lexer &lexer, kaVec3 &out);
// The time of the file the reader would read (the pre-tokenised companion under com_binaryRead
// when there is one), and that file's name in usedPath; -1 and an empty path when neither exists.
int64_t R_MD5R_ReadBinaryAwareTimestamp(const kaStr &fileName, kaStr *usedPath = nullptr);

/*
	Triangle-surface services: from a surface back to its packed mesh. The mesh handle of a surface
	(packedMeshRef) is opaque to its other users.
*/
bool R_MD5R_CopyPrimBatchTriangles(kaDrawVert *verts, int *indexes, const void *mesh,
                                   const moSilTraceVertT *silTraceVerts);
// The copy of a packed surface into arrays of its own numVerts and numIndexes; its trace vertexes
// are used only when the mesh's trace vertexes fit in them.
// The surface's arrays are sized by its own counts: false when its mesh's differ. silTraceVerts is
// what a copy may take of the surface's trace array (null when the mesh walks past it).
bool R_MD5R_SurfaceFitsItsMesh(const srfTriangles_s *tri, const moSilTraceVertT **silTraceVerts);
bool R_MD5R_CopySurfaceTriangles(const srfTriangles_s *tri, kaDrawVert *verts, int *indexes);
const moMD5RMesh *R_MD5R_GetMeshForTri(const srfTriangles_s *tri);
const moMD5RVertexBufferDesc *R_MD5R_GetDrawVertexBufferForTri(const srfTriangles_s *tri);
const moMD5RVertexBufferDesc *R_MD5R_GetShadowVertexBufferForTri(const srfTriangles_s *tri);
const moMD5RIndexBufferDesc *R_MD5R_GetSilTraceIndexBufferForTri(const srfTriangles_s *tri);
const moMD5RIndexBufferDesc *R_MD5R_GetDrawIndexBufferForTri(const srfTriangles_s *tri);
const moMD5RIndexBufferDesc *R_MD5R_GetShadowIndexBufferForTri(const srfTriangles_s *tri);
const kaList<silEdge_t> *R_MD5R_GetSilhouetteEdgeListForTri(const srfTriangles_s *tri);
// The light's triangles of a packed surface as a per-batch index list (the batch counts first).
bool R_MD5R_CreateLightTris(const srfTriangles_s *surface, srfTriangles_s *lightTris, int &backFacedCount,
                            int &distanceCulledCount, const unsigned char *facing, const unsigned char *cullBits,
                            bool includeBackFaces);
// The decal windings of a packed surface, batch by batch; false: the caller cuts a copy instead.
bool R_MD5R_CreateDecalTriangles(kaRenderModelDecal *decal, const srfTriangles_s *tri,
                                 const decalProjectionInfo_s &info);

/*
	Skinning.
*/
// The four influence weights of vertex v as skinning uses them: the implicit weight keeps its sign,
// the stored ones count by magnitude; (1, 0, 0, 0) without decoded weights.
void R_MD5R_InfluenceWeights(const moMD5RVertexBufferDesc &vb, int v, float out[4]);
bool R_MD5R_CanUsePackedDynamicSurface(const moMD5RMesh &mesh, const kaList<moMD5RVertexBufferDesc> &vertexBuffers,
                                       const kaList<moMD5RIndexBufferDesc> &indexBuffers);
bool R_MD5R_SkinVertexPosition(const moMD5RVertexBufferDesc &vb, int vertex, const moMD5RPrimBatch &batch,
                               const kaJointMat *joints, int numJoints, float scale, kaVec3 &out);
bool R_MD5R_SkinVertexBasis(const moMD5RVertexBufferDesc &vb, int vertex, const moMD5RPrimBatch &batch,
                            const kaJointMat *joints, int numJoints, kaDrawVert &out);
bool R_MD5R_AttachGpuSkinningContract(const moMD5RMesh &mesh, srfTriangles_s *surface, float skinScale, bool allow);
