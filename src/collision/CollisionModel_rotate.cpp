// Rotation of a trace model or a point through a posed collision model. Every candidate contact
// is solved in closed form for the tangent of half the angle at which it occurs; the smallest
// tangent wins. The solution holds for turns below 180 degrees, so longer turns run in parts.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collision/CollisionModel_local.h"
#include "engine/common/Common.h"

namespace {

// Lives for the whole run: queries allocate nothing.
cm_traceWork_s tw_rotate;

kaVec3 AxisFoot(const cm_traceWork_s *tw, const kaVec3 &p) {
	return tw->rotOrigin + tw->rotAxis * (tw->rotAxis * (p - tw->rotOrigin));
}

// Whether a line passes a polygon inside all its edges; edgeLine(i) is the line of edge i in the
// polygon's order, walked backwards when the signed edge number is negative.
template <typename EdgeLineFn>
bool PassesInside(const kaPluecker &line, const int numEdges, const int *edges, EdgeLineFn edgeLine) {
	for (int i = 0; i < numEdges; i++) {
		const float side = line.PermutedInnerProduct(edgeLine(i));
		if (edges[i] < 0 ? side > 0.0f : side < 0.0f) {
			return false;
		}
	}
	return true;
}

// Whether a point starts within the gap of a plane (or behind it), as the solver takes it.
bool StartsWithinGap(const kaPlane &plane, const kaVec3 &point) {
	kaPlane gapPlane = plane;
	gapPlane.d -= CM_SURFACE_GAP;
	return gapPlane.Distance(point) <= CM_PLANE_RANGE;
}

// A point that has come within the gap of a plane meets the polygon when the tangent of its arc
// passes inside it. A point that starts within the gap meets it also when it lies over the
// polygon: close to the axis its tangent can leave the polygon it is already over.
template <typename EdgeLineFn>
bool MeetsPolygon(const kaVec3 &point, const kaVec3 &motion, const kaVec3 &normal, const bool startedWithinGap,
                  const int numEdges, const int *edges, EdgeLineFn edgeLine) {
	kaPluecker line;
	line.FromRay(point, motion);
	if (PassesInside(line, numEdges, edges, edgeLine)) {
		return true;
	}
	if (!startedWithinGap) {
		return false;
	}
	line.FromRay(point, -normal);
	return PassesInside(line, numEdges, edges, edgeLine);
}

} // namespace

void kaCollisionModelManagerLocal::Rotation(trace_s *results, const kaVec3 &start, const kaRotation &rotation,
                                            const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
                                            kaCollisionModel *model, const kaVec3 &modelOrigin,
                                            const kaMat3 &modelAxis) {
	std::memset(static_cast<void *>(results), 0, sizeof(*results));

	if (model == nullptr) {
		common->FatalError("%s model passed was nullptr", "Rotation");
		return;
	}

	const float angle = rotation.GetAngle();
	if (angle == 0.0f) {
		ContentsTrm(results, start, trm, trmAxis, contentMask, static_cast<kaCollisionModelLocal *>(model),
		            modelOrigin, modelAxis);
		return;
	}

	if (angle >= 180.0f || angle <= -180.0f) {
		// More than a full turn finds nothing a full turn does not.
		float total, step;
		if (angle >= 360.0f) {
			total = 360.0f;
			step = 120.0f;
		} else if (angle <= -360.0f) {
			total = -360.0f;
			step = -120.0f;
		} else {
			total = angle;
			step = angle * 0.5f;
		}
		float last = 0.0f;
		float a = step;
		for (;;) {
			Rotation180(results, rotation.GetOrigin(), rotation.GetVec(), last, a, start, trm, trmAxis, contentMask,
			            model, modelOrigin, modelAxis);
			if (results->fraction < 1.0f) {
				results->fraction = (last + step * results->fraction) / angle;
				return;
			}
			if (!(std::fabs(a + step) < std::fabs(total) + 1.0f)) {
				break;
			}
			last = a;
			a += step;
		}
		results->fraction = 1.0f;
		return;
	}

	Rotation180(results, rotation.GetOrigin(), rotation.GetVec(), 0.0f, angle, start, trm, trmAxis, contentMask, model,
	            modelOrigin, modelAxis);
}

void kaCollisionModelManagerLocal::Rotation180(trace_s *results, const kaVec3 &rorg, const kaVec3 &axis,
                                               const float startAngle, const float endAngle, const kaVec3 &start,
                                               const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
                                               kaCollisionModel *model, const kaVec3 &modelOrigin,
                                               const kaMat3 &modelAxis) {
	cm_traceWork_s &tw = tw_rotate;

	visitCount++;

	std::memset(static_cast<void *>(&tw.trace), 0, sizeof(tw.trace));
	tw.trace.fraction = 1.0f;
	tw.trace.contact.kind = CONTACT_KIND_NONE;
	tw.contentMask = contentMask;
	tw.isRotation = true;
	tw.isPositionTest = false;
	tw.trmIsConvex = true;
	// Whether the axis passes through a convex trace model is not used to skip candidates: such
	// a model can still reach, within half a turn, what starts behind one of its faces.
	tw.axisThroughTrm = false;
	tw.collectContacts = false;
	tw.contacts = nullptr;
	tw.maxContacts = 0;
	tw.numContacts = 0;
	tw.stopWalk = false;

	tw.angle = endAngle - startAngle;
	const float initialTan = std::fabs(std::tan(tw.angle * (kaMath::PI / 360.0f)));
	tw.maxTan = initialTan;

	tw.model = static_cast<kaCollisionModelLocal *>(model);
	tw.start = start - modelOrigin;
	tw.rotAxis = axis;
	tw.rotOrigin = rorg - modelOrigin;
	tw.rotOrigin -= tw.rotAxis * ((tw.rotAxis * tw.rotOrigin) - (tw.rotAxis * tw.start));

	tw.radius = (tw.start - tw.rotOrigin).Length();
	// How far a 64-unit chord strays from its arc.
	const float halfChordSqr = (CM_CHORD_LENGTH * 0.5f) * (CM_CHORD_LENGTH * 0.5f);
	const float radiusSqr = tw.radius * tw.radius;
	const float maxErr = radiusSqr - halfChordSqr > 0.0f ? tw.radius - std::sqrt(radiusSqr - halfChordSqr) : tw.radius;

	const bool modelRotated = CM_AxisIsRotated(modelAxis);
	kaMat3 invModelAxis;
	invModelAxis.Identity();
	if (modelRotated) {
		invModelAxis = modelAxis.Transpose();
		tw.rotAxis *= invModelAxis;
		tw.rotOrigin *= invModelAxis;
	}

	const kaRotation startRotation(tw.rotOrigin, tw.rotAxis, startAngle);
	const kaRotation endRotation(tw.rotOrigin, tw.rotAxis, endAngle);

	// A frame whose z axis is the rotation axis.
	const float s = tw.rotAxis.x * tw.rotAxis.x + tw.rotAxis.y * tw.rotAxis.y;
	kaVec3 right(1.0f, 0.0f, 0.0f);
	if (s != 0.0f) {
		const float inv = 1.0f / std::sqrt(s);
		right.Set(-tw.rotAxis.y * inv, tw.rotAxis.x * inv, 0.0f);
	}
	const kaVec3 up = right.Cross(tw.rotAxis);
	tw.toAxisFrame = kaMat3(right.x, -up.x, tw.rotAxis.x, right.y, -up.y, tw.rotAxis.y, right.z, -up.z, tw.rotAxis.z);

	const bool isPoint = trm == nullptr || (trm->bounds[1][0] - trm->bounds[0][0] <= 0.0f &&
	                                        trm->bounds[1][1] - trm->bounds[0][1] <= 0.0f &&
	                                        trm->bounds[1][2] - trm->bounds[0][2] <= 0.0f);
	if (isPoint) {
		if (modelRotated) {
			tw.start *= invModelAxis;
		}
		tw.end = tw.start;
		if (startAngle != 0.0f) {
			startRotation.RotatePoint(tw.start);
		}
		endRotation.RotatePoint(tw.end);

		cm_trmVertex_s &v = tw.vertices[0];
		v.used = 1;
		v.pos = tw.start;
		v.endPos = tw.end;
		v.axisPoint = AxisFoot(&tw, v.pos);
		BoundsForRotation(v.axisPoint, tw.rotAxis, tw.start, tw.end, v.sweepBounds);
		tw.bounds = v.sweepBounds;
		tw.numVertices = 1;
		tw.numEdges = 0;
		tw.numPolys = 0;
		tw.isPointTrace = true;
		tw.extents.Set(maxErr + CM_BOX_MARGIN, maxErr + CM_BOX_MARGIN, maxErr + CM_BOX_MARGIN);
		tw.heartPlane1.SetNormal(tw.rotAxis);
		tw.heartPlane1.FitThroughPoint(tw.start);
		tw.maxHeartDist1 = CM_BOX_MARGIN;

		TraceThroughModel(&tw);
	} else {
		tw.isPointTrace = false;
		SetupTrm(&tw, trm);

		const bool trmRotated = CM_AxisIsRotated(trmAxis);
		for (int i = 0; i < tw.numVertices; i++) {
			cm_trmVertex_s &v = tw.vertices[i];
			if (trmRotated) {
				v.pos *= trmAxis;
			}
			v.pos += tw.start;
			if (modelRotated) {
				v.pos *= invModelAxis;
			}
			v.endPos = v.pos;
			if (startAngle != 0.0f) {
				startRotation.RotatePoint(v.pos);
			}
			endRotation.RotatePoint(v.endPos);
		}

		tw.start += trmRotated ? trm->centerOffset * trmAxis : trm->centerOffset;
		if (modelRotated) {
			tw.start *= invModelAxis;
		}
		tw.end = tw.start;
		if (startAngle != 0.0f) {
			startRotation.RotatePoint(tw.start);
		}
		endRotation.RotatePoint(tw.end);

		for (int i = 0; i < tw.numVertices; i++) {
			cm_trmVertex_s &v = tw.vertices[i];
			v.axisPoint = AxisFoot(&tw, v.pos);
			BoundsForRotation(v.axisPoint, tw.rotAxis, v.pos, v.endPos, v.sweepBounds);
			// A vertex on the axis does not move.
			v.used = (v.pos - v.axisPoint).LengthSqr() > CM_AXIS_RADIUS_SQR;
		}

		for (int i = 1; i <= tw.numEdges; i++) {
			cm_trmEdge_s &e = tw.edges[i];
			const cm_trmVertex_s &v0 = tw.vertices[e.vertexNums[0]];
			const cm_trmVertex_s &v1 = tw.vertices[e.vertexNums[1]];
			e.used = v0.used || v1.used;
			e.start = v0.pos;
			e.end = v1.pos;
			e.line.FromLine(e.start, e.end);
			e.axisFrameLine.FromLine((e.start - tw.rotOrigin) * tw.toAxisFrame, (e.end - tw.rotOrigin) * tw.toAxisFrame);
			e.sweepBounds = v0.sweepBounds;
			e.sweepBounds.AddBounds(v1.sweepBounds);
			e.sideBit = 0;
		}

		tw.bounds.Clear();
		kaMat3 normalAxis;
		bool turnNormals = true;
		if (trmRotated && modelRotated) {
			normalAxis = trmAxis * invModelAxis;
		} else if (trmRotated) {
			normalAxis = trmAxis;
		} else if (modelRotated) {
			normalAxis = invModelAxis;
		} else {
			turnNormals = false;
		}
		// A later part of a long turn starts with the trace model already turned, and its planes
		// must turn with its vertices.
		const kaMat3 *startAxis = startAngle != 0.0f ? &startRotation.ToMat3() : nullptr;
		for (int i = 0; i < tw.numPolys; i++) {
			cm_trmPolygon_s &poly = tw.polys[i];
			kaVec3 normal = poly.plane.Normal();
			if (turnNormals) {
				normal *= normalAxis;
			}
			if (startAxis != nullptr) {
				normal *= *startAxis;
			}
			poly.plane.SetNormal(normal);
			poly.used = 1;
			poly.plane.FitThroughPoint(tw.edges[std::abs(poly.edges[0])].start);
			poly.sweepBounds.Clear();
			for (int j = 0; j < poly.numEdges; j++) {
				poly.sweepBounds.AddBounds(tw.edges[std::abs(poly.edges[j])].sweepBounds);
			}
			tw.bounds.AddBounds(poly.sweepBounds);
		}

		for (int i = 0; i < 3; i++) {
			tw.sweepSize[0][i] = tw.bounds[0][i] - tw.start[i];
			tw.sweepSize[1][i] = tw.bounds[1][i] - tw.start[i];
			const float lo = std::fabs(tw.sweepSize[0][i]);
			const float hi = std::fabs(tw.sweepSize[1][i]);
			tw.extents[i] = (lo > hi ? lo : hi) + maxErr + CM_BOX_MARGIN;
		}

		tw.heartPlane1.SetNormal(tw.rotAxis);
		tw.heartPlane1.FitThroughPoint(tw.start);
		float maxDist = 0.0f;
		for (int i = 0; i < tw.numVertices; i++) {
			const float d = std::fabs(tw.heartPlane1.Distance(tw.vertices[i].pos));
			if (d > maxDist) {
				maxDist = d;
			}
		}
		tw.maxHeartDist1 = maxDist + CM_BOX_MARGIN;

		tw.inverseRotation.Set(tw.rotOrigin, tw.rotAxis, -tw.angle);

		TraceThroughModel(&tw);
	}

	*results = tw.trace;
	results->endPos = start;
	if (tw.maxTan == initialTan) {
		results->fraction = 1.0f;
	} else {
		results->fraction = std::fabs(std::atan(tw.maxTan) * (360.0f / kaMath::PI) / tw.angle);
		// Rounding must not report a hit beyond the end of the part.
		if (results->fraction > 1.0f) {
			results->fraction = 1.0f;
		}
	}
	const kaRotation finalRotation(rorg, axis, startAngle + tw.angle * results->fraction);
	finalRotation.RotatePoint(results->endPos);
	if (isPoint) {
		results->endAxis.Identity();
	} else {
		results->endAxis = trmAxis * finalRotation.ToMat3();
	}
	if (results->fraction < 1.0f) {
		ContactToWorld(results->contact, modelOrigin, modelAxis, modelRotated);
	}
}

bool kaCollisionModelManagerLocal::RotateTrmThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *p) {
	if (p->visitStamp == visitCount) {
		return false;
	}
	p->visitStamp = visitCount;
	if (!(p->contents & tw->contentMask)) {
		return false;
	}
	if (!CM_BoundsOverlap(tw->bounds, p->bounds)) {
		return false;
	}
	if (std::fabs(p->bounds.PlaneDistance(tw->heartPlane1)) > tw->maxHeartDist1) {
		return false;
	}
	const int side = tw->bounds.PlaneSide(p->plane, CM_SIDE_EPSILON);
	if (side == PLANESIDE_FRONT) {
		if (tw->model->isConvex) {
			tw->stopWalk = true;
			return true;
		}
		return false;
	}
	if (side != PLANESIDE_CROSS) {
		return false;
	}

	const cm_vertex_s *verts = tw->model->vertices;
	for (int i = 0; i < p->numEdges; i++) {
		const int edgeNum = p->edges[i];
		const cm_modelEdge_s &edge = tw->model->edges[std::abs(edgeNum)];
		tw->edgeLines[i].FromLine(verts[edge.vertexNum[0]].p, verts[edge.vertexNum[1]].p);
		tw->vertexAxisPoints[i] = AxisFoot(tw, verts[edge.vertexNum[edgeNum < 0 ? 1 : 0]].p);
	}
	tw->vertexAxisPoints[p->numEdges] = tw->vertexAxisPoints[0];

	if (tw->isPointTrace) {
		RotateTrmVertexThroughPolygon(tw, p, &tw->vertices[0], 0);
		return tw->maxTan == 0.0f;
	}

	for (int i = 0; i < tw->numVertices; i++) {
		if (tw->vertices[i].used) {
			RotateTrmVertexThroughPolygon(tw, p, &tw->vertices[i], i);
		}
	}
	for (int i = 1; i <= tw->numEdges; i++) {
		if (tw->edges[i].used) {
			RotateTrmEdgeThroughPolygon(tw, p, &tw->edges[i]);
		}
	}
	for (int i = 0; i < p->numEdges; i++) {
		const int edgeNum = p->edges[i];
		cm_modelEdge_s &edge = tw->model->edges[std::abs(edgeNum)];
		if (edge.visitStamp == visitCount) {
			continue;
		}
		edge.visitStamp = visitCount;
		if (edge.internal) {
			continue;
		}
		for (int k = 0; k < 2; k++) {
			cm_vertex_s &v = tw->model->vertices[edge.vertexNum[edgeNum < 0 ? 1 - k : k]];
			if (v.visitStamp == visitCount) {
				continue;
			}
			v.visitStamp = visitCount;
			if (!tw->bounds.ContainsPoint(v.p)) {
				continue;
			}
			for (int j = 0; j < tw->numPolys; j++) {
				if (tw->polys[j].used) {
					RotateVertexThroughTrmPolygon(tw, &tw->polys[j], p, &v, tw->vertexAxisPoints[i + k]);
				}
			}
		}
	}
	return tw->maxTan == 0.0f;
}

void kaCollisionModelManagerLocal::RotateTrmVertexThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly,
                                                                 cm_trmVertex_s *v, int vertexNum) {
	if (!CM_BoundsOverlap(v->sweepBounds, poly->bounds)) {
		return;
	}
	if (v->sweepBounds.PlaneSide(poly->plane, CM_SIDE_EPSILON) != PLANESIDE_CROSS) {
		return;
	}
	float tanHalfAngle;
	kaVec3 collisionPoint, endDir;
	if (!RotatePointThroughEpsilonPlane(tw, v->pos, v->endPos, poly->plane, tw->angle, v->axisPoint, tanHalfAngle,
	                                    collisionPoint, endDir)) {
		return;
	}
	if (!(std::fabs(tanHalfAngle) < tw->maxTan)) {
		return;
	}
	if (!MeetsPolygon(collisionPoint, endDir, poly->plane.Normal(), StartsWithinGap(poly->plane, v->pos),
	                  poly->numEdges, poly->edges, [tw](int i) -> const kaPluecker & { return tw->edgeLines[i]; })) {
		return;
	}

	tw->maxTan = std::fabs(tanHalfAngle);
	contactInfo_t &c = tw->trace.contact;
	c.normal = poly->plane.Normal();
	c.planeDist = poly->plane.Dist();
	c.point = collisionPoint;
	c.kind = CONTACT_KIND_TRM_VERTEX;
	c.contents = poly->contents;
	c.material = poly->material;
	c.modelFeature = poly->featureIndex;
	c.trmFeature = vertexNum;
	c.materialType = MaterialTypeAt(poly, collisionPoint);
}

void kaCollisionModelManagerLocal::RotateVertexThroughTrmPolygon(cm_traceWork_s *tw, cm_trmPolygon_s *trmpoly,
                                                                 cm_polygon_s *poly, cm_vertex_s *v,
                                                                 kaVec3 &rotationOrigin) {
	if (!trmpoly->sweepBounds.ContainsPoint(v->p)) {
		return;
	}
	if ((v->p - rotationOrigin).LengthSqr() < CM_AXIS_RADIUS_SQR) {
		return;
	}
	// Relative to the trace model the vertex turns the other way.
	kaVec3 endp = v->p;
	tw->inverseRotation.RotatePoint(endp);

	float tanHalfAngle;
	kaVec3 collisionPoint, endDir;
	if (!RotatePointThroughEpsilonPlane(tw, v->p, endp, trmpoly->plane, -tw->angle, rotationOrigin, tanHalfAngle,
	                                    collisionPoint, endDir)) {
		return;
	}
	if (!(std::fabs(tanHalfAngle) < tw->maxTan)) {
		return;
	}
	if (!MeetsPolygon(collisionPoint, endDir, trmpoly->plane.Normal(), StartsWithinGap(trmpoly->plane, v->p),
	                  trmpoly->numEdges, trmpoly->edges,
	                  [tw, trmpoly](int i) -> const kaPluecker & {
		                  return tw->edges[std::abs(trmpoly->edges[i])].line;
	                  })) {
		return;
	}

	tw->maxTan = std::fabs(tanHalfAngle);
	contactInfo_t &c = tw->trace.contact;
	// The contact plane is the trace-model polygon's plane in the pose where it meets the vertex,
	// not in the pose the part started from: the vertex turned by t relative to the trace model,
	// so the polygon turned by -t relative to the model.
	kaVec3 normal = -trmpoly->plane.Normal();
	CM_RotatePoint(normal, vec3_origin, tw->rotAxis, -tanHalfAngle);
	c.normal = normal;
	c.planeDist = c.normal * v->p;
	c.point = v->p;
	c.kind = CONTACT_KIND_MODEL_VERTEX;
	c.contents = poly->contents;
	c.material = poly->material;
	c.modelFeature = static_cast<int>(v - tw->model->vertices);
	c.trmFeature = static_cast<int>(trmpoly - tw->polys);
	c.materialType = MaterialTypeAt(poly, v->p);
}

void kaCollisionModelManagerLocal::RotateTrmEdgeThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly,
                                                               cm_trmEdge_s *trmEdge) {
	if (!CM_BoundsOverlap(trmEdge->sweepBounds, poly->bounds)) {
		return;
	}
	if (trmEdge->sweepBounds.PlaneSide(poly->plane, CM_SIDE_EPSILON) != PLANESIDE_CROSS) {
		return;
	}

	const float nearGap = CM_SURFACE_GAP + CM_PLANE_RANGE;
	for (int i = 0; i < poly->numEdges; i++) {
		const int edgeNum = poly->edges[i];
		const cm_modelEdge_s &edge = tw->model->edges[std::abs(edgeNum)];
		if (edge.visitStamp == visitCount || edge.internal) {
			continue;
		}
		const kaVec3 &v1 = tw->model->vertices[edge.vertexNum[0]].p;
		const kaVec3 &v2 = tw->model->vertices[edge.vertexNum[1]].p;
		const kaVec3 &va = edgeNum < 0 ? v2 : v1;
		const kaVec3 &vb = edgeNum < 0 ? v1 : v2;
		kaBounds edgeBounds(va);
		edgeBounds.AddPoint(vb);
		if (!CM_BoundsOverlap(edgeBounds, trmEdge->sweepBounds)) {
			continue;
		}

		const float f1 = trmEdge->line.PermutedInnerProduct(tw->edgeLines[i]);
		kaPluecker nearLine;
		nearLine.FromLine(v1 + edge.normal * nearGap, v2 + edge.normal * nearGap);
		const float f2 = trmEdge->line.PermutedInnerProduct(nearLine);

		float tanHalfAngle;
		// Where the turning edge meets the model edge moved out by this much.
		float gap;
		// Whether tanHalfAngle is a root, after which the lines may meet once more.
		bool isRoot = true;
		if ((f1 < 0.0f && f2 > 0.0f) || (f1 > 0.0f && f2 < 0.0f)) {
			// The edge starts between the model edge and its gap.
			float ts, dir;
			if (!EdgeFurthestFromEdge(tw, trmEdge->axisFrameLine, va, vb, ts, dir)) {
				continue;
			}
			gap = nearGap;
			if (dir <= 0.0f) {
				tanHalfAngle = 0.0f;
			} else {
				if (std::fabs(ts) >= tw->maxTan) {
					continue;
				}
				if (!RotateEdgeThroughEdge(tw, trmEdge->axisFrameLine, va + edge.normal * gap, vb + edge.normal * gap,
				                           std::fabs(ts), tanHalfAngle)) {
					tanHalfAngle = ts;
					isRoot = false;
				}
			}
		} else {
			gap = CM_SURFACE_GAP;
			if (!RotateEdgeThroughEdge(tw, trmEdge->axisFrameLine, va + edge.normal * gap, vb + edge.normal * gap, 0.0f,
			                           tanHalfAngle)) {
				continue;
			}
		}
		const kaVec3 ga = va + edge.normal * gap;
		const kaVec3 gb = vb + edge.normal * gap;

		// The edges must meet within both; the turning edge meets the moved copy of the model edge,
		// and near an end of the turning edge that meeting can lie within the edges while the model
		// edge itself is passed just beyond that end. The lines meet twice in a turn: where the
		// first meeting lies beyond an edge, the second may lie within both.
		float meets[2] = {tanHalfAngle, tw->maxTan};
		int numMeets = 1;
		if (isRoot && RotateEdgeThroughEdge(tw, trmEdge->axisFrameLine, ga, gb,
		                                    std::nextafter(std::fabs(tanHalfAngle), CM_TAN_RIGHT_ANGLE), meets[1])) {
			numMeets = 2;
		}
		kaVec3 collisionPoint, collisionNormal;
		bool met = false;
		for (int k = 0; k < numMeets && std::fabs(meets[k]) < tw->maxTan; k++) {
			if (CollisionBetweenEdgeBounds(tw, trmEdge->start, trmEdge->end, ga, gb, meets[k], collisionPoint,
			                               collisionNormal)) {
				tanHalfAngle = meets[k];
				met = true;
				break;
			}
		}
		// Round a corner of the model the moved copies of its edges leave openings, and an edge
		// passing through one meets no copy within both edges. When it goes through the model
		// edge itself, within both, before any meeting found, stop it about a gap's travel earlier.
		const float found = met ? std::fabs(tanHalfAngle) : tw->maxTan;
		float from = 0.0f;
		for (int k = 0; k < 2 && found > 0.0f; k++) {
			float through;
			if (!RotateEdgeThroughEdge(tw, trmEdge->axisFrameLine, va, vb, from, through) ||
			    !(std::fabs(through) < found)) {
				break;
			}
			from = std::nextafter(std::fabs(through), CM_TAN_RIGHT_ANGLE);
			kaVec3 throughPoint, throughNormal;
			if (!CollisionBetweenEdgeBounds(tw, trmEdge->start, trmEdge->end, va, vb, through, throughPoint,
			                                throughNormal)) {
				continue;
			}
			const float reach = std::sqrt(std::fmax((trmEdge->start - AxisFoot(tw, trmEdge->start)).LengthSqr(),
			                                        (trmEdge->end - AxisFoot(tw, trmEdge->end)).LengthSqr()));
			const double halfAngle = std::atan(static_cast<double>(std::fabs(through))) -
			                         0.5 * static_cast<double>(CM_SURFACE_GAP) / static_cast<double>(reach);
			float earlier = halfAngle > 0.0 ? static_cast<float>(std::tan(halfAngle)) : 0.0f;
			if (through < 0.0f) {
				earlier = -earlier;
			}
			// Back from where the edges cross to where the contact is kept.
			const double t1 = earlier;
			const double t2 = through;
			CM_RotatePoint(throughPoint, tw->rotOrigin, tw->rotAxis, static_cast<float>((t1 - t2) / (1.0 + t1 * t2)));
			collisionPoint = throughPoint;
			kaVec3 a = trmEdge->start, b = trmEdge->end;
			if (earlier != 0.0f) {
				CM_RotateEdge(a, b, tw->rotOrigin, tw->rotAxis, earlier);
			}
			collisionNormal = (b - a).Cross(vb - va);
			tanHalfAngle = earlier;
			met = true;
			break;
		}
		if (!met) {
			continue;
		}
		if ((collisionPoint - AxisFoot(tw, collisionPoint)).LengthSqr() < CM_AXIS_RADIUS_SQR) {
			continue;
		}

		tw->maxTan = std::fabs(tanHalfAngle);
		contactInfo_t &c = tw->trace.contact;
		if (collisionNormal.LengthSqr() != 0.0f) {
			collisionNormal.Normalize();
		}
		c.normal = collisionNormal;
		c.planeDist = c.normal * va;
		// Face the normal towards the trace-model edge where it meets the model edge; in the
		// pose the part started from the edge may lie on the other side after a long turn.
		kaVec3 edgeStart = trmEdge->start;
		if (tanHalfAngle != 0.0f) {
			CM_RotatePoint(edgeStart, tw->rotOrigin, tw->rotAxis, tanHalfAngle);
		}
		if (c.normal * edgeStart - c.planeDist < 0.0f) {
			c.normal = -c.normal;
			c.planeDist = -c.planeDist;
		}
		c.point = collisionPoint;
		c.kind = CONTACT_KIND_EDGE;
		c.contents = poly->contents;
		c.material = poly->material;
		c.modelFeature = edgeNum;
		c.trmFeature = static_cast<int>(trmEdge - tw->edges);
		c.materialType = MaterialTypeAt(poly, collisionPoint);
		if (tw->maxTan == 0.0f) {
			return;
		}
	}
}
