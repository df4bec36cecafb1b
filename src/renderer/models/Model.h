#pragma once

#include <cstdint>

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

class kaFile;
class kaDemoFile;
class kaMaterial;
class kaJointMat;
class kaMD5Joint;
class kaJointQuat;
struct renderEntity_s;
struct viewDef_s;
struct viewEntity_s;

typedef int jointHandle_t;
const jointHandle_t INVALID_JOINT = -1;

struct modelSurface_s {
	int id; // negative: added for a while by an owner (overlays)
	const kaMaterial *shader;
	srfTriangles_s *geometry;
};

enum dynamicModel_t {
	DM_STATIC = 0,
	DM_CACHED = 1,    // instantiated once per view and kept while the entity does not change
	DM_CONTINUOUS = 2 // instantiated again for every view
};

// Flags of the four-argument InstantiateDynamicModel: the collision instance of a model.
const unsigned int INSTANTIATE_COLLISION_SURFACES = 0x40;

// The model interface every part of the engine, and the separately built game module, sees. The
// game module calls through this table by slot, so the order of the operations is fixed: add
// nothing in between.
class kaRenderModel {
public:
	virtual void DampenFluidGrid(int /*x*/, int /*y*/, float /*amount*/) {}
	virtual ~kaRenderModel() {}

	virtual void InitFromFile(const char *fileName) = 0;
	// For tools that need only the bounds.
	virtual void PartialInitFromFile(const char *fileName) = 0;
	virtual void InitEmpty(const char *name) = 0;
	// Takes the surface over; its geometry then belongs to the model.
	virtual void AddSurface(modelSurface_s surface) = 0;
	virtual void FinishSurfaces() = 0;
	// Frees the geometry, keeps the name.
	virtual void PurgeModel() = 0;
	virtual void Reset() = 0;
	// Loads again from the model's own name.
	virtual void LoadModel() = 0;
	virtual bool IsLoaded() = 0;
	virtual void SetLevelLoadReferenced(bool referenced) = 0;
	virtual bool IsLevelLoadReferenced() = 0;
	// References the model's declarations again for the level being loaded.
	virtual void TouchData() = 0;
	virtual void FreeVertexCache() = 0;
	virtual const char *Name() const = 0;
	virtual void Print() const = 0;
	// One line of "listModels".
	virtual void List() const = 0;
	virtual int Memory() const = 0;
	// When the model's source file last changed.
	virtual int64_t Timestamp() const = 0;
	virtual int NumSurfaces() const = 0;
	// Surfaces the model was made of, without those added on top (overlays).
	virtual int NumBaseSurfaces() const = 0;
	virtual const modelSurface_s *Surface(int surfaceNum) const = 0;
	virtual srfTriangles_s *AllocSurfaceTriangles(int numVerts, int numIndexes) const = 0;
	virtual void FreeSurfaceTriangles(srfTriangles_s *tris) const = 0;
	virtual srfTriangles_s *ShadowHull() const = 0;
	// A model of the map itself, named "_area..." by the world that made it.
	virtual bool IsStaticWorldModel() const = 0;
	virtual bool IsReloadable() const = 0;
	virtual dynamicModel_t IsDynamicModel() const = 0;
	// The model stands in for one that could not be had.
	virtual bool IsDefaultModel() const = 0;
	virtual kaBounds Bounds(const renderEntity_s *ent = nullptr) const = 0;
	virtual void SetBounds(const kaBounds &bounds) = 0;
	// Leaves bounds as they are, and answers false, when the model has no joints; else whether the
	// posed bounds are not empty.
	virtual bool BoundsFromJoints(const kaJointMat * /*joints*/, kaBounds & /*bounds*/) const { return false; }
	// Above 0 the model draws in front of the world (a weapon), scaled by its depth.
	virtual float DepthHack() const = 0;
	virtual bool HasCollisionSurface(const renderEntity_s * /*ent*/) const { return false; }
	// The instance of a dynamic model for the entity in the view, reusing cached when given (the
	// callee owns cached from then on); null when there is none.
	virtual kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                               kaRenderModel *cachedModel) = 0;
	virtual kaRenderModel *InstantiateDynamicModel(const renderEntity_s *ent, const viewDef_s *view,
	                                               kaRenderModel *cachedModel, unsigned int /*flags*/) {
		return InstantiateDynamicModel(ent, view, cachedModel);
	}
	virtual int NumJoints() const = 0;
	virtual const kaMD5Joint *GetJoints() const = 0;
	virtual jointHandle_t GetJointHandle(const char *name) const = 0;
	virtual const char *GetJointName(jointHandle_t handle) const = 0;
	virtual const kaJointQuat *GetDefaultPose() const = 0;
	virtual const kaJointMat *GetSkinSpaceToLocalMats() const { return nullptr; }
	// The joint nearest the triangle a, b, c of the surface; -1 for none.
	virtual int NearestJoint(int surfaceNum, int a, int b, int c) const = 0;
	// Bit i set when surface i (i < 32) draws with that material.
	virtual unsigned int GetSurfaceMask(const char *materialName) const = 0;
	// The view entity the next instantiation is for.
	virtual void SetViewEntity(const viewEntity_s * /*viewEntity*/) {}
};
