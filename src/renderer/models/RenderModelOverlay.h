#pragma once

#include <cstdint>

#include "lib/containers/List.h"
#include "lib/math/Plane.h"
#include "lib/math/Vector.h"

class kaDemoFile;
class kaMaterial;
class kaRenderModel;

// One covered vertex: which vertex of the base surface, and where the projection put it.
struct overlayVertex_s {
	int32_t vertexIndex;
	kaVec2 st;
};
static_assert(sizeof(overlayVertex_s) == 12, "overlay vertices are stored and recorded as 12 bytes");

// The covered part of one base surface from one projection; the record and both arrays are
// Mem_Alloc'd.
struct overlaySurface_s {
	int32_t surfaceIndex;
	int32_t surfaceId;
	int32_t numIndexes;
	int32_t *indexes;
	int32_t numVerts;
	overlayVertex_s *verts;
};

// Every projection of one material, oldest first.
struct overlayMaterial_s {
	const kaMaterial *material;
	kaList<overlaySurface_s *> surfaces;
};

/*
	The overlay of one entity: materials projected onto its animated model. It keeps no positions,
	only which base-surface vertices each projection covers, so that every new instance of the model
	gets surfaces rebuilt from its freshly deformed base surfaces.
*/
class kaRenderModelOverlay {
public:
	kaRenderModelOverlay();
	~kaRenderModelOverlay();
	kaRenderModelOverlay(const kaRenderModelOverlay &) = delete;
	kaRenderModelOverlay &operator=(const kaRenderModelOverlay &) = delete;

	static kaRenderModelOverlay *Alloc();
	static void Free(kaRenderModelOverlay *overlay);
	static void FreeSurface(overlaySurface_s *surface);

	void CreateOverlay(const kaRenderModel *model, const kaPlane texturePlanes[2], const kaMaterial *material);
	void AddOverlaySurfacesToModel(kaRenderModel *baseModel);
	static void RemoveOverlaySurfacesFromModel(kaRenderModel *baseModel);

	void WriteToDemoFile(kaDemoFile *demoFile) const;
	bool ReadFromDemoFile(kaDemoFile *demoFile);

	// A projection onto one base surface at most this many times per material.
	static constexpr int MAX_OVERLAY_SURFACES = 16;
	// The most materials an overlay keeps (the demo record's own limit); the oldest goes first.
	static constexpr int MAX_OVERLAY_MATERIALS = 1024;

	kaList<overlayMaterial_s *> materials;
};
