/*
 * Tests how map text becomes entities, brushes and patches, which errors are raised and what state
 * a map keeps after a failed read. Most tests go through ReadText, which stores the text in a fake
 * file system, runs kaMapFile::Parse and hands back the engine's error as a string. Some work
 * below that level and give a Lexer straight to the brush, patch or checksum parser. A failed
 * parse leaves the old entities in place, so where a test reuses one map, what it holds after an
 * error comes from the last read that worked.
 */
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/LexerFactory.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string ReadFixture(const char *name) {
	// Binary mode keeps the line ends as they are stored. A file that cannot be opened gives an
	// empty string here, not an error.
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/mapfile/" + name, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

class MapFileReadTest : public LibTest {
protected:
	// Declared before useFs, which refers to it, so that it is built first and destroyed last.
	FakeFileSystem fs;
	ScopedFileSystem useFs{fs};

	// Reads text as "maps/t.map"; returns what the engine's error said, or "" when none was raised.
	std::string ReadText(kaMapFile &map, const std::string &text, bool *result = nullptr) {
		// Every call uses the same name, so a later text takes the place of the earlier one. When
		// Parse throws, *result keeps the value the caller gave it.
		fs.AddFile("maps/t.map", text);
		try {
			const bool ok = map.Parse("maps/t.map");
			if (result != nullptr) {
				*result = ok;
			}
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}
};

// Returns the dictionary's own text, valid only while the entity exists. Passing a fallback other
// than "" lets a test tell an absent key from one with an empty value.
const char *Value(const kaDict &d, const char *key, const char *missing = "") {
	const kaKeyValue *kv = d.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : missing;
}

// p counts the entity's brushes and patches together, in file order. The cast itself is unchecked;
// the type expectation before it reports a primitive of another kind.
kaMapBrush *Brush(const kaMapFile &map, int e, int p) {
	kaMapPrimitive *prim = map.GetEntity(e)->GetPrimitive(p);
	EXPECT_EQ(prim->GetType(), kaMapPrimitive::TYPE_BRUSH);
	return static_cast<kaMapBrush *>(prim);
}

// Unlike Brush, gives null when the primitive is no patch, so callers can stop with ASSERT_NE
// before reading its fields.
kaMapPatch *Patch(const kaMapFile &map, int e, int p) {
	kaMapPrimitive *prim = map.GetEntity(e)->GetPrimitive(p);
	EXPECT_EQ(prim->GetType(), kaMapPrimitive::TYPE_PATCH);
	return dynamic_cast<kaMapPatch *>(prim);
}

// Compares floats exactly, so the expected numbers must be ones the reader produces without
// rounding. 0 and -0 count as equal, so a side may come out with either.
void ExpectPlane(const kaMapBrushSide *side, float a, float b, float c, float d) {
	const kaPlane &p = side->GetPlane();
	EXPECT_EQ(p.a, a);
	EXPECT_EQ(p.b, b);
	EXPECT_EQ(p.c, c);
	EXPECT_EQ(p.d, d);
}

TEST_F(MapFileReadTest, GoldenFixtureReadsEveryForm) {
	fs.AddFile("maps/golden.map", ReadFixture("golden.map"));
	kaMapFile map;
	ASSERT_TRUE(map.Parse("maps/golden.map"));
	EXPECT_EQ(map.version, 2);
	// The name drops the extension, while the file name keeps the path that was really opened.
	EXPECT_STREQ(map.GetName(), "maps/golden");
	EXPECT_STREQ(map.GetFileName(), "maps/golden.map");
	EXPECT_TRUE(map.hasPrimitiveData);
	EXPECT_TRUE(map.hasFuncGroups);
	EXPECT_FALSE(map.resolved);
	ASSERT_EQ(map.GetNumEntities(), 5);

	const kaMapEntity *world = map.GetEntity(0);
	EXPECT_STREQ(Value(world->epairs, "message"), "golden fixture");
	ASSERT_EQ(world->GetNumPrimitives(), 4);

	// plane brush: planes as stored, trailing values skipped, version 2 keeps material names
	const kaMapBrush *plane = Brush(map, 0, 0);
	EXPECT_STREQ(Value(plane->epairs, "brushkey"), "brush value");
	ASSERT_EQ(plane->GetNumSides(), 6);
	ExpectPlane(plane->GetSide(1), 0, 0, -1, -16);
	EXPECT_STREQ(plane->GetSide(1)->GetMaterial(), "base/floor");
	kaVec3 m0, m1;
	plane->GetSide(5)->GetTextureMatrix(m0, m1);
	// 0.0625 and 0.125 are 1/16 and 1/8, which a float holds exactly, so plain equality works.
	EXPECT_EQ(m0, kaVec3(0.0625f, 0, -0.125f));
	EXPECT_EQ(m1, kaVec3(0, 0.0625f, 0));

	// three-point brush: plane through the points, normal (p1 - p2) x (p3 - p2)
	const kaMapBrush *three = Brush(map, 0, 1);
	ASSERT_EQ(three->GetNumSides(), 3);
	ExpectPlane(three->GetSide(0), 0, 0, -1, 128);
	ExpectPlane(three->GetSide(1), 0, 0, 1, -144);
	ExpectPlane(three->GetSide(2), 0, -1, 0, 0);
	EXPECT_STREQ(three->GetSide(2)->GetMaterial(), "base/trim");

	// old-style brush: "textures/" always, one texel per 32 units, values on a following line
	const kaMapBrush *old = Brush(map, 0, 2);
	ASSERT_EQ(old->GetNumSides(), 2);
	ExpectPlane(old->GetSide(0), 0, 0, 1, 64);
	EXPECT_STREQ(old->GetSide(1)->GetMaterial(), "textures/base/old");
	old->GetSide(1)->GetTextureMatrix(m0, m1);
	EXPECT_EQ(m0, kaVec3(0.03125f, 0, 0));
	EXPECT_EQ(m1, kaVec3(0, 0.03125f, 0));
	EXPECT_EQ(old->epairs.GetNumKeyVals(), 0);

	// patchDef2: column groups, vertex (i, j) at j * width + i
	const kaMapPatch *curve = Patch(map, 0, 3);
	ASSERT_NE(curve, nullptr);
	EXPECT_EQ(curve->GetWidth(), 3);
	EXPECT_EQ(curve->GetHeight(), 3);
	EXPECT_FALSE(curve->GetExplicitlySubdivided());
	EXPECT_STREQ(curve->GetMaterial(), "base/curve");
	// With a width of 3, index 1 is column 1 of row 0 and index 3 is column 0 of row 1 (1 * 3 +
	// 0). A reader that mixed up rows and columns would swap these two points.
	EXPECT_EQ(curve->verts[1].xyz, kaVec3(64, 0, 32));
	EXPECT_EQ(curve->verts[3].xyz, kaVec3(0, 64, 0));
	EXPECT_EQ(curve->verts[3].st, kaVec2(0, 0.5f));

	// group entity: plane stored as read, patch relative to the origin
	const kaMapBrush *groupBrush = Brush(map, 1, 0);
	ExpectPlane(groupBrush->GetSide(0), 0, 0, 1, -32);
	EXPECT_EQ(groupBrush->GetSide(0)->GetOrigin(), kaVec3(64, 0, 0));
	const kaMapPatch *groupPatch = Patch(map, 1, 1);
	ASSERT_NE(groupPatch, nullptr);
	EXPECT_TRUE(groupPatch->GetExplicitlySubdivided());
	EXPECT_EQ(groupPatch->GetHorzSubdivisions(), 4);
	EXPECT_EQ(groupPatch->GetVertSubdivisions(), 2);
	EXPECT_EQ(groupPatch->verts[0].xyz, kaVec3(0, 0, 0));
	// The group's origin is (64, 0, 0), so a point at (96, 32, 8) in map coordinates is held as
	// (32, 32, 8).
	EXPECT_EQ(groupPatch->verts[4].xyz, kaVec3(32, 32, 8));
	EXPECT_TRUE(groupPatch->originSubtracted);

	// the entity's patch is held relative to its origin
	const kaMapPatch *after = Patch(map, 2, 0);
	ASSERT_NE(after, nullptr);
	EXPECT_EQ(after->GetWidth(), 1);
	EXPECT_EQ(after->GetHeight(), 3);
	EXPECT_EQ(after->verts[1].xyz, kaVec3(0, 16, 8));
	EXPECT_TRUE(after->originSubtracted);

	// The last entity, which shows that the reader got past all the forms before it.
	EXPECT_STREQ(Value(map.GetEntity(4)->epairs, "classname"), "info_player_start");
}

TEST_F(MapFileReadTest, RegionFileIsPreferredUnlessIgnored) {
	fs.AddFile("maps/r.reg", "{\n\"classname\" \"worldspawn\"\n\"from\" \"reg\"\n}\n");
	fs.AddFile("maps/r.map", "{\n\"classname\" \"worldspawn\"\n\"from\" \"map\"\n}\n");
	kaMapFile map;
	// The .reg file wins even though the call names the .map file.
	ASSERT_TRUE(map.Parse("maps/r.map"));
	EXPECT_STREQ(map.GetFileName(), "maps/r.reg");
	EXPECT_STREQ(Value(map.GetEntity(0)->epairs, "from"), "reg");
	// With the second argument true the region file is passed over, and a path without extension
	// gets .map.
	ASSERT_TRUE(map.Parse("maps/r", true));
	EXPECT_STREQ(map.GetFileName(), "maps/r.map");
	EXPECT_STREQ(Value(map.GetEntity(0)->epairs, "from"), "map");

	// neither file: false, entities kept, name already reset
	EXPECT_FALSE(map.Parse("maps/none.map"));
	// The one entity left is still that of maps/r.map, while the name already speaks of the map
	// that was not found.
	EXPECT_EQ(map.GetNumEntities(), 1);
	EXPECT_STREQ(map.GetName(), "maps/none");
	EXPECT_STREQ(map.GetFileName(), "");
}

TEST_F(MapFileReadTest, HeaderAndVersionRules) {
	kaMapFile map;
	bool ok = false;
	// A header alone is a valid map with no entities. The flag is checked as well, since "" from
	// ReadText only says that nothing was thrown, not that Parse returned true.
	EXPECT_EQ(ReadText(map, "Version 3\n", &ok), "");
	EXPECT_TRUE(ok);
	EXPECT_EQ(map.version, 3);
	EXPECT_EQ(map.GetNumEntities(), 0);

	// a word after "Version" gives 0: prefixed materials and skipped trailing values
	const char *brush = "{\n{\nbrushDef3\n{\n( 0 0 1 -8 ) ( ( 1 0 0 ) ( 0 1 0 ) ) rock 1 2 3\n}\n}\n}\n";
	// The same brush text is read three times, and only the header differs. Here and without a
	// header the numbers 1 2 3 after the material are skipped; under version 3 the first of them
	// is taken for the start of the next side or key and refused.
	EXPECT_EQ(ReadText(map, std::string("Version foo\n") + brush), "");
	EXPECT_EQ(map.version, 0);
	EXPECT_STREQ(Brush(map, 0, 0)->GetSide(0)->GetMaterial(), "textures/rock");

	// no header: version 1
	EXPECT_EQ(ReadText(map, brush), "");
	EXPECT_EQ(map.version, 1);
	EXPECT_STREQ(Brush(map, 0, 0)->GetSide(0)->GetMaterial(), "textures/rock");

	// version 3 reads nothing after the material
	EXPECT_NE(ReadText(map, std::string("Version 3\n") + brush).find("unexpected 1, expected ( or epair key string"),
		std::string::npos);
}

TEST_F(MapFileReadTest, KeyValueRules) {
	kaMapFile map;
	// a value must stand on its key's line; otherwise the value is empty and the token is a key
	EXPECT_EQ(ReadText(map, "{\n\"classname\" \"worldspawn\"\n\"lonely\"\n\"next\" \"v\"\n\"dup\" \"1\"\n\"dup\" \"2\"\n"
	                        "\"spaced\" \"x  \"\n}\n"), "");
	const kaDict &d = map.GetEntity(0)->epairs;
	// The fallback "missing" would come back if the key were absent, so "" proves that "lonely"
	// was stored with an empty value.
	EXPECT_STREQ(Value(d, "lonely", "missing"), "");
	EXPECT_STREQ(Value(d, "next"), "v");
	// A repeated key keeps its last value, and trailing spaces in a value are cut, as "spaced"
	// shows.
	EXPECT_STREQ(Value(d, "dup"), "2");
	EXPECT_STREQ(Value(d, "spaced"), "x");
}

// Every patch of an entity is held relative to its last origin pair, wherever the pair stands.
TEST_F(MapFileReadTest, OriginAppliesToEveryPatchOfItsEntityAndNeverInTheWorld) {
	// One control point at (10, 20, 30), so the shift by the origin can be read straight off the
	// result.
	const std::string patch = "{\npatchDef2\n{\nm\n( 1 1 0 0 0 )\n(\n( ( 10 20 30 0 0 ) )\n)\n}\n}\n";
	kaMapFile map;
	EXPECT_EQ(ReadText(map, "{\n\"classname\" \"worldspawn\"\n\"origin\" \"1 2 3\"\n" + patch + "}\n"
	                        "{\n" + patch + "\"origin\" \"1 2 3\"\n" + patch + "\"origin\" \"4\"\n" + patch + "}\n"), "");
	EXPECT_EQ(Patch(map, 0, 0)->verts[0].xyz, kaVec3(10, 20, 30));
	// A single number sets x and leaves y and z at 0, so the last origin "4" means (4, 0, 0) and
	// 10 - 4 gives 6. The first patch moves as well, though it stands before both origin pairs, so
	// the shift has to wait until the whole entity is read.
	for (int p = 0; p < 3; p++) {
		EXPECT_EQ(Patch(map, 1, p)->verts[0].xyz, kaVec3(6, 20, 30)) << p;
		EXPECT_TRUE(Patch(map, 1, p)->originSubtracted) << p;
	}
	// The world has an origin pair too, but neither its points nor this flag change.
	EXPECT_FALSE(Patch(map, 0, 0)->originSubtracted);

	// the class an entity ends with decides, as it is the one written back
	EXPECT_EQ(ReadText(map, "{\n\"classname\" \"worldspawn\"\n}\n"
	                        "{\n\"classname\" \"worldspawn\"\n\"classname\" \"func_static\"\n\"origin\" \"1 2 3\"\n" +
	                        patch + "}\n{\n\"classname\" \"func_static\"\n\"origin\" \"1 2 3\"\n"
	                        "\"classname\" \"worldspawn\"\n" + patch + "}\n"), "");
	// Entity 1 starts as worldspawn and ends as func_static, so its patch moves: 10 - 1, 20 - 2,
	// 30 - 3. Entity 2 goes the other way and keeps its points.
	EXPECT_TRUE(Patch(map, 1, 0)->originSubtracted);
	EXPECT_EQ(Patch(map, 1, 0)->verts[0].xyz, kaVec3(9, 18, 27));
	EXPECT_FALSE(Patch(map, 2, 0)->originSubtracted);
	EXPECT_EQ(Patch(map, 2, 0)->verts[0].xyz, kaVec3(10, 20, 30));
}

TEST_F(MapFileReadTest, KeywordsAndDegenerateSides) {
	kaMapFile map;
	// Keywords match in any letter case, and BrushWhatever is accepted as a brush, here one with
	// no sides.
	EXPECT_EQ(ReadText(map, "Version 3\n{\n"
	                        "{\nBRUSHDEF3\n{\n( 0 1 0 -4 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n}\n}\n"
	                        "{\nbrushDef\n{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n}\n}\n"
	                        "{\nBrushWhatever\n{\n}\n}\n"
	                        "{\nPATCHdef3\n{\nm\n( 1 1 -3 0.5 0 0 0 )\n(\n( ( 0 0 0 0 0 ) )\n)\n}\n}\n"
	                        "}\n"), "");
	ExpectPlane(Brush(map, 0, 0)->GetSide(0), 0, 1, 0, -4);
	// collinear points: not an error
	ExpectPlane(Brush(map, 0, 1)->GetSide(0), 0, 0, -1, 0);
	EXPECT_EQ(Brush(map, 0, 2)->GetNumSides(), 0);
	const kaMapPatch *p = Patch(map, 0, 3);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(p->GetExplicitlySubdivided());
	// The file gives -3 and 0.5. Both are too small and come out as 1, and one warning covers the
	// pair; the patch itself is kept.
	EXPECT_EQ(p->GetHorzSubdivisions(), 1);
	EXPECT_EQ(p->GetVertSubdivisions(), 1);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("subdivisions"), std::string::npos);
}

TEST_F(MapFileReadTest, PatchSizeLimits) {
	// The width goes in as text so that fractions can be tried. The result stops right after the
	// parenthesis that opens the control points.
	auto patchOfWidth = [](const char *w) {
		return std::string("{\n{\npatchDef2\n{\nm\n( ") + w + " 1 0 0 0 )\n(\n";
	};
	kaMapFile map;
	// The widths 1025 and 0.5 fall outside the range: 1024 is the most allowed, and 0.5 is cut to
	// 0. Neither text holds any points, yet the message is about a bad size, so this test comes
	// before the one on the remaining text.
	EXPECT_NE(ReadText(map, patchOfWidth("1025")).find("kaMapPatch::Parse: bad size"), std::string::npos);
	EXPECT_NE(ReadText(map, patchOfWidth("0.5")).find("kaMapPatch::Parse: bad size"), std::string::npos);

	std::string wide = patchOfWidth("1024");
	for (int i = 0; i < 1024; i++) {
		wide += "( ( 0 0 0 0 0 ) )\n";
	}
	// The upper limit itself is accepted. The height is 1, so each added line is one column with
	// one point.
	EXPECT_EQ(ReadText(map, wide + ")\n}\n}\n}\n"), "");
	EXPECT_EQ(Patch(map, 0, 0)->GetWidth(), 1024);

	// 2.9 is cut to 2, not rounded to 3, so two columns are what the reader expects.
	EXPECT_EQ(ReadText(map, patchOfWidth("2.9") + "( ( 0 0 0 0 0 ) )\n( ( 1 0 0 0 0 ) )\n)\n}\n}\n}\n"), "");
	EXPECT_EQ(Patch(map, 0, 0)->GetWidth(), 2);
}

// A size is refused before its points are allocated when the rest of the text cannot hold them,
// seven tokens of a byte or more each: a short header cannot cost a million points.
TEST_F(MapFileReadTest, APatchSizeTheTextCannotHoldIsRefusedBeforeItsPoints) {
	const std::string header = "{\n{\npatchDef2\n{\nm\n( 1024 1024 0 0 0 )\n(\n";
	kaMapFile map;
	EXPECT_EQ(ReadText(map, header), "file maps/t.map, line 6: kaMapPatch::Parse: patch size 1024 x 1024 is more than "
	                                 "the rest of the file can hold");
	// A text that holds the points passes the check and reads.
	const std::string one = "{\n{\npatchDef2\n{\nm\n( 1 1 0 0 0 )\n";
	EXPECT_EQ(ReadText(map, one + "(\n( ( 0 0 0 0 0 ) )\n)\n}\n}\n}\n"), "");
	ASSERT_EQ(map.GetNumEntities(), 1);
	EXPECT_EQ(Patch(map, 0, 0)->GetWidth(), 1);
	// Even a single point needs seven bytes or more, and the text ends just after the opening
	// parenthesis.
	EXPECT_NE(ReadText(map, one + "(").find("patch size 1 x 1 is more than the rest"), std::string::npos);
}

// Both readers of a compiled world's header (the render world and the collision loader) take
// its map checksum through this: an unsigned integer, nothing else.
TEST_F(MapFileReadTest, ACompiledWorldsMapChecksumIsAnUnsignedInteger) {
	// Besides plain integers up to the largest 32-bit value, the table holds near misses: a
	// fraction, a whole number written as 1.0, the right digits in quotes, a word and a negative
	// number.
	const struct {
		const char *text;
		bool taken;
		unsigned int checksum;
	} cases[] = {
	    {"92971246", true, 92971246u}, {"0", true, 0u},        {"4294967295", true, 4294967295u},
	    {"92971246.5", false, 0u},     {"1.0", false, 0u},     {"\"92971246\"", false, 0u},
	    {"model", false, 0u},          {"-5", false, 0u},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		Lexer src(c.text, static_cast<int>(strlen(c.text)), "header", LEXER_NO_FATAL_ERRORS);
		kaToken token;
		ASSERT_TRUE(src.ReadToken(&token));
		// No case expects this value, so finding it again after a refusal proves that the variable
		// was left alone.
		unsigned int checksum = 12345;
		EXPECT_EQ(ProcFile_ReadMapChecksum(token, checksum), c.taken);
		EXPECT_EQ(checksum, c.taken ? c.checksum : 12345u);
	}
}

TEST_F(MapFileReadTest, SyntaxErrorsKeepThePreviousMap) {
	struct Case {
		const char *text;
		const char *error;
	};
	// Two entries put the material on the line after its side and are refused, so it has to stand
	// on the same line. Brush keys are stricter than entity keys: they must be quoted, and a value
	// missing from the key's line is an error, where an entity would store an empty value.
	const Case cases[] = {
		{"x", "kaMapEntity::Parse: { not found, found x"},
		{"{\n\"a\" \"b\"\n", "kaMapEntity::Parse: EOF without closing brace"},
		{"{\n{\n", "kaMapEntity::Parse: unexpected EOF"},
		{"{\n{\nbrushDef3\n{\n", "kaMapBrush::Parse: unexpected EOF"},
		{"{\n{\nbrushDef3\n{\nkey \"v\"\n", "kaMapBrush::Parse: unexpected key, expected ( or epair key string"},
		{"{\n{\nbrushDef3\n{\n\"key\"\n\"v\"\n", "kaMapBrush::Parse: expected epair value string not found"},
		{"{\n{\nbrushDef3\n{\n( 0 0 1 )", "expected float value, found ')'"},
		{"{\n{\nbrushDef3\n{\n( 0 0 1 0 ) ( ( 1 0 0 ) )", "expected '(' but found ')'"},
		{"{\n{\nbrushDef3\n{\n( 0 0 1 0 ) ( ( 1 0 0 ) ( 0 1 0 ) )\nm\n}\n}\n}\n",
		 "kaMapBrush::Parse: unable to read brush side material"},
		{"{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 )\nm 0 0 0 0 0\n}\n}\n", "kaMapBrush::ParseT3: unable to read brush side material"},
		{"{\n{\npatchDef2\n", "couldn't find expected '{'"},
		{"{\n{\npatchDef2\n{\n", "kaMapPatch::Parse: unexpected EOF"},
		{"{\n{\npatchDef2\n{\nm ( 1 1 0 0 0 ) x 0 0 0 0 0 ) )", "expected '(' but found 'x'"},
		{"{\n{\npatchDef2\n{\nm ( 1 1 0 0 0 ) x", "kaMapPatch::Parse: patch size 1 x 1 is more than the rest"},
		{"{\n{\npatchDef2\n{\nm ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )",
		 "expected ')' but found '('"},
		{"{\n{\npatchDef2\n{\nm ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ) ) }\n",
		 "couldn't find expected '}'"},
	};
	kaMapFile map;
	// The map that has to survive: two entities, the second a light. The failing texts start with
	// a valid world entity of their own.
	ASSERT_EQ(ReadText(map, "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n}\n"), "");
	const unsigned int crc = map.GetGeometryCRC();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// The error strikes after one new entity has been read in full. If entities went into the
		// map as they were parsed, the count of 2 and the light at index 1 would not hold.
		const std::string error = ReadText(map, std::string("{\n\"classname\" \"worldspawn\"\n}\n") + c.text);
		EXPECT_NE(error.find("file maps/t.map, line "), std::string::npos) << error;
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
		// nothing of the failed read replaced what was there
		ASSERT_EQ(map.GetNumEntities(), 2);
		EXPECT_STREQ(Value(map.GetEntity(1)->epairs, "classname"), "light");
		EXPECT_EQ(map.GetGeometryCRC(), crc);
		EXPECT_TRUE(map.hasPrimitiveData);
		EXPECT_STREQ(map.GetName(), "maps/t");
		EXPECT_STREQ(map.GetFileName(), "maps/t.map");
	}
}

// Infinities and NaN have no text the writer could put down and read back, so geometry holding
// one is refused where it is read; an origin counts only where it places a primitive.
TEST_F(MapFileReadTest, NonFiniteGeometryIsRefusedWhereItIsRead) {
	// The points lie in the plane z = 8, and the helpers have a fixed number of lines, which the
	// line numbers in the table depend on: 6 for brush3 and 10 for patch.
	const std::string side3 = "( 0 0 8 ) ( 8 0 8 ) ( 0 8 8 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n";
	const std::string brush3 = "{\nbrushDef\n{\n" + side3 + "}\n}\n";
	const std::string plane = "( 0 0 1 -8 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n";
	const std::string patch = "{\npatchDef2\n{\nm\n( 1 1 0 0 0 )\n(\n( ( 10 20 30 0 0 ) )\n)\n}\n}\n";
	// 1e39 fits a double but not a float, whose largest value is about 3.4e38, and 1e999 fits
	// neither. 3e38 is a valid float, but taking the origin -3e38 from it gives 6e38, which is
	// not.
	struct Case {
		std::string text;  // after a world entity of lines 1 to 3
		const char *error;  // "" when the map reads
	};
	const Case cases[] = {
		// origins: hex and exponent text past the float range, and the words of the C library
		{"{\n\"classname\" \"func_group\"\n\"origin\" 0Xe8888888888888888888888888888888888888\"2 8 8\"\n" + brush3 + "}\n",
		 "line 8: kaMapEntity::Parse: origin '0Xe8888888888888888888888888888888888888' is not finite"},
		{"{\n\"origin\" \"1e39 0 0\"\n{\nbrushDef3\n{\n" + plane + "}\n}\n}\n",
		 "line 7: kaMapEntity::Parse: origin '1e39 0 0' is not finite"},
		{"{\n\"origin\" \"0 nan 0\"\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) m 0 0 0 0 0\n}\n}\n",
		 "line 7: kaMapEntity::Parse: origin '0 nan 0' is not finite"},
		{"{\n" + patch + "\"origin\" \"0 0 -inf\"\n}\n", "line 16: kaMapEntity::Parse: origin '0 0 -inf' is not finite"},
		{"{\n" + brush3 + "\"origin\" \"inf 0 0\"\n}\n", "line 12: kaMapEntity::Parse: origin 'inf 0 0' is not finite"},
		// finite input whose sums leave the float range
		{"{\n\"origin\" \"-3e38 0 0\"\n" + patch.substr(0, patch.find("10 20")) + "3e38 0 0 0 0 ) )\n)\n}\n}\n}\n",
		 "line 16: kaMapEntity::Parse: primitive 0 control vertex (0, 0) is not finite relative to origin '-3e38 0 0'"},
		{"{\n\"origin\" \"-3e38 0 0\"\n{\nbrushDef\n{\n( 3e38 0 8 ) ( 0 0 8 ) ( 0 8 8 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n}\n}\n}\n",
		 "line 9: kaMapBrush::Parse: brush side 0 plane is not finite"},
		// numbers of the file itself
		{"{\n{\nbrushDef3\n{\n" + plane + "( 0 0 1 1e999 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n}\n}\n}\n",
		 "line 9: kaMapBrush::Parse: brush side 1 plane is not finite"},
		{"{\n{\nbrushDef3\n{\n( 0 0 1 -1e999 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m\n}\n}\n}\n",
		 "line 8: kaMapBrush::Parse: brush side 0 plane is not finite"},
		{"{\n{\nbrushDef3\n{\n( 0 0 1 0 ) ( ( 1 0 1e39 ) ( 0 1 0 ) ) m\n}\n}\n}\n",
		 "line 8: kaMapBrush::Parse: brush side 0 texture matrix is not finite"},
		{"{\n{\n( 0 0 0 ) ( 0 1 0 ) ( 1 0 0 ) m 0 0 0 0 0\n( 0 0 1e40 ) ( 0 1 0 ) ( 1 0 0 ) m 0 0 0 0 0\n}\n}\n",
		 "line 7: kaMapBrush::ParseT3: brush side 1 plane is not finite"},
		{"{\n{\npatchDef2\n{\nm\n( 2 1 0 0 0 )\n(\n( ( 0 0 0 0 0 ) )\n( ( 0 1e39 0 0 0 ) )\n)\n}\n}\n}\n",
		 "line 12: kaMapPatch::Parse: control vertex (1, 0) is not finite"},
		{"{\n{\npatchDef2\n{\nm\n( 1 1 0 0 0 )\n(\n( ( 0 0 0 0 -1e39 ) )\n)\n}\n}\n}\n",
		 "line 11: kaMapPatch::Parse: control vertex (0, 0) is not finite"},
		// read as before: no primitive placed by the origin, the world's origin unused, the float range's edge
		{"{\n\"classname\" \"light\"\n\"origin\" \"nan inf 1e39\"\n}\n", ""},
		{"{\n\"classname\" \"worldspawn\"\n\"origin\" \"inf 0 0\"\n" + brush3 + patch + "}\n", ""},
		{"{\n\"origin\" \"-3e38 0 3e38\"\n{\nbrushDef3\n{\n( 0 0 1 3.4e38 ) ( ( 1 0 -3.4e38 ) ( 0 1 0 ) ) m\n}\n}\n}\n", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		kaMapFile map;
		// One light is loaded first, so a failed read must leave exactly this entity, while a good
		// one ends with two: the world and the entity of the case.
		ASSERT_EQ(ReadText(map, "{\n\"classname\" \"light\"\n}\n"), "");
		const std::string error = ReadText(map, "{\n\"classname\" \"worldspawn\"\n}\n" + c.text);
		if (*c.error == '\0') {
			EXPECT_EQ(error, "");
			EXPECT_EQ(map.GetNumEntities(), 2);
			continue;
		}
		// c.error begins with the line number, so the place is checked together with the message.
		EXPECT_NE(error.find(std::string("file maps/t.map, ") + c.error), std::string::npos) << error;
		ASSERT_EQ(map.GetNumEntities(), 1);
		EXPECT_STREQ(Value(map.GetEntity(0)->epairs, "classname"), "light");
	}
}

// The editor preview parses single primitives with a lexer that only warns: the parser's own
// message follows the lexer's and the primitive is dropped.
TEST_F(MapFileReadTest, WarningLexerGetsNullAndTheParsersMessage) {
	// The texts begin at the brace that follows the keyword, since the parsers are called directly
	// and expect the keyword to be consumed already.
	struct Case {
		const char *text;
		bool patch;
		const char *warning;
	};
	const Case cases[] = {
		{"{ m ( 1 1 0 0 0 ) x ( 0 0 0 0 0 ) )", true, "kaMapPatch::Parse: bad patch vertex data"},
		{"{ m ( 1 1 0 0 0 ) ( (", true,
		 "kaMapPatch::Parse: patch size 1 x 1 is more than the rest of the file can hold"},
		{"{ m ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ( 0 0 0 0 0 ) )", true,
		 "kaMapPatch::Parse: unable to parse patch control points"},
		{"{ m ( 1 1 0 0 0 ) ( ( ( 0 0 0 0 0 ) ) ) }", true,
		 "kaMapPatch::Parse: unable to parse patch control points, no closure"},
		{"{ m ( 1 1 0 0 )", true, "kaMapPatch::Parse: unable to parse patchDef2 info"},
		{"{ ( 0 0 1 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m }", false,
		 "kaMapBrush::Parse: unable to read brush side plane definition"},
		{"{ ( 0 0 1 0 ) ( ( 1 0 0 ) 0 ) m }", false, "kaMapBrush::Parse: unable to read brush side texture matrix"},
		{"{ ( 0 0 1 1e999 ) ( ( 1 0 0 ) ( 0 1 0 ) ) m }", false, "kaMapBrush::Parse: brush side 0 plane is not finite"},
		{"{ m ( 1 1 0 0 0 ) ( ( ( 0 0 1e999 0 0 ) ) ) } }", true, "kaMapPatch::Parse: control vertex (0, 0) is not finite"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text);
		// Drops the warnings of the previous case, so the last one read below belongs to this
		// text.
		Common().Clear();
		// Uses the map reader's own flags, plus the one that makes the lexer warn instead of
		// raising an error. That is why Parse can return null here, where ReadText would see an
		// exception.
		Lexer src(c.text, static_cast<int>(strlen(c.text)), "preview", MAPFILE_LEXER_FLAGS | LEXER_NO_FATAL_ERRORS);
		const kaVec3 origin(0, 0, 0);
		if (c.patch) {
			// false selects the patchDef2 form, whose header has five numbers; the case with four
			// is refused for that reason.
			EXPECT_EQ(kaMapPatch::Parse(src, origin, false, 3), nullptr);
		} else {
			// true selects the form that stores each side's plane as four numbers, so the three in
			// "( 0 0 1 )" are too few.
			EXPECT_EQ(kaMapBrush::Parse(src, origin, true, 3), nullptr);
		}
		// back() needs at least one element, so an empty list has to stop the test here.
		ASSERT_FALSE(Common().warnings.empty());
		EXPECT_NE(Common().warnings.back().find(c.warning), std::string::npos) << Common().warnings.back();
	}
}

TEST_F(MapFileReadTest, DemoMapReads) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/../../demo/basevlq/pak0/maps/demo.map");
	std::ostringstream text;
	text << in.rdbuf();
	// A stream that failed to open leaves the text empty. Stopping here keeps a missing demo map
	// from looking like a parser error.
	ASSERT_FALSE(text.str().empty());
	kaMapFile map;
	// The text is read as maps/t.map in the fake file system, so no region file beside the real
	// map can take its place.
	EXPECT_EQ(ReadText(map, text.str()), "");
	// Lower bounds instead of exact counts, so the demo map can change somewhat without breaking
	// this test.
	ASSERT_GE(map.GetNumEntities(), 3);
	EXPECT_GT(map.GetEntity(0)->GetNumPrimitives(), 10);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
