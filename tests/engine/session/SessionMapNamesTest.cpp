/*
 * Checks how map arguments, declaration paths and entity filters are normalized, and how the
 * session then finds a map's declaration, display name and pictures. The tables of cases go
 * straight to the free Session_ functions, without a running session. One fixture has the real
 * declaration manager read a small map file; the other swaps in its own file system and a null
 * declaration manager, so that maps can only come from the file system's list. The functions read
 * those systems through globals, so tests here that replace one put it back before the next test
 * runs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string ValueOf(const kaDict &dict, const char *key) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "<none>";
}

// Map declarations of the game folder, scanned by the real declaration manager.
class SessionMapNamesDeclTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		declManagerLocal.Init();
		// game/withfirst and game/split are deliberately not declared themselves, only their
		// _first and _two_words variants, so finding them proves the variant step. game/both has
		// both forms, and game/plain has no "name" key.
		Put("maps/test.mapdef", "mapDef game/withfirst_first { \"name\" \"With First, first part\" }\n"
		                        "mapDef game/both { \"name\" \"#str_90001\" }\n"
		                        "mapDef game/both_first { \"name\" \"Both, first part\" }\n"
		                        "mapDef game/plain { \"skyname\" \"dusk\" }\n"
		                        "mapDef game/split_two_words { \"name\" \"Split, two words\" }\n");
		declManagerLocal.RegisterDeclFolder("maps", ".mapdef", DECL_MAPDEF);
		Common().languageDict.AddKeyVal("#str_90001", "Both Ways");
	}
};

// One row of input and expected output, shared by two tests. Only the first of them reads lookup;
// ATrailingTokenSplitsOffOnlyAfterANonEmptyHead passes true itself.
struct SplitCase {
	const char *map;
	const char *filter;
	bool lookup;
	const char *path;
	const char *outFilter;
};

TEST_F(SessionMapNamesDeclTest, MapArgumentsSplitAndTheFirstVariantIsFoundWithoutParsing) {
	// With no filter given, "first" is filled in only if the map itself is undeclared and its
	// _first variant exists: game/withfirst gets it, game/both does not. An explicit "hard" wins,
	// and without lookup the filter stays empty. The second row loses its prefix and extension but
	// keeps its capitals, and the variant is still found.
	const SplitCase cases[] = {
	    {"game/withfirst", "", true, "game/withfirst", "first"},
	    {"Maps\\Game\\WithFirst.map", nullptr, true, "Game/WithFirst", "first"},
	    {"game/withfirst", "hard", true, "game/withfirst", "hard"},
	    {"game/withfirst", "", false, "game/withfirst", ""},
	    {"game/withfirst_first", "", true, "game/withfirst_first", ""},
	    {"game/both", "", true, "game/both", ""},
	    {"game/plain", "", true, "game/plain", ""},
	    {"game/nothing", "", true, "game/nothing", ""},
	};
	for (const SplitCase &c : cases) {
		SCOPED_TRACE(c.map);
		kaStr path;
		kaStr filter;
		Session_NormalizeMapPathAndEntityFilter(c.map, c.filter, path, filter, c.lookup);
		EXPECT_STREQ(path.c_str(), c.path);
		EXPECT_STREQ(filter.c_str(), c.outFilter);
	}
	// Deciding on the default filter must not parse every map declaration.
	EXPECT_EQ(Record(DECL_MAPDEF, "game/both")->GetState(), DECL_STATE_UNPARSED);
	// This holds although rows above got the filter "first" because of this very declaration:
	// knowing that it exists was enough.
	EXPECT_EQ(Record(DECL_MAPDEF, "game/withfirst_first")->GetState(), DECL_STATE_UNPARSED);
}

TEST_F(SessionMapNamesDeclTest, DeclarationsAreFoundForTheFilterThenTheMapThenItsFirstVariant) {
	struct Case {
		const char *map;
		const char *filter;
		bool found;
		const char *path; // "path" of the declaration found
	};
	// An unknown filter falls back to the map's own declaration, as for game/both with "missing",
	// but not to the first variant: game/withfirst with "hard" finds nothing. Blanks in a filter
	// match underscores in the declared name, so "two words" reaches game/split_two_words.
	const Case cases[] = {
	    {"maps/game/both.map", "", true, "game/both"},
	    {"game/both", "first", true, "game/both_first"},
	    {"game/both", "missing", true, "game/both"},
	    {"game/withfirst", "", true, "game/withfirst_first"},
	    {"game/withfirst", "hard", false, "<none>"},
	    {"game/split", "two words", true, "game/split_two_words"},
	    {"game/split two", nullptr, false, "<none>"},
	    {"game/nothing", "", false, "<none>"},
	    {"", "", false, "<none>"},
	    {"../game/both", "", false, "<none>"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.map) + " / " + (c.filter != nullptr ? c.filter : "null"));
		kaDict dict;
		// A leftover key must be gone after the call, in the rows that find nothing as well.
		dict.Set("stale", "1");
		EXPECT_EQ(Session_GetMapDeclDict(c.map, c.filter, dict), c.found);
		EXPECT_EQ(ValueOf(dict, "path"), c.path);
		EXPECT_EQ(ValueOf(dict, "stale"), "<none>");
	}

	kaDict dict;
	ASSERT_TRUE(Session_GetMapDeclDictForNormalizedPath("game/plain", dict));
	EXPECT_EQ(ValueOf(dict, "skyname"), "dusk");
	EXPECT_FALSE(Session_GetMapDeclDictForNormalizedPath("", dict));
	EXPECT_FALSE(Session_MapDefDeclExistsWithoutParsing(""));
}

TEST_F(SessionMapNamesDeclTest, DisplayNamesComeFromTheDeclarationOrTheBareFileName) {
	// The name of game/both is a language key, so its text comes from the entry added in SetUp.
	// plain is declared without a name and unknown is not declared, and both fall back to the file
	// name without folder and extension. A path with no file name, or a null one, gives an empty
	// string.
	const struct {
		const char *map;
		const char *filter;
		const char *name;
	} cases[] = {
	    {"maps/game/both.map", "", "Both Ways"},
	    {"game/both", "first", "Both, first part"},
	    {"MAPS/game/withfirst.map", nullptr, "With First, first part"},
	    {"maps/game/plain.map", "", "plain"},
	    {"maps/game/unknown.map", "", "unknown"},
	    {"maps/.map", "", ""},
	    {nullptr, nullptr, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.map != nullptr ? c.map : "null");
		EXPECT_STREQ(Session_LevelDisplayName(c.map, c.filter).c_str(), c.name);
	}
}

TEST(SessionMapNames, MapDeclPathsAndFilterTokensAreTrimmed) {
	// Both functions strip outer blanks and quotes, but only the path form also turns backslashes,
	// drops a leading maps/ in any case and removes .map. The dot in a.b/c belongs to a folder and
	// stays, and mapsx/ does not count as the prefix.
	const struct {
		const char *text;
		const char *path;
		const char *token;
	} cases[] = {
	    {"  \"Maps\\game\\next.map\"  ", "game/next", "Maps\\game\\next.map"},
	    {"\tmaps/a.b/c\t\r\n", "a.b/c", "maps/a.b/c"},
	    {" \"first\" ", "first", "first"},
	    {"mapsx/next.map", "mapsx/next", "mapsx/next.map"},
	    {"MAPS/", "", "MAPS/"},
	    {"two words", "two words", "two words"},
	    {"", "", ""},
	    {nullptr, "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text != nullptr ? c.text : "null");
		// Starting from a leftover value shows that empty and null input overwrite the result too.
		kaStr out = "stale";
		Session_NormalizeMapDeclPath(c.text, out);
		EXPECT_STREQ(out.c_str(), c.path);
		out = "stale";
		Session_NormalizeEntityFilterToken(c.text, out);
		EXPECT_STREQ(out.c_str(), c.token);
	}
}

TEST(SessionMapNames, ATrailingTokenSplitsOffOnlyAfterANonEmptyHead) {
	kaDeclManager *savedDecls = declManager;
	// Without a declaration manager the lookup requested below has nothing to add, so the rows
	// show the splitting alone.
	declManager = nullptr;
	// An explicit filter beats the trailing token, as " second " does. With " first" nothing
	// stands before the token, so it remains the path. Only the last token splits off: "a b c"
	// leaves "a b", whose blank empties the path while the filter "c" is kept.
	const SplitCase cases[] = {
	    {"game/airdefense1 first", nullptr, false, "game/airdefense1", "first"},
	    {"game/airdefense1 first", " second ", false, "game/airdefense1", "second"},
	    {"maps\\game\\a.map\tfirst", "", false, "game/a", "first"},
	    {"  \"maps/next.map\"  ", "", false, "next", ""},
	    {" first", "", false, "first", ""},
	    // A token that trims to nothing is no filter, and the blank then makes the path unusable.
	    {"game/a \"\"", "", false, "", ""},
	    {"a b c", "", false, "", "c"},
	    {"../../etc/passwd", "", false, "", ""},
	    {"maps/../../etc/passwd.map first", "", false, "", "first"},
	    {"/etc/passwd", "", false, "", ""},
	    {"c:/windows/win", "", false, "", ""},
	    {nullptr, nullptr, false, "", ""},
	};
	for (const SplitCase &c : cases) {
		SCOPED_TRACE(c.map != nullptr ? c.map : "null");
		kaStr path = "stale";
		kaStr filter = "stale";
		Session_NormalizeMapPathAndEntityFilter(c.map, c.filter, path, filter, true);
		EXPECT_STREQ(path.c_str(), c.path);
		EXPECT_STREQ(filter.c_str(), c.outFilter);
	}
	declManager = savedDecls;
}

TEST(SessionMapNames, OnlyPlainRelativeMapPathsAreSafe) {
	// The longest accepted path has 1023 characters. Two dots are refused anywhere, even inside a
	// name as in ..next, and so are a leading slash of either kind, a colon, quotes, blanks and
	// bytes from 0x80 up. Wildcards and 0x7f pass.
	const struct {
		std::string path;
		bool safe;
	} cases[] = {
	    {"game/next", true},
	    {"game/what?*", true},
	    {std::string(1023, 'a'), true},
	    {std::string(1024, 'a'), false},
	    {"", false},
	    {"../next", false},
	    {"game/..next", false},
	    {"/game/next", false},
	    {"\\game\\next", false},
	    {"c:game", false},
	    {"game/\"next\"", false},
	    {"game next", false},
	    {"game\tnext", false},
	    {"game\x7fnext", true},
	    {"game\x80next", false},
	    {"game<next", false},
	    {"game>next", false},
	    {"game|next", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path.substr(0, 40));
		EXPECT_EQ(Session_IsSafeNormalizedMapPath(kaStr(c.path.c_str())), c.safe);
	}
}

// Maps declared by add-on archives reach the session only through the file system's map list.
class MapNamesMapListFileSystem : public FakeFileSystem {
public:
	int GetNumMaps() override { return static_cast<int>(maps.size()); }
	const kaDict *GetMapDecl(int index) override {
		if (index < 0 || index >= GetNumMaps()) {
			return nullptr;
		}
		// Every call fills the same dictionary, so a pointer kept from an earlier call shows the
		// map asked for last. A caller has to copy what it wants to keep.
		shared = maps[static_cast<size_t>(index)];
		return &shared;
	}
	std::vector<kaDict> maps;
	kaDict shared;
};

class SessionMapNamesFileTest : public LibTest {
protected:
	void SetUp() override {
		// The engine and the library each have their own file system pointer, so both are saved
		// and replaced.
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		savedDecls = declManager;
		fileSystem = &files;
		kaLib::fileSystem = &files;
		declManager = nullptr;
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		declManager = savedDecls;
	}
	void AddMap(const char *path, const char *name) {
		kaDict dict;
		dict.Set("path", path);
		dict.Set("name", name);
		files.maps.push_back(dict);
	}

	ScopedConsoleSystems console;
	MapNamesMapListFileSystem files;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

TEST_F(SessionMapNamesFileTest, TheFirstMatchingMapOfTheFileSystemListIsTaken) {
	// The entry with an empty path must not match. The second one matches only after its slashes,
	// prefix, extension and capitals are evened out, and it hides the third because it comes
	// earlier.
	AddMap("", "empty");
	AddMap("maps\\Addon\\Arena.map", "first arena");
	AddMap("addon/arena", "second arena");
	kaDict dict;
	ASSERT_TRUE(Session_GetMapDeclDictForNormalizedPath("addon/arena", dict));
	EXPECT_EQ(ValueOf(dict, "name"), "first arena");
	EXPECT_FALSE(Session_GetMapDeclDictForNormalizedPath("addon/other", dict));
	// Unlike Session_GetMapDeclDict, a failed lookup here leaves the caller's dictionary as it
	// was.
	EXPECT_EQ(ValueOf(dict, "name"), "first arena");
	EXPECT_STREQ(Session_LevelDisplayName("maps/addon/arena.map", nullptr).c_str(), "first arena");
}

TEST_F(SessionMapNamesFileTest, ImagesAreFoundWithAnyPictureExtension) {
	// shot and last are asked for without an extension and found as .dds and .png; given.png is
	// found by its full name.
	files.AddFile("gfx/shot.dds", "x");
	files.AddFile("gfx/given.png", "x");
	files.AddFile("gfx/last.png", "x");
	EXPECT_TRUE(Session_ImageInstalled("gfx/shot"));
	EXPECT_TRUE(Session_ImageInstalled("gfx/given.png"));
	EXPECT_TRUE(Session_ImageInstalled("gfx/last"));
	EXPECT_FALSE(Session_ImageInstalled("gfx/missing"));
	EXPECT_FALSE(Session_ImageInstalled(nullptr));
}

TEST_F(SessionMapNamesFileTest, TheEntityFilterIsSetInTheCVarAndTheServerInfo) {
	kaDict info;
	Session_ApplyEntityFilterToServerInfo(info, " \"first\" ");
	EXPECT_EQ(ValueOf(info, "si_entityFilter"), "first");
	EXPECT_STREQ(cvarSystem->GetCVarString("si_entityFilter"), "first");
	// A filter of blanks only removes the key from the server info instead of storing an empty
	// value, while the cvar becomes an empty string.
	Session_ApplyEntityFilterToServerInfo(info, " \t");
	EXPECT_EQ(ValueOf(info, "si_entityFilter"), "<none>");
	EXPECT_STREQ(cvarSystem->GetCVarString("si_entityFilter"), "");
	Session_ApplyEntityFilterToServerInfo(info, nullptr);
	EXPECT_EQ(ValueOf(info, "si_entityFilter"), "<none>");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
