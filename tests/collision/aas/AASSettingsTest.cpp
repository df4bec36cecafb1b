/*
 * Exercises kaAASSettings through the ways its values go in and out: written as a text block, read
 * back by the parser, filled from a dictionary or loaded from a settings file. It also covers the
 * bounds and entity checks, and Compiler_OutputBasePath. The tests share a fixture that starts the
 * declaration manager, parses text with lenient lexer flags and captures raised engine errors.
 * Many of them compare exact text or messages, so a changed key order, number format or wording in
 * the settings code shows up here.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "collision/aas/AASFile.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File_Memory.h"
#include "lib/text/LexerFactory.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The block a default settings object writes.
const char *const defaultBlock =
	"{\n"
	"\tbboxes\n"
	"\t{\n"
	"\t\t(-16 -16 0)-(16 16 72)\n"
	"\t}\n"
	"\tusePatches = 0\n"
	"\twriteBrushMap = 0\n"
	"\tplayerFlood = 0\n"
	"\tallowSwimReachabilities = 0\n"
	"\tallowFlyReachabilities = 0\n"
	"\tgenerateAllFaces = 0\n"
	"\tgenerateTacticalFeatures = 0\n"
	"\tfileExtension = \"aas48\"\n"
	"\tgravity = (0 0 -1066)\n"
	"\tmaxStepHeight = 14\n"
	"\tmaxBarrierHeight = 32\n"
	"\tmaxWaterJumpHeight = 20\n"
	"\tmaxFallHeight = 64\n"
	"\tminFloorCos = 0.6999999881\n"
	"\ttt_barrierJump = 100\n"
	"\ttt_startCrouching = 100\n"
	"\ttt_waterJump = 100\n"
	"\ttt_startWalkOffLedge = 100\n"
	"}\n";

// The string is built with the file's length, so it does not depend on a terminating zero. A file
// without a buffer is replaced by an empty literal, since building a string from a null pointer is
// undefined.
std::string Written(const kaAASSettings &settings) {
	kaFile_Memory file("settings");
	EXPECT_TRUE(settings.WriteToFile(&file));
	return std::string(file.GetDataPtr() != nullptr ? file.GetDataPtr() : "", static_cast<size_t>(file.Length()));
}

// Float equality here allows a few units of rounding and treats -0 as equal to 0, so a test that
// cares about the sign of a zero has to look at it separately.
void ExpectVec(const kaVec3 &v, float x, float y, float z) {
	EXPECT_FLOAT_EQ(v.x, x);
	EXPECT_FLOAT_EQ(v.y, y);
	EXPECT_FLOAT_EQ(v.z, z);
}

// Fixture for all tests here. The base fixture is set up before the declaration manager is started
// on top of it, and is torn down last.
class AASSettingsTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
	}
	void TearDown() override {
		// The cvar system is global, so the value is put back for the tests that follow the one
		// that changes it.
		cvarSystem->SetCVarString("com_compilerOutput", "fs_cdpath");
		DeclFixture::TearDown();
	}

	// Parses text as the navigation reader does: lexer errors are warnings.
	bool Parse(kaAASSettings &settings, const std::string &text) {
		// With LEXER_NO_FATAL_ERRORS a malformed block gives a false result and a warning that a
		// test can inspect. Without it the same text would raise an exception, as the settings
		// file test shows.
		Lexer src(text.c_str(), static_cast<int>(text.size()), "test.aas",
		          LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES);
		return settings.FromParser(src);
	}

	// The text is stored before the folder is registered, so the definitions are in place when the
	// declaration manager learns of the folder. Call it before asking about any of the classes.
	void DefineEntities(const std::string &text) {
		Put("def/aas_test.def", text);
		declManagerLocal.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
	}

	// The message of the engine error raised by f.
	template<class F>
	std::string ErrorOf(F f) {
		// Cleared first so that the message returned below was raised by f and is not left from an
		// earlier call.
		Common().errors.clear();
		EXPECT_THROW(f(), kaException);
		// If nothing was logged, an empty string comes back and the caller's comparison fails,
		// where back() on an empty list would be undefined.
		return Common().errors.empty() ? std::string() : Common().errors.back();
	}
};

TEST_F(AASSettingsTest, DefaultsAreTheStandardCreatureAndWriteTheirBlock) {
	const kaAASSettings s;
	EXPECT_EQ(s.numBoundingBoxes, 1);
	ExpectVec(s.boundingBoxes[0][0], -16, -16, 0);
	ExpectVec(s.boundingBoxes[0][1], 16, 16, 72);
	// noOptimize is checked only through the member, because the written block has no line for it.
	EXPECT_FALSE(s.usePatches || s.writeBrushMap || s.playerFlood || s.noOptimize || s.allowSwimReachabilities ||
	             s.allowFlyReachabilities || s.generateAllFaces || s.generateTacticalFeatures);
	EXPECT_STREQ(s.fileExtension.c_str(), "aas48");
	ExpectVec(s.gravity, 0, 0, -1066);
	ExpectVec(s.gravityDir, 0, 0, -1);
	ExpectVec(s.inverseGravityDir, 0, 0, 1);
	EXPECT_EQ(s.gravityValue, 1066.0f);
	// The float nearest to 0.7 is about 0.69999998808, which is why the block shows 0.6999999881.
	// Fewer written digits could read back as a different float.
	EXPECT_EQ(s.minFloorCos, 0.7f);
	EXPECT_EQ(s.tt_startWalkOffLedge, 100);
	EXPECT_EQ(s.debugColor.x, 1.0f);
	EXPECT_EQ(s.debugColor.w, 1.0f);
	EXPECT_TRUE(s.debugDraw);
	EXPECT_EQ(Written(s), defaultBlock);
	EXPECT_FALSE(s.WriteToFile(nullptr));
}

TEST_F(AASSettingsTest, ABlockReadBackWritesTheSameText) {
	kaAASSettings s;
	s.numBoundingBoxes = 4;
	for (int i = 0; i < 4; i++) {
		// Each box differs, so a swapped or dropped one is noticed. For i = 3 the corners are (-11
		// -8.5 -0) and (11 0.25 43), the line looked for below; the negative zero keeps its sign
		// in the text.
		s.boundingBoxes[i] = kaBounds(kaVec3(-8.0f - i, -8.5f, -0.0f), kaVec3(8.0f + i, 0.25f, 40.0f + i));
	}
	s.usePatches = s.playerFlood = s.generateAllFaces = s.generateTacticalFeatures = true;
	s.fileExtension = "aas_mancubus";
	// Only the vector changes here; the derived direction and length of s are not updated. The
	// reader computes them from the text, so the length read back is 800.
	s.gravity.Set(0, 0, -800);
	s.maxStepHeight = 18.5f;
	s.minFloorCos = 0.5f;
	s.tt_waterJump = -3;
	const std::string text = Written(s);
	EXPECT_NE(text.find("\t\t(-11 -8.5 -0)-(11 0.25 43)\n"), std::string::npos) << text;

	kaAASSettings read;
	ASSERT_TRUE(Parse(read, text));
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_EQ(read.numBoundingBoxes, 4);
	EXPECT_TRUE(read.usePatches && read.playerFlood && read.generateAllFaces && read.generateTacticalFeatures);
	EXPECT_FALSE(read.writeBrushMap);
	EXPECT_STREQ(read.fileExtension.c_str(), "aas_mancubus");
	ExpectVec(read.gravityDir, 0, 0, -1);
	EXPECT_EQ(read.gravityValue, 800.0f);
	EXPECT_EQ(read.tt_waterJump, -3);
	// Comparing the second text with the first also covers the values that have no check of their
	// own above, such as maxStepHeight.
	EXPECT_EQ(Written(read), text);
}

// An extension from an entity definition that holds a quote or a line break still reads back.
TEST_F(AASSettingsTest, AnExtensionTheReaderCannotTakeIsWrittenReadably) {
	kaAASSettings s;
	// The double quote would end the quoted value early. It is written as a single quote and the
	// line break as a space, so the value read back differs from the one set, and a warning shows
	// both.
	s.fileExtension = "aas\"big\nfoot";
	const std::string text = Written(s);
	EXPECT_NE(text.find("\tfileExtension = \"aas'big foot\"\n"), std::string::npos) << text;
	EXPECT_TRUE(Common().Warned("fileExtension 'aas\"big\nfoot' written as 'aas'big foot'"));
	kaAASSettings read;
	ASSERT_TRUE(Parse(read, text));
	EXPECT_STREQ(read.fileExtension.c_str(), "aas'big foot");
	EXPECT_EQ(read.tt_startWalkOffLedge, 100);
}

TEST_F(AASSettingsTest, AFifthBoundingBoxFailsTheBlock) {
	std::string boxes;
	for (int i = 0; i < 5; i++) {
		boxes += "(-1 -1 0)-(1 1 " + std::to_string(i + 1) + ")\n";
	}
	kaAASSettings s;
	EXPECT_FALSE(Parse(s, "{ bboxes { " + boxes + "} }"));
	EXPECT_TRUE(Common().Warned("file test.aas, line 5: more than 4 bounding boxes"));
	EXPECT_EQ(s.numBoundingBoxes, 4);
	EXPECT_EQ(s.boundingBoxes[3][1].z, 4.0f);
}

TEST_F(AASSettingsTest, BadBlocksAreReportedOrRefused) {
	struct case_s {
		const char *text;
		bool result;
		const char *warning;   // null: none
	};
	// Each row looks for one warning, so a text that gives several is listed more than once. An
	// unknown key is not skipped together with its value: the '=' after it is reported as a token
	// of its own.
	const case_s cases[] = {
		// An empty box list is reported at the end, yet the block reads.
		{"{ bboxes { } }", true, "no valid bounding box"},
		// Keywords are case-sensitive; reading goes on after each report.
		{"{ UsePatches = 1 playerFlood = 1 }", true, "invalid token 'UsePatches'"},
		{"{ UsePatches = 1 playerFlood = 1 }", true, "invalid token '='"},
		{"{ maxStepHeight 3 }", false, "expected '=' but found '3'"},
		{"{ tt_waterJump", false, "couldn't find expected '='"},
		{"{ bboxes { (0 0 0) (1 1 1) } }", false, "expected '-' but found '('"},
		{"{ bboxes { (0 0 0)-(1 1 1) ", false, nullptr},
		{"usePatches = 1 }", false, "expected '{' but found 'usePatches'"},
	};
	for (const case_s &c : cases) {
		SCOPED_TRACE(c.text);
		// Without this, a warning from an earlier row could satisfy a later one.
		Common().warnings.clear();
		kaAASSettings s;
		EXPECT_EQ(Parse(s, c.text), c.result);
		// Rows with a null text check only the result.
		if (c.warning != nullptr) {
			EXPECT_TRUE(Common().Warned(c.warning));
		}
	}
	// The misspelt key sets nothing, while the valid key after it still takes effect.
	kaAASSettings s;
	EXPECT_TRUE(Parse(s, "{ UsePatches = 1 playerFlood = 1 }"));
	EXPECT_TRUE(s.playerFlood);
	EXPECT_FALSE(s.usePatches);
}

TEST_F(AASSettingsTest, GravityGivesItsDirectionAndLength) {
	struct case_s {
		const char *gravity;
		kaVec3 dir;
		float value;
	};
	// The second row is a 3-4-5 triangle: the length is the root of 9 + 16, which is 5, and
	// dividing by it gives (0.6 -0.8 0).
	const case_s cases[] = {
		{"(0 0 -1066)", kaVec3(0, 0, -1), 1066},
		{"(3 -4 0)", kaVec3(0.6f, -0.8f, 0), 5},
		{"(0 0 0)", kaVec3(0, 0, 0), 0},
	};
	for (const case_s &c : cases) {
		SCOPED_TRACE(c.gravity);
		kaAASSettings s;
		ASSERT_TRUE(Parse(s, std::string("{ gravity = ") + c.gravity + " }"));
		ExpectVec(s.gravityDir, c.dir.x, c.dir.y, c.dir.z);
		ExpectVec(s.inverseGravityDir, -c.dir.x, -c.dir.y, -c.dir.z);
		EXPECT_FLOAT_EQ(s.gravityValue, c.value);
	}

	// No division by a zero length: the direction is the zero vector and its inverse negative zeros.
	kaAASSettings s;
	// The same zero vector now goes in by way of a dictionary. The other required keys are filled
	// with "0" because a missing one raises an error before the result could be checked.
	kaDict dict;
	for (const char *key : {"mins", "maxs", "usePatches", "writeBrushMap", "playerFlood", "allowSwimReachabilities",
	                        "allowFlyReachabilities", "fileExtension", "maxStepHeight", "maxBarrierHeight",
	                        "maxWaterJumpHeight", "maxFallHeight", "minFloorCos", "tt_barrierJump",
	                        "tt_startCrouching", "tt_waterJump", "tt_startWalkOffLedge"}) {
		dict.Set(key, "0");
	}
	dict.Set("gravity", "0 0 0");
	ASSERT_TRUE(s.FromDict("zero", &dict));
	EXPECT_EQ(s.gravityValue, 0.0f);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(s.gravityDir[i], 0.0f);
		// -0 compares equal to 0, so only the sign bit can tell them apart.
		EXPECT_TRUE(std::signbit(s.inverseGravityDir[i]));
		EXPECT_FALSE(std::isnan(s.inverseGravityDir[i]));
	}
}

TEST_F(AASSettingsTest, FromDictReadsEveryKeyAndRefusesAMissingOne) {
	// These are the required keys. The table fills the dictionary and later drives the loop that
	// removes them one by one, so a new required key belongs here and in the zero gravity test
	// above.
	const char *const pairs[][2] = {
		{"mins", "-24 -24 0"}, {"maxs", "24 24 82"}, {"usePatches", "1"}, {"writeBrushMap", "0"},
		{"playerFlood", "1"}, {"allowSwimReachabilities", "1"}, {"allowFlyReachabilities", "0"},
		{"fileExtension", "aas96"}, {"gravity", "0 0 -500"}, {"maxStepHeight", "16"},
		{"maxBarrierHeight", "40"}, {"maxWaterJumpHeight", "22"}, {"maxFallHeight", "300"},
		{"minFloorCos", "0.5"}, {"tt_barrierJump", "11"}, {"tt_startCrouching", "12"},
		{"tt_waterJump", "13"}, {"tt_startWalkOffLedge", "14"},
	};
	kaDict dict;
	for (const auto &p : pairs) {
		dict.Set(p[0], p[1]);
	}
	// Neither is read from a definition.
	dict.Set("generateAllFaces", "1");
	dict.Set("noOptimize", "1");

	kaAASSettings s;
	// Starts from a wrong count to show that a definition, which describes one box, sets it back
	// to 1.
	s.numBoundingBoxes = 3;
	ASSERT_TRUE(s.FromDict("aas96", &dict));
	EXPECT_EQ(s.numBoundingBoxes, 1);
	ExpectVec(s.boundingBoxes[0][0], -24, -24, 0);
	ExpectVec(s.boundingBoxes[0][1], 24, 24, 82);
	EXPECT_TRUE(s.usePatches && s.playerFlood && s.allowSwimReachabilities);
	EXPECT_FALSE(s.writeBrushMap || s.allowFlyReachabilities || s.generateAllFaces || s.noOptimize);
	EXPECT_STREQ(s.fileExtension.c_str(), "aas96");
	EXPECT_EQ(s.gravityValue, 500.0f);
	ExpectVec(s.gravityDir, 0, 0, -1);
	EXPECT_EQ(s.maxFallHeight, 300.0f);
	EXPECT_EQ(s.minFloorCos, 0.5f);
	EXPECT_EQ(s.tt_barrierJump, 11);
	EXPECT_EQ(s.tt_startWalkOffLedge, 14);
	// The optional keys' defaults.
	EXPECT_EQ(s.debugColor.x, 1.0f);
	EXPECT_EQ(s.debugColor.y, 0.0f);
	EXPECT_EQ(s.debugColor.w, 1.0f);
	EXPECT_TRUE(s.debugDraw);
	EXPECT_FALSE(s.generateTacticalFeatures);

	// Only three components are given, and the fourth still comes out as 1.
	dict.Set("debugColor", "0 0.5 1");
	dict.Set("debugDraw", "0");
	// Any nonzero number is meant to count as true, so 2 is used in place of 1.
	dict.Set("generateTacticalFeatures", "2");
	ASSERT_TRUE(s.FromDict("aas96", &dict));
	EXPECT_EQ(s.debugColor.y, 0.5f);
	EXPECT_EQ(s.debugColor.w, 1.0f);
	EXPECT_FALSE(s.debugDraw);
	EXPECT_TRUE(s.generateTacticalFeatures);

	// Every required key, one missing at a time.
	for (const auto &p : pairs) {
		SCOPED_TRACE(p[0]);
		// The key is removed from a copy, so each round lacks exactly one key.
		kaDict partial = dict;
		partial.Delete(p[0]);
		kaAASSettings t;
		EXPECT_EQ(ErrorOf([&] { t.FromDict("monster_big", &partial); }),
		          std::string("Missing '") + p[0] + "' in entityDef 'monster_big'");
		// The extension does not keep its default "aas48" when its key is missing: it is already
		// empty by the time the error is raised.
		if (std::string(p[0]) == "fileExtension") {
			EXPECT_STREQ(t.fileExtension.c_str(), "");
		}
	}
}

TEST_F(AASSettingsTest, ValidForBoundsIsInclusiveAndOnlyAsksBoxZero) {
	kaAASSettings s;
	s.numBoundingBoxes = 2;
	// The second box is far larger than the first. The rejected finite bounds below would all fit
	// it, so they fail only because box 0 alone is asked.
	s.boundingBoxes[1] = kaBounds(kaVec3(-100, -100, -100), kaVec3(100, 100, 100));
	struct case_s {
		kaBounds bounds;
		bool valid;
	};
	// Bounds equal to the box pass, and a step of 0.01 beyond a side fails. Comparisons with NaN
	// are false, so a check that only looked for a side lying outside would let the last row
	// through.
	const case_s cases[] = {
		{kaBounds(kaVec3(-16, -16, 0), kaVec3(16, 16, 72)), true},
		{kaBounds(kaVec3(-1, -2, 3), kaVec3(4, 5, 6)), true},
		{kaBounds(kaVec3(-16.01f, -16, 0), kaVec3(16, 16, 72)), false},
		{kaBounds(kaVec3(-16, -16, 0), kaVec3(16, 16, 72.01f)), false},
		{kaBounds(kaVec3(-16, -16, -0.01f), kaVec3(16, 16, 72)), false},
		{kaBounds(kaVec3(-16, -16, 0), kaVec3(16, 16.01f, 72)), false},
		{kaBounds(kaVec3(0, 0, std::nanf("")), kaVec3(0, 0, 0)), false},
	};
	for (const case_s &c : cases) {
		EXPECT_EQ(s.ValidForBounds(c.bounds), c.valid) << c.bounds[0].x << " " << c.bounds[1].z;
	}
}

TEST_F(AASSettingsTest, ValidEntityAsksTheDefinition) {
	// A "size" of 32 32 72 stands for (-16 -16 0)-(16 16 72), which just fits the default box.
	// monster_big is half a unit too tall, and monster_wide reaches one unit past the box at x =
	// -17.
	DefineEntities("entityDef monster_imp { \"use_aas\" \"aas48\" \"mins\" \"-16 -16 0\" \"maxs\" \"16 16 72\" }\n"
	               "entityDef monster_caps { \"use_aas\" \"AAS48\" \"size\" \"32 32 72\" }\n"
	               "entityDef monster_nobounds { \"use_aas\" \"aas48\" }\n"
	               "entityDef monster_minsonly { \"use_aas\" \"aas48\" \"mins\" \"-4 -4 0\" }\n"
	               "entityDef monster_other { \"use_aas\" \"aas96\" \"size\" \"8 8 8\" }\n"
	               "entityDef monster_none { \"size\" \"8 8 8\" }\n"
	               "entityDef monster_big { \"use_aas\" \"aas48\" \"size\" \"32 32 72.5\" }\n"
	               "entityDef monster_wide { \"use_aas\" \"aas48\" \"mins\" \"-17 0 0\" \"maxs\" \"0 0 1\" }\n"
	               "entityDef info_player_start { \"size\" \"8 8 8\" }\n");
	kaAASSettings s;
	struct case_s {
		const char *classname;
		bool valid;
	};
	// These classes get a plain yes or no. A class that names this extension but does not fit the
	// box raises an error, so those two are checked after the loop.
	const case_s cases[] = {
		{"monster_imp", true},
		{"monster_caps", true},         // the extension is compared without case
		{"monster_nobounds", true},     // a point at the origin
		{"monster_minsonly", true},     // a missing maxs counts as the origin
		{"monster_other", false},
		{"monster_none", false},
		{"monster_undefined", false},
		{"info_player_start", false},   // like any class while players do not flood
		{"func_teleporter", false},
	};
	for (const case_s &c : cases) {
		EXPECT_EQ(s.ValidEntity(c.classname), c.valid) << c.classname;
	}
	EXPECT_FALSE(s.ValidEntity(nullptr));
	EXPECT_EQ(ErrorOf([&] { s.ValidEntity("monster_big"); }), "monster_big cannot use aas48\n");
	EXPECT_EQ(ErrorOf([&] { s.ValidEntity("monster_wide"); }), "monster_wide cannot use aas48\n");

	s.playerFlood = true;
	// info_player_deathmatch and func_teleporter are not defined above and info_player_start has
	// no "use_aas", so all three are accepted by name alone.
	for (const char *classname : {"info_player_start", "info_player_deathmatch", "func_teleporter"}) {
		EXPECT_TRUE(s.ValidEntity(classname)) << classname;
	}
	// Exact names only.
	EXPECT_FALSE(s.ValidEntity("Info_Player_Start"));
}

TEST_F(AASSettingsTest, FromFileReadsASettingsFileAndRaisesOnFailure) {
	// A settings file has the word "settings" before its block, whereas the parser tests above
	// start at the brace.
	Put("aas/walker.settings", std::string("settings\n") +
	                               "{ bboxes { (-8 -8 0)-(8 8 32) } fileExtension = \"aas_walker\" maxFallHeight = 90 }\n");
	kaAASSettings s;
	EXPECT_TRUE(s.FromFile("aas/walker.settings"));
	EXPECT_TRUE(Common().Output().find("loading aas/walker.settings\n") != std::string::npos);
	EXPECT_STREQ(s.fileExtension.c_str(), "aas_walker");
	EXPECT_EQ(s.maxFallHeight, 90.0f);
	ExpectVec(s.boundingBoxes[0][1], 8, 8, 32);

	// Despite its "WARNING:" prefix this message comes with an exception, so a caller does not get
	// a false result for a missing file.
	EXPECT_EQ(ErrorOf([&] { s.FromFile("aas/missing.settings"); }), "WARNING: couldn't load aas/missing.settings\n");
	// Lexer errors of a settings file are engine errors.
	Put("aas/other.settings", "entityDef x { }\n");
	EXPECT_NE(ErrorOf([&] { s.FromFile("aas/other.settings"); }).find("expected 'settings' but found 'entityDef'"),
	          std::string::npos);
	// A misspelt key is only a warning under the fixture's lexer flags but ends the load here. The
	// message is searched for a part of it, not compared whole.
	Put("aas/bad.settings", "settings { Gravity = (0 0 -1) }\n");
	EXPECT_NE(ErrorOf([&] { s.FromFile("aas/bad.settings"); }).find("invalid token 'Gravity'"), std::string::npos);
}

TEST_F(AASSettingsTest, CompilerOutputGoesToTheSavePathOnlyWhenAsked) {
	// The match ignores case but not a trailing space, and the result is the lower-case name
	// whatever the spelling. Anything else, including an empty value or another path name, falls
	// back to "fs_cdpath".
	const char *const cases[][2] = {
		{"fs_savepath", "fs_savepath"}, {"FS_SavePath", "fs_savepath"}, {"fs_cdpath", "fs_cdpath"},
		{"", "fs_cdpath"},              {"fs_devpath", "fs_cdpath"},     {"fs_savepath ", "fs_cdpath"},
	};
	for (const auto &c : cases) {
		cvarSystem->SetCVarString("com_compilerOutput", c[0]);
		EXPECT_STREQ(Compiler_OutputBasePath(), c[1]) << "'" << c[0] << "'";
	}
	const kaCVar *cvar = cvarSystem->Find("com_compilerOutput");
	ASSERT_NE(cvar, nullptr);
	EXPECT_NE(cvar->GetFlags() & CVAR_SYSTEM, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
