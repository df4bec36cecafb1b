#include "renderer/shadows/ReceiverInteractions.h"

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Packed vertex data the receivers cannot read as interleaved vertexes, or vertexes the GPU poses.
bool CarriesGeneratedSkinnedData(const srfTriangles_s *tri) {
	return tri != nullptr && (tri->packedMeshRef != nullptr || tri->gpuSkinned);
}

} // namespace

bool RB_GLSLPrepareInteractionVertexCache(const drawSurf_s *surface, const kaDrawVert *&vertexPointer) {
	vertexPointer = nullptr;
	if (surface == nullptr || surface->triangles == nullptr) {
		return false;
	}
	// The chain's surfaces are the frame's: the caches made here belong to this frame's geometry.
	srfTriangles_s *tri = const_cast<srfTriangles_s *>(surface->triangles);
	const kaMaterial *material = surface->surfMaterial;
	const bool needsLighting = material != nullptr && material->GetNumStages() != material->GetNumAmbientStages();
	if (tri->vertexCacheEntry == nullptr) {
		srfTriangles_s *source = tri->sourceSurface != nullptr ? tri->sourceSurface : tri;
		if (source->vertexCacheEntry == nullptr) {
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
	vertexCache.BindArrayBuffer(static_cast<uint32_t>(tri->vertexCacheEntry->vbo));
	vertexPointer = static_cast<const kaDrawVert *>(vertexCache.Position(tri->vertexCacheEntry));
	return true;
}

bool RB_SurfaceEligibleForStockGLSLInteraction(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr || surface->entity == nullptr ||
	    surface->surfMaterial == nullptr || surface->registers == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surface->triangles;
	return tri->numIndexes > 0 && tri->vertexCacheEntry != nullptr && !CarriesGeneratedSkinnedData(tri) &&
	       !CarriesGeneratedSkinnedData(tri->sourceSurface);
}
