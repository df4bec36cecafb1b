// The queries of navigation files: centres and bounds, the area at a point, the reachable-area
// searches, the tree trace and the finishing of areas, on files built here from boxes.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "collision/aas/AASFile_local.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct Box {
	kaVec3 mins;
	kaVec3 maxs;
	int flags;
	int contents = 0;
};

const int WALK_FLOOR = AREA_FLOOR | AREA_REACHABLE_WALK;

// Fills a navigation file with one area per box (area i + 1 for box i), the faces, edges and
// vertices that bound them (a face two boxes share exactly is one face), and a tree that splits
// the boxes on shared planes and then closes each box with the planes not yet enforced.
class BoxFileBuilder {
public:
	BoxFileBuilder(kaAASFileLocal &file, const std::vector<Box> &boxes) : file(file), boxes(boxes) {
		file.edges.Append(aasEdge_s{});
		file.faces.Append(aasFace_s{});
		file.areas.Append(aasArea_s{});
		file.nodes.Append(aasNode_s{});
		for (size_t i = 0; i < boxes.size(); i++) {
			AddArea(static_cast<int>(i) + 1, boxes[i]);
		}
		std::vector<int> all;
		for (size_t i = 0; i < boxes.size(); i++) {
			all.push_back(static_cast<int>(i));
		}
		kaBounds region(kaVec3(-1e30f, -1e30f, -1e30f), kaVec3(1e30f, 1e30f, 1e30f));
		const int root = BuildTree(all, region);
		EXPECT_EQ(root, file.nodes.Num() > 1 ? 1 : root) << "the root must be node 1";
	}

private:
	// The plane a box side lies in, facing into the box.
	int InwardPlane(const Box &box, int side) {
		const int axis = side / 2;
		kaVec3 normal(0.0f, 0.0f, 0.0f);
		kaPlane plane;
		if ((side & 1) == 0) {
			normal[axis] = 1.0f;
			plane.Set(normal.x, normal.y, normal.z, -box.mins[axis]);
		} else {
			normal[axis] = -1.0f;
			plane.Set(normal.x, normal.y, normal.z, box.maxs[axis]);
		}
		return file.planeList.FindPlane(plane, 0.001f, 0.01f);
	}

	int Vertex(const kaVec3 &v) {
		const auto key = std::make_tuple(v.x, v.y, v.z);
		auto it = vertexMap.find(key);
		if (it != vertexMap.end()) {
			return it->second;
		}
		const int n = file.vertices.Append(v);
		vertexMap[key] = n;
		return n;
	}

	int Edge(int v0, int v1) {
		auto it = edgeMap.find(std::make_pair(std::min(v0, v1), std::max(v0, v1)));
		if (it != edgeMap.end()) {
			return file.edges[it->second].vertexNum[0] == v0 ? it->second : -it->second;
		}
		aasEdge_s edge;
		edge.vertexNum[0] = v0;
		edge.vertexNum[1] = v1;
		const int n = file.edges.Append(edge);
		edgeMap[std::make_pair(std::min(v0, v1), std::max(v0, v1))] = n;
		return n;
	}

	void AddArea(int areaNum, const Box &box) {
		aasArea_s area{};
		area.firstFace = file.faceIndex.Num();
		area.flags = static_cast<unsigned short>(box.flags);
		area.contents = static_cast<unsigned short>(box.contents);
		for (int side = 0; side < 6; side++) {
			const int planeNum = InwardPlane(box, side);
			const int axis = side / 2;
			const int u = (axis + 1) % 3;
			const int v = (axis + 2) % 3;
			const float at = (side & 1) ? box.maxs[axis] : box.mins[axis];
			const auto key = std::make_tuple(planeNum & ~1, box.mins[u], box.maxs[u], box.mins[v], box.maxs[v]);
			int faceNum;
			auto it = faceMap.find(key);
			if (it != faceMap.end()) {
				faceNum = it->second;
			} else {
				aasFace_s face{};
				face.planeNum = static_cast<unsigned short>(planeNum & ~1);
				face.firstEdge = file.edgeIndex.Num();
				face.numEdges = 4;
				if (axis == 2 && (side & 1) == 0 && (box.flags & AREA_FLOOR) != 0) {
					face.flags = FACE_FLOOR;
				}
				int corners[4];
				const float us[4] = {box.mins[u], box.maxs[u], box.maxs[u], box.mins[u]};
				const float vs[4] = {box.mins[v], box.mins[v], box.maxs[v], box.maxs[v]};
				for (int c = 0; c < 4; c++) {
					kaVec3 p;
					p[axis] = at;
					p[u] = us[c];
					p[v] = vs[c];
					corners[c] = Vertex(p);
				}
				for (int c = 0; c < 4; c++) {
					file.edgeIndex.Append(Edge(corners[c], corners[(c + 1) % 4]));
				}
				faceNum = file.faces.Append(face);
				faceMap[key] = faceNum;
			}
			// The area lies in front of its inward plane: in front of the face when that is the
			// face's own plane.
			const bool front = (planeNum & 1) == 0;
			if (front) {
				file.faces[faceNum].frontArea = static_cast<short>(areaNum);
			} else {
				file.faces[faceNum].backArea = static_cast<short>(areaNum);
			}
			file.faceIndex.Append(front ? faceNum : -faceNum);
		}
		area.numFaces = 6;
		file.areas.Append(area);
		file.areas[areaNum].travelFlags = file.AreaContentsTravelFlags(areaNum);
	}

	int NewNode(int planeNum) {
		aasNode_s node{};
		node.planeNum = static_cast<unsigned short>(planeNum);
		return file.nodes.Append(node);
	}

	int BuildTree(const std::vector<int> &list, const kaBounds &region) {
		if (list.empty()) {
			return 0;
		}
		if (list.size() == 1) {
			return CloseBox(list[0], region);
		}
		// The most even split on a plane no box crosses.
		int bestAxis = -1;
		float bestValue = 0.0f;
		size_t bestScore = list.size();
		for (int axis = 0; axis < 3; axis++) {
			for (int i : list) {
				for (float value : {boxes[i].mins[axis], boxes[i].maxs[axis]}) {
					size_t below = 0, above = 0;
					bool crosses = false;
					for (int j : list) {
						if (boxes[j].maxs[axis] <= value) {
							below++;
						} else if (boxes[j].mins[axis] >= value) {
							above++;
						} else {
							crosses = true;
						}
					}
					if (crosses || below == 0 || above == 0) {
						continue;
					}
					const size_t score = below > above ? below - above : above - below;
					if (score < bestScore) {
						bestScore = score;
						bestAxis = axis;
						bestValue = value;
					}
				}
			}
		}
		EXPECT_GE(bestAxis, 0) << "boxes that no plane separates";
		kaVec3 normal(0.0f, 0.0f, 0.0f);
		normal[bestAxis] = 1.0f;
		const int nodeNum = NewNode(file.planeList.FindPlane(kaPlane(normal.x, normal.y, normal.z, -bestValue), 0.001f, 0.01f));
		std::vector<int> front, back;
		for (int i : list) {
			(boxes[i].mins[bestAxis] >= bestValue ? front : back).push_back(i);
		}
		kaBounds frontRegion = region, backRegion = region;
		frontRegion[0][bestAxis] = bestValue;
		backRegion[1][bestAxis] = bestValue;
		const int frontChild = BuildTree(front, frontRegion);
		const int backChild = BuildTree(back, backRegion);
		file.nodes[nodeNum].children[0] = frontChild;
		file.nodes[nodeNum].children[1] = backChild;
		return nodeNum;
	}

	// A chain of the box's planes the region does not already enforce: inside goes on, outside is
	// solid.
	int CloseBox(int box, const kaBounds &region) {
		int first = -(box + 1);
		int previous = 0;
		for (int side = 0; side < 6; side++) {
			const int axis = side / 2;
			const bool enforced = (side & 1) ? boxes[box].maxs[axis] == region[1][axis]
			                                 : boxes[box].mins[axis] == region[0][axis];
			if (enforced) {
				continue;
			}
			const int nodeNum = NewNode(InwardPlane(boxes[box], side));
			file.nodes[nodeNum].children[0] = -(box + 1);
			file.nodes[nodeNum].children[1] = 0;
			if (previous != 0) {
				file.nodes[previous].children[0] = nodeNum;
			} else {
				first = nodeNum;
			}
			previous = nodeNum;
		}
		return first;
	}

	kaAASFileLocal &file;
	const std::vector<Box> &boxes;
	std::map<std::tuple<float, float, float>, int> vertexMap;
	std::map<std::pair<int, int>, int> edgeMap;
	std::map<std::tuple<int, float, float, float, float>, int> faceMap;
};

// Two equal boxes joined through the face x = 100.
const std::vector<Box> twoBoxes = {
	{kaVec3(0, 0, 0), kaVec3(100, 100, 100), WALK_FLOOR},
	{kaVec3(100, 0, 0), kaVec3(200, 100, 100), WALK_FLOOR},
};

// A floor box with a box of open air on top, beside a taller floor box.
const std::vector<Box> roomWithLoft = {
	{kaVec3(0, 0, 0), kaVec3(100, 100, 100), WALK_FLOOR},
	{kaVec3(100, 0, 0), kaVec3(200, 100, 150), WALK_FLOOR},
	{kaVec3(0, 0, 100), kaVec3(100, 100, 200), AREA_LADDER},
};

std::vector<Box> Grid(int nx, int ny, int nz, float size) {
	std::vector<Box> boxes;
	for (int z = 0; z < nz; z++) {
		for (int y = 0; y < ny; y++) {
			for (int x = 0; x < nx; x++) {
				const kaVec3 mins(x * size, y * size, z * size);
				boxes.push_back({mins, mins + kaVec3(size, size, size), z == 0 ? WALK_FLOOR : 0});
			}
		}
	}
	return boxes;
}

// The area whose face planes all hold the point, found without the tree; 0 when none does.
int AreaByFacePlanes(const kaAASFileLocal &file, const kaVec3 &p) {
	for (int a = 1; a < file.areas.Num(); a++) {
		const aasArea_s &area = file.areas[a];
		bool inside = area.numFaces > 0;
		for (int i = 0; i < area.numFaces && inside; i++) {
			const int f = file.faceIndex[area.firstFace + i];
			const kaPlane &plane = file.planeList[file.faces[std::abs(f)].planeNum ^ (f < 0 ? 1 : 0)];
			inside = plane.Distance(p) >= 0.0f;
		}
		if (inside) {
			return a;
		}
	}
	return 0;
}

class AASFileSampleTest : public LibTest {
protected:
	void Build(const std::vector<Box> &boxes) { BoxFileBuilder builder(file, boxes); }

	// Traces with room for eight areas.
	bool TraceLine(const kaVec3 &start, const kaVec3 &end, int blockFlags = 0, int getOutOfSolid = 0) {
		trace = aasTrace_s();
		trace.blockFlags = blockFlags;
		trace.getOutOfSolid = getOutOfSolid;
		trace.maxAreas = 8;
		trace.areaList = areaList;
		trace.pointList = pointList;
		return file.Trace(trace, start, end);
	}

	std::vector<int> Recorded() const { return std::vector<int>(areaList, areaList + trace.numAreas); }

	kaAASFileLocal file;
	aasTrace_s trace;
	int areaList[8] = {};
	kaVec3 pointList[8];
};

void ExpectVec(const kaVec3 &actual, const kaVec3 &expected, float eps = 1e-3f) {
	EXPECT_NEAR(actual.x, expected.x, eps);
	EXPECT_NEAR(actual.y, expected.y, eps);
	EXPECT_NEAR(actual.z, expected.z, eps);
}

TEST_F(AASFileSampleTest, PointAreaNumMatchesTheFacePlanes) {
	const std::vector<std::vector<Box>> worlds = {twoBoxes, roomWithLoft, Grid(3, 3, 2, 64.0f)};
	std::mt19937 rng(41);
	for (size_t w = 0; w < worlds.size(); w++) {
		kaAASFileLocal local;
		BoxFileBuilder builder(local, worlds[w]);
		kaBounds all;
		all.Clear();
		for (const Box &b : worlds[w]) {
			all.AddPoint(b.mins);
			all.AddPoint(b.maxs);
		}
		std::uniform_real_distribution<float> dx(all[0].x - 20, all[1].x + 20), dy(all[0].y - 20, all[1].y + 20),
			dz(all[0].z - 20, all[1].z + 20);
		int inside = 0;
		for (int i = 0; i < 2000; i++) {
			const kaVec3 p(dx(rng), dy(rng), dz(rng));
			const int expected = AreaByFacePlanes(local, p);
			inside += expected != 0;
			ASSERT_EQ(local.PointAreaNum(p), expected) << "world " << w << " point " << p.x << " " << p.y << " " << p.z;
		}
		EXPECT_GT(inside, 500) << "world " << w;
	}
}

TEST_F(AASFileSampleTest, PointOnANodePlaneTakesTheFrontChild) {
	Build(twoBoxes);
	// The root splits on x = 100 with its normal along +x, area 2 in front.
	ASSERT_EQ(file.planeList[file.nodes[1].planeNum].Normal(), kaVec3(1, 0, 0));
	EXPECT_EQ(file.PointAreaNum(kaVec3(100, 50, 50)), 2);
	EXPECT_EQ(file.PointAreaNum(kaVec3(99.99f, 50, 50)), 1);
}

TEST_F(AASFileSampleTest, CentresAndBounds) {
	Build(twoBoxes);
	ExpectVec(file.AreaCenter(1), kaVec3(50, 50, 50));
	ExpectVec(file.AreaCenter(2), kaVec3(150, 50, 50));
	const kaBounds b = file.AreaBounds(2);
	ExpectVec(b[0], kaVec3(100, 0, 0));
	ExpectVec(b[1], kaVec3(200, 100, 100));
	// The shared face lies between the two areas.
	const aasArea_s &area1 = file.areas[1];
	int shared = 0;
	for (int i = 0; i < area1.numFaces; i++) {
		const int f = std::abs(file.faceIndex[area1.firstFace + i]);
		if (file.faces[f].frontArea != 0 && file.faces[f].backArea != 0) {
			shared = f;
		}
	}
	ASSERT_NE(shared, 0);
	ExpectVec(file.FaceCenter(shared), kaVec3(100, 50, 50));
	ExpectVec(file.EdgeCenter(1), (file.vertices[file.edges[1].vertexNum[0]] + file.vertices[file.edges[1].vertexNum[1]]) * 0.5f);

	// The dummies have nothing to average or bound.
	ExpectVec(file.FaceCenter(0), kaVec3(0, 0, 0));
	ExpectVec(file.AreaCenter(0), kaVec3(0, 0, 0));
	EXPECT_TRUE(file.FaceBounds(0).IsCleared());
	EXPECT_TRUE(file.AreaBounds(0).IsCleared());

	const int v0 = file.vertices.Append(kaVec3(0, 0, 0));
	const int v1 = file.vertices.Append(kaVec3(10, -2, 4));
	const int e = file.edges.Append(aasEdge_s{{v0, v1}});
	for (int n : {e, -e}) {
		const kaBounds eb = file.EdgeBounds(n);
		ExpectVec(eb[0], kaVec3(0, -2, 0), 0.0f);
		ExpectVec(eb[1], kaVec3(10, 0, 4), 0.0f);
	}
}

// Calls between queries go through the slots, so a derived file sees its own answers used.
TEST_F(AASFileSampleTest, QueriesCallEachOtherThroughTheSlots) {
	class Shifted : public kaAASFileLocal {
	public:
		kaVec3 FaceCenter(int) const override { return kaVec3(1, 2, 3); }
	};
	Shifted shifted;
	BoxFileBuilder builder(shifted, twoBoxes);
	ExpectVec(shifted.AreaCenter(1), kaVec3(1, 2, 3));
	const kaAASFile &base = shifted;
	ExpectVec(base.AreaCenter(2), kaVec3(1, 2, 3));
}

TEST_F(AASFileSampleTest, TraceAcrossBothAreasRecordsThemInOrder) {
	Build(twoBoxes);
	const kaVec3 start(50, 50, 50), end(150, 50, 50);
	EXPECT_FALSE(TraceLine(start, end));
	EXPECT_EQ(Recorded(), (std::vector<int>{1, 2}));
	EXPECT_EQ(trace.lastAreaNum, 2);
	EXPECT_EQ(trace.blockingAreaNum, 0);
	EXPECT_EQ(trace.fraction, 1.0f);
	ExpectVec(trace.endPos, end, 0.0f);
	EXPECT_EQ(trace.planeNum, 0);
	ExpectVec(pointList[0], start, 0.0f);
	// Area 2 is entered 0.125 short of the plane between them.
	ExpectVec(pointList[1], kaVec3(99.875f, 50, 50));

	// And back the other way.
	EXPECT_FALSE(TraceLine(end, start));
	EXPECT_EQ(Recorded(), (std::vector<int>{2, 1}));
	ExpectVec(pointList[1], kaVec3(100.125f, 50, 50));

	// A line that stays in one area.
	EXPECT_FALSE(TraceLine(kaVec3(10, 10, 10), kaVec3(90, 90, 90)));
	EXPECT_EQ(Recorded(), (std::vector<int>{1}));
	EXPECT_EQ(trace.fraction, 1.0f);
}

// Random lines inside a solid block of boxes: every area the sampled line stays in for a while is
// recorded in order, and nothing recorded lies off the line.
TEST_F(AASFileSampleTest, TraceListsTheAreasAlongRandomLines) {
	const std::vector<Box> grid = Grid(4, 4, 2, 64.0f);
	Build(grid);
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> dxy(1, 255), dz(1, 127);
	std::vector<int> longList(64);
	std::vector<kaVec3> longPoints(64);
	for (int t = 0; t < 300; t++) {
		const kaVec3 start(dxy(rng), dxy(rng), dz(rng)), end(dxy(rng), dxy(rng), dz(rng));
		aasTrace_s tr;
		tr.maxAreas = 64;
		tr.areaList = longList.data();
		tr.pointList = longPoints.data();
		ASSERT_FALSE(file.Trace(tr, start, end)) << t;
		const std::vector<int> recorded(longList.begin(), longList.begin() + tr.numAreas);

		std::vector<int> sampled;
		int run = 0, current = 0;
		const float length = (end - start).Length();
		const int steps = std::max(1, static_cast<int>(length / 0.05f));
		for (int s = 0; s <= steps; s++) {
			const int a = AreaByFacePlanes(file, start + (end - start) * (static_cast<float>(s) / steps));
			if (a == current) {
				run++;
			} else {
				current = a;
				run = 1;
			}
			// Runs shorter than a unit may graze a corner that the trace's epsilons skip.
			if (run == 20 && (sampled.empty() || sampled.back() != a)) {
				sampled.push_back(a);
			}
		}
		size_t k = 0;
		for (int a : recorded) {
			if (k < sampled.size() && sampled[k] == a) {
				k++;
			}
		}
		EXPECT_EQ(k, sampled.size()) << "trace " << t;
		for (int i = 0; i < tr.numAreas; i++) {
			const Box &b = grid[recorded[i] - 1];
			const kaBounds near(b.mins - kaVec3(0.25f, 0.25f, 0.25f), b.maxs + kaVec3(0.25f, 0.25f, 0.25f));
			EXPECT_TRUE(near.ContainsPoint(longPoints[i])) << "trace " << t << " entry " << i;
		}
		ASSERT_GT(tr.lastAreaNum, 0) << t;
		const Box &last = grid[tr.lastAreaNum - 1];
		EXPECT_TRUE(kaBounds(last.mins - kaVec3(0.25f, 0.25f, 0.25f), last.maxs + kaVec3(0.25f, 0.25f, 0.25f)).ContainsPoint(end))
			<< t;
	}
}

// Lines into walls and into blocked areas, each way along each axis: the plane reported faces
// the start and lies 0.125 beyond the stop.
TEST_F(AASFileSampleTest, BlockedTraceStopsOnAPlaneFacingTheStart) {
	Build(twoBoxes);
	struct Case {
		kaVec3 start, end;
		int blockingArea;
		int lastArea;
	};
	const Case cases[] = {
		{kaVec3(50, 50, 50), kaVec3(-50, 50, 50), 0, 1},
		{kaVec3(150, 50, 50), kaVec3(250, 50, 50), 0, 2},
		{kaVec3(50, 50, 50), kaVec3(50, -50, 50), 0, 1},
		{kaVec3(50, 50, 50), kaVec3(50, 150, 50), 0, 1},
		{kaVec3(150, 50, 50), kaVec3(150, 50, -50), 0, 2},
		{kaVec3(150, 50, 50), kaVec3(150, 50, 150), 0, 2},
		{kaVec3(20, 50, 50), kaVec3(180, 50, 110), 0, 2},
	};
	for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		const Case &k = cases[c];
		EXPECT_TRUE(TraceLine(k.start, k.end)) << c;
		EXPECT_EQ(trace.blockingAreaNum, k.blockingArea) << c;
		EXPECT_EQ(trace.lastAreaNum, k.lastArea) << c;
		const kaPlane &plane = file.planeList[trace.planeNum];
		EXPECT_LT(plane.Normal() * (k.end - k.start), 0.0f) << c;
		EXPECT_NEAR(plane.Distance(trace.endPos), 0.125f, 1e-3f) << c;
		EXPECT_NEAR(trace.fraction, (trace.endPos - k.start).Length() / (k.end - k.start).Length(), 1e-5f) << c;
		EXPECT_GT(trace.fraction, 0.0f) << c;
		EXPECT_LT(trace.fraction, 1.0f) << c;
	}

	// A blocking area stops the line where it would enter, on either side of the plane between.
	file.areas[2].flags |= AREA_LADDER;
	for (const auto &ends : {std::make_pair(kaVec3(50, 50, 50), kaVec3(150, 50, 50)),
	                         std::make_pair(kaVec3(150, 50, 50), kaVec3(50, 50, 50))}) {
		const bool startsInBlocked = ends.first.x > 100;
		EXPECT_TRUE(TraceLine(ends.first, ends.second, AREA_LADDER));
		EXPECT_EQ(trace.blockingAreaNum, 2);
		if (startsInBlocked) {
			// Blocked at once: nothing entered, nothing travelled.
			EXPECT_EQ(trace.lastAreaNum, 0);
			EXPECT_EQ(trace.fraction, 0.0f);
			ExpectVec(trace.endPos, ends.first, 0.0f);
			continue;
		}
		EXPECT_EQ(trace.lastAreaNum, 1);
		ExpectVec(trace.endPos, kaVec3(99.875f, 50, 50));
		EXPECT_NEAR(trace.fraction, 0.49875f, 1e-5f);
		EXPECT_LT(file.planeList[trace.planeNum].Normal() * (ends.second - ends.first), 0.0f);
	}
	// The same through the area's travel flags.
	file.areas[2].flags &= ~AREA_LADDER;
	trace = aasTrace_s();
	trace.blockTravelFlags = TFL_AIR;
	EXPECT_TRUE(file.Trace(trace, kaVec3(150, 50, 50), kaVec3(50, 50, 50)));
	EXPECT_EQ(trace.blockingAreaNum, 2);
}

TEST_F(AASFileSampleTest, MaxAreasTruncatesTheListsButNotLastAreaNum) {
	Build(Grid(4, 1, 1, 64.0f));
	for (int maxAreas : {0, 1, 2, 4, 8}) {
		int areasOut[9];
		kaVec3 pointsOut[9];
		std::fill(areasOut, areasOut + 9, -7);
		trace = aasTrace_s();
		trace.maxAreas = maxAreas;
		trace.areaList = areasOut;
		trace.pointList = pointsOut;
		EXPECT_FALSE(file.Trace(trace, kaVec3(10, 32, 32), kaVec3(250, 32, 32)));
		const int expected = std::min(maxAreas, 4);
		EXPECT_EQ(trace.numAreas, expected) << maxAreas;
		EXPECT_EQ(trace.lastAreaNum, 4) << maxAreas;
		for (int i = 0; i < expected; i++) {
			EXPECT_EQ(areasOut[i], i + 1) << maxAreas;
		}
		EXPECT_EQ(areasOut[expected], -7) << "written past maxAreas " << maxAreas;
	}
	// Lists may be absent.
	trace = aasTrace_s();
	trace.maxAreas = 4;
	EXPECT_FALSE(file.Trace(trace, kaVec3(10, 32, 32), kaVec3(250, 32, 32)));
	EXPECT_EQ(trace.numAreas, 4);
}

TEST_F(AASFileSampleTest, TraceFromSolid) {
	Build(twoBoxes);
	const kaVec3 start(-50, 50, 50), end(150, 50, 50);

	EXPECT_TRUE(TraceLine(start, end));
	EXPECT_EQ(trace.fraction, 0.0f);
	ExpectVec(trace.endPos, start, 0.0f);
	EXPECT_EQ(trace.blockingAreaNum, 0);
	EXPECT_EQ(trace.lastAreaNum, 0);
	EXPECT_EQ(trace.numAreas, 0);

	EXPECT_FALSE(TraceLine(start, end, 0, 1));
	EXPECT_EQ(Recorded(), (std::vector<int>{1, 2}));
	ExpectVec(pointList[0], kaVec3(-0.125f, 50, 50));
	EXPECT_EQ(trace.fraction, 1.0f);
	ExpectVec(trace.endPos, end, 0.0f);

	// Out of solid and into a wall: the stop counts from the real start.
	EXPECT_TRUE(TraceLine(start, kaVec3(250, 50, 50), 0, 1));
	EXPECT_EQ(trace.lastAreaNum, 2);
	ExpectVec(trace.endPos, kaVec3(199.875f, 50, 50));
	EXPECT_NEAR(trace.fraction, 249.875f / 300.0f, 1e-5f);

	// Never leaving solid.
	for (int getOut : {0, 1}) {
		EXPECT_EQ(TraceLine(kaVec3(-50, 50, 50), kaVec3(-50, 50, 150), 0, getOut), getOut == 0);
		EXPECT_EQ(trace.fraction, 0.0f);
		ExpectVec(trace.endPos, kaVec3(-50, 50, 50), 0.0f);
		EXPECT_EQ(trace.lastAreaNum, 0);
	}
}

// A chain of nodes, each splitting off a further piece of the line on its near side, so every
// level holds one more entry on the trace stack.
void BuildDeepChain(kaAASFileLocal &file, int depth) {
	file.areas.Append(aasArea_s{});
	file.areas.Append(aasArea_s{});
	file.nodes.Append(aasNode_s{});
	for (int k = 1; k <= depth; k++) {
		aasNode_s node{};
		node.planeNum = static_cast<unsigned short>(
			file.planeList.FindPlane(kaPlane(1, 0, 0, -(300.0f - k)), 0.001f, 0.01f));
		node.children[0] = -1;
		node.children[1] = k < depth ? k + 1 : -1;
		file.nodes.Append(node);
	}
}

TEST_F(AASFileSampleTest, TraceStackOverflowGivesUpWithoutAnError) {
	kaAASFileLocal fits;
	BuildDeepChain(fits, 126);
	aasTrace_s tr;
	EXPECT_FALSE(fits.Trace(tr, kaVec3(0, 0, 0), kaVec3(300, 0, 0)));
	EXPECT_EQ(tr.lastAreaNum, 1);
	EXPECT_EQ(tr.fraction, 1.0f);

	for (int depth : {127, 200}) {
		SCOPED_TRACE(depth);
		kaAASFileLocal deep;
		BuildDeepChain(deep, depth);
		// A line that splits nothing walks the same tree without trouble.
		EXPECT_FALSE(deep.Trace(tr, kaVec3(0, 0, 0), kaVec3(50, 0, 0)));
		EXPECT_EQ(tr.fraction, 1.0f);
		// The overflowing one reports that it got nowhere.
		EXPECT_FALSE(deep.Trace(tr, kaVec3(0, 0, 0), kaVec3(300, 0, 0)));
		EXPECT_EQ(tr.fraction, 0.0f);
		ExpectVec(tr.endPos, kaVec3(0, 0, 0), 0.0f);
	}
	EXPECT_TRUE(Common().errors.empty());
}

TEST_F(AASFileSampleTest, PlaceholderAnswersZero) {
	kaAASFileLocal empty;
	kaAASFileLocal dummies;
	dummies.edges.Append(aasEdge_s{});
	dummies.faces.Append(aasFace_s{});
	dummies.areas.Append(aasArea_s{});
	dummies.nodes.Append(aasNode_s{});
	dummies.areas[0].ceiling = 5.0f;
	for (kaAASFileLocal *f : {&empty, &dummies}) {
		const kaVec3 p(10, 20, 30);
		const kaBounds box(kaVec3(-16, -16, 0), kaVec3(16, 16, 64));
		EXPECT_EQ(f->PointAreaNum(p), 0);
		EXPECT_EQ(f->BoundsReachableAreaNum(box, -1, 0), 0);
		EXPECT_EQ(f->PointReachableAreaNum(p, box, -1, 0), 0);
		kaVec3 pushed = p;
		EXPECT_EQ(f->PushPointIntoAreaNum(1, pushed), 0);
		ExpectVec(pushed, p, 0.0f);
		ExpectVec(f->AreaCenter(1), kaVec3(0, 0, 0), 0.0f);
		ExpectVec(f->FaceCenter(1), kaVec3(0, 0, 0), 0.0f);
		ExpectVec(f->EdgeCenter(1), kaVec3(0, 0, 0), 0.0f);
		EXPECT_TRUE(f->AreaBounds(1).IsCleared());
		EXPECT_TRUE(f->FaceBounds(1).IsCleared());
		EXPECT_TRUE(f->EdgeBounds(-1).IsCleared());
		ExpectVec(f->AreaReachableGoal(1), kaVec3(0, 0, 0), 0.0f);

		aasTrace_s tr;
		EXPECT_TRUE(f->Trace(tr, p, kaVec3(100, 20, 30)));
		EXPECT_EQ(tr.fraction, 0.0f);
		EXPECT_EQ(tr.lastAreaNum, 0);
		EXPECT_EQ(tr.blockingAreaNum, 0);
		ExpectVec(tr.endPos, p, 0.0f);
		tr.getOutOfSolid = 1;
		EXPECT_FALSE(f->Trace(tr, p, kaVec3(100, 20, 30)));
		EXPECT_EQ(tr.fraction, 0.0f);

		f->FinishAreas();
	}
	EXPECT_EQ(empty.areas.Num(), 0);
	EXPECT_EQ(dummies.areas[0].ceiling, 0.0f);
	EXPECT_TRUE(dummies.areas[0].bounds.IsCleared());
	ExpectVec(dummies.areas[0].center, kaVec3(0, 0, 0), 0.0f);
}

TEST_F(AASFileSampleTest, PointReachableAreaNum) {
	Build(roomWithLoft);
	const kaBounds search(kaVec3(-30, -30, -30), kaVec3(30, 30, 30));
	struct Case {
		kaVec3 origin;
		int areaFlags;
		int excludeTravelFlags;
		int expected;
	};
	const Case cases[] = {
		{kaVec3(50, 50, 50), AREA_FLOOR, 0, 1},          // inside a usable area
		{kaVec3(150, 50, 120), AREA_FLOOR, 0, 2},
		{kaVec3(50, 50, -10), AREA_FLOOR, 0, 1},         // in solid under it: the upward trace
		{kaVec3(50, 50, 120), AREA_FLOOR, 0, 1},         // in the loft: the downward trace
		{kaVec3(90, 50, 160), AREA_FLOOR, 0, 2},         // the loft beside it: the widening search
		{kaVec3(50, 50, 180), AREA_FLOOR, 0, 0},         // out of reach of both
		{kaVec3(50, 50, 120), AREA_LADDER, 0, 3},        // the loft itself
		{kaVec3(-20, 50, 50), AREA_FLOOR, 0, 1},         // beside it: the widening search
		{kaVec3(-20, 50, 50), AREA_FLOOR, TFL_AIR, 0},   // excluded
		{kaVec3(-60, 50, 50), AREA_FLOOR, 0, 0},         // beyond the search bounds
		{kaVec3(50, 50, 50), 0x4000, 0, 0},              // no area has the flag
	};
	for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); c++) {
		const Case &k = cases[c];
		EXPECT_EQ(file.PointReachableAreaNum(k.origin, search, k.areaFlags, k.excludeTravelFlags), k.expected) << c;
	}
}

TEST_F(AASFileSampleTest, BoundsReachableAreaNumSearchesTheBackSideFirst) {
	Build(twoBoxes);
	const kaBounds across(kaVec3(90, 40, 40), kaVec3(110, 60, 60));
	EXPECT_EQ(file.BoundsReachableAreaNum(across, AREA_FLOOR, 0), 1);
	file.areas[2].flags |= AREA_LADDER;
	EXPECT_EQ(file.BoundsReachableAreaNum(across, AREA_LADDER, 0), 2);
	// Within the epsilon of the plane counts as touching both.
	EXPECT_EQ(file.BoundsReachableAreaNum(kaBounds(kaVec3(100.05f, 40, 40), kaVec3(110, 60, 60)), AREA_FLOOR, 0), 1);
	EXPECT_EQ(file.BoundsReachableAreaNum(kaBounds(kaVec3(100.5f, 40, 40), kaVec3(110, 60, 60)), AREA_FLOOR, 0), 2);
	EXPECT_EQ(file.BoundsReachableAreaNum(kaBounds(kaVec3(300, 40, 40), kaVec3(310, 60, 60)), AREA_FLOOR, 0), 0);
	EXPECT_EQ(file.BoundsReachableAreaNum(across, AREA_FLOOR, TFL_AIR), 0);
}

TEST_F(AASFileSampleTest, PushPointIntoArea) {
	Build(twoBoxes);
	kaVec3 p(-50, 150, 50);
	EXPECT_EQ(file.PushPointIntoAreaNum(1, p), 1);
	ExpectVec(p, kaVec3(0, 100, 50), 0.0f);
	kaVec3 inside(20, 30, 40);
	file.PushPointIntoAreaNum(1, inside);
	ExpectVec(inside, kaVec3(20, 30, 40), 0.0f);
}

TEST_F(AASFileSampleTest, FinishAreasSetsGoalsBoundsAndCeilings) {
	Build(roomWithLoft);
	file.FinishAreas();
	// Walkable areas: 0.125 above the floor under the middle of their floor faces.
	ExpectVec(file.areas[1].center, kaVec3(50, 50, 0.125f));
	ExpectVec(file.areas[2].center, kaVec3(150, 50, 0.125f));
	// Any other area: its centre.
	ExpectVec(file.areas[3].center, kaVec3(50, 50, 150));
	ExpectVec(file.areas[0].center, kaVec3(0, 0, 0), 0.0f);

	ExpectVec(file.areas[2].bounds[0], kaVec3(100, 0, 0), 0.0f);
	ExpectVec(file.areas[2].bounds[1], kaVec3(200, 100, 150), 0.0f);
	EXPECT_TRUE(file.areas[0].bounds.IsCleared());

	// The floor area under the loft ends where the loft begins, not at the loft's roof.
	EXPECT_NEAR(file.areas[1].ceiling, 99.875f, 1e-3f);
	// Nothing above: the roof, 0.125 short.
	EXPECT_NEAR(file.areas[2].ceiling, 149.875f, 1e-3f);
	// Not a floor area: the highest point inside it.
	EXPECT_EQ(file.areas[3].ceiling, 200.0f);
	EXPECT_EQ(file.areas[0].ceiling, 131072.0f);
}

TEST_F(AASFileSampleTest, ReachableGoal) {
	const std::vector<Box> boxes = {
		{kaVec3(0, 0, 0), kaVec3(100, 100, 100), WALK_FLOOR},
		{kaVec3(0, 0, -2000), kaVec3(100, 100, 0), WALK_FLOOR},   // a deep shaft under the floor
		{kaVec3(100, 0, 0), kaVec3(200, 100, 100), WALK_FLOOR | AREA_LIQUID, AREACONTENTS_WATER},
		{kaVec3(200, 0, 0), kaVec3(300, 100, 100), 0},   // not reachable
	};
	Build(boxes);
	// The drop never meets solid: its end.
	ExpectVec(file.AreaReachableGoal(1), kaVec3(50, 50, -1023));
	ExpectVec(file.AreaReachableGoal(3), kaVec3(150, 50, 50));
	ExpectVec(file.AreaReachableGoal(4), kaVec3(250, 50, 50));
	EXPECT_EQ(file.AreaContentsTravelFlags(3), TFL_WATER);
	EXPECT_EQ(file.AreaContentsTravelFlags(1), TFL_AIR);
	// A walkable area with no floor face drops from 1 unit above the origin.
	file.areas[4].flags |= AREA_REACHABLE_FLY;
	ExpectVec(file.AreaReachableGoal(4), kaVec3(0, 0, 1 - 1024.0f));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
