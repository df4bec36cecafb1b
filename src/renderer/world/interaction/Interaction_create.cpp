/*
 * Builds what one light and one entity need to be drawn together: per-surface index lists of lit
 * triangles, stencil shadow volumes, and the flags that let a surface cast into shadow maps.
 * CreateInteraction culls first the model and then each surface against the light, and either
 * builds the light triangles at once or marks them deferred. Cull bits and facing are kept in the
 * surface's cullInfo, shared by light triangle and shadow volume building. Later, per view,
 * CullInteractionByViewFrustum builds the interaction frustum that CalcInteractionScissorRectangle
 * relies on, so culling has to run first. A console command totals the results.
 */
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "lib/geometry/Box.h"
#include "lib/math/simd/SIMD.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/interaction/Interaction.h"
#include "renderer/world/interaction/IntersectionScissor.h"
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"

// ---- Light triangles ----

bool R_LightTrisIncludeBackFaces(const kaRenderEntityLocal *entity, const kaRenderLightLocal *light,
                                 const kaMaterial *material) {
	if (r_lightAllBackFaces.GetBool()) {
		return true;
	}
	// A null light or null light material only skips this test; the surface material and the
	// entity can still ask for back faces.
	const kaMaterial *lightMaterial = light != nullptr ? light->activeLightMaterial : nullptr;
	if (lightMaterial != nullptr &&
	    (lightMaterial->IsFogLight() || lightMaterial->IsBlendLight() || lightMaterial->IsAmbientLight())) {
		return true;
	}
	// Either flag alone is enough. Since R_CreateInteractionLightTris asks the same question, such
	// a material also never gets a separate back-face set.
	if (material != nullptr && (material->GetMaterialFlags() & (MTL_NO_SELF_SHADOW | MTL_NO_SHADOWS)) != 0) {
		return true;
	}
	return entity != nullptr && (R_EntitySelfShadowFlag(entity) || entity->parms.castsNoShadow);
}

// Bounds only the vertices the index list uses, so a light set that kept a few triangles gets a
// tighter box than its source. With no indexes the bounds are left cleared.
void R_BoundInteractionSurface(srfTriangles_s *tri) {
	if (tri->numIndexes <= 0 || tri->indexes == nullptr) {
		tri->bounds.Clear();
		return;
	}
	// Positions come from silTraceVerts when the surface has them, and from verts otherwise.
	// LightTriVertex makes the same choice, so clipping and bounding agree on where a vertex is.
	if (tri->silTraceVerts == nullptr) {
		kaVec3 mins, maxs;
		SIMDProcessor->MinMax(mins, maxs, tri->verts, tri->indexes, tri->numIndexes);
		tri->bounds[0] = mins;
		tri->bounds[1] = maxs;
		return;
	}
	// The first indexed vertex seeds both corners, which is why the loop starts at 1 and no
	// cleared box is needed.
	const moSilTraceVertT &first = tri->silTraceVerts[tri->indexes[0]];
	tri->bounds[0] = tri->bounds[1] = kaVec3(first.x, first.y, first.z);
	for (int i = 1; i < tri->numIndexes; i++) {
		const moSilTraceVertT &p = tri->silTraceVerts[tri->indexes[i]];
		tri->bounds.AddPoint(kaVec3(p.x, p.y, p.z));
	}
}

// May return a reference to scratch, so a caller holding several vertices at once must pass a
// different scratch for each; a shared one would make all the references read the last vertex.
static const kaVec3 &LightTriVertex(const srfTriangles_s *tri, int index, kaVec3 &scratch) {
	if (tri->silTraceVerts != nullptr) {
		const moSilTraceVertT &p = tri->silTraceVerts[index];
		scratch = kaVec3(p.x, p.y, p.z);
		return scratch;
	}
	return tri->verts[index].xyz;
}

// A surface lending the source's vertices (the source outlives it: an entity's interaction surfaces
// are freed before its model's geometry changes).
static srfTriangles_s *NewLightTrisSurface(const srfTriangles_s *tri) {
	srfTriangles_s *newTri = R_AllocStaticTriSurf();
	newTri->sourceSurface = const_cast<srfTriangles_s *>(tri);
	newTri->verts = tri->verts;
	newTri->numVerts = tri->numVerts;
	// silTraceVerts is lent only along with the packed mesh. For other surfaces it stays as
	// allocated, and positions are read from verts.
	if (tri->packedMeshRef != nullptr) {
		newTri->packedMeshRef = tri->packedMeshRef;
		newTri->silTraceVerts = tri->silTraceVerts;
	}
	return newTri;
}

// Makes a new surface holding the triangles of tri that the light reaches, or returns null when
// none remain and keepEmpty is false. Vertices are borrowed from tri; the index list is normally
// new. cullInfo is filled here but not freed, so the caller can reuse it for the shadow volume and
// must release it afterwards.
srfTriangles_s *R_CreateLightTris(const kaRenderEntityLocal *entity, const srfTriangles_s *tri,
                                  const kaRenderLightLocal *light, const kaMaterial *material, srfCullInfo_t &cullInfo,
                                  bool includeBackFaces, bool keepEmpty) {
	tr.frameCounters[FC_LIGHT_TRI_SETS_CREATED]++;
	// The caller's includeBackFaces can only be widened here: false may become true, but true is
	// never turned off.
	if (R_LightTrisIncludeBackFaces(entity, light, material)) {
		includeBackFaces = true;
	}

	srfTriangles_s *newTri = NewLightTrisSurface(tri);

	R_CalcInteractionCullBits(entity, tri, light, cullInfo);
	// Facing is computed only when back faces are to be dropped, so the code below may read
	// cullInfo.facing only while includeBackFaces is false.
	if (!includeBackFaces) {
		R_CalcInteractionFacing(entity, tri, light, cullInfo);
	}
	// LIGHT_CULL_ALL_FRONT is a marker value, not an array. Each path below tests allFront before
	// it indexes cullBits.
	const bool allFront = cullInfo.cullBits == LIGHT_CULL_ALL_FRONT;

	if (tri->packedMeshRef != nullptr) {
		int backFaced = 0;
		int distanceCulled = 0;
		// Null stands for "no facing test" and "no cull test", which keeps the marker pointer from
		// being passed on as an array.
		if (R_MD5R_CreateLightTris(tri, newTri, backFaced, distanceCulled, includeBackFaces ? nullptr : cullInfo.facing,
		                           allFront ? nullptr : cullInfo.cullBits, includeBackFaces)) {
			if (newTri->numIndexes == 0 && !keepEmpty) {
				R_FreeStaticTriSurf(newTri);
				return nullptr;
			}
			return newTri;
		}
		// A failed packed build may have left indexes on the new surface. Starting again from a
		// fresh one lets the general path below allocate its own without losing those.
		if (newTri->indexes != nullptr) {
			R_FreeStaticTriSurf(newTri);
			newTri = NewLightTrisSurface(tri);
		}
		newTri->numIndexes = 0;
	}

	// Rounds down to whole triangles so that the loops can read three indexes per step: 11 indexes
	// become 9. A source without indexes counts as 0.
	const int numIndexes = tri->indexes != nullptr ? tri->numIndexes - tri->numIndexes % 3 : 0;
	if (allFront && includeBackFaces && numIndexes > 0) {
		// Everything is lit: the source's own indexes serve (its surface outlives these).
		R_ReferenceStaticTriSurfIndexes(newTri, tri);
		newTri->numIndexes = numIndexes;
		newTri->bounds = tri->bounds;
		return newTri;
	}
	R_AllocStaticTriSurfIndexes(newTri, numIndexes > 0 ? numIndexes : 0);
	int kept = 0;
	if (numIndexes > 0 && newTri->indexes != nullptr) {
		const glIndex_t *indexes = tri->indexes;
		const unsigned char *facing = cullInfo.facing;
		const unsigned char *cull = cullInfo.cullBits;
		// Reaching this with allFront set and indexes present means includeBackFaces is false, as
		// the other case returned above with shared indexes. Facing is therefore valid, and it is
		// the only test needed.
		if (allFront) {
			for (int i = 0, face = 0; i < numIndexes; i += 3, face++) {
				if (facing[face] == 0) {
					continue;
				}
				newTri->indexes[kept + 0] = indexes[i + 0];
				newTri->indexes[kept + 1] = indexes[i + 1];
				newTri->indexes[kept + 2] = indexes[i + 2];
				kept += 3;
			}
		} else {
			const bool precise = r_usePreciseTriangleInteractions.GetBool();
			for (int i = 0, face = 0; i < numIndexes; i += 3, face++) {
				if (!includeBackFaces && facing[face] == 0) {
					continue;
				}
				const int a = indexes[i + 0];
				const int b = indexes[i + 1];
				const int c = indexes[i + 2];
				const int ca = cull[a];
				const int cb = cull[b];
				const int cc = cull[c];
				// A bit set in all three values means that all three corners lie outside the same
				// light plane, so the triangle cannot touch the light. Values 1, 3 and 5 share bit
				// 1 and are dropped; 1, 2 and 4 share none and go on to the next test.
				if ((ca & cb & cc) != 0) {
					continue;
				}
				// Corners outside different planes may still span the light, so only an actual
				// clip can tell. For 1, 2 and 4 the clip gets the mask 7, the planes that matter.
				// A corner with value 0 is inside every plane, so that triangle is kept without
				// clipping.
				if (precise && ca != 0 && cb != 0 && cc != 0) {
					kaVec3 pa, pb, pc;
					if (!R_ClipTriangleToLight(LightTriVertex(tri, a, pa), LightTriVertex(tri, b, pb),
					                           LightTriVertex(tri, c, pc), ca | cb | cc, cullInfo.localLightPlanes)) {
						continue;
					}
				}
				newTri->indexes[kept + 0] = a;
				newTri->indexes[kept + 1] = b;
				newTri->indexes[kept + 2] = c;
				kept += 3;
			}
		}
	}
	newTri->numIndexes = kept;
	if (kept == 0 && !keepEmpty) {
		R_FreeStaticTriSurf(newTri);
		return nullptr;
	}
	// The list was allocated for the worst case, with every triangle kept; this gives back the
	// unused tail.
	if (kept < numIndexes && newTri->indexes != nullptr) {
		R_ResizeStaticTriSurfIndexes(newTri, kept);
	}
	R_BoundInteractionSurface(newTri);
	return newTri;
}

// Fills lightTris, and for PBR materials possibly backFaceLightTris as well. Materials without
// PBR, ambient lights and cases that already include back faces get a single set.
void R_CreateInteractionLightTris(const kaRenderEntityLocal *entity, const kaRenderLightLocal *light,
                                  surfaceInteraction_t &surface) {
	const kaMaterial *material = surface.shader;
	const srfTriangles_s *tri = surface.ambientTris;
	const kaMaterial *lightMaterial = light->activeLightMaterial;
	const bool ambientLight = lightMaterial != nullptr && lightMaterial->IsAmbientLight();
	if (material == nullptr || !material->Pbr().hasPBR || ambientLight ||
	    R_LightTrisIncludeBackFaces(entity, light, material)) {
		surface.lightTris = R_CreateLightTris(entity, tri, light, material, surface.cullInfo, false, false);
		return;
	}
	const bool castsNoShadow = entity->parms.castsNoShadow;
	// An empty front-facing set is kept for now, because the back-face set may still give the
	// surface something to light. The check at the end frees it if that set is missing too.
	surface.lightTris = R_CreateLightTris(entity, tri, light, material, surface.cullInfo, false, !castsNoShadow);
	if (!castsNoShadow) {
		const int litIndexes = surface.lightTris != nullptr ? surface.lightTris->numIndexes : 0;
		// If the front-facing set already holds every source index, a second set would add no
		// triangles and is skipped.
		if (litIndexes < tri->numIndexes) {
			surface.backFaceLightTris = R_CreateLightTris(entity, tri, light, material, surface.cullInfo, true, false);
			if (surface.backFaceLightTris != nullptr && surface.lightTris != nullptr) {
				// The second set is built without a facing test, so it contains the front-facing
				// triangles too. Its bounds therefore cover both sets.
				surface.lightTris->bounds = surface.backFaceLightTris->bounds;
			}
		}
	}
	if (surface.lightTris != nullptr && surface.lightTris->numIndexes == 0 && surface.backFaceLightTris == nullptr) {
		R_FreeStaticTriSurf(surface.lightTris);
		surface.lightTris = nullptr;
	}
}

// ---- Creation ----

int R_InteractionShadowGenMode(const kaBounds &modelBounds) {
	// Only the x extent is measured, and the comparison is strict: a model from -1500 to 1500 is
	// exactly 3000 wide and still gives 0.
	return modelBounds[1].x - modelBounds[0].x > 3000.0f ? 1 : 0;
}

// The light-material side of whether the light casts shadows (forced, or none of the light kinds
// that cannot).
static bool LightMaterialAllowsShadows(const kaMaterial *lightMaterial) {
	if (lightMaterial == nullptr) {
		return true;
	}
	const int flags = lightMaterial->GetMaterialFlags();
	// The force flag is tested first, so it wins over the light kind and over MTL_NO_SHADOWS.
	if ((flags & MTL_FORCE_SHADOWS) != 0) {
		return true;
	}
	return !lightMaterial->IsFogLight() && !lightMaterial->IsAmbientLight() && !lightMaterial->IsBlendLight() &&
	       (flags & MTL_NO_SHADOWS) == 0;
}

// A collision-only surface: no stages, no GUI, noShadows without forceShadows.
static bool IsDedicatedCollisionSurface(const kaMaterial *material) {
	const int flags = material->GetMaterialFlags();
	// Every condition has to hold; a single stage or a GUI makes the surface an ordinary one
	// again.
	return (material->GetSurfaceFlags() & 0x40) != 0 && material->GetNumStages() == 0 && !material->HasGui() &&
	       (flags & MTL_NO_SHADOWS) != 0 && (flags & MTL_FORCE_SHADOWS) == 0;
}

// The shadow LOD gate's verdict for this view, cached in the surface.
static bool SurfaceLodAdmits(surfaceInteraction_t &surface, kaRenderEntityLocal *entity) {
	// lodCached is needed beside the view number because surfaces start out zeroed, and a zero
	// lodViewCount alone could pass for a stored verdict.
	if (!surface.lodCached || surface.lodViewCount != tr.viewCount) {
		surface.lodAdmitted = R_ShouldCreateInteractionShadow(entity);
		surface.lodCached = true;
		surface.lodViewCount = tr.viewCount;
	}
	return surface.lodAdmitted;
}

// Fills the surfaces array for the given model, or makes the interaction empty when the light
// misses the model or nothing useful results. The array pointer is overwritten without being
// freed, so the interaction must not own surfaces on entry.
void kaInteraction::CreateInteraction(const kaRenderModel *model) {
	tr.frameCounters[FC_INTERACTIONS_CREATED]++;
	kaRenderLightLocal *light = lightDef;
	kaRenderEntityLocal *entity = entityDef;
	const kaBounds bounds = model->Bounds(&entity->parms);
	if (R_CullLocalBox(bounds, entity->modelMatrix, 6, light->frustumPlanes)) {
		MakeEmpty();
		return;
	}
	const shadowGen_t genMode = static_cast<shadowGen_t>(R_InteractionShadowGenMode(bounds));

	const int count = model->NumSurfaces();
	if (count <= 0) {
		MakeEmpty();
		return;
	}
	numSurfaces = count;
	// Entries run parallel to the model's surface numbers. The zeroed memory matters: surfaces
	// skipped by a continue below keep null pointers and false flags, which readers take as
	// "nothing here".
	surfaces = static_cast<surfaceInteraction_t *>(R_ClearedStaticAlloc(sizeof(surfaceInteraction_t) * count));
	buildModel = const_cast<kaRenderModel *>(model);
	viewStamp = -1;
	shadowMapDeferredVolumes = false;
	const bool modelIsDynamic = model->IsDynamicModel() != 0;

	const kaMaterial *lightMaterial = light->activeLightMaterial;
	const bool lightCastsShadows = !light->parms.noShadows && !light->parms.noInteractionShadows &&
	                               !entity->parms.castsNoShadow && LightMaterialAllowsShadows(lightMaterial);
	const bool shadowMapSystem = lightCastsShadows && r_shadows.GetBool() && r_useShadowMap.GetBool();
	const bool momentsSupported = shadowMapSystem && R_TranslucentShadowMapMomentsSupportedForLight(light);
	const bool fogOrBlend = lightMaterial != nullptr && (lightMaterial->IsFogLight() || lightMaterial->IsBlendLight());
	const bool pointEmitterTest = light->parms.isPointLight && !light->parms.isParallel &&
	                              r_shadowMapPointLights.GetBool();
	// A prelight model pointer with all bits set is a marker and is refused just like null. When
	// everything here holds, eligible surfaces are marked prelightCovered and build no volume of
	// their own.
	const bool prelightPossible = light->prelightModel != nullptr &&
	                              light->prelightModel != reinterpret_cast<kaRenderModel *>(~static_cast<uintptr_t>(0)) &&
	                              model->IsStaticWorldModel() && r_useOptimizedShadows.GetBool() &&
	                              !R_ShadowMapsNeedPerSurfaceStencilVolumes(light);
	const bool suppressesSomeView = entity->parms.noShadowInViewId != 0 || entity->parms.noShadowFromLightId != 0;
	// The view light belongs to the current view only if the light's view number matches.
	// Otherwise the pointer is left unused and the counters below are skipped.
	viewLight_s *vl = light->viewCount == tr.viewCount ? light->viewLight : nullptr;
	kaVec3 localLightOrigin;
	// The emitter test compares the light with surface triangles, which are in model space, so the
	// light origin is moved there once for all surfaces.
	R_GlobalPointToLocal(entity->modelMatrix, light->globalLightOrigin, localLightOrigin);

	bool anyGenerated = false;
	for (int i = 0; i < count; i++) {
		const modelSurface_s *surf = model->Surface(i);
		if (surf == nullptr || surf->geometry == nullptr) {
			continue;
		}
		const srfTriangles_s *tri = surf->geometry;
		const kaMaterial *material =
		    R_RemapShaderBySkin(surf->shader, entity->parms.skin, entity->parms.overrideMaterial);
		if (material == nullptr) {
			continue;
		}
		if (R_CullLocalBox(tri->bounds, entity->modelMatrix, 6, light->frustumPlanes)) {
			continue;
		}
		surfaceInteraction_t &si = surfaces[i];
		si.ambientTris = tri;
		si.shader = material;
		// ambientTris and shader are already set at this point, but a surface of another spectrum
		// gets neither light triangles nor shadows.
		if (lightMaterial != nullptr && material->GetSpectrum() != lightMaterial->GetSpectrum()) {
			continue;
		}

		bool wantLightTris;
		if (fogOrBlend) {
			wantLightTris = (material->GetNumStages() > 0 || material->HasGui()) && !material->NoFog() &&
			                material->Coverage() != COVERAGE_TRANSLUCENT;
		} else {
			// A difference in the counts means that at least one stage is not ambient and reacts
			// to light: 3 stages with 1 ambient want triangles, 2 with 2 do not.
			wantLightTris = material->GetNumStages() != material->GetNumAmbientStages();
		}
		if (wantLightTris) {
			// Only geometry stamped for the current view gets its triangles now. The rest receive
			// a marker that is neither null nor a real surface, so code reading lightTris must
			// test for it before dereferencing.
			if (tri->viewCount == tr.viewCount) {
				R_CreateInteractionLightTris(entity, light, si);
			} else {
				si.lightTris = LIGHT_TRIS_DEFERRED;
			}
		}

		const int materialFlags = material->GetMaterialFlags();
		const bool materialCasts = (materialFlags & MTL_FORCE_SHADOWS) != 0 || (materialFlags & MTL_NO_SHADOWS) == 0;
		bool stencilCandidate = false;
		// Stencil volumes are extruded from silhouette edges, so a surface without them cannot be
		// a stencil candidate. It can still be a shadow map caster, which is decided separately
		// below.
		if (lightCastsShadows && tri->silEdges != nullptr && tri->numSilEdges > 0 &&
		    !IsDedicatedCollisionSurface(material)) {
			stencilCandidate =
			    materialCasts || R_TranslucentStencilCasterEligible(material, r_stencilTranslucentShadows.GetBool());
		}
		bool casterCandidate = false;
		if (shadowMapSystem) {
			const shadowMapMaterialCasterPolicy_t policy = R_ShadowMapMaterialCasterPolicyForShader(material);
			// Translucent casters are admitted by policy when the light supports moments, and by
			// the stencil parity test when it does not; the two cases exclude each other.
			casterCandidate = R_ShadowMapPolicyAdmitsOpaqueCaster(policy) ||
			                  (momentsSupported && R_ShadowMapPolicyAdmitsTranslucentCaster(policy)) ||
			                  (!momentsSupported && R_ShadowMapShaderCanCastStencilParityTranslucent(material));
		}

		bool lodAdmitted = false;
		if (stencilCandidate || casterCandidate) {
			lodAdmitted = SurfaceLodAdmits(si, entity);
		}
		if (stencilCandidate && lodAdmitted) {
			si.shadowEligible = true;
			si.prelightCovered = prelightPossible;
		}

		bool isEmitter = false;
		if (casterCandidate) {
			if (pointEmitterTest && si.shadowEligible && !si.emitterCached) {
				si.emitterSkip = R_ShouldSkipPointLightEmitterCaster(material, tri, localLightOrigin, light->parms.lightRadius);
				si.emitterCached = true;
			}
			isEmitter = si.emitterCached && si.emitterSkip;
			if (vl != nullptr) {
				vl->candidateCount++;
				// Refusals are also split by coverage, but only for perforated and translucent
				// materials. Opaque refusals are what is left of lodRefusalCount after taking
				// those two away.
				if (!lodAdmitted) {
					vl->lodRefusalCount++;
					if (material->Coverage() == COVERAGE_PERFORATED) {
						vl->perforatedRefusalCount++;
					} else if (material->Coverage() == COVERAGE_TRANSLUCENT) {
						vl->translucentRefusalCount++;
					}
				}
			}
		}

		bool skippedVolume = false;
		// Leaves out the stencil volume when shadow maps will serve a dynamic model or a moved
		// light, where a volume would soon be stale. shadowMapDeferredVolumes records the
		// omission. A surface judged to be an emitter does not qualify and falls through to the
		// volume branch.
		if (casterCandidate && si.shadowEligible && lodAdmitted && !isEmitter &&
		    (modelIsDynamic || light->lightHasMoved) && R_ShadowMapLightWillUseShadowMaps(light, true)) {
			shadowMapDeferredVolumes = true;
			skippedVolume = true;
		} else if (si.shadowEligible && !si.prelightCovered) {
			si.shadowTris = R_CreateShadowVolume(entity, tri, light, genMode, si.cullInfo);
			if (si.shadowTris != nullptr) {
				tr.frameCounters[FC_SHADOW_VOLUMES_CREATED]++;
				if (material->Coverage() != COVERAGE_OPAQUE || (suppressesSomeView && !r_skipSuppress.GetBool())) {
					// Raising both reduced counts to the full count means that a draw asking for
					// fewer caps still gets all of them. With 300 indexes, 240 of them without
					// caps, both counts become 300.
					si.shadowTris->numIndexesWithoutCaps = si.shadowTris->numIndexes;
					si.shadowTris->numIndexesWithoutFrontCaps = si.shadowTris->numIndexes;
				}
			}
		}

		// Deferred light triangles still have to be built, so their cull data stays with the
		// surface; for all others it has served its purpose.
		if (si.lightTris != LIGHT_TRIS_DEFERRED) {
			R_FreeInteractionCullInfo(si.cullInfo);
		}
		// A shadow map caster counts even without triangles of its own, and so does a skipped
		// volume. Otherwise the interaction would be emptied and the caster lost.
		if (si.lightTris != nullptr || si.shadowTris != nullptr || skippedVolume || (casterCandidate && lodAdmitted)) {
			anyGenerated = true;
		}
	}

	buildModel = nullptr;
	viewStamp = -1;
	if (!anyGenerated) {
		// Surfaces that made nothing keep nothing either.
		FreeSurfaces();
		MakeEmpty();
	}
}

int kaInteraction::MemoryUsed() const {
	// Deferred interactions have a negative surface count and empty ones have zero; both report no
	// memory. The total covers the triangle sets, not the surfaces array itself.
	if (surfaces == nullptr || numSurfaces <= 0) {
		return 0;
	}
	int total = 0;
	for (int i = 0; i < numSurfaces; i++) {
		const surfaceInteraction_t &s = surfaces[i];
		total += R_TriSurfMemory(s.lightTris);
		total += R_TriSurfMemory(s.backFaceLightTris);
		total += R_TriSurfMemory(s.shadowTris);
	}
	return total;
}

// ---- Frustum and scissor ----

// Model-space bounds placed by an axis and an origin.
static kaBox PlacedBox(const kaBounds &bounds, const kaVec3 &origin, const kaMat3 &axis) {
	const kaVec3 c = bounds.GetCenter();
	// The centre is rotated by the axis and then moved by the origin, while the half size stays in
	// model axes. Bounds from (0,0,0) to (2,4,6) at origin (10,0,0) with an identity axis give
	// centre (11,2,3) and extents (1,2,3).
	return kaBox(origin + axis[0] * c.x + axis[1] * c.y + axis[2] * c.z, (bounds[1] - bounds[0]) * 0.5f, axis);
}

// The light's volume: a point light's box, else the bounds of its frustum triangles.
static kaBox LightBox(const kaRenderLightLocal *light) {
	if (light->parms.isPointLight) {
		return kaBox(light->parms.origin, light->parms.lightRadius, light->parms.axis);
	}
	kaBounds bounds;
	bounds.Clear();
	if (light->frustumTris != nullptr) {
		bounds = light->frustumTris->bounds;
	}
	return kaBox(bounds);
}

// Returns true when the interaction can be skipped for this view. frustumState 0 means not yet
// built, 1 means no usable frustum, 2 means built, and 3 means that its portal areas are listed
// too. State 1 is never culled, since there is nothing to test with.
bool kaInteraction::CullInteractionByViewFrustum(const kaFrustum &viewFrustum) {
	if (!r_useInteractionCulling.GetBool()) {
		return false;
	}
	if (frustumState == 1) {
		return false;
	}
	if (frustumState == 0) {
		const kaBox entityBox = PlacedBox(entityDef->referenceBounds, entityDef->parms.origin, entityDef->parms.axis);
		frustum.FromProjection(entityBox, lightDef->globalLightOrigin, 262144.0f);
		// Without a positive depth range the projection gives no usable frustum. Recording state 1
		// avoids trying again on every call.
		if (!(frustum.GetFarDistance() > frustum.GetNearDistance())) {
			frustumState = 1;
			return false;
		}
		frustum.ConstrainToBox(LightBox(lightDef));
		frustumState = 2;
	}
	if (!viewFrustum.IntersectsFrustum(frustum)) {
		return true;
	}
	if (r_showInteractionFrustums.GetInteger() > 0 && entityDef->world != nullptr) {
		static const kaVec4 colors[8] = {
		    kaVec4(1, 0, 0, 1), kaVec4(0, 1, 0, 1), kaVec4(0, 0, 1, 1), kaVec4(1, 1, 0, 1),
		    kaVec4(1, 0, 1, 1), kaVec4(0, 1, 1, 1), kaVec4(1, 1, 1, 1), kaVec4(0.5f, 0.0f, 1.0f, 1.0f)};
		// The unsigned mask keeps the table index within 0 to 7; light 10 uses entry 2, which is
		// blue.
		const kaVec4 &color = colors[static_cast<unsigned>(lightDef->index) & 7];
		kaRenderWorldLocal *world = entityDef->world;
		world->DebugFrustum(color, frustum, r_showInteractionFrustums.GetInteger() > 1);
		if (r_showInteractionFrustums.GetInteger() > 2) {
			world->DebugBox(kaVec4(1, 1, 1, 1),
			                PlacedBox(entityDef->referenceBounds, entityDef->parms.origin, entityDef->parms.axis));
		}
	}
	return false;
}

// Returns the screen area to which drawing this interaction can be limited. Mode 0 gives the
// light's own rectangle, a negative mode uses the separate intersection routine, 1 narrows by the
// projected frustum, and 2 or more first narrows by the portal areas reached.
kaScreenRect kaInteraction::CalcInteractionScissorRectangle(const kaFrustum &viewFrustum) {
	const viewLight_s *vl = lightDef->viewLight;
	kaScreenRect lightScissor;
	lightScissor.Clear();
	if (vl != nullptr) {
		lightScissor = vl->clipRect;
	}
	const int mode = r_useInteractionScissors.GetInteger();
	if (mode == 0) {
		return lightScissor;
	}
	if (mode < 0) {
		return R_CalcIntersectionScissor(lightDef, entityDef, tr.viewDef);
	}
	// Only states 2 and 3 have a frustum to project; anything else falls back to the light's
	// rectangle.
	if (frustumState != 2 && frustumState != 3) {
		return lightScissor;
	}
	kaScreenRect start = lightScissor;
	kaRenderWorldLocal *world = entityDef->world;
	if (mode >= 2 && world != nullptr) {
		// The flood runs once and its list is kept under state 3. Later calls walk the same areas
		// but read their screen rectangles afresh, so the result still follows the view.
		if (frustumState == 2) {
			areaNumRef_s *areas = nullptr;
			for (const areaReference_s *ref = entityDef->entityRefs; ref != nullptr; ref = ref->ownerNext) {
				if (ref->refArea == nullptr) {
					continue;
				}
				// An area that an earlier flood already reached is not used as a new start, which
				// avoids listing it twice.
				bool listed = false;
				for (const areaNumRef_s *a = areas; a != nullptr; a = a->next) {
					listed |= a->areaNum == ref->refArea->areaNum;
				}
				if (listed) {
					continue;
				}
				areaNumRef_s *first = world->areaNumRefAllocator.Alloc();
				first->areaNum = ref->refArea->areaNum;
				first->next = areas;
				areas = first;
				areas = world->FloodFrustumAreas(frustum, areas);
			}
			frustumAreas = areas;
			frustumState = 3;
		}
		kaScreenRect areaRect;
		areaRect.Clear();
		if (world->areaScreenRects != nullptr) {
			for (const areaNumRef_s *a = frustumAreas; a != nullptr; a = a->next) {
				if (a->areaNum >= 0 && a->areaNum < world->numPortalAreas) {
					areaRect.Union(world->areaScreenRects[a->areaNum]);
				}
			}
		}
		// The union of the area rectangles can be larger than the light's, so it is cut back
		// before it becomes the starting rectangle.
		areaRect.Intersect(lightScissor);
		start = areaRect;
	}
	if (start.IsEmpty()) {
		return start;
	}
	kaBounds projectionBounds;
	if (!frustum.ClippedProjectionBounds(viewFrustum, LightBox(lightDef), projectionBounds)) {
		return start;
	}
	// A minimum above the maximum marks empty bounds, which cannot be turned into a rectangle; the
	// wider starting one is used instead.
	if (projectionBounds[0][0] > projectionBounds[1][0]) {
		return start;
	}
	kaScreenRect rect = R_ScreenRectFromViewFrustumBounds(projectionBounds);
	// Projection can only shrink the result, never extend it beyond the light and area limits.
	rect.Intersect(start);
	if (r_showInteractionScissors.GetInteger() > 0) {
		R_ShowColoredScreenRect(rect, lightDef->index);
	}
	return rect;
}

// ---- Console ----

void R_ShowInteractionMemory_f(const kaCmdArgs &) {
	kaRenderWorldLocal *world = tr.primaryWorld;
	int entities = 0;
	int interactions = 0;
	int deferred = 0;
	int empty = 0;
	int64_t memory = 0;
	int64_t lightIndexes = 0, lightVerts = 0, lightSets = 0;
	int64_t shadowIndexes = 0, shadowVerts = 0, shadowSets = 0;
	if (world != nullptr) {
		for (int e = 0; e < world->entityDefs.Num(); e++) {
			const kaRenderEntityLocal *def = world->entityDefs[e];
			if (def == nullptr || def->firstInteraction == nullptr) {
				continue;
			}
			entities++;
			// Walking the per-entity chains meets each interaction through its entity, so the
			// per-light chains are not needed. Without a primary world all totals print as zero.
			for (const kaInteraction *inter = def->firstInteraction; inter != nullptr; inter = inter->entityNext) {
				interactions++;
				memory += inter->MemoryUsed();
				if (inter->numSurfaces < 0) {
					deferred++;
					continue;
				}
				if (inter->numSurfaces == 0) {
					empty++;
					continue;
				}
				for (int i = 0; i < inter->numSurfaces; i++) {
					const surfaceInteraction_t &s = inter->surfaces[i];
					// The deferred marker is not a surface and must be excluded before its fields
					// are read. Back-face sets are not part of these counts, though MemoryUsed
					// adds them to the memory total.
					if (s.lightTris != nullptr && s.lightTris != LIGHT_TRIS_DEFERRED) {
						lightSets++;
						lightIndexes += s.lightTris->numIndexes;
						// Light sets borrow their source's vertices, so this adds the full source
						// count for each set: two lights on one 500-vertex surface add 1000.
						lightVerts += s.lightTris->numVerts;
					}
					if (s.shadowTris != nullptr) {
						shadowSets++;
						shadowIndexes += s.shadowTris->numIndexes;
						shadowVerts += s.shadowTris->numVerts;
					}
				}
			}
		}
	}
	common->Printf("%i entities with %i total interactions totalling %ik\n", entities, interactions,
	               static_cast<int>(memory / 1024));
	common->Printf("%i deferred interactions, %i empty interactions\n", deferred, empty);
	common->Printf("%5i indexes %5i verts in %5i light tris\n", static_cast<int>(lightIndexes),
	               static_cast<int>(lightVerts), static_cast<int>(lightSets));
	common->Printf("%5i indexes %5i verts in %5i shadow tris\n", static_cast<int>(shadowIndexes),
	               static_cast<int>(shadowVerts), static_cast<int>(shadowSets));
}
