/*
 * Turns light definitions into per-view records, works out the screen rectangle each light can
 * touch, and links surfaces into light chains. R_SetLightDefViewLight comes first: it makes the
 * record and hangs it on the current view, and the scissor functions then read the light's
 * geometry through the record's def. They return a rectangle and leave storing it to the caller.
 * The current view is taken from tr.viewDef throughout, and records and surfaces live in frame
 * memory, so no pointer to them may be kept past the frame.
 */
#include <cstdlib>

#include "engine/common/Common.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Winding.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrameData.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/SurfaceCaches.h"
#include "renderer/world/ViewEntities.h"
#include "renderer/world/ViewLights.h"
#include "renderer/world/ViewRecords.h"

// Running totals from R_CalcLightScissorRectangle. Calls that return early, for point lights or in
// clipping mode 2, add to neither.
static int c_clippedLight = 0;
static int c_unclippedLight = 0;

int R_ClippedLightCount() {
	return c_clippedLight;
}

int R_UnclippedLightCount() {
	return c_unclippedLight;
}

viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light) {
	// Stamped even for a record made earlier in this frame: the deferral of light frees reads it.
	light->lastViewFrame = tr.frameCount;
	// A second request within one view gets the record already made, which keeps the light from
	// appearing twice in the view's list.
	if (light->viewCount == tr.viewCount) {
		return light->viewLight;
	}
	light->viewCount = tr.viewCount;

	const int fallbackViews = r_shadowMapStencilFallbackViews.GetInteger();
	// Counts the views spent in the fallback. With a setting of 3, the fourth counted view ends
	// it; with 0 or less there is no countdown and the light stays in it.
	if (light->stencilFallback && fallbackViews > 0) {
		light->stencilFallbackViewCount++;
		if (light->stencilFallbackViewCount > fallbackViews) {
			light->stencilFallback = false;
			light->stencilFallbackViewCount = 0;
			common->DPrintf("shadow map light %d left the stencil fallback after %d views without a failure\n",
			                light->index, fallbackViews);
		}
	}

	viewLight_s *vl = static_cast<viewLight_s *>(R_FrameAlloc(static_cast<int>(sizeof(viewLight_s))));
	// Frame memory comes raw, so the record is constructed in place to get its defaults.
	new (vl) viewLight_s;
	vl->def = light;
	vl->clipRect.Clear();

	viewDef_s *view = tr.viewDef;
	const kaVec3 eye = view != nullptr ? view->request.origin : kaVec3(0.0f, 0.0f, 0.0f);
	bool outside = false;
	for (int i = 0; i < 6; i++) {
		// The planes face outward, and the 32 units are a margin: an eye 20 units beyond a plane
		// still counts as inside the volume.
		if (light->frustumPlanes[i].Distance(eye) > 32.0f) {
			outside = true;
			break;
		}
	}
	if (outside) {
		vl->eyeInsideVolume = false;
		vl->nearShadowPlanes = 0;
		// One bit per shadow frustum whose first plane the eye is beyond by less than 32 units, or
		// behind. Frustums 0 and 2 give 1 + 4 = 5; an eye inside the volume gets all six bits, 63.
		for (int i = 0; i < light->numShadowFrustums && i < 6; i++) {
			if (light->shadowFrustums[i].planes[0].Distance(eye) < 32.0f) {
				vl->nearShadowPlanes |= 1 << i;
			}
		}
	} else {
		vl->eyeInsideVolume = true;
		vl->nearShadowPlanes = 63;
	}
	vl->eyeSeesOrigin = true;
	if (view != nullptr) {
		// Assumed visible until one of the view's first four planes, which face outward too, has
		// the origin on its far side. Without a view it stays true.
		for (int i = 0; i < 4; i++) {
			if (view->frustumPlanes[i].Distance(light->globalLightOrigin) > 0.0f) {
				vl->eyeSeesOrigin = false;
				break;
			}
		}
	}
	vl->globalOrigin = light->globalLightOrigin;
	vl->isPoint = light->parms.isPointLight;
	vl->isParallel = light->parms.isParallel;
	vl->radius = light->parms.lightRadius;
	vl->axis = light->parms.axis;
	for (int i = 0; i < 4; i++) {
		vl->projectionPlanes[i] = light->projectionPlanes[i];
	}
	vl->capPlane = light->frustumPlanes[5];
	vl->frustumGeometry = light->frustumTris;
	vl->lightMaterial = light->activeLightMaterial;
	vl->attenuationImage = light->falloffImage;
	vl->registers = nullptr;

	// New records go to the front of the view's list. Without a view the record is still made and
	// returned, but linked nowhere.
	if (view != nullptr) {
		vl->next = const_cast<viewLight_s *>(view->lights);
		view->lights = vl;
	}
	light->viewLight = vl;
	return vl;
}

void R_JitterViewLightOrigin(viewLight_s *vl, float radius) {
	if (vl == nullptr || radius == 0.0f) {
		return;
	}
	// Only this view's copy moves: offsets applied to the definition would add up from frame to
	// frame and walk the light (and its shadows) away from where the map put it.
	for (int i = 0; i < 3; i++) {
		// The masked random value runs from 0 to 4095, which maps to -1 through 1. Each axis is
		// drawn separately, so the offset fills a cube with half size radius, not a sphere.
		vl->globalOrigin[i] += radius * ((rand() & 0xfff) * 2.0f / 4095.0f - 1.0f);
	}
}

static void TransformToClip(const kaVec3 &src, const float modelView[16], const float projection[16], float clip[4]) {
	float eye[4];
	for (int i = 0; i < 4; i++) {
		// Both matrices are stored column by column, so the translation sits in elements 12 to 14;
		// the point's fourth coordinate is taken as 1.
		eye[i] = src.x * modelView[i + 0] + src.y * modelView[i + 4] + src.z * modelView[i + 8] + modelView[i + 12];
	}
	for (int i = 0; i < 4; i++) {
		clip[i] = eye[0] * projection[i + 0] + eye[1] * projection[i + 4] + eye[2] * projection[i + 8] +
		          eye[3] * projection[i + 12];
	}
}

// Window coordinates of a clip-space point, clamped into the view's clip rectangle.
static void AddClampedWindowPoint(kaScreenRect &rect, const viewDef_s *view, const float clip[4]) {
	const kaScreenRect &viewport = view->viewportRect;
	const kaScreenRect &scissor = view->clipRect;
	// The result is relative to the viewport's corner: in a viewport 640 wide, a point in the
	// middle gives x = 320. The caller has to make sure that clip[3] is above zero.
	float x = 0.5f * (1.0f + clip[0] / clip[3]) * static_cast<float>(viewport.right - viewport.left);
	float y = 0.5f * (1.0f + clip[1] / clip[3]) * static_cast<float>(viewport.top - viewport.bottom);
	if (x > scissor.right) {
		x = scissor.right;
	} else if (x < scissor.left) {
		x = scissor.left;
	}
	if (y > scissor.top) {
		y = scissor.top;
	} else if (y < scissor.bottom) {
		y = scissor.bottom;
	}
	rect.AddPoint(x, y);
}

kaScreenRect R_ClippedLightScissorRectangle(viewLight_s *vl) {
	kaScreenRect rect;
	rect.Clear();
	const viewDef_s *view = tr.viewDef;
	const kaRenderLightLocal *light = vl->def;
	if (view == nullptr || light == nullptr) {
		return rect;
	}
	for (int i = 0; i < 6; i++) {
		const kaWinding *source = light->frustumWindings[i];
		if (source == nullptr) {
			continue;
		}
		// Faces the eye is in front of are skipped. The far faces cover the same area on screen,
		// and they are still there when the eye is inside the volume.
		if (light->frustumPlanes[i].Distance(view->request.origin) >= 0.0f) {
			continue;
		}
		kaFixedWinding w(*source);
		if (w.GetNumPoints() != source->GetNumPoints()) {
			continue; // the copy could not grow
		}
		bool clippedAway = false;
		for (int j = 0; j < 5; j++) {
			// The view's planes face outward while the clip keeps what is in front, hence the
			// minus sign.
			if (!w.ClipInPlace(-view->frustumPlanes[j], 0.1f)) {
				clippedAway = true;
				break;
			}
		}
		if (clippedAway) {
			continue;
		}
		for (int j = 0; j < w.GetNumPoints(); j++) {
			float clip[4];
			TransformToClip(kaVec3(w[j].x, w[j].y, w[j].z), view->worldEntity.modelViewMat, view->projectionMat, clip);
			// Clipping works with a tolerance, so a point may remain at or just behind the eye;
			// the floor keeps the division finite and its sign right.
			if (clip[3] <= 0.01f) {
				clip[3] = 0.01f;
			}
			AddClampedWindowPoint(rect, view, clip);
		}
	}
	rect.Expand();
	return rect;
}

kaScreenRect R_CalcLightScissorRectangle(viewLight_s *vl) {
	const viewDef_s *view = tr.viewDef;
	const kaRenderLightLocal *light = vl->def;
	if (view == nullptr || light == nullptr) {
		return vl->clipRect;
	}
	if (light->parms.isPointLight && !tr.skipEntityCulling) {
		const kaBox box(light->parms.origin, light->parms.lightRadius, light->parms.axis);
		kaBounds bounds;
		// A box that misses the view returns the record's own rectangle, which is empty as long as
		// it is unchanged since R_SetLightDefViewLight cleared it.
		if (!view->viewVolume.ProjectionBounds(box, bounds)) {
			return vl->clipRect;
		}
		return R_ScreenRectFromViewFrustumBounds(bounds);
	}
	const int clippedMode = r_useClippedLightScissors.GetInteger();
	if (clippedMode == 2) {
		return R_ClippedLightScissorRectangle(vl);
	}
	kaScreenRect rect;
	rect.Clear();
	const srfTriangles_s *tri = light->frustumTris;
	if (tri != nullptr && tri->verts != nullptr) {
		for (int i = 0; i < tri->numVerts; i++) {
			float clip[4];
			TransformToClip(tri->verts[i].xyz, view->worldEntity.modelViewMat, view->projectionMat, clip);
			// A vertex this close to the eye plane, or behind it, has no usable projection. Mode 1
			// switches to the clipped windings; otherwise the light gets the whole viewport, which
			// is too large but cuts nothing off.
			if (clip[3] <= 1.0f) {
				c_clippedLight++;
				if (clippedMode == 1) {
					return R_ClippedLightScissorRectangle(vl);
				}
				rect.left = 0;
				rect.bottom = 0;
				rect.right = static_cast<int16_t>(view->viewportRect.right - view->viewportRect.left - 1);
				rect.top = static_cast<int16_t>(view->viewportRect.top - view->viewportRect.bottom - 1);
				return rect;
			}
			AddClampedWindowPoint(rect, view, clip);
		}
	}
	rect.Expand();
	c_unclippedLight++;
	return rect;
}

bool R_LinkLightSurf(const drawSurf_s **chain, const srfTriangles_s *tri, const viewEntity_s *space,
                     const kaRenderLightLocal *light, const kaMaterial *material, const kaScreenRect &scissor, bool flag,
                     const srfTriangles_s *altTriangles) {
	const int limit = r_limitBatchSize.GetInteger();
	// With a positive limit, small batches are left out: at 100, a surface with 60 indexes is not
	// linked unless altTriangles has more than 100. False tells the caller that the chain is
	// unchanged.
	if (limit > 0 && tri != nullptr && tri->numIndexes <= limit &&
	    (altTriangles == nullptr || altTriangles->numIndexes <= limit)) {
		return false;
	}
	viewDef_s *view = tr.viewDef;
	if (space == nullptr && view != nullptr) {
		space = &view->worldEntity;
	}
	drawSurf_s *surf = static_cast<drawSurf_s *>(R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s))));
	new (surf) drawSurf_s;
	surf->triangles = tri;
	surf->entity = space;
	surf->surfMaterial = material;
	surf->altTriangles = altTriangles;
	surf->clipRect = scissor;
	surf->surfFlags = flag ? 1 : 0;
	if (material != nullptr) {
		const float *constant = material->ConstantRegisters();
		// Constant registers are shared with the material; only a material without them has its
		// registers evaluated for this surface.
		surf->registers = constant != nullptr ? constant : R_SetupDrawSurfShaderRegisters(space, nullptr, material);
		if (!tr.cpuLightVectors && !r_skipSpecular.GetBool() && light != nullptr && view != nullptr) {
			R_SpecularTexGen(surf, light->globalLightOrigin, view->request.origin);
			// Without coordinates the surface must not be drawn, so it is given up before it
			// reaches the chain.
			if (surf->texGenCoords == nullptr) {
				return false;
			}
		}
	}
	surf->nextInChain = *chain;
	*chain = surf;
	return true;
}
