#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/models/RenderModelStatic.h"

class kaLexer;
class kaMaterial;
struct deformInfo_s;

/*
==============================================================
	Skeletal MD5 meshes

	A joint hierarchy with its bind pose, and meshes whose vertices are weighted sums of
	joint-relative offsets. The model itself is never drawn: every view that sees an entity using
	it poses the meshes with the entity's joints into a snapshot model ("_MD5_Snapshot_") that the
	render world draws and keeps. The mesh topology is built once, in each mesh's deform info, and
	shared by every posed copy.
==============================================================
*/

class kaMD5Joint {
public:
	kaMD5Joint() : parent(nullptr) {}

	kaStr name;
	kaMD5Joint *parent; // inside the same joint list; null for a root
};

class kaMD5Mesh {
public:
	kaMD5Mesh();
	~kaMD5Mesh();
	kaMD5Mesh(const kaMD5Mesh &) = delete;
	kaMD5Mesh &operator=(const kaMD5Mesh &) = delete;
	// Exchanges everything, so meshes can sit in a list and be handed over whole.
	kaMD5Mesh(kaMD5Mesh &&other) noexcept;
	kaMD5Mesh &operator=(kaMD5Mesh &&other) noexcept;
	void Swap(kaMD5Mesh &other);

	// After "mesh": the block to its closing brace; every fault is the lexer's error, except
	// triangles naming missing vertices, which leave the mesh without deform info for the caller to report.
	void ParseMesh(kaLexer &parser, int numJoints, const kaJointMat *bindJoints);
	// Poses the mesh into surf's geometry, reusing it when its counts still match.
	void UpdateSurface(const renderEntity_s *ent, const kaJointMat *joints, modelSurface_s *surf,
	                   bool tangents, bool allowGpuSkinning);
	// Whether the surface is skinned in this view or keeps last frame's vertices.
	bool UpdateLod(const renderEntity_s *ent, const viewEntity_s *viewEntity, const modelSurface_s *surf);
	// Positions of the source vertices from scaledWeights and weightIndex.
	void TransformVerts(kaDrawVert *verts, const kaJointMat *joints);
	void TransformScaledVerts(kaDrawVert *verts, const kaJointMat *joints, float scale);
	kaBounds CalcBounds(const kaJointMat *joints);
	// The heaviest joint of the first of a, b, c that names a vertex; 0 when none does.
	int NearestJoint(int a, int b, int c) const;
	void BuildGpuSkinningSidecar(int jointCount);

	int NumVerts() const { return texCoords.Num(); }
	int NumTris() const { return numTris; }
	int NumWeights() const { return numWeights; }

	kaList<kaVec2> texCoords;
	int numWeights;
	jointWeight_t *jointWeights; // source vertices' groups, then each mirrored copy's
	kaVec4 *baseVectors;         // parallel to jointWeights: offset * weight, weight
	kaVec4 *bindFrames;          // four a vertex: position (w 1), normal, tangents (w 0)
	kaVec4 *scaledWeights;       // numWeights, source vertices only
	int *weightIndex;            // pairs: joint * 48, last of its vertex
	const kaMaterial *shader;
	int numTris;
	deformInfo_s *deformInfo;
	int surfaceNum; // in the last snapshot; -1 when hidden there
	float lodTimer;
	kaList<kaDrawVert> gpuSkinningVerts;
	kaList<gpuSkinningVertex_s> gpuSkinningVertices;
	int gpuSkinningJointCount;
	int gpuSkinningPaletteSize;
	gpuSkinningFallbackReason_t gpuSkinningFallback;
};

// The mirrored copy of front, written into back when its counts match, else into a new geometry
// (back freed): the same vertices with negated normals, each triangle wound the other way, no GPU
// skinning. Returns the geometry written.
srfTriangles_s *R_WriteMirroredBackSide(srfTriangles_s *back, const srfTriangles_s *front);

class kaRenderModelMD5 : public kaRenderModelStatic {
public:
	kaRenderModelMD5();
	~kaRenderModelMD5() override;

	void InitFromFile(const char *fileName) override;
	void PurgeModel() override;
	void LoadModel() override;
	void TouchData() override;
	void Print() const override;
	void List() const override;
	int Memory() const override;
	dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	bool BoundsFromJoints(const kaJointMat *joints, kaBounds &bounds) const override;
	bool HasCollisionSurface(const renderEntity_s *ent) const override;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view, kaRenderModel *cachedModel,
	                                       unsigned int flags) override;
	int NumJoints() const override { return joints.Num(); }
	const kaMD5Joint *GetJoints() const override { return joints.Ptr(); }
	jointHandle_t GetJointHandle(const char *name) const override;
	const char *GetJointName(jointHandle_t handle) const override;
	const kaJointQuat *GetDefaultPose() const override { return defaultPose.Ptr(); }
	const kaJointMat *GetSkinSpaceToLocalMats() const override { return skinSpaceToLocalMats.Ptr(); }
	int NearestJoint(int surfaceNum, int a, int b, int c) const override;
	unsigned int GetSurfaceMask(const char *materialName) const override;
	void SetViewEntity(const viewEntity_s *ent) override { viewEntity = ent; }

	int LevelLoadCachePayloadType() const override { return 2; }
	bool WriteLevelLoadCachePayload(kaFile &file) const override;
	bool ReadLevelLoadCachePayload(kaFile &file) override;

	// The text after the file is opened: header, joints with their bind pose, meshes, bounds.
	void ParseFile(kaLexer &parser);
	void ParseJoint(kaLexer &parser, kaMD5Joint *joint, kaJointQuat *defaultPose);
	void CalculateBounds(const kaJointMat *joints);
	void DrawJoints(const renderEntity_s *ent, const viewDef_s *view) const;

	kaList<kaMD5Joint> joints;
	kaList<kaJointQuat> defaultPose;
	kaList<kaJointMat> skinSpaceToLocalMats;
	kaList<kaMD5Mesh> meshes;
	const viewEntity_s *viewEntity;
};

// The generated-cache version and key text of MD5 meshes, from the settings that shape them.
const unsigned MD5_MODEL_CACHE_VERSION = 131074;
// A mesh's generated back side is the snapshot surface of its id plus this.
const int MD5_BACK_SIDE_ID = 1000;
kaStr R_MD5ModelCacheKey();
