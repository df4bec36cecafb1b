#include "renderer/models/RenderModelStatic.h"

kaRenderModelStatic::kaRenderModelStatic() {
	surfaces.SetGrowthStep(16);
	bounds = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
}

kaRenderModelStatic::~kaRenderModelStatic() {
	PurgeModel();
}

void kaRenderModelStatic::PurgeModel() {
	for (int i = 0; i < surfaces.Num(); i++) {
		R_FreeStaticTriSurf(surfaces[i].geometry);
	}
	surfaces.Clear();
}

kaBounds kaRenderModelStatic::Bounds(const renderEntity_s *) const {
	return bounds;
}

const modelSurface_s *kaRenderModelStatic::Surface(int surfaceNum) const {
	if (surfaceNum < 0 || surfaceNum >= surfaces.Num()) {
		return nullptr;
	}
	return &surfaces[surfaceNum];
}

void kaRenderModelStatic::InitEmpty(const char *fileName) {
	PurgeModel();
	name = fileName != nullptr ? fileName : "";
	isStaticWorldModel = name.Icmpn("_area", 5) == 0;
	defaulted = false;
	hasProcSky = false;
	bounds = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
}

void kaRenderModelStatic::AddSurface(modelSurface_s surface) {
	// A world area may hold thousands of surfaces: doubling keeps appending linear.
	if (surfaces.Num() == surfaces.NumAllocated() && surfaces.Num() > surfaces.GetGrowthStep()) {
		surfaces.SetGrowthStep(surfaces.Num());
	}
	surfaces.Append(surface);
}

void kaRenderModelStatic::FinishSurfaces() {
	kaBounds total;
	total.Clear();
	for (int i = 0; i < surfaces.Num(); i++) {
		srfTriangles_s *tri = surfaces[i].geometry;
		if (tri == nullptr) {
			continue;
		}
		kaBounds surfaceBounds;
		surfaceBounds.Clear();
		if (tri->verts != nullptr) {
			for (int j = 0; j < tri->numVerts; j++) {
				surfaceBounds.AddPoint(tri->verts[j].xyz);
			}
		} else if (tri->shadowVerts != nullptr) {
			// A shadow model carries only shadow vertexes.
			for (int j = 0; j < tri->numVerts; j++) {
				const shadowCache_s &v = tri->shadowVerts[j];
				surfaceBounds.AddPoint(kaVec3(v.x, v.y, v.z));
			}
		}
		tri->bounds = surfaceBounds;
		total.AddBounds(surfaceBounds);
	}
	// A model without triangles has a point at the origin for bounds, not inverted ones.
	if (total.IsCleared()) {
		total = kaBounds(kaVec3(0.0f, 0.0f, 0.0f));
	}
	bounds = total;
}
