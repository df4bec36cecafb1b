#pragma once

// The stage after a packed model loads: it is instantiated with random joint matrices of the right
// and of a wrong count, and every surface it gives (the model's own for a jointless model, the
// instance's otherwise) goes through the light-triangle builder and the packed turbo-shadow builder
// with random facing and cull bytes and through the decal builder with a random projection. The randomness is seeded by the input, so
// a finding replays. The arrays the builders read are copied into exact-size heap blocks first: the
// surface pools hand out parts of large blocks, where a read past an array is not seen.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "FuzzSupport.h"
#include "lib/math/simd/SIMD.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/interaction/TurboShadow.h"

inline float FuzzMD5RStageFloat(std::mt19937 &rng, float range) {
	return std::uniform_real_distribution<float>(-range, range)(rng);
}

inline void FuzzMD5RStageSurface(const srfTriangles_s *tri, std::mt19937 &rng) {
	if (tri == nullptr || tri->packedMeshRef == nullptr) {
		return;
	}
	srfTriangles_s probe = *tri;
	std::vector<moSilTraceVertT> trace;
	if (tri->silTraceVerts != nullptr && tri->numVerts > 0) {
		trace.assign(tri->silTraceVerts, tri->silTraceVerts + tri->numVerts);
		probe.silTraceVerts = trace.data();
	}
	std::vector<float> palette;
	if (tri->skinToModelTransforms != nullptr && tri->numSkinToModelTransforms > 0) {
		palette.assign(tri->skinToModelTransforms, tri->skinToModelTransforms + 16 * tri->numSkinToModelTransforms);
		probe.skinToModelTransforms = palette.data();
	}
	std::vector<kaPlane> planes;
	if (tri->facePlanes != nullptr && tri->numIndexes >= 3) {
		planes.assign(tri->facePlanes, tri->facePlanes + tri->numIndexes / 3);
		probe.facePlanes = planes.data();
	}

	// Light triangles: the bytes are as long as the interaction code makes them.
	const int numFaces = tri->numIndexes > 0 ? tri->numIndexes / 3 : 0;
	std::vector<unsigned char> facing(static_cast<size_t>(numFaces) + 1);
	std::vector<unsigned char> cull(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0) + 1);
	for (unsigned char &f : facing) {
		f = static_cast<unsigned char>(rng() % 2);
	}
	for (unsigned char &c : cull) {
		c = static_cast<unsigned char>(rng() % 4 == 0 ? 1u << (rng() % 6) : 0u);
	}
	const bool backFaces = rng() % 2 == 0;
	srfTriangles_s *lit = R_AllocStaticTriSurf();
	int backFacing = 0;
	int culled = 0;
	const bool made = R_MD5R_CreateLightTris(&probe, lit, backFacing, culled, backFaces ? nullptr : facing.data(),
	                                         rng() % 2 == 0 ? cull.data() : nullptr, backFaces);
	if (made && lit->numIndexes > 0) {
		// The leading counts add up to the list, and every index lies in its batch's draw range.
		const moMD5RMesh *mesh = R_MD5R_GetMeshForTri(tri);
		const int numBatches = mesh->primBatches.Num();
		int sum = 0;
		const glIndex_t *index = lit->indexes + numBatches;
		for (int b = 0; b < numBatches; b++) {
			const int count = lit->indexes[b];
			Check(count >= 0 && count % 3 == 0);
			const moMD5RGeometrySpec &draw = mesh->primBatches[b].drawGeometry;
			for (int i = 0; i < count; i++, index++) {
				Check(*index >= draw.firstVertex && *index - draw.firstVertex < draw.numVertices);
			}
			sum += count;
		}
		Check(sum == lit->numIndexes);
	} else if (!made) {
		Check(lit->numIndexes == 0);
	}
	R_ReallyFreeStaticTriSurf(lit);

	// The packed shadow volume over the same bytes (given, so no entity or light is read), on the
	// back end it is built for.
	std::vector<glIndex_t> indexes;
	if (tri->indexes != nullptr && tri->numIndexes > 0) {
		indexes.assign(tri->indexes, tri->indexes + tri->numIndexes);
		probe.indexes = indexes.data();
	}
	const int32_t savedBackEnd = tr.backEndRenderer;
	const bool savedPrograms = tr.backEndUsesARB2Programs;
	tr.backEndRenderer = BACKEND_ARB2;
	tr.backEndUsesARB2Programs = true;
	std::vector<unsigned char> shadowFacing = facing;
	shadowFacing.back() = 1;
	srfCullInfo_t cullInfo = {};
	cullInfo.facing = shadowFacing.data();
	cullInfo.cullBits = rng() % 2 == 0 ? cull.data() : LIGHT_CULL_ALL_FRONT;
	srfTriangles_s *volume = R_CreatePackedTurboShadowVolume(nullptr, &probe, nullptr, cullInfo);
	tr.backEndRenderer = savedBackEnd;
	tr.backEndUsesARB2Programs = savedPrograms;
	if (volume != nullptr) {
		// The pair table adds up to the list, and every index names a shadow vertex of the volume.
		const int numBatches = R_MD5R_GetMeshForTri(tri)->primBatches.Num();
		int sil = 0;
		int all = 0;
		for (int b = 0; b < numBatches; b++) {
			Check(volume->indexes[2 * b] >= 0 && volume->indexes[2 * b] <= volume->indexes[2 * b + 1]);
			sil += volume->indexes[2 * b];
			all += volume->indexes[2 * b + 1];
		}
		Check(sil == volume->numIndexesWithoutCaps && all == volume->numIndexes);
		for (int i = 0; i < volume->numIndexes; i++) {
			const glIndex_t index = volume->indexes[2 * numBatches + i];
			Check(index >= 0 && index < volume->numVerts);
		}
		R_ReallyFreeStaticTriSurf(volume);
	}

	// Decal windings from a random box around the surface's bounds.
	static kaMaterial decalMaterial;
	decalProjectionInfo_s info = {};
	const float range = 64.0f;
	info.origin = kaVec3(FuzzMD5RStageFloat(rng, range), FuzzMD5RStageFloat(rng, range), FuzzMD5RStageFloat(rng, range));
	for (kaPlane &p : info.boundingPlanes) {
		kaVec3 n(FuzzMD5RStageFloat(rng, 1.0f), FuzzMD5RStageFloat(rng, 1.0f), FuzzMD5RStageFloat(rng, 1.0f));
		p = kaPlane(n.x, n.y, n.z, FuzzMD5RStageFloat(rng, range));
	}
	for (kaPlane &p : info.fadePlanes) {
		p = kaPlane(0.0f, 0.0f, 1.0f, FuzzMD5RStageFloat(rng, range));
	}
	for (kaPlane &p : info.textureAxes) {
		p = kaPlane(FuzzMD5RStageFloat(rng, 1.0f), FuzzMD5RStageFloat(rng, 1.0f), FuzzMD5RStageFloat(rng, 1.0f),
		            FuzzMD5RStageFloat(rng, 1.0f));
	}
	info.material = &decalMaterial;
	info.parallel = rng() % 2 == 0;
	info.fadeDepth = 1.0f + FuzzMD5RStageFloat(rng, 1.0f);
	info.minFacing = FuzzMD5RStageFloat(rng, 1.0f);
	kaRenderModelDecal *decal = kaRenderModelDecal::Alloc();
	R_MD5R_CreateDecalTriangles(decal, &probe, info);
	while (decal != nullptr) {
		kaRenderModelDecal *next = decal->nextDecal;
		kaRenderModelDecal::Free(decal);
		decal = next;
	}
}

inline void FuzzMD5RStageSurfaces(const kaRenderModel *model, std::mt19937 &rng) {
	for (int i = 0; i < model->NumSurfaces(); i++) {
		const modelSurface_s *surface = model->Surface(i);
		if (surface != nullptr) {
			FuzzMD5RStageSurface(surface->geometry, rng);
		}
	}
}

// model has loaded from the input; data and size are the input, which seeds the randomness.
// The harness has set up the SIMD processor and the geometry hooks before the model loaded.
inline void FuzzMD5RStage(moRenderModelMD5R &model, const uint8_t *data, size_t size) {
	uint32_t seed = 2166136261u;
	for (size_t i = 0; i < size; i++) {
		seed = (seed ^ data[i]) * 16777619u;
	}
	std::mt19937 rng(seed);
	const int numJoints = model.NumJoints();
	if (numJoints == 0) {
		// A jointless model is its own instance: its static surfaces carry the mesh.
		FuzzMD5RStageSurfaces(&model, rng);
		return;
	}
	// The right count and one wrong count; the wrong one must come back null.
	for (const int count : {numJoints, rng() % 2 == 0 ? numJoints + 1 : numJoints - 1}) {
		std::vector<kaJointMat> joints(static_cast<size_t>(count > 0 ? count : 1));
		for (kaJointMat &joint : joints) {
			float *m = joint.ToFloatPtr();
			for (int k = 0; k < 12; k++) {
				m[k] = FuzzMD5RStageFloat(rng, k % 4 == 3 ? 32.0f : 1.5f);
			}
		}
		renderEntity_s entity = {};
		entity.hModel = &model;
		entity.axis = kaMat3(1, 0, 0, 0, 1, 0, 0, 0, 1);
		entity.jointCount = count;
		entity.jointMats = joints.data();
		kaRenderModel *instance = nullptr;
		try {
			instance = model.InstantiateDynamicModel(&entity, nullptr, nullptr);
		} catch (const FuzzError &) {
			instance = nullptr;
		}
		if (count != numJoints) {
			Check(instance == nullptr);
			continue;
		}
		if (instance != nullptr && instance != &model) {
			FuzzMD5RStageSurfaces(instance, rng);
			delete instance;
		}
	}
}
