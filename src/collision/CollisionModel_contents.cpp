// What occupies a place: contents, point contents and contacts.

#include <cmath>
#include <cstdlib>

#include "collision/CollisionModel_local.h"
#include "engine/common/Common.h"
#include "renderer/materials/Material.h"

namespace {

// Start of the searches for the plane nearest to a point inside (kaMath's infinity).
const float CM_FAR_DISTANCE = 1e30f;

// Only the low five bits of the number pick the bit, because shifting a 32-bit value by 32 or more
// is undefined. Number 5 gives bit 5, while 1 and 33 share bit 1.
unsigned int CM_SideBit(int number) { return 1u << (static_cast<unsigned int>(number) & 31u); }

// Sign bit of a side value; negative zero counts as negative.
unsigned int CM_SignBit(float value) { return std::signbit(value) ? 1u : 0u; }

const moDeclMatType *CM_DefaultType(const kaMaterial *material) {
	return material != nullptr ? material->GetDefaultMaterialType() : nullptr;
}

}  // namespace

// Runs ContentsTrm with a throwaway trace record, for callers that want the contents bits and not
// the contact.
int kaCollisionModelManagerLocal::Contents(const kaVec3 &start, const kaTraceModel *trm, const kaMat3 &trmAxis,
                                           int contentMask, kaCollisionModel *model, const kaVec3 &modelOrigin,
                                           const kaMat3 &modelAxis) {
	if (model == nullptr) {
		common->FatalError("%s model passed was nullptr", "Contents");
	}
	trace_s results{};
	return ContentsTrm(&results, start, trm, trmAxis, contentMask, static_cast<kaCollisionModelLocal *>(model),
	                   modelOrigin, modelAxis);
}

// Tests a trace model at rest. Everything is moved into model space, a work record with equal
// start and end is filled, and TraceThroughModel walks the model. Returns the contents of the
// contact found, or 0 when the place is free; results gets fraction 0 or 1 to match.
int kaCollisionModelManagerLocal::ContentsTrm(trace_s *results, const kaVec3 &start, const kaTraceModel *trm,
                                              const kaMat3 &trmAxis, int contentMask, kaCollisionModelLocal *model,
                                              const kaVec3 &modelOrigin, const kaMat3 &modelAxis) {
	if (model == nullptr) {
		common->FatalError("%s model passed was nullptr", "ContentsTrm");
	}

	// A point has no edges or polygons to test, so a descent through the brushes answers it and no
	// work record is needed. contentMask is not consulted on this path, and the contact carries
	// contents but no material.
	if (CM_TrmIsPoint(trm)) {
		const int contents = TransformedPointContents(start, model, modelOrigin, modelAxis);
		results->contact.contents = contents;
		results->contact.material = nullptr;
		results->contact.materialType = nullptr;
		results->fraction = contents != 0 ? 0.0f : 1.0f;
		results->endPos = start;
		results->endAxis = trmAxis;
		return contents;
	}

	// A new count makes the stamps left on brushes, polygons, edges and vertices by earlier
	// queries stale at once, with no clearing pass. It has to change before the walk, or items
	// stamped earlier would be skipped.
	visitCount++;

	// Lives on the stack and is filled field by field: the per-polygon caches are written
	// before they are read, so clearing the whole record would only cost time.
	cm_traceWork_s tw;
	tw.trace.fraction = 1.0f;
	tw.trace.endPos = start;
	tw.trace.endAxis = trmAxis;
	tw.trace.contact = contactInfo_t{};
	tw.trace.contact.kind = CONTACT_KIND_NONE;
	tw.contentMask = contentMask;
	tw.isRotation = false;
	tw.isPointTrace = false;
	tw.isPositionTest = true;
	tw.trmIsConvex = true;
	tw.axisThroughTrm = false;
	tw.collectContacts = false;
	tw.stopWalk = false;
	tw.contacts = nullptr;
	tw.maxContacts = 0;
	tw.numContacts = 0;
	tw.model = model;
	tw.start = start - modelOrigin;
	tw.end = tw.start;
	tw.dir.Zero();

	const bool modelRotated = CM_AxisIsRotated(modelAxis);
	const bool trmRotated = CM_AxisIsRotated(trmAxis);
	kaMat3 invModelAxis;
	if (modelRotated) {
		// The transpose undoes a pure rotation; this holds only while the axis is orthonormal.
		invModelAxis = modelAxis.Transpose();
	}

	SetupTrm(&tw, trm);

	CM_PlaceTrmInModelSpace(tw, trm, trmAxis, trmRotated, modelRotated, invModelAxis);

	// Extent of the placed vertices relative to the start position. The bounds and extents below
	// are derived from it, so it has to follow the placing of the vertices.
	tw.sweepSize.Clear();
	for (int i = 0; i < tw.numVertices; i++) {
		tw.sweepSize.AddPoint(tw.vertices[i].pos - tw.start);
	}

	// Edges are numbered from 1 because polygons refer to them by signed number, where the sign
	// gives the direction and 0 could carry none. Positions are copied from vertices already in
	// model space.
	for (int i = 1; i <= tw.numEdges; i++) {
		cm_trmEdge_s &edge = tw.edges[i];
		edge.start = tw.vertices[edge.vertexNums[0]].pos;
		edge.end = tw.vertices[edge.vertexNums[1]].pos;
		edge.line.FromLine(edge.start, edge.end);
	}

	// Vectors multiply from the left, so the product turns a normal by the trace model's axis
	// first and then out of the model's axis. It stays unset when neither is rotated, and the loop
	// below then does not read it.
	kaMat3 polygonRotation;
	if (trmRotated && modelRotated) {
		polygonRotation = trmAxis * invModelAxis;
	} else if (trmRotated) {
		polygonRotation = trmAxis;
	} else if (modelRotated) {
		polygonRotation = invModelAxis;
	}
	for (int i = 0; i < tw.numPolys; i++) {
		cm_trmPolygon_s &poly = tw.polys[i];
		if (trmRotated || modelRotated) {
			poly.plane.SetNormal(poly.plane.Normal() * polygonRotation);
		}
		// Turning or moving the model changes the plane's distance, so it is fitted again through
		// a corner. Either end of the first edge lies on the plane, which is why the sign of the
		// edge can be dropped.
		poly.plane.FitThroughPoint(tw.edges[std::abs(poly.edges[0])].start);
	}

	for (int i = 0; i < 3; i++) {
		// start and end coincide here, so the ordered pair of a translation is the position twice.
		tw.bounds[0][i] = tw.start[i] + tw.sweepSize[0][i] - CM_BOX_MARGIN;
		tw.bounds[1][i] = tw.end[i] + tw.sweepSize[1][i] + CM_BOX_MARGIN;
		const float lo = std::fabs(tw.sweepSize[0][i]);
		const float hi = std::fabs(tw.sweepSize[1][i]);
		// The larger reach of the two sides counts: a size from -16 to 48 gives 48 plus the
		// margin.
		tw.extents[i] = (lo > hi ? lo : hi) + CM_BOX_MARGIN;
	}

	TraceThroughModel(&tw);

	*results = tw.trace;
	// The contents decide the fraction, not the way the walk ended: a walk stopped early by a
	// convex model can leave no contact, and then 1 is reported.
	results->fraction = results->contact.contents != 0 ? 0.0f : 1.0f;
	results->endPos = start;
	results->endAxis = trmAxis;
	// The contact of a position test stays in model space.
	return results->contact.contents;
}

// The origin is taken off before the rotation is undone; the other order would turn the point
// about the world origin instead of the model's.
int kaCollisionModelManagerLocal::TransformedPointContents(const kaVec3 &p, kaCollisionModel *model,
                                                           const kaVec3 &origin, const kaMat3 &modelAxis) {
	kaVec3 q = p - origin;
	if (CM_AxisIsRotated(modelAxis)) {
		q *= modelAxis.Transpose();
	}
	return PointContents(q, model);
}

// Descends to the leaf that holds the point. The result is null for a null model, an empty tree or
// a missing child.
cm_node_s *kaCollisionModelManagerLocal::PointNode(const kaVec3 &p, kaCollisionModelLocal *model) {
	if (model == nullptr) {
		return nullptr;
	}
	cm_node_s *node = model->rootNode;
	while (node != nullptr && node->planeType != -1) {
		// A point exactly on the split belongs to child 1.
		node = node->children[p[node->planeType] > node->planeDist ? 0 : 1];
	}
	return node;
}

// Returns the contents of the first brush found around the point, or 0. Overlapping brushes are
// not combined: the one nearest the root, and earliest in its node's list, wins.
int kaCollisionModelManagerLocal::PointContents(const kaVec3 &p, kaCollisionModel *model) {
	if (model == nullptr) {
		common->FatalError("%s model passed was nullptr", "PointContents");
	}
	const kaCollisionModelLocal *local = static_cast<const kaCollisionModelLocal *>(model);
	// Brushes that span all children of a node are filed at that node, so every node on the
	// way down may hold the answer.
	for (const cm_node_s *node = local->rootNode; node != nullptr;) {
		for (const cm_brushRef_s *ref = node->brushes; ref != nullptr; ref = ref->next) {
			const cm_brush_s *b = ref->b;
			if (b == nullptr || !b->bounds.ContainsPoint(p)) {
				continue;
			}
			int i;
			for (i = 0; i < b->numPlanes; i++) {
				// Inside means strictly behind every plane. Distances of -3, -1 and 0 put the
				// point on a face, hence outside. The negated comparison also rejects a distance
				// that is not a number.
				if (!(b->planes[i].Distance(p) < 0.0f)) {
					break;
				}
			}
			if (i >= b->numPlanes) {
				return b->contents;
			}
		}
		if (node->planeType == -1) {
			break;
		}
		node = node->children[p[node->planeType] > node->planeDist ? 0 : 1];
	}
	return 0;
}

// Looks for a trace model vertex strictly inside the brush and writes the contact for the first
// one found. The stamp comes before the other checks, so a brush filed at several nodes is
// examined once per query.
bool kaCollisionModelManagerLocal::TestTrmVertsInBrush(cm_traceWork_s *tw, cm_brush_s *b) {
	if (b->visitStamp == visitCount) {
		return false;
	}
	b->visitStamp = visitCount;

	if ((b->contents & tw->contentMask) == 0 || !CM_BoundsOverlap(b->bounds, tw->bounds)) {
		return false;
	}
	// A brush without planes encloses nothing.
	if (b->numPlanes <= 0) {
		return false;
	}

	const int numVerts = tw->isPointTrace ? 1 : tw->numVertices;
	for (int j = 0; j < numVerts; j++) {
		const kaVec3 &pos = tw->vertices[j].pos;
		int bestPlane = 0;
		float bestd = -CM_FAR_DISTANCE;
		int i;
		for (i = 0; i < b->numPlanes; i++) {
			const float d = b->planes[i].Distance(pos);
			if (d >= 0.0f) {
				break;
			}
			// Distances are negative here, so the largest belongs to the nearest face: of -8, -2
			// and -5 the second plane is kept. Its normal gives the shortest way out for the
			// contact.
			if (d > bestd) {
				bestd = d;
				bestPlane = i;
			}
		}
		if (i < b->numPlanes) {
			continue;
		}
		contactInfo_t &c = tw->trace.contact;
		tw->trace.fraction = 0.0f;
		c.kind = CONTACT_KIND_TRM_VERTEX;
		c.normal = b->planes[bestPlane].Normal();
		c.planeDist = b->planes[bestPlane].Dist();
		c.contents = b->contents;
		c.material = b->material;
		c.point = pos;
		c.modelFeature = 0;
		c.trmFeature = j;
		c.materialType = CM_DefaultType(b->material);
		return true;
	}
	return false;
}

// Tests one polygon against the resting trace model in three stages: model corners inside the
// trace model, trace model edges through the polygon, then polygon edges through the trace model's
// faces. The first hit fills the contact and returns true.
bool kaCollisionModelManagerLocal::TestTrmInPolygon(cm_traceWork_s *tw, cm_polygon_s *p) {
	if (p->visitStamp == visitCount) {
		return false;
	}
	p->visitStamp = visitCount;

	if ((p->contents & tw->contentMask) == 0 || !CM_BoundsOverlap(p->bounds, tw->bounds)) {
		return false;
	}

	// Only a box that straddles the plane can touch the polygon.
	switch (tw->bounds.PlaneSide(p->plane, CM_SIDE_EPSILON)) {
		case PLANESIDE_CROSS:
			break;
		case PLANESIDE_FRONT:
			if (tw->model->isConvex) {
				// Wholly in front of one face of a convex model is outside all of it.
				tw->stopWalk = true;
				// No contact is written here, so true alone does not mean a hit; ContentsTrm goes
				// by the contents.
				return true;
			}
			return false;
		default:
			return false;
	}

	kaCollisionModelLocal *model = tw->model;
	contactInfo_t &c = tw->trace.contact;

	// Model vertices inside a convex trace model.
	if (tw->trmIsConvex && tw->numPolys > 0) {
		for (int i = 0; i < p->numEdges; i++) {
			const cm_modelEdge_s &edge = model->edges[std::abs(p->edges[i])];
			if (edge.visitStamp == visitCount) {
				continue;
			}
			for (int k = 0; k < 2; k++) {
				const int vertexNum = edge.vertexNum[k];
				const cm_vertex_s &v = model->vertices[vertexNum];
				// A stamped vertex was already found outside the trace model for an earlier
				// polygon. The stamps are set after this loop, so corners shared by two edges of
				// this same polygon are tested twice.
				if (v.visitStamp == visitCount) {
					continue;
				}
				int bestPlane = 0;
				float bestd = -CM_FAR_DISTANCE;
				int m;
				for (m = 0; m < tw->numPolys; m++) {
					const float d = tw->polys[m].plane.Distance(v.p);
					if (d >= 0.0f) {
						break;
					}
					if (d > bestd) {
						bestd = d;
						bestPlane = m;
					}
				}
				if (m < tw->numPolys) {
					continue;
				}
				const kaPlane &plane = tw->polys[bestPlane].plane;
				tw->trace.fraction = 0.0f;
				c.kind = CONTACT_KIND_MODEL_VERTEX;
				// The trace model's face points out of it, towards the model; normal and distance
				// are both negated so that the contact plane faces the trace model.
				c.normal = -plane.Normal();
				c.planeDist = -plane.Dist();
				c.contents = p->contents;
				c.material = p->material;
				c.point = v.p;
				c.modelFeature = vertexNum;
				c.trmFeature = 0;
				c.materialType = MaterialTypeAt(p, v.p);
				return true;
			}
		}
	}

	for (int i = 0; i < p->numEdges; i++) {
		const int e = p->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(e)];
		// Side bits left by an earlier query describe other geometry and are dropped. Once an edge
		// carries the current stamp its bits stay, so the neighbouring polygon can use them again.
		if (edge.visitStamp != visitCount) {
			edge.sideSetBits = 0;
		}
		// The line runs in the edge's stored direction whatever the sign in this polygon, so
		// cached side bits fit both neighbours; the sign is applied when the bits are read.
		tw->edgeLines[i].FromLine(model->vertices[edge.vertexNum[0]].p, model->vertices[edge.vertexNum[1]].p);
		cm_vertex_s &v = model->vertices[edge.vertexNum[e < 0 ? 1 : 0]];
		if (v.visitStamp != visitCount) {
			v.sideSetBits = 0;
		}
		v.visitStamp = visitCount;
	}

	int side[MAX_TRM_VERTICES];
	for (int j = 0; j < tw->numVertices; j++) {
		// A vertex exactly on the plane counts as in front, so an edge that touches from the front
		// does not cross, while one from 0 to -4 does.
		side[j] = p->plane.Distance(tw->vertices[j].pos) < 0.0f ? -1 : 1;
	}

	// Trace-model edges through the polygon.
	for (int i = 1; i <= tw->numEdges; i++) {
		const cm_trmEdge_s &trmEdge = tw->edges[i];
		const int v0 = trmEdge.vertexNums[0];
		const int v1 = trmEdge.vertexNums[1];
		if (side[v0] == side[v1]) {
			continue;
		}
		const unsigned int flip = side[v0] == -1 ? 1u : 0u;
		const unsigned int bit = CM_SideBit(i);
		int k;
		for (k = 0; k < p->numEdges; k++) {
			const int e = p->edges[k];
			cm_modelEdge_s &edge = model->edges[std::abs(e)];
			if ((edge.sideSetBits & bit) == 0) {
				edge.sideSetBits |= bit;
				if (CM_SignBit(trmEdge.line.PermutedInnerProduct(tw->edgeLines[k]))) {
					edge.sideBits |= bit;
				} else {
					edge.sideBits &= ~bit;
				}
			}
			const unsigned int sideBit = (edge.sideBits & bit) != 0 ? 1u : 0u;
			// The trace edge passes through the polygon only if it runs on the same side of every
			// polygon edge. A reversed polygon edge and a trace edge starting behind the plane
			// each invert the sign, so two inversions cancel: 1, 0 and 1 give 0, and the loop goes
			// on.
			if (((e < 0 ? 1u : 0u) ^ sideBit ^ flip) != 0) {
				break;
			}
		}
		if (k < p->numEdges) {
			continue;
		}
		tw->trace.fraction = 0.0f;
		c.kind = CONTACT_KIND_EDGE;
		c.normal = p->plane.Normal();
		c.planeDist = p->plane.Dist();
		c.contents = p->contents;
		c.material = p->material;
		// This picks the end of the trace edge that lies behind the polygon.
		c.point = tw->vertices[flip ? v0 : v1].pos;
		c.modelFeature = p->featureIndex;
		c.trmFeature = i;
		c.materialType = MaterialTypeAt(p, c.point);
		return true;
	}

	// Polygon edges through the trace-model polygons.
	for (int i = 0; i < p->numEdges; i++) {
		const int e = p->edges[i];
		cm_modelEdge_s &edge = model->edges[std::abs(e)];
		// An edge shared with an earlier polygon has already been tested against all faces of the
		// trace model.
		if (edge.visitStamp == visitCount) {
			continue;
		}
		edge.visitStamp = visitCount;
		cm_vertex_s &vert1 = model->vertices[edge.vertexNum[0]];
		cm_vertex_s &vert2 = model->vertices[edge.vertexNum[1]];
		for (int m = 0; m < tw->numPolys; m++) {
			const cm_trmPolygon_s &poly = tw->polys[m];
			const unsigned int polyBit = CM_SideBit(m);
			for (cm_vertex_s *v : {&vert1, &vert2}) {
				if ((v->sideSetBits & polyBit) == 0) {
					v->sideSetBits |= polyBit;
					if (poly.plane.Distance(v->p) < 0.0f) {
						v->sideBits |= polyBit;
					} else {
						v->sideBits &= ~polyBit;
					}
				}
			}
			const unsigned int bit1 = (vert1.sideBits & polyBit) != 0 ? 1u : 0u;
			const unsigned int bit2 = (vert2.sideBits & polyBit) != 0 ? 1u : 0u;
			if (bit1 == bit2) {
				continue;
			}
			const unsigned int flip = bit1;
			int j;
			for (j = 0; j < poly.numEdges; j++) {
				const int t = poly.edges[j];
				const cm_trmEdge_s &trmEdge = tw->edges[std::abs(t)];
				const unsigned int bit = CM_SideBit(std::abs(t));
				// The bit is indexed by trace edge number, as in the stage above, so products
				// computed there are reused.
				if ((edge.sideSetBits & bit) == 0) {
					edge.sideSetBits |= bit;
					if (CM_SignBit(trmEdge.line.PermutedInnerProduct(tw->edgeLines[i]))) {
						edge.sideBits |= bit;
					} else {
						edge.sideBits &= ~bit;
					}
				}
				const unsigned int sideBit = (edge.sideBits & bit) != 0 ? 1u : 0u;
				if ((flip ^ (t < 0 ? 1u : 0u) ^ sideBit) != 0) {
					break;
				}
			}
			if (j < poly.numEdges) {
				continue;
			}
			tw->trace.fraction = 0.0f;
			c.kind = CONTACT_KIND_EDGE;
			c.normal = -poly.plane.Normal();
			c.planeDist = -poly.plane.Dist();
			c.contents = p->contents;
			c.material = p->material;
			// bit1 is set when the first vertex is behind the face, so the point is the end of the
			// polygon edge that reaches behind it.
			c.point = flip ? vert1.p : vert2.p;
			c.modelFeature = e;
			c.trmFeature = m;
			c.materialType = MaterialTypeAt(p, c.point);
			return true;
		}
	}
	return false;
}

// Passes the request to Translation through members rather than arguments, so calls on one manager
// must not overlap. Returns the number of contacts left in numContacts.
int kaCollisionModelManagerLocal::Contacts(contactInfo_t *contactsOut, int maxContactsOut, const kaVec3 &start,
                                           const kaVec6 &dir, float depth, const kaTraceModel *trm,
                                           const kaMat3 &trmAxis, int contentMask, kaCollisionModel *model,
                                           const kaVec3 &modelOrigin, const kaMat3 &modelAxis) {
	// Without an array there is no room: nothing may be written through a null pointer.
	maxContacts = (contactsOut != nullptr && maxContactsOut > 0) ? maxContactsOut : 0;
	contacts = contactsOut;
	getContacts = true;
	numContacts = 0;

	// Only the first three components of dir are used. With (0, 0, -1) and a depth of 0.25 the
	// trace ends 0.25 below the start.
	const kaVec3 end = start + kaVec3(dir[0], dir[1], dir[2]) * depth;
	trace_s results;
	Translation(&results, start, end, trm, trmAxis, contentMask, model, modelOrigin, modelAxis);

	// The request is withdrawn once the trace is done, so that later translations are ordinary
	// ones and no pointer to the caller's array is kept.
	getContacts = false;
	const int count = numContacts;
	maxContacts = 0;
	contacts = nullptr;
	return count;
}
