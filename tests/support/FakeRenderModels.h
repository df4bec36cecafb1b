/*
 * Provides do-nothing bases for render models and their manager, plus a helper that computes
 * bounds for static models built in memory. A test derives from a base and overrides just the
 * answers it depends on; the remaining calls are accepted and ignored, or return null, zero or a
 * similar neutral value. The helper is separate from both bases and works on kaRenderModelStatic,
 * writing bounds into its surfaces and then into the model.
 */
#pragma once

#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"

// A render model that answers every question with nothing, for tests that spell out only the few
// answers they need.
class FakeRenderModelBase : public kaRenderModel {
public:
	void InitFromFile(const char *) override {}
	void PartialInitFromFile(const char *) override {}
	void InitEmpty(const char *) override {}
	void AddSurface(modelSurface_s) override {}
	void FinishSurfaces() override {}
	void PurgeModel() override {}
	void Reset() override {}
	void LoadModel() override {}
	// Reports loaded, so code that checks this first has no reason to call LoadModel, which does
	// nothing here.
	bool IsLoaded() override { return true; }
	void SetLevelLoadReferenced(bool) override {}
	bool IsLevelLoadReferenced() override { return false; }
	void TouchData() override {}
	void FreeVertexCache() override {}
	const char *Name() const override { return "fake"; }
	void Print() const override {}
	void List() const override {}
	int Memory() const override { return 0; }
	int64_t Timestamp() const override { return 0; }
	int NumSurfaces() const override { return 0; }
	// Calls the virtual NumSurfaces, so a test that overrides that one keeps both counts equal.
	int NumBaseSurfaces() const override { return NumSurfaces(); }
	// Null for every index, so a test that raises NumSurfaces must override this as well.
	const modelSurface_s *Surface(int) const override { return nullptr; }
	srfTriangles_s *AllocSurfaceTriangles(int, int) const override { return nullptr; }
	void FreeSurfaceTriangles(srfTriangles_s *) const override {}
	srfTriangles_s *ShadowHull() const override { return nullptr; }
	bool IsStaticWorldModel() const override { return false; }
	bool IsReloadable() const override { return false; }
	dynamicModel_t IsDynamicModel() const override { return DM_STATIC; }
	bool IsDefaultModel() const override { return false; }
	kaBounds Bounds(const renderEntity_s * = nullptr) const override { return kaBounds(kaVec3(0.0f, 0.0f, 0.0f)); }
	void SetBounds(const kaBounds &) override {}
	float DepthHack() const override { return 0.0f; }
	using kaRenderModel::InstantiateDynamicModel;
	// An override hides the base's other overloads of the same name; the using-declaration above
	// keeps them callable.
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *) override {
		return nullptr;
	}
	int NumJoints() const override { return 0; }
	const kaMD5Joint *GetJoints() const override { return nullptr; }
	jointHandle_t GetJointHandle(const char *) const override { return INVALID_JOINT; }
	const char *GetJointName(jointHandle_t) const override { return ""; }
	const kaJointQuat *GetDefaultPose() const override { return nullptr; }
	// -1 stands for no joint, since 0 would be a valid index.
	int NearestJoint(int, int, int, int) const override { return -1; }
	unsigned int GetSurfaceMask(const char *) const override { return 0; }
};

// A model manager that holds nothing.
class FakeRenderModelManagerBase : public kaRenderModelManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	int CountPendingLevelLoads() const override { return 0; }
	// Null here and from DefaultModel means there is no fallback model, so a test whose code uses
	// the result must override them.
	kaRenderModel *AllocModel() override { return nullptr; }
	void FreeModel(kaRenderModel *) override {}
	kaRenderModel *FindModel(const char *) override { return nullptr; }
	kaRenderModel *CheckModel(const char *) override { return nullptr; }
	bool ContainsModel(const kaRenderModel *) const override { return false; }
	kaRenderModel *DefaultModel() override { return nullptr; }
	void AddModel(kaRenderModel *) override {}
	void RemoveModel(kaRenderModel *) override {}
	void ReloadModels(bool = false) override {}
	void WritePrecacheCommands(kaFile *) override {}
	void FreeModelVertexCaches() override {}
	void PrintMemInfo(MemInfo_t *) override {}
};

#include "renderer/models/RenderModelStatic.h"

// Bounds a static model built in memory as the world bounds its compiled area models: each surface
// from its vertexes, the model from them. Finishing would refuse the tests' surfaces that carry no
// material.
inline void BoundModelAsTheWorldDoes(kaRenderModelStatic *model) {
	// Gathers the bounds of all surfaces. Starting cleared rather than at zero keeps the origin
	// out of the box unless a vertex lies there.
	kaBounds total;
	total.Clear();
	for (int i = 0; i < model->NumSurfaces(); i++) {
		srfTriangles_s *tri = model->surfaces[i].geometry;
		// A surface without geometry has nowhere to store bounds and adds nothing to the total.
		if (tri == nullptr) {
			continue;
		}
		kaBounds b;
		b.Clear();
		for (int j = 0; j < tri->numVerts; j++) {
			// Ordinary vertexes are preferred and shadow vertexes used only without them; for
			// those, x, y and z are taken one by one. Points (0,0,0), (2,1,0) and (-1,0,3) give a
			// box from (-1,0,0) to (2,1,3).
			if (tri->verts != nullptr) {
				b.AddPoint(tri->verts[j].xyz);
			} else if (tri->shadowVerts != nullptr) {
				b.AddPoint(kaVec3(tri->shadowVerts[j].x, tri->shadowVerts[j].y, tri->shadowVerts[j].z));
			}
		}
		tri->bounds = b;
		total.AddBounds(b);
	}
	// A total that is still cleared is no usable box, so the model gets a single point at the
	// origin instead.
	model->SetBounds(total.IsCleared() ? kaBounds(kaVec3(0.0f, 0.0f, 0.0f)) : total);
}
