#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

class kaDemoFile;
class kaFixedWinding;
class kaMaterial;
class kaRenderModel;
class kaWinding;
struct viewEntity_s;

// How one decal is projected: in world space, or in a model's space after GlobalProjectionInfoToLocal.
struct decalProjectionInfo_s {
	kaVec3 origin;
	kaBounds bounds; // the region the decal can touch
	kaPlane boundingPlanes[6];
	kaPlane fadePlanes[2];
	kaPlane textureAxes[2];
	const kaMaterial *material;
	bool parallel;
	float fadeDepth;
	int startTime; // milliseconds of the render world's clock
	float minFacing;
	bool forceDecal; // also onto surfaces whose material refuses overlays
};

/*
	The decals of one entity: a chain of small fixed-size triangle lists, one material each, owned by
	the entity's definition through its first decal. Triangles fade with depth when they are cut and
	with age when they are drawn, and leave the chain once their material's decal time has passed.
*/
class kaRenderModelDecal {
public:
	kaRenderModelDecal();
	~kaRenderModelDecal() = default;
	kaRenderModelDecal(const kaRenderModelDecal &) = delete; // tri points into the decal itself
	kaRenderModelDecal &operator=(const kaRenderModelDecal &) = delete;

	static constexpr int MAX_DECAL_VERTS = 40;
	static constexpr int MAX_DECAL_INDEXES = 60;
	// One chain's decals at most, the demo record's own limit; past it the oldest decal goes.
	static constexpr int MAX_DECALS_PER_CHAIN = 1024;
	// The longest winding one decal takes whole; a longer one is added as fans sharing its first point.
	static constexpr int MAX_FAN_POINTS = 21;

	static kaRenderModelDecal *Alloc();
	static void Free(kaRenderModelDecal *decal);

	static bool CreateProjectionInfo(decalProjectionInfo_s &info, const kaFixedWinding &winding,
	                                 const kaVec3 &projectionOrigin, bool parallel, float fadeDepth,
	                                 const kaMaterial *material, int startTime);
	static void GlobalProjectionInfoToLocal(decalProjectionInfo_s &local, const decalProjectionInfo_s &global,
	                                        const kaVec3 &origin, const kaMat3 &axis);
	void CreateDecal(const kaRenderModel *model, const decalProjectionInfo_s &localInfo);
	void AddWinding(const kaWinding &w, const kaMaterial *material, const kaPlane fadePlanes[2], float fadeDepth,
	                int startTime);
	void AddDepthFadedWinding(const kaWinding &w, const kaMaterial *material, const kaPlane fadePlanes[2],
	                          float fadeDepth, int startTime);
	static kaRenderModelDecal *RemoveFadedDecals(kaRenderModelDecal *decals, int time);
	void AddDecalDrawSurf(viewEntity_s *space);
	void WriteToDemoFile(kaDemoFile *f) const;
	bool ReadFromDemoFile(kaDemoFile *f);

	const kaMaterial *material;
	srfTriangles_s tri; // its vertex and index pointers point at verts and indexes
	kaDrawVert verts[MAX_DECAL_VERTS];
	float vertDepthFade[MAX_DECAL_VERTS];
	float vertFadeFraction[MAX_DECAL_VERTS];
	glIndex_t indexes[MAX_DECAL_INDEXES];
	float indexStartTime[MAX_DECAL_INDEXES];
	kaRenderModelDecal *nextDecal;
	bool earlyOutValid;
	float oldestStartTime;

private:
	void Reset();
	void TakeContentsOf(const kaRenderModelDecal &other);
};

