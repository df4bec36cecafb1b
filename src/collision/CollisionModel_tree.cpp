#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "collision/CollisionModel_local.h"
#include "lib/memory/Heap.h"
#include "renderer/materials/Material.h"

/*
==============================================================
	The axial tree and model finishing. Primitives are filed as deep as they go without
	straddling a split; a primitive that straddles every split below a node stays at that node.
	The finishing passes merge coplanar polygons, mark edges that can never be hit first, give
	edges their normals and compact the vertex and edge arrays.
==============================================================
*/

namespace {

const float CM_MIN_NODE_SIZE = 64.0f;
const float CM_SPLIT_MARGIN = 32.0f;
const int CM_MAX_NODE_POLYGONS = 128;
const float CM_MERGE_PLANE_EPSILON = 0.01f;
const float CM_MERGE_CONVEX_EPSILON = 0.005f;
const float CM_INTERNAL_EDGE_EPSILON = 0.1f;
const float CM_SHARP_EDGE_DOT = -0.7f;
const float CM_SHARP_EDGE_NORMAL_LENGTH = 3.3333333f;

// Start and end vertex of a signed edge as the polygon walks it.
inline int EdgeStart(const cm_modelEdge_s &edge, int edgeNum) { return edge.vertexNum[edgeNum < 0 ? 1 : 0]; }
inline int EdgeEnd(const cm_modelEdge_s &edge, int edgeNum) { return edge.vertexNum[edgeNum < 0 ? 0 : 1]; }

kaVec3 EdgeDir(const kaCollisionModelLocal *model, int edgeNum) {
	const cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
	return model->vertices[EdgeEnd(edge, edgeNum)].p - model->vertices[EdgeStart(edge, edgeNum)].p;
}

bool TreeBoundsOverlap(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
			return false;
		}
	}
	return true;
}

void AddNodeBounds_r(kaBounds &bounds, const cm_node_s *node) {
	while (node != nullptr) {
		for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p != nullptr) {
				bounds.AddBounds(pref->p->bounds);
			}
		}
		for (const cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			if (bref->b != nullptr) {
				bounds.AddBounds(bref->b->bounds);
			}
		}
		if (node->planeType == -1) {
			break;
		}
		AddNodeBounds_r(bounds, node->children[1]);
		node = node->children[0];
	}
}

// Index of the polygon edge that is the same model edge (either direction), or -1.
int FindPolygonEdge(const cm_polygon_s *p, int edgeNum) {
	const int absNum = std::abs(edgeNum);
	for (int j = 0; j < p->numEdges; j++) {
		if (std::abs(p->edges[j]) == absNum) {
			return j;
		}
	}
	return -1;
}

}   // namespace

void CM_GetNodeBounds(kaBounds *bounds, cm_node_s *node) {
	bounds->Clear();
	// Accumulate into one cleared box: an empty subtree must not add the origin.
	AddNodeBounds_r(*bounds, node);
	if (bounds->IsCleared()) {
		*bounds = bounds_zero;
	}
}

int CM_GetNodeContents(cm_node_s *node) {
	int contents = 0;
	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p != nullptr) {
				contents |= pref->p->contents;
			}
		}
		for (cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			if (bref->b != nullptr) {
				contents |= bref->b->contents;
			}
		}
		if (node->planeType == -1) {
			break;
		}
		contents |= CM_GetNodeContents(node->children[1]);
		node = node->children[0];
	}
	return contents;
}

namespace {

// Whether bounds lie on no side of every split below node, counting the nodes it looks at into work.
bool CM_R_InsideAllChildrenCounted(cm_node_s *node, const kaBounds &bounds, int64_t &work) {
	work++;
	if (node == nullptr || node->planeType == -1) {
		return true;
	}
	if (bounds[0][node->planeType] >= node->planeDist) {
		return false;
	}
	if (bounds[1][node->planeType] <= node->planeDist) {
		return false;
	}
	return CM_R_InsideAllChildrenCounted(node->children[0], bounds, work) &&
	       CM_R_InsideAllChildrenCounted(node->children[1], bounds, work);
}

} // namespace

bool CM_R_InsideAllChildren(cm_node_s *node, const kaBounds &bounds) {
	int64_t work = 0;
	return CM_R_InsideAllChildrenCounted(node, bounds, work);
}

/*
==============================================================
	Filing and splitting
==============================================================
*/

namespace {

// Polygons and brushes are filed alike by their bounds: down to the side they lie on, or kept
// where they straddle every split below. Returns the node the reference belongs to and files
// the parts that go elsewhere through fileElsewhere. Every node looked at counts into work, which
// a reader of a file's tree bounds: a tree whose every subtree is straddled all but once costs
// each primitive the whole tree.
template<typename Primitive, typename FileElsewhere>
cm_node_s *CM_FilterIntoTree(cm_node_s *node, const Primitive *p, int64_t &work, FileElsewhere fileElsewhere) {
	while (node->planeType != -1) {
		work++;
		if (p->bounds[0][node->planeType] >= node->planeDist) {
			node = node->children[0];
		} else if (p->bounds[1][node->planeType] <= node->planeDist) {
			node = node->children[1];
		} else {
			if (CM_R_InsideAllChildrenCounted(node, p->bounds, work)) {
				break;
			}
			fileElsewhere(node->children[1]);
			node = node->children[0];
		}
	}
	return node;
}

}   // namespace

void kaCollisionModelManagerLocal::R_FilterPolygonIntoTree(kaCollisionModelLocal *model, cm_node_s *node,
                                                           cm_polygonRef_s *pref, cm_polygon_s *p) {
	node = CM_FilterIntoTree(node, p, filterWork,
	                         [&](cm_node_s *other) { R_FilterPolygonIntoTree(model, other, nullptr, p); });
	if (pref != nullptr) {
		pref->next = node->polygons;
		node->polygons = pref;
	} else {
		AddPolygonToNode(model, node, p);
	}
}

void kaCollisionModelManagerLocal::R_FilterBrushIntoTree(kaCollisionModelLocal *model, cm_node_s *node,
                                                         cm_brushRef_s *pref, cm_brush_s *b) {
	node = CM_FilterIntoTree(node, b, filterWork,
	                         [&](cm_node_s *other) { R_FilterBrushIntoTree(model, other, nullptr, b); });
	if (pref != nullptr) {
		pref->next = node->brushes;
		node->brushes = pref;
	} else {
		AddBrushToNode(model, node, b);
	}
}

namespace {

// Tries one candidate position; only a strictly more centred one replaces the best.
inline void TrySplitCandidate(float dist, int axis, const kaBounds &bounds, float &best, float &bestDist) {
	if (dist >= bounds[1][axis] || dist <= bounds[0][axis]) {
		return;
	}
	const float t = std::fabs((bounds[1][axis] - dist) - (dist - bounds[0][axis]));
	if (t < best) {
		best = t;
		bestDist = dist;
	}
}

bool FindSplitter(const cm_node_s *node, const kaBounds &bounds, int &planeType, float &planeDist) {
	float size[3];
	int axis[3];
	for (int i = 0; i < 3; i++) {
		size[i] = bounds[1][i] - bounds[0][i];
		axis[i] = i;
	}
	// Largest extent first; equal extents keep the lower axis first.
	for (int i = 0; i < 2; i++) {
		if (size[i] < size[i + 1]) {
			std::swap(size[i], size[i + 1]);
			std::swap(axis[i], axis[i + 1]);
			i = -1;
		}
	}

	bool forceSplit = false;
	if (size[0] < CM_MIN_NODE_SIZE) {
		int numRefs = 0;
		for (const cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			if (pref->p != nullptr) {
				numRefs++;
			}
		}
		forceSplit = numRefs > CM_MAX_NODE_POLYGONS;
	}

	for (int i = 0; i < 3; i++) {
		const int type = axis[i];
		if (!forceSplit && size[i] < CM_MIN_NODE_SIZE) {
			break;
		}
		float best = size[i];
		float bestDist = 0.0f;
		// Primitives filed higher up still bound what lies in this node.
		for (const cm_node_s *n = node; n != nullptr; n = n->parent) {
			for (const cm_brushRef_s *bref = n->brushes; bref != nullptr; bref = bref->next) {
				if (bref->b != nullptr) {
					TrySplitCandidate(bref->b->bounds[0][type], type, bounds, best, bestDist);
					TrySplitCandidate(bref->b->bounds[1][type], type, bounds, best, bestDist);
				}
			}
			for (const cm_polygonRef_s *pref = n->polygons; pref != nullptr; pref = pref->next) {
				if (pref->p != nullptr) {
					TrySplitCandidate(pref->p->bounds[0][type], type, bounds, best, bestDist);
					TrySplitCandidate(pref->p->bounds[1][type], type, bounds, best, bestDist);
				}
			}
		}
		if (best < size[i]) {
			if (forceSplit || (bounds[1][type] - bestDist > CM_SPLIT_MARGIN && bestDist - bounds[0][type] > CM_SPLIT_MARGIN)) {
				planeType = type;
				planeDist = bestDist;
				return true;
			}
		}
	}
	return false;
}

}   // namespace

namespace {

cm_polygon_s *CM_Primitive(const cm_polygonRef_s *ref) {
	return ref->p;
}

cm_brush_s *CM_Primitive(const cm_brushRef_s *ref) {
	return ref->b;
}

// Calls visit once for every primitive of the subtree that this pass has not stamped yet, stamping
// it first. A primitive filed in several nodes is visited once; each node's list comes before its
// children, and the firstChild subtree before the other.
template<typename Ref, typename Visit>
void CM_ForEachUnvisited(cm_node_s *node, Ref *cm_node_s::*list, int visitCount, int firstChild, Visit &visit) {
	while (node != nullptr) {
		for (Ref *ref = node->*list; ref != nullptr; ref = ref->next) {
			auto *primitive = CM_Primitive(ref);
			if (primitive == nullptr || primitive->visitStamp == visitCount) {
				continue;
			}
			primitive->visitStamp = visitCount;
			visit(primitive);
		}
		if (node->planeType == -1) {
			break;
		}
		CM_ForEachUnvisited(node->children[firstChild], list, visitCount, firstChild, visit);
		node = node->children[1 - firstChild];
	}
}

}   // namespace

namespace {

// Unlinks from a node's list every reference whose primitive no longer straddles all splits below
// the node, and files it down again, keeping the reference.
template<typename Ref, typename BoundsOf, typename Refile>
void CM_RefileBelow(cm_node_s *node, Ref *&head, BoundsOf boundsOf, Refile refile) {
	Ref *prev = nullptr;
	for (Ref *ref = head, *next; ref != nullptr; ref = next) {
		next = ref->next;
		const kaBounds *bounds = boundsOf(ref);
		if (bounds == nullptr || CM_R_InsideAllChildren(node, *bounds)) {
			prev = ref;
			continue;
		}
		if (prev != nullptr) {
			prev->next = next;
		} else {
			head = next;
		}
		refile(ref);
	}
}

}   // namespace

cm_node_s *kaCollisionModelManagerLocal::CreateAxialBSPTree(kaCollisionModelLocal *model, cm_node_s *node) {
	if (node == nullptr) {
		return nullptr;
	}
	kaBounds bounds;
	bounds.Clear();
	for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
		if (pref->p != nullptr) {
			bounds.AddBounds(pref->p->bounds);
		}
	}
	for (cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
		if (bref->b != nullptr) {
			bounds.AddBounds(bref->b->bounds);
		}
	}
	if (bounds.IsCleared()) {
		return node;
	}
	return R_CreateAxialBSPTree(model, node, bounds);
}

cm_node_s *kaCollisionModelManagerLocal::R_CreateAxialBSPTree(kaCollisionModelLocal *model, cm_node_s *node,
                                                              const kaBounds &bounds) {
	int planeType;
	float planeDist;
	if (!FindSplitter(node, bounds, planeType, planeDist)) {
		node->planeType = -1;
		return node;
	}

	cm_node_s *front = AllocNode(model, CM_NODE_POOL_TREE);
	cm_node_s *back = AllocNode(model, CM_NODE_POOL_TREE);
	model->numNodes += 2;
	for (cm_node_s *child : { front, back }) {
		child->planeType = -1;
		child->parent = node;
		child->children[0] = child->children[1] = nullptr;
	}
	node->planeType = planeType;
	node->planeDist = planeDist;
	node->children[0] = front;
	node->children[1] = back;

	// The new split may free primitives held here or higher up to move further down.
	for (cm_node_s *n = node; n != nullptr; n = n->parent) {
		CM_RefileBelow(n, n->polygons, [](const cm_polygonRef_s *ref) { return ref->p != nullptr ? &ref->p->bounds : nullptr; },
		               [&](cm_polygonRef_s *ref) { R_FilterPolygonIntoTree(model, n, ref, ref->p); });
		CM_RefileBelow(n, n->brushes, [](const cm_brushRef_s *ref) { return ref->b != nullptr ? &ref->b->bounds : nullptr; },
		               [&](cm_brushRef_s *ref) { R_FilterBrushIntoTree(model, n, ref, ref->b); });
	}

	kaBounds frontBounds = bounds;
	frontBounds[0][planeType] = planeDist;
	R_CreateAxialBSPTree(model, front, frontBounds);
	kaBounds backBounds = bounds;
	backBounds[1][planeType] = planeDist;
	R_CreateAxialBSPTree(model, back, backBounds);
	return node;
}

/*
==============================================================
	Merging coplanar polygons
==============================================================
*/

cm_polygon_s *kaCollisionModelManagerLocal::TryMergePolygons(kaCollisionModelLocal *model, cm_polygon_s *p1,
                                                             cm_polygon_s *p2) {
	if (p1->material != p2->material) {
		return nullptr;
	}
	if (std::fabs(p1->plane.Dist() - p2->plane.Dist()) > CM_MERGE_PLANE_EPSILON) {
		return nullptr;
	}
	const kaVec3 normal = p1->plane.Normal();
	const kaVec3 normal2 = p2->plane.Normal();
	for (int i = 0; i < 3; i++) {
		if (std::fabs(normal[i] - normal2[i]) > CM_MERGE_PLANE_EPSILON) {
			return nullptr;
		}
	}
	if (!TreeBoundsOverlap(p1->bounds, p2->bounds)) {
		return nullptr;
	}

	const int n1 = p1->numEdges;
	const int n2 = p2->numEdges;
	if (n1 < 3 || n2 < 3) {
		return nullptr;
	}

	// The shared edges must form one run walked in opposite directions, with unshared edges
	// left on both sides; anything else would not give one convex polygon.
	int numShared = 0;
	for (int i = 0; i < n1; i++) {
		const int j = FindPolygonEdge(p2, p1->edges[i]);
		if (j >= 0) {
			if (p2->edges[j] == p1->edges[i]) {
				return nullptr;
			}
			numShared++;
		}
	}
	if (numShared == 0 || numShared >= n1 || numShared >= n2) {
		return nullptr;
	}
	int i0 = -1;
	for (int i = 0; i < n1; i++) {
		if (FindPolygonEdge(p2, p1->edges[i]) >= 0 && FindPolygonEdge(p2, p1->edges[(i + n1 - 1) % n1]) < 0) {
			i0 = i;
			break;
		}
	}
	if (i0 < 0) {
		return nullptr;
	}
	const int j0 = FindPolygonEdge(p2, p1->edges[i0]);
	int runLength = 1;
	while (runLength < numShared
	       && p2->edges[(j0 - runLength + n2) % n2] == -p1->edges[(i0 + runLength) % n1]) {
		runLength++;
	}
	if (runLength != numShared) {
		return nullptr;
	}

	// p1: ... before1 [run] after1 ...; p2 walks the run backwards: ... before2 [run] after2 ...
	const int before1 = p1->edges[(i0 + n1 - 1) % n1];
	const int after1 = p1->edges[(i0 + runLength) % n1];
	const int after2 = p2->edges[(j0 + 1) % n2];
	const int before2 = p2->edges[(j0 - runLength + n2) % n2];

	// At each end of the run the merged polygon turns from one polygon's edge onto the other's.
	// The outward side of the edge before the turn is dir x normal; an edge after it that heads
	// outward would make a dent.
	bool collinear[2];
	const int beforeEdges[2] = { before1, before2 };
	const int afterEdges[2] = { after2, after1 };
	for (int k = 0; k < 2; k++) {
		kaVec3 outward = EdgeDir(model, beforeEdges[k]).Cross(normal);
		outward.Normalize();
		const float dot = EdgeDir(model, afterEdges[k]) * outward;
		if (dot > CM_MERGE_CONVEX_EPSILON) {
			return nullptr;
		}
		collinear[k] = dot >= -CM_MERGE_CONVEX_EPSILON;
	}

	const int seg1 = n1 - runLength;
	const int seg2 = n2 - runLength;
	// A lone unshared edge cannot be collinear with both neighbours of a proper polygon.
	if (collinear[0] && collinear[1] && (seg1 == 1 || seg2 == 1)) {
		return nullptr;
	}
	const int newNumEdges = seg1 + seg2 - (collinear[0] ? 1 : 0) - (collinear[1] ? 1 : 0);
	// The trace code keeps per-polygon edge data in fixed arrays sized for this many edges, so
	// a merge must never grow a polygon past it.
	if (newNumEdges > CM_MAX_POLYGON_EDGES || newNumEdges < 3) {
		return nullptr;
	}
	if ((collinear[0] || collinear[1]) && (cm_vertexHash == nullptr || cm_edgeHash == nullptr)) {
		// Without the build hashes no replacement edge can be made.
		return nullptr;
	}

	// Replacement edges run from the outer vertex of the edge before the turn to the outer
	// vertex of the edge after it. GetEdge counts the new polygon as a user of each.
	int newEdge[2] = { 0, 0 };
	for (int k = 0; k < 2; k++) {
		if (!collinear[k]) {
			continue;
		}
		const kaVec3 v1 = model->vertices[EdgeStart(model->edges[std::abs(beforeEdges[k])], beforeEdges[k])].p;
		const kaVec3 v2 = model->vertices[EdgeEnd(model->edges[std::abs(afterEdges[k])], afterEdges[k])].p;
		GetEdge(model, v1, v2, &newEdge[k], -1);
		if (newEdge[k] == 0) {
			if (k == 1 && newEdge[0] != 0) {
				model->edges[std::abs(newEdge[0])].numUsers--;
			}
			return nullptr;
		}
	}

	int edges[CM_MAX_POLYGON_EDGES + 2];
	int count = 0;
	for (int i = 0; i < seg1; i++) {
		edges[count++] = p1->edges[(i0 + runLength + i) % n1];
	}
	const int firstOf2 = count;
	for (int i = 0; i < seg2; i++) {
		edges[count++] = p2->edges[(j0 + 1 + i) % n2];
	}
	if (collinear[0]) {
		// before1 and after2 become one edge
		edges[firstOf2 - 1] = newEdge[0];
		for (int i = firstOf2; i < count - 1; i++) {
			edges[i] = edges[i + 1];
		}
		count--;
	}
	if (collinear[1]) {
		// before2 and after1 become one edge
		edges[0] = newEdge[1];
		count--;
	}

	bool valid = count == newNumEdges;
	for (int i = 0; i < count && valid; i++) {
		for (int j = i + 1; j < count; j++) {
			if (std::abs(edges[i]) == std::abs(edges[j])) {
				valid = false;
				break;
			}
		}
	}
	if (!valid) {
		for (int k = 0; k < 2; k++) {
			if (newEdge[k] != 0) {
				model->edges[std::abs(newEdge[k])].numUsers--;
			}
		}
		return nullptr;
	}

	cm_polygon_s *newp = AllocPolygon(model, count);
	newp->contents = p1->contents;
	newp->material = p1->material;
	newp->primitiveNum = p1->primitiveNum;
	newp->plane = p1->plane;
	for (int i = 0; i < 3; i++) {
		newp->texCoords[i] = p1->texCoords[i];
	}
	newp->bounds = p1->bounds;
	newp->bounds.AddBounds(p2->bounds);
	newp->numEdges = count;
	for (int i = 0; i < count; i++) {
		newp->edges[i] = edges[i];
		// Replacement edges were counted when GetEdge handed them out.
		if (edges[i] != newEdge[0] && edges[i] != newEdge[1]) {
			model->edges[std::abs(edges[i])].numUsers++;
		}
	}
	return newp;
}

void kaCollisionModelManagerLocal::ReplacePolygons(kaCollisionModelLocal *model, cm_node_s *node, cm_polygon_s *p1,
                                                   cm_polygon_s *p2, cm_polygon_s *newp) {
	while (node != nullptr) {
		bool linked = false;
		cm_polygonRef_s *prev = nullptr;
		for (cm_polygonRef_s *pref = node->polygons, *next; pref != nullptr; pref = next) {
			next = pref->next;
			if (pref->p != p1 && pref->p != p2) {
				prev = pref;
				continue;
			}
			if (!linked) {
				pref->p = newp;
				linked = true;
				prev = pref;
				continue;
			}
			// One reference per node is enough for the merged polygon.
			if (prev != nullptr) {
				prev->next = next;
			} else {
				node->polygons = next;
			}
			model->numPolygonRefs--;
		}
		if (node->planeType == -1) {
			break;
		}
		const int type = node->planeType;
		if (p1->bounds[0][type] > node->planeDist && p2->bounds[0][type] > node->planeDist) {
			node = node->children[0];
		} else if (p1->bounds[1][type] < node->planeDist && p2->bounds[1][type] < node->planeDist) {
			node = node->children[1];
		} else {
			ReplacePolygons(model, node->children[1], p1, p2, newp);
			node = node->children[0];
		}
	}
}

bool kaCollisionModelManagerLocal::MergePolygonWithTreePolygons(kaCollisionModelLocal *model, cm_node_s *node,
                                                                cm_polygon_s *polygon, bool mergeAcrossPrimitives) {
	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			cm_polygon_s *p = pref->p;
			if (p == nullptr || p == polygon) {
				continue;
			}
			if (!mergeAcrossPrimitives && p->primitiveNum != polygon->primitiveNum) {
				continue;
			}
			cm_polygon_s *newp = TryMergePolygons(model, polygon, p);
			if (newp == nullptr) {
				continue;
			}
			model->numMergedPolygons++;
			ReplacePolygons(model, model->rootNode, polygon, p, newp);
			for (int i = 0; i < polygon->numEdges; i++) {
				model->edges[std::abs(polygon->edges[i])].numUsers--;
			}
			for (int i = 0; i < p->numEdges; i++) {
				model->edges[std::abs(p->edges[i])].numUsers--;
			}
			FreePolygon(model, polygon);
			FreePolygon(model, p);
			return true;
		}
		if (node->planeType == -1) {
			break;
		}
		const int type = node->planeType;
		if (polygon->bounds[0][type] > node->planeDist) {
			node = node->children[0];
		} else if (polygon->bounds[1][type] < node->planeDist) {
			node = node->children[1];
		} else {
			if (MergePolygonWithTreePolygons(model, node->children[1], polygon, mergeAcrossPrimitives)) {
				return true;
			}
			node = node->children[0];
		}
	}
	return false;
}

void kaCollisionModelManagerLocal::MergeTreePolygons(kaCollisionModelLocal *model, cm_node_s *node,
                                                     bool mergeAcrossPrimitives) {
	while (node != nullptr) {
		// A merge rewrites this list and frees the polygon in hand, so walk it again.
		bool merged;
		do {
			merged = false;
			for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
				cm_polygon_s *p = pref->p;
				if (p == nullptr || p->visitStamp == visitCount) {
					continue;
				}
				p->visitStamp = visitCount;
				if (MergePolygonWithTreePolygons(model, model->rootNode, p, mergeAcrossPrimitives)) {
					merged = true;
					break;
				}
			}
		} while (merged);
		if (node->planeType == -1) {
			break;
		}
		MergeTreePolygons(model, node->children[1], mergeAcrossPrimitives);
		node = node->children[0];
	}
}

/*
==============================================================
	Internal edges
==============================================================
*/

bool kaCollisionModelManagerLocal::PointInsidePolygon(kaCollisionModelLocal *model, cm_polygon_s *p,
                                                      const kaVec3 &v) {
	const kaVec3 normal = p->plane.Normal();
	for (int i = 0; i < p->numEdges; i++) {
		const int edgeNum = p->edges[i];
		const cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
		const kaVec3 &start = model->vertices[EdgeStart(edge, edgeNum)].p;
		const kaVec3 outward = EdgeDir(model, edgeNum).Cross(normal);
		if (outward * (v - start) > CM_INTERNAL_EDGE_EPSILON) {
			return false;
		}
	}
	return true;
}

void kaCollisionModelManagerLocal::FindInternalEdgesOnPolygon(kaCollisionModelLocal *model, cm_polygon_s *p1,
                                                              cm_polygon_s *p2) {
	if (!TreeBoundsOverlap(p1->bounds, p2->bounds)) {
		return;
	}
	kaBounds grown = p2->bounds;
	for (int i = 0; i < 3; i++) {
		grown[0][i] -= CM_INTERNAL_EDGE_EPSILON;
		grown[1][i] += CM_INTERNAL_EDGE_EPSILON;
	}
	const kaVec3 normal1 = p1->plane.Normal();
	const kaVec3 normal2 = p2->plane.Normal();
	for (int i = 0; i < p1->numEdges; i++) {
		const int edgeNum = p1->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
		if (edge.internal) {
			continue;
		}
		const kaVec3 &start = model->vertices[EdgeStart(edge, edgeNum)].p;
		const kaVec3 &end = model->vertices[EdgeEnd(edge, edgeNum)].p;
		if (!grown.ContainsPoint(start) || !grown.ContainsPoint(end)) {
			continue;
		}
		const int j = FindPolygonEdge(p2, edgeNum);
		const bool shared = j >= 0;
		if (shared) {
			if (edge.numUsers > 2 || p2->edges[j] == edgeNum) {
				continue;
			}
		} else if (std::fabs(p2->plane.Distance(start)) > CM_INTERNAL_EDGE_EPSILON
		           || std::fabs(p2->plane.Distance(end)) > CM_INTERNAL_EDGE_EPSILON) {
			continue;
		}
		// Negative: the surfaces form a convex ridge here, which can be hit from outside.
		if (normal1.Cross(end - start) * normal2 < 0.0f) {
			return;
		}
		if (shared || (PointInsidePolygon(model, p2, start) && PointInsidePolygon(model, p2, end))) {
			edge.internal = 1;
			model->numInternalEdges++;
		}
	}
}

void kaCollisionModelManagerLocal::FindInternalPolygonEdges(kaCollisionModelLocal *model, cm_node_s *node,
                                                            cm_polygon_s *polygon) {
	// Both faces of such a surface can be hit, so none of its edges hides behind another polygon.
	if (polygon->material != nullptr
	    && (polygon->material->GetCullType() == CULL_TWO_SIDED || polygon->material->ShouldCreateBackSides())) {
		return;
	}
	while (node != nullptr) {
		for (cm_polygonRef_s *pref = node->polygons; pref != nullptr; pref = pref->next) {
			cm_polygon_s *p = pref->p;
			if (p == nullptr || p == polygon || p->contents != polygon->contents) {
				continue;
			}
			FindInternalEdgesOnPolygon(model, polygon, p);
		}
		if (node->planeType == -1) {
			break;
		}
		const int type = node->planeType;
		if (polygon->bounds[0][type] > node->planeDist) {
			node = node->children[0];
		} else if (polygon->bounds[1][type] < node->planeDist) {
			node = node->children[1];
		} else {
			FindInternalPolygonEdges(model, node->children[1], polygon);
			node = node->children[0];
		}
	}
}

void kaCollisionModelManagerLocal::FindInternalEdges(kaCollisionModelLocal *model, cm_node_s *node) {
	auto visit = [&](cm_polygon_s *p) { FindInternalPolygonEdges(model, model->rootNode, p); };
	CM_ForEachUnvisited(node, &cm_node_s::polygons, visitCount, 1, visit);
}

/*
==============================================================
	Edge normals, compaction and the model's figures
==============================================================
*/

void kaCollisionModelManagerLocal::CalculateEdgeNormals(kaCollisionModelLocal *model, cm_node_s *node) {
	auto visit = [&](cm_polygon_s *p) {
		const kaVec3 normal = p->plane.Normal();
		for (int i = 0; i < p->numEdges; i++) {
			const int edgeNum = p->edges[i];
			cm_modelEdge_s &edge = model->edges[std::abs(edgeNum)];
			const kaVec3 dir = EdgeDir(model, edgeNum);
			if (edge.normal.x == 0.0f && edge.normal.y == 0.0f && edge.normal.z == 0.0f) {
				if (edge.numUsers == 1) {
					edge.normal = dir.Cross(normal);
					edge.normal.Normalize();
				} else {
					edge.normal = normal;
				}
				continue;
			}
			const float dot = edge.normal * normal;
			if (dot < CM_SHARP_EDGE_DOT) {
				// The faces nearly fold onto each other: point the normal out of the wedge,
				// long enough to mark the edge as sharp.
				kaVec3 sharp = edge.normal.Cross(dir) + normal.Cross(-dir);
				sharp.Normalize();
				edge.normal = sharp * CM_SHARP_EDGE_NORMAL_LENGTH;
				model->numSharpEdges++;
			} else {
				edge.normal = (edge.normal + normal) * (0.5f / (0.5f * dot + 0.5f));
			}
		}
	};
	CM_ForEachUnvisited(node, &cm_node_s::polygons, visitCount, 1, visit);
}

void kaCollisionModelManagerLocal::OptimizeArrays(kaCollisionModelLocal *model) {
	const int numVertices = model->numVertices;
	const int numEdges = model->numEdges;
	const int remapSize = numVertices > numEdges ? numVertices : numEdges;
	if (remapSize <= 0) {
		return;
	}
	int *remap = static_cast<int *>(Mem_ClearedAlloc(static_cast<size_t>(remapSize) * sizeof(int)));

	// Vertices: keep those an edge names, in order.
	for (int i = 0; i < numEdges; i++) {
		for (int k = 0; k < 2; k++) {
			const int v = model->edges[i].vertexNum[k];
			if (v >= 0 && v < numVertices) {
				remap[v] = 1;
			}
		}
	}
	int newNumVertices = 0;
	for (int i = 0; i < numVertices; i++) {
		if (remap[i]) {
			remap[i] = newNumVertices;
			model->vertices[newNumVertices++] = model->vertices[i];
		}
	}
	for (int i = 0; i < numEdges; i++) {
		for (int k = 0; k < 2; k++) {
			const int v = model->edges[i].vertexNum[k];
			if (v >= 0 && v < numVertices) {
				model->edges[i].vertexNum[k] = remap[v];
			}
		}
	}

	// Edges: keep the reserved edge 0 and every edge a polygon uses, in order.
	int newNumEdges = numEdges > 0 ? 1 : 0;
	if (numEdges > 0) {
		remap[0] = 0;
	}
	for (int i = 1; i < numEdges; i++) {
		if (model->edges[i].numUsers != 0) {
			remap[i] = newNumEdges;
			model->edges[newNumEdges++] = model->edges[i];
		} else {
			remap[i] = 0;
		}
	}
	visitCount++;
	auto remapEdges = [remap](cm_polygon_s *p) {
		for (int i = 0; i < p->numEdges; i++) {
			const int edgeNum = p->edges[i];
			p->edges[i] = edgeNum < 0 ? -remap[-edgeNum] : remap[edgeNum];
		}
	};
	CM_ForEachUnvisited(model->rootNode, &cm_node_s::polygons, visitCount, 1, remapEdges);
	Mem_Free(remap);

	// Shrink both arrays to their counts.
	cm_vertex_s *vertices = static_cast<cm_vertex_s *>(
		Mem_ClearedAlloc(static_cast<size_t>(newNumVertices) * sizeof(cm_vertex_s)));
	for (int i = 0; i < newNumVertices; i++) {
		vertices[i] = model->vertices[i];
	}
	Mem_Free(model->vertices);
	model->vertices = vertices;
	model->numVertices = model->maxVertices = newNumVertices;

	cm_modelEdge_s *edges = static_cast<cm_modelEdge_s *>(
		Mem_ClearedAlloc(static_cast<size_t>(newNumEdges) * sizeof(cm_modelEdge_s)));
	for (int i = 0; i < newNumEdges; i++) {
		edges[i] = model->edges[i];
	}
	Mem_Free(model->edges);
	model->edges = edges;
	model->numEdges = model->maxEdges = newNumEdges;
}

void kaCollisionModelManagerLocal::UpdateModelPrimitiveCount(kaCollisionModelLocal *model) {
	visitCount++;
	int highest = -1;
	auto note = [&highest](auto *primitive) { highest = std::max(highest, primitive->primitiveNum); };
	CM_ForEachUnvisited(model->rootNode, &cm_node_s::polygons, visitCount, 1, note);
	CM_ForEachUnvisited(model->rootNode, &cm_node_s::brushes, visitCount, 1, note);
	model->numPrimitives = highest + 1;
}

void kaCollisionModelManagerLocal::AssignPolygonFeatureIndices(kaCollisionModelLocal *model) {
	if (model->rootNode == nullptr) {
		return;
	}
	visitCount++;
	int next = 1;
	auto number = [&next](cm_polygon_s *p) { p->featureIndex = next++; };
	CM_ForEachUnvisited(model->rootNode, &cm_node_s::polygons, visitCount, 0, number);
}

void kaCollisionModelManagerLocal::FinishModel(kaCollisionModelLocal *model, bool mergeAcrossPrimitives) {
	visitCount++;
	MergeTreePolygons(model, model->rootNode, mergeAcrossPrimitives);
	visitCount++;
	FindInternalEdges(model, model->rootNode);
	visitCount++;
	CalculateEdgeNormals(model, model->rootNode);
	OptimizeArrays(model);

	CM_GetNodeBounds(&model->bounds, model->rootNode);
	model->contents = CM_GetNodeContents(model->rootNode);
	UpdateModelPrimitiveCount(model);
	AssignPolygonFeatureIndices(model);

	UpdateUsedMemory(model);
}

void kaCollisionModelManagerLocal::UpdateUsedMemory(kaCollisionModelLocal *model) {
	const size_t used = static_cast<size_t>(model->numPolygonRefs) * sizeof(cm_polygonRef_s)
	                    + static_cast<size_t>(model->numBrushRefs) * sizeof(cm_brushRef_s)
	                    + static_cast<size_t>(model->numNodes) * sizeof(cm_node_s)
	                    + static_cast<size_t>(model->numVertices) * sizeof(cm_vertex_s)
	                    + static_cast<size_t>(model->numEdges) * sizeof(cm_modelEdge_s)
	                    + static_cast<size_t>(model->brushMemory) + static_cast<size_t>(model->polygonMemory);
	model->usedMemory = used > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(used);
}
