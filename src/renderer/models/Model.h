#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"

class kaMaterial;
struct renderEntity_s;

struct modelSurface_s {
	int id;
	const kaMaterial *shader;
	srfTriangles_s *geometry;
};

// A render model as far as the engine reaches it before the render models are built.
class kaRenderModel {
public:
	virtual ~kaRenderModel() {}
	virtual const char *Name() const = 0;
	// When the model's source was last changed.
	virtual unsigned int Timestamp() const = 0;
	virtual kaBounds Bounds(const renderEntity_s *ent = nullptr) const = 0;
	virtual int NumSurfaces() const = 0;
	virtual const modelSurface_s *Surface(int surfaceNum) const = 0;
};
