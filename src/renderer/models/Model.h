#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

class kaFile;
class kaMaterial;
struct renderEntity_s;
struct viewDef_s;
struct viewEntity_s;

struct modelSurface_s {
	int id;
	const kaMaterial *shader;
	srfTriangles_s *geometry;
};

// A render model as far as the engine and the render world reach it. The building operations do
// nothing by default, so a model that only answers questions (a test's) need not spell them out.
class kaRenderModel {
public:
	virtual ~kaRenderModel() {}
	virtual const char *Name() const = 0;
	// When the model's source was last changed.
	virtual unsigned int Timestamp() const = 0;
	virtual kaBounds Bounds(const renderEntity_s *ent = nullptr) const = 0;
	virtual int NumSurfaces() const = 0;
	virtual const modelSurface_s *Surface(int surfaceNum) const = 0;

	// Makes the model empty under the name.
	virtual void InitEmpty(const char * /*name*/) {}
	// Takes the surface over; its geometry then belongs to the model.
	virtual void AddSurface(modelSurface_s /*surface*/) {}
	// Completes the model once every surface is in: the bounds.
	virtual void FinishSurfaces() {}
	// Surfaces the model was made of, without those added on top (overlays).
	virtual int NumBaseSurfaces() const { return NumSurfaces(); }
	// The model stands in for one that could not be had.
	virtual bool IsDefaultModel() const { return false; }
	// A static model of the map itself, named "_area..." by the world that made it.
	virtual bool IsStaticWorldModel() const { return false; }
	// 0 static, 1 cached dynamic, 2 rebuilt each frame.
	virtual int IsDynamicModel() const { return 0; }
	// A dynamic model's instance for the entity in the view, built from the surfaces of
	// surfaceMask (bit 64: collision surfaces) and reusing cached when given; null when there is none.
	virtual kaRenderModel *InstantiateDynamicModel(const renderEntity_s * /*ent*/, const viewDef_s * /*view*/,
	                                               kaRenderModel * /*cached*/, int /*surfaceMask*/) {
		return nullptr;
	}
	virtual bool HasCollisionSurface(const renderEntity_s * /*ent*/) const { return false; }
	// The view entity the next instantiation is for.
	virtual void SetViewEntity(const viewEntity_s * /*viewEntity*/) {}
	// Above 0 the model draws in front of the world (a weapon), scaled by its depth.
	virtual float DepthHack() const { return 0.0f; }
	// Loaded from a file that may be read again.
	virtual bool IsReloadable() const { return false; }
	// Bytes the model holds in memory.
	virtual int Memory() const { return 0; }
	// The kind of cached payload the model writes: 1 static, 2 MD5, 3 MD5R; 0 for none.
	virtual int LevelLoadCachePayloadType() const { return 0; }
	// The model as a cached payload, and back; a failed read leaves the model as it was.
	virtual bool WriteLevelLoadCachePayload(kaFile & /*file*/) const { return false; }
	virtual bool ReadLevelLoadCachePayload(kaFile & /*file*/) { return false; }
	// The joint nearest the triangle a, b, c of the surface with that id; 0 for a model without joints.
	virtual int NearestJoint(int /*surfaceId*/, int /*a*/, int /*b*/, int /*c*/) const { return 0; }
};
