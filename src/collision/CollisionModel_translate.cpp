// Translation of a trace model or a point through a posed collision model.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collision/CollisionModel_local.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/Lib.h"
#include "renderer/materials/Material.h"
#include "renderer/world/RenderWorld.h"

namespace {

// Reused by every translation, so a query allocates nothing; its contents between calls mean nothing.
cm_traceWork_s cm_translationWork;

// Set once the null-model warning has been printed in this run.
bool cm_warnedNullTranslationModel = false;

// Negative zero counts as negative.
unsigned int CM_TranslateSignBit(float value) { return std::signbit(value) ? 1u : 0u; }

// Trace-model numbers past 31 wrap: edge 32 owns bit 0, which no vertex or lower edge uses.
unsigned int CM_Bit(int number) { return 1u << (static_cast<unsigned int>(number) & 31u); }

// Keeps the sign of a side value as one bit: set for negative, clear otherwise. The clearing
// branch is needed because a new query resets only sideSetBits, so sideBits can still hold a bit
// from an earlier query.
void CM_StoreSide(unsigned int &sideBits, unsigned int bit, float side) {
	if (CM_TranslateSignBit(side)) {
		sideBits |= bit;
	} else {
		sideBits &= ~bit;
	}
}

// Takes the gathered contacts from model space to world space, in place. The normal has to be
// turned before planeDist is shifted, because the shift is the model origin measured along the
// world normal. A plane with normal (1,0,0) and distance 10 in a model at (5,0,0) ends up at
// distance 15.
void CM_ContactsToWorld(cm_traceWork_s &tw, const kaVec3 &origin, const kaMat3 &axis, bool rotated) {
	const bool moved = origin.x != 0.0f || origin.y != 0.0f || origin.z != 0.0f;
	for (int i = 0; i < tw.numContacts; i++) {
		contactInfo_t &c = tw.contacts[i];
		if (rotated) {
			c.normal *= axis;
			c.point *= axis;
		}
		if (moved) {
			c.point += origin;
			c.planeDist += origin * c.normal;
		}
	}
}

}  // namespace

// Fraction of the way from start to end at which a point comes within CM_SURFACE_GAP of the front
// of the plane, or 1 for no stop. With a gap of 0.25, a start 8.25 in front and an end 7.75 behind
// give (8.25 - 0.25) / 16 = 0.5. A start already inside the gap gives a negative fraction, which
// callers clamp to 0 when they record the hit.
float CM_TranslationPlaneFraction(kaPlane &plane, kaVec3 &start, kaVec3 &end) {
	const float d2 = plane.Distance(end);
	// The end stays at least the gap in front: no stop.
	if (!std::signbit(d2 - CM_SURFACE_GAP)) {
		return 1.0f;
	}
	const float d1 = plane.Distance(start);
	// Starting behind the plane passes through it.
	if (std::signbit(d1)) {
		return 1.0f;
	}
	// Both ends can lie in front and inside the gap while the point moves parallel to the plane or
	// away from it. That is no hit, and leaving here also keeps the divisor below positive.
	if (d1 - d2 <= 0.0f) {
		return 1.0f;
	}
	return (d1 - CM_SURFACE_GAP) / (d1 - d2);
}

// Builds two planes at right angles to each other that both contain the line of movement through
// tw->start. Movement along that line does not change a point's distance from either plane, so one
// distance per plane bounds the whole sweep sideways. Call it only once start and dir are final in
// model space, and with a dir that is not zero.
void kaCollisionModelManagerLocal::SetupTranslationHeartPlanes(cm_traceWork_s *tw) {
	kaVec3 dir = tw->dir;
	dir.Normalize();
	const float s = dir.x * dir.x + dir.y * dir.y;
	kaVec3 normal1;
	// A vertical movement has no horizontal part to build a perpendicular from, and len would be a
	// zero divisor. Otherwise a movement along +x gives normal1 (0,1,0) and normal2 (0,0,-1).
	if (s == 0.0f) {
		normal1.Set(1.0f, 0.0f, 0.0f);
	} else {
		const float len = std::sqrt(s);
		normal1.Set(-dir.y / len, dir.x / len, 0.0f);
	}
	const kaVec3 normal2 = normal1.Cross(dir);
	tw->heartPlane1.SetNormal(normal1);
	tw->heartPlane1.FitThroughPoint(tw->start);
	tw->heartPlane2.SetNormal(normal2);
	tw->heartPlane2.FitThroughPoint(tw->start);
}

// Works in model space: the start and end are shifted by the model origin and turned by the
// inverse model axis, the tree is walked, and the contact is carried back to world space. The end
// position is interpolated from the caller's own start and end, so neither the shift nor the trace
// model's centre offset leaks into it. The work record and visitCount are shared by all
// translations, so one must finish before the next begins.
void kaCollisionModelManagerLocal::Translation(trace_s *results, const kaVec3 &start, const kaVec3 &end,
                                               const kaTraceModel *trm, const kaMat3 &trmAxis, int contentMask,
                                               kaCollisionModel *model, const kaVec3 &modelOrigin,
                                               const kaMat3 &modelAxis) {
	// Padding included, so that equal queries give equal bytes.
	std::memset(results, 0, sizeof(*results));

	if (model == nullptr) {
		if (!cm_warnedNullTranslationModel) {
			cm_warnedNullTranslationModel = true;
			common->Warning("%s: model passed was nullptr", "Translation");
		}
		results->fraction = 1.0f;
		results->endPos = end;
		results->endAxis = trmAxis;
		results->contact.kind = CONTACT_KIND_NONE;
		return;
	}

	// Without movement there is no direction to sweep along, so the query becomes a test of what
	// the trace model stands in.
	if (start.x == end.x && start.y == end.y && start.z == end.z) {
		ContentsTrm(results, start, trm, trmAxis, contentMask, static_cast<kaCollisionModelLocal *>(model),
		            modelOrigin, modelAxis);
		return;
	}

	// A new number makes the stamps left on polygons, edges and vertices by the previous query
	// stale at once, with no pass over the model to clear them.
	visitCount++;

	cm_traceWork_s &tw = cm_translationWork;
	std::memset(&tw.trace, 0, sizeof(tw.trace));
	tw.trace.fraction = 1.0f;
	tw.trace.contact.kind = CONTACT_KIND_NONE;
	tw.contentMask = contentMask;
	tw.isRotation = false;
	tw.isPositionTest = false;
	tw.trmIsConvex = true;
	tw.axisThroughTrm = false;
	tw.stopWalk = false;
	tw.collectContacts = getContacts;
	tw.contacts = contacts;
	// Without a buffer the capacity is 0, so collecting a contact never writes through the null
	// pointer.
	tw.maxContacts = contacts != nullptr ? maxContacts : 0;
	tw.numContacts = 0;
	tw.model = static_cast<kaCollisionModelLocal *>(model);
	tw.start = start - modelOrigin;
	tw.end = end - modelOrigin;
	// A difference of two positions needs no shift by the model origin, only the turn into model
	// space further down.
	tw.dir = end - start;

	const bool modelRotated = CM_AxisIsRotated(modelAxis);
	kaMat3 invModelAxis;
	if (modelRotated) {
		invModelAxis = modelAxis.Transpose();
	}

	if (CM_TrmIsPoint(trm)) {
		if (modelRotated) {
			tw.start *= invModelAxis;
			tw.end *= invModelAxis;
			tw.dir *= invModelAxis;
		}
		for (int i = 0; i < 3; i++) {
			if (tw.start[i] < tw.end[i]) {
				tw.bounds[0][i] = tw.start[i] - CM_BOX_MARGIN;
				tw.bounds[1][i] = tw.end[i] + CM_BOX_MARGIN;
			} else {
				tw.bounds[0][i] = tw.end[i] - CM_BOX_MARGIN;
				tw.bounds[1][i] = tw.start[i] + CM_BOX_MARGIN;
			}
		}
		tw.extents.Set(1.0f, 1.0f, 1.0f);
		// An empty sweep size lets the code that shrinks the bounds after a hit treat a point and
		// a full trace model alike.
		tw.sweepSize[0].Zero();
		tw.sweepSize[1].Zero();

		SetupTranslationHeartPlanes(&tw);
		tw.maxHeartDist1 = CM_BOX_MARGIN;
		tw.maxHeartDist2 = CM_BOX_MARGIN;

		tw.numVertices = 1;
		cm_trmVertex_s &v = tw.vertices[0];
		v.used = 1;
		v.pos = tw.start;
		v.endPos = tw.start + tw.dir;
		v.moveLine.FromRay(tw.start, tw.dir);
		tw.numEdges = 0;
		tw.numPolys = 0;
		tw.isPointTrace = true;

		TraceThroughModel(&tw);

		std::memcpy(results, &tw.trace, sizeof(*results));
		results->endPos = start + results->fraction * (end - start);
		results->endAxis = mat3_identity;
		if (results->fraction < 1.0f) {
			ContactToWorld(results->contact, modelOrigin, modelAxis, modelRotated);
		}
		// Contacts gathered along a point's path are reported in world space like any others.
		if (tw.collectContacts) {
			CM_ContactsToWorld(tw, modelOrigin, modelAxis, modelRotated);
		}
	} else {
		if (tw.dir.LengthSqr() > CM_MAX_TRACE_LENGTH_SQR) {
			// Fractions lose their precision over such a distance.
			results->fraction = 0.0f;
			results->endPos = start;
			results->endAxis = trmAxis;
			results->contact.point = start;
			if (sessLocal.gameRenderWorld != nullptr) {
				sessLocal.gameRenderWorld->DebugArrow(colorRed, start, end, 1, 0);
			}
			common->Printf("kaCollisionModelManagerLocal::Translation: huge translation\n");
			return;
		}

		tw.isPointTrace = false;
		tw.sweepSize.Clear();
		// The order from here on matters: vertices are placed first, then normals turned, leading
		// faces marked, edges built from the placed vertices, and planes fitted to those edges.
		// Bounds and heart planes come last because they depend on which vertices are marked.
		SetupTrm(&tw, trm);

		const bool trmRotated = CM_AxisIsRotated(trmAxis);
		CM_PlaceTrmInModelSpace(tw, trm, trmAxis, trmRotated, modelRotated, invModelAxis);
		if (modelRotated) {
			tw.dir *= invModelAxis;
		}

		if (trmRotated || modelRotated) {
			// SetupTrm copies the normals unturned, so they need the same turns as the vertices,
			// in the same order: the trace model's axis first, then the inverse model axis.
			kaMat3 polygonRotation;
			if (trmRotated && modelRotated) {
				polygonRotation = trmAxis * invModelAxis;
			} else if (trmRotated) {
				polygonRotation = trmAxis;
			} else {
				polygonRotation = invModelAxis;
			}
			for (int i = 0; i < tw.numPolys; i++) {
				tw.polys[i].plane.SetNormal(tw.polys[i].plane.Normal() * polygonRotation);
			}
		}

		// Only what faces the movement can be hit first; a hull that is not convex may also
		// touch with faces parallel to it.
		for (int i = 0; i < tw.numPolys; i++) {
			cm_trmPolygon_s &poly = tw.polys[i];
			const float d = poly.plane.Normal() * tw.dir;
			if (d > 0.0f || (!tw.trmIsConvex && d == 0.0f)) {
				poly.used = 1;
				for (int j = 0; j < poly.numEdges; j++) {
					cm_trmEdge_s &edge = tw.edges[std::abs(poly.edges[j])];
					edge.used = 1;
					tw.vertices[edge.vertexNums[0]].used = 1;
					tw.vertices[edge.vertexNums[1]].used = 1;
				}
			}
		}

		for (int i = 0; i < tw.numVertices; i++) {
			cm_trmVertex_s &v = tw.vertices[i];
			if (!v.used) {
				continue;
			}
			// Only marked vertices widen the sweep, measured from tw.start, which by now includes
			// the centre offset. The box is therefore that of the leading side and can be smaller
			// than the whole trace model.
			tw.sweepSize.AddPoint(v.pos - tw.start);
			v.endPos = v.pos + tw.dir;
			v.moveLine.FromRay(v.pos, tw.dir);
		}

		for (int i = 1; i <= tw.numEdges; i++) {
			cm_trmEdge_s &edge = tw.edges[i];
			if (!edge.used) {
				continue;
			}
			edge.start = tw.vertices[edge.vertexNums[0]].pos;
			edge.end = tw.vertices[edge.vertexNums[1]].pos;
			edge.line.FromLine(edge.start, edge.end);
			const kaVec3 e = edge.start - edge.end;
			const kaVec3 &d = tw.dir;
			// The cross product of the edge and the movement, stored in the order in which it
			// changes the edge's line coordinates. Moving by a fraction f adds f times these terms
			// to the line, which makes any side value linear in f; the edge test relies on that to
			// solve for the fraction by one division.
			edge.moveCross.Set(e.x * d.y - e.y * d.x, e.x * d.z - e.z * d.x, e.y * d.z - e.z * d.y);
			edge.sideBit = static_cast<unsigned short>(i);
		}

		for (int i = 0; i < tw.numPolys; i++) {
			cm_trmPolygon_s &poly = tw.polys[i];
			if (poly.used) {
				// A marked polygon has marked all of its edges, so the start of its first edge was
				// filled in by the loop above.
				poly.plane.FitThroughPoint(tw.edges[std::abs(poly.edges[0])].start);
			}
		}

		for (int i = 0; i < 3; i++) {
			const bool forward = tw.start[i] < tw.end[i];
			const float lo = forward ? tw.start[i] : tw.end[i];
			const float hi = forward ? tw.end[i] : tw.start[i];
			tw.bounds[0][i] = lo + tw.sweepSize[0][i] - CM_BOX_MARGIN;
			tw.bounds[1][i] = hi + tw.sweepSize[1][i] + CM_BOX_MARGIN;
			const float low = std::fabs(tw.sweepSize[0][i]);
			const float high = std::fabs(tw.sweepSize[1][i]);
			// The tree walk applies one extent per axis to both sides of a split, so the larger
			// reach counts. A sweep size from -8 to 24 gives 24 plus the margin.
			tw.extents[i] = (low > high ? low : high) + CM_BOX_MARGIN;
		}

		SetupTranslationHeartPlanes(&tw);
		tw.maxHeartDist1 = 0.0f;
		tw.maxHeartDist2 = 0.0f;
		for (int i = 0; i < tw.numVertices; i++) {
			if (!tw.vertices[i].used) {
				continue;
			}
			const float d1 = std::fabs(tw.heartPlane1.Distance(tw.vertices[i].pos));
			const float d2 = std::fabs(tw.heartPlane2.Distance(tw.vertices[i].pos));
			if (d1 > tw.maxHeartDist1) {
				tw.maxHeartDist1 = d1;
			}
			if (d2 > tw.maxHeartDist2) {
				tw.maxHeartDist2 = d2;
			}
		}
		tw.maxHeartDist1 += CM_BOX_MARGIN;
		tw.maxHeartDist2 += CM_BOX_MARGIN;

		TraceThroughModel(&tw);

		if (tw.collectContacts) {
			// The result record stays cleared; the caller reads the contacts.
			CM_ContactsToWorld(tw, modelOrigin, modelAxis, modelRotated);
		} else {
			std::memcpy(results, &tw.trace, sizeof(*results));
			results->endPos = start + results->fraction * (end - start);
			results->endAxis = trmAxis;
			if (results->fraction < 1.0f) {
				// A move too small to show in the end position did not happen.
				if (results->fraction > 0.0f && results->endPos.x == start.x && results->endPos.y == start.y &&
				    results->endPos.z == start.z) {
					results->fraction = 0.0f;
				}
				ContactToWorld(results->contact, modelOrigin, modelAxis, modelRotated);
			}
		}
	}

	// Publishes the count for the caller. The material type is then made to agree with the
	// material: a hit without a type of its own takes the material's default, and without a
	// material there is no type.
	numContacts = tw.numContacts;
	contactInfo_t &c = results->contact;
	if (c.materialType == nullptr) {
		c.materialType = c.material != nullptr ? c.material->GetDefaultMaterialType() : nullptr;
	} else if (c.material == nullptr) {
		c.materialType = nullptr;
	}
}

// Tests one polygon and lowers tw->trace.fraction if it is hit sooner than anything before.
// Returns true when the rest of the node's polygons can be skipped: the fraction has reached 0, or
// a convex model was found to be clear.
bool kaCollisionModelManagerLocal::TranslateTrmThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *p) {
	// One polygon can be referenced from several nodes, and the stamp lets it be tested once per
	// query.
	if (p->visitStamp == visitCount) {
		return false;
	}
	p->visitStamp = visitCount;

	if ((p->contents & tw->contentMask) == 0) {
		return false;
	}
	for (int i = 0; i < 3; i++) {
		if (tw->bounds[0][i] > p->bounds[1][i] || p->bounds[0][i] > tw->bounds[1][i]) {
			return false;
		}
	}
	// Moving away from the front of the polygon.
	if (p->plane.Normal() * tw->dir > 0.0f) {
		return false;
	}
	// The polygon's box lies further to the side of the line of movement than any marked vertex
	// ever gets. This rejects polygons that a long diagonal sweep's large bounds let through.
	if (std::fabs(p->bounds.PlaneDistance(tw->heartPlane1)) > tw->maxHeartDist1 ||
	    std::fabs(p->bounds.PlaneDistance(tw->heartPlane2)) > tw->maxHeartDist2) {
		return false;
	}

	const float oldFraction = tw->trace.fraction;

	if (tw->isPointTrace) {
		TranslatePointThroughPolygon(tw, p, &tw->vertices[0]);
	} else {
		switch (tw->bounds.PlaneSide(p->plane, CM_SIDE_EPSILON)) {
			case PLANESIDE_CROSS:
				break;
			case PLANESIDE_FRONT:
				// Wholly in front of one face of a convex model is clear of all of it.
				if (tw->model->isConvex) {
					// The return value ends only this node's list; the flag ends the walk through
					// the remaining nodes too.
					tw->stopWalk = true;
					return true;
				}
				return false;
			default:
				return false;
		}

		kaCollisionModelLocal *model = tw->model;
		const int n = p->numEdges;
		for (int i = 0; i < n; i++) {
			const int e = p->edges[i];
			cm_modelEdge_s &edge = model->edges[std::abs(e)];
			// Side bits are shared between polygons that meet at an edge or vertex. They are
			// dropped only while the stamp is old, so a neighbour tested later in the same query
			// reuses the signs already worked out.
			if (edge.visitStamp != visitCount) {
				edge.sideSetBits = 0;
			}
			tw->edgeLines[i].FromLine(model->vertices[edge.vertexNum[0]].p, model->vertices[edge.vertexNum[1]].p);
			cm_vertex_s &v = model->vertices[edge.vertexNum[e < 0 ? 1 : 0]];
			if (v.visitStamp != visitCount) {
				v.sideSetBits = 0;
			}
			// Seen from the trace model, a model vertex moves backwards, hence the negated
			// direction. The lines follow the polygon's winding, so edge i runs from line i to
			// line i + 1, and the copy after the last one closes the loop.
			tw->vertexLines[i].FromRay(v.p, -tw->dir);
		}
		tw->vertexLines[n] = tw->vertexLines[0];

		for (int i = 0; i < tw->numVertices; i++) {
			if (tw->vertices[i].used) {
				TranslateTrmVertexThroughPolygon(tw, p, &tw->vertices[i], i);
			}
		}
		for (int i = 1; i <= tw->numEdges; i++) {
			if (tw->edges[i].used) {
				TranslateTrmEdgeThroughPolygon(tw, p, &tw->edges[i]);
			}
		}

		for (int i = 0; i < n; i++) {
			const int e = p->edges[i];
			cm_modelEdge_s &edge = model->edges[std::abs(e)];
			if (edge.visitStamp == visitCount) {
				continue;
			}
			// The stamps are set only now because the edge test above skips edges that already
			// carry the current one. Stamping them earlier would leave this polygon's edges
			// untested.
			edge.visitStamp = visitCount;
			if (edge.internal) {
				continue;
			}
			for (int k = 0; k < 2; k++) {
				const int vertexNum = edge.vertexNum[e < 0 ? 1 - k : k];
				cm_vertex_s &v = model->vertices[vertexNum];
				if (v.visitStamp == visitCount) {
					continue;
				}
				v.visitStamp = visitCount;
				if (!tw->bounds.ContainsPoint(v.p)) {
					continue;
				}
				// The trace model moving by dir against a fixed vertex is the same as the vertex
				// moving by -dir against a fixed trace model.
				kaVec3 endp = v.p - tw->dir;
				for (int j = 0; j < tw->numPolys; j++) {
					if (tw->polys[j].used) {
						TranslateVertexThroughTrmPolygon(tw, &tw->polys[j], p, &v, endp, tw->vertexLines[i + k]);
					}
				}
			}
		}
	}

	// Later polygons need only be tested against what is left of the movement.
	if (tw->trace.fraction < oldFraction && !tw->collectContacts) {
		const kaVec3 endp = tw->start + tw->trace.fraction * tw->dir;
		for (int i = 0; i < 3; i++) {
			const bool forward = tw->start[i] < endp[i];
			const float lo = forward ? tw->start[i] : endp[i];
			const float hi = forward ? endp[i] : tw->start[i];
			tw->bounds[0][i] = lo + tw->sweepSize[0][i] - CM_BOX_MARGIN;
			tw->bounds[1][i] = hi + tw->sweepSize[1][i] + CM_BOX_MARGIN;
		}
	}

	return tw->trace.fraction == 0.0f;
}

namespace {

// Keeps a hit while a contacts query gathers them, and lets the search go on for the others.
void CM_CollectContact(cm_traceWork_s *tw) {
	if (!tw->collectContacts) {
		return;
	}
	// Contacts past the capacity are dropped, but the fraction still goes back to 1 so that the
	// search continues as if nothing had been hit.
	if (tw->numContacts < tw->maxContacts) {
		tw->contacts[tw->numContacts++] = tw->trace.contact;
	}
	tw->trace.fraction = 1.0f;
}


// A trace-model vertex (or the traced point, feature 0) reaches the polygon at fraction f.
void CM_RecordVertexHit(const kaCollisionModelManagerLocal &cm, cm_traceWork_s *tw, const cm_polygon_s *poly,
                        cm_trmVertex_s *v, float f, int trmFeature) {
	// A negative fraction means the vertex began inside the gap, which counts as contact at the
	// start. The contact point depends on this value, so it is worked out before collecting resets
	// the fraction.
	tw->trace.fraction = f < 0.0f ? 0.0f : f;
	contactInfo_t &c = tw->trace.contact;
	c.normal = poly->plane.Normal();
	c.planeDist = poly->plane.Dist();
	c.point = v->pos + tw->trace.fraction * (v->endPos - v->pos);
	c.kind = CONTACT_KIND_TRM_VERTEX;
	c.contents = poly->contents;
	c.material = poly->material;
	c.modelFeature = poly->featureIndex;
	c.trmFeature = trmFeature;
	c.materialType = cm.MaterialTypeAt(poly, c.point);
	if (tw->collectContacts) {
		CM_CollectContact(tw);
		// Unmarking the vertex keeps it from giving a second contact on another polygon.
		v->used = 0;
	}
}

}  // namespace

// Finds when the vertex reaches the polygon's plane, then checks that its path passes inside every
// edge. Each side is computed once per vertex and model edge and kept in the edge under the
// vertex's bit. A negative edge number means the polygon runs along the edge backwards and expects
// the opposite sign, so two polygons that use an edge in opposite directions never both accept the
// same path there.
void kaCollisionModelManagerLocal::TranslateTrmVertexThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly,
                                                                    cm_trmVertex_s *v, int bitNum) {
	const float f = CM_TranslationPlaneFraction(poly->plane, v->pos, v->endPos);
	if (!(f < tw->trace.fraction)) {
		return;
	}

	const unsigned int bit = CM_Bit(bitNum);
	kaCollisionModelLocal *model = tw->model;
	for (int i = 0; i < poly->numEdges; i++) {
		const int e = poly->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(e)];
		if ((edge.sideSetBits & bit) == 0) {
			edge.sideSetBits |= bit;
			CM_StoreSide(edge.sideBits, bit, tw->edgeLines[i].PermutedInnerProduct(v->moveLine));
		}
		// The vertex's path passes outside the polygon.
		if (((edge.sideBits & bit) != 0) != (e < 0)) {
			return;
		}
	}

	CM_RecordVertexHit(*this, tw, poly, v, f, bitNum);
}

// Works like the vertex test, but with a single moving point the edge's whole sideBits word holds
// just 0 or 1. The stamp is set as soon as the side is known, as no later edge test depends on it
// here.
void kaCollisionModelManagerLocal::TranslatePointThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly,
                                                                cm_trmVertex_s *v) {
	const float f = CM_TranslationPlaneFraction(poly->plane, v->pos, v->endPos);
	if (!(f < tw->trace.fraction)) {
		return;
	}

	// A point has one side per model edge, kept in the edge itself for this query.
	kaCollisionModelLocal *model = tw->model;
	for (int i = 0; i < poly->numEdges; i++) {
		const int e = poly->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(e)];
		if (edge.visitStamp != visitCount) {
			edge.visitStamp = visitCount;
			kaPluecker line;
			line.FromLine(model->vertices[edge.vertexNum[0]].p, model->vertices[edge.vertexNum[1]].p);
			edge.sideBits = CM_TranslateSignBit(line.PermutedInnerProduct(v->moveLine));
		}
		if (edge.sideBits != (e < 0 ? 1u : 0u)) {
			return;
		}
	}

	CM_RecordVertexHit(*this, tw, poly, v, f, 0);
}

// Finds where a moving trace-model edge meets the polygon's edges. The two must cross as seen
// along the movement: the ends of each have to lie on opposite sides of the other. Only then is
// the fraction solved for, once for the model edge itself and once for a copy pushed out by the
// surface gap, where the movement stops.
void kaCollisionModelManagerLocal::TranslateTrmEdgeThroughPolygon(cm_traceWork_s *tw, cm_polygon_s *poly,
                                                                  cm_trmEdge_s *trmEdge) {
	kaCollisionModelLocal *model = tw->model;
	const kaVec3 &c = trmEdge->moveCross;
	const unsigned int edgeBit = CM_Bit(trmEdge->sideBit);

	for (int i = 0; i < poly->numEdges; i++) {
		const int e = poly->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(e)];
		// Already tested through a polygon that shares it.
		if (edge.visitStamp == visitCount || edge.internal) {
			continue;
		}

		// Both ends of the trace-model edge passing the model edge on the same side never meet it.
		unsigned int ends[2];
		for (int k = 0; k < 2; k++) {
			const int vertexNum = trmEdge->vertexNums[k];
			const unsigned int bit = CM_Bit(vertexNum);
			if ((edge.sideSetBits & bit) == 0) {
				edge.sideSetBits |= bit;
				CM_StoreSide(edge.sideBits, bit, tw->edgeLines[i].PermutedInnerProduct(tw->vertices[vertexNum].moveLine));
			}
			ends[k] = (edge.sideBits & bit) != 0 ? 1u : 0u;
		}
		if (ends[0] == ends[1]) {
			continue;
		}

		// The same for the model edge's ends against the trace-model edge.
		cm_vertex_s &va = model->vertices[edge.vertexNum[e < 0 ? 1 : 0]];
		cm_vertex_s &vb = model->vertices[edge.vertexNum[e < 0 ? 0 : 1]];
		cm_vertex_s *verts[2] = {&va, &vb};
		for (int k = 0; k < 2; k++) {
			cm_vertex_s &v = *verts[k];
			if ((v.sideSetBits & edgeBit) == 0) {
				v.sideSetBits |= edgeBit;
				CM_StoreSide(v.sideBits, edgeBit, tw->vertexLines[i + k].PermutedInnerProduct(trmEdge->line));
			}
			ends[k] = (v.sideBits & edgeBit) != 0 ? 1u : 0u;
		}
		if (ends[0] == ends[1]) {
			continue;
		}

		// Where the moving edge meets the model edge...
		const kaPluecker &l = tw->edgeLines[i];
		// Change of the side value over the full movement; zero means the two lines never close in
		// on each other. The side value is num1 + f * den1, so -4 at the start with a change of 8
		// reaches zero at f = 0.5.
		const float den1 = l[4] * c.x + l[5] * c.y + l[2] * c.z;
		if (den1 == 0.0f) {
			continue;
		}
		const float num1 = l.PermutedInnerProduct(trmEdge->line);
		const float f1 = num1 == 0.0f ? 0.0f : -num1 / den1;
		if (f1 < 0.0f) {
			continue;
		}

		// ...and where it comes within the gap of it.
		const kaVec3 &v1 = model->vertices[edge.vertexNum[0]].p;
		const kaVec3 &v2 = model->vertices[edge.vertexNum[1]].p;
		const kaVec3 a = v1 + CM_SURFACE_GAP * edge.normal;
		const kaVec3 b = v2 + CM_SURFACE_GAP * edge.normal;
		kaPluecker gapLine;
		gapLine.FromLine(a, b);
		const float den2 = gapLine[4] * c.x + gapLine[5] * c.y + gapLine[2] * c.z;
		if (den2 == 0.0f) {
			continue;
		}
		const float num2 = trmEdge->line.PermutedInnerProduct(gapLine);
		float f2 = num2 == 0.0f ? 0.0f : -num2 / den2;
		// The gap line has to be reached no later than the edge itself. With the edge at 0.5, a
		// gap line at 0.48 is an approach from outside and a hit, while one at 0.52 means the edge
		// is coming out from behind.
		if (f2 > 1.0f || f2 > f1) {
			continue;
		}
		if (f2 < 0.0f) {
			f2 = 0.0f;
		}
		if (!(f2 < tw->trace.fraction)) {
			continue;
		}
		tw->trace.fraction = f2;

		contactInfo_t &contact = tw->trace.contact;
		kaVec3 normal = (v2 - v1).Cross(trmEdge->end - trmEdge->start);
		normal.Normalize();
		float dist = normal * v1;
		// The cross product can point either way, so it is turned towards the side on which the
		// trace-model edge starts.
		if (normal * trmEdge->start - dist < 0.0f) {
			normal = -normal;
			dist = -dist;
		}
		contact.normal = normal;
		contact.planeDist = dist;

		// The point of the model edge in the plane the trace-model edge sweeps.
		const kaVec3 m(c.z, -c.y, c.x);
		const float k = m * trmEdge->start;
		const float d1 = m * v1 - k;
		const float d2 = m * v2 - k;
		// With d1 = 3 and d2 = -1 the point lies 3/4 of the way from v1 to v2. Equal distances
		// give no crossing, and v1 stands in for it.
		contact.point = d1 - d2 != 0.0f ? v1 + (d1 / (d1 - d2)) * (v2 - v1) : v1;

		contact.kind = CONTACT_KIND_EDGE;
		contact.contents = poly->contents;
		contact.material = poly->material;
		contact.modelFeature = e;
		contact.trmFeature = static_cast<int>(trmEdge - tw->edges);
		contact.materialType = MaterialTypeAt(poly, contact.point);
		CM_CollectContact(tw);
	}
}

// The mirror image of the vertex test: a model vertex runs backwards along pl to endp, against a
// face of the trace model at its starting place. Signs are kept in the vertex under the
// trace-model edge's bit, the same bits the edge test fills, so sides found there are not computed
// again.
void kaCollisionModelManagerLocal::TranslateVertexThroughTrmPolygon(cm_traceWork_s *tw, cm_trmPolygon_s *trmpoly,
                                                                    cm_polygon_s *poly, cm_vertex_s *v, kaVec3 &endp,
                                                                    kaPluecker &pl) {
	const float f = CM_TranslationPlaneFraction(trmpoly->plane, v->p, endp);
	if (!(f < tw->trace.fraction)) {
		return;
	}

	for (int i = 0; i < trmpoly->numEdges; i++) {
		const int e = trmpoly->edges[i];
		const cm_trmEdge_s &trmEdge = tw->edges[std::abs(e)];
		const unsigned int bit = CM_Bit(trmEdge.sideBit);
		if ((v->sideSetBits & bit) == 0) {
			v->sideSetBits |= bit;
			CM_StoreSide(v->sideBits, bit, pl.PermutedInnerProduct(trmEdge.line));
		}
		if (((v->sideBits & bit) != 0) != (e < 0)) {
			return;
		}
	}

	tw->trace.fraction = f < 0.0f ? 0.0f : f;
	contactInfo_t &c = tw->trace.contact;
	// The model does not move: the trace model meets the vertex where it stands, with its face
	// carried along to where it stops.
	c.normal = -trmpoly->plane.Normal();
	// A face at x = 8 with normal (1,0,0) has d = -8. Moved by half of a 10 unit step it stands at
	// x = 13, and for the flipped normal (-1,0,0) the distance is -8 - 0.5 * 10 = -13.
	c.planeDist = trmpoly->plane.d - tw->trace.fraction * (trmpoly->plane.Normal() * tw->dir);
	c.point = v->p;
	c.kind = CONTACT_KIND_MODEL_VERTEX;
	c.contents = poly->contents;
	c.material = poly->material;
	c.modelFeature = static_cast<int>(v - tw->model->vertices);
	c.trmFeature = static_cast<int>(trmpoly - tw->polys);
	c.materialType = MaterialTypeAt(poly, c.point);
	CM_CollectContact(tw);
}
