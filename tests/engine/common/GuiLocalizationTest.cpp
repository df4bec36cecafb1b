// GUI files rewritten with string-table keys, the recursive file lister, the GUI parameter test and
// the map localisation configuration.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GuiLocalization.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Returns the raw bytes of a fixture file, so comparisons against it also cover line endings and
// whitespace.
std::string Fixture(const char *name) {
	return ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/localize/" + name);
}

// Builds a temporary tree with two roots. Sources go into a content folder, and rewrites land in
// the save root, which is searched first. The two are separate files, so a test can compare the
// output with an untouched source, and a second run on the same name reads the earlier rewrite.
class GuiLocalizationTest : public LocalFileSystemTest {
protected:
	GuiLocalizationTest() : LocalFileSystemTest("localize") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// The engine and kaLib each hold a file system pointer. Both are remembered before being
		// redirected to fsl, so that TearDown can put them back.
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		// The save root has to be mounted before the content folder. AddContentFolder appends to
		// the end of the search chain, and this order is what makes a rewritten file hide its
		// source.
		save = MountSaveRoot("base");
		AddContentFolder("base");
		kaFileSystemLocal::fs_game.SetString("");
		// The command tests depend on this value: with 1 the table is strings/english001.lang and
		// new keys start at #str_100000.
		com_product_lang_ext.SetInteger(1);
	}

	void TearDown() override {
		fsl.ClearSearchChain();
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	// A read-only game folder searched after the save root, as shipped content would be.
	void AddContentFolder(const char *gameDir) {
		std::filesystem::create_directories(root + "/content/" + gameDir);
		// The node and its directory are handed to the search chain, and the fixture keeps no
		// pointer to them. A file is looked up as path, then gameDir, then the relative name,
		// which is the layout Content writes.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = (root + "/content").c_str();
		node->dir->gameDir = gameDir;
		fsl.AppendSearchNode(node);
	}

	// Returns the path of the written file, so a test can read the source again without going
	// through the search chain.
	std::string Content(const std::string &relative, const std::string &text, const char *gameDir = "base") {
		return tmp.Write("content/" + std::string(gameDir) + "/" + relative, text);
	}
	// Reads straight from the save root and not through the search chain, so an unprocessed
	// content file cannot pass for a rewritten one.
	std::string Saved(const std::string &relative) { return ReadFileBytes(save + "/base/" + relative); }
	bool SavedExists(const std::string &relative) { return std::filesystem::exists(save + "/base/" + relative); }

	// Calls the command handler directly, without the command system. The line still begins with
	// the command name, because the handler counts its arguments from there.
	void Command(const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		Com_LocalizeGuis_f(args);
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

TEST_F(GuiLocalizationTest, RewritesFixtureGuiAndCollectsItsTexts) {
	Content("guis/menu.gui", Fixture("menu.gui"));
	kaLangDict dict;
	commonLocal.LocalizeGui("guis/menu.gui", dict);

	EXPECT_EQ(Saved("guis/menu.gui"), Fixture("menu.expected.gui"));
	// Values are stored as read: escapes resolved, so a tab or quote is the character itself.
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"#str_100000", "Start Game"},
		{"#str_100001", "Easy;Hard"},
		{"#str_100002", "Press\tFire"},
		{"#str_100003", "Say \"hi\""},
	};
	// Has to be an ASSERT: the loop below indexes expected by position, and a longer dictionary
	// would read past its end. Comparing by position also checks that keys are handed out in file
	// order.
	ASSERT_EQ(dict.GetNumKeyVals(), static_cast<int>(expected.size()));
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		EXPECT_EQ(dict.GetKeyVal(i)->key.c_str(), expected[i].first);
		EXPECT_EQ(dict.GetKeyVal(i)->value.c_str(), expected[i].second);
	}
	EXPECT_NE(Common().Output().find("Processing guis/menu.gui\n"), std::string::npos);
}

// Texts that must survive the rewrite: written values have to read back as the same text.
TEST_F(GuiLocalizationTest, WrittenStringsReadBackUnchanged) {
	// The strings are C++ literals, so \\t is a backslash and a t in the file. A carriage return
	// escape comes back as \n, a keyword followed by a number is left alone, and two strings
	// joined by a backslash become one text with one key.
	const struct {
		const char *source;
		const char *expected;
	} cases[] = {
		{"comment \"a\\tb\\nc\"", "comment \"a\\tb\\nc\""},
		{"comment \"cr\\rx\"", "comment \"cr\\nx\""},
		{"name \"say \\\"x\\\"\"", "name \"say \\\"x\\\"\""},
		{"name \"line\\nbreak\"", "name \"line\\nbreak\""},
		{"text 5 comment 7", "text 5 comment 7"},
		{"gui::text \"#str_07133\"", "gui::text \"#str_07133\""},
		{"visible 'ab' + 1.5", "visible 'ab' + 1.5"},
		{"text \"x\" \\\n \"y\"", "text \"#str_100000\""},
		{"// only a comment\n", "// only a comment\n"},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.source);
		// A file of its own each time: the rewrite in the save root is found before the content.
		const std::string name = "guis/case" + std::to_string(n++) + ".gui";
		Content(name, c.source);
		// A new dictionary for each case restarts the numbering, which is why the joined strings
		// get #str_100000 whatever cases came before.
		kaLangDict dict;
		commonLocal.LocalizeGui(name.c_str(), dict);
		EXPECT_EQ(Saved(name), c.expected);
	}
}

// Rewriting a rewritten file changes nothing: every text is a key by then. A rejected escape leaves
// a zero byte in a string that the rewrite drops, so the decision must be made on what is written.
TEST_F(GuiLocalizationTest, SecondRewriteChangesNothing) {
	const char *sources[] = {
		"w\"a\\w\"\"\\00text\"\"a\\w\"\"\\00text\" }",
		"\"te\\qxt\" \"Hello\" comment \"c\\0omment\" \"x\"",
		"windowDef W { text \"Hi\" choices \"a;b\" gui::text \"There\" }",
	};
	int n = 0;
	for (const char *source : sources) {
		SCOPED_TRACE(source);
		const std::string name = "guis/twice" + std::to_string(n++) + ".gui";
		Content(name, source);
		kaLangDict dict;
		commonLocal.LocalizeGui(name.c_str(), dict);
		const std::string once = Saved(name);
		// This call reads the rewrite, since the save root is searched first. The dictionary is
		// kept from the first call, so a text wrongly taken as new would get another key and show
		// up as a difference.
		commonLocal.LocalizeGui(name.c_str(), dict);
		EXPECT_EQ(Saved(name), once);
	}
}

// The lexer stops at the unterminated string on the second line. What was rewritten before it is
// kept and the remainder is copied as it stands, so "Later" keeps its text although it follows a
// text keyword.
TEST_F(GuiLocalizationTest, RestOfFileKeptWhenTheLexerGivesUp) {
	Content("guis/broken.gui", "text \"Hello\"\nname \"unterminated\nwindowDef After { text \"Later\" }\n");
	kaLangDict dict;
	commonLocal.LocalizeGui("guis/broken.gui", dict);
	EXPECT_EQ(Saved("guis/broken.gui"),
	          "text \"#str_100000\"\nname \"unterminated\nwindowDef After { text \"Later\" }\n");
	EXPECT_FALSE(Common().warnings.empty());
}

TEST_F(GuiLocalizationTest, LargeFileIsWrittenWhole) {
	std::string source;
	std::string expected;
	// Each line has a different text, so the keys rise by one per line, from #str_100000 to
	// #str_111999. A lost or repeated piece of output would break the comparison.
	for (int i = 0; i < 12000; i++) {
		const std::string text = "Line number " + std::to_string(i);
		source += "windowDef w { text \"" + text + "\" rect 0, 0, 10, 10 }\n";
		expected += "windowDef w { text \"#str_" + std::to_string(100000 + i) + "\" rect 0, 0, 10, 10 }\n";
	}
	// Guards the purpose of the test: if the generated lines were shortened, it could pass without
	// a large file ever being written.
	ASSERT_GT(source.size(), 400000u);
	Content("guis/big.gui", source);
	kaLangDict dict;
	commonLocal.LocalizeGui("guis/big.gui", dict);
	EXPECT_EQ(Saved("guis/big.gui"), expected);
}

// Even the "Processing" line is absent for these two files, so the source must be found and have
// content before anything is printed.
TEST_F(GuiLocalizationTest, MissingOrEmptyFileIsSkippedSilently) {
	Content("guis/empty.gui", "");
	kaLangDict dict;
	commonLocal.LocalizeGui("guis/missing.gui", dict);
	commonLocal.LocalizeGui("guis/empty.gui", dict);
	EXPECT_FALSE(SavedExists("guis/missing.gui"));
	EXPECT_FALSE(SavedExists("guis/empty.gui"));
	EXPECT_TRUE(Common().prints.empty());
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(GuiLocalizationTest, UnwritableOutputWarnsAndKeepsSource) {
	const std::string source = "text \"Hello\"\n";
	const std::string path = Content("guis/menu.gui", source);
	// A folder where the output file belongs cannot be opened as a file.
	std::filesystem::create_directories(save + "/base/guis/menu.gui");
	kaLangDict dict;
	commonLocal.LocalizeGui("guis/menu.gui", dict);
	EXPECT_FALSE(Common().warnings.empty());
	// Reads the content path, not the save path, because the save path is now a folder.
	EXPECT_EQ(ReadFileBytes(path), source);
}

// "Start Game" is in the table already and reuses #str_100000. "New" gets #str_100008, one past
// the highest key in the table, and the gap from 100001 to 100006 is not filled.
TEST_F(GuiLocalizationTest, CommandUsesAndExtendsTheStringTable) {
	tmp.Write("save/base/strings/english001.lang",
	          "{\n\t\"#str_100000\"\t\"Start Game\"\n\t\"#str_100007\"\t\"Other\"\n}\n");
	Content("guis/menu.gui", "text \"Start Game\" text \"New\"\n");
	Command("localizeGuis guis/menu.gui");

	EXPECT_EQ(Saved("guis/menu.gui"), "text \"#str_100000\" text \"#str_100008\"\n");
	kaLangDict saved;
	ASSERT_TRUE(saved.Load("strings/english001.lang"));
	EXPECT_STREQ(saved.FindString("#str_100007"), "Other");
	EXPECT_STREQ(saved.FindString("#str_100008"), "New");
}

// The extension number picks both the file and the key range: 2 gives english002.lang and a first
// key of 2 * 100000. A choices list such as "A;B" is one text with one key.
TEST_F(GuiLocalizationTest, CommandStartsNewTableAtTheExtensionBase) {
	com_product_lang_ext.SetInteger(2);
	Content("guis/menu.gui", "text \"Hello\" choices \"A;B\"\n");
	Command("localizeGuis guis/menu.gui");

	EXPECT_EQ(Saved("guis/menu.gui"), "text \"#str_200000\" choices \"#str_200001\"\n");
	kaLangDict saved;
	ASSERT_TRUE(saved.Load("strings/english002.lang"));
	EXPECT_STREQ(saved.FindString("#str_200000"), "Hello");
	EXPECT_STREQ(saved.FindString("#str_200001"), "A;B");
}

// The walk enters subfolders and matches extensions without regard to case, as b.GUI shows. With
// no game folder set, .pd files come from rkxp, so the one under base is left out and the table
// ends with three entries.
TEST_F(GuiLocalizationTest, CommandAllWalksGuisAndPdFiles) {
	AddContentFolder("rkxp");
	Content("guis/a.gui", "text \"Alpha\"\n");
	Content("guis/sub/b.GUI", "text \"Beta\"\n");
	Content("guis/skip.pd", "text \"Not this\"\n");
	Content("guis/p.pd", "text \"Pad\"\n", "rkxp");
	Command("localizeGuis ALL");

	kaLangDict saved;
	ASSERT_TRUE(saved.Load("strings/english001.lang"));
	EXPECT_EQ(saved.GetNumKeyVals(), 3);
	// Each file now names, in place of its text, a key the saved table maps back to that text.
	const auto TextOf = [&](const char *file) {
		const std::string rewritten = Saved(file);
		kaLexer src(rewritten.c_str(), static_cast<int>(rewritten.size()), file);
		kaToken key;
		EXPECT_TRUE(src.ExpectTokenString("text"));
		EXPECT_TRUE(src.ReadToken(&key));
		EXPECT_EQ(key.Cmpn("#str_", 5), 0);
		return std::string(saved.GetString(key.c_str()));
	};
	EXPECT_EQ(TextOf("guis/a.gui"), "Alpha");
	EXPECT_EQ(TextOf("guis/sub/b.GUI"), "Beta");
	// Written below the active game folder, like every save-path file.
	EXPECT_EQ(TextOf("guis/p.pd"), "Pad");
	EXPECT_FALSE(SavedExists("guis/skip.pd"));
}

TEST_F(GuiLocalizationTest, CommandAllKeepsToTheGameFolder) {
	AddContentFolder("mymod");
	Content("guis/base.gui", "text \"Base\"\n");
	Content("guis/mod.gui", "text \"Mod\"\n", "mymod");
	Content("guis/mod.pd", "text \"Mod pad\"\n", "mymod");
	kaFileSystemLocal::fs_game.SetString("mymod");
	Command("localizeGuis all");

	EXPECT_FALSE(SavedExists("guis/base.gui"));
	EXPECT_EQ(Saved("guis/mod.gui"), "text \"#str_100000\"\n");
	EXPECT_EQ(Saved("guis/mod.pd"), "text \"#str_100001\"\n");
}

// The command takes exactly one argument. Output is cleared for each line so that the usage text
// is compared on its own, and no table may be written on this path.
TEST_F(GuiLocalizationTest, CommandWithWrongArgumentsPrintsUsage) {
	for (const char *line : {"localizeGuis", "localizeGuis a b"}) {
		Common().Clear();
		Command(line);
		EXPECT_EQ(Common().Output(), "Usage: localizeGuis <all | gui>\n");
	}
	EXPECT_FALSE(SavedExists("strings/english001.lang"));
}

TEST_F(GuiLocalizationTest, GetFileListIsDepthFirstAndSkipsLinkedFolders) {
	const std::string tree = root + "/tree";
	tmp.Write("tree/a/b/x.map", "");
	tmp.Write("tree/a/y.MAP", "");
	tmp.Write("tree/a/notes.txt", "");
	tmp.Write("tree/c.map", "");
	tmp.Write("tree/d/e/f.map", "");
	// A link back up the tree would loop the walk for ever; a linked file is an ordinary entry.
	ASSERT_EQ(symlink("..", (tree + "/a/loop").c_str()), 0);
	// alias points to a sibling folder and would not loop, but following it would list f.map a
	// second time.
	ASSERT_EQ(symlink((tree + "/d").c_str(), (tree + "/a/alias").c_str()), 0);
	ASSERT_EQ(symlink((tree + "/c.map").c_str(), (tree + "/a/linked.map").c_str()), 0);

	kaList<kaStr> list;
	list.Append("kept");
	GetFileList(tree.c_str(), ".map", list);

	// At each level subfolders come before files, and names are sorted, so c.map is last although
	// it sits at the top. "kept" shows that results are appended to the caller's list.
	const std::vector<std::string> expected = {
		"kept", tree + "/a/b/x.map", tree + "/a/linked.map", tree + "/a/y.MAP", tree + "/d/e/f.map", tree + "/c.map",
	};
	std::vector<std::string> got;
	for (const kaStr &s : list) {
		got.push_back(s.c_str());
	}
	EXPECT_EQ(got, expected);

	kaList<kaStr> none;
	GetFileList((root + "/absent").c_str(), ".map", none);
	EXPECT_EQ(none.Num(), 0);
}

// The exclude list is matched with case, so "Player" is refused and "player" accepted. A key
// anywhere in the value refuses it, as do numbers, a gui:: prefix and a path. An empty value is
// accepted, and the parameter name makes no difference.
TEST(GuiParmTest, DecidesWhichValuesToLocalize) {
	kaList<kaStr> exclude;
	exclude.Append("Player");
	const struct {
		const char *value;
		bool localize;
	} cases[] = {
		{"Open the door", true},
		{"#str_100000", false},
		{"see #str_5 here", false},
		{"42", false},
		{"-3.5", false},
		{"gui::name", false},
		{"textures/wall", false},
		{"Player", false},
		{"player", true},
		{"", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		EXPECT_EQ(TestGuiParm("anything", c.value, exclude), c.localize);
		EXPECT_EQ(TestGuiParm("text", c.value, exclude), c.localize);
	}
}

TEST_F(GuiLocalizationTest, MapLocalizeDataReadsBlocksAndLaterBlocksWin) {
	// The second mapA block replaces the first instead of adding to it, so there are four entries
	// from five blocks. A quoted "}" is a text and does not end the block, and the end of the file
	// closes the last one.
	Content("map_localize.cfg", "// words\n"
	                            "mapA { \"Hello\" \"World\" }\n"
	                            "\"maps/b\" { One two }\n"
	                            "mapA { \"Again\" \"}\" }\n"
	                            "broken \"x\" \"y\" }\n"
	                            "last { \"tail\"\n");
	kaHashTable<kaList<kaStr>> table;
	LoadMapLocalizeData(table);

	const auto Texts = [&](const char *name) {
		std::vector<std::string> out;
		kaList<kaStr> *list = nullptr;
		// An unknown name yields an empty vector, so a lost block shows as a failed comparison and
		// not as a null list being read.
		if (table.Get(name, &list)) {
			for (const kaStr &s : *list) {
				out.push_back(s.c_str());
			}
		}
		return out;
	};
	EXPECT_EQ(table.Num(), 4);
	EXPECT_EQ(Texts("mapA"), (std::vector<std::string>{"Again", "}"}));
	EXPECT_EQ(Texts("maps/b"), (std::vector<std::string>{"One", "two"}));
	// The missing brace is reported; the token read in its place is lost, the rest is kept.
	EXPECT_EQ(Texts("broken"), (std::vector<std::string>{"y"}));
	EXPECT_EQ(Texts("last"), (std::vector<std::string>{"tail"}));
	EXPECT_FALSE(Common().warnings.empty());
}

// Loading adds to whatever the table holds; without a file, entries from before must still be
// there.
TEST_F(GuiLocalizationTest, MapLocalizeDataMissingFileLeavesTable) {
	kaHashTable<kaList<kaStr>> table;
	kaList<kaStr> kept;
	kept.Append("x");
	table.Put("old", kept);
	LoadMapLocalizeData(table);
	EXPECT_EQ(table.Num(), 1);
	EXPECT_TRUE(table.Get("old"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
