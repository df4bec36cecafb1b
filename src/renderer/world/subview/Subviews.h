#pragma once

#include "lib/geometry/Bounds.h"
#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"
#include "renderer/world/view/ScreenRect.h"

struct drawSurf_s;
struct textureStage_t;
struct viewDef_s;

/*
	Subviews: surfaces that show another view of the world (mirrors, reflections, refractions,
	x-ray views and remote cameras). Each is a copy of the current view, changed for its kind,
	rendered through R_RenderView and mostly captured into the image its stage samples.
*/

// A point and three axes; the mirror frames of a plane.
struct orientation_s {
	kaVec3 origin;
	kaMat3 axis;
};

bool R_GenerateSurfaceSubview(const drawSurf_s *drawSurf);
// The current view reflected across the surface's plane; never null.
viewDef_s *R_MirrorViewBySurface(const drawSurf_s *drawSurf);
void R_MirrorRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &rect);
void R_ReflectionRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &rect);
void R_RefractionRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &rect);
void R_XrayRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &rect);
void R_RemoteRender(const drawSurf_s *drawSurf, textureStage_t *stage);
// The vector in the surface frame's axes, rebuilt from the camera frame's.
void R_MirrorVector(const kaVec3 &in, const orientation_s &surface, const orientation_s &camera, kaVec3 &out);
void R_MirrorPoint(const kaVec3 &in, const orientation_s &surface, const orientation_s &camera, kaVec3 &out);
