// The processor turbo shadow volume of a closed 20,000-triangle mesh beside the clipped dynamic
// volume for the same point light; items are triangles.

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "GeometryChecks.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/TurboShadow.h"

namespace {

// One scene, a closed sphere with a point light above it, is built on first use and handed to both
// volume builders through Measure. Measure first builds and checks one volume untimed, then times
// building and freeing together. In the constructor the engine services start before the surface
// is made, and the light's fields are set before R_DeriveLightData works from them.
struct turboScene_s {
	srfTriangles_s *tri = nullptr;
	kaMaterial material;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;

	turboScene_s() {
		kaSIMD::Init();
		kaSIMD::InitProcessor("bench", false);
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		velmorTest::Mesh mesh = velmorTest::SeamedSphere(100, 101);
		for (size_t i = 0; i + 2 < mesh.indexes.size(); i += 3) {
			const kaVec3 &a = mesh.verts[mesh.indexes[i]].xyz;
			const kaVec3 &b = mesh.verts[mesh.indexes[i + 1]].xyz;
			const kaVec3 &c = mesh.verts[mesh.indexes[i + 2]].xyz;
			// Makes the winding uniform: the cross product must point away from the origin, along
			// the sum of the corners. For a=(1,0,0), b=(0,0,1), c=(0,1,0) it is (1,1,1) and the
			// dot product 3, so the triangle stays; with b and c exchanged it is -3 and they are
			// swapped.
			if ((c - a).Cross(b - a) * (a + b + c) < 0.0f) {
				std::swap(mesh.indexes[i + 1], mesh.indexes[i + 2]);
			}
		}
		for (kaDrawVert &v : mesh.verts) {
			v.xyz = v.xyz * 20.0f;
		}
		tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		// This is the material's own address, not an image: it serves as a non-null pointer and
		// must not be read through.
		material.lightFalloffImage = reinterpret_cast<kaImage *>(&material);
		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);
		light.parms.axis = mat3_identity;
		light.parms.origin.Set(0, 0, 60);
		light.parms.isPointLight = true;
		light.parms.lightRadius.Set(200, 200, 200);
		light.parms.lightMaterial = &material;
		R_DeriveLightData(&light);
	}
};

turboScene_s &TurboScene() {
	static turboScene_s scene;
	return scene;
}

using benchChecks::FreeWellFormedVolume;

// The callable takes the scene and a zeroed cull info to fill, and returns a volume that the
// caller must free.
template <typename Build>
void Measure(benchmark::State &state, Build build) {
	turboScene_s &s = TurboScene();
	{
		srfCullInfo_t info = {};
		if (!BenchRequire(state, FreeWellFormedVolume(build(s, info), info),
		                  "the volume is empty or names vertexes it does not have")) {
			return;
		}
	}
	for (auto _ : state) {
		srfCullInfo_t info = {};
		srfTriangles_s *volume = build(s, info);
		if (!BenchRequire(state, volume != nullptr, "no volume")) {
			break;
		}
		benchmark::DoNotOptimize(volume->numIndexes);
		// Freed on each pass so memory does not grow with the iteration count; the timing
		// therefore includes the release.
		R_FreeStaticTriSurf(volume);
		R_FreeInteractionCullInfo(info);
	}
	// Counts the source mesh's triangles, not the volume's, so both builders are rated on the same
	// input.
	state.SetItemsProcessed(state.iterations() * (s.tri->numIndexes / 3));
}

void BM_TurboShadowVolume_Ours(benchmark::State &state) {
	Measure(state, [](turboScene_s &s, srfCullInfo_t &info) {
		return R_CreateTurboShadowVolume(&s.entity, s.tri, &s.light, info);
	});
}
BENCHMARK(BM_TurboShadowVolume_Ours);

// The clipped volume the dynamic mode builds without the turbo hook.
void BM_TurboShadowVolume_Other(benchmark::State &state) {
	Measure(state, [](turboScene_s &s, srfCullInfo_t &info) {
		return R_CreateShadowVolume(&s.entity, s.tri, &s.light, SG_DYNAMIC, info);
	});
}
BENCHMARK(BM_TurboShadowVolume_Other);

} // namespace
