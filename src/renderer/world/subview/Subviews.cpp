/*
 * Finds the visible surfaces of the current view that show another view of the world and renders
 * those views. R_GenerateSubViews walks the surface list, and R_GenerateSurfaceSubview culls each
 * candidate, refuses recursion and finds its screen rectangle. A material sorted as a mirror is
 * then drawn straight into the frame, while other materials have their dynamic stages rendered
 * into images through RenderCaptured. Subviews start as copies of tr.viewDef in frame memory,
 * linked to it by parentView and subviewSource. A key stored in the stage keeps a capture from
 * being rendered again while that key holds.
 */
#include "renderer/world/subview/Subviews.h"

#include <cmath>
#include <new>

#include "lib/geometry/Winding.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/vr/VRFrame.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The material sort of a surface drawn straight into the frame as a mirror.
constexpr float SORT_SUBVIEW = -4.0f;

// Gives null for an index outside the vertexes or when neither array exists, so callers can pass
// indexes straight from the mesh and drop a bad triangle. The packed positions win when both
// arrays are present.
const kaVec3 *SurfacePosition(const srfTriangles_s *tri, int index) {
	if (index < 0 || index >= tri->numVerts) {
		return nullptr;
	}
	if (tri->silTraceVerts != nullptr) {
		// The packed positions hold x, y, z first.
		return reinterpret_cast<const kaVec3 *>(&tri->silTraceVerts[index]);
	}
	return tri->verts != nullptr ? &tri->verts[index].xyz : nullptr;
}

// A fresh view in frame memory copied from the current one, with the fields every subview
// changes: it renders to its own frame time and keeps none of the parent's temporal state.
viewDef_s *CopyCurrentView(const drawSurf_s *drawSurf) {
	viewDef_s *parent = tr.viewDef;
	viewDef_s *view = new (R_FrameAlloc(sizeof(viewDef_s))) viewDef_s(*parent);
	view->request.viewID = 0;
	view->subview = true;
	// Milliseconds to seconds: a request time of 2500 gives 2.5. Code that replaces the request
	// afterwards, as R_RemoteRender does, must compute this again.
	view->shaderTimeSec = static_cast<float>(view->request.time) * 0.001f;
	view->temporalJitter[0] = view->temporalJitter[1] = 0.0f;
	view->hasUnjitteredOffset = false;
	view->temporalJittered = false;
	view->temporalPrepared = false;
	// These two links form the chain that R_GenerateSurfaceSubview climbs to stop a surface from
	// showing itself without end.
	view->parentView = parent;
	view->subviewSource = drawSurf;
	return view;
}

// The capture viewport: the whole 640 x 480 virtual screen of the cropped render target.
void SetCaptureViewport(viewDef_s *view) {
	view->request.x = 0;
	view->request.y = 0;
	view->request.width = 640;
	view->request.height = 480;
	renderViewport_t rect;
	tr.RenderViewToViewport(view->request, rect);
	view->viewportRect = {rect.x1, rect.y1, rect.x2, rect.y2, 0.0f, 1.0f};
	// The clip rectangle is measured from the viewport's own corner, hence the zeros: a viewport
	// from x 10 to 329 gets a clip from 0 to 319.
	view->clipRect = {0, 0, static_cast<int16_t>(rect.x2 - rect.x1), static_cast<int16_t>(rect.y2 - rect.y1), 0.0f,
	                  1.0f};
}

kaImage *NamedCapture(const char *name) {
	return globalImages != nullptr ? globalImages->ImageFromFile(name, TF_DEFAULT, TR_REPEAT, TD_DEFAULT, CF_2D, true, 0)
	                               : nullptr;
}

// Crop, render, capture, uncrop: the crop stack is used strictly nested.
void RenderCaptured(viewDef_s *view, textureStage_t *stage, int key, frameCounter_t counter, kaImage *image,
                    const char *fallbackName) {
	// The crop has to come first, because SetCaptureViewport maps the virtual screen onto the size
	// it sets. The capture has to come before UnCrop, while that size is still in force.
	renderSystem->CropRenderSize(stage->width, stage->height, true, false);
	SetCaptureViewport(view);
	R_RenderView(view);
	stage->dynamicFrameCount = key;
	tr.frameCounters[counter]++;
	stage->image = image;
	const char *name = image != nullptr ? image->imgName.c_str() : fallbackName;
	renderSystem->CaptureRenderToImage(name);
	renderSystem->UnCrop();
}

// The key for captures that depend on the eye looking at them. It is cut to int because the stage
// stores and compares it as one.
int EyeKey() { return static_cast<int>(R_VR_EyeSubviewFrameKey()); }

} // namespace

// Measures the point along the surface axes and rebuilds it along the camera axes. With the frames
// of R_MirrorViewBySurface only the part along the normal changes sign: for the plane z = 0 the
// point (5, 2, 3) becomes (5, 2, -3). The result is written last, so out may be the same object as
// in.
void R_MirrorPoint(const kaVec3 &in, const orientation_s &surface, const orientation_s &camera, kaVec3 &out) {
	const kaVec3 local = in - surface.origin;
	kaVec3 transformed(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < 3; i++) {
		transformed += camera.axis[i] * (local * surface.axis[i]);
	}
	out = transformed + camera.origin;
}

// A direction has no position, so both origins are left out; using R_MirrorPoint for the view axes
// would add the plane's offset to them.
void R_MirrorVector(const kaVec3 &in, const orientation_s &surface, const orientation_s &camera, kaVec3 &out) {
	kaVec3 transformed(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < 3; i++) {
		transformed += camera.axis[i] * (in * surface.axis[i]);
	}
	out = transformed;
}

viewDef_s *R_MirrorViewBySurface(const drawSurf_s *drawSurf) {
	viewDef_s *view = CopyCurrentView(drawSurf);
	// Each reflection reverses the winding of triangles as seen on screen, so a mirror seen in a
	// mirror is back to the normal order.
	view->mirrored = !tr.viewDef->mirrored;

	const srfTriangles_s *tri = drawSurf->triangles;
	// Only the first triangle defines the plane, so the whole surface is treated as flat. Without
	// three usable corners the model's z = 0 plane stands in, which lets the function still return
	// a view.
	kaPlane localPlane(0.0f, 0.0f, 1.0f, 0.0f);
	if (tri != nullptr && tri->numIndexes >= 3 && tri->indexes != nullptr) {
		const kaVec3 *a = SurfacePosition(tri, static_cast<int>(tri->indexes[0]));
		const kaVec3 *b = SurfacePosition(tri, static_cast<int>(tri->indexes[1]));
		const kaVec3 *c = SurfacePosition(tri, static_cast<int>(tri->indexes[2]));
		if (a != nullptr && b != nullptr && c != nullptr) {
			localPlane.FromPoints(*a, *b, *c, true);
		}
	}
	const float *modelMatrix = drawSurf->entity != nullptr ? drawSurf->entity->modelMat : nullptr;
	static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	if (modelMatrix == nullptr) {
		modelMatrix = identity;
	}
	kaPlane plane;
	R_LocalPlaneToGlobal(modelMatrix, localPlane, plane);

	orientation_s surface;
	// A plane holds normal * p + d = 0, so normal * -d is its point nearest the world origin: for
	// z = 10 the normal is (0, 0, 1), d is -10 and the origin becomes (0, 0, 10).
	surface.origin = plane.Normal() * -plane[3];
	surface.axis[0] = plane.Normal();
	// A vertical normal would make the second axis below a zero vector that cannot be normalized,
	// so the x axis is used for it.
	if (surface.axis[0].x == 0.0f && surface.axis[0].y == 0.0f) {
		surface.axis[1] = kaVec3(1.0f, 0.0f, 0.0f);
	} else {
		surface.axis[1] = kaVec3(-surface.axis[0].y, surface.axis[0].x, 0.0f);
		surface.axis[1].Normalize();
	}
	surface.axis[2] = surface.axis[0].Cross(surface.axis[1]);
	// Negating one axis and keeping the other two makes the change between the frames a reflection
	// and not a rotation.
	orientation_s camera = surface;
	camera.axis[0] = -surface.axis[0];

	const renderView_s &from = tr.viewDef->request;
	R_MirrorPoint(from.origin, surface, camera, view->request.origin);
	for (int i = 0; i < 3; i++) {
		R_MirrorVector(from.axis[i], surface, camera, view->request.axis[i]);
	}

	// An eye in front of the mirror is reflected to a place behind it, perhaps inside a wall, so
	// the area origin is taken from the visible side: 16 units off the centre of the bounds, along
	// the normal.
	kaVec3 centre = tri != nullptr ? tri->bounds.GetCenter() : kaVec3(0.0f, 0.0f, 0.0f);
	centre += localPlane.Normal() * 16.0f;
	R_LocalPointToGlobal(modelMatrix, centre, view->areaOrigin);

	// The reflected eye looks through whatever stands behind the mirror; without this plane that
	// geometry could cover the reflection.
	view->numClipPlanes = 1;
	view->clipPlane = plane;
	return view;
}

// True means nothing of the surface can be seen. The bounds then have no meaning, as they may be
// cleared or hold just the triangles handled before a rejection.
bool R_PreciseCullSurface(const drawSurf_s *drawSurf, kaBounds &ndcBounds) {
	ndcBounds.Clear();
	const srfTriangles_s *tri = drawSurf->triangles;
	const viewDef_s *view = tr.viewDef;
	if (tri == nullptr || view == nullptr || drawSurf->entity == nullptr ||
	    (tri->silTraceVerts == nullptr && tri->verts == nullptr)) {
		return true;
	}
	const viewEntity_s *entity = drawSurf->entity;
	// Each vertex gets one bit per clip plane it is on or beyond, and a bit surviving the AND
	// means that all lie outside the same plane. Clip points (5, 0, 0, 4) and (6, -7, 0, 4) give 1
	// and 9, which leaves 1, so both are off one side. With no vertexes all bits stay set and the
	// surface is culled.
	unsigned int pointAnd = ~0u;
	for (int i = 0; i < tri->numVerts; i++) {
		kaPlane eye;
		kaPlane clip;
		R_TransformModelToClip(*SurfacePosition(tri, i), entity->modelViewMat, view->projectionMat, eye, clip);
		unsigned int bits = 0;
		for (int j = 0; j < 3; j++) {
			bits |= clip[j] >= clip[3] ? 1u << (j * 2) : 0u;
			bits |= clip[j] <= -clip[3] ? 2u << (j * 2) : 0u;
		}
		pointAnd &= bits;
	}
	if (pointAnd != 0) {
		return true;
	}

	kaVec3 localView;
	R_GlobalPointToLocal(entity->modelMat, view->request.origin, localView);
	// A trailing partial triangle is dropped, so 7 indexes are read as 6. Without an index array
	// no triangle adds to the bounds and the result is culled.
	const int numIndexes = tri->indexes != nullptr ? tri->numIndexes - tri->numIndexes % 3 : 0;
	for (int i = 0; i < numIndexes; i += 3) {
		const kaVec3 *c0 = SurfacePosition(tri, static_cast<int>(tri->indexes[i]));
		const kaVec3 *c1 = SurfacePosition(tri, static_cast<int>(tri->indexes[i + 1]));
		const kaVec3 *c2 = SurfacePosition(tri, static_cast<int>(tri->indexes[i + 2]));
		if (c0 == nullptr || c1 == nullptr || c2 == nullptr) {
			continue;
		}
		// Outside GUI recursion one triangle facing away or seen edge-on rejects the whole
		// surface. The test runs in model space, which is why the eye was brought there.
		if (tr.guiRecursionLevel == 0) {
			const kaVec3 normal = (*c2 - *c0).Cross(*c1 - *c0);
			if (normal * (*c0 - localView) >= 0.0f) {
				return true;
			}
		}
		kaWinding w(3);
		w.SetNumPoints(3);
		const kaVec3 *corners[3] = {c0, c1, c2};
		for (int k = 0; k < 3; k++) {
			kaVec3 world;
			R_LocalPointToGlobal(entity->modelMat, *corners[k], world);
			w[k].Set(world.x, world.y, world.z, 0.0f, 0.0f);
		}
		bool kept = true;
		// Clipping before projection matters: a corner behind the eye has no meaningful screen
		// position and would spoil the bounds. Each of the four planes can add a corner, so up to
		// seven may remain.
		for (int j = 0; j < 4 && kept; j++) {
			kept = w.ClipInPlace(-view->frustumPlanes[j], 0.1f);
		}
		if (!kept) {
			continue;
		}
		for (int k = 0; k < w.GetNumPoints(); k++) {
			kaVec3 ndc;
			R_GlobalToNormalizedDeviceCoordinates(kaVec3(w[k].x, w[k].y, w[k].z), ndc);
			ndcBounds.AddPoint(ndc);
		}
	}
	return ndcBounds.IsCleared();
}

void R_MirrorRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &) {
	// The stage belongs to the material, so the first visible surface using it supplies the image
	// for every other one until the key changes.
	if (stage->dynamicFrameCount == EyeKey()) {
		return;
	}
	viewDef_s *view = R_MirrorViewBySurface(drawSurf);
	RenderCaptured(view, stage, EyeKey(), FC_EYE_SUBVIEWS, NamedCapture("_mirrorRender"), "_mirrorRender");
}

void R_ReflectionRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &) {
	if (stage->dynamicFrameCount == EyeKey()) {
		return;
	}
	viewDef_s *view = R_MirrorViewBySurface(drawSurf);
	RenderCaptured(view, stage, EyeKey(), FC_EYE_SUBVIEWS, NamedCapture("_reflectionRender"), "_reflectionRender");
}

void R_RefractionRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &) {
	if (stage->dynamicFrameCount == EyeKey()) {
		return;
	}
	viewDef_s *view = CopyCurrentView(drawSurf);
	view->mirrored = false;
	// The copied area origin may be one that a parent mirror placed before its surface, so it is
	// set back to the eye.
	view->areaOrigin = view->request.origin;
	RenderCaptured(view, stage, EyeKey(), FC_EYE_SUBVIEWS, NamedCapture("_refractionRender"), "_refractionRender");
}

void R_XrayRender(const drawSurf_s *drawSurf, textureStage_t *stage, const kaScreenRect &) {
	if (stage->dynamicFrameCount == EyeKey()) {
		return;
	}
	viewDef_s *view = CopyCurrentView(drawSurf);
	view->mirrored = tr.viewDef->mirrored ^ tr.viewDef->mirrored;
	view->xray = true;
	kaImage *image = globalImages != nullptr ? globalImages->scratchImage2 : nullptr;
	RenderCaptured(view, stage, EyeKey(), FC_EYE_SUBVIEWS, image, "_scratch2");
}

void R_RemoteRender(const drawSurf_s *drawSurf, textureStage_t *stage) {
	// Keyed by frame and not by eye: the remote camera does not move with the viewer, so one
	// capture serves the whole frame.
	if (stage->dynamicFrameCount == tr.frameCount) {
		return;
	}
	const kaRenderEntityLocal *def = drawSurf->entity != nullptr ? drawSurf->entity->def : nullptr;
	if (def == nullptr || def->parms.remoteView == nullptr) {
		return;
	}
	viewDef_s *view = CopyCurrentView(drawSurf);
	// This replaces the entire request copied from the parent, so the view ID and shader time set
	// by CopyCurrentView must be set again.
	view->request = *def->parms.remoteView;
	view->request.viewID = 0;
	view->shaderTimeSec = static_cast<float>(view->request.time) * 0.001f;
	view->mirrored = false;
	view->areaOrigin = view->request.origin;
	// An image already on the stage is captured into again; the shared scratch image is taken when
	// there is none, and RenderCaptured then stores it on the stage.
	kaImage *image = stage->image;
	if (image == nullptr && globalImages != nullptr) {
		image = globalImages->scratchImage;
	}
	RenderCaptured(view, stage, tr.frameCount, FC_REMOTE_SUBVIEWS, image, "_scratch");
}

bool R_GenerateSurfaceSubview(const drawSurf_s *drawSurf) {
	if (r_skipSubviews.GetInteger() != 0 || drawSurf == nullptr || drawSurf->surfMaterial == nullptr) {
		return false;
	}
	kaBounds ndcBounds;
	if (R_PreciseCullSurface(drawSurf, ndcBounds)) {
		return false;
	}
	// A mirror must not recurse into itself: the same geometry on the same entity up the chain.
	for (const viewDef_s *v = tr.viewDef; v != nullptr; v = v->parentView) {
		const drawSurf_s *source = v->subviewSource;
		if (source != nullptr && source->triangles == drawSurf->triangles && drawSurf->entity != nullptr &&
		    source->entity != nullptr && source->entity->def == drawSurf->entity->def) {
			return false;
		}
	}

	const viewDef_s *current = tr.viewDef;
	const kaScreenRect &vp = current->viewportRect;
	// Viewport edges are inclusive: 0 to 639 is 640 wide and wf is 320, so NDC x from -0.5 to 0.5
	// becomes 160 to 480. An x of 1 gives 640, one past the edge, which the intersection with the
	// clip trims.
	const float wf = static_cast<float>(vp.right - vp.left + 1) / 2.0f;
	const float hf = static_cast<float>(vp.top - vp.bottom + 1) / 2.0f;
	kaScreenRect rect;
	rect.Clear();
	rect.left = static_cast<int16_t>(vp.left + static_cast<int>((ndcBounds[0].x + 1.0f) * wf));
	rect.bottom = static_cast<int16_t>(vp.bottom + static_cast<int>((ndcBounds[0].y + 1.0f) * hf));
	rect.right = static_cast<int16_t>(vp.left + static_cast<int>((ndcBounds[1].x + 1.0f) * wf));
	rect.top = static_cast<int16_t>(vp.bottom + static_cast<int>((ndcBounds[1].y + 1.0f) * hf));
	rect.Expand();
	rect.Intersect(current->clipRect);
	if (rect.IsEmpty()) {
		return false;
	}

	const kaMaterial *material = drawSurf->surfMaterial;
	// The result is true here even if no stage rendered, for example because its key still
	// matched.
	if (material->GetSort() != SORT_SUBVIEW) {
		for (int i = 0; i < material->GetNumStages(); i++) {
			// The stage remembers its capture and the key of its last render.
			textureStage_t *stage = const_cast<textureStage_t *>(&material->GetStage(i)->texture);
			switch (stage->dynamic) {
				case DYNAMIC_MIRROR_RENDER: R_MirrorRender(drawSurf, stage, rect); break;
				case DYNAMIC_REFLECTION_RENDER: R_ReflectionRender(drawSurf, stage, rect); break;
				case DYNAMIC_REFRACTION_RENDER: R_RefractionRender(drawSurf, stage, rect); break;
				case DYNAMIC_XRAY_RENDER: R_XrayRender(drawSurf, stage, rect); break;
				case DYNAMIC_REMOTE_RENDER: R_RemoteRender(drawSurf, stage); break;
				default: break;
			}
		}
		return true;
	}

	// No crop or capture is made: the view keeps the parent's viewport and is only narrowed to the
	// surface's rectangle.
	viewDef_s *view = R_MirrorViewBySurface(drawSurf);
	view->clipRect = rect;
	R_RenderView(view);
	return true;
}

bool R_GenerateSubViews() {
	if (r_skipSubviews.GetInteger() != 0 || tr.viewDef == nullptr) {
		return false;
	}
	bool any = false;
	// Re-read after each call: a subview's render leaves the current view where it was, but the
	// list is taken from the view each time.
	for (int i = 0; i < tr.viewDef->surfaceCount; i++) {
		const drawSurf_s *surf = tr.viewDef->surfaces[i];
		if (surf->surfMaterial != nullptr && surf->surfMaterial->HasSubview() && R_GenerateSurfaceSubview(surf)) {
			any = true;
		}
	}
	return any;
}
