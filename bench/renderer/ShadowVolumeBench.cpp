// Interaction cull bits in one pass over the vertices beside one pass per light plane (on the
// generic and the SSE2 processor), and the shadow volume of a 5,000-triangle mesh for a point and
// a projected light; items are triangles, so the rate gives the cost of one.

#include <cstring>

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
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

// A sphere of radius 20 (4,900 triangles) and the lights it is measured under, built once.
struct scene_s {
	srfTriangles_s *tri = nullptr;
	kaMaterial material;
	kaRenderEntityLocal entity;
	kaRenderLightLocal boxLight;  // cuts the sphere on all six sides: every vertex needs bits
	kaRenderLightLocal pointLight;
	kaRenderLightLocal projectedLight;

	// Runs once, at the first Scene() call. The order matters: the cvar system is started and
	// handed to kaLib before RegisterStaticVars, and the triangle surface data is initialised
	// before the first surface is made.
	scene_s() {
		kaSIMD::Init();
		kaSIMD::InitProcessor("bench", false);
		cmdSystem->Init();
		cvarSystem->Init();
		kaLib::cvarSystem = cvarSystem;
		kaCVar::RegisterStaticVars();
		R_InitTriSurfData();
		velmorTest::Mesh mesh = velmorTest::SeamedSphere(50, 50);
		for (kaDrawVert &v : mesh.verts) {
			v.xyz = v.xyz * 20.0f;
		}
		tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		// The material's own address serves as the falloff image, so the pointer is non-null but
		// no kaImage lies behind it. Code working on these lights may test it but must not read
		// through it.
		material.lightFalloffImage = reinterpret_cast<kaImage *>(&material);
		// Identity axis at the origin, so the entity's local space is world space and the light
		// planes read the same in both.
		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);

		const auto point = [this](kaRenderLightLocal &light, const kaVec3 &origin, float radius) {
			light.parms.axis = mat3_identity;
			light.parms.origin = origin;
			light.parms.isPointLight = true;
			light.parms.lightRadius.Set(radius, radius, radius);
			light.parms.lightMaterial = &material;
			R_DeriveLightData(&light);
		};
		// A half-size of 15 about (3, -2, 1) spans x -12 to 18, y -17 to 13 and z -14 to 16, so
		// the radius 20 sphere sticks out past every side.
		point(boxLight, kaVec3(3, -2, 1), 15);
		point(pointLight, kaVec3(0, 0, 60), 200);
		// From z 60 the frustum opens 100 to each side over 200 units down. At the sphere's
		// centre, 60 below, it is 30 to each side, so the whole sphere lies inside it, at depths
		// 40 to 80.
		projectedLight.parms.axis = mat3_identity;
		projectedLight.parms.origin.Set(0, 0, 60);
		projectedLight.parms.projTarget.Set(0, 0, -200);
		projectedLight.parms.projRight.Set(100, 0, 0);
		projectedLight.parms.projUp.Set(0, 100, 0);
		projectedLight.parms.projStart.Set(0, 0, -1);
		projectedLight.parms.projEnd.Set(0, 0, -200);
		projectedLight.parms.lightMaterial = &material;
		R_DeriveLightData(&projectedLight);
	}
};

scene_s &Scene() {
	static scene_s scene;
	return scene;
}

using benchChecks::FreeWellFormedVolume;

// Each vertex's bits are those of a plain loop over the six local planes.
bool CullBitsArePlain(scene_s &s) {
	srfCullInfo_t info = {};
	R_CalcInteractionCullBits(&s.entity, s.tri, &s.boxLight, info);
	// LIGHT_CULL_ALL_FRONT is a marker pointer, not an array, so it is ruled out together with
	// null before the loop indexes cullBits.
	bool same = info.cullBits != nullptr && info.cullBits != LIGHT_CULL_ALL_FRONT;
	int outside = 0;
	for (int v = 0; same && v < s.tri->numVerts; v++) {
		const kaVec3 &p = s.tri->verts[v].xyz;
		int bits = 0;
		for (int i = 0; i < 6; i++) {
			const kaPlane &plane = info.localLightPlanes[i];
			// Bit i is set when the signed distance to plane i is below LIGHT_CLIP_EPSILON; a
			// vertex failing planes 0 and 3 gets 1 | 8 = 9.
			bits |= (plane[0] * p.x + plane[1] * p.y + plane[2] * p.z) + plane[3] < LIGHT_CLIP_EPSILON ? 1 << i : 0;
		}
		same = info.cullBits[v] == bits;
		outside += bits != 0;
	}
	R_FreeInteractionCullInfo(info);
	// Some vertices must have bits and some none. A scene wholly inside or outside the light would
	// let a constant answer pass.
	return same && outside > 0 && outside < s.tri->numVerts;
}

void CullBits(benchmark::State &state, bool onePass, bool generic) {
	scene_s &s = Scene();
	// Must follow Scene(), whose first call selects the non-generic processor itself and would
	// undo this choice.
	kaSIMD::InitProcessor("bench", generic);
	r_cullBitsOnePass.SetBool(onePass);
	if (!BenchRequire(state, CullBitsArePlain(s), "the cull bits differ from the plain loop's")) {
		kaSIMD::InitProcessor("bench", false);
		r_cullBitsOnePass.SetBool(true);
		return;
	}
	for (auto _ : state) {
		// A fresh empty record each round, so no round starts from the bits of the one before;
		// making and freeing the array are both part of the time.
		srfCullInfo_t info = {};
		R_CalcInteractionCullBits(&s.entity, s.tri, &s.boxLight, info);
		benchmark::DoNotOptimize(info.cullBits);
		if (!BenchRequire(state, info.cullBits != LIGHT_CULL_ALL_FRONT, "the surface is inside the light")) {
			break;
		}
		R_FreeInteractionCullInfo(info);
	}
	// The processor and the cvar are global, so both go back to their defaults here and on the
	// failed check above, or later benchmarks would inherit this one's choice.
	kaSIMD::InitProcessor("bench", false);
	r_cullBitsOnePass.SetBool(true);
	// The items here are vertices, since the work is one set of bits for each.
	state.SetItemsProcessed(state.iterations() * s.tri->numVerts);
}

void BM_CullBits_OnePass(benchmark::State &state) {
	CullBits(state, true, false);
}
BENCHMARK(BM_CullBits_OnePass);

// The per-plane method, on the processor the argument names (0 generic, 1 SSE2).
void BM_CullBits_PerPlane(benchmark::State &state) {
	CullBits(state, false, state.range(0) == 0);
}
BENCHMARK(BM_CullBits_PerPlane)->Arg(0)->Arg(1);

// Builds and checks one volume before the timing, then times building and freeing one per round.
void Volume(benchmark::State &state, const kaRenderLightLocal &light) {
	scene_s &s = Scene();
	{
		srfCullInfo_t info = {};
		srfTriangles_s *volume = R_CreateShadowVolume(&s.entity, s.tri, &light, SG_STATIC, info);
		if (!BenchRequire(state, FreeWellFormedVolume(volume, info),
		                  "the volume is empty or names vertexes it does not have")) {
			return;
		}
	}
	for (auto _ : state) {
		srfCullInfo_t info = {};
		srfTriangles_s *volume = R_CreateShadowVolume(&s.entity, s.tri, &light, SG_STATIC, info);
		if (!BenchRequire(state, volume != nullptr, "no volume")) {
			break;
		}
		benchmark::DoNotOptimize(volume->numIndexes);
		R_FreeStaticTriSurf(volume);
		R_FreeInteractionCullInfo(info);
	}
	// Counts the triangles of the source mesh, not those of the volume built from it.
	state.SetItemsProcessed(state.iterations() * (s.tri->numIndexes / 3));
}

void BM_ShadowVolume_PointLight(benchmark::State &state) {
	Volume(state, Scene().pointLight);
}
BENCHMARK(BM_ShadowVolume_PointLight);

void BM_ShadowVolume_ProjectedLight(benchmark::State &state) {
	Volume(state, Scene().projectedLight);
}
BENCHMARK(BM_ShadowVolume_ProjectedLight);

} // namespace
