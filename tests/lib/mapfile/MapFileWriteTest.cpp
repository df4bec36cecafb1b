/*
 * Drives kaMapFile through a real directory on disk: a test puts map text there, parses it, edits
 * or saves the result and judges it by the bytes in the folder. The shared fixture installs a file
 * system that resolves relative names below its game directory and collects warnings, so a refused
 * save can be checked by its false return, its warning and the untouched bytes. Calls with an OS
 * path pass true as the last argument of Parse but false as the third argument of Write; relative
 * names take the opposite values. The override tests start from a small map parsed in SetUp and
 * add companion files beside it, found by the map's base name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utime.h>
#include <vector>

#include "lib/mapfile/MapFile.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The test file system writes below its game directory, as the real one writes below a root.
class WritableFakeFileSystem : public FakeFileSystem {
public:
	// The bytes are copied by length, so a zero byte inside the buffer reaches the disk. The
	// global helper has to be called with "::" because this member hides its name. The base path
	// argument is ignored: everything lands below the one game directory.
	int WriteFile(const char *relativePath, const void *buffer, int size, const char * = "fs_savepath") override {
		::WriteFile(OSPath(relativePath), std::string(static_cast<const char *>(buffer), size));
		return size;
	}
	// Both names resolve below the same directory, and a POSIX rename replaces an existing target
	// in one step, so a reader sees either the old file or the finished new one. A missing staged
	// file gives false.
	bool PromoteFile(const char *staged, const char *final, const char * = "fs_savepath") override {
		return std::rename(OSPath(staged).c_str(), OSPath(final).c_str()) == 0;
	}
};

// Sets the access and the modification time together. The ASSERT leaves only this helper on
// failure; the calling test runs on.
void SetMTime(const std::string &path, time_t when) {
	struct utimbuf times = {when, when};
	ASSERT_EQ(utime(path.c_str(), &times), 0);
}

const std::string kFixtures = std::string(VELMOR_FIXTURES_DIR) + "/mapfile/";

// Base of the tests here. Each test gets a fresh fixture object, so entities and installed file
// system do not carry over from one test to the next.
class MapFileWriteTest : public LibTest {
protected:
	ScopedConsoleSystems console;
	WritableFakeFileSystem fs;
	// Must stay declared after fs: it takes a reference to it, and members are destroyed in
	// reverse order, so the file system is uninstalled while it still exists.
	ScopedFileSystem useFs{fs};

	// Substring search over what has been collected so far. Tests that loop over cases clear the
	// list first, or the text of an earlier case could satisfy a later check.
	bool HasWarning(const std::string &needle) {
		for (const std::string &w : Common().warnings) {
			if (w.find(needle) != std::string::npos) {
				return true;
			}
		}
		return false;
	}

	// Reads text as a map under the game directory.
	void ParseText(kaMapFile &map, const char *relative, const std::string &text) {
		fs.WriteDiskFile(relative, text);
		// The ASSERT returns from this helper alone. A test whose text does not parse goes on with
		// whatever the map then holds, so its later failures may only be the consequence of this
		// one.
		ASSERT_TRUE(map.Parse(relative, true, false));
	}

	// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. If the save
	// is refused, the string returned is what the file held before.
	std::string WriteToString(kaMapFile &map, const char *relative) {
		EXPECT_TRUE(map.Write(relative, "map", true, false));
		return ReadFileBytes(fs.OSPath(relative));
	}
};

// Python serves as a second, independent formatter. It prints ten decimals, then strips zeros and
// the point: 64 becomes "64.0000000000", then "64.", then "64". A tiny negative such as -1e-11
// rounds to zero but keeps its sign and gives "-0".
TEST_F(MapFileWriteTest, NumberTextMatchesPythonFormattingOfSingles) {
	const std::vector<float> values = {1.0f / 3.0f, 64.0f, 0.03125f, -0.0f, 0.0f, 0.5f, -128.75f, 1e-11f,
	                                   -1e-11f, 131072.0f, 3.4028235e38f, 1e-7f, 0.1f, -2.0f / 3.0f, 123456.789f};
	std::string args;
	for (float v : values) {
		char hex[32];
		// Hexadecimal float text is exact, so Python rebuilds the same single bit for bit. Decimal
		// text with too few digits could hand it a neighbouring value.
		snprintf(hex, sizeof(hex), "%a ", static_cast<double>(v));
		args += hex;
	}
	const std::vector<std::string> expected = PythonLines(
	    "import struct, sys\n"
	    "for a in sys.argv[1].split():\n"
	    "    x = struct.unpack('<f', struct.pack('<f', float.fromhex(a)))[0]\n"
	    "    print(('%.10f' % x).rstrip('0').rstrip('.'))\n",
	    {args});
	// Stops here if Python printed fewer or more lines, since the loop indexes both lists with the
	// same i.
	ASSERT_EQ(expected.size(), values.size());
	for (size_t i = 0; i < values.size(); i++) {
		// The untrimmed text has to fit. The longest value here, 3.4028235e38, needs 39 digits, a
		// point, ten decimals and the zero, 51 bytes in all.
		char out[64];
		kaMapFile::FloatToText(values[i], out, sizeof(out));
		EXPECT_EQ(std::string(out), expected[i]) << "value " << values[i];
	}
	char out[64];
	kaMapFile::FloatToText(1.0f / 3.0f, out, sizeof(out));
	EXPECT_STREQ(out, "0.3333333433");
	kaMapFile::FloatToText(-0.0f, out, sizeof(out));
	EXPECT_STREQ(out, "-0");
}

// The first save brings the golden map into the writer's own form, which must match the expected
// fixture. From there on saving is a fixed point: reading that output and saving it again must
// give identical bytes.
TEST_F(MapFileWriteTest, GoldenRoundTripIsStableAndChecksummed) {
	const std::string golden = kFixtures + "golden.map";
	kaMapFile first;
	ASSERT_TRUE(first.Parse(golden.c_str(), true, true));

	const std::string out1 = fs.OSPath("cycle1.map");
	ASSERT_TRUE(first.Write(out1.c_str(), "map", false, false));
	EXPECT_EQ(ReadFileBytes(out1), ReadFileBytes(kFixtures + "golden.expected.map"));

	kaMapFile second;
	ASSERT_TRUE(second.Parse(out1.c_str(), true, true));
	const std::string out2 = fs.OSPath("cycle2.map");
	ASSERT_TRUE(second.Write(out2.c_str(), "map", false, false));
	EXPECT_EQ(ReadFileBytes(out2), ReadFileBytes(out1));

	const std::string script = ReadFileBytes(kFixtures + "geometry_crc.py");
	// The script works out the checksum from the golden map on its own, so an error shared by the
	// reader and the writer cannot hide. Its output is one line of decimal text, hence to_string.
	EXPECT_EQ(PythonLines(script, {golden}), std::vector<std::string>{std::to_string(first.GetGeometryCRC())});
	EXPECT_EQ(second.GetGeometryCRC(), first.GetGeometryCRC());
	kaMapFile third;
	ASSERT_TRUE(third.Parse(out2.c_str(), true, true));
	EXPECT_EQ(third.GetGeometryCRC(), second.GetGeometryCRC());
	// Computing the checksum again on an already loaded map must give the value that parsing left,
	// not fold a second pass into it.
	third.SetGeometryCRC();
	EXPECT_EQ(third.GetGeometryCRC(), second.GetGeometryCRC());
}

// Shows how often the "model" value enters through parity. If it is XORed in once per primitive,
// two brushes cancel it (k ^ k = 0) and the checksum equals that of a map without the key, while
// three leave one k over and the checksums differ.
TEST_F(MapFileWriteTest, ModelKeyEntersOncePerPrimitive) {
	const std::string brush = "{\n brushDef3\n {\n  ( 0 0 1 -16 ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"m\"\n }\n}\n";
	auto crcOf = [&](const char *rel, const std::string &pairs, int brushes) {
		std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_static\"\n" + pairs;
		for (int i = 0; i < brushes; i++) {
			text += brush;
		}
		text += "}\n";
		kaMapFile map;
		ParseText(map, rel, text);
		return map.GetGeometryCRC();
	};
	EXPECT_EQ(crcOf("maps/a.map", "\"model\" \"m1\"\n", 2), crcOf("maps/b.map", "", 2));
	EXPECT_NE(crcOf("maps/c.map", "\"model\" \"m1\"\n", 3), crcOf("maps/d.map", "", 3));
}

TEST_F(MapFileWriteTest, UnwritableTextIsRefusedBeforeTheFileIsTouched) {
	kaMapFile map;
	ParseText(map, "maps/esc.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"light\"\n}\n");
	// Taken after the parse and before any edit, so each comparison below shows that a refused
	// save left the file's bytes alone.
	const std::string before = ReadFileBytes(fs.OSPath("maps/esc.map"));
	struct Case {
		const char *key;
		const char *value;
	};
	// Covers a quote in a value, a quote in a key, a line feed and a carriage return. A quote
	// would end the quoted text early when it is read back.
	const Case cases[] = {{"name", "a\"b"}, {"na\"me", "x"}, {"note", "line\nbreak"}, {"note", "cr\rhere"}};
	for (const Case &c : cases) {
		Common().warnings.clear();
		kaMapEntity *light = map.GetEntity(1);
		// The same map serves all cases, so the pairs are rebuilt from nothing. Otherwise the bad
		// pair of the previous case would still be there and cause the refusal.
		light->epairs.Clear();
		light->epairs.Set("classname", "light");
		light->epairs.Set(c.key, c.value);
		EXPECT_FALSE(map.Write("maps/esc.map", "map", true, false)) << c.key;
		EXPECT_TRUE(HasWarning("entity 1")) << c.key;
		// The key is looked for exactly as set, its quote included, so the warning leads a mapper
		// to the pair and not just to the entity.
		EXPECT_TRUE(HasWarning(c.key)) << c.key;
		EXPECT_EQ(ReadFileBytes(fs.OSPath("maps/esc.map")), before);
	}
}

// An edited origin or plane can still hold what a read refuses; no text of it reads back, so the
// save is refused and the old file kept.
TEST_F(MapFileWriteTest, NonFiniteNumbersAreRefusedBeforeTheFileIsTouched) {
	// In entity 1 the brush is primitive 0 and the patch primitive 1; the expected warnings below
	// rely on that order.
	const std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_static\"\n"
	                         "\"origin\" \"8 0 0\"\n"
	                         "{\n brushDef3\n {\n  ( 0 0 1 -16 ) ( ( 1 0 0 ) ( 0 1 0 ) ) \"b\"\n }\n}\n"
	                         "{\n patchDef2\n {\n  \"p\"\n  ( 1 1 0 0 0 )\n  (\n   ( ( 8 0 0 0 0 ) )\n  )\n }\n}\n}\n";
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		const char *what;
		std::function<void(kaMapEntity &)> edit;
		const char *where;
	};
	// Three cases set a bad number directly. The origin case gets there through text: 1e39 is
	// beyond the largest float, about 3.4e38. It is reported at primitive 1, the patch, because
	// patch points are written with the origin taken into account while brush planes are not.
	const Case cases[] = {
		{"plane", [&](kaMapEntity &e) { static_cast<kaMapBrush *>(e.GetPrimitive(0))->GetSide(0)->plane.d = inf; },
		 "entity 1 primitive 0"},
		{"texture", [&](kaMapEntity &e) { static_cast<kaMapBrush *>(e.GetPrimitive(0))->GetSide(0)->texMat[1].y = nan; },
		 "entity 1 primitive 0"},
		{"origin", [](kaMapEntity &e) { e.epairs.Set("origin", "1e39 0 0"); }, "entity 1 primitive 1"},
		{"vertex", [&](kaMapEntity &e) { static_cast<kaMapPatch *>(e.GetPrimitive(1))->verts[0].st.x = -inf; },
		 "entity 1 primitive 1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh map and freshly written text per case, since every edit leaves the map
		// unwritable.
		kaMapFile map;
		ParseText(map, "maps/nan.map", text);
		const std::string before = ReadFileBytes(fs.OSPath("maps/nan.map"));
		Common().warnings.clear();
		c.edit(*map.GetEntity(1));
		EXPECT_FALSE(map.Write("maps/nan.map", "map", true, false));
		EXPECT_TRUE(HasWarning(c.where));
		EXPECT_TRUE(HasWarning("not finite"));
		EXPECT_EQ(ReadFileBytes(fs.OSPath("maps/nan.map")), before);
	}
}

TEST_F(MapFileWriteTest, FailedWriteKeepsTheOriginalAndReportsFalse) {
	kaMapFile map;
	ParseText(map, "maps/keep.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n");
	// A regular file where a folder should be: nothing can be created below it.
	const std::string underFile = fs.OSPath("maps/keep.map") + "/sub.map";
	EXPECT_FALSE(map.Write(underFile.c_str(), "map", false, false));
	EXPECT_TRUE(HasWarning("Couldn't open"));

	// A save that cannot complete (the name is a folder) changes nothing and says why.
	const std::string folder = fs.OSPath("maps/folder.map");
	std::filesystem::create_directory(folder);
	Common().warnings.clear();
	EXPECT_FALSE(map.Write(folder.c_str(), "map", false, false));
	EXPECT_TRUE(HasWarning("not a regular file"));
	// The folder must not have been replaced by the saved map, and being empty shows that no
	// half-finished file was left inside it.
	EXPECT_TRUE(std::filesystem::is_directory(folder));
	EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Saving to an OS path stages under a name of its own: a link planted at the old fixed staging
// name is never written through, and nothing is left beside the map.
TEST_F(MapFileWriteTest, SaveToAnOSPathIgnoresWhatIsPlantedBesideTheMap) {
	kaMapFile map;
	ParseText(map, "maps/plant.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n\"note\" \"new\"\n}\n");
	const std::string target = fs.OSPath("maps/plant.map");
	WriteFile(target, "old map");
	const std::string victim = fs.OSPath("victim.txt");
	WriteFile(victim, "precious");
	// If the save opened this name for writing, the link would carry the map's bytes into
	// victim.txt, which is why its content is compared afterwards.
	std::filesystem::create_symlink(victim, target + ".tmp");

	ASSERT_TRUE(map.Write(target.c_str(), "map", false, false));
	EXPECT_EQ(ReadFileBytes(victim), "precious");
	EXPECT_NE(ReadFileBytes(target).find("\"note\" \"new\""), std::string::npos);
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(fs.OSPath("maps"))) {
		names.push_back(entry.path().filename().string());
	}
	// The order of a directory listing is unspecified, so the names are sorted before comparing.
	// The planted link itself stays; a third name would be a staging file left behind.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"plant.map", "plant.map.tmp"}));

	// A name relative to the working folder and one with "." and ".." steps reach the same file.
	const std::filesystem::path cwd = std::filesystem::current_path();
	// The working folder belongs to the whole process. The save below is checked with EXPECT and
	// not ASSERT, so a failure still reaches the line that restores it.
	std::filesystem::current_path(fs.OSPath("maps"));
	// The note changes before each save, so finding the new text proves that this save reached the
	// target and not an earlier one.
	map.GetEntity(0)->epairs.Set("note", "relative");
	EXPECT_TRUE(map.Write("plant.map", "map", false, false));
	std::filesystem::current_path(cwd);
	EXPECT_NE(ReadFileBytes(target).find("\"note\" \"relative\""), std::string::npos);
	map.GetEntity(0)->epairs.Set("note", "dotted");
	EXPECT_TRUE(map.Write((fs.OSPath("maps") + "/./../maps/plant.map").c_str(), "map", false, false));
	EXPECT_NE(ReadFileBytes(target).find("\"note\" \"dotted\""), std::string::npos);
	EXPECT_EQ(ReadFileBytes(victim), "precious");
}

TEST_F(MapFileWriteTest, PatchesKeepTheirPlaceOverCyclesAndFollowTheOrigin) {
	// The first patch comes before the origin pair, so its coordinates were never offset.
	const std::string patch = "{\n patchDef2\n {\n  \"p\"\n  ( 3 1 0 0 0 )\n  (\n"
	                          "   ( ( 8 0 0 0 0 ) )\n   ( ( 16 0 0 0.5 0 ) )\n   ( ( 24 0 0 1 0 ) )\n  )\n }\n}\n";
	const std::string brush = "{\n brushDef3\n {\n  ( 0 0 1 -16 ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"b\"\n }\n}\n";
	// The world's primitives are never offset, even when it has an origin pair.
	const std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n\"origin\" \"0 0 64\"\n" + patch +
	                         "}\n{\n\"classname\" \"func_static\"\n" + patch +
	                         "\"origin\" \"64 0 0\"\n" + patch + brush + "}\n";
	kaMapFile map;
	ParseText(map, "maps/drift.map", text);
	const std::string cycle1 = WriteToString(map, "maps/drift.map");
	// Each cycle reads the file the previous one saved, but is compared with the first output, so
	// a shift that builds up slowly is caught as well.
	for (int i = 0; i < 3; i++) {
		kaMapFile again;
		ASSERT_TRUE(again.Parse("maps/drift.map", true, false));
		EXPECT_EQ(WriteToString(again, "maps/drift.map"), cycle1) << "cycle " << i;
	}
	EXPECT_NE(cycle1.find("( 8 0 0 0 0 )"), std::string::npos);
	// -56 is 8 - 64, the point relative to the origin. Seeing it would mean the origin had been
	// taken off and not put back on writing.
	EXPECT_EQ(cycle1.find("( -56 0 0 0 0 )"), std::string::npos);

	// Moving the entity moves its patches, wherever they stand against the pair, not its brushes'
	// stored planes.
	kaMapFile moved;
	ParseText(moved, "maps/move.map", text);
	moved.GetEntity(1)->epairs.Set("origin", "96 0 0");
	const std::string out = WriteToString(moved, "maps/move.map");
	EXPECT_EQ(out.find("( ( 8 0 0 0 0 ) )\n   ( ( 16 0 0 0.5 0 ) )\n   ( ( 24 0 0 1 0 ) )\n  )\n }\n}\n// primitive 1"),
	          std::string::npos);
	// Moving the origin from 64 to 96 carries the point along by 32: 8 - 64 + 96 = 40. The brush
	// plane checked next keeps its text.
	EXPECT_NE(out.find("( 40 0 0 0 0 )"), std::string::npos);
	EXPECT_NE(out.find("( 0 0 1 -16 )"), std::string::npos);
}

// The patch's control points, bit for bit, and the map's geometry checksum.
std::vector<uint32_t> PatchBits(const kaMapFile &map, int entity) {
	std::vector<uint32_t> bits;
	// The cast serves only to call GetEntity on a const map; the entity is held as const and just
	// read.
	const kaMapEntity *ent = const_cast<kaMapFile &>(map).GetEntity(entity);
	for (int p = 0; p < ent->GetNumPrimitives(); p++) {
		const kaMapPrimitive *prim = ent->GetPrimitive(p);
		if (prim->GetType() != kaMapPrimitive::TYPE_PATCH) {
			continue;
		}
		const kaMapPatch *patch = static_cast<const kaMapPatch *>(prim);
		for (int v = 0; v < patch->verts.Num(); v++) {
			for (int k = 0; k < 3; k++) {
				// Bits are collected because a float comparison calls -0 and 0 equal, while their
				// bits, 0x80000000 and 0, differ. Only xyz enters, not the texture coordinates.
				const float f = patch->verts[v].xyz[k];
				uint32_t u;
				std::memcpy(&u, &f, sizeof(u));
				bits.push_back(u);
			}
		}
	}
	return bits;
}

// Wherever the "origin" pair stands among the primitives, a save and a load give back the same
// model; a -0 coordinate stays -0.
TEST_F(MapFileWriteTest, SaveAndLoadKeepPatchesWhateverThePairOrder) {
	const std::string patch = "{\n patchDef2\n {\n  \"p\"\n  ( 3 1 0 0 0 )\n  (\n"
	                          "   ( ( 4 -0 8 0 0 ) )\n   ( ( 16 0 0 0.5 0 ) )\n   ( ( 24.5 -0 0 1 0 ) )\n  )\n }\n}\n";
	struct Case {
		const char *name;
		std::string entity;
	};
	const std::string world = "{\n\"classname\" \"worldspawn\"\n}\n";
	const Case cases[] = {
		{"origin first", "{\n\"classname\" \"func_static\"\n\"origin\" \"64 0 -32\"\n" + patch + "}\n"},
		{"origin last", "{\n\"classname\" \"func_static\"\n" + patch + "\"origin\" \"64 0 -32\"\n}\n"},
		{"origin between", "{\n\"classname\" \"func_static\"\n" + patch + "\"origin\" \"64 0 -32\"\n" + patch + "}\n"},
		{"zero origin last", "{\n\"classname\" \"func_static\"\n" + patch + "\"origin\" \"0 0 0\"\n}\n"},
		{"no origin", "{\n\"classname\" \"func_static\"\n" + patch + "}\n"},
		{"world with origin", "{\n\"origin\" \"0 0 64\"\n" + patch + "\"classname\" \"worldspawn\"\n" + patch + "}\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A case that brings its own worldspawn must not get a second one in front. Its patches
		// then belong to entity 0 instead of 1.
		const bool isWorld = c.entity.find("worldspawn") != std::string::npos;
		kaMapFile first;
		ParseText(first, "maps/order.map", "Version 3\n" + (isWorld ? "" : world) + c.entity);
		const int ent = isWorld ? 0 : 1;
		// Overwrites the file just parsed, so the second map below reads what the writer produced
		// and not the case's text.
		const std::string saved = WriteToString(first, "maps/order.map");
		kaMapFile second;
		ASSERT_TRUE(second.Parse("maps/order.map", true, false));
		EXPECT_EQ(PatchBits(second, ent), PatchBits(first, ent));
		EXPECT_EQ(second.GetGeometryCRC(), first.GetGeometryCRC());
		EXPECT_EQ(WriteToString(second, "maps/order.map"), saved);
		// The y origin here is 0 where one is given, and in IEEE arithmetic -0 + 0 is +0. A writer
		// that merely added the origin back would print "0" and fail this check.
		EXPECT_NE(saved.find("( 4 -0 8 0 0 )"), std::string::npos) << saved;
	}

	// The order does not change the model either.
	kaMapFile before, after;
	// The first two cases hold the same patch and origin and differ only in which comes first, so
	// the stored points must be equal bit for bit.
	ParseText(before, "maps/before.map", "Version 3\n" + world + cases[0].entity);
	ParseText(after, "maps/after.map", "Version 3\n" + world + cases[1].entity);
	EXPECT_EQ(PatchBits(after, 1), PatchBits(before, 1));
	EXPECT_EQ(after.GetGeometryCRC(), before.GetGeometryCRC());
}

// The world lists its own class for removal and must survive that, the light goes, and the group
// is folded into the world. Of four entities the world and the player start remain.
TEST_F(MapFileWriteTest, ResolveKeepsTheWorldAndMergesGroups) {
	kaMapFile map;
	ParseText(map, "maps/resolve.map",
	          "Version 3\n{\n\"classname\" \"worldspawn\"\n\"removeEntities\" \"worldspawn\"\n"
	          "\"removeEntities2\" \"light\"\n\"forceEntityNames\" \"1\"\n}\n"
	          "{\n\"classname\" \"light\"\n}\n"
	          "{\n\"classname\" \"func_group\"\n\"origin\" \"0 0 32\"\n"
	          "{\n brushDef3\n {\n  ( 0 0 1 -16 ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"b\"\n }\n}\n}\n"
	          "{\n\"classname\" \"info_player_start\"\n}\n");
	map.Resolve();
	ASSERT_EQ(map.GetNumEntities(), 2);
	kaMapEntity *world = map.GetEntity(0);
	EXPECT_STREQ(world->epairs.FindKey("classname")->Value().c_str(), "worldspawn");
	ASSERT_EQ(world->GetNumPrimitives(), 1);
	const kaMapBrush *brush = static_cast<const kaMapBrush *>(world->GetPrimitive(0));
	// The group's plane is z = 16, stored as d = -16. Its origin lifts it by 32 to z = 48, so d
	// becomes -48 once the brush belongs to the world.
	EXPECT_FLOAT_EQ(brush->GetSide(0)->GetPlane().d, -48.0f);
	// The entity had no name and gets its class plus a number. The 2 matches its index with the
	// light gone and the group still counted.
	EXPECT_STREQ(map.GetEntity(1)->epairs.FindKey("name")->Value().c_str(), "info_player_start2");
	EXPECT_TRUE(map.IsResolved());
}

// The first normal is straight up except for 1e-7 in y. An angle about z taken from the raw x and
// y would be atan2(1e-7, 0), 90 degrees instead of 0, and would turn the texture by a quarter.
TEST_F(MapFileWriteTest, TextureAxesIgnoreRoundingNoise) {
	struct Case {
		kaVec3 normal, s, t;
	};
	const Case cases[] = {
	    {kaVec3(0, 1e-7f, 1), kaVec3(0, 1, 0), kaVec3(1, 0, 0)},
	    {kaVec3(0, 0, -1), kaVec3(0, 1, 0), kaVec3(-1, 0, 0)},
	    {kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, -1)},
	};
	for (const Case &c : cases) {
		kaVec3 s, t;
		ComputeAxisBase(c.normal, s, t);
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(s[k], c.s[k], 1e-6f);
			EXPECT_NEAR(t[k], c.t[k], 1e-6f);
		}
	}
}

// Starts each test with a parsed map of two entities: the world with one brush, and a light named
// "Lamp". Tests then put maps/ov.ent, which replaces the entities, or maps/ov.entx, which adds to
// them, beside it.
class MapFileOverrideTest : public MapFileWriteTest {
protected:
	void SetUp() override {
		ParseText(map, "maps/ov.map",
		          "Version 3\n{\n\"classname\" \"worldspawn\"\n"
		          "{\n brushDef3\n {\n  ( 0 0 1 -16 ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"b\"\n }\n}\n}\n"
		          "{\n\"classname\" \"light\"\n\"name\" \"Lamp\"\n}\n");
	}
	kaMapFile map;
};

TEST_F(MapFileOverrideTest, ReplacementAppliesAndBlocksWriting) {
	// Also shows what the replacement format tolerates: a UTF-8 byte order mark, the optional
	// header, and a key and its value on separate lines.
	fs.WriteDiskFile("maps/ov.ent", "\xEF\xBB\xBFVersion 1\n{\n\"classname\" \"worldspawn\"\n\"message\"\n\"hi\"\n}\n");
	ASSERT_TRUE(map.ApplyEntityStringFiles());
	ASSERT_EQ(map.GetNumEntities(), 1);
	EXPECT_STREQ(map.GetEntity(0)->epairs.FindKey("message")->Value().c_str(), "hi");
	// The replacement brings entities without brushes, so saving now would put out a map that has
	// lost its geometry.
	EXPECT_FALSE(map.HasPrimitiveData());
	EXPECT_FALSE(map.Write("maps/ov.map", "map", true, false));
	EXPECT_TRUE(HasWarning("while a .ent replacement is active"));
}

TEST_F(MapFileOverrideTest, ExtenderAppendsAndIsNeverWritten) {
	fs.WriteDiskFile("maps/ov.entx", "{\n\"classname\" \"light\"\n\"name\" \"Lamp2\"\n}\n");
	ASSERT_TRUE(map.ApplyEntityStringFiles());
	ASSERT_EQ(map.GetNumEntities(), 3);
	EXPECT_TRUE(map.HasPrimitiveData());
	const std::string out = WriteToString(map, "maps/ov_out.map");
	EXPECT_EQ(out.find("Lamp2"), std::string::npos);
	// "Lamp" is also the start of "Lamp2", so this proves the map's own light was written only
	// together with the check above.
	EXPECT_NE(out.find("Lamp"), std::string::npos);
}

TEST_F(MapFileOverrideTest, BadFilesChangeNothing) {
	struct Case {
		const char *ext;
		std::string text;
		const char *warning;
	};
	// The pairs LAMP against Lamp and K against k show that names and keys are compared without
	// regard to case. The zero-byte case passes its length, 21, because a plain C string would end
	// at the zero; that byte follows 15 characters of the text and the line feed, hence offset 16.
	const Case cases[] = {
	    {"entx", "{\n\"classname\" \"light\"\n\"name\" \"LAMP\"\n}\n", "duplicate entity name 'LAMP'; no entity"},
	    {"ent", "{\n\"classname\" \"light\"\n}\n", "must begin with worldspawn"},
	    {"ent", "", "must contain a worldspawn entity"},
	    {"ent", "Version 2\n", "the optional header must be 'Version 1'"},
	    {"entx", "{\n\"classname\" \"worldspawn\"\n}\n", "worldspawn cannot be added"},
	    {"entx", "{\n\"classname\" \"a\"\n{\n}\n", "brushes and patches are not supported"},
	    {"entx", "{\n\"classname\" \"a\"\n\"k\" \"1\"\n\"K\" \"2\"\n}\n", "duplicate key 'K'"},
	    {"entx", "{\n\"classname\" \"a\"\n\"spawn_entnum\" \"2\"\n}\n", "'spawn_entnum' is engine-owned"},
	    {"entx", "{\n\"name\" \"x\"\n}\n", "requires a non-empty 'classname'"},
	    {"entx", "{\n\"classname\" \"a\"\n\"k\"\n}\n", "missing value for key 'k'"},
	    {"entx", "{\n\"classname\" \"a\"\n", "unexpected end of file"},
	    {"entx", "[\n", "expected '{', found '['"},
	    {"entx", std::string("{\n\"classname\" \"a\0\"\n}\n", 21), "embedded NUL byte at offset 16"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.warning);
		Common().warnings.clear();
		// Cases switch between the two extensions, so both files are removed first; a leftover
		// would be read too. Removing a file that is not there is no error.
		std::filesystem::remove(fs.OSPath("maps/ov.ent"));
		std::filesystem::remove(fs.OSPath("maps/ov.entx"));
		fs.WriteDiskFile((std::string("maps/ov.") + c.ext).c_str(), c.text);
		EXPECT_FALSE(map.ApplyEntityStringFiles());
		EXPECT_TRUE(HasWarning(c.warning));
		// The same map runs through all cases, so a bad file that changed it even partly would
		// also show up in the cases after it.
		ASSERT_EQ(map.GetNumEntities(), 2);
		EXPECT_STREQ(map.GetEntity(1)->epairs.FindKey("name")->Value().c_str(), "Lamp");
		EXPECT_TRUE(map.HasPrimitiveData());
	}
}

TEST_F(MapFileOverrideTest, SizeLimitIsInclusive) {
	const std::string world = "{\n\"classname\" \"worldspawn\"\n}\n";
	// Spaces pad the file to exactly 16777216 bytes, which is accepted. The second map gets one
	// byte more and is refused, and it has its own base name because the first map is already
	// replaced.
	std::string text = world + std::string(16777216 - world.size(), ' ');
	fs.WriteDiskFile("maps/ov.ent", text);
	EXPECT_TRUE(map.ApplyEntityStringFiles());

	kaMapFile other;
	ParseText(other, "maps/ov2.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n");
	fs.WriteDiskFile("maps/ov2.ent", text + " ");
	EXPECT_FALSE(other.ApplyEntityStringFiles());
	EXPECT_TRUE(HasWarning("is 16777217 bytes; the supported limit is 16777216 bytes"));
	EXPECT_EQ(other.GetNumEntities(), 1);
}

TEST_F(MapFileOverrideTest, NeedsReloadFollowsTheFiles) {
	EXPECT_FALSE(map.NeedsReload());
	ASSERT_TRUE(map.ApplyEntityStringFiles());
	EXPECT_FALSE(map.NeedsReload());

	fs.WriteDiskFile("maps/ov.entx", "{\n\"classname\" \"light\"\n}\n");
	EXPECT_TRUE(map.NeedsReload());
	// With the companion gone again the answer returns to false: it follows the present state of
	// the files and is not a flag that stays set.
	std::filesystem::remove(fs.OSPath("maps/ov.entx"));
	EXPECT_FALSE(map.NeedsReload());

	// This time lies far before the file was written. It still counts as a change, so the check is
	// for a different time, not just a newer one.
	SetMTime(fs.OSPath("maps/ov.map"), 1000000);
	EXPECT_TRUE(map.NeedsReload());
}

TEST_F(MapFileWriteTest, ExportRoundTripMergesEditedKeys) {
	kaMapFile map;
	ParseText(map, "maps/ex.map",
	          "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n"
	          "{\n\"classname\" \"light\"\n\"name\" \"a\"\n\"export\" \"1\"\n\"color\" \"1 0 0\"\n}\n"
	          "{\n\"classname\" \"light\"\n\"name\" \"b\"\n}\n");
	ASSERT_TRUE(map.WriteExport("maps/ex.map", true));
	const std::string exported = ReadFileBytes(fs.OSPath("maps/ex.export"));
	// The export holds each such value twice, as the key and as an "export_" copy. The outside
	// edit below changes only the first, which leaves the copy to show what the value was when
	// exported.
	EXPECT_NE(exported.find("\"export_color\" \"1 0 0\""), std::string::npos);
	EXPECT_EQ(exported.find("\"b\""), std::string::npos);

	// An outside tool edits the exported copy; the map merges it on the next read.
	std::string edited = exported;
	const std::string oldPair = "\"color\" \"1 0 0\"";
	// The search text begins with the opening quote, so it cannot match inside "export_color",
	// whose quote stands before the prefix.
	edited.replace(edited.find(oldPair), oldPair.size(), "\"color\" \"0 1 0\"");
	fs.WriteDiskFile("maps/ex.export", edited);
	kaMapFile again;
	ASSERT_TRUE(again.Parse("maps/ex.map", true, false));
	// The entity is named "a"; the lookup ignores case.
	kaMapEntity *a = again.FindEntity("A");
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a->epairs.FindKey("color")->Value().c_str(), "0 1 0");
	EXPECT_STREQ(a->epairs.FindKey("export")->Value().c_str(), "2");
	EXPECT_EQ(a->epairs.FindKey("merged"), nullptr);
	EXPECT_TRUE(again.HasExport());
}

} // namespace

namespace {

// Whatever a read accepts, a save writes so that the next read gives the same pairs: a quoted
// brace is a key or value like any other, also when it comes from a companion export file that
// holds control bytes, bytes above 127 and tabs inside its keys and values.
TEST_F(MapFileWriteTest, WhatAReadAcceptsASaveReadsBack) {
	const std::string base = "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n"
	                         "{\n\"classname\" \"light\"\n\"name\" \"lamp\"\n}\n";
	std::string fuzzFind = ReadFileBytes(kFixtures + "export-control-bytes.export");
	ASSERT_EQ(fuzzFind.compare(0, 9, "//export\n"), 0);
	// The label line is checked and cut off, so the companion written for this case holds only the
	// bytes after it.
	fuzzFind.erase(0, 9);
	struct Case {
		std::string map;
		std::string exported;
	};
	const Case cases[] = {
	    {base, fuzzFind},
	    {"Version 3\n{\n\"classname\" \"worldspawn\"\n\"{\" \"open\"\n\"}\" \"close\"\n}\n", ""},
	    {"Version 3\n{\n\"classname\" \"worldspawn\"\n\"open\" \"{\"\n\"close\" \"}\"\n}\n", ""},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(n++);
		fs.WriteDiskFile("maps/rt.map", c.map);
		std::remove(fs.OSPath("maps/rt.export").c_str());
		if (!c.exported.empty()) {
			fs.WriteDiskFile("maps/rt.export", c.exported);
		}
		kaMapFile map;
		ASSERT_TRUE(map.Parse("maps/rt.map", true, false));
		ASSERT_TRUE(map.Write("maps/rt.map", "map", true, false));
		// The companion must be gone before the second read. Otherwise its pairs would be merged
		// in again and hide any that the saved map had lost.
		std::remove(fs.OSPath("maps/rt.export").c_str());
		kaMapFile again;
		ASSERT_TRUE(again.Parse("maps/rt.map", true, false));
		ASSERT_EQ(again.GetNumEntities(), map.GetNumEntities());
		for (int e = 0; e < map.GetNumEntities(); e++) {
			const kaDict &a = map.GetEntity(e)->epairs;
			const kaDict &b = again.GetEntity(e)->epairs;
			ASSERT_EQ(a.GetNumKeyVals(), b.GetNumKeyVals()) << e;
			for (int i = 0; i < a.GetNumKeyVals(); i++) {
				// Pairs are matched by key, so their order may differ. With equal counts, finding
				// every key of one side in the other shows that nothing was lost or added.
				const kaKeyValue *other = b.FindKey(a.GetKeyVal(i)->Key().c_str());
				ASSERT_NE(other, nullptr) << a.GetKeyVal(i)->Key().c_str();
				EXPECT_STREQ(other->Value().c_str(), a.GetKeyVal(i)->Value().c_str());
			}
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
