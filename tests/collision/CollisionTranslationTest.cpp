// Straight movements of boxes and points against collision models built from maps.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/MaterialBuilder.h"
#include "collision/CollisionFixture.h"
#include "engine/decls/DeclMatType.h"
#include "engine/session/SessionLocal.h"
#include "lib/math/Angles.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorldLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs straight-line traces of a 16-unit box or a bare point against models loaded from brush
// text, and compares the resulting trace record with values worked out by hand. The fixture owns
// the box and prepares one solid material. Most tests load a floor or a cube and go through one
// wrapper that fills the record with junk before the query, so a field left unwritten shows up.
// The recurring number is the surface gap of 0.25: a mover stops that far in front of what it
// hits. Posed models are checked by carrying the result of the unposed trace through the same
// rotation and offset.
void ExpectNear(const kaVec3 &actual, const kaVec3 &expected, float tolerance, const char *what) {
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " axis " << i;
	}
}

class CollisionTranslationTest : public CollisionFixture {
protected:
	// The world pointer is saved before the assertion on the material, so TearDown puts back the
	// right value even when that assertion fails. The cast away from const is needed because tests
	// change the type map of this very material, which contacts then report.
	void SetUp() override {
		CollisionFixture::SetUp();
		box.SetupBox(kaBounds(kaVec3(-8, -8, -8), kaVec3(8, 8, 8)));
		savedWorld = sessLocal.gameRenderWorld;
		solid = const_cast<kaMaterial *>(Material("textures/test/solid"));
		ASSERT_NE(solid, nullptr);
		MaterialBuilder(*solid).DefaultType(&solidType);
	}

	// A test may point the session at a render world on its own stack. Restoring the pointer here
	// also covers a test that leaves early through a failed ASSERT, where the session would
	// otherwise keep the address of a destroyed object.
	void TearDown() override {
		sessLocal.gameRenderWorld = savedWorld;
		CollisionFixture::TearDown();
	}

	// The top face lies at z = 0 and reaches 128 to each side, so a box dropped at the middle
	// meets the face with its corners, well away from the slab's edges.
	kaCollisionModelLocal *Floor() { return Load("floor", BoxBrushText(kaVec3(-128, -128, -16), kaVec3(128, 128, 0))); }
	kaCollisionModelLocal *Cube() { return Load("cube", BoxBrushText(kaVec3(-32, -32, -32), kaVec3(32, 32, 32))); }

	// A null trm traces a point. The defaults leave the model unrotated at the origin, so world
	// and model coordinates agree unless a test passes a pose. The contents mask is fixed to
	// solid.
	trace_s Move(kaCollisionModel *model, const kaVec3 &start, const kaVec3 &end, const kaTraceModel *trm,
	             const kaMat3 &trmAxis = mat3_identity, const kaVec3 &origin = vec3_origin,
	             const kaMat3 &axis = mat3_identity) {
		trace_s tr;
		// Whatever the record held before must not show through.
		std::memset(&tr, 0xA5, sizeof(tr));
		cm.Translation(&tr, start, end, trm, trmAxis, CM_CONTENTS_SOLID, model, origin, axis);
		return tr;
	}

	// Reaches 8 units from its origin along each axis, so at position z its lowest face is at z -
	// 8.
	kaTraceModel box;
	kaMaterial *solid = nullptr;
	moDeclMatType solidType;
	kaRenderWorld *savedWorld = nullptr;
};

TEST_F(CollisionTranslationTest, ABoxDroppedOntoAFloorStopsTheGapAboveIt) {
	kaCollisionModelLocal *floor = Floor();
	ASSERT_NE(floor, nullptr);
	// The box's lowest face starts 42 above the floor.
	const trace_s tr = Move(floor, kaVec3(0, 0, 50), kaVec3(0, 0, -50), &box);
	// Of the 42 units down to the floor the box covers 42 - 0.25 = 41.75, a fraction of 0.4175 of
	// the 100-unit move, which ends it at 50 - 41.75 = 8.25.
	EXPECT_NEAR(tr.fraction * 100.0f + CM_SURFACE_GAP, 42.0f, 1e-3f);
	ExpectNear(tr.endPos, kaVec3(0, 0, 8.25f), 1e-3f, "end");
	EXPECT_EQ(tr.contact.normal, kaVec3(0, 0, 1));
	EXPECT_EQ(tr.contact.planeDist, 0.0f);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_TRM_VERTEX);
	// For a corner of the box the contact point is the corner where it stopped, so it is a gap
	// above the floor, while planeDist still describes the floor's own plane at 0.
	EXPECT_NEAR(tr.contact.point.z, 0.25f, 1e-3f);
	EXPECT_EQ(tr.contact.contents, CM_CONTENTS_SOLID);
	EXPECT_EQ(tr.contact.material, solid);
	EXPECT_EQ(tr.contact.materialType, &solidType);
	EXPECT_EQ(tr.contact.entityNum, 0);
	EXPECT_EQ(tr.contact.clipId, 0);
}

TEST_F(CollisionTranslationTest, StartingWithinTheGapStopsAtOnceOnlyWhenApproaching) {
	kaCollisionModelLocal *floor = Floor();
	ASSERT_NE(floor, nullptr);
	// At 8.1 the lowest face is only 0.1 above the floor, already inside the 0.25 gap. Moving down
	// gives fraction 0 with the position unchanged: the box is not pushed out to the full gap.
	const trace_s down = Move(floor, kaVec3(0, 0, 8.1f), kaVec3(0, 0, -20), &box);
	EXPECT_EQ(down.fraction, 0.0f);
	EXPECT_EQ(down.endPos, kaVec3(0, 0, 8.1f));
	EXPECT_EQ(down.contact.normal, kaVec3(0, 0, 1));

	// From the same spot, moving away must not count as a hit, or a resting box could not leave
	// the floor.
	const trace_s up = Move(floor, kaVec3(0, 0, 8.1f), kaVec3(0, 0, 50), &box);
	EXPECT_EQ(up.fraction, 1.0f);
	EXPECT_EQ(up.endPos, kaVec3(0, 0, 50));
	EXPECT_EQ(up.contact.kind, CONTACT_KIND_NONE);
	EXPECT_EQ(up.contact.material, nullptr);
	EXPECT_EQ(up.contact.materialType, nullptr);
}

TEST_F(CollisionTranslationTest, AnAxisAlignedBoxStopsTheGapFromEachFaceOfACube) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	const kaVec3 directions[] = {kaVec3(1, 0, 0), kaVec3(-1, 0, 0), kaVec3(0, 1, 0),
	                             kaVec3(0, -1, 0), kaVec3(0, 0, 1), kaVec3(0, 0, -1)};
	for (const kaVec3 &n : directions) {
		SCOPED_TRACE(n.ToString());
		const trace_s tr = Move(cube, n * 80.0f, vec3_origin, &box);
		// The box's near face against the cube's face at 32.
		EXPECT_NEAR(tr.endPos * n - 8.0f - 32.0f, CM_SURFACE_GAP, 1e-3f);
		// The box's origin starts 80 out and stops at 32 + 8 + 0.25 = 40.25, so it covers 39.75 of
		// 80, a fraction of about 0.497.
		EXPECT_NEAR(tr.fraction, (80.0f - 40.25f) / 80.0f, 1e-5f);
		EXPECT_EQ(tr.contact.normal, n);
		EXPECT_NEAR(tr.contact.planeDist, 32.0f, 1e-5f);
	}
}

TEST_F(CollisionTranslationTest, APointMovingAlongAWallOutsideTheGapHitsNothing) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	// The path keeps 0.2 from the face at x = 32, closer than the gap, but runs parallel to it.
	// The distance does not shrink, so the full move is expected.
	const trace_s along = Move(cube, kaVec3(32.2f, -10, 0), kaVec3(32.2f, 10, 0), nullptr);
	EXPECT_EQ(along.fraction, 1.0f);
	EXPECT_EQ(along.endPos, kaVec3(32.2f, 10, 0));
	EXPECT_EQ(along.endAxis, mat3_identity);

	// The point stops at x = 32.25, having covered 19.75 of the 40 units.
	const trace_s into = Move(cube, kaVec3(52, 0, 0), kaVec3(12, 0, 0), nullptr);
	EXPECT_FLOAT_EQ(into.fraction, 19.75f / 40.0f);
	EXPECT_EQ(into.contact.normal, kaVec3(1, 0, 0));
	EXPECT_EQ(into.contact.trmFeature, 0);
}

TEST_F(CollisionTranslationTest, AHugeTranslationIsRefusedAndShownButAPointIsTracedAnyway) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	kaRenderWorldLocal world;
	sessLocal.gameRenderWorld = &world;
	// The line count is checked later, so lines left from before must go first.
	RB_ClearDebugLines(0);
	// A turned box makes the endAxis check meaningful: an identity written by default would not
	// match.
	const kaMat3 trmAxis = kaAngles(0, 30, 0).ToMat3();
	const kaVec3 start(100, 100, 100);
	const kaVec3 end(100 + 4096.1f, 100, 100);

	const trace_s refused = Move(cube, start, end, &box, trmAxis);
	EXPECT_EQ(refused.fraction, 0.0f);
	EXPECT_EQ(refused.endPos, start);
	EXPECT_EQ(refused.endAxis, trmAxis);
	EXPECT_EQ(refused.contact.point, start);
	EXPECT_EQ(refused.contact.normal, vec3_origin);
	EXPECT_EQ(refused.contact.kind, CONTACT_KIND_NONE);
	EXPECT_EQ(refused.contact.material, nullptr);
	EXPECT_NE(Common().Output().find("kaCollisionModelManagerLocal::Translation: huge translation\n"),
	          std::string::npos);
	// One arrow of size 1: the shaft, then three spokes of a head one unit long with a base radius of a half.
	ASSERT_EQ(RB_DebugLineCount(), 7);
	const debugLine_t *lines = RB_DebugLines();
	EXPECT_EQ(lines[0].rgb, colorRed);
	EXPECT_EQ(lines[0].start, start);
	EXPECT_EQ(lines[0].end, end);
	EXPECT_EQ(lines[1].end, end);
	// A spoke's base lies one unit back from the tip and half a unit out from the shaft, hence
	// sqrt(1 + 0.25).
	EXPECT_NEAR((lines[1].start - end).Length(), std::sqrt(1.25f), 1e-3f);

	// Without a render world there is nothing to draw into.
	sessLocal.gameRenderWorld = nullptr;
	// Clearing the captured output makes the next search see only the second refusal. The message
	// must appear again, while the count stays at the 7 lines of the first arrow.
	Common().Clear();
	EXPECT_EQ(Move(cube, start, end, &box, trmAxis).fraction, 0.0f);
	EXPECT_EQ(RB_DebugLineCount(), 7);
	EXPECT_NE(Common().Output().find("huge translation"), std::string::npos);

	Common().Clear();
	// The path runs at y = 100 and z = 100, clear of the cube, so a point that is really traced
	// gets to the end.
	const trace_s point = Move(cube, start, end, nullptr);
	EXPECT_EQ(point.fraction, 1.0f);
	EXPECT_EQ(point.endPos, end);
	EXPECT_EQ(Common().Output().find("huge translation"), std::string::npos);
}

// Checked in a fresh process, where the warning has not been used up by other tests; the check
// comes first, as the child runs the test from its start.
TEST_F(CollisionTranslationTest, ANullModelWarnsOncePerRun) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The parent sees only the exit code, so the child folds both checks into it: 0 means that the
	// first call gave exactly one warning and the second added none. _Exit leaves without running
	// static destructors.
	EXPECT_EXIT(
	    {
		    Common().Clear();
		    Move(nullptr, kaVec3(1, 2, 3), kaVec3(4, 5, 6), &box);
		    const bool first = Common().warnings.size() == 1 && Common().Warned("Translation: model passed was nullptr");
		    Move(nullptr, kaVec3(1, 2, 3), kaVec3(4, 5, 6), &box);
		    std::_Exit(first && Common().warnings.size() == 1 ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST_F(CollisionTranslationTest, ANullModelReportsNothingHitWithTheEndAtTheEnd) {
	const kaMat3 trmAxis = kaAngles(10, 0, 0).ToMat3();
	// Uses up the once-per-run warning, so the empty list expected below does not depend on which
	// tests ran earlier.
	Move(nullptr, kaVec3(1, 2, 3), kaVec3(4, 5, 6), nullptr);
	Common().Clear();
	const trace_s tr = Move(nullptr, kaVec3(1, 2, 3), kaVec3(4, 5, 6), &box, trmAxis);
	trace_s expected;
	std::memset(&expected, 0, sizeof(expected));
	expected.fraction = 1.0f;
	expected.endPos = kaVec3(4, 5, 6);
	expected.endAxis = trmAxis;
	// Comparing bytes also covers padding and unused contact fields. As Move fills the record with
	// 0xA5, this passes only if the query clears all of it.
	EXPECT_EQ(std::memcmp(&tr, &expected, sizeof(tr)), 0);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(CollisionTranslationTest, APosedModelGivesTheContactOfTheModelInPlaceMovedByThePose) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	const kaMat3 axis = kaAngles(20, 30, 10).ToMat3();
	const kaVec3 origin(100, -50, 30);
	// A tilted box meets the cube with one corner or edge, not with a face whose corners tie.
	const kaMat3 tilt = kaAngles(15, 25, 35).ToMat3();

	struct Case {
		kaVec3 start, end;
		const kaTraceModel *trm;
	};
	// The box cases aim at an edge, a corner and a face, and the last case traces a point.
	const Case cases[] = {
	    {kaVec3(70, 60, 0), kaVec3(0, 0, 0), &box},      // towards the cube's vertical edge
	    {kaVec3(70, 60, 55), kaVec3(0, 0, 0), &box},     // towards its corner
	    {kaVec3(5, 60, 3), kaVec3(5, -10, 3), &box},     // straight at a face
	    {kaVec3(60, 50, 40), kaVec3(-10, -5, 0), nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.start.ToString());
		const trace_s inPlace = Move(cube, c.start, c.end, c.trm, tilt);
		// A miss would leave no contact to compare, so the case would prove little.
		ASSERT_LT(inPlace.fraction, 1.0f);
		// The trace model turns with the model, so in the model's space it is the same box.
		const kaVec3 start = c.start * axis + origin;
		const kaVec3 end = c.end * axis + origin;
		// Vectors multiply from the left, so tilt * axis applies the box's own tilt first and then
		// the model's turn. A point has no orientation and gets the identity.
		const trace_s posed = Move(cube, start, end, c.trm, c.trm != nullptr ? tilt * axis : mat3_identity, origin, axis);
		EXPECT_NEAR(posed.fraction, inPlace.fraction, 1e-4f);
		ExpectNear(posed.endPos, start + posed.fraction * (end - start), 1e-4f, "end");
		const kaVec3 normal = inPlace.contact.normal * axis;
		ExpectNear(posed.contact.normal, normal, 1e-4f, "normal");
		ExpectNear(posed.contact.point, inPlace.contact.point * axis + origin, 1e-2f, "point");
		// With p' = p * axis + origin and the normal turned alike, normal' * p' equals the old
		// distance plus origin * normal'. Normals are only turned, not shifted.
		EXPECT_NEAR(posed.contact.planeDist, inPlace.contact.planeDist + origin * normal, 1e-2f);
		EXPECT_EQ(posed.contact.material, inPlace.contact.material);
	}
}

TEST_F(CollisionTranslationTest, RepeatedQueriesGiveTheSameBytes) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	const kaMat3 axis = kaAngles(20, 30, 10).ToMat3();
	struct Case {
		kaVec3 start, end;
		const kaTraceModel *trm;
		kaMat3 axis;
	};
	// The last case starts above the cube and moves away, so the record of a miss is compared too.
	const Case cases[] = {
	    {kaVec3(70, 60, 55), kaVec3(0, 0, 0), &box, mat3_identity},
	    {kaVec3(70, 60, 55), kaVec3(0, 0, 0), &box, axis},
	    {kaVec3(60, 50, 40), kaVec3(-10, -5, 0), nullptr, axis},
	    {kaVec3(0, 0, 80), kaVec3(0, 0, 200), &box, mat3_identity},
	};
	trace_s first[4];
	// The first round stores the results and the second compares. Other queries run between the
	// two runs of a case, so state they leave behind in the manager or the model would show as a
	// difference.
	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < 4; i++) {
			const Case &c = cases[i];
			const trace_s tr = Move(cube, c.start, c.end, c.trm, mat3_identity, kaVec3(3, 4, 5), c.axis);
			if (round == 0) {
				first[i] = tr;
			} else {
				EXPECT_EQ(std::memcmp(&tr, &first[i], sizeof(tr)), 0) << "case " << i;
			}
		}
	}
}

TEST_F(CollisionTranslationTest, TheMaterialTypeIsSettledFromTheMaterialOfTheContact) {
	moDeclMatType mapped;
	struct Case {
		bool map;
		const moDeclMatType *entry;
		const moDeclMatType *expected;
	};
	const Case cases[] = {
	    {false, nullptr, &solidType},
	    {true, &mapped, &mapped},
	    {true, nullptr, &solidType},  // an empty texel falls back to the default
	};
	kaCollisionModelLocal *floor = Floor();
	ASSERT_NE(floor, nullptr);
	// Slot 0 holds a type and slot 1 is empty, so the texel value picked below decides between a
	// mapped type and the fallback.
	ScopedMaterialTypeTable types({&mapped, nullptr});
	for (const Case &c : cases) {
		if (c.map) {
			// With a single texel the contact's position on the floor cannot change the result.
			MaterialBuilder(*solid).TypeArray(1, 1, {static_cast<unsigned char>(c.entry != nullptr ? 0 : 1)});
		} else {
			MaterialBuilder(*solid).TypeArray(0, 0, {});
		}
		const trace_s box1 = Move(floor, kaVec3(0, 0, 50), kaVec3(0, 0, -50), &box);
		EXPECT_EQ(box1.contact.materialType, c.expected);
		const trace_s point = Move(floor, kaVec3(0, 0, 50), kaVec3(0, 0, -50), nullptr);
		EXPECT_EQ(point.contact.materialType, c.expected);
	}
	// With neither a map nor a default type the contact still happens, but its type is null.
	MaterialBuilder(*solid).TypeArray(0, 0, {}).DefaultType(nullptr);
	EXPECT_EQ(Move(floor, kaVec3(0, 0, 50), kaVec3(0, 0, -50), &box).contact.materialType, nullptr);
}

// A box standing on a corner edge, that edge leaning forward, meets the cube's top edge with it
// before its lower corner reaches the face below.
TEST_F(CollisionTranslationTest, ATraceModelEdgeStopsTheGapFromTheModelEdgeItCrosses) {
	kaCollisionModelLocal *cube = Cube();
	ASSERT_NE(cube, nullptr);
	// Model edges are searched from 1, so 0 can stand for "not found".
	int edgeNum = 0;
	for (int i = 1; i < cube->numEdges; i++) {
		const kaVec3 &a = cube->vertices[cube->edges[i].vertexNum[0]].p;
		const kaVec3 &b = cube->vertices[cube->edges[i].vertexNum[1]].p;
		if (a.x == -32 && b.x == -32 && a.z == 32 && b.z == 32) {
			edgeNum = i;
		}
	}
	ASSERT_NE(edgeNum, 0);
	// The edge moved out by the gap lies on both faces' planes moved out by the gap.
	const kaVec3 gapEdge = kaVec3(-32, 0, 32) + CM_SURFACE_GAP * cube->edges[edgeNum].normal;
	// This needs an edge normal of (-1, 0, 1), which is longer than one unit: 0.25 times it moves
	// the edge out by the full gap on both faces.
	ASSERT_NEAR(gapEdge.x, -32.25f, 1e-5f);
	ASSERT_NEAR(gapEdge.z, 32.25f, 1e-5f);

	// The 45 degree turn brings two upright edges of the box into the plane y = 0, and the 10
	// degree turn then leans them. The loop picks the two corners of the leading one, at x > 0.
	const kaMat3 axis = kaAngles(0, 45, 0).ToMat3() * kaAngles(10, 0, 0).ToMat3();
	kaVec3 ends[2];
	int numEnds = 0;
	for (int i = 0; i < box.vertexCount; i++) {
		const kaVec3 v = box.vertices[i] * axis;
		if (std::fabs(v.y) < 1e-3f && v.x > 0.0f) {
			ASSERT_LT(numEnds, 2);
			ends[numEnds++] = v;
		}
	}
	ASSERT_EQ(numEnds, 2);
	const kaVec3 low = ends[0].z < ends[1].z ? ends[0] : ends[1];
	const kaVec3 high = ends[0].z < ends[1].z ? ends[1] : ends[0];
	ASSERT_GT(high.x, low.x);

	const kaVec3 start(-80, 0, 38);
	const trace_s tr = Move(cube, start, kaVec3(-20, 0, 38), &box, axis);
	// Finds the spot on the leaning edge that is level with the gap edge, then its x at the start.
	// Here along is about 0.26 and edgeX about -69.53, so the fraction is about 37.28 / 60 =
	// 0.621.
	const float along = (gapEdge.z - start.z - low.z) / (high.z - low.z);
	const float edgeX = start.x + low.x + along * (high.x - low.x);
	EXPECT_NEAR(tr.fraction, (gapEdge.x - edgeX) / 60.0f, 1e-5f);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_EDGE);
	// The feature may carry a sign, so only its size is compared with the edge number.
	EXPECT_EQ(std::abs(tr.contact.modelFeature), edgeNum);
	EXPECT_GE(tr.contact.trmFeature, 1);
	EXPECT_LE(tr.contact.trmFeature, box.edgeCount);
	ExpectNear(tr.contact.point, kaVec3(-32, 0, 32), 1e-3f, "point");
	// Perpendicular to both edges: the cube's runs along y and the box's lies in the xz plane. The
	// signs make it face back against the movement, about (-0.985, 0, 0.174).
	kaVec3 normal(-(high.z - low.z), 0, high.x - low.x);
	normal.Normalize();
	ExpectNear(tr.contact.normal, normal, 1e-4f, "normal");
	EXPECT_NEAR(tr.contact.planeDist, normal * kaVec3(-32, 0, 32), 1e-3f);
}

// A box coming down onto the apex of a pyramid touches it with its lowest face first.
TEST_F(CollisionTranslationTest, AModelVertexContactIsWhereTheVertexStands) {
	// Makes the sloped planes unit length at 45 degrees. The second side, for example, is x + z =
	// 32, and the four slopes meet at (0, 0, 32) above a base at z = 0.
	const float h = std::sqrt(0.5f);
	std::string pyramid = "{\n brushDef3\n {\n";
	pyramid += BrushSideText(0, 0, -1, 0, "textures/test/solid");
	pyramid += BrushSideText(h, 0, h, -32 * h, "textures/test/solid");
	pyramid += BrushSideText(-h, 0, h, -32 * h, "textures/test/solid");
	pyramid += BrushSideText(0, h, h, -32 * h, "textures/test/solid");
	pyramid += BrushSideText(0, -h, h, -32 * h, "textures/test/solid");
	pyramid += " }\n}\n";
	kaCollisionModelLocal *model = Load("pyramid", pyramid);
	ASSERT_NE(model, nullptr);
	// The highest vertex is read back from the loaded model, because the built apex is only known
	// to within 0.01 of 32 and the contact point is compared exactly.
	kaVec3 apex(0, 0, -1e30f);
	for (int i = 0; i < model->numVertices; i++) {
		if (model->vertices[i].p.z > apex.z) {
			apex = model->vertices[i].p;
		}
	}
	ASSERT_NEAR(apex.z, 32.0f, 0.01f);

	const kaVec3 start(0, 0, 100);
	const trace_s tr = Move(model, start, kaVec3(0, 0, 30), &box);
	EXPECT_EQ(tr.contact.kind, CONTACT_KIND_MODEL_VERTEX);
	EXPECT_NEAR(tr.endPos.z - 8.0f, apex.z + CM_SURFACE_GAP, 1e-3f);
	EXPECT_EQ(tr.contact.point, apex);
	EXPECT_EQ(tr.contact.normal, kaVec3(0, 0, 1));
	// The plane of the box's lowest face where it stopped.
	EXPECT_NEAR(tr.contact.planeDist, tr.endPos.z - 8.0f, 1e-3f);
	EXPECT_EQ(tr.contact.trmFeature, 0);
	// For this kind of contact the model feature is an index into the model's vertices.
	EXPECT_EQ(model->vertices[tr.contact.modelFeature].p, apex);
}

// The contacts a point meets along a short move come back in world space like a trace result.
TEST_F(CollisionTranslationTest, ContactsOfAPointOnAPosedModelAreInWorldSpace) {
	kaCollisionModelLocal *floor = Floor();
	ASSERT_NE(floor, nullptr);
	const kaMat3 axis = kaAngles(20, 30, 10).ToMat3();
	const kaVec3 origin(100, -50, 30);
	const kaVec3 start(10, 5, 0.5f);
	const kaVec3 down = kaVec3(0, 0, -1);

	contactInfo_t inPlace[4];
	// The point is 0.5 above the floor and the search goes 1 unit down, so the floor is within
	// reach. The buffer has room for four, so a contact reported twice would show in the count.
	ASSERT_EQ(cm.Contacts(inPlace, 4, start, kaVec6(down.x, down.y, down.z, 0, 0, 0), 1.0f, nullptr, mat3_identity,
	                      CM_CONTENTS_SOLID, floor, vec3_origin, mat3_identity),
	          1);
	EXPECT_EQ(inPlace[0].normal, kaVec3(0, 0, 1));

	// A direction is turned with the model but not shifted by its origin, unlike the start point
	// below.
	const kaVec3 worldDown = down * axis;
	contactInfo_t posed[4];
	ASSERT_EQ(cm.Contacts(posed, 4, start * axis + origin, kaVec6(worldDown.x, worldDown.y, worldDown.z, 0, 0, 0), 1.0f,
	                      nullptr, mat3_identity, CM_CONTENTS_SOLID, floor, origin, axis),
	          1);
	ExpectNear(posed[0].normal, inPlace[0].normal * axis, 1e-4f, "normal");
	ExpectNear(posed[0].point, inPlace[0].point * axis + origin, 1e-3f, "point");
	EXPECT_NEAR(posed[0].planeDist, inPlace[0].planeDist + origin * posed[0].normal, 1e-3f);
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
