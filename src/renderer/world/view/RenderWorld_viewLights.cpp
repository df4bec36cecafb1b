/*
 * Turns the lights of a view into per-view records and decides what each of them contributes.
 * R_SetLightDefViewLight creates and links a record; R_AddLightSurfaces then drops suppressed or
 * black lights, evaluates registers, narrows scissors and creates the interactions with nearby
 * entities. R_RemoveUnecessaryViewLights relies on the finished interaction chains to attach
 * prelight shadows and trim shadow work. The last part sizes the shadow-map atlas and answers
 * whether a light can do without stencil shadows. Records and surfaces come from frame memory, and
 * tr.viewDef is the state shared throughout.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/common/Common.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Winding.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"
#include "sound/SoundSystem.h"

// Both counters are raised only by the vertex path of R_CalcLightScissorRectangle: the first when
// a frustum vertex is too near or behind the eye, the second when the whole mesh projects.
static int c_clippedLight = 0;
static int c_unclippedLight = 0;

int R_ClippedLightCount() {
	return c_clippedLight;
}

int R_UnclippedLightCount() {
	return c_unclippedLight;
}

// Gives a light one record per view. The light's viewCount tells whether light->viewLight is
// current, and DropViewLight resets it to force a new record.
viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light) {
	// Stamped even for a record made earlier in this frame: the deferral of light frees reads it.
	light->lastViewFrame = tr.frameCount;
	if (light->viewCount == tr.viewCount) {
		return light->viewLight;
	}
	light->viewCount = tr.viewCount;

	const int fallbackViews = r_shadowMapStencilFallbackViews.GetInteger();
	// Counted once per view, since repeat calls have returned above. With a setting of 3, the
	// first three views keep the fallback and the fourth ends it; a setting of 0 or less never
	// ends it here.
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
	new (vl) viewLight_s;
	vl->def = light;
	vl->clipRect.Clear();

	viewDef_s *view = tr.viewDef;
	const kaVec3 eye = view != nullptr ? view->request.origin : kaVec3(0.0f, 0.0f, 0.0f);
	bool outside = false;
	for (int i = 0; i < 6; i++) {
		// A positive distance is outside the volume. The 32 unit margin treats an eye just beyond
		// a face as still inside.
		if (light->frustumPlanes[i].Distance(eye) > 32.0f) {
			outside = true;
			break;
		}
	}
	if (outside) {
		vl->eyeInsideVolume = false;
		vl->nearShadowPlanes = 0;
		for (int i = 0; i < light->numShadowFrustums && i < 6; i++) {
			// Bit i is set when the eye is behind plane 0 of shadow frustum i or less than 32
			// units in front of it. Frustums 0 and 2 together give 5.
			if (light->shadowFrustums[i].planes[0].Distance(eye) < 32.0f) {
				vl->nearShadowPlanes |= 1 << i;
			}
		}
	} else {
		vl->eyeInsideVolume = true;
		// 63 sets all six bits, one for each possible shadow frustum.
		vl->nearShadowPlanes = 63;
	}
	vl->eyeSeesOrigin = true;
	if (view != nullptr) {
		// Four of the view's planes are tested, and being in front of any one of them puts the
		// light origin out of sight.
		for (int i = 0; i < 4; i++) {
			if (view->frustumPlanes[i].Distance(light->globalLightOrigin) > 0.0f) {
				vl->eyeSeesOrigin = false;
				break;
			}
		}
	}
	// Placement values are copied, so that a change to this view's record leaves the definition
	// alone. Mesh, material and image remain shared pointers.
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
	// Stays null until R_AddLightSurfaces evaluates the light material.
	vl->registers = nullptr;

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
		// The masked random number runs from 0 to 4095 and maps to -1 to 1, so a radius of 8 moves
		// an axis by -8 to 8. Each axis draws its own number, so the offsets fill a cube, not a
		// sphere.
		vl->globalOrigin[i] += radius * ((rand() & 0xfff) * 2.0f / 4095.0f - 1.0f);
	}
}

// Multiplies by column-major matrices with w taken as 1. No perspective divide happens here; the
// caller must look at clip[3] first.
static void TransformToClip(const kaVec3 &src, const float modelView[16], const float projection[16], float clip[4]) {
	float eye[4];
	for (int i = 0; i < 4; i++) {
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
	// Divides by clip[3], so callers must rule out zero and negative values. In a viewport 640
	// wide, an x of 0.5 after the divide becomes 0.5 * 1.5 * 640 = 480, measured from the
	// viewport's own edge.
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

// Clips the light's frustum faces to the view and bounds what is left, which copes with volumes
// that reach behind the eye where plain vertex projection cannot.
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
		// Faces with the eye on or in front of their plane are skipped. The faces seen from their
		// inner side cover the same outline of a convex volume.
		if (light->frustumPlanes[i].Distance(view->request.origin) >= 0.0f) {
			continue;
		}
		// Clipping changes the winding, so it works on a copy and the light's own faces survive
		// for other views.
		kaFixedWinding w(*source);
		if (w.GetNumPoints() != source->GetNumPoints()) {
			continue; // the copy could not grow
		}
		bool clippedAway = false;
		for (int j = 0; j < 5; j++) {
			// The view's planes point outwards, hence the negation: the clip is to keep the side
			// inside the view.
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
			// The floor keeps the divide finite and positive for points that end up at the eye
			// plane after clipping.
			if (clip[3] <= 0.01f) {
				clip[3] = 0.01f;
			}
			AddClampedWindowPoint(rect, view, clip);
		}
	}
	rect.Expand();
	return rect;
}

// Chooses between three methods: projecting the oriented box of a point light, clipping the
// frustum faces, or projecting the frustum's vertices. Where it cannot compute anything it returns
// the record's present rectangle, so intersecting with the result changes nothing.
kaScreenRect R_CalcLightScissorRectangle(viewLight_s *vl) {
	const viewDef_s *view = tr.viewDef;
	const kaRenderLightLocal *light = vl->def;
	if (view == nullptr || light == nullptr) {
		return vl->clipRect;
	}
	if (light->parms.isPointLight && !tr.skipEntityCulling) {
		const kaBox box(light->parms.origin, light->parms.lightRadius, light->parms.axis);
		kaBounds bounds;
		if (!view->viewVolume.ProjectionBounds(box, bounds)) {
			return vl->clipRect;
		}
		return R_ScreenRectFromViewFrustumBounds(bounds);
	}
	const int clippedMode = r_useClippedLightScissors.GetInteger();
	// Mode 2 clips the faces straight away, mode 1 only once a vertex proves unprojectable, and
	// other values settle for the full viewport in that case.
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
			// A vertex this close to the eye, or behind it, would project to a huge or mirrored
			// position, so a single one abandons the projected rectangle.
			if (clip[3] <= 1.0f) {
				c_clippedLight++;
				if (clippedMode == 1) {
					return R_ClippedLightScissorRectangle(vl);
				}
				rect.left = 0;
				rect.bottom = 0;
				// Coordinates are inclusive: a viewport 1280 wide covers 0 to 1279.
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

// Builds a surface in frame memory and pushes it at the head of the given chain. False means the
// chain is untouched, and AddPrelightShadow depends on that before it records its bits.
bool R_LinkLightSurf(const drawSurf_s **chain, const srfTriangles_s *tri, const viewEntity_s *space,
                     const kaRenderLightLocal *light, const kaMaterial *material, const kaScreenRect &scissor, bool flag,
                     const srfTriangles_s *altTriangles) {
	const int limit = r_limitBatchSize.GetInteger();
	if (limit > 0 && tri != nullptr && tri->numIndexes <= limit &&
	    (altTriangles == nullptr || altTriangles->numIndexes <= limit)) {
		return false;
	}
	viewDef_s *view = tr.viewDef;
	// A null space stands for the world, whose geometry needs no entity transform.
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
		surf->registers = constant != nullptr ? constant : R_SetupDrawSurfShaderRegisters(space, nullptr, material);
		if (!tr.cpuLightVectors && !r_skipSpecular.GetBool() && light != nullptr && view != nullptr) {
			R_SpecularTexGen(surf, light->globalLightOrigin, view->request.origin);
			// Without specular coordinates the surface is abandoned before it is linked, so no
			// half-built one reaches the chain.
			if (surf->texGenCoords == nullptr) {
				return false;
			}
		}
	}
	surf->nextInChain = *chain;
	*chain = surf;
	return true;
}

// The reference sound of an entity or light, in sound world 1; none for handle 0.
kaSoundEmitter *R_ReferenceSoundEmitter(int handle) {
	if (handle == 0 || soundSystem == nullptr) {
		return nullptr;
	}
	kaSoundWorld *world = soundSystem->GetSoundWorldFromId(1);
	return world != nullptr ? world->EmitterForIndex(handle) : nullptr;
}

// Visits the entities that share an area with the light and makes sure each accepted pair has an
// interaction. An entity spanning several of those areas turns up repeatedly, and the lookup for
// an existing interaction keeps it from getting a second one.
void kaRenderWorldLocal::CreateLightDefInteractions(kaRenderLightLocal *light) {
	const kaMaterial *lightMaterial = light->activeLightMaterial;
	const bool lightCastsShadows = lightMaterial != nullptr && lightMaterial->LightCastsShadows();
	const viewDef_s *view = tr.viewDef;
	for (areaReference_s *lref = light->lightRefs; lref != nullptr; lref = lref->ownerNext) {
		portalArea_s *area = lref->refArea;
		if (area == nullptr) {
			continue;
		}
		// The area's own entityRefs node is the head of a circular list and carries no entity, so
		// the walk ends on returning to it.
		for (areaReference_s *eref = area->entityRefs.areaNext; eref != &area->entityRefs; eref = eref->areaNext) {
			kaRenderEntityLocal *entity = eref->refEntity;
			if (entity == nullptr) {
				continue;
			}
			if (view != nullptr && entity->viewCount != tr.viewCount) {
				// An entity out of view matters only for the shadow it may cast into it.
				if (!lightCastsShadows) {
					continue;
				}
				// An id of 0 means no suppression. r_skipSuppress turns off both tests.
				if (!r_skipSuppress.GetBool() &&
				    ((entity->parms.noShadowInViewId != 0 && entity->parms.noShadowInViewId == view->request.viewID) ||
				     (entity->parms.noShadowFromLightId != 0 &&
				      entity->parms.noShadowFromLightId == light->parms.lightNumber))) {
					continue;
				}
			}
			// Once all interactions have been generated up front, an entity limited to static ones
			// gets no new interaction at run time.
			if (entity->parms.staticInteractionsOnly && generateAllInteractionsCalled) {
				continue;
			}
			kaInteraction *inter = nullptr;
			if (r_useInteractionTable.GetBool() && interactionTable != nullptr && light->index >= 0 &&
			    light->index < interactionTableHeight && entity->index >= 0 && entity->index < interactionTableWidth) {
				// One row per light and one column per entity: with a width of 1000, light 2 and
				// entity 5 share slot 2005. Indices outside the table use the entity's interaction
				// list instead.
				inter = interactionTable[light->index * interactionTableWidth + entity->index];
			} else {
				for (inter = entity->firstInteraction; inter != nullptr; inter = inter->entityNext) {
					if (inter->lightDef == light) {
						break;
					}
				}
			}
			if (inter != nullptr) {
				// An empty interaction records that the pair does not touch. A non-empty one
				// brings the entity into the view even if it was not seen itself, because its
				// shadow may be.
				if (!inter->IsEmpty()) {
					R_SetEntityDefViewEntity(entity);
				}
				continue;
			}
			// Allocated before the cull on purpose of the result: an emptied interaction is kept,
			// so later views skip the box test for this pair.
			inter = kaInteraction::AllocAndLink(entity, light);
			float localMatrix[16];
			const float *matrix = localMatrix;
			// The matrix in the entity's record is reused only when the record belongs to this
			// view; otherwise it is built locally, without creating a record for an entity that
			// may be culled.
			if (entity->viewCount == tr.viewCount && entity->viewEntity != nullptr) {
				matrix = entity->viewEntity->modelMat;
			} else {
				R_AxisToModelMatrix(entity->parms.axis, entity->parms.origin, localMatrix);
			}
			if (R_CullLocalBox(entity->referenceBounds, matrix, 6, light->frustumPlanes)) {
				inter->MakeEmpty();
			} else {
				R_SetEntityDefViewEntity(entity);
			}
		}
	}
}

// A light is dropped from the view: off its list, and its record no longer valid for the view.
static void DropViewLight(viewDef_s *view, viewLight_s **link, viewLight_s *vl) {
	*link = vl->next;
	// No view carries the number -1, so the next R_SetLightDefViewLight builds a new record
	// instead of returning the one just unlinked.
	const_cast<kaRenderLightLocal *>(vl->def)->viewCount = -1;
	(void)view;
}

// Must run after the view's lights are linked and before their interaction surfaces are used. Each
// light either passes through all steps or is unlinked at the first one that rules it out.
void R_AddLightSurfaces() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	// link addresses the pointer that leads to the current record, so a light can be removed
	// without tracking its predecessor. After a drop link stays put, as it already leads to the
	// next light.
	viewLight_s **link = reinterpret_cast<viewLight_s **>(const_cast<viewLight_s **>(&view->lights));
	while (*link != nullptr) {
		viewLight_s *vl = *link;
		kaRenderLightLocal *light = const_cast<kaRenderLightLocal *>(vl->def);
		const kaMaterial *material = vl->lightMaterial;
		if (material == nullptr) {
			common->Error("R_AddLightSurfaces: NULL lightShader");
		}
		bool probe = false;
		// A material with a specular probe is kept only as a non-parallel point light with both
		// settings on. It is dropped otherwise, never treated as an ordinary light.
		if (material->SpecularProbe().present && (material->GetMaterialFlags() & MTL_DEFAULTED) == 0) {
			if (r_rendererModernQuality.GetBool() && r_rendererReflectionProbes.GetBool() && vl->isPoint &&
			    !vl->isParallel) {
				probe = true;
			} else {
				DropViewLight(view, link, vl);
				continue;
			}
		}
		const int v = view->request.viewID;
		const int s = light->parms.hiddenInViewId;
		const int a = light->parms.onlyInViewId;
		bool suppressed = false;
		// Capture mode turns the rule round: a light limited to view 3 is dropped in view 3
		// whatever r_skipSuppress says, and in other numbered views unless r_skipSuppress is set.
		if (tr.captureMode && a != 0 && v != 0) {
			suppressed = a == v || !r_skipSuppress.GetBool();
		} else if (!r_skipSuppress.GetBool()) {
			// Normally a light goes if it is hidden in this view or limited to a different one.
			// With onlyInViewId 3 it survives in view 3 and is dropped in views 0 and 5.
			suppressed = (s != 0 && s == v) || (a != 0 && a != v);
		}
		if (suppressed) {
			DropViewLight(view, link, vl);
			continue;
		}
		// The predefined registers are written whatever the material's count.
		const int count = material->GetNumRegisters() > EXP_REG_NUM_PREDEFINED ? material->GetNumRegisters()
		                                                                        : EXP_REG_NUM_PREDEFINED;
		float *registers = static_cast<float *>(R_FrameAlloc(count * static_cast<int>(sizeof(float))));
		material->EvaluateRegisters(registers, light->parms.materialParms, view,
		                            R_ReferenceSoundEmitter(light->parms.soundEmitterIndex));
		vl->registers = registers;

		// Looks for an enabled stage with some colour, because a black light adds nothing. Fog
		// lights, blend lights and probes are exempt from the test.
		if (!probe && !material->IsFogLight() && !material->IsBlendLight()) {
			bool lit = false;
			for (int i = 0; i < material->GetNumStages() && !lit; i++) {
				const shaderStage_t *stage = material->GetStage(i);
				const int condition = stage->conditionRegister;
				if (condition < 0 || condition >= count || registers[condition] == 0.0f) {
					continue;
				}
				for (int c = 0; c < 3; c++) {
					const int reg = stage->colorRegisters[c];
					if (reg < 0 || reg >= count) {
						continue;
					}
					// Written into the array that vl->registers already points at, so later
					// readers see the change: 0.0005 and negative values become exactly 0, while
					// 0.5 marks the light as lit.
					if (registers[reg] < 0.001f) {
						registers[reg] = 0.0f;
					} else if (registers[reg] > 0.0f) {
						lit = true;
					}
				}
			}
			if (!lit) {
				DropViewLight(view, link, vl);
				continue;
			}
		}
		if (r_useLightScissors.GetBool()) {
			const kaScreenRect scissor = R_CalcLightScissorRectangle(vl);
			vl->clipRect.Intersect(scissor);
			if (r_showLightScissors.GetBool()) {
				R_ShowColoredScreenRect(vl->clipRect, light->index);
			}
		}
		// A probe is counted and keeps its place in the list, but gets no jitter and no
		// interactions.
		if (probe) {
			tr.frameCounters[FC_VIEW_LIGHTS]++;
			link = &vl->next;
			continue;
		}
		// Moves only the record's origin. The interactions below are still culled against the
		// definition's unmoved planes.
		R_JitterViewLightOrigin(vl, r_lightSourceRadius.GetFloat());
		if (light->world != nullptr) {
			light->world->CreateLightDefInteractions(light);
		}
		tr.frameCounters[FC_VIEW_LIGHTS]++;
		// The fog light's frustum mesh needs vertex data in the cache, so it is created and
		// touched for this frame.
		if (material->IsFogLight() && light->frustumTris != nullptr) {
			R_CreateAmbientCache(light->frustumTris, false);
			R_TouchVertexCache(light->frustumTris->vertexCacheEntry);
		}
		link = &vl->next;
	}
}

// The order of the tests matters: the pointer may be stale, so the manager is asked whether it
// knows the model before anything is called on it.
bool R_IsUsablePrelightModel(kaRenderModel *model) {
	return model != nullptr && renderModelManager != nullptr && renderModelManager->ContainsModel(model) &&
	       !model->IsDefaultModel();
}

// An all-ones pointer is a marker distinct from null. It must never be dereferenced, and
// AddPrelightShadow turns it into null before use.
static kaRenderModel *const VIEW_PRELIGHT_NONE = reinterpret_cast<kaRenderModel *>(~static_cast<uintptr_t>(0));

// The prelight shadow of one view light, then the merge of its pending shadow flags.
static void AddPrelightShadow(viewLight_s *vl) {
	// The early exits differ: most still merge the pending shadow flags, but a light that will use
	// shadow maps, or whose prelight volume is out of view, returns without doing so.
	kaRenderLightLocal *light = const_cast<kaRenderLightLocal *>(vl->def);
	auto merge = [vl] { vl->shadowFlags |= vl->pendingShadowFlags; };
	if (light == nullptr || !r_useOptimizedShadows.GetBool()) {
		merge();
		return;
	}
	if (light->prelightModel == VIEW_PRELIGHT_NONE) {
		light->prelightModel = nullptr;
	}
	kaRenderModel *model = light->prelightModel;
	if (model == nullptr) {
		merge();
		return;
	}
	if (!R_IsUsablePrelightModel(model)) {
		common->DWarning("R_ViewLightPrelightModel: discarding stale prelight model pointer for lightDef %d",
		                 light->index);
		light->prelightModel = nullptr;
		merge();
		return;
	}
	if (R_ShadowMapLightWillUseShadowMaps(light, true)) {
		return;
	}
	if (model->NumSurfaces() < 1) {
		common->Error("no surfs in prelight model '%s'", model->Name());
	}
	srfTriangles_s *tri = model->Surface(0)->geometry;
	if (tri == nullptr) {
		common->Error("R_AddLightSurfaces: prelight model '%s' without geometry", model->Name());
	}
	if (tri->shadowVerts == nullptr && tri->packedMeshRef == nullptr) {
		common->Error("R_AddLightSurfaces: prelight model '%s' without shadowVertexes", model->Name());
	}
	const viewDef_s *view = tr.viewDef;
	if (r_useShadowCulling.GetBool() && view != nullptr) {
		static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		// The identity matrix means the bounds are taken as world coordinates. A volume fully
		// outside one of five view planes clears the pending flags and prelight bits, so neither
		// can be merged later.
		if (R_CullLocalBox(tri->bounds, identity, 5, view->frustumPlanes)) {
			vl->pendingShadowFlags = 0;
			vl->prelightShadowBits = 0;
			return;
		}
	}
	// Geometry with a packed mesh skips the private shadow and index caches.
	if (tri->packedMeshRef == nullptr) {
		if (tri->shadowCacheEntry == nullptr) {
			R_CreatePrivateShadowCache(tri);
			// If the shadow cache could not be created there is nothing to link, yet the flags are
			// still merged.
			if (tri->shadowCacheEntry == nullptr) {
				merge();
				return;
			}
		}
		// The upper limit keeps the byte count within an int for indexes of up to four bytes.
		if (tri->indexCacheEntry == nullptr && r_useIndexBuffers.GetBool() && tri->indexes != nullptr && tri->numIndexes < INT32_MAX / 4 &&
		    tri->numIndexes > 0) {
			vertexCache.Alloc(tri->indexes, tri->numIndexes * static_cast<int>(sizeof(glIndex_t)),
			                  &tri->indexCacheEntry, true);
		}
		R_TouchVertexCache(tri->shadowCacheEntry);
		R_TouchVertexCache(tri->indexCacheEntry);
	}
	// Null space and null material link the volume as world geometry without registers or specular
	// coordinates.
	const bool linked = R_LinkLightSurf(&vl->globalShadows, tri, nullptr, light, nullptr, vl->clipRect, true, nullptr);
	merge();
	if (linked) {
		vl->linkedPrelightBits |= vl->prelightShadowBits & 3;
	}
}

static void UnionChainScissors(kaScreenRect &rect, const drawSurf_s *chain) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		rect.Union(surf->clipRect);
	}
}

static void IntersectChainScissors(const drawSurf_s *chain, const kaScreenRect &rect) {
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		const_cast<drawSurf_s *>(surf)->clipRect.Intersect(rect);
	}
}

// Three passes whose order counts: prelight shadows are attached, shadows of lights that light
// nothing are removed, and the remaining scissors are tightened. The interaction chains must be
// complete beforehand.
void R_RemoveUnecessaryViewLights() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	for (viewLight_s *vl = const_cast<viewLight_s *>(view->lights); vl != nullptr; vl = vl->next) {
		if (!R_ShadowMapsNeedPerSurfaceStencilVolumes(vl->def)) {
			AddPrelightShadow(vl);
		}
	}
	for (viewLight_s *vl = const_cast<viewLight_s *>(view->lights); vl != nullptr; vl = vl->next) {
		// With no lit surface there is nothing for a shadow to fall on. This follows the prelight
		// pass so that a volume linked there is dropped as well.
		if (vl->localInteractions == nullptr && vl->globalInteractions == nullptr &&
		    vl->translucentInteractions == nullptr) {
			vl->globalShadows = nullptr;
			vl->localShadows = nullptr;
			for (const drawSurf_s *viewLight_s::*chain : shadowMapCasterChains) {
				vl->*chain = nullptr;
			}
		}
	}
	if (!r_useShadowSurfaceScissor.GetBool()) {
		return;
	}
	for (viewLight_s *vl = const_cast<viewLight_s *>(view->lights); vl != nullptr; vl = vl->next) {
		if (vl->lightMaterial == nullptr || !vl->lightMaterial->LightCastsShadows()) {
			continue;
		}
		kaScreenRect rect;
		rect.Clear();
		// Each shadow chain is cut to the lit surfaces gathered so far, in this order.
		UnionChainScissors(rect, vl->globalInteractions);
		// At this point the rectangle covers the global interactions alone, so local shadows are
		// cut to those. Global shadows are cut after the local interactions have joined in.
		IntersectChainScissors(vl->localShadows, rect);
		UnionChainScissors(rect, vl->localInteractions);
		IntersectChainScissors(vl->globalShadows, rect);
		UnionChainScissors(rect, vl->translucentInteractions);
		// Translucent surfaces widen only the light's own rectangle, since both shadow chains have
		// been cut by now.
		vl->clipRect.Intersect(rect);
	}
}

// ---- The shadow-map atlas ----

int R_ShadowMapAtlasSize() {
	// The setting is clamped to 2048 to 16384 and then to the hardware limit: 1000 becomes 2048,
	// and 8192 on hardware limited to 4096 becomes 4096. An unreported limit counts as 4096.
	int maxTexture = glConfig.maxTextureSize;
	if (maxTexture < 1) {
		maxTexture = 4096;
	}
	int setting = r_shadowMapAtlasSize.GetInteger();
	setting = setting < 2048 ? 2048 : (setting > 16384 ? 16384 : setting);
	return maxTexture < setting ? maxTexture : setting;
}

static const int MAX_ATLAS_REQUESTS = 64;

// Collects one request per light that needs a projected map. Without assign it asks for the
// smallest tile and two maps, a bound usable before the chains are built; with assign it asks for
// the full tile and counts maps from the chains. Either output may be null.
int R_ShadowMapGatherAtlasRequests(const viewLight_s *lights, bool assign, int atlasSize, shadowMapAtlasRequest_s *out,
                                   viewLight_s **lightsOut) {
	int count = 0;
	for (const viewLight_s *vl = lights; vl != nullptr; vl = vl->next) {
		const kaRenderLightLocal *light = vl->def;
		if (light == nullptr || vl->lightMaterial == nullptr || !vl->lightMaterial->LightCastsShadows()) {
			continue;
		}
		if (!R_ShadowMapsNeedPerSurfaceStencilVolumes(light)) {
			continue;
		}
		const shadowMapLightClassification_s lightClass = R_ClassifyShadowMapLight(vl);
		// The atlas holds 2D maps only: a cube light takes no request.
		if (!lightClass.usesProjectedMap) {
			continue;
		}
		const int cells = lightClass.cascadeCount < 1 ? 1 : (lightClass.cascadeCount > 2 ? 2 : lightClass.cascadeCount);
		const int tile = R_ShadowMapProjectedTileSize(nullptr, cells, atlasSize);
		if (tile <= 0) {
			continue;
		}
		int need = 2;
		if (assign) {
			const bool receivers = vl->globalInteractions != nullptr ||
			                       (r_shadowMapTranslucentReceivers.GetBool() && vl->translucentInteractions != nullptr);
			if (receivers) {
				const bool localCasters = vl->staticLocalCasters != nullptr || vl->dynamicLocalCasters != nullptr ||
				                          vl->translucentLocalCasters != nullptr;
				// Two maps are needed only when local interactions and local casters both exist
				// next to the other receivers; if either is absent, one is enough. A light with no
				// receivers at all was of no interest and is skipped below.
				need = localCasters || vl->localInteractions == nullptr ? 1 + (vl->localInteractions != nullptr ? 1 : 0)
				                                                        : 1;
			} else if (vl->localInteractions == nullptr) {
				continue;
			} else {
				need = 1;
			}
		}
		// Callers size their arrays to this limit. A 65th request yields -1, which both callers
		// treat as failure instead of working with a partial list.
		if (count >= MAX_ATLAS_REQUESTS) {
			return -1;
		}
		// A light without a projected extent (a distant point or a parallel light) keeps its tile longest.
		float extent = 1e30f;
		if (!light->parms.isPointLight) {
			const float right = light->parms.projRight.Length();
			const float up = light->parms.projUp.Length();
			// Twice the longer of right and up, scaled from the target out to the end: right 100,
			// up 50, target 200 and end 400 give 200 * 2 = 400.
			extent = 2.0f * (right > up ? right : up);
			const float target = light->parms.projTarget.Length();
			const float end = light->parms.projEnd.Length();
			if (target > 0.0f && end > target) {
				extent *= end / target;
			}
			// Vectors too long to measure give no extent either.
			if (!std::isfinite(extent)) {
				extent = 1e30f;
			}
		}
		const int minTile = R_ShadowMapAtlasMinTileSize(tile);
		if (out != nullptr) {
			out[count] = {assign ? tile : minTile, minTile, cells, need, extent};
		}
		if (lightsOut != nullptr) {
			lightsOut[count] = const_cast<viewLight_s *>(vl);
		}
		count++;
	}
	return count;
}

// Remembers the answer for one view in one frame. The frame number is part of the key because a
// later view may sit at the same address.
static const viewDef_s *s_atlasAnswerView = nullptr;
static int s_atlasAnswerFrame = -1;
static bool s_atlasAnswer = false;
static int s_atlasComputations = 0;

int R_ShadowMapAtlasHoldsViewComputations() {
	return s_atlasComputations;
}

bool R_ShadowMapAtlasHoldsView() {
	// Falls back to the back end's view when the front end has none set.
	const viewDef_s *view = tr.viewDef != nullptr ? tr.viewDef : backEnd.viewDef;
	if (view == nullptr) {
		return false;
	}
	if (view == s_atlasAnswerView && tr.frameCount == s_atlasAnswerFrame) {
		return s_atlasAnswer;
	}
	s_atlasComputations++;
	s_atlasAnswerView = view;
	s_atlasAnswerFrame = tr.frameCount;
	const int size = R_ShadowMapAtlasSize();
	shadowMapAtlasRequest_s requests[MAX_ATLAS_REQUESTS];
	const int count = R_ShadowMapGatherAtlasRequests(view->lights, false, size, requests, nullptr);
	// Too many requests count as not fitting, and the negative count never reaches the fitting
	// function.
	s_atlasAnswer = count >= 0 && R_ShadowMapFitAtlasTiles(size, requests, count);
	return s_atlasAnswer;
}

void R_ShadowMapAssignAtlasTiles(viewDef_s *view) {
	if (view == nullptr || !r_shadows.GetBool() || !r_useShadowMap.GetBool()) {
		return;
	}
	const int size = R_ShadowMapAtlasSize();
	shadowMapAtlasRequest_s requests[MAX_ATLAS_REQUESTS];
	viewLight_s *lights[MAX_ATLAS_REQUESTS];
	const int count = R_ShadowMapGatherAtlasRequests(view->lights, true, size, requests, lights);
	if (count < 1) {
		return;
	}
	// If the tiles cannot be fitted, no light is touched and each keeps the atlasTileSize it had.
	if (!R_ShadowMapFitAtlasTiles(size, requests, count)) {
		return;
	}
	// requests and lights are parallel arrays, so the fitting step may change sizes but must leave
	// the order alone.
	for (int i = 0; i < count; i++) {
		lights[i]->atlasTileSize = requests[i].size;
	}
}

// Answers true only when every condition for replacing stencil shadows holds; any doubt gives
// false. AddPrelightShadow leaves out the prelight volume on true, so a wrong true would cost the
// light that shadow.
bool R_ShadowMapLightWillUseShadowMaps(const kaRenderLightLocal *light, bool checkSubview) {
	// A per-view update limit of 1 or more also gives false, whatever the light.
	if (!r_shadowMapSkipStencilShadows.GetBool() || !r_useShadowMap.GetBool() || !r_shadows.GetBool() ||
	    r_shadowMapMaxUpdatesPerView.GetInteger() >= 1) {
		return false;
	}
	if (checkSubview && tr.viewDef != nullptr && tr.viewDef->subview && r_shadowMapSubviewPolicy.GetInteger() > 0) {
		return false;
	}
	if (light == nullptr || light->stencilFallback || light->parms.noShadows || light->parms.noInteractionShadows) {
		return false;
	}
	const kaMaterial *material = light->activeLightMaterial;
	if (material == nullptr || material->IsAmbientLight() || !material->LightCastsShadows()) {
		return false;
	}
	if (glConfig.maxTextureUnits <= 5 || glConfig.maxTextureImageUnits <= 5) {
		return false;
	}
	if (light->parms.isPointLight && !light->parms.isParallel) {
		if (!R_ShadowMapUsesDistantPointProjection(light->parms)) {
			// Cube depth maps need cube maps; no finer capability is known yet.
			if (!r_shadowMapPointLights.GetBool() || !glConfig.hasCubeMap) {
				return false;
			}
			// Cube maps live outside the atlas, so this path does not ask whether the atlas has
			// room.
			return RB_ShadowMapResourcesKnownGood(1);
		}
		if (!r_shadowMapPointLights.GetBool()) {
			return false;
		}
	}
	// The atlas must hold the whole view, not just this light, so one view that overflows it gives
	// false for all its projected lights.
	return R_ShadowMapAtlasHoldsView() && RB_ShadowMapResourcesKnownGood(0);
}
