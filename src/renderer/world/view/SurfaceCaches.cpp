/*
 * Builds the vertex cache entries that surfaces are drawn from: ambient vertices, per-frame copies
 * of packed meshes, light vectors, shadow vertices and generated texture coordinates. Most
 * functions follow one path: reject unusable geometry, size the data with Bytes, build it in frame
 * memory if it isn't already there, and hand it to vertexCache. Cache entries are recorded on the
 * srfTriangles_s, while generated coordinates and transforms go on the drawSurf_s. Packed meshes
 * have no per-vertex sky coordinates built here; they get a transform and view origin instead.
 */
#include "renderer/world/view/SurfaceCaches.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

// The bytes of count elements, false when they do not fit an entry's size.
static bool Bytes(int count, size_t elementSize, int &bytes) {
	// Multiplied in 64 bits so the product can't wrap before the test: 40,000,000 elements of 64
	// bytes make 2,560,000,000, above INT32_MAX, and are refused. A count of zero succeeds with 0
	// bytes, and bytes is written only on success.
	const int64_t total = static_cast<int64_t>(count) * static_cast<int64_t>(elementSize);
	if (count < 0 || total > INT32_MAX) {
		return false;
	}
	bytes = static_cast<int>(total);
	return true;
}

void R_TouchVertexCache(vertCache_s *entry) {
	if (entry != nullptr && entry->state != VCS_TEMPORARY) {
		vertexCache.Touch(entry);
	}
}

// Mode 2 and above allows every surface and mode 0 or below none. Mode 1 allows those whose model
// isn't dynamic; a missing entity or model counts as not dynamic.
bool R_StaticIndexCacheAllowed(const kaRenderEntityLocal *def) {
	const int mode = r_useIndexBuffers.GetInteger();
	if (mode >= 2) {
		return true;
	}
	if (mode <= 0) {
		return false;
	}
	return def == nullptr || def->parms.hModel == nullptr || def->parms.hModel->IsDynamicModel() == 0;
}

// Makes sure the surface has a vertex entry and returns true at once when it already holds one.
// GPU skinning is tried first; if it isn't possible or its preparation fails, the surface's own
// vertices are uploaded.
bool R_CreateAmbientCache(srfTriangles_s *tri, bool needsLighting) {
	if (tri == nullptr || tri->verts == nullptr || tri->numVerts < 1) {
		return false;
	}
	if (tri->vertexCacheEntry != nullptr) {
		return true;
	}
	tri->gpuSkinned = false;
	if (R_GpuSkinning_IsCandidate(tri) && R_GpuSkinning_PrepareAmbientCache(tri, needsLighting)) {
		return true;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(kaDrawVert), bytes)) {
		return false;
	}
	// Has to come before Alloc, which is handed the same vertex array that receives the tangents.
	if (needsLighting && !tri->tangentsDerived && !tri->gpuSkinned) {
		R_DeriveTangents(tri, true);
	}
	vertexCache.Alloc(tri->verts, bytes, &tri->vertexCacheEntry);
	if (tri->vertexCacheEntry == nullptr) {
		tri->gpuSkinned = false;
		return false;
	}
	return true;
}

// Builds vertex and, if wanted, index entries that last for the frame. The vertices come from GPU
// skinning, from the surface's own array, or from a copy unpacked out of the mesh behind
// packedMeshRef. The result depends on the vertices alone: a null index entry doesn't make the
// call fail.
bool R_CreatePackedSurfaceFrameCaches(srfTriangles_s *tri, bool needsLighting, bool wantIndexes) {
	if (tri == nullptr || tri->numVerts < 1) {
		return false;
	}
	tri->gpuSkinned = false;
	int vertexBytes = 0;
	int indexBytes = 0;
	// A negative index count is treated as zero, so it doesn't refuse the surface.
	if (!Bytes(tri->numVerts, sizeof(kaDrawVert), vertexBytes) ||
	    !Bytes(tri->numIndexes > 0 ? tri->numIndexes : 0, sizeof(glIndex_t), indexBytes)) {
		return false;
	}
	bool copyVerts = true;
	bool gpuReady = false;
	// Skinning is prepared only for a surface without a vertex entry. copyVerts then tells the
	// steps below whether CPU vertices are still needed.
	if (tri->vertexCacheEntry == nullptr && R_GpuSkinning_IsCandidate(tri)) {
		gpuReady = R_GpuSkinning_PrepareAmbientCache(tri, needsLighting);
		copyVerts = !gpuReady;
	}
	const kaDrawVert *verts = tri->verts;
	const glIndex_t *idx = tri->indexes;
	bool deriveTangents = true;
	if (tri->packedMeshRef != nullptr) {
		// Indexes are no reason to unpack when they aren't wanted, when there are none, or when
		// the surface has its own array.
		const bool indexesServed = !wantIndexes || tri->numIndexes <= 0 || idx != nullptr;
		if (verts == nullptr || !indexesServed) {
			// The copy writes both arrays whatever is wanted of them: a null one is refused as a
			// broken mesh.
			const moSilTraceVertT *silTraceVerts = nullptr;
			// Checked before any frame memory is taken and before the copy writes into arrays
			// sized from the surface's own counts.
			if (!R_MD5R_SurfaceFitsItsMesh(tri, &silTraceVerts)) {
				return false;
			}
			kaDrawVert *frameVerts = static_cast<kaDrawVert *>(R_FrameAlloc(vertexBytes));
			glIndex_t *frameIndexes =
			    tri->numIndexes > 0 ? static_cast<glIndex_t *>(R_FrameAlloc(indexBytes)) : nullptr;
			tr.CopyPrimBatchTriangles(frameVerts, frameIndexes, tri->packedMeshRef,
			                          const_cast<moSilTraceVertT *>(silTraceVerts));
			verts = frameVerts;
			idx = wantIndexes ? frameIndexes : nullptr;
			// The copy is not the surface's own vertex array, so tangents derived on the surface
			// would not reach it.
			deriveTangents = false;
		}
	} else if (verts == nullptr && copyVerts) {
		return false;
	}
	if (deriveTangents && needsLighting && copyVerts && !tri->tangentsDerived && !tri->gpuSkinned &&
	    tri->verts != nullptr) {
		R_DeriveTangents(tri, true);
		// Read again so the upload uses the array the surface holds after the derivation.
		verts = tri->verts;
	}
	if (!gpuReady) {
		// A static entry the surface held would be lost under the temporary one.
		if (tri->vertexCacheEntry != nullptr && tri->vertexCacheEntry->state != VCS_TEMPORARY) {
			vertexCache.Free(tri->vertexCacheEntry);
		}
		// Skipped when skinning succeeded, since the preparation took the place of this upload.
		tri->vertexCacheEntry = vertexCache.AllocFrameTemp(verts, vertexBytes);
		if (tri->vertexCacheEntry == nullptr) {
			tri->gpuSkinned = false;
			return false;
		}
	}
	// A static index entry is released even when no new one follows; both branches below then
	// overwrite the pointer, so the freed entry is not left on the surface.
	if (tri->indexCacheEntry != nullptr && tri->indexCacheEntry->state != VCS_TEMPORARY) {
		vertexCache.Free(tri->indexCacheEntry);
	}
	if (r_useIndexBuffers.GetInteger() != 0 && wantIndexes && idx != nullptr && tri->numIndexes > 0) {
		tri->indexCacheEntry = vertexCache.AllocFrameTemp(idx, indexBytes, true);
	} else {
		tri->indexCacheEntry = nullptr;
	}
	tri->frameCachesBuilt = true;
	return true;
}

// Builds one light vector per vertex of the source surface, in the entity's local space. tri
// supplies only the indexes, which refer to the source surface's vertices, so the size follows
// ambient->numVerts and not tri's own count.
bool R_CreateLightingCache(const kaRenderEntityLocal *def, const kaRenderLightLocal *light, srfTriangles_s *tri) {
	if (tri == nullptr || tri->sourceSurface == nullptr || tri->sourceSurface->verts == nullptr ||
	    tri->sourceSurface->numVerts < 1) {
		return false;
	}
	const kaMaterial *lightMaterial = light != nullptr ? light->activeLightMaterial : nullptr;
	// Nothing to build counts as success. This comes before the check of def, so a fog or blend
	// light returns true even without an entity.
	if ((lightMaterial != nullptr && (lightMaterial->IsFogLight() || lightMaterial->IsBlendLight())) ||
	    tr.cpuLightVectors) {
		return true;
	}
	if (def == nullptr || light == nullptr) {
		return false;
	}
	const srfTriangles_s *ambient = tri->sourceSurface;
	int bytes = 0;
	if (!Bytes(ambient->numVerts, sizeof(kaVec3), bytes)) {
		return false;
	}
	kaVec3 localLightOrigin;
	R_GlobalPointToLocal(def->modelMatrix, light->globalLightOrigin, localLightOrigin);
	kaVec3 *lightVectors = static_cast<kaVec3 *>(R_FrameAlloc(bytes));
	// Any vector the routine below doesn't write is then zero and not leftover frame memory.
	std::memset(static_cast<void *>(lightVectors), 0, static_cast<size_t>(bytes));
	SIMDProcessor->CreateTextureSpaceLightVectors(lightVectors, localLightOrigin, ambient->verts, ambient->numVerts,
	                                              tri->indexes, tri->indexes != nullptr ? tri->numIndexes : 0);
	// The old entry is released before Alloc is given the same field, or the surface would lose
	// track of it.
	vertexCache.Free(tri->lightingCacheEntry);
	vertexCache.Alloc(lightVectors, bytes, &tri->lightingCacheEntry);
	return tri->lightingCacheEntry != nullptr;
}

// Uploads shadowVerts as they stand, replacing the earlier entry. When the input is refused, the
// earlier entry stays in place.
void R_CreatePrivateShadowCache(srfTriangles_s *tri) {
	if (tri == nullptr || tri->shadowVerts == nullptr || tri->numVerts < 1) {
		return;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(shadowCache_s), bytes)) {
		return;
	}
	vertexCache.Free(tri->shadowCacheEntry);
	vertexCache.Alloc(tri->shadowVerts, bytes, &tri->shadowCacheEntry);
}

// Stores each position twice, so the shadow vertex program can tell the copy to keep from the copy
// to project away from the light. Full vertices are preferred; silTraceVerts serve surfaces that
// have none.
void R_CreateVertexProgramShadowCache(srfTriangles_s *tri) {
	if (tri == nullptr || tri->numVerts < 1 || (tri->verts == nullptr && tri->silTraceVerts == nullptr)) {
		return;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, 2 * sizeof(kaVec4), bytes)) {
		return;
	}
	kaVec4 *temp = static_cast<kaVec4 *>(R_FrameAlloc(bytes));
	if (tri->verts != nullptr) {
		SIMDProcessor->CreateVertexProgramShadowCache(temp, tri->verts, tri->numVerts);
	} else {
		for (int i = 0; i < tri->numVerts; i++) {
			const moSilTraceVertT &p = tri->silTraceVerts[i];
			// Vertex i fills slots 2i and 2i + 1, so vertex 3 lands in 6 and 7. The pair differs
			// only in w, 1 for the first and 0 for the second.
			temp[i * 2 + 0] = kaVec4(p.x, p.y, p.z, 1.0f);
			temp[i * 2 + 1] = kaVec4(p.x, p.y, p.z, 0.0f);
		}
	}
	vertexCache.Free(tri->shadowCacheEntry);
	vertexCache.Alloc(temp, bytes, &tri->shadowCacheEntry);
}

// The point in the space of the surface's entity (world space for a surface without one).
static kaVec3 LocalPoint(const drawSurf_s *surf, const kaVec3 &global) {
	if (surf->entity == nullptr) {
		return global;
	}
	kaVec3 local;
	R_GlobalPointToLocal(surf->entity->modelMat, global, local);
	return local;
}

// Generates specular coordinates from the light and view origins, both brought into the space of
// the vertices first. Refused geometry sets texGenCoords to null, so coordinates from an earlier
// call are not drawn by mistake.
void R_SpecularTexGen(drawSurf_s *surf, const kaVec3 &globalLightOrigin, const kaVec3 &globalViewOrigin) {
	const srfTriangles_s *tri = surf->triangles;
	const kaVec3 localLight = LocalPoint(surf, globalLightOrigin);
	const kaVec3 localView = LocalPoint(surf, globalViewOrigin);
	if (tri == nullptr || tri->numVerts < 1 || tri->verts == nullptr) {
		surf->texGenCoords = nullptr;
		return;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(kaVec4), bytes)) {
		surf->texGenCoords = nullptr;
		return;
	}
	kaVec4 *coords = static_cast<kaVec4 *>(R_FrameAlloc(bytes));
	std::memset(static_cast<void *>(coords), 0, static_cast<size_t>(bytes));
	SIMDProcessor->CreateSpecularTextureCoords(coords, localLight, localView, tri->verts, tri->numVerts, tri->indexes,
	                                           tri->indexes != nullptr ? tri->numIndexes : 0);
	surf->texGenCoords = vertexCache.AllocFrameTemp(coords, bytes);
}

// Packs a column-major matrix and a view origin into 16 floats: the first three rows, then the
// origin with w = 1. The bottom row of m is dropped, so m has to be affine. An array already on
// the surface is overwritten in place; m must not be that array, because out[1] is written before
// m[1] is read.
void R_SetPackedTexGenTransformAndViewOrg(drawSurf_s *surf, const float m[16], const kaVec3 &o) {
	float *out = const_cast<float *>(surf->texGenTransform);
	if (out == nullptr) {
		out = static_cast<float *>(R_FrameAlloc(16 * static_cast<int>(sizeof(float))));
		surf->texGenTransform = out;
	}
	// Reads m row by row: out[0..3] become m[0], m[4], m[8] and m[12].
	static const int order[12] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14};
	for (int i = 0; i < 12; i++) {
		out[i] = m[order[i]];
	}
	out[12] = o.x;
	out[13] = o.y;
	out[14] = o.z;
	out[15] = 1.0f;
}

void R_SkyboxTexGen(drawSurf_s *surf, const kaVec3 &globalViewOrigin) {
	const kaVec3 localView = LocalPoint(surf, globalViewOrigin);
	const srfTriangles_s *tri = surf->triangles;
	if (tri != nullptr && tri->packedMeshRef != nullptr) {
		// A plain skybox doesn't turn, so only the view origin carries information here.
		static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		surf->texGenCoords = nullptr;
		R_SetPackedTexGenTransformAndViewOrg(surf, identity, localView);
		return;
	}
	// Coordinates are computed per vertex from here on, so a transform left from a packed mesh
	// must not remain.
	surf->texGenTransform = nullptr;
	if (tri == nullptr || tri->verts == nullptr || tri->numVerts < 1) {
		surf->texGenCoords = nullptr;
		return;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(kaVec3), bytes)) {
		surf->texGenCoords = nullptr;
		return;
	}
	kaVec3 *coords = static_cast<kaVec3 *>(R_FrameAlloc(bytes));
	for (int i = 0; i < tri->numVerts; i++) {
		// The direction from the eye to the vertex, left unnormalised: a cube map lookup depends
		// on direction, not length.
		coords[i] = tri->verts[i].xyz - localView;
	}
	surf->texGenCoords = vertexCache.AllocFrameTemp(coords, bytes);
}

// Builds a column-major rotation whose z axis leans by wobbleDegrees and circles the vertical
// while the whole basis spins about it. With all three parameters zero, s is 0 and c is 1, and the
// result is the identity.
void R_WobbleskyTransform(float wobbleDegrees, float wobbleSpeed, float rotateSpeed, float timeSec,
                          float transform[16]) {
	// Speeds are in turns per minute: a speed of 6 makes one full turn in 10 seconds.
	const float toRadiansPerSecond = 2.0f * 3.14159265358979323846f / 60.0f;
	const float s = std::sin(wobbleDegrees * 3.14159265358979323846f / 180.0f);
	const float c = std::cos(wobbleDegrees * 3.14159265358979323846f / 180.0f);
	const float a = wobbleSpeed * toRadiansPerSecond * timeSec;
	const kaVec3 z(std::cos(a) * s, std::sin(a) * s, c);
	kaVec3 y;
	y.x = -std::sin(a * 2.0f) * s;
	y.z = -z.y * s;
	// A steep wobble can make the sum exceed 1; the square root of a negative would poison every
	// coordinate of the sky.
	const float rest = 1.0f - (y.x * y.x + y.z * y.z);
	y.y = std::sqrt(rest > 0.0f ? rest : 0.0f);
	// Kept at right angles to z by removing the part along it; kaVec3 times kaVec3 is the dot
	// product. One subtraction is enough because z has unit length.
	y -= z * (z * y);
	// If y lay along z nothing is left of it, and a zero vector can't be normalised.
	if (y.Length() != 0.0f) {
		y.Normalize();
	}
	// The cross product completes the basis, so x needs no normalising while y and z are unit
	// vectors at right angles.
	const kaVec3 x = y.Cross(z);
	const float r = rotateSpeed * toRadiansPerSecond * timeSec;
	const float sr = std::sin(r);
	const float cr = std::cos(r);
	// Spins x and y about z by r; z itself is unchanged.
	const kaVec3 rows[3] = {x * cr + y * sr, y * cr - x * sr, z};
	for (int row = 0; row < 3; row++) {
		transform[0 + row] = rows[row].x;
		transform[4 + row] = rows[row].y;
		transform[8 + row] = rows[row].z;
		transform[12 + row] = 0.0f;
	}
	transform[3] = transform[7] = transform[11] = 0.0f;
	transform[15] = 1.0f;
}

void R_WobbleskyTexGen(drawSurf_s *surf, const kaVec3 &globalViewOrigin) {
	const kaMaterial *material = surf->surfMaterial;
	const float *registers = surf->registers;
	// A register that is missing or out of range leaves its parameter at 0, so without usable
	// registers the sky neither tilts nor turns.
	float parms[3] = {0.0f, 0.0f, 0.0f};
	if (material != nullptr && registers != nullptr) {
		for (int i = 0; i < 3; i++) {
			const int reg = material->texGenRegisters[i];
			if (reg >= 0 && reg < material->GetNumRegisters()) {
				parms[i] = registers[reg];
			}
		}
	}
	const float timeSec = tr.viewDef != nullptr ? tr.viewDef->shaderTimeSec : 0.0f;
	float transform[16];
	R_WobbleskyTransform(parms[0], parms[1], parms[2], timeSec, transform);
	const kaVec3 localView = LocalPoint(surf, globalViewOrigin);
	const srfTriangles_s *tri = surf->triangles;
	if (tri != nullptr && tri->packedMeshRef != nullptr) {
		// The same matrix goes to the packed path, where it is applied together with the view
		// origin instead of being multiplied out per vertex here.
		R_SetPackedTexGenTransformAndViewOrg(surf, transform, localView);
		return;
	}
	if (tri == nullptr || tri->verts == nullptr || tri->numVerts < 1) {
		surf->texGenCoords = nullptr;
		return;
	}
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(kaVec3), bytes)) {
		surf->texGenCoords = nullptr;
		return;
	}
	kaVec3 *coords = static_cast<kaVec3 *>(R_FrameAlloc(bytes));
	for (int i = 0; i < tri->numVerts; i++) {
		const kaVec3 v = tri->verts[i].xyz - localView;
		// Only the 3x3 part is applied: R_WobbleskyTransform leaves the translation at zero, and
		// the view origin is already subtracted.
		coords[i].x = transform[0] * v.x + transform[4] * v.y + transform[8] * v.z;
		coords[i].y = transform[1] * v.x + transform[5] * v.y + transform[9] * v.z;
		coords[i].z = transform[2] * v.x + transform[6] * v.y + transform[10] * v.z;
	}
	surf->texGenCoords = vertexCache.AllocFrameTemp(coords, bytes);
}

// Gives the smallest power of two not below value: 640 gives 1024, 512 stays 512, and 0 or less
// gives 1. Growth stops at 1 << 30, since another shift would overflow int.
static int NextPowerOfTwo(int value) {
	int p = 1;
	while (p < value && p < (1 << 30)) {
		p <<= 1;
	}
	return p;
}

// A program stage binds an image when one of its fragment maps or shader textures has one.
static bool ProgramStageBindsImage(const newShaderStage_t *stage) {
	if (stage == nullptr) {
		return false;
	}
	// Bounded by the array size as well as the stage's own count, so a count that is too large
	// can't read past the array.
	for (int i = 0; i < stage->numFragmentMaps && i < MAX_FRAGMENT_IMAGES; i++) {
		if (stage->fragmentMaps[i] != nullptr) {
			return true;
		}
	}
	for (int i = 0; i < stage->numShaderTextures && i < MAX_GLSL_SHADER_TEXTURES; i++) {
		if (stage->shaderTextureImages[i] != nullptr) {
			return true;
		}
	}
	return false;
}

// Scales texture coordinates to the part of a power-of-two image that the viewport fills. The
// first stage with this texgen decides whether there is work. Without such a stage, or when it
// binds no image, texGenCoords is left as it was; unusable geometry or a missing view sets it to
// null.
void R_POTCorrectionTexGen(drawSurf_s *surf) {
	const kaMaterial *material = surf->surfMaterial;
	if (material == nullptr) {
		return;
	}
	const shaderStage_t *stage = nullptr;
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (material->GetStage(i)->texture.texgen == TEXGEN_POT_CORRECTION) {
			stage = material->GetStage(i);
			break;
		}
	}
	if (stage == nullptr) {
		return;
	}
	if (stage->texture.image == nullptr && !ProgramStageBindsImage(stage->newStage)) {
		return;
	}
	const srfTriangles_s *tri = surf->triangles;
	if (tri == nullptr || tri->verts == nullptr || tri->numVerts < 1 || tr.viewDef == nullptr) {
		surf->texGenCoords = nullptr;
		return;
	}
	const kaScreenRect &viewport = tr.viewDef->viewportRect;
	// Viewport edges are inclusive, hence the + 1. A viewport of 0..639 by 0..479 is 640 by 480,
	// so sx is 640 / 1024 = 0.625 and sy is 480 / 512 = 0.9375; a vertex with st (1, 1) gets
	// (0.625, 0.9375).
	const int w = viewport.right - viewport.left + 1;
	const int h = viewport.top - viewport.bottom + 1;
	const float sx = static_cast<float>(w) / static_cast<float>(NextPowerOfTwo(w));
	const float sy = static_cast<float>(h) / static_cast<float>(NextPowerOfTwo(h));
	int bytes = 0;
	if (!Bytes(tri->numVerts, sizeof(kaVec2), bytes)) {
		surf->texGenCoords = nullptr;
		return;
	}
	kaVec2 *coords = static_cast<kaVec2 *>(R_FrameAlloc(bytes));
	for (int i = 0; i < tri->numVerts; i++) {
		coords[i].x = tri->verts[i].st.x * sx;
		coords[i].y = tri->verts[i].st.y * sy;
	}
	surf->texGenCoords = vertexCache.AllocFrameTemp(coords, bytes);
}
