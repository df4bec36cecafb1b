// What every query shares: the work record, the walk through the model tree and the recording of hits.

#include <algorithm>
#include <cmath>

#include "collision/CollisionModel_local.h"
#include "lib/math/Math.h"
#include "renderer/materials/Material.h"

namespace {

// A rotation walks its arc as chords of about CM_CHORD_LENGTH; past this many the chords get
// longer and the walk widens its extents by their extra sagitta instead.
const int CM_MAX_ROTATION_CHORDS = 256;

}  // namespace

// Exact on purpose: only an untouched identity diagonal skips the transform.
bool CM_AxisIsRotated(const kaMat3 &axis) {
	return axis[0][0] != 1.0f || axis[1][1] != 1.0f || axis[2][2] != 1.0f;
}

// A trace model whose bounds have no positive size on any axis is traced as a point.
bool CM_TrmIsPoint(const kaTraceModel *trm) {
	if (trm == nullptr) {
		return true;
	}
	for (int i = 0; i < 3; i++) {
		if (trm->bounds[1][i] - trm->bounds[0][i] > 0.0f) {
			return false;
		}
	}
	return true;
}

bool CM_BoundsOverlap(const kaBounds &a, const kaBounds &b) {
	for (int i = 0; i < 3; i++) {
		if (a[0][i] > b[1][i] || b[0][i] > a[1][i]) {
			return false;
		}
	}
	return true;
}

void CM_PlaceTrmInModelSpace(cm_traceWork_s &tw, const kaTraceModel *trm, const kaMat3 &trmAxis, bool trmRotated,
                             bool modelRotated, const kaMat3 &invModelAxis) {
	for (int i = 0; i < tw.numVertices; i++) {
		kaVec3 &pos = tw.vertices[i].pos;
		if (trmRotated) {
			pos *= trmAxis;
		}
		pos += tw.start;
		if (modelRotated) {
			pos *= invModelAxis;
		}
	}
	kaVec3 offset = trm->centerOffset;
	if (trmRotated) {
		offset *= trmAxis;
	}
	tw.start += offset;
	tw.end += offset;
	if (modelRotated) {
		tw.start *= invModelAxis;
		tw.end *= invModelAxis;
	}
}

void kaCollisionModelManagerLocal::SetupTrm(cm_traceWork_s *tw, const kaTraceModel *trm) {
	// The counts index fixed arrays of the work record: a count past them would write beyond it.
	tw->numVertices = std::clamp(trm->vertexCount, 0, MAX_TRM_VERTICES);
	for (int i = 0; i < tw->numVertices; i++) {
		tw->vertices[i].pos = trm->vertices[i];
		tw->vertices[i].used = 0;
	}
	tw->numEdges = std::clamp(trm->edgeCount, 0, MAX_TRM_EDGES);
	for (int i = 1; i <= tw->numEdges; i++) {
		tw->edges[i].vertexNums[0] = trm->edges[i].vertexNums[0];
		tw->edges[i].vertexNums[1] = trm->edges[i].vertexNums[1];
		tw->edges[i].used = 0;
	}
	tw->numPolys = std::clamp(trm->polygonCount, 0, MAX_TRM_POLYGONS);
	for (int i = 0; i < tw->numPolys; i++) {
		cm_trmPolygon_s &poly = tw->polys[i];
		const trmPolygon_t &src = trm->polygons[i];
		poly.numEdges = std::clamp(src.edgeCount, 0, MAX_TRM_POLYGON_EDGES);
		for (int j = 0; j < poly.numEdges; j++) {
			poly.edges[j] = src.edgeNumbers[j];
		}
		poly.plane.SetNormal(src.normal);
		poly.plane.d = 0.0f;   // the query fits it once the vertices are placed
		poly.used = 0;
	}
	tw->trmIsConvex = trm->convex;
}

void kaCollisionModelManagerLocal::TraceThroughModel(cm_traceWork_s *tw) {
	if (tw->model == nullptr) {
		return;
	}
	kaVec3 p1 = tw->start;
	kaVec3 p2 = tw->end;
	if (!tw->isRotation) {
		TraceThroughAxialBSPTree_r(tw, tw->model->rootNode, 0.0f, 1.0f, p1, p2);
		return;
	}

	// The extents allow for the gap between a chord of CM_CHORD_LENGTH and its arc; a longer arc
	// walked as one chord would miss the leaves the arc bulges into.
	const float arc = tw->radius * std::fabs(tw->angle) * kaMath::M_DEG2RAD;
	if (!(arc > CM_CHORD_LENGTH) || !std::isfinite(arc)) {
		TraceThroughAxialBSPTree_r(tw, tw->model->rootNode, 0.0f, 1.0f, p1, p2);
		return;
	}
	int numChords = static_cast<int>(std::ceil(arc / CM_CHORD_LENGTH));
	const kaVec3 savedExtents = tw->extents;
	if (numChords > CM_MAX_ROTATION_CHORDS) {
		numChords = CM_MAX_ROTATION_CHORDS;
		const float halfChordAngle = std::fabs(tw->angle) * kaMath::M_DEG2RAD / (2.0f * numChords);
		const float sagitta = tw->radius * (1.0f - std::cos(halfChordAngle));
		for (int i = 0; i < 3; i++) {
			tw->extents[i] += sagitta;
		}
	}
	float f1 = 0.0f;
	for (int i = 1; i <= numChords && !tw->stopWalk; i++) {
		const float f2 = static_cast<float>(i) / static_cast<float>(numChords);
		if (i == numChords) {
			p2 = tw->end;
		} else {
			p2 = tw->start;
			kaRotation(tw->rotOrigin, tw->rotAxis, tw->angle * f2).RotatePoint(p2);
		}
		TraceThroughAxialBSPTree_r(tw, tw->model->rootNode, f1, f2, p1, p2);
		p1 = p2;
		f1 = f2;
	}
	tw->extents = savedExtents;
}

void kaCollisionModelManagerLocal::TraceThroughAxialBSPTree_r(cm_traceWork_s *tw, cm_node_s *node, float p1f,
                                                              float p2f, kaVec3 &p1, kaVec3 &p2) {
	if (node == nullptr || tw->stopWalk) {
		return;
	}
	// Something at or before the share where this segment starts has been hit already.
	if (tw->trace.fraction <= p1f) {
		return;
	}
	if (node->polygons != nullptr || (tw->isPositionTest && node->brushes != nullptr)) {
		TraceTrmThroughNode(tw, node);
	}
	if (tw->isPositionTest && tw->trace.fraction == 0.0f) {
		return;
	}
	if (node->planeType == -1) {
		return;
	}

	const int axis = node->planeType;
	const float t1 = p1[axis] - node->planeDist;
	const float t2 = p2[axis] - node->planeDist;
	const float offset = tw->extents[axis];

	if (t1 >= offset && t2 >= offset) {
		TraceThroughAxialBSPTree_r(tw, node->children[0], p1f, p2f, p1, p2);
		return;
	}
	if (t1 < -offset && t2 < -offset) {
		TraceThroughAxialBSPTree_r(tw, node->children[1], p1f, p2f, p1, p2);
		return;
	}

	int side;
	float frac;
	float frac2;
	if (t1 < t2) {
		side = 1;
		frac = (t1 - offset) / (t1 - t2);
		frac2 = (t1 + offset) / (t1 - t2);
	} else if (t1 > t2) {
		side = 0;
		frac = (t1 + offset) / (t1 - t2);
		frac2 = (t1 - offset) / (t1 - t2);
	} else {
		// Parallel to the split: both children get the whole segment.
		side = 0;
		frac = 1.0f;
		frac2 = 0.0f;
	}

	frac = std::clamp(frac, 0.0f, 1.0f);
	kaVec3 mid = p1 + frac * (p2 - p1);
	float midf = p1f + frac * (p2f - p1f);
	TraceThroughAxialBSPTree_r(tw, node->children[side], p1f, midf, p1, mid);

	frac2 = std::clamp(frac2, 0.0f, 1.0f);
	mid = p1 + frac2 * (p2 - p1);
	midf = p1f + frac2 * (p2f - p1f);
	TraceThroughAxialBSPTree_r(tw, node->children[side ^ 1], midf, p2f, mid, p2);
}

void kaCollisionModelManagerLocal::TraceTrmThroughNode(cm_traceWork_s *tw, cm_node_s *node) {
	if (tw->isPositionTest) {
		if (tw->trace.fraction == 0.0f) {
			return;
		}
		for (cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			if (ref->b != nullptr && TestTrmVertsInBrush(tw, ref->b)) {
				return;
			}
		}
		// A point has no edges or faces that could reach into a polygon.
		if (tw->isPointTrace) {
			return;
		}
		for (cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			if (ref->p != nullptr && TestTrmInPolygon(tw, ref->p)) {
				return;
			}
		}
		return;
	}

	if (tw->isRotation) {
		for (cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
			if (ref->p != nullptr && RotateTrmThroughPolygon(tw, ref->p)) {
				return;
			}
		}
		return;
	}

	for (cm_polygonRef_s *ref = node->polygons; ref != nullptr; ref = ref->next) {
		if (ref->p != nullptr && TranslateTrmThroughPolygon(tw, ref->p)) {
			return;
		}
	}
}

const moDeclMatType *kaCollisionModelManagerLocal::MaterialTypeAt(const cm_polygon_s *p, const kaVec3 &point) const {
	const kaMaterial *material = p->material;
	if (material == nullptr) {
		return nullptr;
	}
	if (!material->HasMaterialTypeMap()) {
		return material->GetDefaultMaterialType();
	}

	// The builder stored the texture coordinates at the corners of this triangle.
	kaVec2 st(0.5f, 0.5f);
	const kaVec3 size = p->bounds[1] - p->bounds[0];
	int axis = 0;
	if (size[1] > size[axis]) {
		axis = 1;
	}
	if (size[2] > size[axis]) {
		axis = 2;
	}
	kaVec3 corners[3] = {p->bounds[0], p->bounds[1], p->bounds[0]};
	corners[2][axis] = p->bounds[1][axis];

	const kaVec3 normal = p->plane.Normal();
	const float area = kaMath::BarycentricTriangleArea(normal, corners[0], corners[1], corners[2]);
	if (area != 0.0f) {
		kaVec2 evaluated;
		kaMath::BarycentricEvaluate(evaluated, point, normal, area, corners, p->texCoords);
		// A tiny area can blow the weights up past float range; such a triangle says no more
		// than one of no area.
		if (std::isfinite(evaluated.x) && std::isfinite(evaluated.y)) {
			st = evaluated;
		}
	}
	return material->GetMaterialType(st);
}

void kaCollisionModelManagerLocal::ContactToWorld(contactInfo_t &contact, const kaVec3 &modelOrigin,
                                                  const kaMat3 &modelAxis, bool modelRotated) {
	if (modelRotated) {
		contact.normal *= modelAxis;
		contact.point *= modelAxis;
	}
	contact.point += modelOrigin;
	contact.planeDist += modelOrigin * contact.normal;
}
