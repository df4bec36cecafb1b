// Map texts moved into the string table, the reports of what would move, and prepared lists applied
// to maps.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GuiLocalization.h"
#include "engine/common/MapLocalization.h"
#include "lib/mapfile/MapFile.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// With the fixture's key table five texts move: the message, "Main Hall", "Side Room", "Door" and
// "Open the door". "Hall" follows a named location, the text value is a key already, and gui_parm2
// to gui_parm5 are a path, a number, an excluded name and a gui:: reference. The counts of 5 in
// the tests below rest on this, so a change here has to be carried through them.
const char *const MAP_TEXT = "Version 3\n"
                             "{\n\"classname\" \"worldspawn\"\n\"message\" \"Welcome, traveller\"\n}\n"
                             "{\n\"classname\" \"info_location\"\n\"location\" \"Main Hall\"\n\"name\" \"Hall\"\n}\n"
                             "{\n\"classname\" \"info_location\"\n\"name\" \"Side Room\"\n}\n"
                             "{\n\"classname\" \"trigger_hint\"\n\"title\" \"Door\"\n\"text\" \"#str_100005\"\n"
                             "\"gui_parm1\" \"Open the door\"\n\"gui_parm2\" \"textures/door\"\n\"gui_parm3\" \"42\"\n"
                             "\"gui_parm4\" \"Player\"\n\"gui_parm5\" \"gui::x\"\n}\n";

// Maps are read and rewritten in place in a single save root, unlike the GUI tests with their
// separate content folder. Tests that call LocalizeMap pass the table and exclude list held here.
// Tests that run a command write map_localize.cfg and guiparm_exclude.cfg instead, because the
// commands load their own lists and do not see these members.
class MapLocalizationTest : public LocalFileSystemTest {
protected:
	MapLocalizationTest() : LocalFileSystemTest("maploc") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		save = MountSaveRoot("base");
		// The game folder and content path are global settings that decide where a map name is
		// looked up, so each test starts with both empty.
		kaFileSystemLocal::fs_game.SetString("");
		kaFileSystemLocal::fs_cdpath.SetString("");
		com_product_lang_ext.SetInteger(1);
		exclude.Append("Player");
		// Maps a class name to the keys whose values are localised. The "all" entry applies
		// whatever the class is: it is what turns the title of a trigger_hint into a key.
		Keys("worldspawn", {"message"});
		Keys("info_location", {"location", "name"});
		Keys("all", {"title"});
	}

	void TearDown() override {
		fsl.ClearSearchChain();
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		// AddGameFolderMaps points this global setting at the temporary tree, so it is set back
		// here before another test can walk a folder that is gone.
		com_localizeMapsFolder.SetString("z:/rkxp/rkxp/maps/game");
	}

	// The order of the keys is kept and matters for info_location. Calling this again for a class
	// replaces its list, which the named location test relies on.
	void Keys(const char *className, const std::vector<const char *> &keys) {
		kaList<kaStr> list;
		for (const char *key : keys) {
			list.Append(key);
		}
		table.Put(className, list);
	}

	// The fixture map in a folder of the game folder "base", which the walk is pointed at.
	void AddGameFolderMaps() {
		kaFileSystemLocal::fs_game.SetString("base");
		WriteSaved("maps/loc/test.map", MAP_TEXT);
		// The setting takes an absolute path, while the reports and map names come out as
		// maps/loc/test.map. The part up to the game folder named by fs_game is cut away, so
		// fs_game has to match the folder in this path.
		com_localizeMapsFolder.SetString((save + "/base/maps/loc").c_str());
	}

	std::string Saved(const std::string &relative) { return ReadFileBytes(save + "/base/" + relative); }
	bool SavedExists(const std::string &relative) { return std::filesystem::exists(save + "/base/" + relative); }
	std::string WriteSaved(const std::string &relative, const std::string &text) {
		return tmp.Write("save/base/" + relative, text);
	}

	// Calls the handlers directly, without the command system and its multiplayer check. A name
	// other than the first two runs the gui_parm report, so testing another command needs a branch
	// of its own.
	void Command(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		if (kaStr::Icmp(args.Argv(0), "localizeMaps") == 0) {
			Com_LocalizeMaps_f(args);
		} else if (kaStr::Icmp(args.Argv(0), "localizeMapsTest") == 0) {
			Com_LocalizeMapsTest_f(args);
		} else {
			Com_LocalizeGuiParmsTest_f(args);
		}
	}

	// Each entity's pairs, read back through the map reader.
	std::vector<std::vector<std::pair<std::string, std::string>>> ReadMap(const char *name) {
		kaMapFile map;
		// EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a
		// value. In the result the first index is the entity and the second the pair, so [0][1] is
		// the worldspawn message in MAP_TEXT.
		EXPECT_TRUE(map.Parse(name, true));
		std::vector<std::vector<std::pair<std::string, std::string>>> out;
		for (int i = 0; i < map.GetNumEntities(); i++) {
			out.emplace_back();
			const kaDict &pairs = map.GetEntity(i)->epairs;
			for (int j = 0; j < pairs.GetNumKeyVals(); j++) {
				out.back().emplace_back(pairs.GetKeyVal(j)->Key().c_str(), pairs.GetKeyVal(j)->Value().c_str());
			}
		}
		return out;
	}

	std::string save;
	kaHashTable<kaList<kaStr>> table;
	kaList<kaStr> exclude;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

TEST_F(MapLocalizationTest, MapTextsBecomeKeysWithABackupAndASecondRunFindsNothing) {
	WriteSaved("maps/test.map", MAP_TEXT);
	kaLangDict dict;
	// The return value counts the values that became keys, not the values looked at.
	EXPECT_EQ(LocalizeMap("maps/test.map", dict, table, exclude, true), 5);

	using Pairs = std::vector<std::pair<std::string, std::string>>;
	const std::vector<Pairs> expected = {
		{{"classname", "worldspawn"}, {"message", "#str_100000"}},
		// The location is named, so the name after it stays.
		{{"classname", "info_location"}, {"location", "#str_100001"}, {"name", "Hall"}},
		{{"classname", "info_location"}, {"name", "#str_100002"}},
		{{"classname", "trigger_hint"}, {"title", "#str_100003"}, {"text", "#str_100005"},
		 {"gui_parm1", "#str_100004"}, {"gui_parm2", "textures/door"}, {"gui_parm3", "42"}, {"gui_parm4", "Player"},
		 {"gui_parm5", "gui::x"}},
	};
	EXPECT_EQ(ReadMap("maps/test.map"), expected);
	const std::vector<std::pair<std::string, std::string>> texts = {
		{"#str_100000", "Welcome, traveller"}, {"#str_100001", "Main Hall"}, {"#str_100002", "Side Room"},
		{"#str_100003", "Door"}, {"#str_100004", "Open the door"}};
	ASSERT_EQ(dict.GetNumKeyVals(), static_cast<int>(texts.size()));
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		EXPECT_EQ(dict.GetKeyVal(i)->key.c_str(), texts[i].first);
		EXPECT_EQ(dict.GetKeyVal(i)->value.c_str(), texts[i].second);
	}
	EXPECT_EQ(Saved("maps/test.bak_loc"), MAP_TEXT);

	const std::string once = Saved("maps/test.map");
	Common().Clear();
	// The second run must leave the backup alone as well as the map. A backup taken now would hold
	// the keys and overwrite the one copy of the original texts.
	EXPECT_EQ(LocalizeMap("maps/test.map", dict, table, exclude, true), 0);
	EXPECT_EQ(Saved("maps/test.map"), once);
	EXPECT_EQ(Saved("maps/test.bak_loc"), MAP_TEXT);
	EXPECT_EQ(Common().Output(), "Localizing Map 'maps/test.map'\nCount: 0\n");
}

// Keys listed after a named location are left alone; those before it, or with no location, are not.
TEST_F(MapLocalizationTest, InfoLocationStopsAtANamedLocation) {
	// With location first, its text is taken and the name is skipped, giving 1. With name first,
	// both are reached before the stop, giving 2. An empty location neither counts nor stops the
	// walk, so the name alone gives 1.
	const struct {
		std::vector<const char *> keys;
		const char *location;
		int count;
	} cases[] = {
		{{"location", "name"}, "Main Hall", 1},
		{{"name", "location"}, "Main Hall", 2},
		{{"location", "name"}, "", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.keys[0]) + " first, location '" + c.location + "'");
		Keys("info_location", c.keys);
		WriteSaved("maps/loc.map", std::string("{\n\"classname\" \"info_location\"\n\"location\" \"") + c.location +
		                               "\"\n\"name\" \"Hall\"\n}\n");
		kaLangDict dict;
		EXPECT_EQ(LocalizeMap("maps/loc.map", dict, table, exclude, false), c.count);
	}
}

// The backup and the rewrite follow the file that was read, whatever extension the name came with.
TEST_F(MapLocalizationTest, AMapNamedWithoutItsExtensionIsBackedUpBesideItself) {
	for (const char *name : {"maps/test", "maps/test.reg"}) {
		SCOPED_TRACE(name);
		// Clears the backup and the rewritten map of the previous name, which would otherwise
		// satisfy the checks for the next one.
		std::filesystem::remove_all(save + "/base/maps");
		WriteSaved("maps/test.map", MAP_TEXT);
		kaLangDict dict;
		EXPECT_EQ(LocalizeMap(name, dict, table, exclude, true), 5);
		EXPECT_EQ(Saved("maps/test.bak_loc"), MAP_TEXT);
		EXPECT_EQ(ReadMap("maps/test.map")[0][1].second, "#str_100000");
		// Two entries means test.map and test.bak_loc. A rewrite saved under the name as given,
		// such as test.reg, would make a third.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(save + "/base/maps"),
		                        std::filesystem::directory_iterator()),
		          2);
	}
}

TEST_F(MapLocalizationTest, WithoutTheWriteFlagNothingIsWritten) {
	WriteSaved("maps/test.map", MAP_TEXT);
	kaLangDict dict;
	// The count equals that of a writing run, so a map can be measured without being touched.
	EXPECT_EQ(LocalizeMap("maps/test.map", dict, table, exclude, false), 5);
	EXPECT_EQ(Saved("maps/test.map"), MAP_TEXT);
	EXPECT_FALSE(SavedExists("maps/test.bak_loc"));
}

// A text the table keeps as it is (no letters, a single character) is not a key afterwards, so it
// is not counted, and a second run still finds nothing.
TEST_F(MapLocalizationTest, TextsTheTableKeepsAreNotCounted) {
	// The title is looked at through the "all" entry, so both values reach the table and both come
	// back unchanged. With a count of zero the map is not saved, which is why no backup appears.
	WriteSaved("maps/n.map", "{\n\"classname\" \"worldspawn\"\n\"message\" \"12\"\n\"title\" \"x\"\n}\n");
	kaLangDict dict;
	EXPECT_EQ(LocalizeMap("maps/n.map", dict, table, exclude, true), 0);
	EXPECT_FALSE(SavedExists("maps/n.bak_loc"));
	EXPECT_EQ(dict.GetNumKeyVals(), 0);
}

// A bad map is reported and skipped; it must neither end the program nor be written.
TEST_F(MapLocalizationTest, AMapThatDoesNotParseCountsNothing) {
	// The message comes before the damaged brush and could be read, yet the dictionary stays
	// empty: the whole map has to parse before any text is taken from it.
	const std::string broken = "{\n\"classname\" \"worldspawn\"\n\"message\" \"Hello\"\n{\n( 1 2\n";
	WriteSaved("maps/broken.map", broken);
	kaLangDict dict;
	EXPECT_EQ(LocalizeMap("maps/broken.map", dict, table, exclude, true), 0);
	EXPECT_EQ(LocalizeMap("maps/missing.map", dict, table, exclude, true), 0);
	EXPECT_EQ(Saved("maps/broken.map"), broken);
	EXPECT_FALSE(Common().warnings.empty());
	EXPECT_EQ(dict.GetNumKeyVals(), 0);
}

// A region beside the map holds only part of it: the map itself is what gets localised.
TEST_F(MapLocalizationTest, TheRegionFileIsNotWrittenOverTheMap) {
	WriteSaved("maps/test.map", MAP_TEXT);
	WriteSaved("maps/test.reg", "{\n\"classname\" \"worldspawn\"\n\"message\" \"Region only\"\n}\n");
	kaLangDict dict;
	// The region has one text and one entity, so a count of 5 and the four entities below show
	// that the full map was both read and written.
	EXPECT_EQ(LocalizeMap("maps/test.map", dict, table, exclude, true), 5);
	EXPECT_EQ(ReadMap("maps/test.map").size(), 4u);
}

TEST_F(MapLocalizationTest, MapNamesThatLeaveTheRootsAreRefused) {
	// Seen from save/base, the first two names lead to save/outside.map and the third to the file
	// in the temporary root. The last is that same file by absolute path. Both targets exist, so a
	// refusal cannot be mistaken for a file that was not found.
	const std::string outside = tmp.Write("outside.map", MAP_TEXT);
	tmp.Write("save/outside.map", MAP_TEXT);
	for (const std::string &name : {std::string("../outside.map"), std::string("maps/../../outside.map"),
	                                std::string("../../outside.map"), outside}) {
		SCOPED_TRACE(name);
		// Warnings are cleared for each name, or the first refusal would satisfy the check for the
		// others.
		Common().Clear();
		kaLangDict dict;
		EXPECT_EQ(LocalizeMap(name.c_str(), dict, table, exclude, true), 0);
		EXPECT_FALSE(Common().warnings.empty());
	}
	EXPECT_EQ(ReadFileBytes(outside), MAP_TEXT);
	EXPECT_EQ(ReadFileBytes(save + "/outside.map"), MAP_TEXT);
	EXPECT_FALSE(std::filesystem::exists(root + "/outside.bak_loc"));
	EXPECT_FALSE(std::filesystem::exists(save + "/outside.bak_loc"));
}

TEST_F(MapLocalizationTest, CommandUsageAndModes) {
	const struct {
		const char *line;
		const char *output;
	} usage[] = {
		{"localizeMaps", "Usage: localizeMaps <count | dictupdate | all> <map>\n"},
		{"localizeMaps write maps/test.map", "Invalid Command\nUsage: localizeMaps <count | dictupdate | all>\n"},
	};
	for (const auto &c : usage) {
		Common().Clear();
		Command(c.line);
		EXPECT_EQ(Common().Output(), c.output);
	}

	// Holds the same keys as the fixture's table, so the commands reach the same five texts as the
	// direct calls.
	WriteSaved("map_localize.cfg", "worldspawn { message }\ninfo_location { location name }\nall { title }\n");
	WriteSaved("guiparm_exclude.cfg", "Player \"gui::x\"\n");
	WriteSaved("maps/test.map", MAP_TEXT);
	// The mode is matched without regard to case. Counting must leave both the map and the string
	// table unwritten.
	Command("localizeMaps COUNT maps/test.map");
	EXPECT_NE(Common().Output().find("Localize String Count: 5\n"), std::string::npos);
	EXPECT_EQ(Saved("maps/test.map"), MAP_TEXT);
	EXPECT_FALSE(SavedExists("strings/english001.lang"));

	// This mode saves the collected texts to the table but leaves the map as it was, so the map
	// still holds its five texts for the next command.
	Command("localizeMaps dictupdate maps/test.map");
	EXPECT_EQ(Saved("maps/test.map"), MAP_TEXT);
	kaLangDict saved;
	ASSERT_TRUE(saved.Load("strings/english001.lang"));
	EXPECT_EQ(saved.GetNumKeyVals(), 5);
	EXPECT_STREQ(saved.FindString("#str_100000"), "Welcome, traveller");

	Common().Clear();
	Command("localizeMaps all maps/test.map");
	EXPECT_NE(Common().Output().find("Localize String Count: 5\n"), std::string::npos);
	// The texts are in the table already, so they keep their keys.
	ASSERT_TRUE(saved.Load("strings/english001.lang"));
	EXPECT_EQ(saved.GetNumKeyVals(), 5);
	EXPECT_EQ(ReadMap("maps/test.map")[0][1].second, "#str_100000");
	EXPECT_EQ(Saved("maps/test.bak_loc"), MAP_TEXT);
}

// Starting a new table over one that is there but cannot be read would lose all it holds.
TEST_F(MapLocalizationTest, AStringTableThatDoesNotLoadStopsTheCommand) {
	WriteSaved("map_localize.cfg", "worldspawn { message }\n");
	WriteSaved("maps/test.map", MAP_TEXT);
	// Two ways for the table to be present but unreadable: a file of no length, and a folder of
	// the same name with something inside it.
	const struct {
		const char *what;
		bool folder;
	} cases[] = {{"empty file", false}, {"folder in the way", true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(save + "/base/strings");
		if (c.folder) {
			std::filesystem::create_directories(save + "/base/strings/english001.lang/x");
		} else {
			WriteSaved("strings/english001.lang", "");
		}
		// These are the modes that save the table, so both must stop before doing so.
		for (const char *mode : {"all", "dictupdate"}) {
			Common().Clear();
			Command((std::string("localizeMaps ") + mode + " maps/test.map").c_str());
			// One warning, naming the table. The missing "Localizing" line shows that the command
			// stops before any map is handled, so no map can end up with keys that no table holds.
			ASSERT_EQ(Common().warnings.size(), 1u);
			EXPECT_NE(Common().warnings[0].find("strings/english001.lang"), std::string::npos);
			EXPECT_EQ(Common().Output().find("Localizing"), std::string::npos);
			EXPECT_EQ(Saved("maps/test.map"), MAP_TEXT);
			EXPECT_FALSE(SavedExists("maps/test.bak_loc"));
		}
		// A folder has no bytes to compare, so this check is for the empty file alone.
		if (!c.folder) {
			EXPECT_EQ(Saved("strings/english001.lang"), "");
		}
	}
}

// The extension number sets the file name and the first key together: 3 gives english003.lang and
// 3 * 100000.
TEST_F(MapLocalizationTest, ANewTableStartsAtTheExtensionBase) {
	com_product_lang_ext.SetInteger(3);
	WriteSaved("map_localize.cfg", "worldspawn { message }\n");
	WriteSaved("maps/test.map", MAP_TEXT);
	Command("localizeMaps all maps/test.map");
	kaLangDict saved;
	ASSERT_TRUE(saved.Load("strings/english003.lang"));
	EXPECT_STREQ(saved.FindString("#str_300000"), "Welcome, traveller");
}

// The tool rewrites content, so a multiplayer session without cheats refuses it.
TEST_F(MapLocalizationTest, LocalizeMapsIsACheatInMultiplayer) {
	WriteSaved("map_localize.cfg", "worldspawn { message }\n");
	WriteSaved("maps/test.map", MAP_TEXT);
	// Registers the commands, so that the line below goes through cmdSystem, where the multiplayer
	// check is made. The Command helper would bypass that check.
	Com_InitCommands();
	class Multiplayer : public NullSession {
	public:
		bool IsMultiplayer() override { return true; }
	} mp;
	kaSession *const savedSession = session;
	session = &mp;
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "localizeMaps all maps/test.map");
	// Put back before the checks, since mp is a local object and the global pointer must not
	// outlive it. CMD_EXEC_NOW has already run the line by this point.
	session = savedSession;
	EXPECT_EQ(Common().Output(), "Command 'localizeMaps' not valid in multiplayer mode.\n");
	EXPECT_EQ(Saved("maps/test.map"), MAP_TEXT);

	// Outside multiplayer it runs: the message and the two gui_parm texts, with no exclude list.
	Common().Clear();
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "localizeMaps all maps/test.map");
	EXPECT_NE(Common().Output().find("Localize String Count: 3\n"), std::string::npos) << Common().Output();
}

// A comma, a quote, a line feed or a carriage return puts the field in quotes, and quotes inside
// it are doubled: Say "hi" becomes "Say ""hi""". An empty value stays as nothing before the comma,
// and each row ends in \r\n.
TEST(MapLocalizeReportTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
	const struct {
		const char *value;
		const char *expected;
	} cases[] = {
		{"Plain text", "Plain text,name,maps/a.map\r\n"},
		{"Welcome, traveller", "\"Welcome, traveller\",name,maps/a.map\r\n"},
		{"Say \"hi\"", "\"Say \"\"hi\"\"\",name,maps/a.map\r\n"},
		{"two\nlines", "\"two\nlines\",name,maps/a.map\r\n"},
		{"cr\rhere", "\"cr\rhere\",name,maps/a.map\r\n"},
		{"", ",name,maps/a.map\r\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		EXPECT_STREQ(MapLocalizeReportLine(c.value, "name", "maps/a.map").c_str(), c.expected);
	}
	// The key and the map name follow the same quoting rule as the value.
	EXPECT_STREQ(MapLocalizeReportLine("v", "a,b", "maps/x,y.map").c_str(), "v,\"a,b\",\"maps/x,y.map\"\r\n");
}

TEST_F(MapLocalizationTest, ReportsListWhatWouldMoveAndChangeNoMap) {
	// The walk takes paths relative to the game folder the maps sit in.
	AddGameFolderMaps();
	WriteSaved("map_localize.cfg", "worldspawn { message }\ninfo_location { location name }\nall { title }\n");
	WriteSaved("guiparm_exclude.cfg", "Player\n");
	Command("localizeMapsTest");
	Command("localizeGuiParmsTest");

	// Rows follow the order of entities and pairs in the map. "Hall" is missing because its
	// location is named, so the report applies the same rule as the real run.
	EXPECT_EQ(Saved("map_localize.csv"), "\"Welcome, traveller\",message,maps/loc/test.map\r\n"
	                                     "Main Hall,location,maps/loc/test.map\r\n"
	                                     "Side Room,name,maps/loc/test.map\r\n"
	                                     "Door,title,maps/loc/test.map\r\n");
	// The five gui_parm values are split between two reports: the one that would move is here, and
	// the four that stay are in the next file.
	EXPECT_EQ(Saved("gui_parm_localize.csv"), "Open the door,gui_parm1,maps/loc/test.map\r\n");
	EXPECT_EQ(Saved("gui_parm_nolocalize.csv"), "textures/door,gui_parm2,maps/loc/test.map\r\n"
	                                            "42,gui_parm3,maps/loc/test.map\r\n"
	                                            "Player,gui_parm4,maps/loc/test.map\r\n"
	                                            "gui::x,gui_parm5,maps/loc/test.map\r\n");
	EXPECT_EQ(Saved("maps/loc/test.map"), MAP_TEXT);
	EXPECT_NE(Common().Output().find("Testing Map 'maps/loc/test.map'\n"), std::string::npos);
}

TEST_F(MapLocalizationTest, CommandWithoutAMapWalksTheFolder) {
	AddGameFolderMaps();
	WriteSaved("map_localize.cfg", "worldspawn { message }\n");
	// Besides the message, the two gui_parm texts: no exclude list is there.
	WriteSaved("maps/loc/sub/second.map", "{\n\"classname\" \"worldspawn\"\n\"message\" \"Second\"\n}\n");
	Command("localizeMaps all");
	// Three texts from test.map and one from second.map make 4.
	EXPECT_NE(Common().Output().find("Localize String Count: 4\n"), std::string::npos) << Common().Output();
	// Both maps share one table, and subfolders are walked before the files beside them, so
	// second.map gets the first key and the message of test.map the second.
	EXPECT_EQ(ReadMap("maps/loc/test.map")[0][1].second, "#str_100001");
	EXPECT_EQ(ReadMap("maps/loc/sub/second.map")[0][1].second, "#str_100000");
}

// Entries are added after what the list already holds. The comment line is skipped, a quoted
// phrase is one entry, and the number is kept as text.
TEST_F(MapLocalizationTest, GuiParmExcludeListTakesEveryToken) {
	WriteSaved("guiparm_exclude.cfg", "// names\nPlayer \"Two words\" 42\n");
	kaList<kaStr> list;
	list.Append("kept");
	LoadGuiParmExcludeList(list);
	std::vector<std::string> got;
	for (const kaStr &s : list) {
		got.push_back(s.c_str());
	}
	EXPECT_EQ(got, (std::vector<std::string>{"kept", "Player", "Two words", "42"}));
}

TEST_F(MapLocalizationTest, APreparedListReplacesExactTextsOfCompleteBlocks) {
	WriteSaved("maps/a.map", MAP_TEXT);
	WriteSaved("maps/b.map", MAP_TEXT);
	// Each block names a map, then lists pairs of a key and the text to replace. The block for
	// maps/b.map has no closing brace, so it is dropped whole although its one pair would match.
	WriteSaved("list.txt", "\"maps/a.map\" {\n  message \"Welcome, traveller\"\n  name \"Side\"\n  title \"Door\"\n}\n"
	                       "\"maps/b.map\" {\n  message \"Welcome, traveller\"\n");
	kaLangDict dict;
	commonLocal.LocalizeMapData("list.txt", dict);

	const auto a = ReadMap("maps/a.map");
	EXPECT_EQ(a[0][1].second, "#str_100000");
	// Only an exact match of the same key is replaced.
	EXPECT_EQ(a[2][1].second, "Side Room");
	// "Door" gets the second key, not the third: the "Side" line matched nothing and used no
	// number. The dictionary's two entries confirm that, and also that the incomplete block added
	// none.
	EXPECT_EQ(a[3][1].second, "#str_100001");
	EXPECT_EQ(Saved("maps/b.map"), MAP_TEXT);
	EXPECT_EQ(dict.GetNumKeyVals(), 2);
	EXPECT_NE(Common().Output().find("Processing list.txt\n  localizing map maps/a.map...\n"), std::string::npos);
	EXPECT_FALSE(Common().warnings.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
