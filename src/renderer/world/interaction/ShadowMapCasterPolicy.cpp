/*
 * Decides which surfaces may cast shadow-map shadows, queues them for drawing, and folds them into
 * counts and a signature per light. A material is first reduced to a policy; the opaque test, the
 * translucent test and the reject reason all read that policy, and the self-tests hold them to
 * fixed tables. Two further rules drop casters: one for geometry around the light's own origin,
 * one for entities that are small and far away. Queued surfaces and unpacked geometry live in
 * frame memory, and the distance rule and the Vulkan check depend on the counters in tr moving on
 * with each frame.
 */
#include "renderer/world/interaction/ShadowMapCasterPolicy.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/geometry/DrawVert.h"
#include "lib/strings/Str.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/ShadowMapCasterServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

// The surface flag of the "collision" keyword.
static const int SURF_COLLISION_ONLY = 0x40;

// Printing through %s keeps a percent sign in the text from being read as a format.
static void SelfTestPrint(const char *text) {
	if (common != nullptr) {
		common->Printf("%s", text);
	}
}

// A null material returns the zeroed policy with valid false, which both admission tests refuse.
// MTL_FORCE_SHADOWS beats the no-shadow flags: with all of them set, castsShadow is true and
// translucentNoShadows is false.
shadowMapMaterialCasterPolicy_t R_ShadowMapMaterialCasterPolicyForShader(const kaMaterial *material) {
	shadowMapMaterialCasterPolicy_t policy = {};
	if (material == nullptr) {
		return policy;
	}
	const int flags = material->GetMaterialFlags();
	const bool noShadows = (flags & MTL_NO_SHADOWS) != 0;
	const bool forceShadows = (flags & MTL_FORCE_SHADOWS) != 0;
	policy.valid = true;
	policy.coverage = material->Coverage();
	policy.castsShadow = forceShadows || !noShadows;
	// Only the explicit flag counts here, because translucent coverage sets the plain no-shadows
	// flag too, and testing that one would refuse ordinary translucent materials.
	policy.translucentNoShadows = (flags & MTL_EXPLICIT_NO_SHADOWS) != 0 && !forceShadows;
	policy.gui = material->GetEntityGui() != 0 || material->GlobalGui() != nullptr;
	policy.subview = material->HasSubview();
	// The collision flag alone is not enough: a surface that also has a stage, a GUI or forced
	// shadows is judged like any other material.
	policy.dedicatedCollision = (material->GetSurfaceFlags() & SURF_COLLISION_ONLY) != 0 &&
	                            material->GetNumStages() == 0 && material->GetEntityGui() == 0 &&
	                            material->GlobalGui() == nullptr && noShadows && !forceShadows;
	return policy;
}

// Returns the first reason that applies, so the order decides what is reported: a translucent GUI
// material gives SMCR_GUI even while translucent shadows are disabled. An invalid policy gives
// SMCR_ADMITTED although both admission tests refuse it, so this result alone does not prove that
// a material casts.
int R_ShadowMapMaterialPolicyRejectReason(const shadowMapMaterialCasterPolicy_t &policy, bool translucentEnabled,
                                          bool momentsSupported) {
	if (!policy.valid) {
		return SMCR_ADMITTED;
	}
	if (policy.dedicatedCollision) {
		return SMCR_DEDICATED_COLLISION;
	}
	if (policy.gui) {
		return SMCR_GUI;
	}
	if (policy.subview) {
		return SMCR_SUBVIEW;
	}
	if (policy.translucentNoShadows) {
		return SMCR_MATERIAL_NO_SHADOWS;
	}
	// Outside translucent coverage the two switches have no say; castsShadow settles the matter.
	if (policy.coverage != COVERAGE_TRANSLUCENT) {
		return policy.castsShadow ? SMCR_ADMITTED : SMCR_MATERIAL_NO_SHADOWS;
	}
	if (!translucentEnabled) {
		return SMCR_TRANSLUCENT_DISABLED;
	}
	return momentsSupported ? SMCR_ADMITTED : SMCR_TRANSLUCENT_UNSUPPORTED;
}

bool R_ShadowMapPolicyAdmitsOpaqueCaster(const shadowMapMaterialCasterPolicy_t &policy) {
	return policy.valid && !policy.dedicatedCollision && policy.coverage != COVERAGE_TRANSLUCENT &&
	       policy.castsShadow && !policy.gui && !policy.subview;
}

bool R_ShadowMapPolicyAdmitsTranslucentCaster(const shadowMapMaterialCasterPolicy_t &policy) {
	// Translucent coverage sets noShadows by itself, so castsShadow is not asked here.
	return policy.valid && policy.coverage == COVERAGE_TRANSLUCENT && !policy.translucentNoShadows && !policy.gui &&
	       !policy.subview;
}

// Asks for the reject reason under three settings: translucent shadows off, on without moments,
// and on with them. In the message, each pair shows the actual value before the slash and the
// expected one after it.
bool R_ShadowMapCasterAdmissionCheck(const char *name, const shadowMapMaterialCasterPolicy_t &policy,
                                     bool expectedOpaque, bool expectedTranslucent, int reasonDisabled,
                                     int reasonUnsupported, int reasonSupported) {
	const bool opaque = R_ShadowMapPolicyAdmitsOpaqueCaster(policy);
	const bool translucent = R_ShadowMapPolicyAdmitsTranslucentCaster(policy);
	const int disabled = R_ShadowMapMaterialPolicyRejectReason(policy, false, false);
	const int unsupported = R_ShadowMapMaterialPolicyRejectReason(policy, true, false);
	const int supported = R_ShadowMapMaterialPolicyRejectReason(policy, true, true);
	if (opaque == expectedOpaque && translucent == expectedTranslucent && disabled == reasonDisabled &&
	    unsupported == reasonUnsupported && supported == reasonSupported) {
		return true;
	}
	if (common != nullptr) {
		common->Printf("ShadowMap caster admission self-test failed: %s opaque=%d/%d translucent=%d/%d "
		               "reasons(disabled=%d/%d unsupported=%d/%d supported=%d/%d)\n",
		               name != nullptr ? name : "", opaque ? 1 : 0, expectedOpaque ? 1 : 0, translucent ? 1 : 0,
		               expectedTranslucent ? 1 : 0, disabled, reasonDisabled, unsupported, reasonUnsupported,
		               supported, reasonSupported);
	}
	return false;
}

// Equal stage counts mean that there is no stage beyond the ambient ones, and such a material is
// refused. The plain no-shadows flag does not refuse it, since translucent coverage sets that by
// itself; the explicit flag does, unless MTL_FORCE_SHADOWS is set as well.
bool R_TranslucentStencilCasterEligible(const kaMaterial *material, bool enabled) {
	if (!enabled || material == nullptr || material->Coverage() != COVERAGE_TRANSLUCENT ||
	    material->GetNumStages() == material->GetNumAmbientStages() || material->GetEntityGui() != 0 ||
	    material->GlobalGui() != nullptr || material->HasSubview()) {
		return false;
	}
	const int flags = material->GetMaterialFlags();
	if ((flags & MTL_EXPLICIT_NO_SHADOWS) != 0) {
		return (flags & MTL_FORCE_SHADOWS) != 0;
	}
	return true;
}

bool R_ShadowMapShaderCanCastStencilParityTranslucent(const kaMaterial *material) {
	if (material == nullptr || material->GetEntityGui() != 0 || material->GlobalGui() != nullptr) {
		return false;
	}
	const int flags = material->GetMaterialFlags();
	const bool noShadows = (flags & MTL_NO_SHADOWS) != 0;
	const bool forceShadows = (flags & MTL_FORCE_SHADOWS) != 0;
	if ((material->GetSurfaceFlags() & SURF_COLLISION_ONLY) != 0 && material->GetNumStages() == 0 && noShadows &&
	    !forceShadows) {
		return false;
	}
	if (material->HasSubview() || material->Coverage() != COVERAGE_TRANSLUCENT) {
		return false;
	}
	// A forced caster, or one without the no-shadows flag, passes whatever
	// r_stencilTranslucentShadows says. The others, ordinary translucent materials among them,
	// depend on that variable and on having a stage that is not ambient.
	if (forceShadows || !noShadows) {
		return true;
	}
	return R_TranslucentStencilCasterEligible(material, r_stencilTranslucentShadows.GetBool());
}

// Whether the running back end is Vulkan, read once per frame.
static bool RunningOnVulkan() {
	static bool cached = false;
	static bool cachedValid = false;
	static int cachedFrame = 0;
	// cachedValid matters on the first call: with tr.frameCount at 0 the initial cachedFrame of 0
	// would match, and the default would be returned without reading the variable.
	if (!cachedValid || cachedFrame != tr.frameCount) {
		const char *api = cvarSystem != nullptr ? cvarSystem->GetCVarString("r_actualRenderApi") : "";
		cached = kaStr::Icmp(api != nullptr ? api : "", "vulkan") == 0;
		cachedFrame = tr.frameCount;
		cachedValid = true;
	}
	return cached;
}

// The limits are strict, so 9 texture units and image units and 3 draw buffers and colour
// attachments are the least that pass; exactly 8 or 2 is refused. With a null light the answer is
// about the graphics card in general, without the cube map that a non-parallel point light also
// needs.
bool R_TranslucentShadowMapMomentsSupportedForLight(const kaRenderLightLocal *light) {
	if (RunningOnVulkan()) {
		return false;
	}
	if (!r_shadowMapTranslucentMoments.GetBool() || !glConfig.hasGlsl || glConfig.maxTextureUnits <= 8 ||
	    glConfig.maxTextureImageUnits <= 8 || glConfig.maxDrawBuffers <= 2 || glConfig.maxColorAttachments <= 2) {
		return false;
	}
	if (light == nullptr || !light->parms.isPointLight) {
		return true;
	}
	return light->parms.isParallel || glConfig.hasCubeMap;
}

// Projected and parallel lights answer true whenever shadows and shadow maps are on, while other
// point lights also depend on r_shadowMapPointLights.
bool R_ShadowMapsNeedPerSurfaceStencilVolumes(const kaRenderLightLocal *light) {
	if (light == nullptr || !r_shadows.GetBool() || !r_useShadowMap.GetBool() || light->parms.noShadows ||
	    light->parms.noInteractionShadows) {
		return false;
	}
	if (!light->parms.isPointLight || light->parms.isParallel) {
		return true;
	}
	return r_shadowMapPointLights.GetBool();
}

// Static means unchanged since the frame given by R_ShadowMapLiveCasterSinceFrame. With that frame
// at 90, an entity modified at 95 is dynamic, while one modified at 40 with an update callback and
// a dynamicModelFrameCount of 50 is static. A missing entity or model counts as dynamic, which
// keeps it out of the light's signature.
bool R_ShadowMapCasterIsDynamic(const kaRenderEntityLocal *entity, const kaMaterial *material) {
	if (entity == nullptr || R_ShadowMapCutoutCoverageAnimates(material) || entity->parms.hModel == nullptr) {
		return true;
	}
	const int since = R_ShadowMapLiveCasterSinceFrame();
	if (entity->lastModifiedFrameNum >= since) {
		return true;
	}
	if (entity->parms.updateCallback == nullptr && entity->dynamicModel == nullptr &&
	    entity->parms.hModel->IsDynamicModel() == 0) {
		return false;
	}
	return entity->dynamicModelFrameCount >= since;
}

// Success depends on the vertex cache alone: an unpacked surface whose index cache was not allowed
// or could not be made still returns true, so callers must not count on indexCacheEntry. Packed
// surfaces go through frame caches instead.
bool R_EnsureShadowMapCasterCaches(srfTriangles_s *surface, const kaRenderEntityLocal *entity) {
	if (surface == nullptr) {
		return false;
	}
	if (surface->packedMeshRef != nullptr) {
		return R_CreatePackedSurfaceFrameCaches(surface, false, true);
	}
	if (surface->vertexCacheEntry == nullptr && !R_CreateAmbientCache(surface, false)) {
		return false;
	}
	// The upper limit on numIndexes keeps the byte count passed to Alloc within an int.
	if (surface->indexCacheEntry == nullptr && surface->indexes != nullptr && surface->numIndexes > 0 &&
	    surface->numIndexes < INT32_MAX / static_cast<int>(sizeof(glIndex_t)) && R_StaticIndexCacheAllowed(entity)) {
		vertexCache.Alloc(surface->indexes, surface->numIndexes * static_cast<int>(sizeof(glIndex_t)),
		                  &surface->indexCacheEntry, true);
	}
	return surface->vertexCacheEntry != nullptr;
}

void R_LinkShadowMapCasterSurf(const drawSurf_s **list, const srfTriangles_s *surface, const viewEntity_s *viewEntity,
                               const renderEntity_s *renderEntity, const kaMaterial *material,
                               const kaScreenRect &scissor) {
	// The new surface goes to the head of the list, so the list runs in reverse order of the
	// calls. Triangles, entity and material are stored as pointers and must stay alive as long as
	// the list is used.
	if (list == nullptr) {
		return;
	}
	if (viewEntity == nullptr && tr.viewDef != nullptr) {
		viewEntity = &tr.viewDef->worldEntity;
	}
	drawSurf_s *surf = static_cast<drawSurf_s *>(R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s))));
	// The constructor clears the sort key, the cache entries and the deform record.
	new (surf) drawSurf_s;
	surf->triangles = surface;
	surf->entity = viewEntity;
	surf->surfMaterial = material;
	surf->clipRect = scissor;
	if (material != nullptr) {
		const float *constant = material->ConstantRegisters();
		// Constant registers are shared as they are; a material without them has its registers set
		// up for this entity. With a null material the member stays as the constructor left it.
		surf->registers =
		    constant != nullptr ? constant : R_SetupDrawSurfShaderRegisters(viewEntity, renderEntity, material);
	}
	R_FinalizeDrawSurf(surf);
	surf->nextInChain = *list;
	*list = surf;
}

// Mixes in a whole 32-bit word per step, xor before multiply as in FNV-1a, so the order of the
// steps is part of the result. Unsigned overflow simply wraps.
static inline uint32_t FnvStep(uint32_t h, uint32_t value) {
	return (h ^ value) * 16777619u;
}

static inline uint32_t FnvFloat(uint32_t h, float value) {
	return static_cast<uint32_t>(R_ShadowMapHashFloat(static_cast<int>(h), value));
}

static uint32_t CasterSignature(const kaRenderEntityLocal *entity, const kaMaterial *material,
                                const srfTriangles_s *surface, bool translucent) {
	uint32_t h = 2166136261u;
	// A missing entity enters as -1 and a missing material likewise below, so that absence differs
	// from index 0 or coverage 0.
	h = FnvStep(h, static_cast<uint32_t>(entity != nullptr ? entity->index : -1));
	h = FnvStep(h, static_cast<uint32_t>(material != nullptr ? static_cast<int>(material->Coverage()) : -1));
	uint32_t nameHash = 0;
	const char *name = material != nullptr && material->base != nullptr ? material->GetName() : nullptr;
	for (int i = 0; name != nullptr && name[i] != '\0'; i++) {
		// The weight grows with the position, so the order of letters counts: "ab" gives 97 * 119
		// + 98 * 120 = 23303, while "ba" gives 23302.
		nameHash += static_cast<uint32_t>(static_cast<int>(name[i]) * (i + 119));
	}
	h = FnvStep(h, nameHash);
	h = FnvStep(h, static_cast<uint32_t>(material != nullptr ? material->GetNumStages() : 0));
	h = FnvStep(h, static_cast<uint32_t>(material != nullptr ? static_cast<int>(material->GetCullType()) : -1));
	h = FnvStep(h, translucent ? 1u : 0u);
	h = static_cast<uint32_t>(R_ShadowMapCutoutCoverageSignature(material, static_cast<int>(h)));
	if (surface != nullptr) {
		// The surface's mode byte goes with its topology: it is copied when the surface is rebuilt.
		h = FnvStep(h, static_cast<uint8_t>(surface->modeFlag));
		h = FnvStep(h, static_cast<uint32_t>(surface->numVerts));
		h = FnvStep(h, static_cast<uint32_t>(surface->numIndexes));
		for (int i = 0; i < 2; i++) {
			for (int j = 0; j < 3; j++) {
				h = FnvFloat(h, surface->bounds[i][j]);
			}
		}
	}
	if (entity != nullptr) {
		// With the frame numbers in the hash, an entity that was modified and ends up with the
		// same matrix still changes the signature.
		h = FnvStep(h, static_cast<uint32_t>(entity->lastModifiedFrameNum));
		h = FnvStep(h, static_cast<uint32_t>(entity->dynamicModelFrameCount));
		for (int i = 0; i < 16; i++) {
			h = FnvFloat(h, entity->modelMatrix[i]);
		}
	}
	// These rounds spread every input bit over the word. The signatures of a light are added up,
	// and poorly mixed values of similar casters would cancel out more easily.
	h ^= h >> 16;
	h *= 0x85ebca6bu;
	h ^= h >> 13;
	h *= 0xc2b2ae35u;
	h ^= h >> 16;
	return h;
}

void R_RecordShadowMapCaster(viewLight_s *viewLight, const kaRenderEntityLocal *entity, const kaMaterial *material,
                             const srfTriangles_s *surface, bool translucent, bool scissorEmpty) {
	if (viewLight == nullptr) {
		return;
	}
	// Each recorded caster counts as either static or dynamic; the perforated, translucent and
	// off-scissor counts overlap with those two and with each other.
	viewLight->casterCount++;
	if (material != nullptr && material->Coverage() == COVERAGE_PERFORATED) {
		viewLight->perforatedCasterCount++;
	}
	if (translucent) {
		viewLight->translucentCasterCount++;
	}
	const bool dynamic = R_ShadowMapCasterIsDynamic(entity, material);
	if (dynamic) {
		viewLight->dynamicCasterCount++;
	} else {
		viewLight->staticCasterCount++;
	}
	if (scissorEmpty) {
		viewLight->offScissorCasterCount++;
	}
	if (!dynamic) {
		// A sum does not depend on the order in which casters are recorded. Dynamic casters are
		// left out, since a rebuilt one would alter the signature even when all static casters are
		// unchanged.
		viewLight->casterSignature += CasterSignature(entity, material, surface, translucent);
	}
}

// Positions come from silTraceVerts if the surface has them, then from the array passed in, and
// last from the surface's own verts. The index is checked against numVerts, so a passed array must
// hold at least that many vertexes. On false, out is left as it was.
bool R_GetInteractionSurfacePoint(const srfTriangles_s *surface, const kaDrawVert *vertices, int index, kaVec3 &out) {
	if (surface == nullptr || index < 0 || index >= surface->numVerts) {
		return false;
	}
	if (surface->silTraceVerts != nullptr) {
		const moSilTraceVertT &p = surface->silTraceVerts[index];
		out.Set(p.x, p.y, p.z);
		return true;
	}
	if (vertices == nullptr) {
		vertices = surface->verts;
	}
	if (vertices == nullptr) {
		return false;
	}
	out = vertices[index].xyz;
	return true;
}

// Picks out geometry that sits around the light's own origin and would block it at the source. The
// material name must carry the prefix, and the light must lie close to the surface's plane and
// inside its widened bounds, with origin and surface in the same space. Any check that fails
// returns false, so in doubt the surface keeps casting.
bool R_ShouldSkipPointLightEmitterCaster(const kaMaterial *material, const srfTriangles_s *surface,
                                         const kaVec3 &localLightOrigin, const kaVec3 &lightRadius) {
	static const char prefix[] = "textures/common_lights/";
	if (material == nullptr || surface == nullptr || material->base == nullptr) {
		return false;
	}
	// The count 23 is the length of the prefix and has to change with it; case is ignored.
	const char *name = material->GetName();
	if (name == nullptr || name[0] == '\0' || kaStr::Icmpn(name, prefix, 23) != 0) {
		return false;
	}
	if (surface->numIndexes < 3) {
		return false;
	}
	const glIndex_t *indexes = surface->indexes;
	const kaDrawVert *vertices = nullptr;
	if (indexes == nullptr) {
		if (surface->packedMeshRef == nullptr || surface->numVerts <= 0) {
			return false;
		}
		// The sizes are computed in 64 bits so that a large count cannot wrap around and slip
		// under the limit.
		const int64_t vertexBytes = static_cast<int64_t>(surface->numVerts) * static_cast<int64_t>(sizeof(kaDrawVert));
		const int64_t indexBytes = static_cast<int64_t>(surface->numIndexes) * static_cast<int64_t>(sizeof(glIndex_t));
		if (vertexBytes > FRAME_ALLOC_MAX || indexBytes > FRAME_ALLOC_MAX) {
			return false;
		}
		const moSilTraceVertT *silTraceVerts = nullptr;
		if (!R_MD5R_SurfaceFitsItsMesh(surface, &silTraceVerts)) {
			return false;
		}
		kaDrawVert *frameVerts = static_cast<kaDrawVert *>(R_FrameAlloc(static_cast<int>(vertexBytes)));
		glIndex_t *frameIndexes = static_cast<glIndex_t *>(R_FrameAlloc(static_cast<int>(indexBytes)));
		// Triangles that exist only in the packed mesh are written out to frame memory, so that
		// the plane search below can read both kinds of surface the same way.
		tr.CopyPrimBatchTriangles(frameVerts, frameIndexes, surface->packedMeshRef,
		                          const_cast<moSilTraceVertT *>(silTraceVerts));
		vertices = frameVerts;
		indexes = frameIndexes;
	}

	kaVec3 normal;
	float dist = 0.0f;
	bool havePlane = false;
	// The first triangle with a usable area stands for the whole surface, and an incomplete triple
	// at the end is not read. The negated comparison also skips a triangle whose area is NaN.
	for (int i = 0; i + 2 < surface->numIndexes && !havePlane; i += 3) {
		kaVec3 p0, p1, p2;
		if (!R_GetInteractionSurfacePoint(surface, vertices, indexes[i], p0) ||
		    !R_GetInteractionSurfacePoint(surface, vertices, indexes[i + 1], p1) ||
		    !R_GetInteractionSurfacePoint(surface, vertices, indexes[i + 2], p2)) {
			continue;
		}
		const kaVec3 cross = (p1 - p0).Cross(p2 - p0);
		const float lengthSq = cross.LengthSqr();
		if (!(lengthSq > 1e-12f)) {
			continue;
		}
		normal = cross * (1.0f / std::sqrt(lengthSq));
		dist = normal * p0;
		havePlane = true;
	}
	if (!havePlane) {
		return false;
	}

	float r = lightRadius.x;
	if (lightRadius.y < r) {
		r = lightRadius.y;
	}
	if (lightRadius.z < r) {
		r = lightRadius.z;
	}
	float margin = 16.0f;
	float tolerance = 24.0f;
	// Both limits grow with the smallest radius r but stay within 24 to 192 and 16 to 64. For
	// tolerance and margin, r = 20 gives 24 and 16, r = 40 gives 30 and 16, r = 100 gives 75 and
	// 25, and r = 400 gives 192 and 64.
	if (!(r < 1.0f)) {
		tolerance = 0.75f * r;
		margin = 0.25f * r;
		if (tolerance < 24.0f) {
			margin = 16.0f;
			tolerance = 24.0f;
		} else if (tolerance > 192.0f) {
			tolerance = 192.0f;
			if (margin > 64.0f) {
				margin = 64.0f;
			}
		} else {
			margin = margin < 16.0f ? 16.0f : (margin > 64.0f ? 64.0f : margin);
		}
	}
	// normal has unit length, so the left side is the plain distance from the light to the plane.
	if (!(std::fabs(normal * localLightOrigin - dist) <= tolerance)) {
		return false;
	}
	const kaBounds &b = surface->bounds;
	for (int j = 0; j < 3; j++) {
		if (!(localLightOrigin[j] >= b[0][j] - margin && localLightOrigin[j] <= b[1][j] + margin)) {
			return false;
		}
	}
	return true;
}

// True is also the answer when the rule does not apply: no distance set, the variable off, or an
// entity outside the current view. Otherwise the shadow goes when the coverage is below the
// threshold and the entity is too far away, unless an earlier hold still runs. Mode 1 skips that
// test and gets true each time, though its hold is still renewed.
bool R_ShouldCreateInteractionShadow(kaRenderEntityLocal *entity) {
	if (entity == nullptr || !(entity->parms.shadowLodDistanceSq >= 1.0f) || !r_lod_shadows.GetBool() ||
	    entity->viewCount != tr.viewCount || entity->viewEntity == nullptr) {
		return true;
	}
	const uint32_t now = static_cast<uint32_t>(tr.frameCount);
	const viewEntity_s *ve = entity->viewEntity;
	if (entity->parms.shadowLodMode != 1) {
		if (entity->shadowLodHoldUntilFrame > tr.frameCount) {
			return true;
		}
		const bool kept = ve->screenCoverage >= r_lod_shadows_percent.GetFloat() ||
		                  entity->parms.shadowLodDistanceSq > ve->eyeDistanceSq;
		if (!kept) {
			return false;
		}
	}
	// On the very frame where a hold ends, the distance is tested again but no new hold is set;
	// that waits for the next frame.
	if (entity->shadowLodHoldUntilFrame < tr.frameCount) {
		// Each entity holds its shadow for 0 to 999 frames, desynchronised by its index.
		const uint32_t k = (((static_cast<uint32_t>(entity->index) * 2654435761u) ^ (now * 40503u)) >> 8) & 0x7fffu;
		// k is at most 32767 and the factor just under 1 / 32767, so the product stays below 1000.
		// Index 123 at frame 100 gives k = 6837 and 208 frames, a hold until frame 308, which is
		// the number the LOD self-test expects.
		const uint32_t frames = static_cast<uint32_t>(static_cast<double>(k) * 3.0518509e-5 * 1000.0);
		entity->shadowLodHoldUntilFrame = static_cast<int32_t>(now + frames);
	}
	return true;
}

// Parses real material text, so keyword handling and policy are tested together. The stage in the
// text matters, because R_TranslucentStencilCasterEligible refuses a material with nothing but
// ambient stages. The last two rows expect forceShadows to win in either keyword order.
bool R_ShadowMapExplicitNoShadowsSelfTest() {
	struct directive_t {
		const char *text;
		bool explicitWithoutForce;
		bool eligible;
		bool forceShadows;
	};
	static const directive_t directives[5] = {
	    {"translucent", false, true, false},
	    {"translucent noShadows", true, false, false},
	    {"translucent DECAL_MACRO", true, false, false},
	    {"translucent noShadows forceShadows", false, true, true},
	    {"translucent forceShadows noShadows", false, true, true},
	};
	int parsed = 0;
	for (const directive_t &d : directives) {
		char text[256];
		std::snprintf(text, sizeof(text), "material _shadow_noShadows_selftest { %s { blend diffusemap map _white } }",
		              d.text);
		kaMaterial material;
		material.Parse(text, static_cast<int>(std::strlen(text)));
		const int flags = material.GetMaterialFlags();
		const bool explicitWithoutForce = (flags & MTL_EXPLICIT_NO_SHADOWS) != 0 && (flags & MTL_FORCE_SHADOWS) == 0;
		const bool eligible = R_TranslucentStencilCasterEligible(&material, true);
		const bool admitted = R_ShadowMapPolicyAdmitsTranslucentCaster(R_ShadowMapMaterialCasterPolicyForShader(&material));
		// The policy and the stencil rule are separate code; admitted == eligible holds them to
		// the same answer for each text.
		const bool ok = material.Coverage() == COVERAGE_TRANSLUCENT && (flags & MTL_NO_SHADOWS) != 0 &&
		                explicitWithoutForce == d.explicitWithoutForce && eligible == d.eligible &&
		                !R_TranslucentStencilCasterEligible(&material, false) && admitted == eligible &&
		                ((flags & MTL_FORCE_SHADOWS) != 0) == d.forceShadows;
		// A material made outside the declaration manager gives its parsed blocks back itself.
		material.FreeData();
		if (!ok) {
			if (common != nullptr) {
				common->Printf("ShadowMap explicit noShadows self-test failed: %s\n", d.text);
			}
			return false;
		}
		parsed++;
	}
	if (common != nullptr) {
		common->Printf("ShadowMap explicit noShadows self-test passed: %d parsed material policies\n", parsed);
	}
	return true;
}

// After the parsed materials come policies written by hand, which can isolate a single field: the
// dedicatedCollision row has castsShadow true, so nothing but its collision field can refuse it.
bool R_ShadowMapCasterAdmissionSelfTest() {
	if (!R_ShadowMapExplicitNoShadowsSelfTest()) {
		return false;
	}
	struct policyCase_t {
		const char *name;
		shadowMapMaterialCasterPolicy_t policy;
		bool opaque;
		bool translucent;
		// The expected reasons with translucent shadows disabled, enabled without moments, and
		// enabled with them. The rows give coverage and reasons as plain numbers, so they must
		// follow any change to those constants.
		int reasons[3];
	};
	// Fields: valid, dedicatedCollision, coverage, castsShadow, translucentNoShadows, gui, subview.
	static const policyCase_t cases[11] = {
	    {"null", {false, false, 0, false, false, false, false}, false, false, {0, 0, 0}},
	    {"opaque", {true, false, 1, true, false, false, false}, true, false, {0, 0, 0}},
	    {"perforated", {true, false, 2, true, false, false, false}, true, false, {0, 0, 0}},
	    {"surfaceNoShadow", {true, false, 1, false, false, false, false}, false, false, {8, 8, 8}},
	    {"dedicatedCollision", {true, true, 1, true, false, false, false}, false, false, {9, 9, 9}},
	    {"gui", {true, false, 1, true, false, true, false}, false, false, {10, 10, 10}},
	    {"subview", {true, false, 1, true, false, false, true}, false, false, {11, 11, 11}},
	    {"translucent", {true, false, 3, false, false, false, false}, false, true, {6, 7, 0}},
	    {"translucentNoShadows", {true, false, 3, false, true, false, false}, false, false, {8, 8, 8}},
	    {"translucentGui", {true, false, 3, false, false, true, false}, false, false, {10, 10, 10}},
	    {"translucentSubview", {true, false, 3, false, false, false, true}, false, false, {11, 11, 11}},
	};
	for (const policyCase_t &c : cases) {
		if (!R_ShadowMapCasterAdmissionCheck(c.name, c.policy, c.opaque, c.translucent, c.reasons[0], c.reasons[1],
		                                     c.reasons[2])) {
			return false;
		}
	}
	SelfTestPrint("ShadowMap caster admission self-test passed\n");
	return true;
}

// Takes one entity through refusal, hold and expiry at chosen frames. The variables and the tr
// counters are global, so they are put back before the result is judged, and no return may come
// between saving and restoring.
bool R_ShadowMapLODAdmissionSelfTest() {
	const kaStr savedEnabled = r_lod_shadows.GetString();
	const kaStr savedPercent = r_lod_shadows_percent.GetString();
	const int savedFrame = tr.frameCount;
	const int savedView = tr.viewCount;
	r_lod_shadows.SetString("1");
	r_lod_shadows_percent.SetString("0.01");
	tr.frameCount = 100;
	tr.viewCount = 100;

	kaRenderEntityLocal entity;
	viewEntity_s viewEntity;
	entity.index = 123;
	entity.parms.shadowLodDistanceSq = 4096.0f;
	entity.parms.shadowLodMode = 0;
	entity.viewCount = tr.viewCount;
	entity.viewEntity = &viewEntity;
	viewEntity.def = &entity;
	viewEntity.screenCoverage = 0.0f;

	viewEntity.eyeDistanceSq = 1000000.0f;
	// The squared distance 1000000 is beyond 4096 and the coverage 0 is below 0.01, so the shadow
	// is refused and no hold is set.
	const bool far = !R_ShouldCreateInteractionShadow(&entity);
	viewEntity.eyeDistanceSq = 100.0f;
	// The call has to stand to the left of &&, because it sets the hold that the right side
	// compares.
	const bool near = R_ShouldCreateInteractionShadow(&entity) && entity.shadowLodHoldUntilFrame == 308;
	viewEntity.eyeDistanceSq = 1000000.0f;
	tr.frameCount = 101;
	// The entity is far away again at frame 101, but the hold until 308 keeps its shadow; by frame
	// 309 the hold has run out and the distance decides.
	const bool hold = R_ShouldCreateInteractionShadow(&entity);
	tr.frameCount = 309;
	const bool expired = !R_ShouldCreateInteractionShadow(&entity);

	r_lod_shadows.SetString(savedEnabled.c_str());
	r_lod_shadows_percent.SetString(savedPercent.c_str());
	tr.frameCount = savedFrame;
	tr.viewCount = savedView;

	if (far && near && hold && expired) {
		SelfTestPrint("ShadowMap LOD admission self-test passed\n");
		return true;
	}
	if (common != nullptr) {
		common->Printf("ShadowMap LOD admission self-test failed: far=%d near=%d hold=%d expired=%d\n", far ? 1 : 0,
		               near ? 1 : 0, hold ? 1 : 0, expired ? 1 : 0);
	}
	return false;
}
