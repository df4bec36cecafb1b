#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "collision/aas/AASFile_local.h"
#include "engine/common/Common.h"

/*
==============================================================
	Geometric queries on a navigation file: centres and bounds, the area at a point, a usable
	area near a point or touching a box, and the line trace through the node tree. They read
	the records only. A file without a node tree (a placeholder) has no node 1: it is solid
	everywhere and every area query answers 0.
==============================================================
*/

namespace {

// A segment still to be walked down the tree from one node.
struct aasTraceStack_s {
	kaVec3 start;
	kaVec3 end;
	int planeNum;
	int nodeNum;
};

const int AAS_TRACE_STACK = 128;

// Points this close to a node plane count as on both sides, so a line grazing a plane is not
// split into slivers.
const float TRACE_PLANE_EPSILON = 0.1f;
// Split points land this far on the near side, so the far part starts clear of the plane.
const double TRACE_SPLIT_OFFSET = 0.125;

const float BOUNDS_PLANE_EPSILON = 0.1f;
const float REACHABLE_TRACE_HEIGHT = 32.0f;
const int REACHABLE_SEARCH_STEPS = 12;
const int REACHABLE_TRACE_AREAS = 32;
const float GOAL_DROP_HEIGHT = 1024.0f;
const float CEILING_TRACE_HEIGHT = 500.0f;
const int CEILING_TRACE_AREAS = 10;
const float CEILING_PUSH_HEIGHT = 131072.0f;

template <class T>
bool InRange(const kaList<T> &list, int index) {
	return index >= 0 && index < list.Num();
}

bool AreaUsable(const kaAASFileLocal &file, int areaNum, int areaFlags, int excludeTravelFlags) {
	if (areaNum <= 0 || areaNum >= file.areas.Num()) {
		return false;
	}
	const aasArea_s &area = file.areas[areaNum];
	return (area.flags & areaFlags) != 0 && (area.travelFlags & excludeTravelFlags) == 0;
}

// The root, or solid when the file has no tree.
int RootNode(const kaAASFileLocal &file) {
	return file.nodes.Num() > 1 ? 1 : 0;
}

// Depth-first from nodeNum, the back side first where the bounds cross a plane.
int BoundsReachableAreaNum_r(const kaAASFileLocal &file, int nodeNum, const kaBounds &bounds, int areaFlags,
                             int excludeTravelFlags) {
	// The front sides still to search, innermost last: the same order as recursing into the back
	// first, without a call per level, so a deep tree cannot exhaust the stack.
	std::vector<int> pending;
	for (;;) {
		while (nodeNum > 0) {
			if (nodeNum >= file.nodes.Num()) {
				nodeNum = 0;
				break;
			}
			const aasNode_s &node = file.nodes[nodeNum];
			const int side = bounds.PlaneSide(file.planeList[node.planeNum], BOUNDS_PLANE_EPSILON);
			if (side == PLANESIDE_FRONT) {
				nodeNum = node.children[0];
			} else if (side == PLANESIDE_BACK) {
				nodeNum = node.children[1];
			} else {
				pending.push_back(node.children[0]);
				nodeNum = node.children[1];
			}
		}
		if (nodeNum < 0 && AreaUsable(file, -nodeNum, areaFlags, excludeTravelFlags)) {
			return -nodeNum;
		}
		if (pending.empty()) {
			return 0;
		}
		nodeNum = pending.back();
		pending.pop_back();
	}
}

} // namespace

kaVec3 kaAASFileLocal::EdgeCenter(int edgeNum) const {
	if (!InRange(edges, edgeNum)) {
		return kaVec3(0.0f, 0.0f, 0.0f);
	}
	const aasEdge_s &edge = edges[edgeNum];
	return (vertices[edge.vertexNum[0]] + vertices[edge.vertexNum[1]]) * 0.5f;
}

kaVec3 kaAASFileLocal::FaceCenter(int faceNum) const {
	kaVec3 center(0.0f, 0.0f, 0.0f);
	if (!InRange(faces, faceNum)) {
		return center;
	}
	const aasFace_s &face = faces[faceNum];
	if (face.numEdges < 1) {
		return center;
	}
	for (int i = 0; i < face.numEdges; i++) {
		const int edgeNum = edgeIndex[face.firstEdge + i];
		const aasEdge_s &edge = edges[std::abs(edgeNum)];
		center += vertices[edge.vertexNum[edgeNum < 0 ? 1 : 0]];
	}
	center *= 1.0f / static_cast<float>(face.numEdges);
	return center;
}

kaVec3 kaAASFileLocal::AreaCenter(int areaNum) const {
	kaVec3 center(0.0f, 0.0f, 0.0f);
	if (!InRange(areas, areaNum)) {
		return center;
	}
	const aasArea_s &area = areas[areaNum];
	if (area.numFaces < 1) {
		return center;
	}
	for (int i = 0; i < area.numFaces; i++) {
		center += FaceCenter(std::abs(faceIndex[area.firstFace + i]));
	}
	center *= 1.0f / static_cast<float>(area.numFaces);
	return center;
}

kaBounds kaAASFileLocal::EdgeBounds(int edgeNum) const {
	kaBounds bounds;
	bounds.Clear();
	// INT_MIN has no absolute value, and names no edge anyway.
	if (edgeNum == INT_MIN) {
		return bounds;
	}
	edgeNum = std::abs(edgeNum);
	if (!InRange(edges, edgeNum)) {
		return bounds;
	}
	const aasEdge_s &edge = edges[edgeNum];
	bounds[0] = bounds[1] = vertices[edge.vertexNum[0]];
	bounds.AddPoint(vertices[edge.vertexNum[1]]);
	return bounds;
}

kaBounds kaAASFileLocal::FaceBounds(int faceNum) const {
	kaBounds bounds;
	bounds.Clear();
	if (!InRange(faces, faceNum)) {
		return bounds;
	}
	const aasFace_s &face = faces[faceNum];
	for (int i = 0; i < face.numEdges; i++) {
		const int edgeNum = edgeIndex[face.firstEdge + i];
		const aasEdge_s &edge = edges[std::abs(edgeNum)];
		bounds.AddPoint(vertices[edge.vertexNum[edgeNum < 0 ? 1 : 0]]);
	}
	return bounds;
}

kaBounds kaAASFileLocal::AreaBounds(int areaNum) const {
	kaBounds bounds;
	bounds.Clear();
	if (!InRange(areas, areaNum)) {
		return bounds;
	}
	const aasArea_s &area = areas[areaNum];
	for (int i = 0; i < area.numFaces; i++) {
		bounds.AddBounds(FaceBounds(std::abs(faceIndex[area.firstFace + i])));
	}
	return bounds;
}

int kaAASFileLocal::PointAreaNum(const kaVec3 &origin) const {
	int nodeNum = RootNode(*this);
	while (nodeNum > 0) {
		if (nodeNum >= nodes.Num()) {
			return 0;
		}
		const aasNode_s &node = nodes[nodeNum];
		const float dist = planeList[node.planeNum].Distance(origin);
		nodeNum = node.children[dist >= 0.0f ? 0 : 1];
	}
	return -nodeNum;
}

int kaAASFileLocal::PointReachableAreaNum(const kaVec3 &origin, const kaBounds &searchBounds, const int areaFlags,
                                          const int excludeTravelFlags) const {
	int areaList[REACHABLE_TRACE_AREAS];
	kaVec3 pointList[REACHABLE_TRACE_AREAS];
	aasTrace_s trace;
	trace.maxAreas = REACHABLE_TRACE_AREAS;
	trace.areaList = areaList;
	trace.pointList = pointList;
	trace.getOutOfSolid = 1;

	kaVec3 start = origin;
	const int areaNum = PointAreaNum(origin);
	if (areaNum != 0) {
		if (AreaUsable(*this, areaNum, areaFlags, excludeTravelFlags)) {
			return areaNum;
		}
	} else {
		// In solid: the floor of an area may lie just above.
		kaVec3 end = origin;
		end.z += REACHABLE_TRACE_HEIGHT;
		Trace(trace, origin, end);
		if (trace.numAreas >= 1) {
			if (AreaUsable(*this, areaList[0], areaFlags, excludeTravelFlags)) {
				return areaList[0];
			}
			start = pointList[0];
			start.z += 1.0f;
		}
	}

	kaVec3 end = start;
	end.z -= REACHABLE_TRACE_HEIGHT;
	Trace(trace, start, end);
	if (trace.lastAreaNum != 0 && AreaUsable(*this, trace.lastAreaNum, areaFlags, excludeTravelFlags)) {
		return trace.lastAreaNum;
	}

	const float step = 1.0f / static_cast<float>(REACHABLE_SEARCH_STEPS);
	for (int i = 1; i <= REACHABLE_SEARCH_STEPS; i++) {
		const float f = static_cast<float>(i) * step;
		const kaBounds bounds(origin + searchBounds[0] * f, origin + searchBounds[1] * f);
		const int found = BoundsReachableAreaNum(bounds, areaFlags, excludeTravelFlags);
		if (found != 0 && AreaUsable(*this, found, areaFlags, excludeTravelFlags)) {
			return found;
		}
	}
	return 0;
}

int kaAASFileLocal::BoundsReachableAreaNum(const kaBounds &bounds, const int areaFlags,
                                           const int excludeTravelFlags) const {
	return BoundsReachableAreaNum_r(*this, RootNode(*this), bounds, areaFlags, excludeTravelFlags);
}

int kaAASFileLocal::PushPointIntoAreaNum(int areaNum, kaVec3 &point) const {
	if (!InRange(areas, areaNum)) {
		return 0;
	}
	const aasArea_s &area = areas[areaNum];
	for (int i = 0; i < area.numFaces; i++) {
		const int faceNum = faceIndex[area.firstFace + i];
		const kaPlane &plane = planeList[faces[std::abs(faceNum)].planeNum ^ (faceNum < 0 ? 1 : 0)];
		const float d = plane.Distance(point);
		if (d < 0.0f) {
			point -= plane.Normal() * d;
		}
	}
	return areaNum;
}

bool kaAASFileLocal::Trace(aasTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const {
	aasTraceStack_s stack[AAS_TRACE_STACK];
	int count = 0;
	const kaVec3 dir = end - start;
	const float length = dir.Length();

	trace.numAreas = 0;
	trace.lastAreaNum = 0;
	trace.blockingAreaNum = 0;

	// Where the walk stopped: at the start of the entry that reached a blocking leaf.
	auto stop = [&](const aasTraceStack_s &entry) {
		if (trace.lastAreaNum == 0 || length <= 0.0f) {
			trace.fraction = 0.0f;
		} else {
			trace.fraction = (entry.start - start).Length() / length;
		}
		trace.endPos = entry.start;
		trace.planeNum = entry.planeNum;
		// Report the side of the plane that faces the start.
		if (trace.lastAreaNum != 0 && InRange(planeList, entry.planeNum) &&
		    planeList[entry.planeNum].Normal() * dir > 0.0f) {
			trace.planeNum ^= 1;
		}
	};

	stack[count++] = { start, end, 0, RootNode(*this) };

	while (count > 0) {
		aasTraceStack_s &entry = stack[count - 1];
		int nodeNum = entry.nodeNum;
		if (nodeNum >= nodes.Num() || (nodeNum < 0 && -static_cast<long long>(nodeNum) >= areas.Num())) {
			nodeNum = 0;
		}

		if (nodeNum < 0) {
			const int areaNum = -nodeNum;
			const aasArea_s &area = areas[areaNum];
			if ((area.flags & trace.blockFlags) != 0 || (area.travelFlags & trace.blockTravelFlags) != 0) {
				trace.blockingAreaNum = areaNum;
				stop(entry);
				return true;
			}
			trace.lastAreaNum = areaNum;
			if (trace.numAreas < trace.maxAreas) {
				if (trace.areaList != nullptr) {
					trace.areaList[trace.numAreas] = areaNum;
				}
				if (trace.pointList != nullptr) {
					trace.pointList[trace.numAreas] = entry.start;
				}
				trace.numAreas++;
			}
			count--;
			continue;
		}

		if (nodeNum == 0) {
			trace.blockingAreaNum = 0;
			stop(entry);
			if (trace.lastAreaNum == 0 && trace.getOutOfSolid) {
				count--;
				continue;
			}
			return true;
		}

		const aasNode_s &node = nodes[nodeNum];
		const kaPlane &plane = planeList[node.planeNum];
		const float front = plane.Distance(entry.start);
		const float back = plane.Distance(entry.end);

		if (front >= -TRACE_PLANE_EPSILON && back >= -TRACE_PLANE_EPSILON) {
			entry.nodeNum = node.children[0];
			continue;
		}
		if (front < TRACE_PLANE_EPSILON && back < TRACE_PLANE_EPSILON) {
			entry.nodeNum = node.children[1];
			continue;
		}

		double frac;
		if (front < 0.0f) {
			frac = (static_cast<double>(front) + TRACE_SPLIT_OFFSET) / (static_cast<double>(front) - back);
		} else {
			frac = (static_cast<double>(front) - TRACE_SPLIT_OFFSET) / (static_cast<double>(front) - back);
		}
		if (frac < 0.0) {
			frac = 0.001;
		} else if (frac > 1.0) {
			frac = 0.999;
		}
		kaVec3 mid;
		for (int i = 0; i < 3; i++) {
			mid[i] = static_cast<float>(entry.start[i] + (static_cast<double>(entry.end[i]) - entry.start[i]) * frac);
		}
		const int near = front < 0.0f ? 1 : 0;

		// Only a tree deeper than the load lets through comes here: the trace gives up, as if it
		// had not left its start, rather than ending the map.
		if (count + 1 >= AAS_TRACE_STACK) {
			trace.fraction = 0.0f;
			trace.endPos = start;
			trace.planeNum = 0;
			return false;
		}
		const aasTraceStack_s nearPart = { entry.start, mid, entry.planeNum, node.children[near] };
		entry = { mid, entry.end, node.planeNum, node.children[near ^ 1] };
		stack[count++] = nearPart;
	}

	if (trace.lastAreaNum == 0) {
		trace.fraction = 0.0f;
		trace.endPos = start;
	} else {
		trace.fraction = 1.0f;
		trace.endPos = end;
	}
	trace.planeNum = 0;
	return false;
}

int kaAASFileLocal::AreaContentsTravelFlags(int areaNum) const {
	if (InRange(areas, areaNum) && (areas[areaNum].contents & AREACONTENTS_WATER) != 0) {
		return TFL_WATER;
	}
	return TFL_AIR;
}

kaVec3 kaAASFileLocal::AreaReachableGoal(int areaNum) const {
	if (!InRange(areas, areaNum)) {
		return kaVec3(0.0f, 0.0f, 0.0f);
	}
	const aasArea_s &area = areas[areaNum];
	if ((area.flags & (AREA_REACHABLE_WALK | AREA_REACHABLE_FLY)) == 0 || (area.flags & AREA_LIQUID) != 0) {
		return AreaCenter(areaNum);
	}

	kaVec3 center(0.0f, 0.0f, 0.0f);
	int numFloorFaces = 0;
	for (int i = 0; i < area.numFaces; i++) {
		const int faceNum = std::abs(faceIndex[area.firstFace + i]);
		if ((faces[faceNum].flags & FACE_FLOOR) != 0) {
			center += FaceCenter(faceNum);
			numFloorFaces++;
		}
	}
	if (numFloorFaces > 0) {
		center *= 1.0f / static_cast<float>(numFloorFaces);
	}

	// Drop onto whatever lies below the floor's centre.
	aasTrace_s trace;
	kaVec3 start = center;
	start.z += 1.0f;
	kaVec3 end = start;
	end.z -= GOAL_DROP_HEIGHT;
	Trace(trace, start, end);
	return trace.endPos;
}

void kaAASFileLocal::FinishAreas() {
	if (areas.Num() == 0) {
		return;
	}
	if (areas.Num() == 1) {
		areas[0].center.Set(0.0f, 0.0f, 0.0f);
		areas[0].bounds.Clear();
		areas[0].ceiling = 0.0f;
		return;
	}

	for (int i = 0; i < areas.Num(); i++) {
		areas[i].center = AreaReachableGoal(i);
		areas[i].bounds = AreaBounds(i);
	}

	int areaList[CEILING_TRACE_AREAS];
	kaVec3 pointList[CEILING_TRACE_AREAS];
	for (int i = 0; i < areas.Num(); i++) {
		aasArea_s &area = areas[i];
		if ((area.flags & AREA_FLOOR) != 0) {
			aasTrace_s trace;
			trace.maxAreas = CEILING_TRACE_AREAS;
			trace.areaList = areaList;
			trace.pointList = pointList;
			kaVec3 end = area.center;
			end.z += CEILING_TRACE_HEIGHT;
			Trace(trace, area.center, end);
			area.ceiling = trace.endPos.z;
			// The top is where the line leaves this area for another.
			for (int j = 0; j < trace.numAreas; j++) {
				if (areaList[j] != i) {
					area.ceiling = pointList[j].z;
					break;
				}
			}
		} else {
			kaVec3 point(0.0f, 0.0f, CEILING_PUSH_HEIGHT);
			PushPointIntoAreaNum(i, point);
			area.ceiling = point.z;
		}
	}
}
