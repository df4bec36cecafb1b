#pragma once

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "renderer/models/Model.h"

class kaCVar;
class kaMaterial;
struct aseModel_s;
struct maModel_s;
struct st_lwObject;

// Read by name by the format converters and the world loaders, which key their caches on them.
extern kaCVar r_mergeModelSurfaces;
extern kaCVar r_slopVertex;
extern kaCVar r_slopTexCoord;
extern kaCVar r_slopNormal;

// A model of plain triangle surfaces with bounds; every file model is one or derives from one. It
// owns its surfaces' geometry.
class kaRenderModelStatic : public kaRenderModel {
public:
	kaRenderModelStatic();
	~kaRenderModelStatic() override;
	kaRenderModelStatic(const kaRenderModelStatic &) = delete;
	kaRenderModelStatic &operator=(const kaRenderModelStatic &) = delete;

	void InitFromFile(const char *fileName) override;
	void PartialInitFromFile(const char *fileName) override;
	void InitEmpty(const char *name) override;
	void AddSurface(modelSurface_s surface) override;
	void FinishSurfaces() override;
	void PurgeModel() override;
	void Reset() override {}
	void LoadModel() override;
	bool IsLoaded() override { return !purged; }
	void SetLevelLoadReferenced(bool referenced) override { levelLoadReferenced = referenced; }
	bool IsLevelLoadReferenced() override { return levelLoadReferenced; }
	void TouchData() override;
	void FreeVertexCache() override;
	const char *Name() const override { return name.c_str(); }
	void Print() const override;
	void List() const override;
	int Memory() const override;
	int64_t Timestamp() const override { return timestamp; }
	int NumSurfaces() const override { return surfaces.Num(); }
	int NumBaseSurfaces() const override { return surfaces.Num() - overlaysAdded; }
	const modelSurface_s *Surface(int surfaceNum) const override { return &surfaces[surfaceNum]; }
	srfTriangles_s *AllocSurfaceTriangles(int numVerts, int numIndexes) const override;
	void FreeSurfaceTriangles(srfTriangles_s *tris) const override;
	srfTriangles_s *ShadowHull() const override { return shadowHull; }
	bool IsStaticWorldModel() const override { return isStaticWorldModel; }
	bool IsReloadable() const override { return reloadable; }
	dynamicModel_t IsDynamicModel() const override { return DM_STATIC; }
	bool IsDefaultModel() const override { return defaulted; }
	kaBounds Bounds(const renderEntity_s *ent = nullptr) const override;
	void SetBounds(const kaBounds &newBounds) override { bounds = newBounds; }
	float DepthHack() const override { return 0.0f; }
	bool HasCollisionSurface(const renderEntity_s *ent) const override;
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                       kaRenderModel *cachedModel) override;
	int NumJoints() const override { return 0; }
	const kaMD5Joint *GetJoints() const override { return nullptr; }
	jointHandle_t GetJointHandle(const char *) const override { return INVALID_JOINT; }
	const char *GetJointName(jointHandle_t) const override { return ""; }
	const kaJointQuat *GetDefaultPose() const override { return nullptr; }
	const kaJointMat *GetSkinSpaceToLocalMats() const override { return nullptr; }
	int NearestJoint(int, int, int, int) const override { return -1; }
	unsigned int GetSurfaceMask(const char *materialName) const override;

	// Added after the interface's slots, in this order.
	virtual void ReadFromDemoFile(kaDemoFile *file);
	virtual void WriteToDemoFile(kaDemoFile *file);
	// 1 (static) for a model that is not dynamic, else 0 (none).
	virtual int LevelLoadCachePayloadType() const;
	virtual bool WriteLevelLoadCachePayload(kaFile &file) const;
	// A failed read leaves the model as it was.
	virtual bool ReadLevelLoadCachePayload(kaFile &file);

	void FinishSurfaces(bool createBackSides);
	// Becomes the default cube.
	void MakeDefaultModel();
	void SetProcSky(bool sky) { procSky = sky; }
	bool HasProcSky() const { return procSky; }
	bool DecodedFromGeneratedCache() const { return decodedFromGeneratedCache; }
	bool FindSurfaceWithId(int id, int &surfaceNum) const;
	bool DeleteSurfaceWithId(int id);
	void DeleteSurfacesWithNegativeId();
	// Exchanges everything a payload reader builds, so a decoded model goes in whole or not at all.
	void SwapLevelLoadCacheState(kaRenderModelStatic &other);

	// The file loaders; false when the file cannot be read.
	bool LoadASE(const char *fileName);
	bool LoadLWO(const char *fileName);
	bool LoadFLT(const char *fileName);
	bool LoadMA(const char *fileName);
	// False, with nothing changed, for a null model or one without objects.
	bool ConvertASEToModelSurfaces(const aseModel_s *ase);
	// False, with nothing changed, for a null model or one without objects.
	bool ConvertMAToModelSurfaces(const maModel_s *ma);
	// Reads the first layer only and numbers its "TXUV" maps. False, with nothing changed, for a
	// null object or one without surfaces; false after adding the surfaces when the layer has no
	// points.
	bool ConvertLWOToModelSurfaces(st_lwObject *lwo);
	// One geometry object per surface, owned by the caller (ASE_Free); null for a null object.
	aseModel_s *ConvertLWOToASE(st_lwObject *obj, const char *fileName);

	kaList<modelSurface_s> surfaces;
	kaBounds bounds;
	int overlaysAdded = 0;

protected:
	kaStr name;
	srfTriangles_s *shadowHull = nullptr;
	bool isStaticWorldModel = false;
	bool defaulted = false;
	bool purged = false;
	bool fastLoad = false;
	bool reloadable = true;
	bool procSky = false;
	bool decodedFromGeneratedCache = false;
	bool levelLoadReferenced = false;
	int64_t timestamp = 0;

	friend bool R_TryReadGeneratedRenderModelCache(kaRenderModel &, const char *, unsigned, const char *);
};

// The generated model cache, for every model kind with a payload: a finished model stored under
// its name, version and key. A read that returns false after the payload decoded has left its
// contents in the model, which the caller empties before building it again.
bool R_TryReadGeneratedRenderModelCache(kaRenderModel &model, const char *name, unsigned version, const char *key);
void R_WriteGeneratedRenderModelCache(const kaRenderModel &model, const char *name, unsigned version, const char *key);
// The key text of a static model's generated-cache entry.
kaStr R_StaticModelCacheKey(bool fastLoad);
// A cvar's text as a generated-cache key holds it; "" for one that is not registered.
const char *R_ModelCacheCVarText(const char *cvarName);
// A material that only collides: the "collision" parameter, nothing drawn, no shadow of its own.
bool R_IsCollisionOnlyMaterial(const kaMaterial *shader);
