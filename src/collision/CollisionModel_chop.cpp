#include "collision/CollisionModel_local.h"
#include "engine/common/Common.h"

/*
==============================================================
	Cutting polygons before they enter a model: the parts inside other solid brushes of the
	same model are cut away, and for the world the parts in solid space of the compiled world
	(outside the playable space) are dropped too. The three build-time winding lists are reused
	for every cut, so cutting allocates nothing.
==============================================================
*/

namespace {

bool BoundsOverlap(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
			return false;
		}
	}
	return true;
}

void WarnTooManyWindings(int primitiveNum) {
	common->Warning("kaCollisionModelManagerLocal::ChopWindingWithBrush: primitive %d more than %d windings",
	                primitiveNum, CM_MAX_WINDINGS);
}

}  // namespace

void kaCollisionModelManagerLocal::ChopWindingListWithBrush(cm_windingList_s *list, cm_brush_s *b) {
	if (b->numPlanes > CM_MAX_BRUSH_PLANES) {
		return;
	}

	// Where the whole list lies against each reversed brush plane; front is inside the brush.
	int sides[CM_MAX_BRUSH_PLANES];
	for (int i = 0; i < b->numPlanes; i++) {
		const kaPlane plane = -b->planes[i];
		const float d = plane.Distance(list->origin);
		if (d > list->radius) {
			sides[i] = PLANESIDE_FRONT;
		} else if (d < -list->radius) {
			sides[i] = PLANESIDE_BACK;
		} else {
			sides[i] = list->bounds.PlaneSide(plane, CM_CHOP_EPSILON);
		}
		// Everything lies outside the brush: every winding would be kept whole.
		if (sides[i] == PLANESIDE_BACK) {
			return;
		}
	}

	cm_outList->numWindings = 0;
	for (int k = 0; k < list->numWindings; k++) {
		const int outBase = cm_outList->numWindings;
		int best = CM_MAX_WINDINGS + 1;
		bool bestStored = true;
		bool keptWhole = false;

		// Cutting with the planes in another order can leave fewer outside pieces: every start
		// plane is tried and the try with the fewest pieces wins.
		for (int start = 0; start < b->numPlanes && !keptWhole; start++) {
			kaFixedWinding w = list->w[k];
			cm_tmpList->numWindings = 0;
			bool abandoned = false;
			for (int j = 0; j < b->numPlanes; j++) {
				const int planeNum = (start + j) % b->numPlanes;
				if (sides[planeNum] == PLANESIDE_FRONT) {
					continue;
				}
				if (cm_tmpList->numWindings >= CM_MAX_WINDINGS) {
					WarnTooManyWindings(list->primitiveNum);
					return;
				}
				const kaPlane plane = -b->planes[planeNum];
				const int res = w.Split(&cm_tmpList->w[cm_tmpList->numWindings], plane, CM_CHOP_EPSILON);
				if (res == PLANESIDE_BACK) {
					// This piece and every piece cut off before it lie outside the brush.
					keptWhole = true;
					break;
				}
				if (res == PLANESIDE_FRONT) {
					continue;
				}
				if (res == PLANESIDE_ON) {
					// A face in the plane of one of this brush's faces and facing the same way
					// lies on the brush's surface, not inside it.
					if (list->primitiveNum >= 0 && list->normal * b->planes[planeNum].Normal() > 0.0f) {
						return;
					}
					continue;
				}
				cm_tmpList->numWindings++;
				if (cm_tmpList->numWindings >= best) {
					abandoned = true;
					break;
				}
			}
			if (keptWhole || abandoned) {
				continue;
			}
			// What is left of w lies inside the brush and is dropped.
			best = cm_tmpList->numWindings;
			bestStored = outBase + best <= CM_MAX_WINDINGS;
			if (bestStored) {
				for (int i = 0; i < best; i++) {
					cm_outList->w[outBase + i] = cm_tmpList->w[i];
				}
			}
			if (best <= 1) {
				break;
			}
		}

		if (keptWhole) {
			if (outBase >= CM_MAX_WINDINGS) {
				WarnTooManyWindings(list->primitiveNum);
				return;
			}
			cm_outList->w[outBase] = list->w[k];
			cm_outList->numWindings = outBase + 1;
			continue;
		}
		if (!bestStored) {
			WarnTooManyWindings(list->primitiveNum);
			return;
		}
		cm_outList->numWindings = outBase + best;
	}

	for (int i = 0; i < cm_outList->numWindings; i++) {
		list->w[i] = cm_outList->w[i];
	}
	list->numWindings = cm_outList->numWindings;
}

void kaCollisionModelManagerLocal::R_ChopWindingListWithTreeBrushes(cm_windingList_s *list, cm_node_s *node) {
	while (node != nullptr) {
		for (cm_brushRef_s *bref = node->brushes; bref != nullptr; bref = bref->next) {
			cm_brush_s *b = bref->b;
			if (b == nullptr || b->visitStamp == visitCount) {
				continue;
			}
			b->visitStamp = visitCount;
			// A face is never cut by its own brush, nor by brushes of other contents.
			if (b->primitiveNum == list->primitiveNum || b->contents != list->contents) {
				continue;
			}
			if (!BoundsOverlap(b->bounds, list->bounds)) {
				continue;
			}
			ChopWindingListWithBrush(list, b);
			if (list->numWindings == 0) {
				return;
			}
		}
		if (node->planeType == -1) {
			return;
		}
		if (list->bounds[1][node->planeType] < node->planeDist) {
			node = node->children[1];
		} else if (list->bounds[0][node->planeType] > node->planeDist) {
			node = node->children[0];
		} else {
			R_ChopWindingListWithTreeBrushes(list, node->children[1]);
			if (list->numWindings == 0) {
				return;
			}
			node = node->children[0];
		}
	}
}

kaFixedWinding *kaCollisionModelManagerLocal::WindingOutsideBrushes(kaFixedWinding *w, const kaPlane &plane,
                                                                    int contents, int primitiveNum,
                                                                    cm_node_s *headNode) {
	cm_windingList_s *list = cm_windingList;
	list->numWindings = 1;
	list->w[0] = *w;
	list->normal = plane.Normal();
	kaBounds bounds;
	w->GetBounds(bounds);
	list->origin = bounds.GetCenter();
	list->radius = (bounds[1] - bounds[0]).Length() * 0.5f + CM_CHOP_EPSILON;
	list->bounds[0] = bounds[0] - kaVec3(CM_CHOP_EPSILON, CM_CHOP_EPSILON, CM_CHOP_EPSILON);
	list->bounds[1] = bounds[1] + kaVec3(CM_CHOP_EPSILON, CM_CHOP_EPSILON, CM_CHOP_EPSILON);
	list->contents = contents;
	list->primitiveNum = primitiveNum;

	visitCount++;
	R_ChopWindingListWithTreeBrushes(list, headNode);

	if (list->numWindings == 0) {
		return nullptr;
	}
	if (list->numWindings == 1) {
		return &list->w[0];
	}
	// Pieces are kept as the whole polygon, which stays convex; only the world, whose compiled
	// nodes are held while it is built, may still lose pieces to solid space.
	if (procNodes == nullptr) {
		return w;
	}
	int numSurvivors = 0;
	int survivor = -1;
	for (int i = 0; i < list->numWindings; i++) {
		if (!ChoppedAwayByProcBSP(list->w[i], plane, contents)) {
			numSurvivors++;
			survivor = i;
		}
	}
	if (numSurvivors == 0) {
		return nullptr;
	}
	if (numSurvivors == 1) {
		return &list->w[survivor];
	}
	return w;
}

bool kaCollisionModelManagerLocal::ChoppedAwayByProcBSP(const kaFixedWinding &w, const kaPlane &plane, int contents) {
	if (procNodes == nullptr || numProcNodes <= 0 || (contents & CM_CONTENTS_SOLID) == 0) {
		return false;
	}
	kaFixedWinding tmp;
	if (w.GetNumPoints() <= MAX_POINTS_ON_WINDING) {
		tmp = w;
	}
	kaBounds bounds;
	tmp.GetBounds(bounds);
	const kaVec3 origin = bounds.GetCenter();
	const float radius = (bounds[1] - bounds[0]).Length() * 0.5f + CM_CHOP_EPSILON;
	return R_ChoppedAwayByProcBSP(0, &tmp, plane.Normal(), origin, radius);
}

// The node list was checked to form one tree no deeper than the stack allows when it was read.
bool kaCollisionModelManagerLocal::R_ChoppedAwayByProcBSP(int nodeNum, kaFixedWinding *w, const kaVec3 &normal,
                                                         const kaVec3 &origin, float radius) {
	kaFixedWinding back;
	while (true) {
		if (nodeNum < 0 || nodeNum >= numProcNodes) {
			return false;
		}
		const cm_procNode_s &node = procNodes[nodeNum];
		const float d = node.plane.Distance(origin);
		int res;
		if (d > radius) {
			res = PLANESIDE_FRONT;
		} else if (d < -radius) {
			res = PLANESIDE_BACK;
		} else {
			res = w->Split(&back, node.plane, CM_CHOP_EPSILON);
		}
		if (res == PLANESIDE_FRONT) {
			nodeNum = node.children[0];
		} else if (res == PLANESIDE_BACK) {
			nodeNum = node.children[1];
		} else if (res == PLANESIDE_ON) {
			nodeNum = normal * node.plane.Normal() > 0.0f ? node.children[0] : node.children[1];
		} else {
			// Chopped away only when both parts are.
			if (node.children[0] < 0 || node.children[1] < 0) {
				return false;
			}
			if (node.children[1] > 0 && !R_ChoppedAwayByProcBSP(node.children[1], &back, normal, origin, radius)) {
				return false;
			}
			nodeNum = node.children[0];
		}
		if (nodeNum == 0) {
			return true;
		}
		if (nodeNum < 0) {
			return false;
		}
	}
}
