// Contents names, the collision cvars, model access, drawing into the debug lines and the speed test.

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collision/CollisionFixture.h"
#include "collision/ContentsNames.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/math/Angles.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/RenderWorldLocal.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Tests the debug side of the collision manager: turning contents names into bits and back,
// drawing models into the debug line and polygon stores, reading model data by index, and timing
// traces. The drawing fixture points the session at its own render world, builds a map of two
// boxes and counts what Draw leaves in the stores. The speed tests extend that fixture and read
// the printed report and the global statistics. Cvars steer nearly all of this, so a test sets
// them first, runs one call, then checks the result.
class CollisionContentsNames : public LibTest {};

TEST_F(CollisionContentsNames, NamesBecomeBits) {
	// The legacy flag selects a second meaning for some names: shotclip is 0x200 normally but
	// 0x800000 in legacy text, legacy opaque gains the extra bit 0x10000, and legacy itemclip
	// yields nothing. Matching ignores case, unknown names add no bits, and an empty entry between
	// commas is skipped. The comma is optional too: "solid playerclip" gives 1 | 8 = 9.
	struct name_t {
		const char *text;
		bool legacy;
		int contents;
	} cases[] = {
		{"solid, playerclip", false, 9},
		{"Solid", false, 1},
		{"notaname", false, 0},
		{"none", false, 0},
		{"none", true, 0},
		{"", false, 0},
		{"opaque", false, 0x2},
		{"opaque", true, 0x10002},
		{"shotClip", true, 0x800000},
		{"shotclip", false, 0x200},
		{"SIGHTCLIP", true, 0x10000},
		{"areaportal", true, 0x100000},
		{"itemclip", true, 0},
		{"water,,lava", false, 0x4000004},
		// Malformed text keeps the names before the fault and stops nothing.
		{"solid \"water", false, 1},
		{"solid @ water", false, 1},
		{"solid # water", false, 5},
		{"solid playerclip", false, 9},
	};
	for (const name_t &c : cases) {
		EXPECT_EQ(kaCollisionModelManagerLocal::ContentsFromString(c.text, c.legacy), c.contents)
			<< c.text << (c.legacy ? " (legacy)" : "");
	}
	// A null string counts as no contents, just as an empty one does.
	EXPECT_EQ(kaCollisionModelManagerLocal::ContentsFromString(nullptr, false), 0);
}

TEST_F(CollisionContentsNames, BitsBecomeNamesAndUnnamedBitsAreDropped) {
	// INT_MIN sets bit 31, which has no name, so only 1 and 8 are spelled out. Bits 28 and 29,
	// tested below, have no name either and give an empty string.
	EXPECT_STREQ(kaCollisionModelManagerLocal::StringFromContents(9 | INT_MIN), "solid,playerclip");
	EXPECT_STREQ(kaCollisionModelManagerLocal::StringFromContents(0), "");
	EXPECT_STREQ(kaCollisionModelManagerLocal::StringFromContents(0x30000000), "");

	// With every bit set the result must be the whole name table joined by commas. The table ends
	// at a null pointer, and its slot 0 is left out because it stands for no bit.
	const std::string all = kaCollisionModelManagerLocal::StringFromContents(-1);
	std::string expected;
	for (int i = 1; cm_contentsNameByIndex[i] != nullptr; i++) {
		expected += (i > 1 ? "," : "") + std::string(cm_contentsNameByIndex[i]);
	}
	EXPECT_EQ(all, expected);
	// Every name reads back as the bit it came from.
	EXPECT_EQ(kaCollisionModelManagerLocal::ContentsFromString(all.c_str(), false), 0x0FFFFFFF);
}

// Global because the completion callback takes nothing but the string and has no place for a
// context. Clear it before each use, since the callback only appends.
std::vector<std::string> completions;
void CollectCompletion(const char *s) { completions.push_back(s); }

class CollisionDebugTest : public CollisionFixture {
protected:
	void SetUp() override {
		CollisionFixture::SetUp();
		// The session holds a plain pointer to a world owned by this fixture, so TearDown has to
		// put the old one back before the fixture is destroyed.
		savedWorld = sessLocal.gameRenderWorld;
		sessLocal.gameRenderWorld = &world;
		// Arrows without heads: one line each in the debug store.
		savedArrowStep = r_debugArrowStep.GetString();
		r_debugArrowStep.SetString("10");
	}

	void TearDown() override {
		sessLocal.gameRenderWorld = savedWorld;
		r_debugArrowStep.SetString(savedArrowStep.c_str());
		// The debug stores are global, so lines and polygons left here would be counted by
		// whatever test reads them next.
		RB_ClearDebugLines(0);
		RB_ClearDebugPolygons(0);
		CollisionFixture::TearDown();
	}

	// A world with a solid box and a water box beside it, as one entity of the map.
	kaCollisionModelLocal *LoadBoxes() {
		map = WriteAndParseMap("boxes",
		                       MapText("", EntityText("shape", BoxBrushText(kaVec3(-32, -32, -32), kaVec3(32, 32, 32)) +
		                                                           BoxBrushText(kaVec3(100, -32, -32), kaVec3(164, 32, 32),
		                                                                        "textures/test/water"))),
		                       "PROC \"4\" 0\n");
		cm.LoadMap(map.get(), false);
		// The model is found under the map's name followed by the entity's name.
		kaCollisionModelLocal *model = cm.FindModel("maps/boxes/shape");
		// A fatal ASSERT cannot be used in a function that returns a value, so a failed load still
		// returns null and callers must check the pointer themselves.
		EXPECT_NE(model, nullptr);
		return model;
	}

	// Clears both stores first, so the counts afterwards belong to this draw alone. A radius of 0
	// sets no distance limit: the default viewer 1000 units up still sees both boxes.
	void Draw(kaCollisionModelLocal *model, const kaVec3 &viewOrigin = kaVec3(0, 0, 1000), float radius = 0.0f,
	          const kaVec3 &origin = vec3_origin, const kaMat3 &axis = mat3_identity) {
		RB_ClearDebugLines(0);
		RB_ClearDebugPolygons(0);
		// The global manager: a model draws through it, stamps and all.
		collisionModelManagerLocal.DrawModel(model, origin, axis, viewOrigin, mat3_identity, radius);
	}

	// Output piles up until scoped.fake.Clear() is called, so clear it before comparing the full
	// text of one call.
	std::string Printed() const { return scoped.fake.Output(); }
	static int Arrows() { return RB_DebugLineCount(); }
	static int DrawnPolygons() { return RB_DebugPolygonCount(); }
	// Needs at least one drawn polygon; with an empty store the index would be -1.
	static const debugPolygon_t &LastPolygon() { return RB_DebugPolygons()[RB_DebugPolygonCount() - 1]; }

	std::unique_ptr<kaMapFile> map;
	kaRenderWorldLocal world;
	kaRenderWorld *savedWorld = nullptr;
	std::string savedArrowStep;
};

TEST_F(CollisionDebugTest, TheCvarsAreRegisteredInTheGameGroup) {
	// A type of 0 means that none of the bool, integer or float flags is set, so the cvar is a
	// plain string.
	struct cvar_t {
		const char *name;
		const char *value;
		int type;
		const char *help;
	} cases[] = {
		{"cm_drawMask", "none", 0, "collision mask"},
		{"cm_drawColor", "1 0 0 .5", 0, "color used to draw the collision models"},
		{"cm_drawFilled", "0", CVAR_BOOL, "draw filled polygons"},
		{"cm_drawInternal", "1", CVAR_BOOL, "draw internal edges green"},
		{"cm_drawNormals", "0", CVAR_BOOL, "draw polygon and edge normals"},
		{"cm_backFaceCull", "0", CVAR_BOOL, "cull back facing polygons"},
		{"cm_debugCollision", "0", CVAR_BOOL, "debug the collision detection"},
		{"cm_testCollision", "0", CVAR_BOOL, ""},
		{"cm_debugTranslation", "0", CVAR_BOOL, ""},
		{"cm_debugRotation", "0", CVAR_BOOL, ""},
		{"cm_testRotation", "1", CVAR_BOOL, ""},
		{"cm_testModel", "0", CVAR_INTEGER, ""},
		{"cm_testTimes", "1000", CVAR_INTEGER, ""},
		{"cm_testRandomMany", "0", CVAR_BOOL, ""},
		{"cm_testOrigin", "0 0 0", 0, ""},
		{"cm_testReset", "0", CVAR_BOOL, ""},
		{"cm_testBox", "-16 -16 0 16 16 64", 0, ""},
		{"cm_testBoxRotation", "0 0 0", 0, ""},
		{"cm_testWalk", "1", CVAR_BOOL, ""},
		{"cm_testLength", "1024", CVAR_FLOAT, ""},
		{"cm_testRadius", "64", CVAR_FLOAT, ""},
		{"cm_testAngle", "60", CVAR_FLOAT, ""},
	};
	for (const cvar_t &c : cases) {
		kaCVar *cvar = cvarSystem->Find(c.name);
		// Fatal, because the pointer is dereferenced by the checks that follow.
		ASSERT_NE(cvar, nullptr) << c.name;
		EXPECT_STREQ(cvar->GetName(), c.name);
		// GetString returns the current value, so this holds only while the cvar still has its
		// default.
		EXPECT_STREQ(cvar->GetString(), c.value) << c.name;
		EXPECT_EQ(cvar->GetFlags() & (CVAR_BOOL | CVAR_INTEGER | CVAR_FLOAT), c.type) << c.name;
		EXPECT_NE(cvar->GetFlags() & CVAR_GAME, 0) << c.name;
		EXPECT_STREQ(cvar->GetDescription(), c.help) << c.name;
	}
}

TEST_F(CollisionDebugTest, TheDrawMaskTakesContentsNamesAndCompletesThem) {
	cm_drawMask.SetString("WATER");
	// The integer is the name's slot in the table, not its contents bit: water is slot 3 while its
	// bit is 4. An unknown name falls back to none, slot 0.
	EXPECT_EQ(cm_drawMask.GetInteger(), 3);
	cm_drawMask.SetString("bogus");
	EXPECT_STREQ(cm_drawMask.GetString(), "none");
	EXPECT_EQ(cm_drawMask.GetInteger(), 0);

	completions.clear();
	cvarSystem->ArgCompletion("cm_drawMask ", CollectCompletion);
	// none plus the 28 contents names, in table order. The size check is fatal because fixed
	// positions are read next.
	ASSERT_EQ(completions.size(), 29u);
	EXPECT_EQ(completions[0], "cm_drawMask none");
	EXPECT_EQ(completions[3], "cm_drawMask water");
	EXPECT_EQ(completions[28], "cm_drawMask slime");
}

TEST_F(CollisionDebugTest, TheMaskChoosesWhichPolygonsAreDrawn) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	cm_drawFilled.SetBool(true);

	Draw(model);
	// Two boxes of six faces. The mask is at none here, which filters nothing rather than hiding
	// everything.
	EXPECT_EQ(DrawnPolygons(), 12);
	// A second draw is a new pass: the stamps of the first do not hide anything.
	Draw(model);
	EXPECT_EQ(DrawnPolygons(), 12);

	cm_drawMask.SetString("water");
	Draw(model);
	EXPECT_EQ(DrawnPolygons(), 6);
	for (int i = 0; i < LastPolygon().winding.GetNumPoints(); i++) {
		// The water box starts at x = 100 and the solid one ends at 32, so this proves which box
		// the six faces came from.
		EXPECT_GE(LastPolygon().winding[i].x, 100.0f);
	}

	// Neither box has these contents, so outlines must vanish along with the filled faces.
	cm_drawMask.SetString("aas_solid");
	Draw(model);
	EXPECT_EQ(DrawnPolygons(), 0);
	EXPECT_EQ(Arrows(), 0);
}

TEST_F(CollisionDebugTest, EdgesAreDrawnOnceAndInternalOnesOnlyWhenAsked) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	Draw(model);
	EXPECT_EQ(DrawnPolygons(), 0);
	// Twelve edges per box. Two faces share each edge, so drawing it once per face would give 48.
	EXPECT_EQ(Arrows(), 24);

	// Marking an edge as internal changes nothing while cm_drawInternal is on. Once that is off,
	// the edge is skipped for both faces that share it, leaving 23.
	model->edges[1].internal = 1;
	Draw(model);
	EXPECT_EQ(Arrows(), 24);
	cm_drawInternal.SetBool(false);
	Draw(model);
	EXPECT_EQ(Arrows(), 23);

	// Normals: one arrow per drawn edge and one per polygon.
	cm_drawInternal.SetBool(true);
	cm_drawNormals.SetBool(true);
	Draw(model);
	EXPECT_EQ(Arrows(), 24 + 24 + 12);
}

TEST_F(CollisionDebugTest, BackFacesAndFarPolygonsAreSkipped) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	cm_drawFilled.SetBool(true);

	cm_backFaceCull.SetBool(true);
	// The viewer sits level with the boxes at y = 0 and z = 0, so it is behind the planes of their
	// side, top and bottom faces as well as the +x ones.
	Draw(model, kaVec3(-1000, 0, 0));
	EXPECT_EQ(DrawnPolygons(), 2);   // the -x face of each box
	cm_backFaceCull.SetBool(false);

	// Within reach of a viewer beside the solid box: all its faces but the far one.
	Draw(model, kaVec3(-40, 0, 0), 40.0f);
	EXPECT_EQ(DrawnPolygons(), 5);
	for (int i = 0; i < LastPolygon().winding.GetNumPoints(); i++) {
		EXPECT_LE(LastPolygon().winding[i].x, 32.0f);
	}
	Draw(model, kaVec3(5000, 5000, 5000), 16.0f);
	EXPECT_EQ(DrawnPolygons(), 0);
}

TEST_F(CollisionDebugTest, DrawingIsInWorldSpaceAndInTheChosenColour) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	cm_drawFilled.SetBool(true);
	cm_drawMask.SetString("water");
	cm_drawColor.SetString("0 1 0 1");

	const kaVec3 origin(1000, 0, 0);
	// Yaw 90 turns model x 100 to 164 into world y 100 to 164, and model y -32 to 32 into world x
	// around the origin's 1000. The checks allow half a unit for rounding.
	const kaMat3 axis = kaAngles(0, 90, 0).ToMat3();
	Draw(model, kaVec3(0, 0, 1000), 0.0f, origin, axis);
	EXPECT_EQ(DrawnPolygons(), 6);
	EXPECT_EQ(LastPolygon().rgb, kaVec4(0, 1, 0, 1));
	// Yawed a quarter turn, model x runs along world y.
	for (int i = 0; i < LastPolygon().winding.GetNumPoints(); i++) {
		const kaVec5 &p = LastPolygon().winding[i];
		EXPECT_NEAR(p.x, 1000.0f, 32.5f);
		EXPECT_GE(p.y, 99.5f);
		EXPECT_LE(p.y, 164.5f);
	}
}

TEST_F(CollisionDebugTest, NothingIsDrawnWithoutAModelOrARenderWorld) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	Draw(nullptr);
	EXPECT_EQ(Arrows(), 0);
	// TearDown restores the session's world, so the null does not outlive this test.
	sessLocal.gameRenderWorld = nullptr;
	Draw(model);
	EXPECT_EQ(Arrows(), 0);
}

TEST_F(CollisionDebugTest, AccessorsAnswerAndRefuseBadNumbers) {
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);

	kaBounds bounds;
	// The bounds enclose both boxes, from the solid one's -32 to the water one's 164 along x, and
	// the contents combine both: 1 | 4 = 5.
	ASSERT_TRUE(model->GetBounds(bounds));
	EXPECT_EQ(bounds[0], kaVec3(-32, -32, -32));
	EXPECT_EQ(bounds[1], kaVec3(164, 32, 32));
	int contents = 0;
	ASSERT_TRUE(model->GetContents(contents));
	EXPECT_EQ(contents, CM_CONTENTS_SOLID | 0x4);

	kaVec3 v(7, 7, 7);
	ASSERT_TRUE(model->GetVertex(0, v));
	EXPECT_EQ(v, model->vertices[0].p);
	// The first number past either end. A refused call prints a warning and leaves the output
	// argument as it was.
	for (int bad : {-1, model->numVertices}) {
		scoped.fake.Clear();
		v.Set(7, 7, 7);
		EXPECT_FALSE(model->GetVertex(bad, v));
		EXPECT_EQ(v, kaVec3(7, 7, 7));
		EXPECT_EQ(Printed(), "kaCollisionModelManagerLocal::GetModelVertex: invalid vertex number\n");
	}

	kaVec3 s1, e1, s2, e2;
	ASSERT_TRUE(model->GetEdge(3, s1, e1));
	// The sign of an edge number is ignored here, so start and end are not swapped for -3.
	ASSERT_TRUE(model->GetEdge(-3, s2, e2));
	EXPECT_EQ(s1, s2);
	EXPECT_EQ(e1, e2);
	EXPECT_EQ(s1, model->vertices[model->edges[3].vertexNum[0]].p);
	// INT_MIN has no positive counterpart, so taking its absolute value cannot bring it into range
	// and it must be refused.
	for (int bad : {model->numEdges, -model->numEdges, INT_MIN}) {
		scoped.fake.Clear();
		kaVec3 start(7, 7, 7);
		EXPECT_FALSE(model->GetEdge(bad, start, e1));
		EXPECT_EQ(start, kaVec3(7, 7, 7));
		EXPECT_EQ(Printed(), "kaCollisionModelManagerLocal::GetModelEdge: invalid edge number\n");
	}
	// A file may give the reserved edge any vertex numbers.
	model->edges[0].vertexNum[0] = model->numVertices;
	// Edge 0 passes the edge range check, but its vertex number is one past the last vertex, so
	// the vertices have to be checked as well.
	EXPECT_FALSE(model->GetEdge(0, s1, e1));
	model->edges[0].vertexNum[0] = 0;

	kaFixedWinding w;
	// Polygon features count from 1 up to numPolygons, so 0 is already invalid.
	for (int bad : {0, -1, model->numPolygons + 1}) {
		scoped.fake.Clear();
		EXPECT_FALSE(model->GetPolygon(bad, w));
		EXPECT_EQ(Printed(), "kaCollisionModelManagerLocal::GetModelPolygon: invalid polygon feature " +
		                         std::to_string(bad) + "\n");
	}
	// Every feature index names one polygon, whose corners come out in edge order on its plane.
	for (const cm_polygon_s *p : Polygons(model)) {
		ASSERT_TRUE(model->GetPolygon(p->featureIndex, w)) << p->featureIndex;
		ASSERT_EQ(w.GetNumPoints(), p->numEdges);
		for (int i = 0; i < p->numEdges; i++) {
			const int e = p->edges[i];
			// A negative entry means the polygon walks that edge backwards, so its corner is the
			// edge's second vertex instead of the first.
			EXPECT_EQ(kaVec3(w[i].x, w[i].y, w[i].z), model->vertices[model->edges[std::abs(e)].vertexNum[e < 0 ? 1 : 0]].p);
			EXPECT_EQ(w[i].s, 0.0f);
		}
	}

	scoped.fake.Clear();
	model->ModelInfo();
	EXPECT_NE(Printed().find(std::to_string(model->numPolygons) + " polygons ("), std::string::npos);
}

TEST_F(CollisionDebugTest, TheTableIsReadOnlyWithinItsSlots) {
	EXPECT_EQ(cm.GetCollisionModel(0), nullptr);   // no table yet
	kaCollisionModelLocal *model = LoadBoxes();
	ASSERT_NE(model, nullptr);
	EXPECT_NE(cm.GetCollisionModel(0), nullptr);
	EXPECT_EQ(cm.GetCollisionModel(cm.FindModelIndex("maps/boxes/shape")), model);
	// The last valid slot, still empty: null here means no model, while the numbers below lie
	// outside the table.
	EXPECT_EQ(cm.GetCollisionModel(CM_MAX_MODELS - 1), nullptr);
	for (int bad : {-1, CM_MAX_MODELS, CM_MAX_MODELS + 1, INT_MAX, INT_MIN}) {
		EXPECT_EQ(cm.GetCollisionModel(bad), nullptr) << bad;
	}
}

class CollisionSpeedTest : public CollisionDebugTest {
protected:
	void SetUp() override {
		CollisionDebugTest::SetUp();
		model = LoadBoxes();
		// A fatal failure in SetUp keeps the test body from running, so the tests can use the
		// model unchecked.
		ASSERT_NE(model, nullptr);
		cm_testCollision.SetBool(true);
		cm_testModel.SetInteger(cm.FindModelIndex("maps/boxes/shape"));
		cm_testTimes.SetInteger(20);
		// Drops whatever loading printed, so that Printed() holds just the speed test's report.
		scoped.fake.Clear();
	}

	kaCollisionModelLocal *model = nullptr;
};

TEST_F(CollisionSpeedTest, PrintsATranslationAndARotationLine) {
	cm.DebugOutput(kaVec3(1.5f, 2, 3), mat3_identity);
	const std::regex lines("  20 translations: +[0-9]+ milliseconds, \\(min = [0-9]+, max = [0-9]+, av = [0-9]+\\.[0-9]\\)\n"
	                       "  20 rotation: +[0-9]+ milliseconds, \\(min = [0-9]+, max = [0-9]+, av = [0-9]+\\.[0-9]\\)\n");
	// regex_match must cover the whole output, so any extra line fails the test.
	EXPECT_TRUE(std::regex_match(Printed(), lines)) << Printed();
	// Walking writes the start point back.
	EXPECT_STREQ(cm_testOrigin.GetString(), "1.50 2.00 3.00");

	scoped.fake.Clear();
	cm_testRotation.SetBool(false);
	cm_testWalk.SetBool(false);
	cm_testRandomMany.SetBool(true);
	// Large counts are shortened in the report: 10000 prints as 10K.
	cm_testTimes.SetInteger(10000);
	cm.DebugOutput(vec3_origin, mat3_identity);
	// rfind with position 0 tests whether the text starts with this prefix.
	EXPECT_EQ(Printed().rfind(" 10K translations: ", 0), 0u) << Printed();
	EXPECT_EQ(Printed().find("rotation"), std::string::npos);
	// With walking off the origin is not written, so the value from the first run stays even
	// though this run started at zero.
	EXPECT_STREQ(cm_testOrigin.GetString(), "1.50 2.00 3.00");
}

TEST_F(CollisionSpeedTest, ResetStartsTheStatisticsAfreshOnce) {
	cm_translationStats = {5, 70, 700, 10};
	cm_rotationStats = {5, 70, 700, 10};
	cm.DebugOutput(vec3_origin, mat3_identity);
	// A whole run adds one sample however many traces it makes: 10 becomes 11, not 30.
	EXPECT_EQ(cm_translationStats.count, 11);
	EXPECT_EQ(cm_rotationStats.count, 11);

	cm_testReset.SetBool(true);
	cm.DebugOutput(vec3_origin, mat3_identity);
	// The reset request clears itself, which is why the next run adds to the count instead of
	// starting over.
	EXPECT_FALSE(cm_testReset.GetBool());
	EXPECT_EQ(cm_translationStats.count, 1);
	// After a single sample, minimum, maximum and total are all that one time.
	EXPECT_EQ(cm_translationStats.min, cm_translationStats.max);
	EXPECT_EQ(cm_translationStats.total, cm_translationStats.min);
	EXPECT_EQ(cm_rotationStats.count, 1);

	cm.DebugOutput(vec3_origin, mat3_identity);
	EXPECT_EQ(cm_translationStats.count, 2);
}

TEST_F(CollisionSpeedTest, RunsNothingWithoutAModelOrTraces) {
	// Starts with a count of 0, so any run that gets as far as recording a sample shows up.
	cm_translationStats = {999999, -999999, 0, 0};
	struct quiet_t {
		const char *cvar;
		const char *value;
	} cases[] = {
		{"cm_testTimes", "0"},          {"cm_testTimes", "-5"},        {"cm_testModel", "-1"},
		{"cm_testModel", "2048"},       {"cm_testModel", "99999999"},  {"cm_testModel", "1000"},
		{"cm_testCollision", "0"},
	};
	for (const quiet_t &c : cases) {
		kaCVar *cvar = cvarSystem->Find(c.cvar);
		// Copied before the change and put back after the run, so each case tests one bad setting
		// with the others still valid.
		const std::string saved = cvar->GetString();
		cvar->SetString(c.value);
		cm.DebugOutput(vec3_origin, mat3_identity);
		EXPECT_EQ(Printed(), "") << c.cvar << " " << c.value;
		EXPECT_EQ(cm_translationStats.count, 0) << c.cvar << " " << c.value;
		cvar->SetString(saved.c_str());
	}
}

}  // namespace

}  // namespace VELMOR_FILE_SCOPE
