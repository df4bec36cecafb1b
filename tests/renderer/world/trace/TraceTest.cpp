#include "support/FakeRenderModels.h"
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/TriSurfPools.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/trace/GuiTraceProbe.h"
#include "renderer/world/trace/LocalTrace.h"
#include "renderer/world/trace/ShowTrace.h"
#include "renderer/world/view/GuiSurfaces.h"
#include "renderer/world/view/ViewEntities.h"
#include "support/MaterialBuilder.h"
#include "support/RecordingGui.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using renderViewTest::RenderViewFixture;

const int SURF_COLLISION = 0x40;

// Face planes come from the processors' one-step reciprocal square root: unit within 0.2%.
const float FACE_NORMAL_TOLERANCE = 2e-3f;

kaCmdArgs Args(const char *text) {
	kaCmdArgs args;
	args.TokenizeString(text, false);
	return args;
}

// A triangle surface of the given positions (three a triangle unless indexes are given).
srfTriangles_s *MakeSurface(const std::vector<kaVec3> &points, std::vector<int> indexes = {},
                            const std::vector<kaVec2> &sts = {}) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	const int n = static_cast<int>(points.size());
	R_AllocStaticTriSurfVerts(tri, n);
	tri->numVerts = n;
	tri->bounds.Clear();
	for (int i = 0; i < n; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = points[i];
		tri->verts[i].st = i < static_cast<int>(sts.size()) ? sts[i] : kaVec2(0, 0);
		tri->bounds.AddPoint(points[i]);
	}
	if (indexes.empty()) {
		for (int i = 0; i + 2 < n; i += 3) {
			indexes.insert(indexes.end(), {i, i + 1, i + 2});
		}
	}
	R_AllocStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
	tri->numIndexes = static_cast<int>(indexes.size());
	for (size_t i = 0; i < indexes.size(); i++) {
		tri->indexes[i] = indexes[i];
	}
	return tri;
}

// A front face toward +z: (v0 - v1) x (v2 - v1) points up for this winding.
std::vector<kaVec3> UpTriangle(float z = 0.0f) {
	return {kaVec3(0, 0, z), kaVec3(0, 10, z), kaVec3(10, 0, z)};
}

// Materials by name, each drawn and opaque, with a declaration record that carries the name.
class TraceNamedMaterials : public NullDeclManager {
public:
	kaMaterial &Get(const std::string &name) {
		auto found = materials.find(name);
		if (found != materials.end()) {
			return *found->second.material;
		}
		entry_t &e = materials[name];
		e.record = std::make_unique<kaDeclLocal>();
		e.record->name = name.c_str();
		e.material = std::make_unique<kaMaterial>();
		e.material->base = e.record.get();
		MaterialBuilder(*e.material).AddStage();
		MaterialBuilder(*e.material).Coverage(COVERAGE_OPAQUE);
		return *e.material;
	}
	const kaMaterial *FindMaterial(const char *name, bool) override { return &Get(name); }
	~TraceNamedMaterials() override {
		for (auto &entry : materials) {
			entry.second.material->FreeData();
			entry.second.material->base = nullptr;
		}
	}

private:
	struct entry_t {
		std::unique_ptr<kaDeclLocal> record;
		std::unique_ptr<kaMaterial> material;
	};
	std::map<std::string, entry_t> materials;
};

// A model of surfaces the test gives; dynamic when asked, its frame's instance then being itself.
class SurfacesModel : public FakeRenderModelBase {
public:
	SurfacesModel(std::string modelName, int dynamicKind = 0) : name(std::move(modelName)), dynamic(dynamicKind) {}
	~SurfacesModel() override {
		for (modelSurface_s &s : surfaces) {
			R_FreeStaticTriSurf(s.geometry);
		}
	}
	const char *Name() const override { return name.c_str(); }
	int64_t Timestamp() const override { return 0; }
	kaBounds Bounds(const renderEntity_s *) const override {
		kaBounds b;
		b.Clear();
		for (const modelSurface_s &s : surfaces) {
			b.AddBounds(s.geometry->bounds);
		}
		return b;
	}
	int NumSurfaces() const override { return static_cast<int>(surfaces.size()); }
	const modelSurface_s *Surface(int i) const override { return &surfaces[static_cast<size_t>(i)]; }
	dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(dynamic); }
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *, unsigned int mask) override {
		instantiations.push_back(mask);
		return this;
	}
	bool HasCollisionSurface(const renderEntity_s *) const override { return collision; }
	int NearestJoint(int surfaceId, int a, int, int) const override { return surfaceId * 100 + a; }

	void Add(const kaMaterial *material, srfTriangles_s *tri) {
		surfaces.push_back({static_cast<int>(surfaces.size()), material, tri});
	}

	std::string name;
	int dynamic;
	bool collision = false;
	std::vector<modelSurface_s> surfaces;
	std::vector<int> instantiations;
};

std::string TraceOracle(const std::string &args) {
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(velmorTest::sourceDir) +
	                                                "/tests/fixtures/world/local_trace.py") +
	                                     " " + args);
	EXPECT_EQ(run.status, 0) << run.out;
	return run.out;
}

class TraceTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		declManager = &materials;
	}
	void TearDown() override {
		for (srfTriangles_s *tri : surfaces) {
			R_FreeStaticTriSurf(tri);
		}
		RenderViewFixture::TearDown();
	}
	srfTriangles_s *Keep(srfTriangles_s *tri) {
		surfaces.push_back(tri);
		return tri;
	}
	void LoadDemoWorld() {
		const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
		files.AddFile("maps/demo.proc", ReadFileBytes(path), 5);
		ASSERT_TRUE(world.InitFromMap("maps/demo"));
	}
	int AddEntity(kaRenderModel *model, const kaVec3 &origin) {
		renderEntity_s re = {};
		re.hModel = model;
		re.origin = origin;
		re.axis.Identity();
		return world.AddEntityDef(&re);
	}

	TraceNamedMaterials materials;
	std::vector<srfTriangles_s *> surfaces;
};

// ---- The triangle test ----

TEST_F(TraceTest, LocalTraceAgreesWithTheMollerTrumboreOracle) {
	std::istringstream lines(TraceOracle("surfaces 1105 300"));
	std::string line;
	srfTriangles_s *tri = nullptr;
	std::vector<kaVec3> points;
	std::vector<int> indexes;
	int numVerts = 0, numTris = 0, cases = 0, hits = 0;
	bool packed = false;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string kind;
		f >> kind;
		if (kind == "S") {
			f >> numVerts >> numTris;
			points.clear();
			indexes.clear();
			tri = nullptr;
		} else if (kind == "V") {
			kaVec3 p;
			f >> p.x >> p.y >> p.z;
			points.push_back(p);
		} else if (kind == "I") {
			int a, b, c;
			f >> a >> b >> c;
			indexes.insert(indexes.end(), {a, b, c});
		} else if (kind == "C") {
			if (tri == nullptr) {
				tri = Keep(MakeSurface(points, indexes));
				// Every other surface traces through its packed positions instead of its vertexes.
				packed = !packed;
				if (packed) {
					R_AllocStaticTriSurfSilTraceVerts(tri, tri->numVerts);
					for (int i = 0; i < tri->numVerts; i++) {
						tri->silTraceVerts[i] = {points[i].x, points[i].y, points[i].z, 1.0f};
					}
				}
			}
			kaVec3 s, e, p, n;
			float radius, fraction;
			int want;
			f >> s.x >> s.y >> s.z >> e.x >> e.y >> e.z >> radius >> fraction >> want >> p.x >> p.y >> p.z >> n.x >>
			    n.y >> n.z;
			const localTrace_t got = R_LocalTrace(s, e, radius, tri);
			cases++;
			if (want < 0) {
				EXPECT_EQ(got.fraction, 1.0f) << line;
				continue;
			}
			hits++;
			ASSERT_LT(got.fraction, 1.0f) << line;
			EXPECT_NEAR(got.fraction, fraction, 1e-5) << line;
			EXPECT_EQ(got.indexes[0], indexes[want * 3]) << line;
			EXPECT_EQ(got.indexes[1], indexes[want * 3 + 1]) << line;
			EXPECT_EQ(got.indexes[2], indexes[want * 3 + 2]) << line;
			EXPECT_NEAR((got.point - p).Length(), 0.0f, 2e-3f) << line;
			EXPECT_NEAR((got.normal - n).Length(), 0.0f, FACE_NORMAL_TOLERANCE) << line;
		}
	}
	EXPECT_GT(hits, 100);
	EXPECT_GT(cases - hits, 100);
}

TEST_F(TraceTest, LocalTraceSeesFrontFacesAndHonoursTheRadiusByEdgeDistance) {
	srfTriangles_s *tri = Keep(MakeSurface(UpTriangle()));
	struct Case {
		const char *what;
		kaVec3 start, end;
		float radius;
		float fraction; // 1: miss
	};
	const Case cases[] = {
	    {"down through the front", kaVec3(2, 2, 10), kaVec3(2, 2, -10), 0.0f, 0.5f},
	    {"up from behind", kaVec3(2, 2, -10), kaVec3(2, 2, 10), 0.0f, 1.0f},
	    {"in the plane", kaVec3(-5, 2, 0), kaVec3(15, 2, 0), 0.0f, 1.0f},
	    {"in the plane with a radius", kaVec3(-5, 2, 0), kaVec3(15, 2, 0), 5.0f, 1.0f},
	    {"0.5 outside the edge x = 0", kaVec3(-0.5f, 2, 10), kaVec3(-0.5f, 2, -10), 0.0f, 1.0f},
	    {"0.5 outside the edge x = 0, radius 1", kaVec3(-0.5f, 2, 10), kaVec3(-0.5f, 2, -10), 1.0f, 0.5f},
	    {"beyond the corner, within the radius of the vertex", kaVec3(-0.6f, -0.6f, 4), kaVec3(-0.6f, -0.6f, -4),
	     1.0f, 0.5f},
	    {"beyond the corner, outside the radius of the vertex", kaVec3(-0.8f, -0.8f, 4), kaVec3(-0.8f, -0.8f, -4),
	     1.0f, 1.0f},
	    {"stops short of the face", kaVec3(2, 2, 10), kaVec3(2, 2, 1), 0.0f, 1.0f},
	    {"slanted", kaVec3(0, 0, 10), kaVec3(4, 4, -10), 0.0f, 0.5f},
	};
	for (const Case &c : cases) {
		const localTrace_t got = R_LocalTrace(c.start, c.end, c.radius, tri);
		EXPECT_NEAR(got.fraction, c.fraction, 1e-6f) << c.what;
		if (c.fraction < 1.0f) {
			EXPECT_NEAR((got.normal - kaVec3(0, 0, 1)).Length(), 0.0f, FACE_NORMAL_TOLERANCE) << c.what;
			EXPECT_EQ(got.indexes[1], 1) << c.what;
		}
	}
	// No vertexes of either kind: nothing to hit.
	srfTriangles_s empty = *tri;
	empty.verts = nullptr;
	empty.silTraceVerts = nullptr;
	EXPECT_EQ(R_LocalTrace(kaVec3(2, 2, 10), kaVec3(2, 2, -10), 0.0f, &empty).fraction, 1.0f);
}

// An index from a model file past the vertexes is never used: neither its cull bits nor its
// position are read (the sanitizer build sees a read past either), and the other triangles still hit.
TEST_F(TraceTest, LocalTraceSkipsATriangleWithAnIndexPastTheVertexes) {
	std::vector<kaVec3> points = UpTriangle(0.0f);
	for (const kaVec3 &p : UpTriangle(5.0f)) {
		points.push_back(p);
	}
	// The closer triangle at z = 5 names vertex 6 of six.
	srfTriangles_s *tri = Keep(MakeSurface(points, {0, 1, 2, 3, 4, 6}));
	R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
	tri->facePlanes[0] = kaPlane(0, 0, 1, 0);
	tri->facePlanes[1] = kaPlane(0, 0, 1, -5);
	tri->facePlanesDerived = true;
	const localTrace_t got = R_LocalTrace(kaVec3(2, 2, 10), kaVec3(2, 2, -10), 0.0f, tri);
	EXPECT_NEAR(got.fraction, 0.5f, 1e-6f);
	EXPECT_EQ(got.indexes[2], 2);

	// Without planes yet: deriving them would read the bad corner too, so they are not derived.
	for (int packed = 0; packed < 2; packed++) {
		srfTriangles_s *fresh = Keep(MakeSurface(points, {0, 1, 2, 3, 4, 6}));
		if (packed == 1) {
			R_AllocStaticTriSurfSilTraceVerts(fresh, fresh->numVerts);
			for (int i = 0; i < fresh->numVerts; i++) {
				fresh->silTraceVerts[i] = {points[i].x, points[i].y, points[i].z, 1.0f};
			}
		}
		const localTrace_t again = R_LocalTrace(kaVec3(2, 2, 10), kaVec3(2, 2, -10), 0.0f, fresh);
		EXPECT_NEAR(again.fraction, 0.5f, 1e-6f) << packed;
		EXPECT_EQ(again.indexes[2], 2) << packed;
		EXPECT_FALSE(fresh->facePlanesDerived) << packed;
	}
}

TEST_F(TraceTest, AVerticalSegmentUsesTheXPlaneAsItsFirstSide) {
	// Straight down onto a triangle centred on the segment: only the fixed first plane makes the
	// side planes exist at all.
	srfTriangles_s *tri = Keep(MakeSurface({kaVec3(-5, -5, 0), kaVec3(-5, 5, 0), kaVec3(5, 0, 0)}));
	EXPECT_NEAR(R_LocalTrace(kaVec3(0, 0, 8), kaVec3(0, 0, -8), 0.0f, tri).fraction, 0.5f, 1e-6f);
	EXPECT_EQ(R_LocalTrace(kaVec3(9, 9, 8), kaVec3(9, 9, -8), 0.0f, tri).fraction, 1.0f);
}

TEST_F(TraceTest, TheMaterialTypeAtAHitIsTheTexelOfTheBlendedCoordinates) {
	moDeclMatType types[2];
	ScopedMaterialTypeTable table({&types[0], &types[1]});
	kaMaterial material;
	// Two texels across s: the left half type 0, the right half type 1; the default is type 0.
	MaterialBuilder(material).DefaultType(&types[0]).TypeArray(2, 1, {0, 1});
	srfTriangles_s *tri =
	    Keep(MakeSurface(UpTriangle(), {}, {kaVec2(0, 0), kaVec2(0, 1), kaVec2(1, 0)}));
	const localTrace_t left = R_LocalTrace(kaVec3(1, 4, 1), kaVec3(1, 4, -1), 0.0f, tri);
	const localTrace_t right = R_LocalTrace(kaVec3(8, 1, 1), kaVec3(8, 1, -1), 0.0f, tri);
	ASSERT_LT(left.fraction, 1.0f);
	ASSERT_LT(right.fraction, 1.0f);
	EXPECT_EQ(R_GetMaterialTypeForTrace(&material, tri, left), &types[0]);
	EXPECT_EQ(R_GetMaterialTypeForTrace(&material, tri, right), &types[1]);
	EXPECT_EQ(R_GetMaterialTypeForTrace(nullptr, tri, right), nullptr);
	// Without vertexes to blend, the material's single type.
	EXPECT_EQ(R_GetMaterialTypeForTrace(&material, nullptr, right), &types[0]);
	MaterialBuilder(material).TypeArray(0, 0, {});
}

// ---- World traces ----

// The player start looks north through the west room: the first wall is the room's wall at
// y = 512, as the independent reader and Moller-Trumbore over the demo's area models find it.
TEST_F(TraceTest, TheDemoWorldTraceFromThePlayerStartHitsTheWestWall) {
	LoadDemoWorld();
	const std::string path = std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/maps/demo.proc";
	std::istringstream answer(TraceOracle("proc " + ShellQuote(path) + " 128 256 40 128 600 40"));
	std::string kind;
	int model = -1, surf = -1, triangle = -1;
	float fraction = 0, leafFraction = 0;
	kaVec3 point, normal, leafPoint, leafNormal;
	answer >> kind >> model >> surf >> triangle >> fraction >> point.x >> point.y >> point.z >> normal.x >> normal.y >>
	    normal.z;
	ASSERT_EQ(kind, "M");
	answer >> kind >> leafFraction >> leafPoint.x >> leafPoint.y >> leafPoint.z >> leafNormal.x >> leafNormal.y >>
	    leafNormal.z;
	ASSERT_EQ(kind, "L");

	modelTrace_s trace = {};
	ASSERT_TRUE(world.Trace(trace, kaVec3(128, 256, 40), kaVec3(128, 600, 40), 0.0f));
	EXPECT_NEAR(trace.fraction, fraction, 1e-5f);
	EXPECT_NEAR((trace.point - point).Length(), 0.0f, 1e-3f);
	EXPECT_NEAR((trace.normal - normal).Length(), 0.0f, FACE_NORMAL_TOLERANCE);
	ASSERT_NE(trace.entity, nullptr);
	EXPECT_EQ(trace.entity->hModel, world.FindAreaModel(model));
	ASSERT_NE(trace.material, nullptr);
	EXPECT_EQ(trace.material, world.FindAreaModel(model)->Surface(surf)->shader);

	modelTrace_s fast = {};
	ASSERT_TRUE(world.FastWorldTrace(fast, kaVec3(128, 256, 40), kaVec3(128, 600, 40)));
	EXPECT_NEAR(fast.fraction, leafFraction, 1e-5f);
	EXPECT_NEAR((fast.point - leafPoint).Length(), 0.0f, 1e-3f);
	EXPECT_EQ(fast.normal, leafNormal);
	EXPECT_EQ(fast.material, nullptr);
}

TEST_F(TraceTest, TraceSkipsThePlayerByModelNameAndTheMuzzleSmokeByMaterial) {
	LoadDemoWorld();
	const char *playerName = playerModelExcludeList[0];
	// Three walls across the segment, nearest first: the player, a static model of the player's
	// name, and a model whose nearest surface is muzzle smoke.
	auto wallAt = [&](float x) {
		return MakeSurface({kaVec3(x, 200, 0), kaVec3(x, 300, 0), kaVec3(x, 250, 100)});
	};
	SurfacesModel player(playerName, 2);
	player.Add(&materials.Get("textures/player"), wallAt(200));
	SurfacesModel statue(playerName, 0);
	statue.Add(&materials.Get("textures/statue"), wallAt(300));
	SurfacesModel smoky("models/smoky", 0);
	smoky.Add(&materials.Get("muzzlesmokepuff"), wallAt(250));
	smoky.Add(&materials.Get("textures/barrel"), wallAt(350));
	const int playerHandle = AddEntity(&player, kaVec3(0, 0, 0));
	const int statueHandle = AddEntity(&statue, kaVec3(0, 0, 0));
	const int smokyHandle = AddEntity(&smoky, kaVec3(0, 0, 0));
	const kaVec3 start(100, 250, 40), end(450, 250, 40);

	struct Case {
		bool skipDynamic, skipPlayer;
		int handle;
		float x;
	};
	const Case cases[] = {
	    {false, false, playerHandle, 200},
	    {true, false, smokyHandle, 250},
	    {false, true, statueHandle, 300},
	    {true, true, statueHandle, 300},
	};
	for (const Case &c : cases) {
		modelTrace_s trace = {};
		ASSERT_TRUE(world.Trace(trace, start, end, 0.0f, c.skipDynamic, c.skipPlayer));
		EXPECT_EQ(trace.entity, world.GetRenderEntity(c.handle)) << c.skipDynamic << c.skipPlayer;
		EXPECT_NEAR(trace.point.x, c.x, 1e-3f);
		// Walls facing -x, as seen from the start.
		EXPECT_NEAR((trace.normal - kaVec3(-1, 0, 0)).Length(), 0.0f, FACE_NORMAL_TOLERANCE);
	}
	// The joint comes from the hit model's nearest joint for the surface and the triangle.
	modelTrace_s trace = {};
	ASSERT_TRUE(world.Trace(trace, start, end, 0.0f, true, true));
	EXPECT_EQ(trace.jointNumber, 0 * 100 + 0);
	ASSERT_TRUE(world.Trace(trace, kaVec3(330, 250, 40), end, 0.0f, true, true));
	EXPECT_EQ(trace.entity, world.GetRenderEntity(smokyHandle));
	EXPECT_EQ(trace.jointNumber, 1 * 100 + 0);

	// A miss keeps the hit fields of the call before; the point is the end.
	modelTrace_s kept = trace;
	EXPECT_FALSE(world.Trace(kept, kaVec3(100, 100, 40), kaVec3(120, 100, 40), 0.0f));
	EXPECT_EQ(kept.fraction, 1.0f);
	EXPECT_EQ(kept.point, kaVec3(120, 100, 40));
	EXPECT_EQ(kept.material, trace.material);
	EXPECT_EQ(kept.entity, trace.entity);
	EXPECT_EQ(kept.jointNumber, trace.jointNumber);
	EXPECT_EQ(kept.normal, trace.normal);
	EXPECT_EQ(kept.materialType, nullptr);
	// Outside every area there is nothing to trace.
	EXPECT_FALSE(world.Trace(kept, kaVec3(-500, -500, -500), kaVec3(-400, -500, -500), 0.0f));
}

TEST_F(TraceTest, ModelTraceTracesOnlyCollisionSurfacesWhenTheModelHasThem) {
	LoadDemoWorld();
	kaMaterial &clip = materials.Get("textures/clip");
	clip.surfaceFlags |= SURF_COLLISION;
	kaMaterial &glass = materials.Get("textures/glass");
	MaterialBuilder(glass).Coverage(COVERAGE_TRANSLUCENT);
	auto wallAt = [&](float x) {
		return MakeSurface({kaVec3(x, 200, 0), kaVec3(x, 300, 0), kaVec3(x, 250, 100)});
	};
	SurfacesModel visible("models/crate", 0);
	visible.Add(&glass, wallAt(150));
	visible.Add(&materials.Get("textures/crate"), wallAt(200));
	visible.Add(&clip, wallAt(260));
	const int handle = AddEntity(&visible, kaVec3(0, 0, 0));
	modelTrace_s trace = {};
	ASSERT_TRUE(world.ModelTrace(trace, handle, kaVec3(100, 250, 40), kaVec3(450, 250, 40), 0.0f));
	EXPECT_NEAR(trace.point.x, 260.0f, 1e-3f);
	EXPECT_EQ(trace.material, &clip);

	// Without collision surfaces: the drawn opaque ones, never the translucent glass.
	clip.surfaceFlags &= ~SURF_COLLISION;
	ASSERT_TRUE(world.ModelTrace(trace, handle, kaVec3(100, 250, 40), kaVec3(450, 250, 40), 0.0f));
	EXPECT_NEAR(trace.point.x, 200.0f, 1e-3f);
	// An entity moved carries the segment into its space and the hit back.
	renderEntity_s moved = *world.GetRenderEntity(handle);
	moved.origin = kaVec3(10, 0, 0);
	world.UpdateEntityDef(handle, &moved);
	ASSERT_TRUE(world.ModelTrace(trace, handle, kaVec3(100, 250, 40), kaVec3(450, 250, 40), 0.0f));
	EXPECT_NEAR(trace.point.x, 210.0f, 1e-3f);

	for (int bad : {-1, world.entityDefs.Num(), 1000}) {
		EXPECT_FALSE(world.ModelTrace(trace, bad, kaVec3(100, 250, 40), kaVec3(450, 250, 40), 0.0f));
		EXPECT_EQ(trace.fraction, 1.0f);
	}
	world.FreeEntityDef(handle);
	EXPECT_FALSE(world.ModelTrace(trace, handle, kaVec3(100, 250, 40), kaVec3(450, 250, 40), 0.0f));
}

void SetTree(kaRenderWorldLocal &world, const std::vector<areaNode_t> &nodes) {
	world.FreeWorld();
	world.numPortalAreas = 1;
	world.portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s)));
	world.areaScreenRects = static_cast<kaScreenRect *>(R_ClearedStaticAlloc(sizeof(kaScreenRect)));
	world.SetupAreaRefs();
	world.numAreaNodes = static_cast<int>(nodes.size());
	world.areaNodes = static_cast<areaNode_t *>(R_ClearedStaticAlloc(sizeof(areaNode_t) * nodes.size()));
	for (size_t i = 0; i < nodes.size(); i++) {
		world.areaNodes[i] = nodes[i];
	}
}

// The first solid box of random axial trees along random segments, from the leaf boxes alone.
TEST_F(TraceTest, FastWorldTraceAgreesWithTheLeafBoxOracle) {
	std::istringstream lines(TraceOracle("tree 1107 60 25"));
	std::string line;
	std::vector<areaNode_t> nodes;
	int numNodes = 0, segments = 0, solidStarts = 0;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string kind;
		f >> kind;
		if (kind == "T") {
			f >> numNodes;
			nodes.clear();
		} else if (kind == "N") {
			areaNode_t node = {};
			f >> node.plane[0] >> node.plane[1] >> node.plane[2] >> node.plane[3] >> node.children[0] >>
			    node.children[1];
			nodes.push_back(node);
			if (static_cast<int>(nodes.size()) == numNodes) {
				SetTree(world, nodes);
			}
		} else if (kind == "F") {
			kaVec3 s, e;
			float fraction;
			int axis;
			f >> s.x >> s.y >> s.z >> e.x >> e.y >> e.z >> fraction >> axis;
			modelTrace_s trace = {};
			const bool hit = world.FastWorldTrace(trace, s, e);
			segments++;
			if (axis < 0) {
				EXPECT_FALSE(hit) << line;
				EXPECT_EQ(trace.fraction, 1.0f) << line;
				continue;
			}
			ASSERT_TRUE(hit) << line;
			EXPECT_NEAR(trace.fraction, fraction, 1e-4f) << line;
			EXPECT_NEAR((trace.point - (s + (e - s) * fraction)).Length(), 0.0f, 0.05f) << line;
			// The normal is the plane of the node whose solid child was reached, which need not be
			// the face of the box the segment entered through.
			EXPECT_EQ(std::fabs(trace.normal.x) + std::fabs(trace.normal.y) + std::fabs(trace.normal.z), 1.0f) << line;
			if (axis == 3) {
				solidStarts++;
				EXPECT_EQ(trace.point, s) << line;
			}
		}
	}
	EXPECT_EQ(segments, 60 * 25);
	EXPECT_GT(solidStarts, 0);
}

TEST_F(TraceTest, FastWorldTraceFromSolidAnswersTheStartWithTheNormalAboveTheLeaf) {
	// Node 0 splits at x = 0; in front, node 1 splits at y = 0 with solid below (child 1).
	SetTree(world, {{kaPlane(1, 0, 0, 0), {1, -1}, 0}, {kaPlane(0, 1, 0, 0), {-1, 0}, 0}});
	modelTrace_s trace = {};
	ASSERT_TRUE(world.FastWorldTrace(trace, kaVec3(5, -5, 0), kaVec3(5, 5, 0)));
	EXPECT_EQ(trace.fraction, 0.0f);
	EXPECT_EQ(trace.point, kaVec3(5, -5, 0));
	EXPECT_EQ(trace.normal, kaVec3(0, 1, 0));
	// Wholly in solid, without a split on the way: the same answer from the walk.
	ASSERT_TRUE(world.FastWorldTrace(trace, kaVec3(5, -5, 0), kaVec3(9, -9, 0)));
	EXPECT_EQ(trace.fraction, 0.0f);
	EXPECT_EQ(trace.normal, kaVec3(0, 1, 0));
	// Open space only: no hit.
	EXPECT_FALSE(world.FastWorldTrace(trace, kaVec3(-5, -5, 0), kaVec3(-9, 9, 0)));
	// A world without nodes has nothing to hit.
	world.FreeWorld();
	EXPECT_FALSE(world.FastWorldTrace(trace, kaVec3(5, -5, 0), kaVec3(5, 5, 0)));
	EXPECT_EQ(trace.fraction, 1.0f);
}

// ---- GUI traces ----

// A GUI that takes events, recording each with the command it answers.
class ClickableGui : public RecordingGui {
public:
	using RecordingGui::RecordingGui;
	bool IsInteractive() const override { return true; }
	const char *HandleEvent(const sysEvent_s *event, int, bool *) override {
		events.push_back(*event);
		if (event->evType == SE_MOUSE) {
			cursorX = std::min(640.0f, std::max(0.0f, cursorX + event->evValue));
			cursorY = std::min(480.0f, std::max(0.0f, cursorY + event->evValue2));
			return nullptr;
		}
		return event->evValue2 != 0 ? "pressed" : "";
	}
	float CursorX() override { return cursorX; }
	float CursorY() override { return cursorY; }
	std::vector<sysEvent_s> events;
	float cursorX = 100.0f, cursorY = 100.0f;
};

class GuiTraceTest : public TraceTest {
protected:
	void SetUp() override {
		TraceTest::SetUp();
		LoadDemoWorld();
		kaMaterial &screen = materials.Get("textures/screen");
		screen.entityGui = 1;
		// A screen in the plane x = 300 facing -x; s runs along +y, t down along -z, one repeat
		// over 128 x 96 units.
		model.Add(&screen, MakeSurface({kaVec3(300, 200, 100), kaVec3(300, 200, 4), kaVec3(300, 328, 4),
		                                kaVec3(300, 328, 100)},
		                               {0, 1, 2, 0, 2, 3},
		                               {kaVec2(0, 0), kaVec2(0, 1), kaVec2(1, 1), kaVec2(1, 0)}));
		model.Add(&materials.Get("textures/frame"), MakeSurface(UpTriangle()));
		renderEntity_s re = {};
		re.hModel = &model;
		re.axis.Identity();
		re.guis[0] = &gui;
		handle = world.AddEntityDef(&re);
	}
	SurfacesModel model{"models/terminal"};
	ClickableGui gui{"guis/terminal.gui"};
	int handle = -1;
};

TEST_F(GuiTraceTest, GuiTraceAnswersTheSurfacesTextureCoordinates) {
	const guiHitPoint_t pt = world.GuiTrace(handle, kaVec3(200, 232, 76), kaVec3(400, 232, 76));
	EXPECT_NEAR(pt.x, 0.25f, 1e-5f);
	EXPECT_NEAR(pt.y, 0.25f, 1e-5f);
	EXPECT_EQ(pt.guiId, 1);
	EXPECT_NEAR(pt.fraction, 0.5f, 1e-6f);
	// From behind the screen: a miss.
	const guiHitPoint_t behind = world.GuiTrace(handle, kaVec3(400, 232, 76), kaVec3(200, 232, 76));
	EXPECT_EQ(behind.x, -1.0f);
	EXPECT_EQ(behind.fraction, 1.0f);

	// A mapping whose s axis has no length is passed over.
	srfTriangles_s *tri = model.surfaces[0].geometry;
	for (int i = 0; i < tri->numVerts; i++) {
		tri->verts[i].st.x = 0.0f;
	}
	EXPECT_EQ(world.GuiTrace(handle, kaVec3(200, 232, 76), kaVec3(400, 232, 76)).x, -1.0f);
}

TEST_F(GuiTraceTest, GuiTraceOnABadHandleSaysWhyAndMisses) {
	world.FreeEntityDef(handle);
	struct Case {
		int handle;
		std::string printed;
	};
	const Case cases[] = {
	    {handle, "kaRenderWorld::GuiTrace: handle " + std::to_string(handle) + " is NULL\n"},
	    {-1, "kaRenderWorld::GuiTrace: invalid handle -1\n"},
	    {100000, "kaRenderWorld::GuiTrace: invalid handle 100000\n"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		const guiHitPoint_t pt = world.GuiTrace(c.handle, kaVec3(200, 232, 76), kaVec3(400, 232, 76));
		EXPECT_EQ(Common().Output(), c.printed);
		EXPECT_EQ(pt.x, -1.0f);
		EXPECT_EQ(pt.y, -1.0f);
		EXPECT_EQ(pt.guiId, 0);
		EXPECT_EQ(pt.fraction, 1.0f);
	}
}

TEST_F(GuiTraceTest, TheProbeReportsEveryGuiSurfaceAndClicksWhereItHit) {
	tr.primaryWorld = nullptr;
	Common().Clear();
	R_GuiTraceProbe_f(Args("guiTraceProbe"));
	EXPECT_EQ(Common().Output(), "guiTraceProbe: no primary render world\n");

	tr.primaryWorld = &world;
	Common().Clear();
	R_GuiTraceProbe_f(Args("guiTraceProbe"));
	const std::string out = Common().Output();
	EXPECT_NE(out.find("guiTraceProbe: handle " + std::to_string(handle) +
	                   " model 'models/terminal' traceModel 'models/terminal' dynamic=0 callback=0 "
	                   "gui='guis/terminal.gui' interactive=1\n"),
	          std::string::npos)
	    << out;
	// The first triangle's centre is at s = 1/3, t = 2/3 of the repeat.
	EXPECT_NE(out.find("guiTraceProbe:   surf 0 shader 'textures/screen' entityGui=1 -> pt=(0.333 0.667) guiId=1 "
	                   "fraction=0.500\n"),
	          std::string::npos)
	    << out;
	EXPECT_NE(out.find("guiTraceProbe: 1 gui entities, 1 traceable gui surfaces, 1 trace hits\n"), std::string::npos)
	    << out;
	EXPECT_TRUE(gui.events.empty());

	Common().Clear();
	R_GuiTraceProbe_f(Args("guiTraceProbe CLICK"));
	ASSERT_EQ(gui.events.size(), 4u) << Common().Output();
	const sysEvent_s want[4] = {sys->GenerateMouseMoveEvent(-2000, -2000), sys->GenerateMouseMoveEvent(213, 320),
	                            sys->GenerateMouseButtonEvent(1, true), sys->GenerateMouseButtonEvent(1, false)};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(gui.events[i].evType, want[i].evType) << i;
		EXPECT_EQ(gui.events[i].evValue, want[i].evValue) << i;
		EXPECT_EQ(gui.events[i].evValue2, want[i].evValue2) << i;
	}
	EXPECT_EQ(gui.events[2].evValue, 187); // MOUSE1
	EXPECT_NE(Common().Output().find("guiTraceProbe:   CLICK cursor=(213.0 320.0) move1='' move2='' down='pressed' "
	                                 "up='' interactiveAfter=1\n"),
	          std::string::npos)
	    << Common().Output();
}

TEST_F(TraceTest, ASurfaceWithoutCpuVertexesIsReportedByTheProbe) {
	LoadDemoWorld();
	kaMaterial &screen = materials.Get("textures/screen");
	screen.entityGui = 2;
	SurfacesModel model("models/packed");
	srfTriangles_s *tri = MakeSurface(UpTriangle());
	model.Add(&screen, tri);
	kaDrawVert *verts = tri->verts;
	tri->verts = nullptr;
	renderEntity_s re = {};
	re.hModel = &model;
	re.axis.Identity();
	const int handle = world.AddEntityDef(&re);
	tr.primaryWorld = &world;
	Common().Clear();
	R_GuiTraceProbe_f(Args("guiTraceProbe click"));
	const std::string out = Common().Output();
	EXPECT_NE(out.find("gui='NULL' interactive=-1\n"), std::string::npos) << out;
	EXPECT_NE(out.find("guiTraceProbe:   surf 0 shader 'textures/screen': NO CPU VERTS (verts="), std::string::npos)
	    << out;
	EXPECT_NE(out.find("guiTraceProbe: 1 gui entities, 0 traceable gui surfaces, 0 trace hits\n"), std::string::npos)
	    << out;
	world.FreeEntityDef(handle);
	tri->verts = verts;
}

// ---- The r_showSurfaceInfo labels ----

// The eye looks along +x at a crate 84 units past the trace's start, 16 units in front of it; the
// labels go to the text queue: the model's name 12 units up along the view, the material at the hit.
TEST_F(TraceTest, SurfaceInfoQueuesTheModelAndMaterialUnderTheCrosshair) {
	LoadDemoWorld();
	SurfacesModel crate("models/crate", 0);
	crate.Add(&materials.Get("textures/crate"),
	          MakeSurface({kaVec3(200, 200, 0), kaVec3(200, 300, 0), kaVec3(200, 250, 100)}));
	AddEntity(&crate, kaVec3(0, 0, 0));
	// Turned about x: the up axis is not the world's, so the offset must follow the view.
	const kaMat3 axis(kaVec3(1, 0, 0), kaVec3(0, 0.8f, 0.6f), kaVec3(0, -0.6f, 0.8f));
	viewDef_s *view = NewView(kaVec3(100, 250, 40), axis, 90, 90);
	viewEntity_s entity;
	view->entities = &entity;
	const viewDef_s *savedView = backEnd.viewDef;
	kaRenderWorldLocal *savedWorld = tr.primaryWorld;
	viewDef_s *savedPrimary = tr.primaryView;
	backEnd.viewDef = view;
	tr.primaryWorld = &world;
	tr.primaryView = view;
	RB_ClearDebugText(0);
	cvarSystem->SetCVarBool("r_showSurfaceInfo", true);
	RB_RenderDebugTools(nullptr, 0);
	ASSERT_EQ(RB_DebugTextCount(), 2);
	const debugText_t &model = RB_DebugTexts()[0];
	const debugText_t &material = RB_DebugTexts()[1];
	EXPECT_STREQ(model.text.c_str(), "models/crate");
	EXPECT_STREQ(material.text.c_str(), "textures/crate");
	EXPECT_NEAR((model.origin - (kaVec3(200, 250, 40) + axis[2] * 12.0f)).Length(), 0.0f, 1e-3f);
	EXPECT_NEAR((material.origin - kaVec3(200, 250, 40)).Length(), 0.0f, 1e-3f);
	EXPECT_EQ(model.color, kaVec4(1, 0, 0, 1));
	EXPECT_EQ(material.color, kaVec4(0, 0, 1, 1));
	for (const debugText_t *t : {&model, &material}) {
		EXPECT_EQ(t->scale, 0.35f);
		EXPECT_EQ(t->align, 1);
		EXPECT_EQ(t->viewAxis, axis);
	}

	// Nothing within reach, and the tool off: no labels.
	RB_ClearDebugText(0);
	view->request.origin = kaVec3(-500, -500, -500);
	RB_RenderDebugTools(nullptr, 0);
	EXPECT_EQ(RB_DebugTextCount(), 0);
	view->request.origin = kaVec3(100, 250, 40);
	cvarSystem->SetCVarBool("r_showSurfaceInfo", false);
	RB_RenderDebugTools(nullptr, 0);
	EXPECT_EQ(RB_DebugTextCount(), 0);

	backEnd.viewDef = savedView;
	tr.primaryWorld = savedWorld;
	tr.primaryView = savedPrimary;
}

// ---- The r_showTrace outline ----

TEST(ShowTraceTest, ExpandedOutlinesSweepAtTheRadiusFromEdgeNormalToEdgeNormal) {
	const kaVec3 corners[3] = {kaVec3(0, 0, 0), kaVec3(0, 10, 0), kaVec3(10, 0, 0)};
	kaVec3 points[15];
	R_ExpandedTriangleLoop(corners, 2.0f, points);
	for (int j = 0; j < 3; j++) {
		for (int k = 0; k < 5; k++) {
			EXPECT_NEAR((points[j * 5 + k] - corners[j]).Length(), 2.0f, 1e-5f) << j << " " << k;
		}
	}
	// Corner 0 sits between the edge from corner 2 (along y = 0, outward -y) and the edge to
	// corner 1 (along x = 0, outward -x); its middle point is on the bisector.
	EXPECT_NEAR((points[0] - kaVec3(0, -2, 0)).Length(), 0.0f, 1e-5f);
	EXPECT_NEAR((points[4] - kaVec3(-2, 0, 0)).Length(), 0.0f, 1e-5f);
	EXPECT_NEAR((points[2] - kaVec3(-std::sqrt(2.0f), -std::sqrt(2.0f), 0)).Length(), 0.0f, 1e-5f);
}

std::vector<std::string> *showTraceSteps = nullptr;
void RecordShowTraceStep(const char *name) {
	if (showTraceSteps != nullptr) {
		showTraceSteps->push_back(name);
	}
}

// The view looks along +x at two surfaces: one across the eye trace, one off to the side.
TEST_F(TraceTest, ShowTraceDrawsTheSurfacesTheEyeTraceReachesAndItsHit) {
	viewDef_s *view = NewView(kaVec3(0, 0, 0), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), 90, 90);
	const viewDef_s *savedView = backEnd.viewDef;
	backEnd.viewDef = view;
	viewEntity_s space;
	drawSurf_s across, aside;
	across.triangles = Keep(MakeSurface({kaVec3(100, -10, -10), kaVec3(100, 30, -10), kaVec3(100, -10, 30)}));
	across.entity = &space;
	aside.triangles = Keep(MakeSurface({kaVec3(100, 500, -10), kaVec3(100, 500, 30), kaVec3(100, 530, -10)}));
	aside.entity = &space;
	const drawSurf_s *list[2] = {&aside, &across};

	std::vector<std::string> steps;
	showTraceSteps = &steps;
	const renderStandInObserver_t savedObserver = r_standInObserver;
	r_standInObserver = RecordShowTraceStep;
	glStateObserver = [](int, int) { RecordShowTraceStep("GL_State"); };
	const std::vector<std::string> drawn = {"GL_State", "GL_State"};
	const backEndCounters_t savedCounters = backEnd.pc;
	for (const char *mode : {"0", "1", "2"}) {
		cvarSystem->SetCVarString("r_showTrace", mode);
		steps.clear();
		backEnd.pc = backEndCounters_t{};
		RB_ShowTrace(list, 2);
		EXPECT_EQ(steps, mode[0] == '0' ? std::vector<std::string>{} : drawn) << mode;
		// The surface the trace reaches is drawn once in immediate mode, between the two states.
		EXPECT_EQ(backEnd.pc.c_drawElements, mode[0] == '0' ? 0 : 1) << mode;
		EXPECT_EQ(backEnd.pc.c_drawIndexes, mode[0] == '0' ? 0 : across.triangles->numIndexes) << mode;
	}
	backEnd.pc = savedCounters;
	cvarSystem->SetCVarString("r_showTrace", "0");
	r_standInObserver = savedObserver;
	glStateObserver = nullptr;
	showTraceSteps = nullptr;
	backEnd.viewDef = savedView;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
