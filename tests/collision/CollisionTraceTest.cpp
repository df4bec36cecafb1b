// The walk through a model's tree, the material type at a contact and the side caches' bit numbers.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/MaterialBuilder.h"
#include "collision/CollisionFixture.h"
#include "engine/decls/DeclMatType.h"
#include "lib/memory/Heap.h"
#include "lib/math/Math.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A model put together by hand, so a test decides exactly where the tree splits and which node
// lists which polygon. Polygons get edges of their own, numbered as they walk them.
class HandModel {
public:
	explicit HandModel(kaCollisionModelManagerLocal &cm) : cm(cm) {
		model = cm.AllocModel();
		model->maxVertices = 256;
		model->vertices = static_cast<cm_vertex_s *>(Mem_ClearedAlloc(256 * sizeof(cm_vertex_s)));
		model->maxEdges = 256;
		model->edges = static_cast<cm_modelEdge_s *>(Mem_ClearedAlloc(256 * sizeof(cm_modelEdge_s)));
		model->numEdges = 1;
		model->rootNode = cm.AllocNode(model, CM_NODE_POOL_FIRST);
	}
	~HandModel() { cm.DestroyModel(model); }

	void Split(cm_node_s *node, int axis, float dist) {
		node->planeType = axis;
		node->planeDist = dist;
		for (cm_node_s *&child : node->children) {
			child = cm.AllocNode(model, CM_NODE_POOL_FIRST);
			child->parent = node;
		}
	}

	// Corners counter-clockwise seen from the side the polygon faces.
	cm_polygon_s *Polygon(const std::vector<kaVec3> &corners, int contents = CM_CONTENTS_SOLID) {
		const int n = static_cast<int>(corners.size());
		cm_polygon_s *p = cm.AllocPolygon(model, n);
		const int first = model->numVertices;
		p->bounds.Clear();
		for (int i = 0; i < n; i++) {
			model->vertices[first + i].p = corners[i];
			p->bounds.AddPoint(corners[i]);
			cm_modelEdge_s &edge = model->edges[model->numEdges];
			edge.vertexNum[0] = first + i;
			edge.vertexNum[1] = first + (i + 1) % n;
			p->edges[i] = model->numEdges++;
		}
		model->numVertices += n;
		p->numEdges = n;
		kaVec3 normal = (corners[1] - corners[0]).Cross(corners[2] - corners[1]);
		normal.Normalize();
		p->plane.SetNormal(normal);
		p->plane.FitThroughPoint(corners[0]);
		p->contents = contents;
		return p;
	}

	// A square of side 2·half on the plane x = const, facing -x.
	cm_polygon_s *WallFacingMinusX(float x, float half, int contents = CM_CONTENTS_SOLID) {
		return Polygon({kaVec3(x, -half, -half), kaVec3(x, -half, half), kaVec3(x, half, half), kaVec3(x, half, -half)},
		               contents);
	}

	void File(cm_node_s *node, cm_polygon_s *p) { cm.AddPolygonToNode(model, node, p); }

	kaCollisionModelManagerLocal &cm;
	kaCollisionModelLocal *model;
};

class CollisionTraceTest : public CollisionFixture {
protected:
	trace_s PointTrace(kaCollisionModelLocal *model, const kaVec3 &start, const kaVec3 &end,
	                   int contentMask = CM_CONTENTS_SOLID) {
		trace_s tr;
		cm.Translation(&tr, start, end, nullptr, mat3_identity, contentMask, model, vec3_origin, mat3_identity);
		return tr;
	}

	bool Visited(const cm_polygon_s *p) const { return p->visitStamp == cm.visitCount; }
};

TEST_F(CollisionTraceTest, ASegmentAlongTheSplitWithinTheExtentsVisitsBothChildren) {
	HandModel hand(cm);
	cm_node_s *root = hand.model->rootNode;
	hand.Split(root, 0, 0.0f);
	cm_polygon_s *high = hand.WallFacingMinusX(50.0f, 4.0f);
	cm_polygon_s *low = hand.WallFacingMinusX(-50.0f, 4.0f);
	hand.File(root->children[0], high);
	hand.File(root->children[1], low);

	struct Case {
		float x;
		bool high, low;
	};
	// A point trace's extents are 1: within them both sides, beyond them only the one it is on.
	const Case cases[] = {{0.5f, true, true}, {-0.5f, true, true}, {1.5f, true, false}, {-1.5f, false, true}};
	for (const Case &c : cases) {
		const trace_s tr = PointTrace(hand.model, kaVec3(c.x, -20, 0), kaVec3(c.x, 20, 0));
		EXPECT_EQ(tr.fraction, 1.0f);
		EXPECT_EQ(Visited(high), c.high) << c.x;
		EXPECT_EQ(Visited(low), c.low) << c.x;
	}
}

TEST_F(CollisionTraceTest, AHitInTheNearChildBeforeTheFarOneStartsSkipsTheFarChild) {
	HandModel hand(cm);
	cm_node_s *root = hand.model->rootNode;
	hand.Split(root, 0, 0.0f);
	cm_polygon_s *nearWall = hand.WallFacingMinusX(-5.0f, 10.0f);
	cm_polygon_s *farWall = hand.WallFacingMinusX(5.0f, 10.0f);
	hand.File(root->children[1], nearWall);
	hand.File(root->children[0], farWall);

	const trace_s hit = PointTrace(hand.model, kaVec3(-10, 0, 0), kaVec3(10, 0, 0));
	EXPECT_FLOAT_EQ(hit.fraction, 4.75f / 20.0f);
	EXPECT_EQ(hit.contact.normal, kaVec3(-1, 0, 0));
	EXPECT_TRUE(Visited(nearWall));
	EXPECT_FALSE(Visited(farWall));

	// With the near wall masked out the walk goes on into the far child and stops there.
	nearWall->contents = 0x2;
	const trace_s through = PointTrace(hand.model, kaVec3(-10, 0, 0), kaVec3(10, 0, 0));
	EXPECT_FLOAT_EQ(through.fraction, 14.75f / 20.0f);
	EXPECT_TRUE(Visited(farWall));
}

TEST_F(CollisionTraceTest, APolygonFiledInSeveralNodesIsTestedOncePerQuery) {
	HandModel hand(cm);
	cm_node_s *root = hand.model->rootNode;
	hand.Split(root, 0, 0.0f);
	cm_polygon_s *floor =
	    hand.Polygon({kaVec3(-10, -10, 0), kaVec3(10, -10, 0), kaVec3(10, 10, 0), kaVec3(-10, 10, 0)});
	hand.File(root, floor);
	hand.File(root->children[0], floor);
	hand.File(root->children[1], floor);

	// Collecting contacts keeps the search going after each hit, so a second test of the same
	// polygon would show as a second contact.
	contactInfo_t found[8];
	cm.getContacts = true;
	cm.contacts = found;
	cm.maxContacts = 8;
	cm.numContacts = 0;
	trace_s tr;
	cm.Translation(&tr, kaVec3(0.5f, 0, 5), kaVec3(0.5f, 0, -5), nullptr, mat3_identity, CM_CONTENTS_SOLID,
	               hand.model, vec3_origin, mat3_identity);
	cm.getContacts = false;
	cm.contacts = nullptr;
	cm.maxContacts = 0;
	ASSERT_EQ(cm.numContacts, 1);
	EXPECT_EQ(found[0].normal, kaVec3(0, 0, 1));
	EXPECT_NEAR(found[0].point.z, 0.25f, 1e-5f);

	// Filed only at the inner node, it is still found on the way down.
	HandModel inner(cm);
	inner.Split(inner.model->rootNode, 2, 100.0f);
	cm_polygon_s *innerFloor =
	    inner.Polygon({kaVec3(-10, -10, 0), kaVec3(10, -10, 0), kaVec3(10, 10, 0), kaVec3(-10, 10, 0)});
	inner.File(inner.model->rootNode, innerFloor);
	EXPECT_FLOAT_EQ(PointTrace(inner.model, kaVec3(0, 0, 5), kaVec3(0, 0, -5)).fraction, 4.75f / 10.0f);
}

// A long arc bulges far from its chord: the walk follows the arc, so a polygon filed where only
// the arc goes is still reached.
TEST_F(CollisionTraceTest, ARotationWalksTheLeavesItsArcPassesThrough) {
	// From (100, 0, 0) by 170 degrees about z: a quarter turn puts the point at y = +-100, while
	// the chord never gets further from y = 0 than 18.
	const kaRotation rotation(vec3_origin, kaVec3(0, 0, 1), 170.0f);
	kaVec3 quarter(100, 0, 0);
	kaRotation(vec3_origin, kaVec3(0, 0, 1), 90.0f).RotatePoint(quarter);
	const float y = quarter.y;
	ASSERT_NEAR(std::fabs(y), 100.0f, 1e-3f);

	HandModel hand(cm);
	cm_node_s *root = hand.model->rootNode;
	hand.Split(root, 1, y * 0.5f);
	cm_node_s *arcSide = root->children[y > 0 ? 0 : 1];
	// Across the arc at the quarter turn, one face for each way round.
	const float y0 = y * 0.9f;
	const float y1 = y * 1.1f;
	cm_polygon_s *one = hand.Polygon({kaVec3(0, y0, -10), kaVec3(0, y1, -10), kaVec3(0, y1, 10), kaVec3(0, y0, 10)});
	cm_polygon_s *other = hand.Polygon({kaVec3(0, y0, 10), kaVec3(0, y1, 10), kaVec3(0, y1, -10), kaVec3(0, y0, -10)});
	hand.File(arcSide, one);
	hand.File(arcSide, other);

	trace_s tr;
	cm.Rotation(&tr, kaVec3(100, 0, 0), rotation, nullptr, mat3_identity, CM_CONTENTS_SOLID, hand.model, vec3_origin,
	            mat3_identity);
	EXPECT_TRUE(Visited(one));
	EXPECT_LT(tr.fraction, 90.0f / 170.0f);
	EXPECT_GT(tr.fraction, 80.0f / 170.0f);
	EXPECT_NEAR(std::fabs(tr.contact.normal.x), 1.0f, 1e-5f);
}

class CollisionMaterialTypeTest : public CollisionFixture {
protected:
	// A polygon record on the stack: MaterialTypeAt reads no edges.
	static cm_polygon_s PolygonRecord(const kaVec3 &normal, const kaBounds &bounds, const kaMaterial *material) {
		cm_polygon_s p{};
		p.bounds = bounds;
		kaVec3 n = normal;
		n.Normalize();
		p.plane.SetNormal(n);
		p.plane.FitThroughPoint(bounds[0]);
		p.material = material;
		return p;
	}

	moDeclMatType fallback, topLeft, topRight, bottomLeft, bottomRight;
};

TEST_F(CollisionMaterialTypeTest, TheTypeComesFromTheMapAtTheInterpolatedCoordinates) {
	kaMaterial plain;
	kaMaterial mapped;
	ScopedMaterialTypeTable types({&topLeft, &topRight, &bottomLeft, &bottomRight});
	MaterialBuilder(plain).DefaultType(&fallback);
	MaterialBuilder(mapped).DefaultType(&fallback).TypeArray(2, 2, {0, 1, 2, 3});

	// A floor whose coordinates run 0..1 over x and y: st = (x, y) / 10.
	cm_polygon_s floor = PolygonRecord(kaVec3(0, 0, 1), kaBounds(kaVec3(0, 0, 0), kaVec3(10, 10, 0)), &mapped);
	floor.texCoords[0].Set(0, 0);
	floor.texCoords[1].Set(1, 1);
	floor.texCoords[2].Set(1, 0);
	EXPECT_EQ(cm.MaterialTypeAt(&floor, kaVec3(2.5f, 7.5f, 0)), &bottomLeft);
	EXPECT_EQ(cm.MaterialTypeAt(&floor, kaVec3(7.5f, 2.5f, 0)), &topRight);

	floor.material = &plain;
	EXPECT_EQ(cm.MaterialTypeAt(&floor, kaVec3(2.5f, 7.5f, 0)), &fallback);
	floor.material = nullptr;
	EXPECT_EQ(cm.MaterialTypeAt(&floor, kaVec3(2.5f, 7.5f, 0)), nullptr);
	mapped.FreeData();
}

TEST_F(CollisionMaterialTypeTest, AReferenceTriangleWithoutUsableAreaReadsTheMiddleOfTheMap) {
	kaMaterial mapped;
	ScopedMaterialTypeTable types({&topLeft, &topRight, &bottomLeft, &bottomRight});
	MaterialBuilder(mapped).DefaultType(&fallback).TypeArray(2, 2, {0, 1, 2, 3});

	// A wall across the diagonal of its bounds: the triangle's corners lie in a plane that holds
	// the normal.
	cm_polygon_s wall = PolygonRecord(kaVec3(1, 1, 0), kaBounds(kaVec3(0, 0, 0), kaVec3(10, 10, 100)), &mapped);
	wall.texCoords[0].Set(0, 0);
	wall.texCoords[1].Set(0, 0);
	wall.texCoords[2].Set(0, 0);
	EXPECT_EQ(cm.MaterialTypeAt(&wall, kaVec3(5, 5, 50)), &bottomRight);

	// A triangle so small that the weights leave float range: the coordinates would be no number
	// and land on the first texel.
	const float s = 1e-22f;
	cm_polygon_s tiny = PolygonRecord(kaVec3(0, 0, 1), kaBounds(kaVec3(0, 0, 0), kaVec3(s, s, 0)), &mapped);
	tiny.texCoords[0].Set(0, 0);
	tiny.texCoords[1].Set(1e17f, 1e17f);
	tiny.texCoords[2].Set(0, 0);
	const kaVec3 point(1, 1, 0);
	const kaVec3 corners[3] = {kaVec3(0, 0, 0), kaVec3(s, s, 0), kaVec3(s, 0, 0)};
	const float area = kaMath::BarycentricTriangleArea(tiny.plane.Normal(), corners[0], corners[1], corners[2]);
	ASSERT_NE(area, 0.0f);
	kaVec2 raw;
	kaMath::BarycentricEvaluate(raw, point, tiny.plane.Normal(), area, corners, tiny.texCoords);
	ASSERT_FALSE(std::isfinite(raw.x) && std::isfinite(raw.y));
	EXPECT_EQ(cm.MaterialTypeAt(&tiny, point), &bottomRight);
	mapped.FreeData();
}

// Trace-model edge numbers wrap at 32 in the model vertices' side caches: edge 32 owns bit 0,
// which nothing else uses, and leaves the bits of every other edge alone.
TEST_F(CollisionTraceTest, TraceModelEdge32UsesBitZeroOfTheSideCaches) {
	HandModel hand(cm);
	cm_polygon_s *poly = hand.WallFacingMinusX(100.0f, 1.0f);
	hand.File(hand.model->rootNode, poly);   // filed so that the model frees it
	cm_vertex_s &v = hand.model->vertices[hand.model->numVertices];
	v.p.Set(0, 0, -10);

	auto tw = std::make_unique<cm_traceWork_s>();
	tw->model = hand.model;
	tw->dir.Set(0, 0, -20);
	// The trace model's bottom face, walked by its edges 30, 31 and 32 counter-clockwise seen
	// from below, so that the vertex rising into it meets its inside.
	const kaVec3 corners[3] = {kaVec3(-5, -5, 0), kaVec3(0, 5, 0), kaVec3(5, -5, 0)};
	cm_trmPolygon_s &face = tw->polys[0];
	face.plane.Set(0, 0, -1, 0);
	face.numEdges = 3;
	for (int i = 0; i < 3; i++) {
		cm_trmEdge_s &edge = tw->edges[30 + i];
		edge.start = corners[i];
		edge.end = corners[(i + 1) % 3];
		edge.line.FromLine(edge.start, edge.end);
		edge.sideBit = static_cast<unsigned short>(30 + i);
		face.edges[i] = 30 + i;
	}
	kaVec3 endp = v.p - tw->dir;
	kaPluecker path;
	path.FromRay(v.p, -tw->dir);

	// Bits 1 to 29 hold sides of other edges, each the opposite of what this face needs.
	const unsigned int others = 0x3FFFFFFEu;
	auto run = [&](unsigned int setBits, unsigned int sideBits) {
		tw->trace.fraction = 1.0f;
		v.sideSetBits = setBits;
		v.sideBits = sideBits;
		cm.TranslateVertexThroughTrmPolygon(tw.get(), &face, poly, &v, endp, path);
	};

	run(others, others);
	EXPECT_FLOAT_EQ(tw->trace.fraction, 9.75f / 20.0f);
	EXPECT_EQ(tw->trace.contact.kind, CONTACT_KIND_MODEL_VERTEX);
	EXPECT_EQ(v.sideSetBits, 0xFFFFFFFFu);
	EXPECT_EQ(v.sideBits, others);

	// A side already cached in bit 0 is taken as edge 32's: the wrong side there turns the hit away.
	run(others | 1u, others | 1u);
	EXPECT_EQ(tw->trace.fraction, 1.0f);
	EXPECT_EQ(v.sideBits & ~1u, others);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
