#include <cstdint>
#include <vector>

#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"

/*
==============================================================
	Upkeep of a navigation file while the compilers build it: emptying
	sections, freeing links and routing data, compacting the geometry,
	and the size and routing figures.
==============================================================
*/

namespace {

// The element an index entry names, or -1 when it lies outside a section of count elements.
int ReferencedElement(int64_t reference, int count) {
	const int64_t element = reference < 0 ? -reference : reference;
	return element < count ? static_cast<int>(element) : -1;
}

// Whether positions first .. first + num - 1 all lie in a list of count entries.
bool RangeInside(int first, int num, int count) {
	return first >= 0 && num >= 0 && static_cast<int64_t>(first) + num <= count;
}

} // namespace

void kaAASFileLocal::ClearTactical() {
	for (int i = 0; i < areas.Num(); i++) {
		areas[i].numFeatures = 0;
		areas[i].firstFeature = 0;
	}
	featureIndex.Clear();
	features.Clear();
}

void kaAASFileLocal::Clear() {
	planeList.Clear();
	vertices.Clear();
	edges.Clear();
	edgeIndex.Clear();
	faces.Clear();
	faceIndex.Clear();
	areas.Clear();
	nodes.Clear();
	portals.Clear();
	portalIndex.Clear();
	clusters.Clear();
	featureIndex.Clear();
	features.Clear();
	for (bool &dummy : dummySections) {
		dummy = false;
	}
}

void kaAASFileLocal::DeleteReachabilities() {
	for (int i = 0; i < areas.Num(); i++) {
		kaReachability *reach = areas[i].reach;
		while (reach != nullptr) {
			kaReachability *next = reach->next;
			AAS_FreeReachability(reach);
			reach = next;
		}
		areas[i].reach = nullptr;
		areas[i].reverseReach = nullptr;
	}
}

void kaAASFileLocal::DeleteClusters() {
	portals.Clear();
	portalIndex.Clear();
	clusters.Clear();

	// The cluster builder numbers from 1: entry 0 of both is a dummy.
	const aasPortal_s portal = {};
	portals.Append(portal);
	const aasCluster_s cluster = {};
	clusters.Append(cluster);
}

void kaAASFileLocal::LinkReversedReachability() {
	for (int i = 0; i < areas.Num(); i++) {
		for (kaReachability *reach = areas[i].reach; reach != nullptr; reach = reach->next) {
			const int target = reach->toAreaNum;
			// A link into no area has no list to join.
			if (target < 0 || target >= areas.Num()) {
				continue;
			}
			reach->reverseNext = areas[target].reverseReach;
			areas[target].reverseReach = reach;
		}
	}
}

void kaAASFileLocal::Optimize() {
	const int numVertices = vertices.Num();
	const int numEdges = edges.Num();
	const int numFaces = faces.Num();

	// Vertex numbers start at 0; new edge and face numbers start at 1, so 0 means "not kept yet".
	std::vector<int> vertexRemap(static_cast<size_t>(numVertices), -1);
	std::vector<int> edgeRemap(static_cast<size_t>(numEdges), 0);
	std::vector<int> faceRemap(static_cast<size_t>(numFaces), 0);

	kaList<kaVec3> newVertices(vertices.GetGrowthStep());
	kaList<aasEdge_s> newEdges(edges.GetGrowthStep());
	kaList<int> newEdgeIndex(edgeIndex.GetGrowthStep());
	kaList<aasFace_s> newFaces(faces.GetGrowthStep());
	kaList<int> newFaceIndex(faceIndex.GetGrowthStep());
	newVertices.Resize(numVertices);
	newEdges.Resize(numEdges > 1 ? numEdges : 1);
	newEdgeIndex.Resize(edgeIndex.Num());
	newFaces.Resize(numFaces > 1 ? numFaces : 1);
	newFaceIndex.Resize(faceIndex.Num());

	const aasEdge_s dummyEdge = {};
	newEdges.Append(dummyEdge);
	const aasFace_s dummyFace = {};
	newFaces.Append(dummyFace);

	// References outside their sections cannot be kept; they are dropped instead of followed.
	int dropped = 0;

	for (int i = 0; i < areas.Num(); i++) {
		aasArea_s &area = areas[i];
		const int firstFace = newFaceIndex.Num();

		for (int j = 0; j < area.numFaces; j++) {
			const int64_t position = static_cast<int64_t>(area.firstFace) + j;
			if (position < 0 || position >= faceIndex.Num()) {
				dropped++;
				continue;
			}
			const int faceRef = faceIndex[static_cast<int>(position)];
			const int faceNum = ReferencedElement(faceRef, numFaces);
			if (faceNum < 0) {
				dropped++;
				continue;
			}

			if (faceRemap[faceNum] == 0) {
				faceRemap[faceNum] = newFaces.Num();
				aasFace_s copy = faces[faceNum];
				if ((copy.flags & (FACE_FLOOR | FACE_LADDER)) == 0) {
					copy.firstEdge = 0;
					copy.numEdges = 0;
				} else {
					const aasFace_s &face = faces[faceNum];
					copy.firstEdge = newEdgeIndex.Num();
					for (int k = 0; k < face.numEdges; k++) {
						const int64_t edgePosition = static_cast<int64_t>(face.firstEdge) + k;
						if (edgePosition < 0 || edgePosition >= edgeIndex.Num()) {
							dropped++;
							continue;
						}
						const int edgeRef = edgeIndex[static_cast<int>(edgePosition)];
						const int edgeNum = ReferencedElement(edgeRef, numEdges);
						if (edgeNum < 0) {
							dropped++;
							continue;
						}
						if (edgeRemap[edgeNum] == 0) {
							const aasEdge_s &edge = edges[edgeNum];
							if (!RangeInside(edge.vertexNum[0], 1, numVertices) ||
							    !RangeInside(edge.vertexNum[1], 1, numVertices)) {
								dropped++;
								continue;
							}
							edgeRemap[edgeNum] = newEdges.Num();
							aasEdge_s newEdge;
							for (int v = 0; v < 2; v++) {
								int &remap = vertexRemap[edge.vertexNum[v]];
								if (remap == -1) {
									remap = newVertices.Num();
									newVertices.Append(vertices[edge.vertexNum[v]]);
								}
								newEdge.vertexNum[v] = remap;
							}
							newEdges.Append(newEdge);
						}
						// The copy keeps the edge's vertex order, so every reference keeps its own
						// direction, whichever direction first kept the edge.
						newEdgeIndex.Append(edgeRef < 0 ? -edgeRemap[edgeNum] : edgeRemap[edgeNum]);
					}
					copy.numEdges = newEdgeIndex.Num() - copy.firstEdge;
				}
				newFaces.Append(copy);
			}
			newFaceIndex.Append(faceRef < 0 ? -faceRemap[faceNum] : faceRemap[faceNum]);
		}

		area.firstFace = firstFace;
		area.numFaces = newFaceIndex.Num() - firstFace;

		for (kaReachability *reach = area.reach; reach != nullptr; reach = reach->next) {
			const int edgeNum = ReferencedElement(reach->edgeNum, numEdges);
			reach->edgeNum = edgeNum < 0 ? 0 : edgeRemap[edgeNum];
		}
	}

	vertices.Swap(newVertices);
	edges.Swap(newEdges);
	edgeIndex.Swap(newEdgeIndex);
	faces.Swap(newFaces);
	faceIndex.Swap(newFaceIndex);

	if (dropped > 0) {
		common->Warning("kaAASFileLocal::Optimize: dropped %d references outside their sections", dropped);
	}
}

int kaAASFileLocal::MemorySize() const {
	uint64_t size = 0;
	size += sizeof(kaList<kaPlane>) + planeList.Allocated();
	size += sizeof(vertices) + vertices.Allocated();
	size += sizeof(edges) + edges.Allocated();
	size += sizeof(edgeIndex) + edgeIndex.Allocated();
	size += sizeof(faces) + faces.Allocated();
	size += sizeof(faceIndex) + faceIndex.Allocated();
	size += sizeof(areas) + areas.Allocated();
	size += sizeof(nodes) + nodes.Allocated();
	size += sizeof(portals) + portals.Allocated();
	size += sizeof(portalIndex) + portalIndex.Allocated();
	size += sizeof(clusters) + clusters.Allocated();
	size += static_cast<uint64_t>(NumReachabilities()) * sizeof(kaReachability);
	return kaLib::SizeToInt(size, "kaAASFileLocal::MemorySize");
}

int kaAASFileLocal::NumReachabilities() const {
	int num = 0;
	for (int i = 0; i < areas.Num(); i++) {
		for (const kaReachability *reach = areas[i].reach; reach != nullptr; reach = reach->next) {
			num++;
		}
	}
	return num;
}

void kaAASFileLocal::ReportRoutingEfficiency() const {
	// 32-bit figures that wrap as the stored counts would.
	uint32_t numReachableAreas = 0;
	uint32_t total = 0;
	for (int i = 0; i < clusters.Num(); i++) {
		const uint32_t n = static_cast<uint32_t>(clusters[i].numReachableAreas);
		numReachableAreas += n;
		total += n * n;
	}
	total += numReachableAreas * static_cast<uint32_t>(portals.Num());
	const int cacheBytes = static_cast<int>(3u * total);

	common->Printf("%6d reachable areas\n", static_cast<int>(numReachableAreas));
	common->Printf("%6d reachabilities\n", NumReachabilities());
	common->Printf("%6d KB max routing cache\n", cacheBytes >> 10);
}

void kaAASFileLocal::PrintInfo() const {
	common->Printf("%6d KB file size\n", MemorySize() >> 10);
	common->Printf("%6d areas\n", areas.Num());
	common->Printf("%6d max tree depth\n", MaxTreeDepth());
	ReportRoutingEfficiency();
}

int kaAASFileLocal::MaxTreeDepth() const {
	const int numNodes = nodes.Num();
	if (numNodes < 2) {
		return 0;
	}

	// A walk with its own stack that enters every node once, so a tree whose children lead
	// back to an ancestor, or a very deep one, can neither loop nor overflow the call stack.
	struct visit_s {
		int nodeNum;
		int depth;
	};
	std::vector<bool> visited(static_cast<size_t>(numNodes), false);
	std::vector<visit_s> stack;
	stack.push_back({1, 1});
	visited[1] = true;
	int maxDepth = 1;
	while (!stack.empty()) {
		const visit_s visit = stack.back();
		stack.pop_back();
		const aasNode_s &node = nodes[visit.nodeNum];
		// Back child pushed first, so the front subtree is walked first.
		for (int side = 1; side >= 0; side--) {
			const int child = node.children[side];
			if (child <= 0 || child >= numNodes || visited[child]) {
				continue;
			}
			visited[child] = true;
			const int depth = visit.depth + 1;
			if (depth > maxDepth) {
				maxDepth = depth;
			}
			stack.push_back({child, depth});
		}
	}
	return maxDepth;
}
