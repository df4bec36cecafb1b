/*
 * Builds small navigation files in memory and checks what kaAASFileLocal makes of them when it
 * optimizes, links, measures, reports and clears. FileBuilder appends straight to the sections and
 * returns the new index, so tests build upwards from vertices to edges, faces, areas and links.
 * References to edges and faces are signed, with a negative number meaning the other direction or
 * side. Since Optimize renumbers nearly everything, AreaViews resolves these references to plain
 * values that can be compared before and after. The fixture gives each test a fresh file with a
 * builder already attached.
 */
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/aas/AASFile_local.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Fills a file's sections directly, starting with the dummy entries 0.
class FileBuilder {
public:
	// Entry 0 has to be taken first: 0 has no sign and so cannot carry a direction, and an edge
	// number of 0 on a link means no edge. The first real edge, face and area are therefore number
	// 1.
	explicit FileBuilder(kaAASFileLocal &file) : f(file) {
		const aasEdge_s edge = {};
		f.edges.Append(edge);
		const aasFace_s face = {};
		f.faces.Append(face);
		const aasArea_s area = {};
		f.areas.Append(area);
	}

	// Vertices have no dummy, so the first one is number 0.
	int Vertex(float x, float y, float z) { return f.vertices.Append(kaVec3(x, y, z)); }
	int Edge(int v0, int v1) {
		aasEdge_s e;
		e.vertexNum[0] = v0;
		e.vertexNum[1] = v1;
		return f.edges.Append(e);
	}
	// Stores the references as one run in the edge index and keeps only its start and length in
	// the face. With four references, the first face gets entries 0 to 3 and the next face starts
	// at 4. Area numbers are not checked, so a face can name areas that are added later.
	int Face(int flags, std::initializer_list<int> edgeRefs, int planeNum = 0, int front = 0, int back = 0) {
		aasFace_s face = {};
		face.planeNum = static_cast<unsigned short>(planeNum);
		face.flags = static_cast<unsigned short>(flags);
		face.frontArea = static_cast<short>(front);
		face.backArea = static_cast<short>(back);
		// Taken before the loop appends, as it must be the position of this face's first entry.
		face.firstEdge = f.edgeIndex.Num();
		face.numEdges = static_cast<int>(edgeRefs.size());
		for (int ref : edgeRefs) {
			f.edgeIndex.Append(ref);
		}
		return f.faces.Append(face);
	}
	// Lists the faces but does not touch their front and back areas; those have to be given to
	// Face beforehand.
	int Area(std::initializer_list<int> faceRefs) {
		aasArea_s area = {};
		area.firstFace = f.faceIndex.Num();
		area.numFaces = static_cast<int>(faceRefs.size());
		for (int ref : faceRefs) {
			f.faceIndex.Append(ref);
		}
		return f.areas.Append(area);
	}
	// Puts a new link at the head of the area's list.
	kaReachability *Link(int from, int to, int edgeNum = 0, bool special = false) {
		// The class and the travel type must agree, because code that sees TFL_SPECIAL casts the
		// link to the class with the dict. The source area has to exist already, while the target
		// is not checked.
		kaReachability *reach = special ? new kaReachability_Special : new kaReachability;
		reach->travelType = special ? TFL_SPECIAL : TFL_WALK;
		reach->fromAreaNum = static_cast<short>(from);
		reach->toAreaNum = static_cast<short>(to);
		reach->edgeNum = edgeNum;
		reach->next = f.areas[from].reach;
		f.areas[from].reach = reach;
		return reach;
	}

	kaAASFileLocal &f;
};

// Gives a type that the test macros can compare with a literal list and print when they differ.
std::vector<int> ListOf(const kaList<int> &list) {
	return std::vector<int>(list.begin(), list.end());
}

// What an area's face reference stands for: the face's own fields and, for floor and ladder
// faces, the start point of each boundary edge in walking order.
struct faceView_s {
	bool reversed;
	int planeNum, flags, frontArea, backArea;
	std::vector<kaVec3> walk;

	// Lengths are compared before the points, since the loop indexes both lists by the length of
	// this one.
	bool operator==(const faceView_s &o) const {
		if (reversed != o.reversed || planeNum != o.planeNum || flags != o.flags || frontArea != o.frontArea ||
		    backArea != o.backArea || walk.size() != o.walk.size()) {
			return false;
		}
		for (size_t i = 0; i < walk.size(); i++) {
			if (walk[i] != o.walk[i]) {
				return false;
			}
		}
		return true;
	}
};

// Gives one list of views for each area, in the order of its face references. No index is checked
// here, so it suits only files whose references are all valid.
std::vector<std::vector<faceView_s>> AreaViews(const kaAASFileLocal &f) {
	std::vector<std::vector<faceView_s>> views;
	for (int i = 0; i < f.areas.Num(); i++) {
		std::vector<faceView_s> area;
		for (int j = 0; j < f.areas[i].numFaces; j++) {
			const int ref = f.faceIndex[f.areas[i].firstFace + j];
			const aasFace_s &face = f.faces[std::abs(ref)];
			// The sign is lost in the lookup above and kept here, so a wall shared by two areas
			// gives two different views.
			faceView_s view{ref < 0, face.planeNum, face.flags, face.frontArea, face.backArea, {}};
			// Optimize removes the edges of other faces, so their boundaries would differ and are
			// left out of the view.
			if (face.flags & (FACE_FLOOR | FACE_LADDER)) {
				for (int k = 0; k < face.numEdges; k++) {
					const int edgeRef = f.edgeIndex[face.firstEdge + k];
					const aasEdge_s &edge = f.edges[std::abs(edgeRef)];
					// An edge walked backwards starts at its second vertex: a reference -2 to an
					// edge from v1 to v2 contributes v2.
					view.walk.push_back(f.vertices[edge.vertexNum[edgeRef < 0 ? 1 : 0]]);
				}
			}
			area.push_back(view);
		}
		views.push_back(area);
	}
	return views;
}

class AASFileOptimizeTest : public LibTest {
protected:
	kaAASFileLocal file;
	// Must stay below file: members are constructed in order, and the builder appends to the file
	// at once.
	FileBuilder b{file};
};

TEST_F(AASFileOptimizeTest, OptimizeKeepsOnlyWhatAreasWalkAndEveryReferenceItsDirection) {
	const int v0 = b.Vertex(0, 0, 0), v1 = b.Vertex(10, 0, 0), v2 = b.Vertex(10, 10, 0), v3 = b.Vertex(0, 10, 0);
	const int v4 = b.Vertex(20, 0, 0), v5 = b.Vertex(20, 10, 0);
	const int unused = b.Vertex(99, 99, 99);
	const int v7 = b.Vertex(0, 0, 50), v8 = b.Vertex(0, 10, 50);
	const int e1 = b.Edge(v0, v1), e2 = b.Edge(v1, v2), e3 = b.Edge(v2, v3), e4 = b.Edge(v3, v0);
	const int e5 = b.Edge(v1, v4), e6 = b.Edge(v4, v5), e7 = b.Edge(v5, v2), e8 = b.Edge(v0, v7);
	b.Edge(unused, unused);
	const int e10 = b.Edge(v3, v8);
	const int floor1 = b.Face(FACE_FLOOR, {e1, e2, e3, e4}, 2, 2, 0);
	// The loop runs v1, v4, v5, v2 and closes by walking edge e2 from v2 back to v1, hence the
	// minus sign. The other floor walks the same edge forwards.
	const int floor2 = b.Face(FACE_FLOOR, {e5, e6, e7, -e2}, 2, 1, 0);
	// The wall uses e8, which no used floor or ladder shares, and e1, which floor1 also walks.
	// After Optimize e8 is gone and e1 remains.
	const int wall = b.Face(0, {e8, e1}, 5, 1, 2);
	const int ladder = b.Face(FACE_LADDER, {-e4, e10}, 7, 2, 0);
	b.Face(FACE_FLOOR, {e8});  // no area uses it
	const int area1 = b.Area({floor2, wall});
	const int area2 = b.Area({floor1, -wall, ladder});
	kaReachability *onKept = b.Link(area1, area2, e2);
	kaReachability *onWallOnly = b.Link(area1, area2, e8);
	kaReachability *special = b.Link(area2, area1, e7, true);
	kaReachability *none = b.Link(area2, area1, 0);
	// The views hold positions and not indexes, so they can be compared after the renumbering.
	const auto before = AreaViews(file);
	const int oldVertices = file.vertices.Num();

	file.Optimize();

	EXPECT_EQ(AreaViews(file), before);
	// In the order the areas first walk them: v1 v4 v5 v2, then v0 v3, then the ladder's v8.
	ASSERT_EQ(file.vertices.Num(), 7);
	EXPECT_EQ(file.vertices[0], kaVec3(10, 0, 0));
	EXPECT_EQ(file.vertices[4], kaVec3(0, 0, 0));
	EXPECT_EQ(file.vertices[6], kaVec3(0, 10, 50));
	// The list keeps room for the 9 vertices there were, although only 7 are left.
	EXPECT_EQ(file.vertices.NumAllocated(), oldVertices);
	// The dummy and 8 walked edges. In order of first use e5, e6, e7, e2 become 1 to 4 and e1, e3,
	// e4, e10 become 5 to 8.
	EXPECT_EQ(file.edges.Num(), 9);
	EXPECT_EQ(file.edges[0].vertexNum[0], 0);
	EXPECT_EQ(file.edges[0].vertexNum[1], 0);
	// Edge 2 is first walked backwards (floor2) and later forwards (floor1): each entry keeps the
	// direction of its own reference.
	EXPECT_EQ(ListOf(file.edgeIndex), (std::vector<int>{1, 2, 3, -4, 5, 4, 6, 7, -7, 8}));
	ASSERT_EQ(file.faces.Num(), 5);
	// The wall loses its edges but keeps its place between areas 1 and 2.
	EXPECT_EQ(file.faces[2].numEdges, 0);
	EXPECT_EQ(file.faces[2].firstEdge, 0);
	EXPECT_EQ(file.faces[2].frontArea, 1);
	EXPECT_EQ(file.faces[2].backArea, 2);
	// The shared wall is stored once, each area with its own side.
	EXPECT_EQ(ListOf(file.faceIndex), (std::vector<int>{1, 2, 3, -2, 4}));
	EXPECT_EQ(file.areas[area1].firstFace, 0);
	EXPECT_EQ(file.areas[area1].numFaces, 2);
	EXPECT_EQ(file.areas[area2].firstFace, 2);
	EXPECT_EQ(file.areas[area2].numFaces, 3);
	// Links follow the renumbering: e2 is now 4. A link across e8, which went with the wall's
	// edges, falls back to 0.
	EXPECT_EQ(onKept->edgeNum, 4);
	EXPECT_EQ(onWallOnly->edgeNum, 0);
	EXPECT_EQ(special->edgeNum, 3);
	EXPECT_EQ(none->edgeNum, 0);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(AASFileOptimizeTest, OptimizeOfWallsOnlyKeepsNoEdgesNorVertices) {
	const int v0 = b.Vertex(0, 0, 0), v1 = b.Vertex(0, 0, 10);
	const int e = b.Edge(v0, v1);
	const int w1 = b.Face(0, {e, -e}, 0, 1, 2);
	const int w2 = b.Face(0x8, {-e}, 1, 2, 0);
	b.Area({w1});
	b.Area({-w1, w2});

	file.Optimize();

	// Nothing is left at all, as vertices have no dummy, while the edges still hold their entry 0.
	EXPECT_EQ(file.vertices.Num(), 0);
	EXPECT_EQ(file.edges.Num(), 1);
	EXPECT_EQ(file.edgeIndex.Num(), 0);
	ASSERT_EQ(file.faces.Num(), 3);
	for (int i = 1; i < 3; i++) {
		EXPECT_EQ(file.faces[i].numEdges, 0);
	}
	EXPECT_EQ(file.faces[1].frontArea, 1);
	EXPECT_EQ(file.faces[1].backArea, 2);
	EXPECT_EQ(file.faces[2].flags, 0x8);
	EXPECT_EQ(ListOf(file.faceIndex), (std::vector<int>{1, -1, 2}));
}

TEST_F(AASFileOptimizeTest, OptimizeDropsReferencesOutsideTheirSections) {
	const int v0 = b.Vertex(0, 0, 0), v1 = b.Vertex(1, 0, 0);
	const int good = b.Edge(v0, v1);
	// The edge itself exists, but vertex 7 does not: there are two vertices. References to this
	// edge are dropped as well.
	const int badVertex = b.Edge(v0, 7);
	const int floor = b.Face(FACE_FLOOR, {good, 40, -badVertex, -good});
	const int area = b.Area({floor, -30});
	file.areas[area].numFaces = 5;          // runs past the face index
	b.Link(area, area, -1000);
	aasFace_s &face = file.faces[floor];
	face.numEdges = 6;                      // runs past the edge index

	file.Optimize();

	// Of the face's references only the two to the good edge stay, each with its own direction.
	EXPECT_EQ(ListOf(file.edgeIndex), (std::vector<int>{1, -1}));
	EXPECT_EQ(ListOf(file.faceIndex), (std::vector<int>{1}));
	EXPECT_EQ(file.areas[area].numFaces, 1);
	EXPECT_EQ(file.areas[area].reach->edgeNum, 0);
	// The face loses 40, the edge with the missing vertex and two entries past the edge index,
	// which makes 4. The area loses -30 and three entries past the face index, another 4. The
	// link's edge is set to 0 without being counted.
	EXPECT_TRUE(Common().Warned("kaAASFileLocal::Optimize: dropped 8 references outside their sections"));
}

TEST_F(AASFileOptimizeTest, DeleteClustersLeavesTheDummies) {
	// The first pass starts without any portals or clusters and shows that the dummies are
	// created. The second shows that real entries are removed down to the same state.
	for (int pass = 0; pass < 2; pass++) {
		file.DeleteClusters();
		ASSERT_EQ(file.portals.Num(), 1);
		ASSERT_EQ(file.clusters.Num(), 1);
		EXPECT_EQ(file.portalIndex.Num(), 0);
		const aasPortal_s &p = file.portals[0];
		// Joined by or, the fields give 0 only if every one of them is 0.
		EXPECT_EQ(p.areaNum | p.clusters[0] | p.clusters[1] | p.clusterAreaNums[0] | p.clusterAreaNums[1] | p.spare, 0);
		const aasCluster_s &c = file.clusters[0];
		EXPECT_EQ(c.numAreas | c.numReachableAreas | c.numPortals | c.firstPortal, 0);
		// Next pass starts from a file with routing data.
		aasPortal_s portal = {};
		portal.areaNum = 3;
		file.portals.Append(portal);
		file.portalIndex.Append(1);
		aasCluster_s cluster = {5, 5, 1, 0};
		file.clusters.Append(cluster);
	}
}

TEST_F(AASFileOptimizeTest, ReverseLinksJoinTheHeadOfTheTargetsList) {
	const int a1 = b.Area({}), a2 = b.Area({}), a3 = b.Area({});
	kaReachability *r12 = b.Link(a1, a2);
	kaReachability *r13 = b.Link(a1, a3);  // head of area 1's list
	kaReachability *r32 = b.Link(a3, a2);
	kaReachability *r21 = b.Link(a2, a1);
	kaReachability *outside = b.Link(a2, 50);

	// Areas are visited in order and each link goes to the head of its target's list. Area 1 first
	// puts r12 into the list of area 2, then area 3 puts r32 before it, so that list reads r32,
	// r12.
	file.LinkReversedReachability();

	// Area 1's list is r13, r12; area 2's is outside, r21; area 3's is r32.
	EXPECT_EQ(file.areas[a2].reverseReach, r32);
	EXPECT_EQ(r32->reverseNext, r12);
	EXPECT_EQ(r12->reverseNext, nullptr);
	EXPECT_EQ(file.areas[a1].reverseReach, r21);
	EXPECT_EQ(r21->reverseNext, nullptr);
	EXPECT_EQ(file.areas[a3].reverseReach, r13);
	// Area 50 does not exist, so this link joins no reverse list, yet it is still counted as one
	// of the 5.
	EXPECT_EQ(outside->reverseNext, nullptr);
	EXPECT_EQ(file.NumReachabilities(), 5);

	file.DeleteReachabilities();
	for (int i = 0; i < file.areas.Num(); i++) {
		// Both heads have to be cleared, since the two lists share the same objects.
		EXPECT_EQ(file.areas[i].reach, nullptr);
		EXPECT_EQ(file.areas[i].reverseReach, nullptr);
	}
	EXPECT_EQ(file.NumReachabilities(), 0);
}

TEST_F(AASFileOptimizeTest, MemorySizeCountsCapacitiesAndLinksButNotFeatures) {
	kaAASFileLocal empty;
	const int headers = empty.MemorySize();
	// The eleven lists are those of planes, vertices, edges, faces, areas, nodes, portals and
	// clusters and the three index lists. The two feature lists are left out even when empty.
	EXPECT_EQ(headers, static_cast<int>(11 * sizeof(kaList<int>)));

	kaAASFileLocal f;
	f.planeList.Resize(10);
	f.vertices.Resize(20);
	f.edges.Resize(3);
	f.edgeIndex.Resize(5);
	f.faces.Resize(2);
	f.faceIndex.Resize(7);
	f.nodes.Resize(4);
	f.portals.Resize(6);
	f.portalIndex.Resize(9);
	f.clusters.Resize(1);
	f.areas.Resize(8);
	// With the dummy that the builder adds below, the areas are 0 to 2, so links can start from 1
	// and 2.
	aasArea_s area = {};
	f.areas.Append(area);
	f.areas.Append(area);
	// Large on purpose: if features were counted, the total would be far off.
	f.features.Resize(100);
	f.featureIndex.Resize(100);
	FileBuilder links(f);  // appends a dummy edge, face and area: all within the capacities above
	links.Link(1, 2);
	links.Link(1, 0, 0, true);
	links.Link(2, 1);
	// Lists count by capacity and not by entries in use. All three links count with the size of
	// the plain class, including the special one, whose object is larger.
	const size_t expected = 11 * sizeof(kaList<int>) + 10 * sizeof(kaPlane) + 20 * sizeof(kaVec3) +
	                        3 * sizeof(aasEdge_s) + 5 * sizeof(int) + 2 * sizeof(aasFace_s) + 7 * sizeof(int) +
	                        8 * sizeof(aasArea_s) + 4 * sizeof(aasNode_s) + 6 * sizeof(aasPortal_s) +
	                        9 * sizeof(int) + 1 * sizeof(aasCluster_s) + 3 * sizeof(kaReachability);
	EXPECT_EQ(f.MemorySize(), static_cast<int>(expected));
	f.DeleteReachabilities();
}

TEST_F(AASFileOptimizeTest, RoutingReportAndInfoPrintTheirLines) {
	file.ReportRoutingEfficiency();
	EXPECT_EQ(Common().Output(), "     0 reachable areas\n     0 reachabilities\n     0 KB max routing cache\n");

	// The first number is 5 higher than the second, so a report that added up the wrong field
	// would print 310 reachable areas and not 300.
	for (int n : {100, 200}) {
		aasCluster_s cluster = {n + 5, n, 0, 0};
		file.clusters.Append(cluster);
	}
	for (int i = 0; i < 3; i++) {
		const aasPortal_s portal = {};
		file.portals.Append(portal);
	}
	const int a1 = b.Area({}), a2 = b.Area({});
	b.Link(a1, a2);
	b.Link(a2, a1);
	Common().Clear();
	// Divided by 1024 the bytes worked out below give 149.1, which is printed as 149.
	file.ReportRoutingEfficiency();
	// 3 * (100 * 100 + 200 * 200 + 300 * 3) = 152700 bytes.
	EXPECT_EQ(Common().Output(), "   300 reachable areas\n     2 reachabilities\n   149 KB max routing cache\n");

	file.vertices.Resize(2000);
	aasNode_s node = {};
	file.nodes.Append(node);
	// Node 1 leads to node 2, which holds only a leaf and solid space, so the depth is 2. Node 0
	// is the dummy and does not count.
	node.children[0] = 2;
	file.nodes.Append(node);
	node.children[0] = -1;
	file.nodes.Append(node);
	Common().Clear();
	file.PrintInfo();
	// The size depends on the platform's type sizes, so the expected text is built from it and
	// padded to a width of 6: "23" gets four spaces.
	const std::string size = std::to_string(file.MemorySize() >> 10);
	EXPECT_GE(file.MemorySize() >> 10, 23);
	EXPECT_EQ(Common().Output(), std::string(6 - size.size(), ' ') + size + " KB file size\n" +
	                                 "     3 areas\n     2 max tree depth\n   300 reachable areas\n"
	                                 "     2 reachabilities\n   149 KB max routing cache\n");
	file.DeleteReachabilities();
}

// Nodes from child pairs; entry 0 is the dummy.
void SetNodes(kaAASFileLocal &f, const std::vector<std::pair<int, int>> &children) {
	// A positive child is a node, a negative one an area and 0 is solid. The first pair given
	// becomes node 1, the root. Clearing first lets a test call this again for the next tree.
	f.nodes.Clear();
	const aasNode_s dummy = {};
	f.nodes.Append(dummy);
	for (const auto &c : children) {
		aasNode_s node = {};
		node.children[0] = c.first;
		node.children[1] = c.second;
		f.nodes.Append(node);
	}
}

TEST_F(AASFileOptimizeTest, MaxTreeDepthWalksFromTheRootAndEndsOnBadTrees) {
	struct case_s {
		const char *what;
		std::vector<std::pair<int, int>> children;
		int depth;
	};
	// Depth counts the nodes on the longest way down from node 1, without the leaves. In the
	// fourth case that way is 1, 3, 4, 5, so the depth is 4. A child outside the list adds
	// nothing, and a child that leads back to a node above it ends that branch, which is why the
	// root as its own child gives 1.
	const case_s cases[] = {
		{"leaves only", {{-1, -2}}, 1},
		{"solid and leaves", {{0, -1}}, 1},
		{"front chain", {{2, -1}, {3, 0}, {-2, -3}}, 3},
		{"back deeper than front", {{2, 3}, {-1, -2}, {0, 4}, {5, -3}, {-4, 0}}, 4},
		{"child out of range", {{2, 99}, {-1, -1}}, 2},
		{"child back to the root", {{2, -1}, {1, 3}, {2, 1}}, 3},
		{"root is its own child", {{1, 1}}, 1},
		{"shared subtree", {{2, 2}, {-1, -1}}, 2},
	};
	for (const case_s &c : cases) {
		SetNodes(file, c.children);
		EXPECT_EQ(file.MaxTreeDepth(), c.depth) << c.what;
	}
	// Neither an empty list nor one with just the dummy has a root, and both give 0.
	file.nodes.Clear();
	EXPECT_EQ(file.MaxTreeDepth(), 0);
	SetNodes(file, {});
	EXPECT_EQ(file.MaxTreeDepth(), 0);

	// Far deeper than any call stack would take.
	std::vector<std::pair<int, int>> chain;
	const int length = 200000;
	// Every node but the last leads to the next one, so the depth equals the number of nodes.
	for (int i = 1; i < length; i++) {
		chain.push_back({i + 1, -1});
	}
	chain.push_back({-1, 0});
	SetNodes(file, chain);
	EXPECT_EQ(file.MaxTreeDepth(), length);
}

TEST_F(AASFileOptimizeTest, ClearTacticalAndClearEmptyWhatTheySay) {
	const int v = b.Vertex(1, 2, 3);
	const int e = b.Edge(v, v);
	const int face = b.Face(FACE_FLOOR, {e});
	const int area = b.Area({face});
	file.areas[area].numFeatures = 2;
	file.areas[area].firstFeature = 1;
	aasFeature_s feature = {};
	file.AppendFeature(feature);
	int index = 0;
	file.AppendFeatureIndex(index);
	file.AppendFeatureIndex(index);
	b.Link(area, area);

	// Called through the base class, as code holding a file from the manager would do.
	kaAASFile *base = &file;
	base->ClearTactical();
	EXPECT_EQ(file.areas[area].numFeatures, 0);
	EXPECT_EQ(file.areas[area].firstFeature, 0);
	EXPECT_EQ(file.GetNumFeatures(), 0);
	EXPECT_EQ(file.GetNumFeatureIndexes(), 0);
	// Faces, vertices and links are no tactical data and have to survive.
	EXPECT_EQ(file.areas[area].numFaces, 1);
	EXPECT_EQ(file.vertices.Num(), 1);
	EXPECT_NE(file.areas[area].reach, nullptr);

	file.name = "maps/test.aas48";
	file.crc = 77;
	file.version = "1.07";
	file.settings.fileExtension = "aas96";
	// Puts an entry into the plane hash, so that the check at the end would notice one left behind
	// by Clear.
	file.planeList.FindPlane(kaPlane(0, 0, 1, -8), 0.01f, 0.1f);
	for (bool &dummy : file.dummySections) {
		dummy = true;
	}
	// Links hang from the areas, so they go while the areas are still there to reach them.
	file.DeleteReachabilities();
	file.Clear();
	EXPECT_EQ(file.planeList.Num() + file.vertices.Num() + file.edges.Num() + file.edgeIndex.Num() + file.faces.Num() +
	              file.faceIndex.Num() + file.areas.Num() + file.nodes.Num() + file.portals.Num() +
	              file.portalIndex.Num() + file.clusters.Num() + file.featureIndex.Num() + file.features.Num(),
	          0);
	for (bool dummy : file.dummySections) {
		EXPECT_FALSE(dummy);
	}
	// Clear empties the sections and flags but leaves what identifies the file: name, checksum,
	// version and settings.
	EXPECT_STREQ(file.name.c_str(), "maps/test.aas48");
	EXPECT_EQ(file.crc, 77u);
	EXPECT_STREQ(file.version.c_str(), "1.07");
	EXPECT_STREQ(file.settings.fileExtension.c_str(), "aas96");
	// The plane set still works after its hash was emptied.
	EXPECT_EQ(file.planeList.FindPlane(kaPlane(0, 0, 1, -8), 0.01f, 0.1f), 0);
	// The first call added the plane again at 0 and this one finds it there. The count of 2 comes
	// from the opposite plane, which is stored along with it.
	EXPECT_EQ(file.planeList.FindPlane(kaPlane(0, 0, 1, -8), 0.01f, 0.1f), 0);
	EXPECT_EQ(file.planeList.Num(), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
