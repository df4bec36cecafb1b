/*
 * Turns the current view's entities into draw surfaces, then collects outline surfaces for listed
 * entities that are not yet in the view. Both passes first obtain the entity's model; a dynamic
 * one is instantiated for the frame and shared by that frame's views. A surface goes on a list
 * only after its material is settled and its vertex data is cached. The lists live in frame memory
 * and hang on tr.viewDef, whose matrices, frustum planes and entity list must be ready beforehand.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

// Ordinary instances are built with every surface flag but this one, and collision instances with
// this one alone.
static const int SURFACE_MASK_COLLISION = 64;

kaRenderModel *R_EntityDefDynamicModel(kaRenderEntityLocal *def, bool collisionSurfaces) {
	bool changed = false;
	if (def->parms.updateCallback != nullptr) {
		changed = R_IssueEntityDefCallback(def);
	}
	kaRenderModel *model = def->parms.hModel;
	if (model == nullptr) {
		common->Error("R_EntityDefDynamicModel: NULL model");
	}
	model->SetViewEntity(def->viewEntity);
	if (model->IsDynamicModel() == 0) {
		// A static model is drawn directly, and the emptied slot makes AddEntitySurfaces fall back
		// to hModel.
		def->dynamicModel = nullptr;
		def->dynamicModelFrameCount = 0;
		def->collisionModel = nullptr;
		return model;
	}
	if (changed) {
		// A change reported by the callback drops the instance even within a frame. Without one,
		// kind 2 is dropped when the frame is new, while other dynamic kinds go straight to the
		// rebuild test below.
		R_ClearEntityDefDynamicModel(def);
	} else if (model->IsDynamicModel() == 2 && def->dynamicModelFrameCount != tr.frameCount) {
		R_ClearEntityDefDynamicModel(def);
	}
	if (collisionSurfaces && model->HasCollisionSurface(&def->parms)) {
		// The collision-surface instance shares the definition's two slots for it.
		if (def->collisionModel != nullptr) {
			return reinterpret_cast<kaRenderModel *>(def->collisionModel);
		}
		kaRenderModel *collision = model->InstantiateDynamicModel(
		    &def->parms, tr.viewDef, reinterpret_cast<kaRenderModel *>(def->cachedCollisionModel),
		    SURFACE_MASK_COLLISION);
		def->collisionModel = reinterpret_cast<kaTraceModel *>(collision);
		def->cachedCollisionModel = reinterpret_cast<kaTraceModel *>(collision);
		return collision;
	}
	// A second view in the same frame finds a matching frame stamp and reuses the instance.
	// Otherwise the previous cached instance is handed to the rebuild, and the entity's
	// interaction surfaces are freed first.
	if (def->dynamicModel == nullptr || def->dynamicModelFrameCount != tr.frameCount) {
		kaRenderModel *cached = const_cast<kaRenderModel *>(static_cast<const kaRenderModel *>(def->cachedDynamicModel));
		R_FreeEntityInteractionSurfaces(def);
		kaRenderModel *instance = model->InstantiateDynamicModel(&def->parms, tr.viewDef, cached, ~SURFACE_MASK_COLLISION);
		def->cachedDynamicModel = instance;
		if (instance != nullptr) {
			// A fresh instance carries the overlay surfaces of its last build, or none.
			if (def->overlay != nullptr && !r_skipOverlays.GetBool()) {
				def->overlay->AddOverlaySurfacesToModel(instance);
			} else {
				kaRenderModelOverlay::RemoveOverlaySurfacesFromModel(instance);
			}
			if (r_checkBounds.GetBool()) {
				const kaBounds b = instance->Bounds(&def->parms);
				const kaBounds &r = def->referenceBounds;
				if (b[0].x < r[0].x - 1.0f || b[0].y < r[0].y - 1.0f || b[0].z < r[0].z - 1.0f ||
				    b[1].x > r[1].x + 1.0f || b[1].y > r[1].y + 1.0f || b[1].z > r[1].z + 1.0f) {
					common->Printf("entity %i dynamic model exceeded reference bounds\n", def->index);
				}
			}
			def->dynamicModel = instance;
			def->dynamicModelFrameCount = tr.frameCount;
			if (cached != nullptr) {
				def->cachedDynamicModelFrame = tr.frameCount;
			}
			if (r_useRepeatedStateReuse.GetBool() && def->parms.jointCount > 0 && def->parms.jointMats != nullptr) {
				def->jointHash = R_HashJointMatrices(def->parms.jointCount, def->parms.jointMats);
				def->jointHashValid = true;
			} else {
				def->jointHashValid = false;
			}
		} else {
			def->dynamicModel = nullptr;
			// The stamp does not stop another attempt: with dynamicModel null the test above
			// passes again on the next call, even in this frame.
			def->dynamicModelFrameCount = tr.frameCount;
			if (cached != nullptr) {
				def->cachedDynamicModelFrame = tr.frameCount;
			}
			def->jointHashValid = false;
			return nullptr;
		}
	}
	kaRenderModel *dynamic = const_cast<kaRenderModel *>(static_cast<const kaRenderModel *>(def->dynamicModel));
	// The value depends on the current view, so it is worked out for a reused instance too and
	// overwrites the one from the last view. At a device z of 0.9 and a model hack of 2 the result
	// is (1 - 0.9) * 2 = 0.2.
	if (model->DepthHack() != 0.0f && tr.viewDef != nullptr) {
		kaPlane eye;
		kaPlane clip;
		R_TransformModelToClip(def->parms.origin, tr.viewDef->worldEntity.modelViewMat, tr.viewDef->projectionMat, eye,
		                       clip);
		kaVec3 ndc;
		R_TransformClipToDevice(clip, tr.viewDef, ndc);
		def->parms.depthHack = (1.0f - ndc.z) * model->DepthHack();
	}
	return dynamic;
}

// The material a surface of the entity draws with, after its skin and the global override.
static const kaMaterial *EntitySurfaceMaterial(const kaRenderEntityLocal *def, const kaMaterial *material) {
	material = R_RemapShaderBySkin(material, def->parms.skin, def->parms.overrideMaterial);
	if (material != nullptr) {
		R_GlobalShaderOverride(&material);
	}
	return material;
}

// The vertex and index caches of a surface about to be drawn; false when they cannot be made.
static bool PrepareSurfaceCaches(srfTriangles_s *tri, const kaRenderEntityLocal *def, bool needsLighting) {
	if (tri->packedMeshRef == nullptr) {
		if (tri->verts == nullptr) {
			return false;
		}
		if (!R_CreateAmbientCache(tri, needsLighting)) {
			return false;
		}
		// The index cache is optional: when it is not made, the function still succeeds. The count
		// limit keeps the byte size inside an int for indexes of up to four bytes.
		if (tri->indexCacheEntry == nullptr && tri->indexes != nullptr && tri->numIndexes > 0 && tri->numIndexes < INT32_MAX / 4 &&
		    R_StaticIndexCacheAllowed(def)) {
			vertexCache.Alloc(tri->indexes, tri->numIndexes * static_cast<int>(sizeof(glIndex_t)),
			                  &tri->indexCacheEntry, true);
		}
	} else if (!R_CreatePackedSurfaceFrameCaches(tri, needsLighting, true)) {
		return false;
	}
	R_TouchVertexCache(tri->vertexCacheEntry);
	R_TouchVertexCache(tri->indexCacheEntry);
	return true;
}

// Relies on the order of the deform values: whatever lies from DFRM_SPRITE to DFRM_FLARE takes the
// view's rectangle instead of the entity's.
static bool MaterialDeformTakesViewScissor(const kaMaterial *material) {
	const int deform = material->Deform();
	return deform >= DFRM_SPRITE && deform <= DFRM_FLARE;
}

static void PrintBadBounds(const kaRenderModel *model, const kaMaterial *material, const srfTriangles_s *tri,
                           const kaBounds &reference) {
	// The bounds get one unit of slack on each side: with a maximum x of 10, a vertex at 10.5
	// passes and one at 11.5 is reported. The first bad vertex ends the check, so a surface prints
	// at most one line.
	const kaVec3 one(1.0f, 1.0f, 1.0f);
	const kaBounds triBounds(tri->bounds[0] - one, tri->bounds[1] + one);
	const kaBounds refBounds(reference[0] - one, reference[1] + one);
	for (int i = 0; i < tri->numVerts; i++) {
		if (!triBounds.ContainsPoint(tri->verts[i].xyz)) {
			common->Printf("bad tri->bounds on %s:%s\n", model->Name(), material->GetName());
			return;
		}
		if (!refBounds.ContainsPoint(tri->verts[i].xyz)) {
			common->Printf("bad referenceBounds on %s:%s\n", model->Name(), material->GetName());
			return;
		}
	}
}

// The surfaces of one visible entity; false when the entity is finished without its interactions.
static bool AddEntitySurfaces(viewEntity_s *v) {
	viewDef_s *view = tr.viewDef;
	kaRenderEntityLocal *def = const_cast<kaRenderEntityLocal *>(v->def);
	kaRenderModel *model = R_EntityDefDynamicModel(def, false);
	if (model == nullptr || model->NumSurfaces() <= 0) {
		return false;
	}
	// R_EntityDefDynamicModel has just set or cleared dynamicModel, so this picks the instance for
	// a dynamic model and hModel for a static one.
	kaRenderModel *source = def->dynamicModel != nullptr
	                            ? const_cast<kaRenderModel *>(static_cast<const kaRenderModel *>(def->dynamicModel))
	                            : def->parms.hModel;
	for (int i = 0; i < source->NumSurfaces(); i++) {
		const modelSurface_s *surface = source->Surface(i);
		if (surface == nullptr) {
			continue;
		}
		// Only IDs 0 to 31 have a bit in the mask: ID 5 tests the value 32. Surfaces with other
		// IDs cannot be hidden this way.
		if (surface->id >= 0 && surface->id < 32 && (def->parms.hiddenSurfaceMask & (1 << surface->id)) != 0) {
			continue;
		}
		if (r_singleSurface.GetInteger() >= 0 && r_singleSurface.GetInteger() != i) {
			continue;
		}
		srfTriangles_s *tri = surface->geometry;
		if (tri == nullptr || tri->numIndexes <= 0) {
			continue;
		}
		const kaMaterial *material = EntitySurfaceMaterial(def, surface->shader);
		if (material == nullptr || !material->IsDrawn()) {
			continue;
		}
		if (r_checkBounds.GetBool() && tri->verts != nullptr) {
			PrintBadBounds(source, material, tri, def->referenceBounds);
		}
		if (!tr.fullCaptureMode && R_CullLocalBox(tri->bounds, v->modelMat, 5, view->frustumPlanes)) {
			continue;
		}
		// Reached only past the culling test, so the stamp means that at least one drawable
		// surface was not culled.
		def->visibleCount = tr.viewCount;
		const kaScreenRect &scissor = MaterialDeformTakesViewScissor(material) ? view->clipRect : v->clipRect;
		// A stage that is not ambient calls for lighting data: with 5 stages of which 4 are
		// ambient, this is true.
		const bool needsLighting = material->GetNumStages() != material->GetNumAmbientStages();
		if (!PrepareSurfaceCaches(tri, def, needsLighting)) {
			// The rest of the entity, and its decals, wait for a view whose caches can be made.
			tr.frameCounters[FC_VIEW_ENTITIES]++;
			// True still lets the caller add the interactions, and surfaces already added stay.
			return true;
		}
		R_AddDrawSurf(tri, v, &def->parms, material, scissor, 0);
		// The extra pass draws the same triangles with the caches just prepared, and keeps the
		// scissor chosen for the base material.
		if (def->parms.extraPassMaterial != nullptr && !material->HasGui() && material->AllowOverlays()) {
			const kaMaterial *extra = def->parms.extraPassMaterial;
			R_GlobalShaderOverride(&extra);
			if (extra != nullptr && (extra->GetNumStages() > 0 || extra->HasGui())) {
				R_AddDrawSurf(tri, v, &def->parms, extra, scissor, 0);
			}
		}
		tri->viewCount = tr.viewCount;
	}
	for (kaRenderModelDecal *decal = def->decals; decal != nullptr; decal = decal->nextDecal) {
		decal->AddDecalDrawSurf(v);
	}
	tr.frameCounters[FC_VIEW_ENTITIES]++;
	return true;
}

int r_scissorCulledEntities = 0;

void R_AddModelSurfaces() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	int count = 0;
	for (const viewEntity_s *v = view->entities; v != nullptr; v = v->next) {
		count++;
	}
	// One slot is allocated even for an empty list. Sorting an array of pointers leaves the view's
	// own linked list in its order.
	viewEntity_s **sorted = static_cast<viewEntity_s **>(R_FrameAlloc((count > 0 ? count : 1) *
	                                                                   static_cast<int>(sizeof(viewEntity_s *))));
	int n = 0;
	for (const viewEntity_s *v = view->entities; v != nullptr; v = v->next) {
		sorted[n++] = const_cast<viewEntity_s *>(v);
	}
	std::qsort(sorted, static_cast<size_t>(count), sizeof(viewEntity_s *), R_QsortViewEntitiesByModel);
	// Surfaces put on the list before this step are dropped, so the steps that add more have to
	// come later, as the effects step does.
	view->surfaces = nullptr;
	view->surfaceCount = 0;
	view->surfaceCapacity = 0;

	const int screenWidth = glConfig.windowWidth;
	const int screenHeight = glConfig.windowHeight;
	for (int k = count - 1; k >= 0; k--) {
		viewEntity_s *v = sorted[k];
		if (v == nullptr || v->def == nullptr) {
			continue;
		}
		if (r_useEntityScissors.GetBool() && !tr.fullCaptureMode) {
			// Narrowing comes first, since the coverage and the empty test below work on the
			// result.
			v->clipRect.Intersect(R_CalcEntityScissorRectangle(v));
			if (r_showEntityScissors.GetBool()) {
				R_ShowColoredScreenRect(v->clipRect, v->def->index);
			}
		}
		v->screenCoverage = 0.0f;
		// Coverage averages the height and width fractions. On a 1280 x 720 screen, a rectangle
		// with differences of 640 across and 180 up gives 0.5 * (0.25 + 0.5) = 0.375.
		if (!v->clipRect.IsEmpty() && screenWidth > 0 && screenHeight > 0) {
			v->screenCoverage = 0.5f * (static_cast<float>(v->clipRect.top - v->clipRect.bottom) / screenHeight +
			                            static_cast<float>(v->clipRect.right - v->clipRect.left) / screenWidth);
		}
		if (r_lod_entities.GetBool() && v->screenCoverage < r_lod_entities_percent.GetFloat()) {
			// Clearing the rectangle drops the entity's own surfaces but not its interactions,
			// which are still walked below.
			v->clipRect.Clear();
		}
		bool considerInteractions = true;
		if (v->clipRect.IsEmpty()) {
			r_scissorCulledEntities++;
		} else {
			considerInteractions = AddEntitySurfaces(v);
		}
		if (!considerInteractions) {
			continue;
		}
		// Adding one may make it empty and move it to the tail, so the next is taken first.
		kaInteraction *next = nullptr;
		// Empty interactions sit at the tail, so the first one ends the walk. Only lights stamped
		// with the current view count take part.
		for (kaInteraction *inter = v->def->firstInteraction; inter != nullptr && !inter->IsEmpty(); inter = next) {
			next = inter->entityNext;
			if (inter->lightDef != nullptr && inter->lightDef->viewCount == tr.viewCount) {
				inter->AddActiveInteraction();
			}
		}
	}
}

// Runs after the visibility step, because a matching view count marks an entity as already in the
// view. An entity that passes gets its view entity here, after R_AddModelSurfaces has walked the
// list, so its ordinary surfaces are not added.
void R_AddThroughWorldOutlines() {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr) {
		return;
	}
	view->outlineSurfaces = nullptr;
	view->outlineSurfaceCount = 0;
	view->outlineSurfaceCapacity = 0;
	kaRenderWorldLocal *world = view->world;
	if (world == nullptr || r_skipPlayerVisibilityEffects.GetBool()) {
		return;
	}
	const int viewId = view->request.viewID;
	for (int e = 0; e < world->throughWorldOutlineEntities.Num(); e++) {
		const int index = world->throughWorldOutlineEntities[e];
		if (index < 0 || index >= world->entityDefs.Num()) {
			continue;
		}
		kaRenderEntityLocal *def = world->entityDefs[index];
		if (def == nullptr || def->parms.hModel == nullptr || (def->parms.visFlags & 2) == 0) {
			continue;
		}
		// The negated form refuses a NaN width or first parameter as well as zero and negative
		// ones.
		if (!(def->parms.visWidth > 0.0f && def->parms.visParms[0] > 0.0f)) {
			continue;
		}
		if (def->viewCount == tr.viewCount || r_skipEntities.GetBool()) {
			continue;
		}
		if (r_singleEntity.GetInteger() >= 0 && r_singleEntity.GetInteger() != index) {
			continue;
		}
		// A view ID of 0 on the entity means none: it must not match the views whose ID is 0.
		const int hiddenIn = def->parms.hiddenInViewId;
		const int onlyIn = def->parms.onlyInViewId;
		const int weaponIn = def->parms.weaponInViewId;
		if (!r_skipSuppress.GetBool()) {
			if (hiddenIn != 0 && hiddenIn == viewId) {
				continue;
			}
			// An entity limited to one view is outlined only there, and not at all in capture
			// mode. With onlyIn 3, view 3 passes and view 0 does not. weaponIn counts here only
			// when onlyIn is 0.
			if (onlyIn != 0) {
				if (onlyIn != viewId || tr.captureMode) {
					continue;
				}
			} else if (tr.captureMode && weaponIn != 0 && weaponIn == viewId) {
				continue;
			}
		} else if (tr.captureMode && ((onlyIn != 0 && onlyIn == viewId) || (weaponIn != 0 && weaponIn == viewId))) {
			continue;
		}
		if (!tr.fullCaptureMode) {
			float matrix[16];
			R_AxisToModelMatrix(def->parms.axis, def->parms.origin, matrix);
			if (R_CullLocalBox(def->referenceBounds, matrix, 5, view->frustumPlanes)) {
				continue;
			}
		}
		viewEntity_s *v = R_SetEntityDefViewEntity(def);
		// No entity scissor is computed for it, so its surfaces are clipped to the whole view.
		v->clipRect = view->clipRect;
		kaRenderModel *model = R_EntityDefDynamicModel(def, false);
		if (model == nullptr || model->NumSurfaces() <= 0) {
			continue;
		}
		for (int i = 0; i < model->NumSurfaces(); i++) {
			const modelSurface_s *surface = model->Surface(i);
			if (surface == nullptr) {
				continue;
			}
			if (surface->id >= 0 && surface->id < 32 && (def->parms.hiddenSurfaceMask & (1 << surface->id)) != 0) {
				continue;
			}
			if (r_singleSurface.GetInteger() >= 0 && r_singleSurface.GetInteger() != i) {
				continue;
			}
			srfTriangles_s *tri = surface->geometry;
			if (tri == nullptr || tri->numIndexes < 1) {
				continue;
			}
			const kaMaterial *material = EntitySurfaceMaterial(def, surface->shader);
			// Outlines take only plain surfaces that are not translucent: a deform, GUI, subview
			// or portal sky rules a material out, and so does a sort value of 100 or more.
			if (material == nullptr || !material->IsDrawn() || material->Coverage() == COVERAGE_TRANSLUCENT ||
			    material->Deform() != DFRM_NONE || material->HasGui() || material->HasSubview() ||
			    material->SuppressInSubview() || material->IsPortalSky() || material->GetSort() >= 100.0f) {
				continue;
			}
			// A failure ends this entity but keeps the surfaces already listed.
			if (!PrepareSurfaceCaches(tri, def, false)) {
				break;
			}
			if (view->outlineSurfaceCount == view->outlineSurfaceCapacity) {
				// Capacity goes 64, 128, 256 and so on. Each growth takes a new array from frame
				// memory and copies the pointers over; the old array is simply left behind.
				const int capacity = view->outlineSurfaceCapacity == 0 ? 64 : view->outlineSurfaceCapacity * 2;
				const drawSurf_s **list = static_cast<const drawSurf_s **>(
				    R_FrameAlloc(capacity * static_cast<int>(sizeof(drawSurf_s *))));
				if (view->outlineSurfaceCount > 0) {
					std::memcpy(static_cast<void *>(list), view->outlineSurfaces,
					            sizeof(drawSurf_s *) * static_cast<size_t>(view->outlineSurfaceCount));
				}
				view->outlineSurfaces = list;
				view->outlineSurfaceCapacity = capacity;
			}
			drawSurf_s *surf = static_cast<drawSurf_s *>(R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s))));
			new (surf) drawSurf_s;
			surf->triangles = tri;
			surf->entity = v;
			surf->surfMaterial = material;
			surf->clipRect = v->clipRect;
			surf->surfFlags = drawSurf_s::DSF_NO_MOTION;
			surf->sortKey = material->GetSort();
			// A material with constant registers lends them directly; otherwise they are set up
			// for this entity and its parameters.
			const float *constant = material->ConstantRegisters();
			surf->registers = constant != nullptr ? constant
			                                      : R_SetupDrawSurfShaderRegisters(v, &def->parms, material);
			const_cast<const drawSurf_s **>(view->outlineSurfaces)[view->outlineSurfaceCount++] = surf;
		}
	}
}
