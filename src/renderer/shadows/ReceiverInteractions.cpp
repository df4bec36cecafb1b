/*
 * Readies a surface's vertexes for an interaction draw and sorts a light's surfaces by whether the
 * stock receivers can draw them. The prepare step finds or makes the vertex cache entry, lends it
 * from a source surface to the one borrowing its vertexes, and binds its buffer. The tests change
 * nothing: they read the surface's parts, its material and whether its geometry, or its source's,
 * is packed or GPU skinned. The fallback reason is the central answer, and the yes/no test and the
 * per-reason counts are built on it.
 */
#include "renderer/shadows/ReceiverInteractions.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Packed vertex data the receivers cannot read as interleaved vertexes, or vertexes the GPU poses.
bool CarriesGeneratedSkinnedData(const srfTriangles_s *tri) {
	return tri != nullptr && (tri->packedMeshRef != nullptr || tri->gpuSkinned);
}

} // namespace

// Can write to the surface's triangles and their source although the surface is const: a missing
// cache entry is created on the source first, then shared. On false vertexPointer is null and no
// buffer has been bound here.
bool RB_GLSLPrepareInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertexPointer) {
	vertexPointer = nullptr;
	if (surface == nullptr || surface->triangles == nullptr) {
		return false;
	}
	// The chain's surfaces are the frame's: the caches made here belong to this frame's geometry.
	srfTriangles_s *tri = const_cast<srfTriangles_s *>(surface->triangles);
	const kaMaterial *material = surface->surfMaterial;
	// Stages beyond the ambient ones are what make a material need lighting data in its vertex
	// cache.
	const bool needsLighting = material != nullptr && material->GetNumStages() != material->GetNumAmbientStages();
	srfTriangles_s *source = tri->sourceSurface != nullptr ? tri->sourceSurface : tri;
	// A surface lending its source's vertexes (a light's triangles) holds only a copy of the
	// source's handle, and the source frees and rebuilds its caches when its model is instantiated
	// again: the copy is taken afresh each time rather than kept to dangle.
	if (source != tri && tri->verts == source->verts) {
		tri->vertexCacheEntry = nullptr;
	}
	if (tri->vertexCacheEntry == nullptr) {
		if (source->vertexCacheEntry == nullptr) {
			// Packed geometry is tested first, so a source with both a packed mesh and plain
			// vertexes gets its caches from the packed mesh.
			if (source->packedMeshRef != nullptr) {
				if (!R_CreatePackedSurfaceFrameCaches(source, needsLighting, true)) {
					return false;
				}
			} else if (source->verts != nullptr) {
				if (!R_CreateAmbientCache(source, needsLighting)) {
					return false;
				}
			} else {
				return false;
			}
		}
		// The skinning flag travels with the handle, because the receiver tests read it from the
		// borrowing triangles too. Without a separate source the creation above has already filled
		// this entry.
		if (source != tri) {
			tri->vertexCacheEntry = source->vertexCacheEntry;
			tri->gpuSkinned = source->gpuSkinned;
		}
		if (tri->vertexCacheEntry == nullptr) {
			return false;
		}
	}
	R_TouchVertexCache(tri->vertexCacheEntry);
	if (tri->indexCacheEntry != nullptr) {
		R_TouchVertexCache(tri->indexCacheEntry);
	}
	// The pointer belongs to the buffer bound here; binding another array buffer before the
	// attribute pointers are set would make them read the wrong data.
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->bufferName));
	vertexPointer = static_cast<const kaDrawVert *>(vertexCache.Position(tri->vertexCacheEntry));
	return true;
}

// Needs a vertex cache entry already in place and makes none itself, so a surface not yet prepared
// answers false even when its geometry would suit.
bool RB_SurfaceEligibleForStockGLSLInteraction(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr || surface->entity == nullptr ||
	    surface->surfMaterial == nullptr || surface->registers == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surface->triangles;
	return tri->numIndexes > 0 && tri->vertexCacheEntry != nullptr && !CarriesGeneratedSkinnedData(tri) &&
	       !CarriesGeneratedSkinnedData(tri->sourceSurface);
}

namespace {

bool ReceiverHasDrawableParts(const drawSurf_s *surface) {
	return surface != nullptr && surface->triangles != nullptr && surface->entity != nullptr &&
	       surface->surfMaterial != nullptr && surface->registers != nullptr && surface->triangles->numIndexes > 0;
}

// Looks one level up: the triangles and their direct source, not a source of that source.
bool ReceiverCarriesGeneratedData(const srfTriangles_s *tri) {
	return CarriesGeneratedSkinnedData(tri) || (tri != nullptr && CarriesGeneratedSkinnedData(tri->sourceSurface));
}

} // namespace

// The material is asked last, since the call needs the surfMaterial and registers that the
// drawable-parts test has proved present.
bool RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(const drawSurf_s *surface) {
	return r_shadowMapCustomGLSLReceiverWrapper.GetBool() && ReceiverHasDrawableParts(surface) &&
	       !ReceiverCarriesGeneratedData(surface->triangles) &&
	       surface->surfMaterial->CanUseStockShadowMapReceiverForCustomGLSLLighting(surface->registers);
}

// The order decides which reason is reported when several apply. Wrapping refuses generated data,
// so a surface with active custom GLSL lighting and a packed mesh answers custom GLSL (1), not
// generated skinned (2).
int RB_SurfaceShadowMapReceiverFallbackReason(const drawSurf_s *surface) {
	if (!ReceiverHasDrawableParts(surface)) {
		return SHADOW_MAP_RECEIVER_INVALID;
	}
	if (surface->surfMaterial->HasActiveCustomGLSLLighting(surface->registers) &&
	    !RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(surface)) {
		return SHADOW_MAP_RECEIVER_CUSTOM_GLSL;
	}
	if (ReceiverCarriesGeneratedData(surface->triangles)) {
		return SHADOW_MAP_RECEIVER_GENERATED_SKINNED;
	}
	return SHADOW_MAP_RECEIVER_ELIGIBLE;
}

bool RB_SurfaceNeedsShadowMapReceiverFallback(const drawSurf_s *surface) {
	return RB_SurfaceShadowMapReceiverFallbackReason(surface) != SHADOW_MAP_RECEIVER_ELIGIBLE;
}

const char *RB_ShadowMapReceiverFallbackReasonName(int reason) {
	switch (reason) {
	case SHADOW_MAP_RECEIVER_INVALID:
		return "invalid";
	case SHADOW_MAP_RECEIVER_CUSTOM_GLSL:
		return "customGLSL";
	case SHADOW_MAP_RECEIVER_GENERATED_SKINNED:
		return "generatedSkinned";
	default:
		return "none";
	}
}

// An empty chain gives zero counts. The total equals the sum of the three counts, as a surface is
// counted under one reason only.
int RB_CountShadowMapReceiverFallbackSurfaces(const drawSurf_s *chain, int counts[3]) {
	counts[0] = counts[1] = counts[2] = 0;
	int total = 0;
	for (const drawSurf_s *surface = chain; surface != nullptr; surface = surface->nextInChain) {
		const int reason = RB_SurfaceShadowMapReceiverFallbackReason(surface);
		// Eligible is -1 and would index before the array.
		if (reason >= 0 && reason < 3) {
			counts[reason]++;
			total++;
		}
	}
	return total;
}
