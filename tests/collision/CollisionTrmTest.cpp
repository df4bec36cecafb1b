// Conversions between collision models and trace models.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "lib/memory/Heap.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One polygon as input for Hand. It is filed in primitive primitiveNum, and Hand copies its plane
// as given instead of working it out from the corners.
struct handPolygon_t {
	// Signed numbers into the model's edge array, starting at 1. A positive number walks the edge
	// from vertexNum[0] to vertexNum[1], a negative one the other way, so 0 cannot be used.
	std::vector<int> edges;
	int primitiveNum;
	// The default faces +z through the origin, which fits triangles drawn at z = 0. AddBoxShape
	// replaces it for each side of a box.
	kaPlane plane = kaPlane(0, 0, 1, 0);
};

// Tests get models by loading map text, by converting a trace model, or from Hand. Hand models are
// owned by this fixture; a model from ModelFromTrm has to be freed by the test that made it.
class CollisionTrmTest : public CollisionFixture {
protected:
	// Hand models are freed before the base fixture is torn down, because freeing them still goes
	// through cm.
	void TearDown() override {
		for (kaCollisionModelLocal *model : handModels) {
			cm.FreeModel(model);
		}
		CollisionFixture::TearDown();
	}

	// A model outside the table with all polygons at its root leaf, for shapes no map makes.
	kaCollisionModelLocal *Hand(const std::vector<kaVec3> &vertices, const std::vector<std::pair<int, int>> &edges,
	                            const std::vector<handPolygon_t> &polygons) {
		kaCollisionModelLocal *model = cm.AllocModel();
		model->name = "hand";
		model->sourceChecksum = 0;
		model->numVertices = model->maxVertices = static_cast<int>(vertices.size());
		// The extra element keeps the allocation above zero bytes when a test asks for a model
		// without vertices.
		model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc((vertices.size() + 1) * sizeof(cm_vertex_s)));
		for (size_t i = 0; i < vertices.size(); i++) {
			model->vertices[i].p = vertices[i];
		}
		// Slot 0 of the edge array is reserved and counted, so three edges give numEdges 4 and
		// occupy slots 1 to 3. The array is cleared, which leaves slot 0 zeroed.
		model->numEdges = model->maxEdges = static_cast<int>(edges.size()) + 1;
		model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc((edges.size() + 1) * sizeof(cm_modelEdge_s)));
		for (size_t i = 0; i < edges.size(); i++) {
			model->edges[i + 1].vertexNum[0] = edges[i].first;
			model->edges[i + 1].vertexNum[1] = edges[i].second;
		}
		model->rootNode = cm.AllocNode(model, 1);
		for (const handPolygon_t &hp : polygons) {
			cm_polygon_s *p = cm.AllocPolygon(model, static_cast<int>(hp.edges.size()));
			p->numEdges = static_cast<int>(hp.edges.size());
			std::copy(hp.edges.begin(), hp.edges.end(), p->edges);
			p->primitiveNum = hp.primitiveNum;
			p->plane = hp.plane;
			p->contents = CM_CONTENTS_SOLID;
			p->bounds.Clear();
			// Adding only the start of each edge covers every corner of a closed loop. For a
			// negative edge the start is vertexNum[1].
			for (int e : hp.edges) {
				p->bounds.AddPoint(vertices[model->edges[std::abs(e)].vertexNum[e < 0 ? 1 : 0]]);
			}
			// The count is the highest primitive number plus one, so polygons in primitives 0, 1
			// and 2 give 3, in whatever order they are listed.
			model->numPrimitives = std::max(model->numPrimitives, hp.primitiveNum + 1);
			cm.AddPolygonToNode(model, model->rootNode, p);
		}
		// From here TearDown owns the model; a test must not free it as well. Tests may also reach
		// the newest one through handModels.back().
		handModels.push_back(model);
		return model;
	}

	// The topology of a box trace model as hand-model input, its polygons in one primitive.
	void AddBoxShape(const kaTraceModel &box, int primitiveNum, std::vector<kaVec3> &vertices,
	                 std::vector<std::pair<int, int>> &edges, std::vector<handPolygon_t> &polygons) {
		// Both bases are read before anything is appended, so several shapes can share the same
		// lists, each shifted past what was there before.
		const int vertexBase = static_cast<int>(vertices.size());
		const int edgeBase = static_cast<int>(edges.size());
		for (int i = 0; i < box.vertexCount; i++) {
			vertices.push_back(box.vertices[i]);
		}
		// Trace model edges count from 1, list entries from 0. Hand moves entry k to slot k + 1,
		// so edge i of the box ends up as model edge edgeBase + i.
		for (int i = 1; i <= box.edgeCount; i++) {
			edges.emplace_back(box.edges[i].vertexNums[0] + vertexBase, box.edges[i].vertexNums[1] + vertexBase);
		}
		for (int i = 0; i < box.polygonCount; i++) {
			handPolygon_t hp{{}, primitiveNum};
			hp.plane.SetNormal(box.polygons[i].normal);
			hp.plane.SetDist(box.polygons[i].dist);
			for (int j = 0; j < box.polygons[i].edgeCount; j++) {
				const int e = box.polygons[i].edgeNumbers[j];
				// The shift moves away from zero to keep the direction. With edgeBase 12, edge 3
				// becomes 15 and edge -3 becomes -15; adding 12 to both would turn -3 into 9, a
				// different edge walked the other way.
				hp.edges.push_back(e < 0 ? e - edgeBase : e + edgeBase);
			}
			polygons.push_back(hp);
		}
	}

	// Checks a converted box by its properties, since the order of vertices, edges and polygons
	// may differ between sources. The shape is expected to be custom even though the geometry is a
	// box.
	static void ExpectBoxTrm(const kaTraceModel &trm, const kaBounds &box) {
		EXPECT_EQ(trm.shape, TRM_SHAPE_CUSTOM);
		EXPECT_EQ(trm.vertexCount, 8);
		EXPECT_EQ(trm.edgeCount, 12);
		EXPECT_EQ(trm.polygonCount, 6);
		EXPECT_TRUE(trm.convex);
		EXPECT_TRUE(trm.IsClosedSurface());
		EXPECT_EQ(trm.centerOffset, box.GetCenter());
		EXPECT_EQ(trm.bounds[0], box[0]);
		EXPECT_EQ(trm.bounds[1], box[1]);
		// Every polygon's corners lie on its plane as the trace model keeps it, and outside faces point away.
		EXPECT_TRUE(trm.Verify());
		for (int i = 0; i < trm.polygonCount; i++) {
			// The centre must lie behind each face. For boxBounds the face at x = 50 gives 30 <
			// 50, and the one at x = 10, facing -x with dist -10, gives -30 < -10. A flipped face
			// would fail.
			EXPECT_LT(trm.polygons[i].normal * box.GetCenter(), trm.polygons[i].dist) << "polygon " << i;
		}
	}

	std::string Printed() const { return scoped.fake.Output(); }

	std::vector<kaCollisionModelLocal *> handModels;
};

// The box lies off the origin and is not a cube: its centre is (30, 40, 60) and its sides are 40,
// 40 and 60. A centre left at zero or a mixed-up axis therefore shows.
const kaBounds boxBounds(kaVec3(10, 20, 30), kaVec3(50, 60, 90));

TEST_F(CollisionTrmTest, ABoxModelBecomesAConvexTraceModelCentredOnTheBox) {
	kaCollisionModelLocal *model = Load("box", BoxBrushText(boxBounds[0], boxBounds[1]));
	ASSERT_NE(model, nullptr);
	kaTraceModel trm;
	const int visits = cm.visitCount;
	ASSERT_TRUE(cm.TrmFromModel(model, trm));
	ExpectBoxTrm(trm, boxBounds);
	EXPECT_GT(cm.visitCount, visits);

	kaTraceModel byName;
	// The overload taking a map file and a model name must reach the model loaded above and give
	// an equal trace model.
	ASSERT_TRUE(cm.TrmFromModel("maps/box.map", "shape", byName));
	EXPECT_TRUE(byName.Compare(trm));
}

TEST_F(CollisionTrmTest, AMissingModelIsReportedByItsName) {
	kaTraceModel trm;
	EXPECT_FALSE(cm.TrmFromModel("maps/none.map", "nothing", trm));
	EXPECT_NE(Printed().find("kaCollisionModelManagerLocal::TrmFromModel: model nothing not found.\n"),
	          std::string::npos);
	// The compound form reports failure as a count of 0. There is room for one trace model here,
	// so the 0 comes from the missing model.
	EXPECT_EQ(cm.CompoundTrmFromModel("maps/none.map", "nothing", &trm, 1), 0);
	EXPECT_NE(Printed().find("kaCollisionModelManagerLocal::CompoundTrmFromModel: model nothing not found.\n"),
	          std::string::npos);
}

TEST_F(CollisionTrmTest, ARenderModelGivesBackTheReferenceItsLoadTook) {
	FakeRenderModelManager renderModels;
	ScopedRenderModelManager scopedModels(renderModels);
	renderModels.models.push_back(std::make_unique<FakeRenderModel>("models/crate.lwo"));
	renderModels.models.back()->AddBox(Material("textures/test/solid"), kaVec3(-8, -8, -8), kaVec3(8, 8, 8));

	kaTraceModel trm;
	ASSERT_TRUE(cm.TrmFromModel("", "models/crate.lwo", trm));
	kaCollisionModelLocal *model = cm.FindModel("models/crate.lwo");
	ASSERT_NE(model, nullptr);
	// The model is still found in the table after the conversion, but no reference to it is left.
	EXPECT_EQ(model->refCount, 0);
	EXPECT_TRUE(trm.IsClosedSurface());

	// This time the model is already in the table. Taking and returning a reference must balance
	// here too, leaving the count at 0 again.
	EXPECT_EQ(cm.CompoundTrmFromModel("", "models/crate.lwo", &trm, 1), 1);
	EXPECT_EQ(model->refCount, 0);
}

TEST_F(CollisionTrmTest, ModelsThatDoNotFitATraceModelAreRefusedWithTheirInformation) {
	// Seventeen copies of one triangle; one triangle alone; a 17-gon.
	const std::vector<kaVec3> triangle = {kaVec3(0, 0, 0), kaVec3(10, 0, 0), kaVec3(0, 10, 0)};
	const std::vector<std::pair<int, int>> triangleEdges = {{0, 1}, {1, 2}, {2, 0}};
	std::vector<kaVec3> gon;
	std::vector<std::pair<int, int>> gonEdges;
	// The 17-gon has 17 vertices and 18 edge slots, which stay below the refused totals of 33 and
	// 34, so the count that matters is the edges of its single polygon.
	handPolygon_t gonPolygon{{}, 0};
	for (int i = 0; i < 17; i++) {
		const float a = static_cast<float>(i) * 2.0f * 3.14159265f / 17.0f;
		gon.emplace_back(std::cos(a) * 32.0f, std::sin(a) * 32.0f, 0.0f);
		gonEdges.emplace_back(i, (i + 1) % 17);
		gonPolygon.edges.push_back(i + 1);
	}
	// The points may all coincide, because only their number matters for this refusal.
	std::vector<kaVec3> many(33, kaVec3(1, 2, 3));
	// Together with the reserved slot these 33 edges make numEdges 34, which is the number the
	// message prints.
	std::vector<std::pair<int, int>> manyEdges(33, {0, 1});

	struct refusal_t {
		kaCollisionModelLocal *model;
		const char *message;
	} cases[] = {
		{Hand(many, {}, {}), "kaCollisionModelManagerLocal::TrmFromModel: model hand has too many vertices (33).\n"},
		{Hand(triangle, manyEdges, {}),
		 "kaCollisionModelManagerLocal::TrmFromModel: model hand has too many edges (34).\n"},
		{Hand(triangle, triangleEdges, std::vector<handPolygon_t>(17, handPolygon_t{{1, 2, 3}, 0})),
		 "kaCollisionModelManagerLocal::TrmFromModel: model hand has too many polygons.\n"},
		{Hand(triangle, triangleEdges, {handPolygon_t{{1, 2, 3}, 0}}),
		 "kaCollisionModelManagerLocal::TrmFromModel: model hand has dangling edges, the model has to be an "
		 "enclosed hull.\n"},
		{Hand(gon, gonEdges, {gonPolygon}),
		 "kaCollisionModelManagerLocal::TrmFromModel: model hand has a polygon with too many edges.\n"},
	};
	for (const refusal_t &c : cases) {
		// Drops the output of the previous case, so that a message can only be matched by the
		// conversion that printed it.
		scoped.fake.Clear();
		kaTraceModel trm;
		EXPECT_FALSE(cm.TrmFromModel(c.model, trm)) << c.message;
		const std::string out = Printed();
		const size_t at = out.find(c.message);
		ASSERT_NE(at, std::string::npos) << out;
		// The model's information follows the message.
		EXPECT_NE(out.find(" vertices (", at), std::string::npos) << c.message;
		EXPECT_NE(out.find(" KB total memory used\n", at), std::string::npos) << c.message;
	}
}

TEST_F(CollisionTrmTest, AModelWithoutEdgesGivesATraceModelWithoutEdges) {
	kaTraceModel trm;
	ASSERT_TRUE(cm.TrmFromModel(Hand({}, {}, {}), trm));
	// Hand models always carry the reserved edge; a bare model has none at all.
	handModels.back()->numEdges = 0;
	ASSERT_TRUE(cm.TrmFromModel(handModels.back(), trm));
	// Taking the reserved slot off a count of 0 would give -1, so this checks that a model without
	// even that slot still yields 0.
	EXPECT_EQ(trm.edgeCount, 0);
	EXPECT_EQ(trm.polygonCount, 0);
}

TEST_F(CollisionTrmTest, ABoxTraceModelBecomesAModelOutsideTheTable) {
	kaTraceModel box;
	box.SetupBox(boxBounds);
	// The model's name is built from both arguments: the map name loses its extension and the
	// model name follows after a slash. The null material selects the manager's trmMaterial,
	// checked below.
	kaCollisionModel *made = cm.ModelFromTrm("maps/x.map", "box", box, nullptr);
	ASSERT_NE(made, nullptr);
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(made);
	EXPECT_STREQ(model->GetName(), "maps/x/box");
	EXPECT_TRUE(model->isTraceModel);
	EXPECT_TRUE(model->isConvex);
	EXPECT_FALSE(model->HoldsGeometry());
	EXPECT_EQ(cm.FindModel("maps/x/box"), nullptr);
	EXPECT_EQ(model->numPrimitives, 1);

	// Starting from a nonzero value shows that GetContents really wrote the 0. The model reports 0
	// although its polygons and its brush carry -1.
	int contents = -7;
	ASSERT_TRUE(model->GetContents(contents));
	EXPECT_EQ(contents, 0);
	for (int i = 1; i <= 12; i++) {
		kaVec3 start, end;
		ASSERT_TRUE(model->GetEdge(i, start, end)) << i;
		EXPECT_EQ(start, box.vertices[box.edges[i].vertexNums[0]]) << i;
		EXPECT_EQ(end, box.vertices[box.edges[i].vertexNums[1]]) << i;
	}
	kaVec3 start, end;
	// The box has edges 1 to 12, so 13 is the first number past the end and must be refused.
	EXPECT_FALSE(model->GetEdge(13, start, end));

	// Collision planes hold the corners with the opposite distance of the trace model's.
	const std::vector<cm_polygon_s *> polygons = Polygons(model);
	ASSERT_EQ(polygons.size(), 6u);
	for (const cm_polygon_s *p : polygons) {
		EXPECT_EQ(p->contents, -1);
		EXPECT_EQ(p->material, cm.trmMaterial);
		EXPECT_NE(p->material, nullptr);
		for (int j = 0; j < p->numEdges; j++) {
			const int e = p->edges[j];
			// The comparison serves as the index: false picks vertexNum[0] and true vertexNum[1],
			// which is the corner where the walk along this edge starts.
			EXPECT_FLOAT_EQ(p->plane.Distance(model->vertices[model->edges[std::abs(e)].vertexNum[e < 0]].p), 0.0f);
		}
	}
	ASSERT_NE(model->rootNode->brushes, nullptr);
	const cm_brush_s *brush = model->rootNode->brushes->b;
	EXPECT_EQ(brush->numPlanes, 6);
	EXPECT_EQ(brush->contents, -1);
	for (int i = 0; i < brush->numPlanes; i++) {
		// Brush planes face outwards, so a point inside the box has a negative distance to each of
		// them.
		EXPECT_LT(brush->planes[i].Distance(boxBounds.GetCenter()), 0.0f) << i;
	}

	// And back again: the same box.
	kaTraceModel again;
	ASSERT_TRUE(cm.TrmFromModel(model, again));
	ExpectBoxTrm(again, boxBounds);

	// The model's owner frees it.
	cm.FreeModel(made);
}

TEST_F(CollisionTrmTest, AnEmptyOrFlatTraceModelMakesNoBrush) {
	kaTraceModel empty;
	kaCollisionModelLocal *none = static_cast<kaCollisionModelLocal *>(cm.ModelFromTrm("", "none", empty, nullptr));
	EXPECT_EQ(none->numPrimitives, 0);
	EXPECT_EQ(none->numPolygons, 0);
	// Not even the reserved edge slot is counted for an empty trace model, unlike in models made
	// by Hand.
	EXPECT_EQ(none->numEdges, 0);
	cm.FreeModel(none);

	const kaVec3 quad[4] = {kaVec3(0, 0, 0), kaVec3(0, 16, 0), kaVec3(16, 16, 0), kaVec3(16, 0, 0)};
	kaTraceModel flat;
	ASSERT_TRUE(flat.SetupPolygon(quad, 4));
	const kaMaterial *water = Material("textures/test/water");
	kaCollisionModelLocal *model = static_cast<kaCollisionModelLocal *>(cm.ModelFromTrm("", "flat", flat, water));
	EXPECT_EQ(model->numPolygons, flat.polygonCount);
	// A flat shape encloses no volume, so it gets polygons but no brush, and the root's brush list
	// stays empty.
	EXPECT_EQ(model->numBrushes, 0);
	EXPECT_EQ(model->rootNode->brushes, nullptr);
	EXPECT_EQ(Polygons(model)[0]->material, water);
	cm.FreeModel(model);
}

TEST_F(CollisionTrmTest, CompoundConversionFillsOneTraceModelPerPrimitiveWithinTheRoom) {
	const kaBounds second(kaVec3(100, 0, 0), kaVec3(132, 16, 16));
	kaCollisionModelLocal *model =
		Load("two", BoxBrushText(boxBounds[0], boxBounds[1]) + BoxBrushText(second[0], second[1]));
	ASSERT_NE(model, nullptr);

	kaTraceModel trms[4];
	// Too little room is not a failure: the first primitive is converted and the count says how
	// many were filled.
	EXPECT_EQ(cm.CompoundTrmFromModel(model, trms, 1), 1);
	ExpectBoxTrm(trms[0], boxBounds);

	// The same array is used again, so trms[0] must be fully rewritten rather than added to. The
	// order of the results follows the order of the brushes in the map text.
	ASSERT_EQ(cm.CompoundTrmFromModel(model, trms, 4), 2);
	ExpectBoxTrm(trms[0], boxBounds);
	ExpectBoxTrm(trms[1], second);

	// A null array or a room of 0 gives a count of 0, even though the model itself can be
	// converted.
	EXPECT_EQ(cm.CompoundTrmFromModel(model, nullptr, 4), 0);
	EXPECT_EQ(cm.CompoundTrmFromModel(model, trms, 0), 0);
}

TEST_F(CollisionTrmTest, CompoundConversionStopsAtTheFirstPrimitiveThatDoesNotFit) {
	kaTraceModel box;
	box.SetupBox(boxBounds);
	const char *dangling = "kaCollisionModelManagerLocal::CompoundTrmFromModel: model hand has a primitive with "
	                       "dangling edges, the primitives have to be an enclosed hulls.\n";
	const char *tooMany =
		"kaCollisionModelManagerLocal::CompoundTrmFromModel: model hand has a primitive with too many polygons.\n";
	// One triangle leaves its three edges with a single user each, so they dangle. Seventeen
	// copies exceed the number of polygons allowed in one primitive.
	struct stop_t {
		int badPolygons;
		const char *message;
	} cases[] = {{1, dangling}, {17, tooMany}};
	for (const stop_t &c : cases) {
		// Primitive 0 a box, primitive 1 triangles, primitive 2 another box never reached.
		std::vector<kaVec3> vertices;
		std::vector<std::pair<int, int>> edges;
		std::vector<handPolygon_t> polygons;
		AddBoxShape(box, 0, vertices, edges, polygons);
		// Counts before the triangle is added: v is 8 and e is 12. Its edges join vertices 8, 9
		// and 10 and become model edges 13 to 15, hence e + 1 to e + 3 below.
		const int v = static_cast<int>(vertices.size());
		const int e = static_cast<int>(edges.size());
		vertices.insert(vertices.end(), {kaVec3(0, 0, 0), kaVec3(8, 0, 0), kaVec3(0, 8, 0)});
		edges.insert(edges.end(), {{v, v + 1}, {v + 1, v + 2}, {v + 2, v}});
		for (int i = 0; i < c.badPolygons; i++) {
			polygons.push_back(handPolygon_t{{e + 1, e + 2, e + 3}, 1});
		}
		// This box would convert on its own and there is room for it, so a conversion that merely
		// skipped the bad primitive would return 2 instead of 1.
		AddBoxShape(box, 2, vertices, edges, polygons);

		scoped.fake.Clear();
		kaTraceModel trms[3];
		// The primitive converted before the stop still counts, and its trace model stays filled
		// in.
		EXPECT_EQ(cm.CompoundTrmFromModel(Hand(vertices, edges, polygons), trms, 3), 1) << c.message;
		ExpectBoxTrm(trms[0], boxBounds);
		const std::string out = Printed();
		const size_t at = out.find(c.message);
		ASSERT_NE(at, std::string::npos) << out;
		EXPECT_NE(out.find(" KB total memory used\n", at), std::string::npos);
	}
}

TEST_F(CollisionTrmTest, CompoundConversionRenumbersEdgesAndVerticesOfEachPrimitive) {
	kaTraceModel box;
	box.SetupBox(boxBounds);
	std::vector<kaVec3> vertices;
	std::vector<std::pair<int, int>> edges;
	std::vector<handPolygon_t> polygons;
	// The box sits behind unused geometry so its model numbers start well above the trace model's.
	vertices.assign(5, kaVec3(0, 0, 0));
	// With 5 vertices and 7 edges in front, the box uses model vertices 5 to 12 and model edges 8
	// to 19. The trace model must number them 0 to 7 and 1 to 12 again.
	edges.assign(7, {0, 1});
	AddBoxShape(box, 0, vertices, edges, polygons);

	kaTraceModel trm;
	ASSERT_EQ(cm.CompoundTrmFromModel(Hand(vertices, edges, polygons), &trm, 1), 1);
	ExpectBoxTrm(trm, boxBounds);
	// A node lists its newest reference first, so the polygons come in reverse.
	for (int i = 0; i < 6; i++) {
		for (int j = 0; j < trm.polygons[i].edgeCount; j++) {
			// Comparing signed numbers checks the direction of each edge as well as its new
			// number. Polygon 0 of the result is matched with polygon 5 of the box.
			EXPECT_EQ(trm.polygons[i].edgeNumbers[j], box.polygons[5 - i].edgeNumbers[j]) << i << " " << j;
		}
	}
	// Edges must keep the box's own order and direction, although the polygons that use them come
	// out reversed.
	for (int i = 1; i <= 12; i++) {
		EXPECT_EQ(trm.edges[i].vertexNums[0], box.edges[i].vertexNums[0]);
		EXPECT_EQ(trm.edges[i].vertexNums[1], box.edges[i].vertexNums[1]);
	}
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
