// Turbo shadow volumes: the doubled-vertex index layout, closed volumes whose inside agrees with
// the clipped dynamic volume by ray parity, the cases that cast nothing, and silhouette data that
// lies about the surface.

#include <pthread.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/geometry/ShadowVolumeOracle.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/interaction/TurboShadow.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmorTest::Mesh;
using velmorTest::Triangle;

// Turns every triangle to face away from the centre.
void OrientOutward(Mesh &mesh) {
	// Multiplying the two vectors gives a dot product, and a + b + c points from the origin to the
	// triangle's middle, so this works for meshes around the origin that show it one side only.
	// For a = (1,0,0), b = (0,1,0), c = (0,0,1) the cross product is (-1,-1,-1) and the dot
	// product -3, so b and c swap.
	for (size_t i = 0; i + 2 < mesh.indexes.size(); i += 3) {
		const kaVec3 &a = mesh.verts[mesh.indexes[i]].xyz;
		const kaVec3 &b = mesh.verts[mesh.indexes[i + 1]].xyz;
		const kaVec3 &c = mesh.verts[mesh.indexes[i + 2]].xyz;
		if ((c - a).Cross(b - a) * (a + b + c) < 0.0f) {
			std::swap(mesh.indexes[i + 1], mesh.indexes[i + 2]);
		}
	}
}

Mesh Scaled(Mesh mesh, const kaVec3 &scale) {
	for (kaDrawVert &v : mesh.verts) {
		v.xyz.Set(v.xyz.x * scale.x, v.xyz.y * scale.y, v.xyz.z * scale.z);
	}
	return mesh;
}

// Owns the light, the cull data and the surfaces for one test. A test calls PointLight, builds a
// mesh with Occluder, then passes it to Turbo; Keep remembers what TearDown has to free.
class TurboShadowTest : public LibTest {
public:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		// This is the address of the material itself, so it is non-null, but no image may be read
		// through it.
		material.lightFalloffImage = reinterpret_cast<kaImage *>(&material);
		R_AxisToModelMatrix(mat3_identity, kaVec3(0, 0, 0), entity.modelMatrix);
	}
	void TearDown() override {
		// Surfaces go back while the surface allocator is still up, so R_ShutdownTriSurfData has
		// to come last.
		for (srfTriangles_s *tri : surfaces) {
			R_FreeStaticTriSurf(tri);
		}
		R_FreeLightDefFrustum(&light);
		R_FreeInteractionCullInfo(cullInfo);
		R_ShutdownTriSurfData();
	}
	void PointLight(const kaVec3 &origin, const kaVec3 &radius) {
		// Dropping the earlier frustum first lets a test place the light more than once. The
		// parameters must all be set before R_DeriveLightData reads them.
		R_FreeLightDefFrustum(&light);
		light.parms.axis = mat3_identity;
		light.parms.origin = origin;
		light.parms.isPointLight = true;
		light.parms.lightRadius = radius;
		light.parms.lightMaterial = &material;
		R_DeriveLightData(&light);
	}
	// Hands back the same pointer, null included, so it can wrap a call inside an assertion. Pass
	// each surface once, since TearDown frees every entry in the list.
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		if (tri != nullptr) {
			surfaces.push_back(tri);
		}
		return tri;
	}
	srfTriangles_s *Occluder(const Mesh &mesh) {
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		return Keep(tri);
	}
	srfTriangles_s *Turbo(const srfTriangles_s *tri) {
		// Cull data belongs to one surface and light, so the old set is dropped before each build.
		// The new set stays in cullInfo afterwards for the test to read.
		R_FreeInteractionCullInfo(cullInfo);
		return Keep(R_CreateTurboShadowVolume(&entity, tri, &light, cullInfo));
	}
	// The turbo volume's triangles with its points at infinity placed 100,000 units from the light.
	std::vector<Triangle> TurboTriangles(const srfTriangles_s *volume) const {
		std::vector<Triangle> tris;
		for (int i = 0; i + 2 < volume->numIndexes; i += 3) {
			Triangle t;
			for (int k = 0; k < 3; k++) {
				const shadowCache_s &v = volume->shadowVerts[volume->indexes[i + k]];
				kaVec3 p(v.x, v.y, v.z);
				// With w at 0 the xyz is a direction from the light. For a light at (0,0,30), the
				// direction (0,0,-2) becomes the point (0,0,-99970). Other vertexes are used as
				// they are, which fits because the entity sits at the origin with identity axes.
				if (v.w == 0.0f) {
					kaVec3 dir = p;
					dir.Normalize();
					p = light.globalLightOrigin + dir * 100000.0f;
				}
				t.p[k] = p;
			}
			tris.push_back(t);
		}
		return tris;
	}

	kaMaterial material;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	srfCullInfo_t cullInfo = {};
	std::vector<srfTriangles_s *> surfaces;
	ScopedConsoleSystems console;
};

TEST_F(TurboShadowTest, TheVertexProgramLayoutDoublesEveryVertex) {
	// This test never calls PointLight and gives the vertexes no positions, so culling against the
	// light must be off.
	r_useShadowProjectedCull.SetBool(false);
	// Three triangles over eight vertexes; one silhouette edge (3, 7) between a shadowing and a
	// lit triangle, facing given.
	srfTriangles_s *tri = Keep(R_AllocStaticTriSurf());
	tri->numVerts = 8;
	R_AllocStaticTriSurfVerts(tri, 8);
	R_AllocStaticTriSurfIndexes(tri, 9);
	const glIndex_t indexes[9] = {0, 1, 2, 3, 4, 7, 5, 6, 7};
	for (int i = 0; i < 9; i++) {
		tri->indexes[i] = indexes[i];
	}
	tri->numIndexes = 9;
	// Triangles 0 and 1 share the edge from vertex 3 to vertex 7. The surface only borrows this
	// local variable.
	silEdge_t edge = {0, 1, 3, 7};
	tri->silEdges = &edge;
	tri->numSilEdges = 1;
	// A 0 marks a shadowing triangle, here triangle 0. The fourth entry is for index 3, the "no
	// neighbour" triangle of a three-triangle surface.
	unsigned char facing[4] = {0, 1, 1, 1};
	cullInfo.facing = facing;
	srfTriangles_s *volume = R_CreateVertexProgramTurboShadowVolume(&entity, tri, &light, cullInfo);
	// Both borrowed arrays live on this stack frame. They are detached before the first assertion,
	// because a failed one returns at once and TearDown would then free them.
	cullInfo.facing = nullptr;
	tri->silEdges = nullptr;
	tri->numSilEdges = 0;
	ASSERT_NE(Keep(volume), nullptr);
	EXPECT_EQ(volume->numVerts, 16);
	ASSERT_EQ(volume->numIndexes, 12);
	const std::vector<int> got(volume->indexes, volume->indexes + 12);
	// Vertex v becomes 2v and 2v + 1, so the edge (3, 7) yields 6, 7, 14 and 15, joined by two
	// side triangles. Shadowing triangle (0, 1, 2) yields 4, 2, 0, reversed over the even copies,
	// and 1, 3, 5 over the odd ones.
	EXPECT_EQ(got, (std::vector<int>{6, 14, 15, 7, 6, 15, 4, 2, 0, 1, 3, 5}));
	EXPECT_EQ(volume->numIndexesWithoutCaps, 6);
	EXPECT_EQ(volume->numIndexesWithoutFrontCaps, 12);
	EXPECT_EQ(volume->capPlaneBits, 64u);
	EXPECT_TRUE(volume->bounds.IsCleared());
	r_useShadowProjectedCull.SetBool(true);
}

TEST_F(TurboShadowTest, ClosedMeshesCastClosedVolumesHoldingTheDynamicVolumesShadow) {
	PointLight(kaVec3(0, 0, 30), kaVec3(60, 60, 60));
	Mesh sphere = Scaled(velmorTest::SeamedSphere(24, 12), kaVec3(6, 4, 5));
	Mesh cube = Scaled(velmorTest::SeamedCube(), kaVec3(5, 3, 4));
	OrientOutward(sphere);
	OrientOutward(cube);
	for (const Mesh *mesh : {&sphere, &cube}) {
		SCOPED_TRACE(mesh->name);
		const srfTriangles_s *tri = Occluder(*mesh);
		srfTriangles_s *volume = Turbo(tri);
		ASSERT_NE(volume, nullptr);
		int shadowing = 0;
		for (int i = 0; i < tri->numIndexes / 3; i++) {
			// The facing array is the one Turbo just filled, so this count has to come before the
			// cull data is freed below.
			shadowing += cullInfo.facing[i] ? 0 : 1;
		}
		// Each shadowing triangle adds two cap triangles, one at each end, which is six indexes.
		EXPECT_EQ(volume->numIndexes - volume->numIndexesWithoutCaps, 6 * shadowing);
		EXPECT_EQ(volume->numIndexesWithoutFrontCaps, volume->numIndexes);
		EXPECT_EQ(volume->capPlaneBits, 64u);
		EXPECT_TRUE(volume->bounds.IsCleared());
		// Each edge once in each direction, over the welded shadow vertexes.
		std::vector<Triangle> turbo = TurboTriangles(volume);
		const std::vector<Triangle> occluder = velmorTest::MeshTriangles(*mesh);
		EXPECT_EQ(velmorTest::UnpairedEdges(turbo), 0);

		R_FreeInteractionCullInfo(cullInfo);
		srfTriangles_s *clipped = Keep(R_CreateShadowVolume(&entity, tri, &light, SG_DYNAMIC, cullInfo));
		ASSERT_NE(clipped, nullptr);
		const std::vector<Triangle> reference = velmorTest::VolumeTriangles(clipped);
		std::mt19937 rng(134);
		// After the scaling below, x and y stay within 55 and z between -27 and 17. That is inside
		// the light's box, which reaches 60 sideways and down to z = -30, so the clipped volume
		// can be compared with the unbounded one.
		std::uniform_real_distribution<float> u(-55.0f, 55.0f);
		std::normal_distribution<float> dir(0.0f, 1.0f);
		int tested = 0;
		int inside = 0;
		for (int attempt = 0; attempt < 20000 && tested < 1000; attempt++) {
			// Every other point below the occluder, where its shadow is.
			const kaVec3 p = attempt % 2 == 0 ? kaVec3(u(rng), u(rng), u(rng) * 0.4f - 5.0f)
			                                  : kaVec3(u(rng) * 0.15f, u(rng) * 0.15f, -16.0f + u(rng) * 0.18f);
			// This close to a face, rounding alone could put the point on different sides in the
			// two volumes.
			if (velmorTest::NearAny(p, turbo, 1e-2) || velmorTest::NearAny(p, reference, 1e-2)) {
				continue;
			}
			kaVec3 ray(dir(rng), dir(rng), dir(rng));
			ray.Normalize();
			if (velmorTest::Crossings(p, ray, occluder) % 2 == 1) {
				continue; // inside the occluder itself
			}
			// A ray from inside a closed volume crosses its surface an odd number of times. Both
			// volumes are tested with the same ray.
			const bool inTurbo = velmorTest::Crossings(p, ray, turbo) % 2 == 1;
			const bool inReference = velmorTest::Crossings(p, ray, reference) % 2 == 1;
			ASSERT_EQ(inTurbo, inReference) << p.x << " " << p.y << " " << p.z;
			tested++;
			inside += inTurbo ? 1 : 0;
		}
		EXPECT_EQ(tested, 1000);
		// Without enough points in shadow, the two volumes could agree merely by both being
		// missed.
		EXPECT_GT(inside, 50);
	}
}

TEST_F(TurboShadowTest, SurfacesFacingTheLightOrOutsideItCastNothing) {
	PointLight(kaVec3(0, 0, 10), kaVec3(50, 50, 50));
	// A floor facing up at the light: every triangle lit.
	Mesh up = velmorTest::Grid(4, 4);
	// Swapping two indexes reverses the winding and so turns the triangle over.
	for (size_t i = 0; i + 2 < up.indexes.size(); i += 3) {
		std::swap(up.indexes[i + 1], up.indexes[i + 2]);
	}
	EXPECT_EQ(Turbo(Occluder(up)), nullptr);
	// Facing down instead, placed beyond the light's +x plane: outside one plane entirely.
	Mesh under = velmorTest::Grid(4, 4);
	for (kaDrawVert &v : under.verts) {
		v.xyz.x += 200.0f;
	}
	const srfTriangles_s *outside = Occluder(under);
	EXPECT_EQ(Turbo(outside), nullptr);
	// Without projected culling it casts.
	r_useShadowProjectedCull.SetBool(false);
	// Surface and light are unchanged, so the null above came from the cull and not from the
	// facing.
	EXPECT_NE(Turbo(outside), nullptr);
	r_useShadowProjectedCull.SetBool(true);
}

TEST_F(TurboShadowTest, SilhouetteDataOutsideTheSurfaceGivesNoVolume) {
	PointLight(kaVec3(0, 0, 30), kaVec3(60, 60, 60));
	Mesh cube = Scaled(velmorTest::SeamedCube(), kaVec3(5, 3, 4));
	OrientOutward(cube);
	struct damage_t {
		const char *what;
		void (*apply)(srfTriangles_s *);
	};
	// Each case steps just outside a valid range or further. With 36 indexes the triangles are 0
	// to 11, 12 still means "no neighbour", and 13 is the first bad value.
	const damage_t cases[] = {
	    {"edge vertex", [](srfTriangles_s *t) { t->silEdges[0].vert2 = t->numVerts; }},
	    {"negative edge vertex", [](srfTriangles_s *t) { t->silEdges[1].vert1 = -1; }},
	    {"edge triangle", [](srfTriangles_s *t) { t->silEdges[2].plane2 = t->numIndexes / 3 + 1; }},
	    {"silhouette index", [](srfTriangles_s *t) { t->silIndexes[4] = static_cast<glIndex_t>(t->numVerts); }},
	    {"index", [](srfTriangles_s *t) { t->indexes[5] = static_cast<glIndex_t>(t->numVerts + 9); }},
	};
	for (const damage_t &c : cases) {
		// Damage stays in the surface, so each case starts from a new one, and the first build
		// shows it was sound before.
		srfTriangles_s *tri = Occluder(cube);
		ASSERT_NE(Turbo(tri), nullptr) << c.what;
		c.apply(tri);
		EXPECT_EQ(Turbo(tri), nullptr) << c.what;
		R_FreeInteractionCullInfo(cullInfo);
		EXPECT_EQ(R_CreateVertexProgramTurboShadowVolume(&entity, tri, &light, cullInfo), nullptr) << c.what;
	}
	// The count itself is the "no neighbour" triangle, and stays valid.
	srfTriangles_s *tri = Occluder(cube);
	tri->silEdges[0].plane2 = tri->numIndexes / 3;
	EXPECT_NE(Turbo(tri), nullptr);
}

TEST_F(TurboShadowTest, AGpuSkinningCandidateRecordsTheStencilVolumeFallback) {
	PointLight(kaVec3(0, 0, 30), kaVec3(60, 60, 60));
	Mesh cube = Scaled(velmorTest::SeamedCube(), kaVec3(5, 3, 4));
	OrientOutward(cube);
	srfTriangles_s *tri = Occluder(cube);
	// A surface the model code offered to the contract, whatever it decided.
	tri->gpuSkinFallbackReason = GPU_SKINNING_FALLBACK_SKIN_SCALE;
	// The counter is compared with its earlier value, so counts left by other code do not matter.
	const int before = R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_STENCIL_VOLUME);
	R_FreeInteractionCullInfo(cullInfo);
	EXPECT_NE(Keep(R_CreateTurboShadowVolumeForSurface(&entity, tri, &light, cullInfo)), nullptr);
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_STENCIL_VOLUME), before);
	r_gpuSkinning.SetBool(true);
	R_FreeInteractionCullInfo(cullInfo);
	EXPECT_NE(Keep(R_CreateTurboShadowVolumeForSurface(&entity, tri, &light, cullInfo)), nullptr);
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_STENCIL_VOLUME), before + 1);
	r_gpuSkinning.SetBool(false);
}

// A large model builds on a thread with a small stack: nothing per vertex lives on it.
TEST_F(TurboShadowTest, ALargeModelNeedsNoRoomOnTheStack) {
	PointLight(kaVec3(150, 150, 3), kaVec3(200, 200, 200));
	const srfTriangles_s *tri = Occluder(velmorTest::Grid(300, 300));
	// Even four bytes per vertex would come to over 360,000 bytes, more than the 262,144 byte
	// stack set below.
	ASSERT_GT(tri->numVerts, 90000);
	// The thread function must be a lambda without captures to convert to a C function pointer, so
	// its inputs and result travel through this struct.
	struct job_t {
		TurboShadowTest *test;
		const srfTriangles_s *tri;
		srfTriangles_s *volume;
	} job = {this, tri, nullptr};
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, 256 * 1024);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
	              &thread, &attr,
	              [](void *arg) -> void * {
		              job_t *j = static_cast<job_t *>(arg);
		              j->volume = R_CreateTurboShadowVolume(&j->test->entity, j->tri, &j->test->light, j->test->cullInfo);
		              return nullptr;
	              },
	              &job),
	          0);
	// The job sits on this stack frame, so the thread must finish before the volume is read or the
	// test returns.
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attr);
	ASSERT_NE(Keep(job.volume), nullptr);
	EXPECT_GT(job.volume->numIndexes, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
