#pragma once

#include <vector>

#include "lib/math/Plane.h"

class kaDemoFile;
class kaMaterial;
class kaRenderModel;

/*
	The overlay of one entity: projections onto its animated model's surfaces in model space. Until
	the model code cuts overlay triangles it keeps each projection it is given and adds no surface.
*/
class kaRenderModelOverlay {
public:
	struct projection_t {
		const kaRenderModel *model;
		kaPlane localTextureAxis[2];
		const kaMaterial *material;
	};

	static kaRenderModelOverlay *Alloc();
	static void Free(kaRenderModelOverlay *overlay);

	void CreateOverlay(const kaRenderModel *model, const kaPlane localTextureAxis[2], const kaMaterial *material);
	void AddOverlaySurfacesToModel(kaRenderModel *model);
	static void RemoveOverlaySurfacesFromModel(kaRenderModel *model);
	void WriteToDemoFile(kaDemoFile *demo) const;
	bool ReadFromDemoFile(kaDemoFile *demo);

	// The most projections an overlay keeps; a new one past it replaces the oldest.
	static const size_t MAX_KEPT_PROJECTIONS = 256;

	const std::vector<projection_t> &Projections() const { return projections; }

private:
	std::vector<projection_t> projections;
};
