// Shadow volumes: closed surfaces whose inside is exactly the occluder's shadow (an oracle of ray
// parity against segment hits on the occluder's own triangles), their layout, the three modes, the
// optimiser contract and surfaces that lie about their vertices.
#include <algorithm>
#include <array>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/math/Angles.h"
#include "lib/math/simd/SIMD.h"
#include "lib/memory/Heap.h"
#include "renderer/geometry/MeshFixtures.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryShadow.h"
#include "renderer/geometry/ShadowVolumeOracle.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmorTest::Mesh;
using velmorTest::Triangle;

const float PI = 3.14159265358979f;

// Winds every triangle so that it faces away from the point inside(centroid) gives for it.
template <typename Inside>
void OrientOutward(Mesh &mesh, Inside inside) {
	// The bound i + 2 < size() passes over a trailing incomplete triple, and an empty index list
	// leaves the mesh as it is.
	for (size_t i = 0; i + 2 < mesh.indexes.size(); i += 3) {
		const kaVec3 &a = mesh.verts[mesh.indexes[i]].xyz;
		const kaVec3 &b = mesh.verts[mesh.indexes[i + 1]].xyz;
		const kaVec3 &c = mesh.verts[mesh.indexes[i + 2]].xyz;
		// The surfaces' planes face along (c - a) x (b - a).
		const kaVec3 normal = (c - a).Cross(b - a);
		const kaVec3 centroid = (a + b + c) * (1.0f / 3.0f);
		// Just the sign of the product counts, so neither vector is normalised. For corners
		// (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,-1); with a reference point one unit below,
		// the product is -1 and the last two indexes swap, turning the triangle upward. A product
		// of zero leaves the winding alone.
		if (normal * (centroid - inside(centroid)) < 0.0f) {
			std::swap(mesh.indexes[i + 1], mesh.indexes[i + 2]);
		}
	}
}

// Scales the cube's corners in place and keeps its index list. Winding comes after scaling, so it
// is judged on the final positions; the origin serves as the inside point because the box is
// convex around it.
Mesh Box(const kaVec3 &half) {
	Mesh mesh = velmorTest::SeamedCube();
	for (kaDrawVert &v : mesh.verts) {
		v.xyz.Set(v.xyz.x * half.x, v.xyz.y * half.y, v.xyz.z * half.z);
	}
	OrientOutward(mesh, [](const kaVec3 &) { return kaVec3(0, 0, 0); });
	return mesh;
}

// A closed tube of rings * sides vertices, with i running round the ring and j round the tube.
// Both indexes wrap by modulo instead of repeating the first row, so the seam shares vertices: 24
// by 12 gives 288 vertices and 576 triangles.
Mesh Torus(float major, float minor, int rings, int sides) {
	Mesh mesh;
	for (int i = 0; i < rings; i++) {
		for (int j = 0; j < sides; j++) {
			const float u = 2 * PI * i / rings, v = 2 * PI * j / sides;
			const float r = major + minor * std::cos(v);
			mesh.verts.push_back(velmorTest::Vertex(r * std::cos(u), r * std::sin(u), minor * std::sin(v), 0, 0));
		}
	}
	for (int i = 0; i < rings; i++) {
		for (int j = 0; j < sides; j++) {
			const int a = i * sides + j, b = ((i + 1) % rings) * sides + j;
			const int c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
			mesh.indexes.insert(mesh.indexes.end(), {a, b, c, a, c, d});
		}
	}
	// The torus's centre lies outside the solid, so it can't orient the triangles. The nearest
	// point on the tube's centre circle can: with radii 2.5 and 0.8 the inner point (1.7,0,0) is
	// measured from (2.5,0,0), and its outward direction (-0.8,0,0) rightly points at the hole.
	OrientOutward(mesh, [major](const kaVec3 &p) {
		kaVec3 ring(p.x, p.y, 0);
		ring.Normalize();
		return ring * major;
	});
	return mesh;
}

// A cube subdivided n times a side, pushed out to a sphere whose radius wobbles with direction.
Mesh Rock(int n, unsigned seed) {
	Mesh mesh;
	// Neighbouring squares and faces ask for the same cube corner several times. Keying on the
	// exact position gives them one vertex; separate copies would each draw their own wobble and
	// tear the surface open. Exact floats work as keys because the grid coordinates come from one
	// formula, which yields exactly -1 and 1 at the ends.
	std::map<std::tuple<float, float, float>, int> welded;
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> wobble(0.8f, 1.2f);
	std::vector<kaVec3> cube; // where each vertex was before it became the rock: orients the triangles
	const auto vertex = [&](kaVec3 p) {
		const auto key = std::make_tuple(p.x, p.y, p.z);
		const auto found = welded.find(key);
		if (found != welded.end()) {
			return found->second;
		}
		// Pushed before p is normalised and in step with mesh.verts, so one index addresses a
		// vertex's cube position here and its rock position there.
		cube.push_back(p);
		p.Normalize();
		// The radius ends up between 1.6 and 2.4, which callers rely on when they place rocks side
		// by side.
		p = p * (2.0f * wobble(rng));
		mesh.verts.push_back(velmorTest::Vertex(p.x, p.y, p.z, 0, 0));
		return welded[key] = static_cast<int>(mesh.verts.size()) - 1;
	};
	for (int axis = 0; axis < 3; axis++) {
		for (float sign : {-1.0f, 1.0f}) {
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					int corner[4];
					// The four offsets walk round the square, (0,0), (1,0), (1,1), (0,1), so
					// corners 0-1-2 and 0-2-3 split it along one diagonal.
					const int di[4] = {0, 1, 1, 0}, dj[4] = {0, 0, 1, 1};
					for (int k = 0; k < 4; k++) {
						kaVec3 p;
						p[axis] = sign;
						p[(axis + 1) % 3] = 2.0f * float(i + di[k]) / float(n) - 1.0f;
						p[(axis + 2) % 3] = 2.0f * float(j + dj[k]) / float(n) - 1.0f;
						corner[k] = vertex(p);
					}
					mesh.indexes.insert(mesh.indexes.end(), {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]});
				}
			}
		}
	}
	// Opposite faces of the cube come out of the loops with opposite windings, so orientation is
	// settled here. It is judged on the flat cube, where the centroid's direction clearly tells
	// outside from inside, and not on the wobbled surface; the swapped indexes then hold for the
	// rock too.
	for (size_t i = 0; i + 2 < mesh.indexes.size(); i += 3) {
		const kaVec3 &a = cube[mesh.indexes[i]], &b = cube[mesh.indexes[i + 1]], &c = cube[mesh.indexes[i + 2]];
		if ((c - a).Cross(b - a) * (a + b + c) < 0.0f) {
			std::swap(mesh.indexes[i + 1], mesh.indexes[i + 2]);
		}
	}
	return mesh;
}

// Takes yaw first, while kaAngles takes pitch first; the arguments change places here.
kaMat3 Axis(float yaw, float pitch, float roll) {
	return kaAngles(pitch, yaw, roll).ToMat3();
}

// Holds one entity, one light and one cullInfo that the helpers reuse, and owns the surfaces
// handed to Keep or made by Occluder. A test places the entity and derives the light before
// calling Volume, which reads both.
class ShadowVolumeTest : public LibTest {
protected:
	void SetUp() override {
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		// Hooks and optimiser are global state, so they are cleared before a test as well as after
		// it; a test may leave its own bound when it ends or stops at a failed assertion.
		RenderGeo_SetHooks(&none);
		RenderGeo_SetShadowOptimizer(nullptr, nullptr);
		// Gives the material a non-null falloff image without loading one. The pointer is the
		// material's own address, not a kaImage, so it must not be dereferenced as an image.
		material.lightFalloffImage = reinterpret_cast<kaImage *>(&material);
	}
	void TearDown() override {
		// Surfaces, frustum and cull info are released while the surface data set up by
		// R_InitTriSurfData still exists; R_ShutdownTriSurfData has to come last.
		for (srfTriangles_s *tri : surfaces) {
			R_FreeStaticTriSurf(tri);
		}
		R_FreeLightDefFrustum(&light);
		R_FreeInteractionCullInfo(cullInfo);
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		RenderGeo_SetShadowOptimizer(nullptr, nullptr);
		R_ShutdownTriSurfData();
	}

	// Turns a mesh into a surface with the silhouette edges and indexes that the volume builder
	// reads. The fixture frees the result in TearDown, so a test must not free it itself.
	srfTriangles_s *Occluder(const Mesh &mesh) {
		srfTriangles_s *tri = velmorTest::MeshSurface(mesh);
		R_CleanupTriangles(tri, true, true, false);
		surfaces.push_back(tri);
		return tri;
	}
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		// Null is let through unrecorded, since a volume that casts nothing comes back as null and
		// tests check for that.
		if (tri != nullptr) {
			surfaces.push_back(tri);
		}
		return tri;
	}

	void Place(const kaMat3 &axis, const kaVec3 &origin) { R_AxisToModelMatrix(axis, origin, entity.modelMatrix); }

	void ProjectedLight(const kaVec3 &origin, const kaVec3 &target, float spread) {
		// A tilted axis keeps light space and world space apart, so a mix-up of the two shows in
		// the results. Target, right and up are given along the light's own axes: with a target 60
		// away and a spread of 40, the side boundary at depth d is 40 * d / 60 off the axis.
		light.parms.axis = Axis(20, 10, 5);
		light.parms.origin = origin;
		light.parms.isPointLight = false;
		light.parms.projTarget = target;
		light.parms.projRight = kaVec3(spread, 0, 0);
		light.parms.projUp = kaVec3(0, spread, 0);
		light.parms.projStart = target * 0.02f;
		light.parms.projEnd = target;
		light.parms.lightMaterial = &material;
		// The frustum, planes and global origin are computed from parms here; a later change to
		// parms has no effect on them until the light is derived again.
		R_DeriveLightData(&light);
	}
	void PointLight(const kaVec3 &origin, const kaVec3 &radius, const kaVec3 &center = kaVec3(0, 0, 0)) {
		light.parms.axis = mat3_identity;
		light.parms.origin = origin;
		light.parms.isPointLight = true;
		light.parms.lightRadius = radius;
		light.parms.lightCenter = center;
		light.parms.lightMaterial = &material;
		R_DeriveLightData(&light);
	}

	srfTriangles_s *Volume(const srfTriangles_s *tri, shadowGen_t gen = SG_STATIC) {
		// The same cullInfo serves successive calls with other occluders, placements and lights,
		// so what the last call left in it is dropped first.
		R_FreeInteractionCullInfo(cullInfo);
		return Keep(R_CreateShadowVolume(&entity, tri, &light, gen, cullInfo));
	}

	// Random points well inside the light, in the entity's space, with whether the light sees them.
	void CheckParity(const srfTriangles_s *volume, const Mesh &mesh, int points, float margin) {
		const std::vector<Triangle> volumeTris = velmorTest::VolumeTriangles(volume);
		const std::vector<Triangle> occluder = velmorTest::MeshTriangles(mesh);
		kaVec3 lightOrigin;
		// Mesh and volume are in the entity's space, so the light's origin is brought there for
		// the segment test. Sample points start in world space, where the light's planes are, and
		// are converted further down.
		R_GlobalPointToLocal(entity.modelMatrix, light.globalLightOrigin, lightOrigin);
		const kaBounds &b = light.frustumTris->bounds;
		// A fixed seed makes a failing point come up again on the next run.
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> x(b[0].x, b[1].x), y(b[0].y, b[1].y), z(b[0].z, b[1].z);
		std::normal_distribution<float> dir(0.0f, 1.0f);
		int tested = 0, shadowed = 0;
		std::uniform_int_distribution<size_t> corner(0, mesh.verts.size() - 1);
		std::uniform_real_distribution<float> beyond(1.02f, 3.0f), jitter(-0.3f, 0.3f);
		// Points may be rejected, so up to twenty attempts are allowed for each one wanted: 40,000
		// for 2,000. If that runs out, the count check after the loop fails.
		for (int attempt = 0; attempt < points * 20 && tested < points; attempt++) {
			kaVec3 world(x(rng), y(rng), z(rng));
			if (attempt % 2 == 1) {
				// Past a point of the occluder as the light sees it, where shadow edges are.
				const kaVec3 &v = mesh.verts[corner(rng)].xyz;
				// The factor of 1.02 to 3 puts the point behind the vertex on the light's ray, and
				// the jitter scatters it to either side of the shadow's edge. Uniform points alone
				// would seldom land there.
				kaVec3 local = lightOrigin + (v - lightOrigin) * beyond(rng);
				local += kaVec3(jitter(rng), jitter(rng), jitter(rng));
				R_LocalPointToGlobal(entity.modelMatrix, local, world);
			}
			bool inside = true;
			for (const kaPlane &p : light.frustumPlanes) {
				// The light's planes face outward, so inside means a negative distance. The margin
				// keeps points away from the boundary where the volume itself ends.
				inside = inside && p.Distance(world) < -margin;
			}
			if (!inside) {
				continue;
			}
			kaVec3 p;
			R_GlobalPointToLocal(entity.modelMatrix, world, p);
			// Normally distributed components give a direction without a preferred axis, which
			// makes it unlikely that the ray grazes an edge or runs along a face.
			kaVec3 ray(dir(rng), dir(rng), dir(rng));
			ray.Normalize();
			if (velmorTest::Crossings(p, ray, occluder) % 2 == 1 || velmorTest::NearAny(p, volumeTris, 1e-3)) {
				continue; // inside the occluder, or too close to the volume to say
			}
			// A stencil counts how often a point is inside: where the light's ray passes the occluder
			// more than twice (through both sides of the torus) volumes overlap, and only the
			// count, not its parity, tells shadow.
			const int occluderCrossings = velmorTest::SegmentCrossings(lightOrigin, p, occluder);
			const bool inShadow = occluderCrossings > 0;
			// Crossings are counted with their direction, so two overlapping volumes add up to 2
			// instead of cancelling out as they would under parity.
			const int winding = velmorTest::SignedCrossings(p, ray, volumeTris);
			ASSERT_EQ(winding != 0, inShadow) << mesh.name << " point (" << p.x << " " << p.y << " " << p.z << ")";
			// With at most two crossings the light's ray goes through the occluder once, so
			// volumes don't overlap at this point and plain parity must agree as well.
			if (occluderCrossings <= 2) {
				ASSERT_EQ(velmorTest::Crossings(p, ray, volumeTris) % 2 == 1, inShadow)
				    << mesh.name << " point (" << p.x << " " << p.y << " " << p.z << ")";
			}
			tested++;
			shadowed += inShadow ? 1 : 0;
		}
		EXPECT_EQ(tested, points) << mesh.name;
		// Guards against an empty pass: with 2,000 points, more than 200 must lie in shadow.
		EXPECT_GT(shadowed, points / 10) << mesh.name << ": the oracle saw almost no shadow";
	}

	kaMaterial material;
	kaRenderEntityLocal entity;
	kaRenderLightLocal light;
	srfCullInfo_t cullInfo = {};
	std::vector<srfTriangles_s *> surfaces;
};

TEST_F(ShadowVolumeTest, ClosedOccludersCastClosedVolumesThatHoldExactlyTheirShadow) {
	struct Case {
		Mesh mesh;
		bool pointLight;
	};
	Mesh box = Box(kaVec3(2, 1.5f, 1));
	box.name = "box";
	Mesh torus = Torus(2.5f, 0.8f, 24, 12);
	torus.name = "torus";
	Mesh rock = Rock(5, 3);
	rock.name = "rock";
	const Case cases[] = {{box, false}, {torus, false}, {rock, false}, {box, true}, {torus, true}, {rock, true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.mesh.name + (c.pointLight ? " under a point light" : " under a projected light"));
		// The light is reused from case to case, so the last frustum is freed before the helper
		// derives a new one.
		R_FreeLightDefFrustum(&light);
		if (c.pointLight) {
			// The occluder stays within the light's +x frustum.
			PointLight(kaVec3(3, -2, 1), kaVec3(60, 50, 55));
			Place(Axis(30, 15, 40), kaVec3(23, -1, 2));
		} else {
			ProjectedLight(kaVec3(0, 0, 10), kaVec3(0, 0, -60), 40);
			// The light looks down its own -z axis, so -22 along axis[2] is a point in the middle
			// of the beam, between the start at 1.2 and the end at 60.
			Place(Axis(-25, 35, 10), light.globalLightOrigin + light.parms.axis[2] * -22.0f);
		}
		// The mesh must be closed to begin with; otherwise an open edge in the volume would say
		// nothing about the builder.
		ASSERT_EQ(velmorTest::UnpairedEdges(velmorTest::MeshTriangles(c.mesh)), 0);
		const srfTriangles_s *tri = Occluder(c.mesh);
		EXPECT_EQ(c_duplicatedEdges + c_tripledEdges, 0);
		srfTriangles_s *volume = Volume(tri);
		ASSERT_NE(volume, nullptr);
		// Shadow vertices come in pairs: an even slot for the occluder's own point and the odd
		// slot after it for its projection.
		EXPECT_EQ(volume->numVerts % 2, 0);
		EXPECT_EQ(velmorTest::UnpairedEdges(velmorTest::VolumeTriangles(volume)), 0);
		CheckParity(volume, c.mesh, 2000, 0.5f);
	}
}

TEST_F(ShadowVolumeTest, ABoxInsideAProjectedLightHasCapsOfItsFarSideAndQuadsOfItsOutline) {
	ProjectedLight(kaVec3(0, 0, 20), kaVec3(0, 0, -60), 40);
	light.parms.axis = mat3_identity;
	// ProjectedLight has already derived the light with its tilted axis. Overriding the axis
	// therefore means freeing that frustum and deriving again.
	R_FreeLightDefFrustum(&light);
	R_DeriveLightData(&light);
	Place(mat3_identity, kaVec3(0, 0, 0));
	const srfTriangles_s *tri = Occluder(Box(kaVec3(1, 1, 1)));
	srfTriangles_s *volume = Volume(tri);
	ASSERT_NE(volume, nullptr);
	// Only the top faces the light: ten triangles cap, the top's four edges are the outline.
	EXPECT_EQ(volume->numIndexesWithoutCaps, 24);
	// The index list is laid out as silhouette quads, rear caps, front caps. Four edges at 6
	// indexes fill 0 to 23, ten rear triangles fill 24 to 53 and ten front triangles fill 54 to
	// 83.
	EXPECT_EQ(volume->numIndexesWithoutFrontCaps, 24 + 30);
	EXPECT_EQ(volume->numIndexes, 24 + 60);
	EXPECT_EQ(volume->capPlaneBits, 1u);
	EXPECT_TRUE(volume->bounds.IsCleared());
	for (int i = 0; i < 30; i += 3) {
		const glIndex_t *front = volume->indexes + 54 + i;
		const glIndex_t *rear = volume->indexes + 24 + i;
		EXPECT_EQ(front[0] % 2, 0);
		// A rear cap is its front cap moved to the projected slots and reversed, so that both face
		// out of the volume: front (0, 2, 4) gives rear (5, 3, 1).
		EXPECT_EQ(rear[0], front[2] + 1);
		EXPECT_EQ(rear[1], front[1] + 1);
		EXPECT_EQ(rear[2], front[0] + 1);
	}
	// Front caps are the triangles facing away: their corners are below the top face.
	for (const Triangle &t : velmorTest::VolumeTriangles(volume, 54, 30)) {
		EXPECT_LT(std::min({t.p[0].z, t.p[1].z, t.p[2].z}), 0.0f);
	}
	// Rear caps lie on the far plane.
	kaPlane far;
	R_GlobalPlaneToLocal(entity.modelMatrix, light.shadowFrustums[0].planes[5], far);
	for (int i = 24; i < 54; i++) {
		// The coordinates are used without dividing by w, so projected vertices must be stored as
		// finished points on the plane.
		const shadowCache_s &v = volume->shadowVerts[volume->indexes[i]];
		EXPECT_NEAR(far.Distance(kaVec3(v.x, v.y, v.z)), 0.0f, 1e-2);
	}
}

TEST_F(ShadowVolumeTest, APointLightsFrustaFollowWhereItsCentreIs) {
	struct Case {
		kaVec3 center;
		int frustums;
		bool clipSilhouettes;
	};
	// With radii 40, 50 and 60, the centre (10,-5,20) is still within the light's box and gives
	// six frusta. The centre (80,0,0) is past the x radius of 40, which leaves five, and these
	// need quads along their clipped edges.
	const Case cases[] = {{kaVec3(0, 0, 0), 6, false}, {kaVec3(10, -5, 20), 6, false}, {kaVec3(80, 0, 0), 5, true}};
	for (const Case &c : cases) {
		kaRenderLightLocal l;
		l.parms.axis = mat3_identity;
		l.parms.origin.Set(5, 6, 7);
		l.parms.isPointLight = true;
		l.parms.lightRadius.Set(40, 50, 60);
		l.parms.lightCenter = c.center;
		l.parms.lightMaterial = &material;
		R_DeriveLightData(&l);
		EXPECT_EQ(l.numShadowFrustums, c.frustums);
		for (int f = 0; f < l.numShadowFrustums; f++) {
			const lightShadowFrustum_t &frust = l.shadowFrustums[f];
			EXPECT_EQ(frust.numPlanes, 6);
			EXPECT_EQ(frust.addClipSilhouettes, c.clipSilhouettes);
			EXPECT_EQ(frust.planes[4], frust.planes[5]);
			EXPECT_GE(frust.planes[5].Distance(l.globalLightOrigin), 0.0f);
			if (!c.clipSilhouettes) {
				// With the centre inside the box, the four side planes of a frustum meet at the
				// light's origin, so neighbouring frusta share their sides there.
				for (int e = 0; e < 4; e++) {
					EXPECT_NEAR(frust.planes[e].Distance(l.globalLightOrigin), 0.0f, 1e-3);
				}
			}
		}
		R_FreeLightDefFrustum(&l);
	}
}

TEST_F(ShadowVolumeTest, AnOccluderAcrossTheLightsEdgeIsClosedAlongIt) {
	ProjectedLight(kaVec3(0, 0, 10), kaVec3(0, 0, -60), 40);
	// Half of the box is outside the light's right side.
	kaVec3 edge;
	// At depth 25 the side boundary is 40 * 25 / 60, about 16.7, off the axis. The box's centre
	// goes exactly there, with its half width of 3 reaching to both sides.
	R_LocalPointToGlobal(light.modelMatrix, kaVec3(40 * 25.0f / 60.0f, 0, -25), edge);
	Place(mat3_identity, edge);
	const Mesh box = Box(kaVec3(3, 2, 2));
	const srfTriangles_s *tri = Occluder(box);
	srfTriangles_s *volume = Volume(tri);
	ASSERT_NE(volume, nullptr);
	EXPECT_EQ(velmorTest::UnpairedEdges(velmorTest::VolumeTriangles(volume), 1e-3f), 0);
	CheckParity(volume, box, 1500, 0.5f);

	// Without the quads along the clipped boundary the volume leaks there.
	light.shadowFrustums[0].addClipSilhouettes = false;
	// The flag was changed on the derived frustum directly, so the light must not be derived again
	// before this call. The occluder is the same, which leaves the flag as the one difference
	// between the two volumes.
	srfTriangles_s *open = Volume(tri);
	ASSERT_NE(open, nullptr);
	EXPECT_GT(velmorTest::UnpairedEdges(velmorTest::VolumeTriangles(open), 1e-3f), 0);
	EXPECT_LT(open->numIndexesWithoutCaps, volume->numIndexesWithoutCaps);
}

// The hook receives no argument of the test's own, so its answer is passed through this variable.
srfTriangles_s *fastShadowAnswer;
bool FastShadow(const kaRenderEntityLocal *, const srfTriangles_s *, const kaRenderLightLocal *, srfCullInfo_t *,
                srfTriangles_s **out) {
	EXPECT_EQ(*out, nullptr);
	*out = fastShadowAnswer;
	// Returning true means the hook has answered, even when the answer is null; null then stands
	// for no shadow and not for a request to build one.
	return true;
}

TEST_F(ShadowVolumeTest, TheFastShadowHookAnswersDynamicVolumesAsItIs) {
	PointLight(kaVec3(0, 0, 10), kaVec3(50, 50, 50));
	Place(mat3_identity, kaVec3(0, 0, 0));
	const srfTriangles_s *tri = Occluder(Box(kaVec3(1, 1, 1)));
	renderGeoHooks_s hooks = {};
	hooks.tryFastShadow = FastShadow;
	RenderGeo_SetHooks(&hooks);
	srfTriangles_s marker = {};
	for (srfTriangles_s *answer : {&marker, static_cast<srfTriangles_s *>(nullptr)}) {
		fastShadowAnswer = answer;
		R_FreeInteractionCullInfo(cullInfo);
		// Called directly and not through Volume, because Keep would record the marker, a local
		// object, and TearDown would try to free it.
		EXPECT_EQ(R_CreateShadowVolume(&entity, tri, &light, SG_DYNAMIC, cullInfo), answer);
	}
	// The other modes build their own.
	EXPECT_NE(Volume(tri, SG_STATIC), nullptr);
}

TEST_F(ShadowVolumeTest, NothingFacingAwayCastsNothing) {
	PointLight(kaVec3(0, 0, 10), kaVec3(50, 50, 50));
	Place(mat3_identity, kaVec3(0, 0, 0));
	// One triangle, facing up at the light: all its edges dangle, nothing casts.
	Mesh one;
	one.verts = {velmorTest::Vertex(0, 0, 0, 0, 0), velmorTest::Vertex(1, 0, 0, 0, 0), velmorTest::Vertex(0, 1, 0, 0, 0)};
	one.indexes = {0, 1, 2};
	// The reference point is one below the triangle, so it is wound to face up.
	OrientOutward(one, [](const kaVec3 &p) { return p - kaVec3(0, 0, 1); });
	const srfTriangles_s *tri = Occluder(one);
	// Shows that there were edges to work on, so the null that follows comes from the facing and
	// not from missing silhouette data.
	ASSERT_GT(tri->numSilEdges, 0);
	EXPECT_EQ(Volume(tri), nullptr);
	// Turned over, it casts a volume closed by its three dangling edges.
	std::swap(one.indexes[1], one.indexes[2]);
	srfTriangles_s *volume = Volume(Occluder(one));
	ASSERT_NE(volume, nullptr);
	// Three dangling edges at two triangles each: 3 * 6 = 18 indexes.
	EXPECT_EQ(volume->numIndexesWithoutCaps, 18);
	EXPECT_EQ(velmorTest::UnpairedEdges(velmorTest::VolumeTriangles(volume)), 0);
}

TEST_F(ShadowVolumeTest, EqualOrderingKeysTakeTheSecondTriangulation) {
	PointLight(kaVec3(40, 40, 300), kaVec3(1000, 1000, 1000));
	Place(mat3_identity, kaVec3(0, 0, 0));
	struct Case {
		kaVec3 a, b;
		bool ordered; // the keys differ
	};
	// x + 127 y + 1023 z: 127 for both in the first case.
	const Case cases[] = {{kaVec3(127, 0, 0), kaVec3(0, 1, 0), false}, {kaVec3(100, 0, 0), kaVec3(0, 1, 0), true}};
	for (const Case &c : cases) {
		Mesh one;
		one.verts = {velmorTest::Vertex(c.a.x, c.a.y, c.a.z, 0, 0), velmorTest::Vertex(c.b.x, c.b.y, c.b.z, 0, 0),
		             velmorTest::Vertex(20, 20, 5, 0, 0)};
		one.indexes = {0, 1, 2};
		OrientOutward(one, [](const kaVec3 &p) { return p + kaVec3(0, 0, 1); }); // facing down, away
		srfTriangles_s *volume = Volume(Occluder(one));
		ASSERT_NE(volume, nullptr);
		bool found = false;
		for (int i = 0; i < volume->numIndexesWithoutCaps; i += 6) {
			const glIndex_t *q = volume->indexes + i;
			const auto at = [volume](int slot) {
				const shadowCache_s &v = volume->shadowVerts[slot];
				return kaVec3(v.x, v.y, v.z);
			};
			const int x = q[0], y = q[1];
			// The exact comparison works because the first two indexes of a quad name the
			// occluder's unprojected vertices. The triangle's other two edges are skipped.
			const bool edge = (at(x) == c.a && at(y) == c.b) || (at(x) == c.b && at(y) == c.a);
			if (!edge) {
				continue;
			}
			found = true;
			const float kx = at(x).x + 127 * at(x).y + 1023 * at(x).z;
			const float ky = at(y).x + 127 * at(y).y + 1023 * at(y).z;
			EXPECT_EQ(kx == ky, !c.ordered);
			// The keys choose the quad's diagonal. For slots 0 and 2, a smaller first key gives
			// (0,2,1, 2,3,1), cut from 2 to 1; otherwise it is (0,2,3, 0,3,1), cut from 0 to 3.
			// Keys 100 and 127 differ, so the result depends on which end comes first; 127 and 127
			// go to the second form.
			if (kx < ky) {
				const int expected[6] = {x, y, x + 1, y, y + 1, x + 1};
				EXPECT_TRUE(std::equal(expected, expected + 6, q));
			} else {
				const int expected[6] = {x, y, y + 1, x, y + 1, x + 1};
				EXPECT_TRUE(std::equal(expected, expected + 6, q));
			}
		}
		// Without this the test would pass even if no quad matched the edge and nothing had been
		// compared.
		EXPECT_TRUE(found);
	}
}

/*
	The optimiser
*/

int optimizerCalls;
int cleanupCalls;
int optimizerMode; // 0 keeps the caps, 1 an index out of range, 2 counts that lie, 3 too many vertices

// Stands in for a real optimiser by undoing the sharing of vertices: index i gets its own vertex
// i, so n indexes come back as n vertices. The arrays are not freed here; they leave with the
// returned record.
optimizedShadow_t TestOptimizer(kaVec4 *verts, int *indexes, int numIndexes, kaPlane, kaVec3) {
	optimizerCalls++;
	optimizedShadow_t opt = {};
	opt.numVerts = numIndexes;
	// One element more than needed keeps the request above zero bytes when there are no indexes.
	opt.verts = static_cast<kaVec3 *>(Mem_Alloc(sizeof(kaVec3) * (numIndexes + 1)));
	opt.indexes = static_cast<int *>(Mem_Alloc(sizeof(int) * (numIndexes + 1)));
	for (int i = 0; i < numIndexes; i++) {
		const kaVec4 &v = verts[indexes[i]];
		opt.verts[i].Set(v.x, v.y, v.z);
		opt.indexes[i] = i;
	}
	opt.numFrontCapIndexes = numIndexes;
	opt.totalIndexes = numIndexes;
	if (optimizerMode == 1) {
		// One past the last vertex: with 30 vertices the valid indexes are 0 to 29, and this one
		// is 30.
		opt.indexes[numIndexes - 1] = numIndexes;
	} else if (optimizerMode == 2) {
		// totalIndexes stays as it was, so the parts no longer add up to the total.
		opt.numRearCapIndexes = 1 << 30;
	} else if (optimizerMode == 3) {
		// Just the count is raised; the array still has room for numIndexes + 1 vertices, so the
		// count must be refused before anything is copied by it.
		opt.numVerts = MAX_SHADOW_VERTS + 1;
	}
	return opt;
}

void TestCleanup(srfTriangles_s *) {
	cleanupCalls++;
}

TEST_F(ShadowVolumeTest, OfflineVolumesGoThroughTheOptimiser) {
	PointLight(kaVec3(0, 0, 10), kaVec3(50, 50, 50));
	Place(mat3_identity, kaVec3(0, 0, 0));
	const srfTriangles_s *tri = Occluder(Box(kaVec3(1, 1, 1)));
	try {
		Volume(tri, SG_OFFLINE);
		FAIL() << "an offline volume was built without an optimiser";
	} catch (const kaException &e) {
		EXPECT_STREQ(e.GetError(), "R_CreateShadowVolume: SG_OFFLINE requested without a shadow optimizer bound");
	}

	RenderGeo_SetShadowOptimizer(TestOptimizer, TestCleanup);
	optimizerCalls = cleanupCalls = 0;
	optimizerMode = 0;
	srfTriangles_s *volume = Volume(tri, SG_OFFLINE);
	ASSERT_NE(volume, nullptr);
	EXPECT_EQ(optimizerCalls, 1);
	EXPECT_EQ(cleanupCalls, 1);
	// The ten triangles facing away from the light give 30 cap indexes. TestOptimizer reports them
	// as front caps and returns no silhouette or rear cap indexes, hence the two zeros below, and
	// one vertex per index, hence 30 vertices.
	EXPECT_EQ(volume->numIndexes, 30);
	EXPECT_EQ(volume->numIndexesWithoutCaps, 0);
	EXPECT_EQ(volume->numIndexesWithoutFrontCaps, 0);
	EXPECT_EQ(volume->numVerts, 30);
	for (int i = 0; i < volume->numVerts; i++) {
		// The optimiser's vertices have three components, so the builder has to fill in w itself.
		EXPECT_EQ(volume->shadowVerts[i].w, 1.0f);
	}

	struct Case {
		int mode;
		const char *error; // null: discarded with the warning
	};
	const Case cases[] = {{1, "optimized shadow index out of range"},
	                      {2, "R_CreateShadowVolume: optimized shadow counts out of range"},
	                      {3, nullptr}};
	for (const Case &c : cases) {
		optimizerMode = c.mode;
		// Empties the captured output so that the warning searched for below can come from this
		// case alone.
		Common().Clear();
		if (c.error != nullptr) {
			try {
				Volume(tri, SG_OFFLINE);
				ADD_FAILURE() << "mode " << c.mode << " was accepted";
			} catch (const kaException &e) {
				EXPECT_STREQ(e.GetError(), c.error);
			}
		} else {
			EXPECT_EQ(Volume(tri, SG_OFFLINE), nullptr);
			EXPECT_NE(Common().Output().find("WARNING: overflowed MAX_SHADOW tables, shadow discarded\n"),
			          std::string::npos);
		}
	}
}

/*
	Surfaces read from files
*/

TEST_F(ShadowVolumeTest, SilhouetteDataOutsideTheSurfaceIsRefused) {
	PointLight(kaVec3(0, 0, 10), kaVec3(50, 50, 50));
	Place(mat3_identity, kaVec3(0, 0, 0));
	struct Case {
		const char *what;
		void (*damage)(srfTriangles_s *);
		const char *error;
	};
	const Case cases[] = {
	    {"edge vertex", [](srfTriangles_s *t) { t->silEdges[0].vert2 = t->numVerts + 3; }, "Bad sil verts"},
	    {"negative edge vertex", [](srfTriangles_s *t) { t->silEdges[1].vert1 = -1; }, "Bad sil verts"},
	    {"edge plane", [](srfTriangles_s *t) { t->silEdges[2].plane2 = t->numIndexes / 3 + 1; }, "Bad sil planes"},
	    {"silhouette index", [](srfTriangles_s *t) { t->silIndexes[4] = t->numVerts; },
	     "R_CreateShadowVolume: silhouette index 24 out of range"},
	};
	for (const Case &c : cases) {
		// A fresh surface for each case, since the damage is permanent and would otherwise carry
		// over to the next.
		srfTriangles_s *tri = Occluder(Box(kaVec3(1, 1, 1)));
		// The last case writes numVerts as an index and its expected message spells out 24, so the
		// box must have that many vertices.
		ASSERT_EQ(tri->numVerts, 24) << c.what;
		c.damage(tri);
		try {
			Volume(tri);
			ADD_FAILURE() << c.what << " was accepted";
		} catch (const kaException &e) {
			EXPECT_STREQ(e.GetError(), c.error) << c.what;
		}
	}
}

// A large occluder builds on a thread with a small stack: nothing per vertex lives on it.
TEST_F(ShadowVolumeTest, ALargeOccluderNeedsNoRoomOnTheStack) {
	// The light reaches 6 units around the middle of a far larger grid. The shadow stays small
	// while the surface still has its full number of vertices.
	PointLight(kaVec3(150, 150, 3), kaVec3(6, 6, 6));
	Place(mat3_identity, kaVec3(0, 0, 0));
	Mesh grid = velmorTest::Grid(300, 300);
	OrientOutward(grid, [](const kaVec3 &p) { return p + kaVec3(0, 0, 1); });
	const srfTriangles_s *tri = Occluder(grid);
	ASSERT_GT(tri->numVerts, 90000);

	// A thread function takes one pointer and the lambda captures nothing, so inputs and result
	// travel in this record. It lives on the test's stack, which is fine because the thread is
	// joined before the test goes on to read it.
	struct Job {
		const kaRenderEntityLocal *entity;
		const kaRenderLightLocal *light;
		srfCullInfo_t *cullInfo;
		const srfTriangles_s *tri;
		srfTriangles_s *volume;
	} job = {&entity, &light, &cullInfo, tri, nullptr};
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	// 262,144 bytes for more than 90,000 vertices is under 3 bytes per vertex, so even one int per
	// vertex, some 360,000 bytes, would overflow this stack.
	pthread_attr_setstacksize(&attr, 256 * 1024);
	pthread_t thread;
	ASSERT_EQ(pthread_create(
	              &thread, &attr,
	              [](void *arg) -> void * {
		              Job *j = static_cast<Job *>(arg);
		              j->volume = R_CreateShadowVolume(j->entity, j->tri, j->light, SG_STATIC, *j->cullInfo);
		              return nullptr;
	              },
	              &job),
	          0);
	pthread_join(thread, nullptr);
	pthread_attr_destroy(&attr);
	ASSERT_NE(Keep(job.volume), nullptr);
	EXPECT_GT(job.volume->numIndexes, 0);
}

// Triangles as sorted rows of corner positions, each from its least corner, for comparing volumes.
std::vector<std::array<float, 9>> TriangleRows(const std::vector<Triangle> &tris) {
	std::vector<std::array<float, 9>> rows;
	for (const Triangle &t : tris) {
		std::array<float, 9> best{};
		for (int r = 0; r < 3; r++) {
			std::array<float, 9> row;
			for (int k = 0; k < 3; k++) {
				const kaVec3 &p = t.p[(r + k) % 3];
				row[k * 3] = p.x;
				row[k * 3 + 1] = p.y;
				row[k * 3 + 2] = p.z;
			}
			// Of the three rotations the least row is kept. Rotating preserves winding, so B-C-A
			// and A-B-C become the same row while the flipped A-C-B stays different.
			best = r == 0 || row < best ? row : best;
		}
		rows.push_back(best);
	}
	std::sort(rows.begin(), rows.end());
	return rows;
}

// An occluder of two closed rocks, 50,784 triangles in one surface, casts what its two rocks cast
// apart: the builder's tables grow to the model.
TEST_F(ShadowVolumeTest, ALargeClosedOccluderCastsTheVolumeItsHalvesGive) {
	PointLight(kaVec3(3, -2, 1), kaVec3(60, 50, 55));
	Place(mat3_identity, kaVec3(23, -1, 2));
	Mesh halves[2] = {Rock(46, 5), Rock(46, 6)};
	Mesh whole;
	for (int h = 0; h < 2; h++) {
		for (kaDrawVert &v : halves[h].verts) {
			// Rocks reach at most 2.4 from their centre, so at -3 and 3 a gap of at least 1.2 is
			// left between them. The halves are moved in place, so the volumes built from them
			// apart use the same positions as the whole.
			v.xyz.y += h == 0 ? -3.0f : 3.0f;
		}
		const int base = static_cast<int>(whole.verts.size());
		whole.verts.insert(whole.verts.end(), halves[h].verts.begin(), halves[h].verts.end());
		for (const int i : halves[h].indexes) {
			whole.indexes.push_back(base + i);
		}
	}
	// A rock has 12 * n * n triangles: 12 * 46 * 46 = 25,392, and twice that is 50,784.
	ASSERT_EQ(whole.indexes.size() / 3, 50784u);
	std::vector<Triangle> apart;
	int apartIndexes = 0;
	for (const Mesh &half : halves) {
		srfTriangles_s *volume = Volume(Occluder(half));
		ASSERT_NE(volume, nullptr);
		const std::vector<Triangle> tris = velmorTest::VolumeTriangles(volume);
		apart.insert(apart.end(), tris.begin(), tris.end());
		apartIndexes += volume->numIndexes;
	}
	srfTriangles_s *volume = Volume(Occluder(whole));
	ASSERT_NE(volume, nullptr) << "the large occluder cast no shadow";
	EXPECT_GT(volume->numIndexes, 0x18000);
	EXPECT_EQ(volume->numIndexes, apartIndexes);
	EXPECT_EQ(velmorTest::UnpairedEdges(velmorTest::VolumeTriangles(volume)), 0);
	// Rows are compared as exact floats, so a vertex must be projected to the same bits in both
	// builds; the order of the triangles doesn't matter, as the rows are sorted.
	EXPECT_TRUE(TriangleRows(velmorTest::VolumeTriangles(volume)) == TriangleRows(apart));
}

TEST_F(ShadowVolumeTest, TheProjectionMatrixPutsPointsOnThePlaneAlongTheirRay) {
	std::mt19937 rng(12);
	std::uniform_real_distribution<float> u(-10, 10);
	for (int n = 0; n < 100; n++) {
		const kaVec3 origin(u(rng), u(rng), 20 + u(rng));
		kaPlane plane(u(rng) * 0.1f, u(rng) * 0.1f, 1, 15);
		// Scaled to unit length, so that Distance below measures real units.
		plane.Normalize(false);
		kaVec4 m[4];
		R_LightProjectionMatrix(origin, plane, m);
		const kaVec3 p(u(rng), u(rng), u(rng) * 0.5f);
		const auto row = [&p](const kaVec4 &r) { return r.x * p.x + r.y * p.y + r.z * p.z + r.w; };
		// The fourth row gives the homogeneous divisor, so the three other rows must be divided by
		// it to get the projected point.
		const float w = row(m[3]);
		const kaVec3 q(row(m[0]) / w, row(m[1]) / w, row(m[2]) / w);
		EXPECT_NEAR(plane.Distance(q), 0.0f, 1e-3);
		kaVec3 along = (q - origin).Cross(p - origin);
		// The length of the cross product divided by that of q - origin is p's distance from the
		// line through origin and q. The bound therefore allows 0.01 units, however far away q
		// lies.
		EXPECT_LT(along.Length(), 1e-2f * (q - origin).Length());
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
