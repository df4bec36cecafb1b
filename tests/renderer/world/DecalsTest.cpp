// Decals and overlays: which entities of a world take a projection, what they keep, and the
// handle errors.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <memory>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "support/FakeRenderModels.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "engine/common/Exception.h"
#include "lib/geometry/Winding.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/models/RenderModelStatic.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

#include "RenderViewFixture.h"

namespace VELMOR_FILE_SCOPE {

using namespace renderViewTest;

namespace {

// An animated model: a cached (1) or rebuilt-every-frame (2) dynamic model that is its own instance.
class AnimatedModel : public kaRenderModelStatic {
public:
	explicit AnimatedModel(int kind) : kind(kind) {}
	dynamicModel_t IsDynamicModel() const override { return static_cast<dynamicModel_t>(kind); }
	using kaRenderModel::InstantiateDynamicModel;
	kaRenderModel *InstantiateDynamicModel(const renderEntity_s *, const viewDef_s *, kaRenderModel *, unsigned int) override {
		instantiations++;
		return this;
	}
	int kind;
	int instantiations = 0;
};

// count areas of 64 units along x, each with an area model of one triangle filling its box.
std::string RowOfAreas(int count) {
	std::string text = "PROC \"4\" 1\n";
	for (int i = 0; i < count; i++) {
		const int x0 = 64 * i, x1 = 64 * (i + 1);
		text += "model { \"_area" + std::to_string(i) + "\" 1 { \"textures/a\" 3 3 ( " + std::to_string(x0) +
		        " 0 0 0 0 0 0 1 ) ( " + std::to_string(x1) + " 64 0 0 0 0 0 1 ) ( " + std::to_string(x0) +
		        " 64 64 0 0 0 0 1 ) 0 1 2 } }\n";
	}
	text += "interAreaPortals { " + std::to_string(count) + " 0 }\n";
	text += "nodes { " + std::to_string(count - 1) + "\n";
	for (int i = 0; i + 1 < count; i++) {
		const int front = i + 2 < count ? i + 1 : -count;
		text += "( 1 0 0 " + std::to_string(-64 * (i + 1)) + " ) " + std::to_string(front) + " " + std::to_string(-1 - i) +
		        "\n";
	}
	text += "}\n";
	return text;
}

kaFixedWinding Quad(float x0, float x1, float z) {
	kaFixedWinding w;
	// Wound so that its normal faces the projection origins above it; s runs along x, t along y.
	const kaVec5 corners[4] = {{x0, 10, z, 0, 0}, {x0, 50, z, 0, 1}, {x1, 50, z, 1, 1}, {x1, 10, z, 1, 0}};
	w.SetNumPoints(4);
	for (int i = 0; i < 4; i++) {
		w[i] = corners[i];
	}
	return w;
}

class DecalsTest : public RenderViewFixture {
protected:
	void LoadRow(int count) {
		files.AddFile("maps/row.proc", RowOfAreas(count), 1);
		ASSERT_TRUE(world.InitFromMap("maps/row"));
		ASSERT_EQ(world.NumAreas(), count);
		// The tests' decl manager finds no materials: the area surfaces take the test's, which allows decals.
		for (int i = 0; i < count; i++) {
			auto *area = dynamic_cast<kaRenderModelStatic *>(world.entityDefs[i]->parms.hModel);
			ASSERT_NE(area, nullptr);
			for (int k = 0; k < area->surfaces.Num(); k++) {
				area->surfaces[k].shader = &material;
			}
		}
	}
	int AddEntity(kaRenderModel *model, const kaVec3 &origin) {
		renderEntity_s re;
		std::memset(&re, 0, sizeof(re));
		re.hModel = model;
		re.axis.Identity();
		re.origin = origin;
		return world.AddEntityDef(&re);
	}
	// A static model of one triangle over the bounds, owned by the test.
	kaRenderModelStatic *Static(const char *name, const kaBounds &bounds, kaRenderModelStatic *model = nullptr) {
		if (model == nullptr) {
			owned.push_back(std::make_unique<kaRenderModelStatic>());
			model = owned.back().get();
		}
		model->InitEmpty(name);
		srfTriangles_s *tri = R_AllocStaticTriSurf();
		R_AllocStaticTriSurfVerts(tri, 3);
		tri->numVerts = 3;
		for (int i = 0; i < 3; i++) {
			tri->verts[i].Clear();
		}
		tri->verts[0].xyz = bounds[0];
		tri->verts[1].xyz = bounds[1];
		tri->verts[2].xyz = kaVec3(bounds[0].x, bounds[1].y, bounds[0].z);
		R_AllocStaticTriSurfIndexes(tri, 3);
		tri->numIndexes = 3;
		for (int i = 0; i < 3; i++) {
			tri->indexes[i] = i;
		}
		R_BoundTriSurf(tri);
		model->AddSurface({0, &material, tri});
		BoundModelAsTheWorldDoes(model);
		return model;
	}
	// The decal triangles the entity holds.
	int Triangles(int handle) const {
		const kaRenderEntityLocal *def = world.entityDefs[handle];
		int n = 0;
		for (const kaRenderModelDecal *d = def->decals; d != nullptr; d = d->nextDecal) {
			n += d->tri.numIndexes / 3;
		}
		return n;
	}
	std::string ErrorOf(const std::function<void()> &call) {
		try {
			call();
		} catch (const kaException &error) {
			return error.GetError();
		}
		return "";
	}
	void TearDown() override {
		world.FreeDefs();
		RenderViewFixture::TearDown();
	}

	std::vector<std::unique_ptr<kaRenderModelStatic>> owned;
	kaMaterial material;
};

TEST_F(DecalsTest, AWorldDecalReachesTheEntitiesOfTheFirstTenAreasOnly) {
	LoadRow(12);
	// The area models take the first twelve handles.
	world.ProjectDecalOntoWorld(Quad(-10, 64 * 12 + 10, 32), kaVec3(0, 0, 100), true, 8.0f, &material, 500);
	int marked = 0;
	for (int i = 0; i < 12; i++) {
		marked += Triangles(i) > 0 ? 1 : 0;
		if (i < 10) {
			// Each area's triangle is cut once: the same triangles as area 0's, moved along x.
			EXPECT_EQ(Triangles(i), Triangles(0)) << i;
		}
	}
	EXPECT_GT(Triangles(0), 0);
	EXPECT_EQ(marked, 10);
}

TEST_F(DecalsTest, AWorldDecalSkipsAnimatedEntitiesAndGivesABorderEntityOneDecal) {
	LoadRow(3);
	AnimatedModel character(1);
	Static("character", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &character);
	const int animated = AddEntity(&character, kaVec3(96, 32, 0));
	// A crate across the border of areas 0 and 1 is linked into both.
	const int crate = AddEntity(Static("crate", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 16))), kaVec3(64, 32, 0));
	const int far = AddEntity(Static("far", kaBounds(kaVec3(-4, -4, 0), kaVec3(4, 4, 4))), kaVec3(160, 32, 60));

	world.ProjectDecalOntoWorld(Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_GT(Triangles(0), 0);
	EXPECT_GT(Triangles(1), 0);
	EXPECT_EQ(Triangles(animated), 0);
	EXPECT_EQ(Triangles(far), 0); // outside the cone from the origin through the quad
	const int once = Triangles(crate);
	ASSERT_GT(once, 0);
	// The crate's triangles are cut in its own space.
	for (const kaRenderModelDecal *d = world.entityDefs[crate]->decals; d != nullptr; d = d->nextDecal) {
		for (int i = 0; i < d->tri.numVerts; i++) {
			const kaVec3 &p = d->verts[i].xyz;
			EXPECT_TRUE(p.x >= -8.001f && p.x <= 8.001f && p.y >= -8.001f && p.y <= 8.001f && p.z >= -0.001f &&
			            p.z <= 16.001f)
			    << p.x << " " << p.y << " " << p.z;
		}
		EXPECT_EQ(d->indexStartTime[0], 1000.0f);
	}
	// Projected onto the crate alone the same decal cuts the same triangles: the world call reached it once.
	world.RemoveDecals(crate);
	world.ProjectDecal(crate, Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_EQ(Triangles(crate), once);

	// An override material that refuses overlays keeps a world decal off; one decal call onto the
	// entity itself still reaches it, forced past its own material too.
	kaMaterial refusing;
	refusing.allowOverlays = false;
	world.entityDefs[crate]->parms.overrideMaterial = &refusing;
	world.ProjectDecalOntoWorld(Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_EQ(Triangles(crate), once);
	material.allowOverlays = false;
	world.ProjectDecal(crate, Quad(20, 150, 8), kaVec3(0, 0, 100), false, 4.0f, &material, 1000);
	EXPECT_EQ(Triangles(crate), 2 * once);
	material.allowOverlays = true;
	world.entityDefs[crate]->parms.overrideMaterial = nullptr;

	// A winding of two points is refused.
	kaFixedWinding line;
	line.AppendPoint(kaVec3(0, 0, 0));
	line.AppendPoint(kaVec3(200, 0, 0));
	const int area0 = Triangles(0);
	world.ProjectDecalOntoWorld(line, kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	world.ProjectDecal(crate, line, kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	EXPECT_EQ(Triangles(0), area0);
	EXPECT_EQ(Triangles(crate), 2 * once);
	// Decals onto an animated entity are not made.
	world.ProjectDecal(animated, Quad(20, 150, 8), kaVec3(0, 0, 100), true, 4.0f, &material, 1000);
	EXPECT_EQ(Triangles(animated), 0);
}

TEST_F(DecalsTest, FadedDecalsGoWhenTheirMaterialsTimeHasPassed) {
	LoadRow(1);
	material.decalStayMilliseconds = 1000;
	world.ProjectDecal(0, Quad(10, 50, 30), kaVec3(0, 0, 100), true, 4.0f, &material, 100);
	const int one = Triangles(0);
	ASSERT_GT(one, 0);
	world.ProjectDecal(0, Quad(10, 50, 30), kaVec3(0, 0, 100), true, 4.0f, &material, 600);
	ASSERT_EQ(Triangles(0), 2 * one);
	R_FreeEntityDefFadedDecals(world.entityDefs[0], 1200);
	EXPECT_EQ(Triangles(0), one);
	R_FreeEntityDefFadedDecals(world.entityDefs[0], 1600);
	EXPECT_EQ(world.entityDefs[0]->decals, nullptr);
}

// The entity as the view sees it, made in frame memory as the front end makes it.
viewEntity_s *DecalSpace(kaRenderEntityLocal *def, viewDef_s *view) {
	viewEntity_s *space = new (R_ClearedFrameAlloc(sizeof(viewEntity_s))) viewEntity_s();
	space->def = def;
	space->clipRect = view->clipRect;
	return space;
}

// One decal triangle as three vertices of x y z s t fade, its smallest vertex first (the winding kept).
using decalTriangle_t = std::vector<float>;

decalTriangle_t CanonicalDecalTriangle(std::vector<float> t) {
	int first = 0;
	for (int k = 1; k < 3; k++) {
		if (std::lexicographical_compare(t.begin() + 6 * k, t.begin() + 6 * k + 3, t.begin() + 6 * first,
		                                 t.begin() + 6 * first + 3)) {
			first = k;
		}
	}
	std::rotate(t.begin(), t.begin() + 6 * first, t.end());
	return t;
}

void SortDecalTriangles(std::vector<decalTriangle_t> &list) {
	// Rounded keys so that float noise cannot reorder equal triangles.
	auto key = [](const decalTriangle_t &t) {
		std::vector<long> k;
		for (int i = 0; i < 18; i++) {
			if (i % 6 < 3) {
				k.push_back(lrintf(t[i] * 100.0f));
			}
		}
		return k;
	};
	std::sort(list.begin(), list.end(), [&](const decalTriangle_t &a, const decalTriangle_t &b) { return key(a) < key(b); });
}

// The demo world's west wall: a decal projected from inside the room onto it cuts the area
// triangles the independent cutter cuts, with the same texture coordinates and depth fades.
TEST_F(DecalsTest, TheWestWallsDecalEqualsTheOracles) {
	const std::string proc = ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.proc");
	ASSERT_FALSE(proc.empty());
	files.AddFile("maps/demo.proc", proc, 1);
	ASSERT_TRUE(world.InitFromMap("maps/demo"));
	struct Case {
		bool parallel;
		kaVec3 origin;
	};
	for (const Case &c : {Case{true, kaVec3(64, 250, 110)}, Case{false, kaVec3(40, 240, 100)}}) {
		SCOPED_TRACE(c.parallel);
		std::ostringstream job;
		job.precision(9);
		job << "{\"winding\": [";
		kaFixedWinding quad; // just behind the west wall, facing into the room
		const float corners[4][5] = {{-4, 300, 60, 0, 0}, {-4, 200, 60, 1, 0}, {-4, 200, 160, 1, 1}, {-4, 300, 160, 0, 1}};
		quad.SetNumPoints(4);
		for (int i = 0; i < 4; i++) {
			quad[i] = kaVec5(corners[i][0], corners[i][1], corners[i][2], corners[i][3], corners[i][4]);
			job << (i ? ", " : "") << "[" << corners[i][0] << ", " << corners[i][1] << ", " << corners[i][2] << ", "
			    << corners[i][3] << ", " << corners[i][4] << "]";
		}
		job << "], \"origin\": [" << c.origin.x << ", " << c.origin.y << ", " << c.origin.z << "], \"parallel\": "
		    << (c.parallel ? "true" : "false") << ", \"fadeDepth\": 8, \"triangles\": [";
		bool firstTri = true;
		for (int e = 0; e < world.entityDefs.Num(); e++) {
			kaRenderEntityLocal *def = world.entityDefs[e];
			auto *area = def != nullptr ? dynamic_cast<kaRenderModelStatic *>(def->parms.hModel) : nullptr;
			if (area == nullptr || !std::string(area->Name()).starts_with("_area")) {
				continue;
			}
			R_FreeEntityDefDecals(def);
			for (int k = 0; k < area->surfaces.Num(); k++) {
				area->surfaces[k].shader = &material;
				const srfTriangles_s *tri = area->surfaces[k].geometry;
				for (int i = 0; tri != nullptr && i + 3 <= tri->numIndexes; i += 3) {
					job << (firstTri ? "" : ", ") << "[";
					firstTri = false;
					for (int v = 0; v < 3; v++) {
						const kaVec3 &p = tri->verts[tri->indexes[i + v]].xyz;
						job << (v ? ", " : "") << p.x << ", " << p.y << ", " << p.z;
					}
					job << "]";
				}
			}
		}
		job << "]}";
		world.ProjectDecalOntoWorld(quad, c.origin, c.parallel, 8.0f, &material, 250);

		std::vector<decalTriangle_t> ours;
		for (int e = 0; e < world.entityDefs.Num(); e++) {
			const kaRenderEntityLocal *def = world.entityDefs[e];
			for (const kaRenderModelDecal *d = def != nullptr ? def->decals : nullptr; d != nullptr; d = d->nextDecal) {
				for (int i = 0; i < d->tri.numIndexes; i += 3) {
					std::vector<float> t;
					for (int v = 0; v < 3; v++) {
						const int n = d->indexes[i + v];
						const kaDrawVert &dv = d->verts[n];
						t.insert(t.end(), {dv.xyz.x, dv.xyz.y, dv.xyz.z, dv.st.x, dv.st.y, d->vertDepthFade[n]});
					}
					ours.push_back(CanonicalDecalTriangle(t));
				}
			}
		}
		ScopedTempDir dir("decal-oracle");
		const std::string input = dir.Write("job.json", job.str());
		const CommandResult oracle =
		    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/models/decal.py", {input});
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		std::vector<decalTriangle_t> theirs;
		std::istringstream lines(oracle.out);
		for (std::string line; std::getline(lines, line);) {
			std::istringstream in(line);
			std::vector<float> t(18);
			for (float &x : t) {
				in >> x;
			}
			theirs.push_back(CanonicalDecalTriangle(t));
		}
		ASSERT_GT(theirs.size(), 0u);
		ASSERT_EQ(ours.size(), theirs.size());
		SortDecalTriangles(ours);
		SortDecalTriangles(theirs);
		for (size_t i = 0; i < ours.size(); i++) {
			for (int k = 0; k < 18; k++) {
				EXPECT_NEAR(ours[i][k], theirs[i][k], k % 6 == 5 ? 1e-6 : 1e-5) << i << " " << k;
			}
		}
	}
}

// Each decal of an entity becomes one draw surface whose colour blocks hold, per stage, the stage's
// colour registers evaluated with the triangle's age fraction (parm 4) and start time (parm 5),
// scaled by the depth fade. A decal time of 0 fades over 1 ms.
TEST_F(DecalsTest, DecalDrawSurfacesCarryTheirStagesColours) {
	LoadRow(1);
	material.decalStayMilliseconds = 0;
	// The test's stages, taken back from the material however the test ends.
	std::vector<shaderStage_t> stages(2);
	std::memset(static_cast<void *>(stages.data()), 0, 2 * sizeof(shaderStage_t));
	struct stagesBack_t {
		kaMaterial &m;
		~stagesBack_t() {
			m.stages = nullptr;
			m.stageCount = 0;
		}
	} stagesBack{material};
	material.stages = stages.data();
	material.stageCount = 2;
	// Red the age fraction, green the shader time, blue the start time (clamped), alpha a zero register.
	const int registersOfStage[2][4] = {{5, 0, 6, 13}, {0, 5, 13, 6}};
	for (int s = 0; s < 2; s++) {
		for (int c = 0; c < 4; c++) {
			material.stages[s].colorRegisters[c] = registersOfStage[s][c];
		}
	}
	world.ProjectDecal(0, Quad(10, 50, 30), kaVec3(0, 0, 100), true, 4.0f, &material, 100);
	kaRenderEntityLocal *def = world.entityDefs[0];
	ASSERT_GT(Triangles(0), 0);
	const float savedShaderTime = tr.frameShaderTime;
	tr.frameShaderTime = 0.5f;
	struct Case {
		int now;
		float fraction;
	};
	for (const Case &c : {Case{100, 0.0f}, Case{101, 1.0f}, Case{102, 0.0f}, Case{99, 0.0f}}) {
		SCOPED_TRACE(c.now);
		viewDef_s *view = NewView(kaVec3(32, 32, 200), kaMat3(0, 0, -1, 0, 1, 0, 1, 0, 0), 90, 90);
		view->request.time = c.now;
		tr.viewDef = view;
		viewEntity_s *space = DecalSpace(def, view);
		ASSERT_NE(space, nullptr);
		const int before = view->surfaceCount;
		int decals = 0;
		for (kaRenderModelDecal *d = def->decals; d != nullptr; d = d->nextDecal) {
			d->AddDecalDrawSurf(space);
			decals += d->tri.numIndexes > 0 ? 1 : 0;
		}
		ASSERT_EQ(view->surfaceCount - before, decals);
		int n = before;
		for (const kaRenderModelDecal *d = def->decals; d != nullptr; d = d->nextDecal) {
			if (d->tri.numIndexes == 0) {
				continue;
			}
			const drawSurf_s *surf = view->surfaces[n++];
			const int V = d->tri.numVerts;
			ASSERT_NE(surf->stageColorCache, nullptr);
			EXPECT_EQ(surf->stageColorOffset, uint64_t(64 * V));
			EXPECT_EQ(surf->stageColorStride, 4 * V);
			EXPECT_EQ(surf->stageColorCount, 2);
			EXPECT_EQ(surf->triangles->vertexCacheEntry, surf->stageColorCache);
			const unsigned char *block = static_cast<const unsigned char *>(surf->stageColorCache->clientMemory);
			for (int i = 0; i < d->tri.numIndexes; i++) {
				const int v = d->indexes[i];
				const float fade = d->vertDepthFade[d->indexes[i - i % 3]];
				const float values[2][4] = {{c.fraction, 0.5f, 100.0f, 0.0f}, {0.5f, c.fraction, 0.0f, 100.0f}};
				for (int s = 0; s < 2; s++) {
					for (int k = 0; k < 4; k++) {
						const long expected = std::clamp(lrintf(fade * 255.0f * values[s][k]), 0L, 255L);
						EXPECT_EQ(block[64 * V + 4 * V * s + 4 * v + k], expected) << s << " " << k << " " << v;
					}
				}
				// The drawn vertices carry stage 0's colours.
				EXPECT_EQ(std::memcmp(surf->triangles->verts[v].color, block + 64 * V + 4 * v, 4), 0);
			}
		}
	}
	tr.frameShaderTime = savedShaderTime;
	// With decals skipped nothing is added.
	cvarSystem->SetCVarBool("r_skipDecals", true);
	viewDef_s *view = NewView(kaVec3(32, 32, 200), kaMat3(0, 0, -1, 0, 1, 0, 1, 0, 0), 90, 90);
	tr.viewDef = view;
	viewEntity_s *space = DecalSpace(def, view);
	def->decals->AddDecalDrawSurf(space);
	EXPECT_EQ(view->surfaceCount, 0);
	cvarSystem->SetCVarBool("r_skipDecals", false);
	// Once the view's time passes the decal time the chain empties and is freed.
	R_FreeEntityDefFadedDecals(def, 101);
	EXPECT_EQ(def->decals, nullptr);
}

TEST_F(DecalsTest, OverlaysGoOnlyOntoCachedDynamicModelsAndRebuildTheInstance) {
	LoadRow(1);
	AnimatedModel cached(1);
	Static("cached", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &cached);
	AnimatedModel everyFrame(2);
	Static("everyFrame", kaBounds(kaVec3(-8, -8, 0), kaVec3(8, 8, 32)), &everyFrame);
	const int a = AddEntity(&cached, kaVec3(32, 32, 0));
	const int b = AddEntity(&everyFrame, kaVec3(32, 32, 0));
	const kaPlane axes[2] = {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0)};

	world.ProjectOverlay(0, axes, &material); // the static area model
	EXPECT_EQ(world.entityDefs[0]->overlay, nullptr);
	world.ProjectOverlay(b, axes, &material);
	EXPECT_EQ(world.entityDefs[b]->overlay, nullptr);
	world.ProjectOverlay(a, axes, &material);
	// The model's one triangle reaches the unit square of the axes.
	ASSERT_NE(world.entityDefs[a]->overlay, nullptr);
	EXPECT_EQ(world.entityDefs[a]->overlay->materials.Num(), 1);
	EXPECT_EQ(world.entityDefs[a]->dynamicModel, nullptr);
	EXPECT_GE(cached.instantiations, 1);

	// RemoveDecals frees the overlay and decals, and leaves an entity without any alone.
	world.RemoveDecals(a);
	EXPECT_EQ(world.entityDefs[a]->overlay, nullptr);
	world.RemoveDecals(a);
	world.ProjectDecal(0, Quad(10, 50, 30), kaVec3(0, 0, 100), true, 4.0f, &material, 0);
	ASSERT_GT(Triangles(0), 0);
	world.RemoveDecals(0);
	EXPECT_EQ(world.entityDefs[0]->decals, nullptr);
	world.FreeEntityDef(b);
	world.RemoveDecals(b); // an empty slot
}

TEST_F(DecalsTest, BadHandlesRaiseTheirRecoverableErrors) {
	LoadRow(1);
	const kaPlane axes[2] = {kaPlane(1, 0, 0, 0), kaPlane(0, 1, 0, 0)};
	const int past = world.entityDefs.Num();
	EXPECT_EQ(ErrorOf([&] { world.ProjectOverlay(past, axes, &material); }),
	          "kaRenderWorld::ProjectOverlay: index = " + std::to_string(past));
	EXPECT_EQ(ErrorOf([&] { world.ProjectOverlay(-1, axes, &material); }), "kaRenderWorld::ProjectOverlay: index = -1");
	EXPECT_EQ(ErrorOf([&] { world.ProjectDecal(-3, Quad(0, 1, 0), kaVec3(0, 0, 0), true, 1.0f, &material, 0); }),
	          "kaRenderWorld::ProjectDecal: index = -3");
	EXPECT_EQ(ErrorOf([&] { world.RemoveDecals(past); }), "kaRenderWorld::RemoveDecals: index = " + std::to_string(past));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
