// The axial tree of collision models and the steps that finish a model.

#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "lib/memory/Heap.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int CountRefs(const cm_node_s *node) {
	int n = 0;
	for (const cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
		n++;
	}
	return n;
}

// The corners of a polygon as its edges walk them; also checks that the edges join up.
std::vector<kaVec3> Corners(const kaCollisionModelLocal *model, const cm_polygon_s *p) {
	std::vector<kaVec3> points;
	for (int i = 0; i < p->numEdges; i++) {
		const int e = p->edges[i];
		const int next = p->edges[(i + 1) % p->numEdges];
		EXPECT_GT(std::abs(e), 0);
		EXPECT_LT(std::abs(e), model->numEdges);
		const cm_modelEdge_s &edge = model->edges[std::abs(e)];
		const cm_modelEdge_s &nextEdge = model->edges[std::abs(next)];
		EXPECT_EQ(edge.vertexNum[e < 0 ? 0 : 1], nextEdge.vertexNum[next < 0 ? 1 : 0]) << "edge " << i;
		points.push_back(model->vertices[edge.vertexNum[e < 0 ? 1 : 0]].p);
	}
	return points;
}

class CollisionTreeTest : public CollisionFixture {
protected:
	void SetUp() override {
		CollisionFixture::SetUp();
		cm.SetupHash();
		solid = Material("textures/test/solid");
		other = Material("textures/test/other");
		ASSERT_NE(solid, nullptr);
		ASSERT_NE(other, nullptr);
	}

	void TearDown() override {
		for (kaCollisionModelLocal *model : made) {
			cm.DestroyModel(model);
		}
		CollisionFixture::TearDown();
	}

	// An empty model whose root is a leaf, with the build hashes reset around the origin.
	kaCollisionModelLocal *NewModel() {
		kaCollisionModelLocal *model = cm.AllocModel();
		made.push_back(model);
		model->rootNode = cm.AllocNode(model, CM_NODE_POOL_FIRST);
		model->maxVertices = 512;
		model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc(512 * sizeof(cm_vertex_s)));
		model->maxEdges = 1024;
		model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(1024 * sizeof(cm_modelEdge_s)));
		cm_vertexHash->ResizeIndex(512);
		cm_edgeHash->ResizeIndex(1024);
		cm.ClearHash(kaBounds(kaVec3(-256, -256, -256), kaVec3(256, 256, 256)));
		return model;
	}

	// A polygon over points that run counter-clockwise seen from the side it faces, filed from
	// the root.
	cm_polygon_s *AddPolygon(kaCollisionModelLocal *model, const std::vector<kaVec3> &points,
	                         const kaMaterial *material, int primitiveNum = 0) {
		const int n = static_cast<int>(points.size());
		cm_polygon_s *p = cm.AllocPolygon(model, n);
		for (int i = 0; i < n; i++) {
			cm.GetEdge(model, points[i], points[(i + 1) % n], &p->edges[i], -1);
		}
		kaVec3 normal = (points[1] - points[0]).Cross(points[2] - points[1]);
		normal.Normalize();
		p->plane.SetNormal(normal);
		p->plane.FitThroughPoint(points[0]);
		p->numEdges = n;
		p->bounds.FromPoints(points.data(), n);
		p->material = material;
		p->contents = material->GetContentFlags();
		p->primitiveNum = primitiveNum;
		cm.R_FilterPolygonIntoTree(model, model->rootNode, nullptr, p);
		return p;
	}

	// A polygon record that only has bounds, for filing and splitting.
	cm_polygon_s *AddBox(kaCollisionModelLocal *model, const kaVec3 &mins, const kaVec3 &maxs) {
		cm_polygon_s *p = cm.AllocPolygon(model, 0);
		p->bounds = kaBounds(mins, maxs);
		p->material = solid;
		p->contents = 1;
		cm.R_FilterPolygonIntoTree(model, model->rootNode, nullptr, p);
		return p;
	}

	const kaMaterial *solid = nullptr;
	const kaMaterial *other = nullptr;
	std::vector<kaCollisionModelLocal *> made;
};

std::vector<kaVec3> Square(float x0, float y0, float x1, float y1) {
	return { kaVec3(x0, y0, 0), kaVec3(x1, y0, 0), kaVec3(x1, y1, 0), kaVec3(x0, y1, 0) };
}

TEST_F(CollisionTreeTest, CoplanarNeighboursMergeOnlyIntoConvexPolygonsOfOneMaterial) {
	struct Case {
		const char *name;
		std::vector<kaVec3> second;
		bool sameMaterial;
		int polygons;   // after finishing
		int corners;    // of the first polygon when merged
	};
	const std::vector<Case> cases = {
		{ "squares, same material", Square(1, 0, 2, 1), true, 1, 4 },
		{ "squares, other material", Square(1, 0, 2, 1), false, 2, 0 },
		// a triangle on the right side: both turns stay corners
		{ "convex pentagon", { kaVec3(1, 0, 0), kaVec3(2, 0.5f, 0), kaVec3(1, 1, 0) }, true, 1, 5 },
		// a quad that flares below the square: the union has a dent at (1, 0)
		{ "dent", { kaVec3(1, 0, 0), kaVec3(2, -1, 0), kaVec3(2, 2, 0), kaVec3(1, 1, 0) }, true, 2, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		kaCollisionModelLocal *model = NewModel();
		AddPolygon(model, Square(0, 0, 1, 1), solid);
		AddPolygon(model, c.second, c.sameMaterial ? solid : other);
		cm.FinishModel(model, true);

		const std::vector<cm_polygon_s *> polygons = Polygons(model);
		ASSERT_EQ(static_cast<int>(polygons.size()), c.polygons);
		EXPECT_EQ(model->numPolygons, c.polygons);
		EXPECT_EQ(model->numPolygonRefs, c.polygons);
		EXPECT_EQ(model->numMergedPolygons, 2 - c.polygons);
		// Every edge left is used, and counts exactly the polygons that name it.
		std::vector<int> users(model->numEdges, 0);
		for (const cm_polygon_s *p : polygons) {
			Corners(model, p);
			for (int i = 0; i < p->numEdges; i++) {
				users[std::abs(p->edges[i])]++;
			}
		}
		for (int i = 1; i < model->numEdges; i++) {
			EXPECT_EQ(model->edges[i].numUsers, users[i]) << "edge " << i;
			EXPECT_GT(users[i], 0) << "edge " << i;
		}
		if (c.polygons == 1) {
			EXPECT_EQ(polygons[0]->numEdges, c.corners);
			kaBounds expected;
			expected.FromPoints(c.second.data(), static_cast<int>(c.second.size()));
			expected.AddPoint(kaVec3(0, 0, 0));
			EXPECT_EQ(polygons[0]->bounds[0], expected[0]);
			EXPECT_EQ(polygons[0]->bounds[1], expected[1]);
		}
	}
}

TEST_F(CollisionTreeTest, MergingAcrossPrimitivesOnlyWhenAsked) {
	for (bool across : { false, true }) {
		kaCollisionModelLocal *model = NewModel();
		AddPolygon(model, Square(0, 0, 1, 1), solid, 1);
		AddPolygon(model, Square(1, 0, 2, 1), solid, 2);
		cm.FinishModel(model, across);
		EXPECT_EQ(Polygons(model).size(), across ? 1u : 2u);
	}
}

// A fan of triangles round a disc centre merges into halves whose spokes become one edge; the
// two halves then share that edge and make the disc, unless the disc would have more than 64
// edges, which the later queries cannot hold.
TEST_F(CollisionTreeTest, AMergeNeverMakesMoreThan64Edges) {
	struct Case {
		int rim;
		std::vector<int> edgesOfPolygons;
	};
	for (const Case &c : std::vector<Case>{ { 60, { 60 } }, { 72, { 37, 37 } } }) {
		SCOPED_TRACE(c.rim);
		kaCollisionModelLocal *model = NewModel();
		const float pi = 3.14159265358979f;
		for (int i = 0; i < c.rim; i++) {
			const float a0 = 2.0f * pi * i / c.rim;
			const float a1 = 2.0f * pi * (i + 1) / c.rim;
			AddPolygon(model,
			           { kaVec3(0, 0, 0), kaVec3(100 * std::cos(a0), 100 * std::sin(a0), 0),
			             kaVec3(100 * std::cos(a1), 100 * std::sin(a1), 0) },
			           solid);
		}
		cm.FinishModel(model, true);
		std::vector<int> edgeCounts;
		for (const cm_polygon_s *p : Polygons(model)) {
			edgeCounts.push_back(p->numEdges);
			Corners(model, p);
		}
		EXPECT_EQ(edgeCounts, c.edgesOfPolygons);
		EXPECT_EQ(model->numMergedPolygons, c.rim - static_cast<int>(c.edgesOfPolygons.size()));
	}
}

TEST_F(CollisionTreeTest, ASmallNodeIsSplitOnlyWithMoreThan128Polygons) {
	for (int count : { 128, 129 }) {
		SCOPED_TRACE(count);
		kaCollisionModelLocal *model = NewModel();
		// 40 units wide: no side of any split keeps more than 32
		for (int i = 0; i < count; i++) {
			const float x = static_cast<float>(i % 40);
			AddBox(model, kaVec3(x, 0, 0), kaVec3(x + 1, 1, 1));
		}
		cm.CreateAxialBSPTree(model, model->rootNode);
		if (count == 128) {
			EXPECT_EQ(model->rootNode->planeType, -1);
			EXPECT_EQ(model->numNodes, 0);
		} else {
			EXPECT_EQ(model->rootNode->planeType, 0);
			EXPECT_FLOAT_EQ(model->rootNode->planeDist, 20.0f);
			EXPECT_GT(model->numNodes, 0);
		}
	}
}

TEST_F(CollisionTreeTest, SplittingFilesWhatTouchesTheSplitOnOneSideOnly) {
	kaCollisionModelLocal *model = NewModel();
	cm_polygon_s *below = AddBox(model, kaVec3(0, 0, 0), kaVec3(100, 10, 10));
	cm_polygon_s *above = AddBox(model, kaVec3(100, 0, 0), kaVec3(200, 10, 10));
	cm.CreateAxialBSPTree(model, model->rootNode);

	cm_node_s *root = model->rootNode;
	ASSERT_EQ(root->planeType, 0);
	EXPECT_FLOAT_EQ(root->planeDist, 100.0f);
	EXPECT_EQ(model->numNodes, 2);
	EXPECT_EQ(model->numPolygonRefs, 2);
	EXPECT_EQ(root->polygons, nullptr);
	ASSERT_EQ(CountRefs(root->children[0]), 1);
	ASSERT_EQ(CountRefs(root->children[1]), 1);
	EXPECT_EQ(root->children[0]->polygons->p, above);
	EXPECT_EQ(root->children[1]->polygons->p, below);
	EXPECT_EQ(root->children[0]->parent, root);

	// Filed later: touching from above goes to child 0 only; straddling stays at the node.
	cm_polygon_s *touching = AddBox(model, kaVec3(100, 20, 0), kaVec3(150, 30, 10));
	cm_polygon_s *straddling = AddBox(model, kaVec3(50, 20, 0), kaVec3(150, 30, 10));
	EXPECT_EQ(root->children[0]->polygons->p, touching);
	EXPECT_EQ(CountRefs(root->children[1]), 1);
	ASSERT_EQ(CountRefs(root), 1);
	EXPECT_EQ(root->polygons->p, straddling);

	kaBounds bounds;
	CM_GetNodeBounds(&bounds, root);
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(200, 30, 10));
	EXPECT_EQ(CM_GetNodeContents(root), 1);
}

// An empty subtree adds nothing to the bounds: not even the origin.
TEST_F(CollisionTreeTest, NodeBoundsLeaveEmptySubtreesOut) {
	kaCollisionModelLocal *model = NewModel();
	cm_node_s *root = model->rootNode;
	root->planeType = 0;
	root->planeDist = 1100.0f;
	for (cm_node_s *&child : root->children) {
		child = cm.AllocNode(model, CM_NODE_POOL_TREE);
		child->parent = root;
	}
	AddBox(model, kaVec3(1100, 1000, 1000), kaVec3(1200, 1010, 1010));
	ASSERT_EQ(root->children[1]->polygons, nullptr);
	kaBounds bounds;
	CM_GetNodeBounds(&bounds, root);
	EXPECT_EQ(bounds[0], kaVec3(1100, 1000, 1000));
	EXPECT_EQ(bounds[1], kaVec3(1200, 1010, 1010));

	kaCollisionModelLocal *empty = NewModel();
	CM_GetNodeBounds(&bounds, empty->rootNode);
	EXPECT_EQ(bounds[0], kaVec3(0, 0, 0));
	EXPECT_EQ(bounds[1], kaVec3(0, 0, 0));
	EXPECT_EQ(CM_GetNodeContents(empty->rootNode), 0);
}

TEST_F(CollisionTreeTest, AThinWedgeMakesASharpEdge) {
	kaCollisionModelLocal *model = NewModel();
	// Two faces on the x axis, 20 degrees apart, both facing out of the wedge between them.
	const float a = 20.0f * 3.14159265f / 180.0f;
	AddPolygon(model, { kaVec3(0, 0, 0), kaVec3(10, 0, 0), kaVec3(5, 5, 0) }, solid);
	AddPolygon(model, { kaVec3(10, 0, 0), kaVec3(0, 0, 0), kaVec3(5, 5 * std::cos(a), -5 * std::sin(a)) }, solid);
	cm.FinishModel(model, true);

	EXPECT_EQ(model->numSharpEdges, 1);
	EXPECT_EQ(model->numInternalEdges, 0);
	int sharp = 0;
	for (int i = 1; i < model->numEdges; i++) {
		const cm_modelEdge_s &edge = model->edges[i];
		if (edge.numUsers == 2) {
			sharp++;
			EXPECT_NEAR(edge.normal.Length(), 3.3333333f, 1e-5f);
			// out of the wedge's tip, along -y
			EXPECT_LT(edge.normal.y, -3.0f);
		} else {
			EXPECT_NEAR(edge.normal.Length(), 1.0f, 1e-5f);
		}
	}
	EXPECT_EQ(sharp, 1);
}

// The floor and wall of a room's corner hide their shared edge; a box's ridge does not.
TEST_F(CollisionTreeTest, OnlyConcaveEdgesBecomeInternal) {
	for (bool concave : { true, false }) {
		SCOPED_TRACE(concave);
		kaCollisionModelLocal *model = NewModel();
		AddPolygon(model, Square(0, 0, 10, 10), solid);   // floor facing +z
		if (concave) {
			// wall at x = 10 facing -x, standing on the floor
			AddPolygon(model, { kaVec3(10, 10, 0), kaVec3(10, 0, 0), kaVec3(10, 0, 10), kaVec3(10, 10, 10) }, solid);
		} else {
			// side at x = 10 facing +x, hanging below: the floor is the top of a box
			AddPolygon(model, { kaVec3(10, 0, -10), kaVec3(10, 10, -10), kaVec3(10, 10, 0), kaVec3(10, 0, 0) }, solid);
		}
		cm.FinishModel(model, true);
		EXPECT_EQ(model->numInternalEdges, concave ? 1 : 0);
		int internal = 0;
		for (int i = 1; i < model->numEdges; i++) {
			internal += model->edges[i].internal;
		}
		EXPECT_EQ(internal, concave ? 1 : 0);
	}
}

// Compaction drops unused edges and the vertices no edge names, and renumbers each polygon
// once, though it is filed in two leaves.
TEST_F(CollisionTreeTest, CompactionKeepsTheShapesAndTheSigns) {
	kaCollisionModelLocal *model = NewModel();
	int unused, stray;
	cm.GetEdge(model, kaVec3(50, 50, 50), kaVec3(60, 50, 50), &unused, -1);
	ASSERT_EQ(unused, 1);
	model->edges[1].numUsers = 0;
	cm.GetVertex(model, kaVec3(70, 50, 50), &stray);

	cm_node_s *root = model->rootNode;
	root->planeType = 0;
	root->planeDist = 0.0f;
	root->children[0] = cm.AllocNode(model, CM_NODE_POOL_TREE);
	root->children[1] = cm.AllocNode(model, CM_NODE_POOL_TREE);
	cm_node_s *front = root->children[0];
	front->planeType = 1;
	front->planeDist = 0.0f;
	front->children[0] = cm.AllocNode(model, CM_NODE_POOL_TREE);
	front->children[1] = cm.AllocNode(model, CM_NODE_POOL_TREE);
	for (cm_node_s *n : { root->children[0], root->children[1], front->children[0], front->children[1] }) {
		n->parent = n == front->children[0] || n == front->children[1] ? front : root;
	}

	const std::vector<kaVec3> first = { kaVec3(-1, 1, 0), kaVec3(1, 1, 0), kaVec3(1, 2, 0), kaVec3(-1, 2, 0) };
	const std::vector<kaVec3> second = { kaVec3(-1, 2, 0), kaVec3(1, 2, 0), kaVec3(1, 2, 5) };
	cm_polygon_s *p1 = AddPolygon(model, first, solid);
	cm_polygon_s *p2 = AddPolygon(model, second, solid);
	ASSERT_EQ(model->numPolygonRefs, 4);   // each in two leaves
	ASSERT_LT(p2->edges[0], 0);            // shares the top edge of the first, backwards

	cm.OptimizeArrays(model);
	// Every edge's ends were kept, the stray vertex is gone.
	EXPECT_EQ(model->numVertices, 2 + 5);
	EXPECT_EQ(model->maxVertices, model->numVertices);
	EXPECT_EQ(model->numEdges, 1 + 6);
	EXPECT_EQ(model->maxEdges, model->numEdges);
	EXPECT_LT(p2->edges[0], 0);
	EXPECT_EQ(Corners(model, p1), first);
	EXPECT_EQ(Corners(model, p2), second);
}

TEST_F(CollisionTreeTest, FeatureIndicesAndPrimitiveCountFollowTheTree) {
	kaCollisionModelLocal *model = NewModel();
	cm_polygon_s *low = AddBox(model, kaVec3(0, 0, 0), kaVec3(100, 10, 10));
	cm_polygon_s *high = AddBox(model, kaVec3(100, 0, 0), kaVec3(200, 10, 10));
	cm.CreateAxialBSPTree(model, model->rootNode);
	cm_polygon_s *top = AddBox(model, kaVec3(50, 0, 0), kaVec3(150, 10, 10));
	low->primitiveNum = 4;
	high->primitiveNum = 2;
	top->primitiveNum = 0;

	cm.AssignPolygonFeatureIndices(model);
	EXPECT_EQ(top->featureIndex, 1);
	EXPECT_EQ(high->featureIndex, 2);   // child 0 before child 1
	EXPECT_EQ(low->featureIndex, 3);
	cm.UpdateModelPrimitiveCount(model);
	EXPECT_EQ(model->numPrimitives, 5);

	kaCollisionModelLocal *empty = NewModel();
	cm.UpdateModelPrimitiveCount(empty);
	EXPECT_EQ(empty->numPrimitives, 0);
}

TEST_F(CollisionTreeTest, UsedMemoryCountsEveryRecord) {
	kaCollisionModelLocal *model = NewModel();
	AddPolygon(model, Square(0, 0, 10, 10), solid);
	AddPolygon(model, { kaVec3(0, 0, 0), kaVec3(0, 10, 0), kaVec3(0, 10, 10) }, solid);
	cm.FinishModel(model, true);
	const size_t expected = model->numPolygonRefs * sizeof(cm_polygonRef_s) + model->numBrushRefs * sizeof(cm_brushRef_s)
	                        + model->numNodes * sizeof(cm_node_s) + model->numVertices * sizeof(cm_vertex_s)
	                        + model->numEdges * sizeof(cm_modelEdge_s) + model->polygonMemory + model->brushMemory;
	EXPECT_EQ(model->usedMemory, static_cast<int>(expected));
	EXPECT_EQ(model->polygonMemory, static_cast<int>(CM_PolygonSize(4) + CM_PolygonSize(3)));
	EXPECT_EQ(model->bounds[1], kaVec3(10, 10, 10));
	EXPECT_EQ(model->contents, solid->GetContentFlags());
}

}   // namespace

}  // namespace VELMOR_FILE_SCOPE
