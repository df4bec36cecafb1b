#pragma once

// A navigation file of 10,000 box areas generated in code, shared by the query and the file
// benchmarks: a 50 x 50 x 4 grid of 64-unit cells filling a solid block, filed into a balanced
// node tree as a map compiler would split it. Each cell has its own six faces with their corner
// edges and vertices; the bottom layer is floor, linked by walking to its four neighbours, and a
// few floor cells carry a special link with key-values. One cluster holds every area.
//
// The queries never look at the links, the edges or the routing, so these shape the file's text
// and nothing that the query benchmarks measure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>

#include "collision/aas/AASFile_local.h"

const int NX = 50;
const int NY = 50;
const int NZ = 4;
const float CELL = 64.0f;
// One floor cell in this many carries a special link.
const int SPECIAL_LINK_SPACING = 97;

inline int CellArea(int x, int y, int z) {
	return 1 + x + y * NX + z * NX * NY;
}

class GridFile {
public:
	GridFile() {
		file.edges.Append(aasEdge_s{});
		for (int z = 0; z <= NZ; z++) {
			for (int y = 0; y <= NY; y++) {
				for (int x = 0; x <= NX; x++) {
					file.vertices.Append(kaVec3(x * CELL, y * CELL, z * CELL));
				}
			}
		}
		file.faces.Append(aasFace_s{});
		file.areas.Append(aasArea_s{});
		file.nodes.Append(aasNode_s{});
		for (int z = 0; z < NZ; z++) {
			for (int y = 0; y < NY; y++) {
				for (int x = 0; x < NX; x++) {
					AddArea(x, y, z);
				}
			}
		}
		const int lo[3] = {0, 0, 0};
		const int hi[3] = {NX, NY, NZ};
		Build(lo, hi);
		AddLinks();
		AddCluster();
	}

	kaAASFileLocal file;

private:
	// The plane of cell boundary i on an axis, facing +axis or -axis.
	int AxisPlane(int axis, int i, bool positive) {
		kaVec3 n(0.0f, 0.0f, 0.0f);
		n[axis] = positive ? 1.0f : -1.0f;
		const float at = i * CELL;
		return file.planeList.FindPlane(kaPlane(n.x, n.y, n.z, positive ? -at : at), 0.001f, 0.01f);
	}

	static int VertexNum(const int corner[3]) {
		return corner[0] + corner[1] * (NX + 1) + corner[2] * (NX + 1) * (NY + 1);
	}

	// The signed number of the edge from vertex a to vertex b; neighbouring faces share it.
	int EdgeNum(int a, int b) {
		const uint64_t key = a < b ? (static_cast<uint64_t>(a) << 32 | static_cast<uint32_t>(b))
		                           : (static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(a));
		auto it = edgeNums.find(key);
		if (it == edgeNums.end()) {
			aasEdge_s edge{};
			edge.vertexNum[0] = a;
			edge.vertexNum[1] = b;
			it = edgeNums.emplace(key, file.edges.Append(edge)).first;
		}
		return file.edges[it->second].vertexNum[0] == a ? it->second : -it->second;
	}

	// The area of the cell beside this one across a side, 0 outside the block.
	static int Neighbour(const int cell[3], int axis, bool minSide) {
		const int n[3] = {NX, NY, NZ};
		int next[3] = {cell[0], cell[1], cell[2]};
		next[axis] += minSide ? -1 : 1;
		if (next[axis] < 0 || next[axis] >= n[axis]) {
			return 0;
		}
		return CellArea(next[0], next[1], next[2]);
	}

	void AddArea(int x, int y, int z) {
		const int cell[3] = {x, y, z};
		const int areaNum = CellArea(x, y, z);
		aasArea_s area{};
		area.firstFace = file.faceIndex.Num();
		area.numFaces = 6;
		area.flags = static_cast<unsigned short>(z == 0 ? AREA_FLOOR | AREA_REACHABLE_WALK : AREA_REACHABLE_FLY);
		area.travelFlags = TFL_AIR;
		for (int side = 0; side < 6; side++) {
			const int axis = side / 2;
			const bool minSide = (side & 1) == 0;
			// Facing into the cell.
			const int planeNum = AxisPlane(axis, cell[axis] + (minSide ? 0 : 1), minSide);
			aasFace_s face{};
			face.planeNum = static_cast<unsigned short>(planeNum & ~1);
			face.flags = static_cast<unsigned short>(axis == 2 && minSide && z == 0 ? FACE_FLOOR : 0);
			// The cell lies in front of its face when the face's plane faces into it.
			const int other = Neighbour(cell, axis, minSide);
			face.frontArea = static_cast<short>((planeNum & 1) == 0 ? areaNum : other);
			face.backArea = static_cast<short>((planeNum & 1) == 0 ? other : areaNum);
			AddFaceEdges(face, cell, axis, minSide);
			const int faceNum = file.faces.Append(face);
			file.faceIndex.Append((planeNum & 1) ? -faceNum : faceNum);
		}
		file.areas.Append(area);
	}

	// The four corner edges of a side, round the face's plane normal.
	void AddFaceEdges(aasFace_s &face, const int cell[3], int axis, bool minSide) {
		const int u = (axis + 1) % 3;
		const int v = (axis + 2) % 3;
		const int square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		const bool reversed = file.planeList[face.planeNum].Normal()[axis] < 0.0f;
		int corners[4];
		for (int i = 0; i < 4; i++) {
			const int k = reversed ? 3 - i : i;
			int corner[3] = {cell[0], cell[1], cell[2]};
			corner[axis] += minSide ? 0 : 1;
			corner[u] += square[k][0];
			corner[v] += square[k][1];
			corners[i] = VertexNum(corner);
		}
		face.firstEdge = file.edgeIndex.Num();
		face.numEdges = 4;
		for (int i = 0; i < 4; i++) {
			file.edgeIndex.Append(EdgeNum(corners[i], corners[(i + 1) % 4]));
		}
	}

	// Halves the longest side of the block of cells; one cell closes itself against the solid
	// outside with the planes no split has set.
	int Build(const int lo[3], const int hi[3]) {
		int axis = 0;
		for (int i = 1; i < 3; i++) {
			if (hi[i] - lo[i] > hi[axis] - lo[axis]) {
				axis = i;
			}
		}
		if (hi[axis] - lo[axis] == 1) {
			return CloseCell(lo);
		}
		const int mid = (lo[axis] + hi[axis]) / 2;
		aasNode_s node{};
		node.planeNum = static_cast<unsigned short>(AxisPlane(axis, mid, true));
		const int nodeNum = file.nodes.Append(node);
		int frontLo[3] = {lo[0], lo[1], lo[2]};
		int backHi[3] = {hi[0], hi[1], hi[2]};
		frontLo[axis] = mid;
		backHi[axis] = mid;
		const int front = Build(frontLo, hi);
		const int back = Build(lo, backHi);
		file.nodes[nodeNum].children[0] = front;
		file.nodes[nodeNum].children[1] = back;
		return nodeNum;
	}

	int CloseCell(const int cell[3]) {
		const int n[3] = {NX, NY, NZ};
		const int area = CellArea(cell[0], cell[1], cell[2]);
		int first = -area;
		int previous = 0;
		for (int axis = 0; axis < 3; axis++) {
			for (const bool minSide : {true, false}) {
				if (minSide ? cell[axis] != 0 : cell[axis] != n[axis] - 1) {
					continue;
				}
				aasNode_s node{};
				node.planeNum = static_cast<unsigned short>(AxisPlane(axis, cell[axis] + (minSide ? 0 : 1), minSide));
				node.children[0] = -area;
				const int nodeNum = file.nodes.Append(node);
				if (previous != 0) {
					file.nodes[previous].children[0] = nodeNum;
				} else {
					first = nodeNum;
				}
				previous = nodeNum;
			}
		}
		return first;
	}

	// Links are kept in the order they are made.
	void AppendLink(int areaNum, kaReachability *reach, kaReachability *&last) {
		reach->fromAreaNum = static_cast<short>(areaNum);
		if (last == nullptr) {
			file.areas[areaNum].reach = reach;
		} else {
			last->next = reach;
		}
		last = reach;
	}

	// A walk across each floor boundary, from a point along the shared floor edge a step into the
	// neighbour, and now and then a special link to a floor cell across the map.
	void AddLinks() {
		std::mt19937 rng(4141);
		std::uniform_real_distribution<float> along(0.125f, 0.875f);
		const float step = 16.0f;
		int floorCell = 0;
		for (int y = 0; y < NY; y++) {
			for (int x = 0; x < NX; x++, floorCell++) {
				const int cell[3] = {x, y, 0};
				const int areaNum = CellArea(x, y, 0);
				kaReachability *last = nullptr;
				for (int axis = 0; axis < 2; axis++) {
					for (const bool minSide : {true, false}) {
						const int to = Neighbour(cell, axis, minSide);
						if (to == 0) {
							continue;
						}
						const int u = 1 - axis;
						int a[3] = {cell[0], cell[1], 0};
						a[axis] += minSide ? 0 : 1;
						int b[3] = {a[0], a[1], 0};
						b[u] += 1;
						kaReachability *reach = new kaReachability;
						reach->travelType = TFL_WALK;
						reach->toAreaNum = static_cast<short>(to);
						reach->start[axis] = a[axis] * CELL;
						reach->start[u] = (cell[u] + along(rng)) * CELL;
						reach->start.z = 0.0f;
						reach->end = reach->start;
						reach->end[axis] += minSide ? -step : step;
						reach->edgeNum = std::abs(EdgeNum(VertexNum(a), VertexNum(b)));
						reach->travelTime = static_cast<unsigned short>(step);
						AppendLink(areaNum, reach, last);
					}
				}
				if (floorCell % SPECIAL_LINK_SPACING == 0) {
					const int tx = (x + NX / 2) % NX;
					const int ty = (y + NY / 2) % NY;
					kaReachability_Special *reach = new kaReachability_Special;
					reach->travelType = TFL_SPECIAL;
					reach->toAreaNum = static_cast<short>(CellArea(tx, ty, 0));
					reach->start.Set((x + along(rng)) * CELL, (y + along(rng)) * CELL, 0.0f);
					reach->end.Set((tx + along(rng)) * CELL, (ty + along(rng)) * CELL, 0.0f);
					reach->edgeNum = 0;
					reach->travelTime = static_cast<unsigned short>((reach->end - reach->start).Length());
					char text[64];
					std::snprintf(text, sizeof(text), "teleporter_%d", floorCell);
					reach->dict.Set("name", text);
					std::snprintf(text, sizeof(text), "teleporter_%d_exit", floorCell);
					reach->dict.Set("target", text);
					reach->dict.Set("classname", "info_aas_special");
					AppendLink(areaNum, reach, last);
				}
			}
		}
		file.LinkReversedReachability();
	}

	// The routing a file without portals has: every area in cluster 1.
	void AddCluster() {
		file.DeleteClusters();
		aasCluster_s cluster{};
		for (int i = 1; i < file.areas.Num(); i++) {
			aasArea_s &area = file.areas[i];
			area.cluster = 1;
			area.clusterAreaNum = static_cast<short>(cluster.numAreas++);
			if ((area.flags & AREA_REACHABLE_WALK) != 0) {
				cluster.numReachableAreas++;
			}
		}
		file.clusters.Append(cluster);
	}

	std::unordered_map<uint64_t, int> edgeNums;
};
