#pragma once

#include <vector>

#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaDemoFile;
class kaFixedWinding;
class kaMaterial;
class kaRenderModel;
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
	The decals of one entity: a chain owned by the entity's definition. Until the model code cuts
	decal triangles, a decal keeps each projection it is given together with the model it was meant
	for; it has no geometry to draw and nothing to write to a render demo.
*/
class kaRenderModelDecal {
public:
	struct projection_t {
		const kaRenderModel *model;
		decalProjectionInfo_s info;
	};

	static kaRenderModelDecal *Alloc();
	static void Free(kaRenderModelDecal *decal);

	// False, with nothing set, for a winding of fewer than three points.
	static bool CreateProjectionInfo(decalProjectionInfo_s &info, const kaFixedWinding &winding,
	                                 const kaVec3 &projectionOrigin, bool parallel, float fadeDepth,
	                                 const kaMaterial *material, int startTime);
	static void GlobalProjectionInfoToLocal(decalProjectionInfo_s &local, const decalProjectionInfo_s &global,
	                                        const kaVec3 &origin, const kaMat3 &axis);
	void CreateDecal(const kaRenderModel *model, const decalProjectionInfo_s &localInfo);
	// The chain without the projections whose material's decal time has passed; null when none is left.
	static kaRenderModelDecal *RemoveFadedDecals(kaRenderModelDecal *decals, int time);
	void AddDecalDrawSurf(viewEntity_s *space);
	void WriteToDemoFile(kaDemoFile *demo) const;
	bool ReadFromDemoFile(kaDemoFile *demo);

	// The most projections a decal keeps; a new one past it replaces the oldest.
	static const size_t MAX_KEPT_PROJECTIONS = 256;

	const std::vector<projection_t> &Projections() const { return projections; }
	kaRenderModelDecal *nextDecal = nullptr;

private:
	std::vector<projection_t> projections;
};
