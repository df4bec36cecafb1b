/*
 * Adds one interaction to the current view: its lit surfaces go to the light's interaction chains,
 * its shadows to the shadow-map caster lists, the stencil volume chains, or both. Early tests drop
 * interactions that cannot matter before any geometry is built; then each surface passes through a
 * light part and a separate shadow part. Results gather in the view light as chains, bit masks and
 * reject counts, while a shadow map that cannot cover a surface marks the light itself for stencil
 * fallback. The view's light and entity records must exist first, and the entity's draw surfaces
 * must be the last ones added to the view.
 */
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// As bits, 3 is 1 | 2: a global surface marks both bits in the view light's masks, and a local one
// marks bit 2 alone.
const int CLASS_GLOBAL = 3; // both shadow-map passes
const int CLASS_LOCAL = 2;  // the local receivers' pass only

bool LightShadowsAllowedByMaterial(const kaMaterial *lightMaterial) {
	if (lightMaterial == nullptr) {
		return true;
	}
	const int flags = lightMaterial->GetMaterialFlags();
	// The force flag is tested first, so it wins over the light's type and over MTL_NO_SHADOWS.
	if ((flags & MTL_FORCE_SHADOWS) != 0) {
		return true;
	}
	return !lightMaterial->IsFogLight() && !lightMaterial->IsAmbientLight() && !lightMaterial->IsBlendLight() &&
	       (flags & MTL_NO_SHADOWS) == 0;
}

bool HasPrelightModel(const kaRenderLightLocal *light) {
	return light->prelightModel != nullptr &&
	       light->prelightModel != reinterpret_cast<kaRenderModel *>(~static_cast<uintptr_t>(0));
}

// A copy of the triangles in frame memory that the frame's caches may point at without outliving it.
srfTriangles_s *FrameCopy(const srfTriangles_s *tri) {
	// Only the structure is copied. Its vertex and index arrays are still those of the source,
	// which must live through the frame.
	srfTriangles_s *copy = static_cast<srfTriangles_s *>(R_FrameAlloc(static_cast<int>(sizeof(srfTriangles_s))));
	std::memcpy(static_cast<void *>(copy), tri, sizeof(srfTriangles_s));
	return copy;
}

// The geometry a deform built for this view in place of an entity's model surface: the entity's
// draw surfaces were added just before its interactions. Null when the surface kept its own.
const srfTriangles_s *ViewDeformedGeometry(const viewDef_s *view, const viewEntity_s *ve, const srfTriangles_s *tri) {
	// Searches from the end and stops at the first surface of another entity, so it sees only the
	// latest run of surfaces. Adding another entity's surfaces in between would hide the deformed
	// geometry.
	for (int i = view->surfaceCount - 1; i >= 0; i--) {
		const drawSurf_s *surf = view->surfaces[i];
		if (surf->entity != ve) {
			break;
		}
		if (surf->preDeformTriangles == tri) {
			return surf->triangles;
		}
	}
	return nullptr;
}

// Whether the segment from a to b meets the bounds (slab test per axis).
bool SegmentCrossesBounds(const kaBounds &bounds, const kaVec3 &a, const kaVec3 &b) {
	// t0 to t1 is the part of the segment inside all slabs so far. Going 0 to 10 on two axes with
	// bounds 4..6 and 7..9, the parts are 0.4..0.6 and 0.7..0.9; t0 becomes 0.7, past t1 at 0.6,
	// and the segment misses.
	float t0 = 0.0f;
	float t1 = 1.0f;
	for (int i = 0; i < 3; i++) {
		const float d = b[i] - a[i];
		// Parallel to this slab: the division below would fail, and the segment lies either wholly
		// within the slab or wholly outside it.
		if (d == 0.0f) {
			if (a[i] < bounds[0][i] || a[i] > bounds[1][i]) {
				return false;
			}
			continue;
		}
		float near = (bounds[0][i] - a[i]) / d;
		float far = (bounds[1][i] - a[i]) / d;
		// A segment running towards lower coordinates meets the upper bound first, so the two are
		// swapped.
		if (near > far) {
			const float t = near;
			near = far;
			far = t;
		}
		t0 = near > t0 ? near : t0;
		t1 = far < t1 ? far : t1;
		if (t0 > t1) {
			return false;
		}
	}
	return true;
}

// The volume's shadow cache (and index cache); false when it cannot be made.
bool PrepareVolumeCaches(srfTriangles_s *volume, srfTriangles_s *ambient, const kaRenderEntityLocal *entity) {
	// A packed mesh needs nothing prepared here.
	if (volume->packedMeshRef != nullptr) {
		return true;
	}
	// A volume with its own shadow vertices gets its own cache; otherwise its indexes refer to the
	// ambient surface's shadow vertices, and it borrows that surface's cache.
	if (volume->shadowVerts != nullptr) {
		if (volume->shadowCacheEntry == nullptr) {
			R_CreatePrivateShadowCache(volume);
		}
		if (volume->shadowCacheEntry == nullptr) {
			return false;
		}
		R_TouchVertexCache(volume->shadowCacheEntry);
	} else {
		if (ambient->shadowCacheEntry == nullptr) {
			R_CreateVertexProgramShadowCache(ambient);
		}
		if (ambient->shadowCacheEntry == nullptr) {
			return false;
		}
		volume->shadowCacheEntry = ambient->shadowCacheEntry;
		R_TouchVertexCache(ambient->shadowCacheEntry);
	}
	// Index buffers are optional: when none is allowed or the allocation gives nothing, the
	// function still reports success.
	if (volume->indexCacheEntry == nullptr && volume->indexes != nullptr && volume->numIndexes > 0 &&
	    R_StaticIndexCacheAllowed(entity)) {
		vertexCache.Alloc(volume->indexes, volume->numIndexes * static_cast<int>(sizeof(glIndex_t)),
		                  &volume->indexCacheEntry, true);
	}
	R_TouchVertexCache(volume->indexCacheEntry);
	return true;
}

} // namespace

void kaInteraction::AddActiveInteraction() {
	kaRenderLightLocal *light = lightDef;
	kaRenderEntityLocal *entity = entityDef;
	viewDef_s *view = tr.viewDef;
	viewLight_s *vl = light->viewLight;
	viewEntity_s *ve = entity->viewEntity;
	if (view == nullptr || vl == nullptr || ve == nullptr) {
		return;
	}
	const kaMaterial *lightMaterial = light->activeLightMaterial;

	// 1. Probe lights light nothing directly.
	if (lightMaterial != nullptr && lightMaterial->SpecularProbe().present && !lightMaterial->IsDefaulted()) {
		return;
	}

	// The destructor runs at every return below this point, so each early exit that leaves the
	// interaction uncreated stamps it with this view's count. The two returns above come before it
	// and stamp nothing.
	struct recordDeferral_t {
		kaInteraction *inter;
		~recordDeferral_t() {
			if (inter->numSurfaces == -1) {
				inter->deferredViewCount = tr.viewCount;
			}
		}
	} recordDeferral{this};

	// 2 and 3. The shadow scissor.
	const bool hasShadows = !light->parms.noShadows && !light->parms.noInteractionShadows &&
	                        !entity->parms.castsNoShadow && LightShadowsAllowedByMaterial(lightMaterial);
	const bool pointNotParallel = light->parms.isPointLight && !light->parms.isParallel;
	kaScreenRect shadowScissor;
	shadowScissor.Clear();
	bool shadowScissorEmpty = false;
	// Without shadows the interaction can only add light within the entity's rectangle, so an
	// empty one ends the work here.
	if (!hasShadows) {
		shadowScissor = ve->clipRect;
		if (shadowScissor.IsEmpty()) {
			return;
		}
	} else {
		// In conservative mode a caster outside the screen is kept, since its shadow may still
		// fall into view.
		const bool conservative = r_useShadowMap.GetBool() && r_shadowMapConservativeCasters.GetBool() &&
		                          (!pointNotParallel || r_shadowMapPointLights.GetBool());
		if (conservative && view->reachableAreas != nullptr && entity->entityRefs != nullptr) {
			bool reachable = false;
			// One reachable area is enough, so the walk stops at the first. When none is reachable
			// the interaction counts as a single rejected decision, whatever its number of
			// surfaces.
			for (const areaReference_s *ref = entity->entityRefs; ref != nullptr && !reachable; ref = ref->ownerNext) {
				reachable = ref->refArea != nullptr && view->reachableAreas[ref->refArea->areaNum];
			}
			if (!reachable) {
				vl->casterDecisionCount++;
				vl->rejectReasonCounts[SMCR_UNREACHABLE_AREA]++;
				return;
			}
		}
		const kaRenderModel *baseModel = entity->parms.hModel;
		bool culled = false;
		// Static world models take the light's whole rectangle and skip the interaction frustum
		// test.
		if (baseModel != nullptr && baseModel->IsStaticWorldModel()) {
			shadowScissor = vl->clipRect;
		} else if (CullInteractionByViewFrustum(view->viewVolume)) {
			culled = true;
		} else {
			shadowScissor = CalcInteractionScissorRectangle(view->viewVolume);
		}
		if (culled || shadowScissor.IsEmpty()) {
			if (!conservative) {
				return;
			}
			// A substitute rectangle for the shadow-map casters. The flag remembers that the true
			// one was empty, which later holds back stencil volumes that have no need of linking.
			shadowScissor = !vl->clipRect.IsEmpty() ? vl->clipRect : ve->clipRect;
			shadowScissorEmpty = true;
		}
	}

	// 4. The surfaces, built or rebuilt for this view's model.
	kaRenderModel *model = R_EntityDefDynamicModel(entity, false);
	if (model == nullptr || model->NumSurfaces() <= 0) {
		return;
	}
	// Three cases build the surfaces: none were made yet; the entity's model has changed, say from
	// count 7 to 8; or volumes were left out in favour of shadow maps that the light will no
	// longer use. The last two must free the old surfaces first. An empty result with an unchanged
	// count is kept as it is.
	if (numSurfaces == -1) {
		dynamicModelFrameCount = entity->dynamicModelFrameCount;
		CreateInteraction(model);
	} else if (dynamicModelFrameCount != entity->dynamicModelFrameCount) {
		FreeSurfaces();
		dynamicModelFrameCount = entity->dynamicModelFrameCount;
		CreateInteraction(model);
	} else if (shadowMapDeferredVolumes && !R_ShadowMapLightWillUseShadowMaps(light, false)) {
		FreeSurfaces();
		dynamicModelFrameCount = entity->dynamicModelFrameCount;
		CreateInteraction(model);
	}
	if (numSurfaces <= 0 || surfaces == nullptr) {
		return;
	}

	// 5 and 6.
	kaVec3 localLightOrigin, localViewOrigin;
	// The surface bounds tested further down are in the entity's space, so the light and the
	// viewer are brought into it.
	R_GlobalPointToLocal(entity->modelMatrix, light->globalLightOrigin, localLightOrigin);
	R_GlobalPointToLocal(entity->modelMatrix, view->request.origin, localViewOrigin);
	// An empty rectangle here does not end the method: an entity with no lit pixels on screen can
	// still cast a shadow into the view.
	kaScreenRect lightScissor = vl->clipRect;
	lightScissor.Intersect(ve->clipRect);

	// Point lights depend on a setting of their own; parallel ones are treated like projected
	// lights.
	const bool smLight = r_shadows.GetBool() && r_useShadowMap.GetBool() &&
	                     (!light->parms.isPointLight || light->parms.isParallel || r_shadowMapPointLights.GetBool());
	const int viewId = view->request.viewID;
	// 0 means no restriction and is ruled out first, as it would otherwise match a view whose ID
	// is 0.
	const bool viewRestricted = (entity->parms.onlyInViewId != 0 && entity->parms.onlyInViewId == viewId) ||
	                            (entity->parms.weaponInViewId != 0 && entity->parms.weaponInViewId == viewId);
	const bool prelit = smLight && hasShadows && model->IsStaticWorldModel() && HasPrelightModel(light) &&
	                    r_useOptimizedShadows.GetBool();
	const bool characterSelfShadow =
	    smLight && r_shadowMapCharacterSelfShadow.GetBool() && entity->parms.jointCount > 0;
	const bool viewCulling = !tr.skipEntityCulling;
	// Affects the shadow part alone: the surfaces are still lit in a view or by a light that
	// suppresses their shadow.
	const bool suppressed =
	    !r_skipSuppress.GetBool() &&
	    ((entity->parms.noShadowInViewId != 0 && entity->parms.noShadowInViewId == viewId) ||
	     (entity->parms.noShadowFromLightId != 0 && entity->parms.noShadowFromLightId == light->parms.lightNumber));
	const bool willUseShadowMaps = R_ShadowMapLightWillUseShadowMaps(light, true);
	const bool momentsSupported = smLight && R_TranslucentShadowMapMomentsSupportedForLight(light);
	// Used only to widen the box of the inside test; a crammed near plane makes that margin a
	// quarter as wide.
	float zNear = r_znear.GetFloat();
	if (view->request.cramNearPlane) {
		zNear *= 0.25f;
	}

	for (int i = 0; i < numSurfaces; i++) {
		surfaceInteraction_t &si = surfaces[i];
		srfTriangles_s *ambient = const_cast<srfTriangles_s *>(si.ambientTris);
		const kaMaterial *material = si.shader;
		// For jointed entities under characterSelfShadow, the entity's flag replaces the
		// material's. It reads as false, so their surfaces are classed as global even when the
		// material asks for no self-shadowing.
		const bool noSelfShadow =
		    material != nullptr && (characterSelfShadow ? R_EntitySelfShadowFlag(entity)
		                                                : (material->GetMaterialFlags() & MTL_NO_SELF_SHADOW) != 0);

		// 7. The light part. A deformed surface is lit whole on the geometry the view draws: the
		// model's light triangles lie elsewhere, and its vertexes live only in the vertex cache (the
		// interaction programs take no generated specular coordinates).
		const srfTriangles_s *deformed = material != nullptr && material->Deform() != DFRM_NONE && ambient != nullptr
		                                     ? ViewDeformedGeometry(view, ve, ambient)
		                                     : nullptr;
		if (deformed != nullptr) {
			if (!lightScissor.IsEmpty() && deformed->numIndexes > 0 && deformed->vertexCacheEntry != nullptr) {
				const kaMaterial *drawMaterial = material;
				R_GlobalShaderOverride(&drawMaterial);
				if (drawMaterial != nullptr && drawMaterial->GetNumStages() > 0) {
					// Translucent surfaces have a chain of their own. The local chain is for
					// surfaces that must not shadow themselves, and it matters only when the light
					// casts shadows; the rest are global.
					const drawSurf_s **chain = drawMaterial->Coverage() == COVERAGE_TRANSLUCENT ? &vl->translucentInteractions
					                           : (!light->parms.noShadows && noSelfShadow) ? &vl->localInteractions
					                                                                       : &vl->globalInteractions;
					drawSurf_s *surf = static_cast<drawSurf_s *>(R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s))));
					// Frame memory comes raw, so the record is constructed in place to give its
					// members their defaults.
					new (surf) drawSurf_s;
					surf->triangles = deformed;
					surf->entity = ve;
					surf->surfMaterial = drawMaterial;
					surf->clipRect = lightScissor;
					const float *constant = drawMaterial->ConstantRegisters();
					surf->registers =
					    constant != nullptr ? constant : R_SetupDrawSurfShaderRegisters(ve, nullptr, drawMaterial);
					surf->nextInChain = *chain;
					*chain = surf;
				}
			}
		} else if (!lightScissor.IsEmpty() && ambient != nullptr && ambient->viewCount == tr.viewCount) {
			// Reached only for surfaces drawn in this view, so light triangles are built on first
			// sight. The cull information serves that build alone and is freed right after it.
			if (si.lightTris == LIGHT_TRIS_DEFERRED) {
				R_CreateInteractionLightTris(entity, light, si);
				R_FreeInteractionCullInfo(si.cullInfo);
			}
			srfTriangles_s *lightTris = si.lightTris;
			bool skip = lightTris == nullptr;
			if (!skip && !light->parms.noPortalCull && viewCulling &&
			    R_CullLocalBox(lightTris->bounds, ve->modelMat, 5, view->frustumPlanes)) {
				skip = true;
			}
			const bool receivesLighting =
			    material != nullptr && material->GetNumStages() != material->GetNumAmbientStages();
			if (!skip) {
				const bool cached = ambient->packedMeshRef != nullptr
				                        ? R_CreatePackedSurfaceFrameCaches(ambient, receivesLighting, true)
				                        : R_CreateAmbientCache(ambient, receivesLighting);
				skip = !cached;
			}
			if (!skip) {
				// The light triangles index the ambient surface's vertices, so they use its vertex
				// cache instead of uploading their own.
				lightTris->vertexCacheEntry = ambient->vertexCacheEntry;
				R_TouchVertexCache(lightTris->vertexCacheEntry);
				// The light vectors hold as long as the light triangles do: a light or entity that moves
				// or changes rebuilds those, so a standing one uploads them once, not every frame.
				skip = lightTris->lightingCacheEntry == nullptr && !R_CreateLightingCache(entity, light, lightTris);
			}
			const srfTriangles_s *drawnTris = lightTris;
			const srfTriangles_s *backFaces = nullptr;
			if (!skip) {
				R_TouchVertexCache(lightTris->lightingCacheEntry);
				if (ambient->packedMeshRef != nullptr) {
					// Taken before the cache pointers are cleared below, so the copy keeps this
					// frame's vertex cache while the lasting triangles lose it.
					srfTriangles_s *copy = FrameCopy(lightTris);
					copy->indexCacheEntry = nullptr;
					if (r_useIndexBuffers.GetBool() && copy->indexes != nullptr && copy->numIndexes > 0) {
						copy->indexCacheEntry = vertexCache.AllocFrameTemp(
						    copy->indexes, copy->numIndexes * static_cast<int>(sizeof(glIndex_t)), true);
					}
					// The static triangles keep no references to per-frame caches.
					lightTris->vertexCacheEntry = nullptr;
					lightTris->indexCacheEntry = nullptr;
					drawnTris = copy;
				} else {
					if (lightTris->indexCacheEntry == nullptr && lightTris->indexes != nullptr &&
					    lightTris->numIndexes > 0 && R_StaticIndexCacheAllowed(entity)) {
						vertexCache.Alloc(lightTris->indexes,
						                  lightTris->numIndexes * static_cast<int>(sizeof(glIndex_t)),
						                  &lightTris->indexCacheEntry, true);
					}
					R_TouchVertexCache(lightTris->indexCacheEntry);
				}
				if (si.backFaceLightTris != nullptr) {
					// Back faces borrow the vertex and lighting caches of the front faces, again
					// through a frame copy, so the stored triangles never point at them.
					srfTriangles_s *copy = FrameCopy(si.backFaceLightTris);
					copy->vertexCacheEntry = ambient->vertexCacheEntry;
					copy->indexCacheEntry = nullptr;
					copy->lightingCacheEntry = lightTris->lightingCacheEntry;
					backFaces = copy;
				}
				// Read from the surface's own material before the override can replace it, so an
				// override does not move the surface to another chain.
				const bool translucent = material->Coverage() == COVERAGE_TRANSLUCENT;
				const kaMaterial *drawMaterial = material;
				R_GlobalShaderOverride(&drawMaterial);
				// A material without stages is still linked when it carries a gui.
				if (drawMaterial != nullptr && (drawMaterial->GetNumStages() > 0 || drawMaterial->HasGui())) {
					const drawSurf_s **chain = translucent ? &vl->translucentInteractions
					                           : (!light->parms.noShadows && noSelfShadow) ? &vl->localInteractions
					                                                                       : &vl->globalInteractions;
					R_LinkLightSurf(chain, drawnTris, ve, light, drawMaterial, lightScissor, false, backFaces);
				}
			}
		}

		// 8. The shadow part.
		if (!hasShadows || suppressed || material == nullptr || ambient == nullptr) {
			continue;
		}
		// A surface under a light with a prelight model counts as global, even when its material
		// asks for no self-shadowing.
		const bool local = noSelfShadow && !prelit;
		const uint32_t classBits = local ? CLASS_LOCAL : CLASS_GLOBAL;
		srfTriangles_s *volume = si.shadowTris;
		const bool hasVolume = volume != nullptr;

		bool caster = false;
		bool translucentCaster = false;
		bool cachesFailed = false;
		bool isEmitter = false;
		if (smLight) {
			// 9. Whether the surface becomes a shadow-map caster.
			bool lod = si.shadowEligible;
			// Eligible surfaces pass at once, and so do static casters under a light that is not
			// moving. For the rest, the detail decision is made once per view and kept in the
			// surface record, to be renewed when the view count changes.
			if (!lod) {
				lod = (!R_ShadowMapCasterIsDynamic(entity, material) && !R_ShadowMapLightIsMoving(light, tr.frameCount));
			}
			if (!lod) {
				if (!si.lodCached || si.lodViewCount != tr.viewCount) {
					si.lodAdmitted = R_ShouldCreateInteractionShadow(entity);
					si.lodCached = true;
					si.lodViewCount = tr.viewCount;
				}
				lod = si.lodAdmitted;
			}
			if (pointNotParallel) {
				if (!si.emitterCached) {
					si.emitterSkip = R_ShouldSkipPointLightEmitterCaster(material, ambient, localLightOrigin,
					                                                     light->parms.lightRadius);
					si.emitterCached = true;
				}
				// The emitter rule does not override a surface that is eligible and has a volume
				// of its own outside the prelight model; such a surface may still cast.
				isEmitter = si.emitterSkip && (!si.shadowEligible || si.prelightCovered || !hasVolume);
			}
			const bool spectrumMatches = lightMaterial == nullptr || material->GetSpectrum() == lightMaterial->GetSpectrum();
			const shadowMapMaterialCasterPolicy_t policy = R_ShadowMapMaterialCasterPolicyForShader(material);
			const bool depthHack = ve->modelDepthHack != 0.0f;
			if (!entity->parms.castsNoShadow && !viewRestricted && !depthHack && !isEmitter && spectrumMatches && lod) {
				// Opaque casting is tried first, then translucent casting where moments are
				// supported. Where they are not, a suitable translucent material is cast as if it
				// were opaque.
				if (R_ShadowMapPolicyAdmitsOpaqueCaster(policy)) {
					caster = true;
				} else if (R_ShadowMapPolicyAdmitsTranslucentCaster(policy) && momentsSupported) {
					caster = true;
					translucentCaster = true;
				} else if (!momentsSupported && R_ShadowMapShaderCanCastStencilParityTranslucent(material)) {
					caster = true;
				}
			}
			// 10. Record and link it.
			if (caster) {
				// Without caches the surface cannot be drawn into the map, so it stops being a
				// caster; cachesFailed then makes it count as missing in step 12.
				if (!R_EnsureShadowMapCasterCaches(ambient, entity)) {
					caster = false;
					cachesFailed = true;
				} else {
					R_TouchVertexCache(ambient->vertexCacheEntry);
					R_TouchVertexCache(ambient->indexCacheEntry);
					R_RecordShadowMapCaster(vl, entity, material, ambient, translucentCaster, shadowScissorEmpty);
					const bool dynamic = R_ShadowMapCasterIsDynamic(entity, material);
					const drawSurf_s **list;
					if (translucentCaster) {
						list = local ? &vl->translucentLocalCasters : &vl->translucentGlobalCasters;
					} else if (dynamic) {
						list = local ? &vl->dynamicLocalCasters : &vl->dynamicGlobalCasters;
					} else {
						list = local ? &vl->staticLocalCasters : &vl->staticGlobalCasters;
					}
					R_LinkShadowMapCasterSurf(list, ambient, ve, &entity->parms, material, shadowScissor);
				}
			}
			// 11. Why it is not one.
			if (!caster) {
				vl->casterDecisionCount++;
				// The first cause that fits is counted, so the order of tests decides the
				// statistics. The material policy's branch is empty because its condition already
				// stored the reason. After a cache failure no cause fits, and the value stays
				// SMCR_ADMITTED.
				int reason = SMCR_ADMITTED;
				if (entity->parms.castsNoShadow) {
					reason = SMCR_CASTS_NO_SHADOW;
				} else if (viewRestricted) {
					reason = SMCR_VIEW_RESTRICTED;
				} else if (depthHack) {
					reason = SMCR_DEPTH_HACK;
				} else if (isEmitter) {
					reason = SMCR_POINT_LIGHT_EMITTER;
				} else if ((reason = R_ShadowMapMaterialPolicyRejectReason(
				                policy, r_shadowMapTranslucentMoments.GetBool(), momentsSupported)) != SMCR_ADMITTED) {
				} else if (!spectrumMatches) {
					reason = SMCR_SPECTRUM;
				} else if (!lod) {
					reason = SMCR_LOD;
				}
				vl->rejectReasonCounts[R_ShadowMapRejectReasonSlot(reason)]++;
			}
		}

		// 12. A surface the map should have covered and did not.
		const bool missing = smLight && ((si.prelightCovered && !caster) ||
		                                 (si.shadowEligible && !caster && !(isEmitter && !hasVolume)) || cachesFailed);
		// Missing means covered by the prelight model or eligible, yet not a caster, or failed for
		// lack of caches. An emitter with no volume is not counted on eligibility alone. One such
		// surface marks the whole light for stencil fallback.
		if (missing) {
			// Tested before the flag is set below, so a light already in fallback adds no further
			// lines to the report.
			if (r_shadowMapReport.GetInteger() > 1 && !light->stencilFallback) {
				common->Printf("SM missing caster: light=%d shader=%s entity=%d model=%s material=%s admitted=%d "
				               "eligible=%d volume=%d prelight=%d viewOnly=%d depthHack=%g\n",
				               light->index, lightMaterial != nullptr ? lightMaterial->GetName() : "",
				               entity->index, model->Name(), material->GetName(), caster ? 1 : 0,
				               si.shadowEligible ? 1 : 0, hasVolume ? 1 : 0, si.prelightCovered ? 1 : 0,
				               viewRestricted ? 1 : 0, ve->modelDepthHack);
			}
			light->stencilFallback = true;
			light->stencilFallbackFrame = tr.frameCount;
			light->stencilFallbackViewCount = 0;
		}

		// 13. Stencil volumes.
		const bool scissorN = !shadowScissorEmpty && !shadowScissor.IsEmpty();
		bool mayLink = hasVolume;
		bool linkEvenOffScissor = false;
		// The map covers this surface, so its volume is not linked; the mask records that a volume
		// existed.
		if (scissorN && hasVolume && willUseShadowMaps) {
			vl->mapCoveredVolumeMask |= classBits;
			mayLink = false;
		}
		bool secondLink = false;
		if (!smLight) {
			mayLink = mayLink && scissorN;
		} else if (si.prelightCovered) {
			vl->prelightShadowBits |= classBits;
			// The prelight model's volume covers this surface; when it did not become a map
			// caster, its class is noted as pending.
			if (!caster) {
				vl->pendingShadowFlags |= classBits;
			}
			mayLink = mayLink && scissorN;
		} else if (caster) {
			// A caster in the map needs nothing more, but its class is marked as having no volume
			// linked, in case the light has to be drawn with stencil after all.
			if (!mayLink) {
				vl->casterVolumeMissingMask |= classBits;
			}
			linkEvenOffScissor = true;
		} else if (missing) {
			// Neither map nor volume can shadow this surface, so the fallback is recorded as
			// failed for its class. With a volume at hand, it is linked a second time into the
			// fallback chain instead.
			if (!mayLink) {
				vl->shadowFlags |= classBits;
				vl->casterVolumeMissingMask |= classBits;
				vl->fallbackFailedMask |= classBits;
			}
			linkEvenOffScissor = true;
			secondLink = mayLink;
		} else {
			mayLink = mayLink && scissorN;
		}
		// The volume was left out on purpose when the surfaces were built, so it counts as covered
		// by the map and not as lost.
		if (!hasVolume && shadowMapDeferredVolumes && si.shadowEligible && !si.prelightCovered) {
			vl->mapCoveredVolumeMask |= classBits;
		}
		if (!mayLink) {
			continue;
		}
		// A volume linked in spite of an empty rectangle skips the frustum test, which could throw
		// it out again.
		const bool frustumTested = !(linkEvenOffScissor && !scissorN);
		if (frustumTested && r_useShadowCulling.GetBool() && viewCulling && !volume->bounds.IsCleared() &&
		    R_CullLocalBox(volume->bounds, ve->modelMat, 5, view->frustumPlanes)) {
			continue;
		}
		if (!PrepareVolumeCaches(volume, ambient, entity)) {
			if (smLight && (caster || missing)) {
				vl->casterVolumeMissingMask |= classBits;
			}
			if (smLight && missing) {
				vl->fallbackFailedMask |= classBits;
			}
			continue;
		}
		// The box grows by twice the near distance on each side: 3 gives 6 units, and a crammed
		// view 0.75 and 1.5. The viewer may stand in the shadow when the viewer or the light is in
		// this box, or when the line between them crosses it.
		kaBounds insideBounds = ambient->bounds;
		insideBounds[0] -= kaVec3(2.0f * zNear, 2.0f * zNear, 2.0f * zNear);
		insideBounds[1] += kaVec3(2.0f * zNear, 2.0f * zNear, 2.0f * zNear);
		const bool inside = insideBounds.ContainsPoint(localViewOrigin) || insideBounds.ContainsPoint(localLightOrigin) ||
		                    SegmentCrossesBounds(insideBounds, localViewOrigin, localLightOrigin);
		const drawSurf_s **chain = local ? &vl->localShadows : &vl->globalShadows;
		const bool linked = R_LinkLightSurf(chain, volume, ve, light, nullptr, shadowScissor, inside, nullptr);
		if (!linked && smLight && (caster || missing)) {
			vl->casterVolumeMissingMask |= classBits;
		}
		// The fallback chain gets its own link to the same volume, and a failure there is recorded
		// apart from a failure of the first link.
		if (secondLink) {
			vl->shadowFlags |= classBits;
			const drawSurf_s **fallback = local ? &vl->localFallbackShadows : &vl->globalFallbackShadows;
			if (!R_LinkLightSurf(fallback, volume, ve, light, nullptr, shadowScissor, inside, nullptr)) {
				vl->fallbackFailedMask |= classBits;
			}
		}
	}
}
