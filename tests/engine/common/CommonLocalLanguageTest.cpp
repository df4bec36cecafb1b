// Choosing the language and building the language table from the layered game folders.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "ui/retained/RetainedUI.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds string files in scratch folders, runs commonLocal.InitLanguageDict over them, and checks
// three results: the value left in sys_lang, the selection messages printed and the texts in the
// language table. The fixture puts a probing file system behind both global file system pointers
// and empties the locale variables, so the machine's own language cannot sway a result. A test
// must mount its folders before the call, because the files are found through the search chain.
// The table, the cvars, the command line and the environment belong to the process, so they are
// reset between tests and, where rows would affect each other, between rows.
const char *const localeVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Notes whether file loading was allowed when the string files were listed.
class ProbeFileSystem : public kaFileSystemLocal {
public:
	// Records the loading permission at the moment of the listing, then lets the real file system
	// do the work. A check made after the command has finished could not see a permission that was
	// raised and put back.
	kaFileList *ListFilesTree(const char *relativePath, const char *extension, bool sort,
	                          const char *gameDir) override {
		listedWhileAllowed.push_back(GetIsFileLoadingAllowed());
		return kaFileSystemLocal::ListFilesTree(relativePath, extension, sort, gameDir);
	}
	std::vector<bool> listedWhileAllowed;
};

// One string file holding the given keys and texts.
std::string LangFile(const std::map<std::string, std::string> &texts) {
	std::string out = "// string table\n{\n";
	// The map hands out keys in sorted order, whatever order the caller wrote. Keys and texts go
	// in unescaped, so a quote or backslash in one would change the file's syntax.
	for (const auto &[key, value] : texts) {
		out += "\t\"" + key + "\"\t\"" + value + "\"\n";
	}
	return out + "}\n";
}

// Saves the process-wide state in SetUp and puts it back in TearDown. Tests write files under tmp,
// mount the folders, and read results through SelectionOutput and Text.
class CommonLocalLanguageTest : public LibTest {
protected:
	CommonLocalLanguageTest() : tmp("lang") {}

	void SetUp() override {
		kaCVar::RegisterStaticVars();
		ASSERT_FALSE(tmp.Path().empty());
		for (const char *name : localeVariables) {
			const char *value = getenv(name);
			// A variable that was not set gets no entry, so TearDown can tell it from one set to
			// an empty string and unset it again.
			if (value != nullptr) {
				savedEnvironment[name] = value;
			}
			unsetenv(name);
		}
		Com_ClearCommandLine();
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		// The engine and the library each hold their own file system pointer; both must lead to
		// the probe and both are restored.
		kaLib::fileSystem = &fsl;
		kaFileSystemLocal::fs_savepath.SetString(tmp.Path().c_str());
		kaFileSystemLocal::fs_game.SetString("");
		kaFileSystemLocal::fs_game_base.SetString("");
	}

	void TearDown() override {
		Com_ClearCommandLine();
		// The search nodes name folders under tmp, so the chain is emptied while that folder and
		// fsl still exist.
		fsl.ClearSearchChain();
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		for (const char *name : localeVariables) {
			const auto saved = savedEnvironment.find(name);
			if (saved != savedEnvironment.end()) {
				setenv(name, saved->second.c_str(), 1);
			} else {
				unsetenv(name);
			}
		}
	}

	// The game folders below the scratch folder, searched in the order given.
	void Mount(std::vector<const char *> gameDirs) {
		for (const char *gameDir : gameDirs) {
			searchNode_t *node = new searchNode_t;
			node->dir = new directory_t;
			node->dir->path = tmp.Path().c_str();
			node->dir->gameDir = gameDir;
			fsl.AppendSearchNode(node);
		}
		// The first folder is the one searched first and becomes the active game folder. The list
		// must not be empty, since front() needs an element.
		fsl.SetActiveGameDir(gameDirs.front());
	}

	// The selection messages printed, without the loader's own lines.
	std::string SelectionOutput() {
		std::string out;
		for (const std::string &line : Common().prints) {
			// rfind with position 0 can match only at the start of the line, so this is a prefix
			// test.
			if (line.rfind("Selecting", 0) == 0 || line.rfind("Language pack", 0) == 0 ||
			    line.rfind("No language files", 0) == 0) {
				out += line;
			}
		}
		return out;
	}

	// Gives null for a key the table lacks, which the layering test relies on.
	const char *Text(const char *key) { return commonLocal.GetLanguageDict()->FindString(key); }

	// Declared first and so destroyed last: the scratch folder outlives the file system that
	// searches it.
	ScopedTempDir tmp;
	ScopedConsoleSystems console;
	ProbeFileSystem fsl;
	std::map<std::string, std::string> savedEnvironment;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

// One row of the selection test: the state before InitLanguageDict, its two arguments, and the
// expected outcome.
struct selectionCase_t {
	const char *name;
	const char *sysLang;     // value before the call
	const char *commandLine; // "+set sys_lang" value, or null
	bool reapply;
	bool preferOS;
	// Locale variables not listed here stay unset for the row.
	std::vector<std::pair<const char *, const char *>> environment;
	std::vector<const char *> files; // below tzbase/strings/
	const char *chosen;
	// Exact selection text; an empty string means the choice must be made without a message.
	const char *printed;
};

TEST_F(CommonLocalLanguageTest, ChoosesTheLanguageFromSettingCommandLineLocaleAndInstalledStrings) {
	// With "fr_FR:de" and only English and German installed, fr_FR finds no French, de finds
	// German, and German replaces the available English because preferOS is true. A request that
	// is not installed consults the locale even when preferOS is false: Russian with pl_PL.UTF-8
	// gives Polish. Without a usable locale English is next, then the first language in the list.
	const selectionCase_t cases[] = {
		{"available request kept without asking the locale", "german", nullptr, false, false,
		 {{"LANGUAGE", "fr"}}, {"english_main.lang", "german_main.lang", "french_main.lang"}, "german", ""},
		{"locale list picks its first available language", "english", nullptr, true, true,
		 {{"LANGUAGE", "fr_FR:de"}}, {"english_main.lang", "french_main.lang", "german_main.lang"}, "french",
		 "Selecting startup language 'french' from OS preference and available language packs (english, french, "
		 "german)\n"},
		{"locale list falls through to its second language", "english", nullptr, true, true,
		 {{"LANGUAGE", "fr_FR:de"}}, {"english_main.lang", "german_main.lang"}, "german",
		 "Selecting startup language 'german' from OS preference and available language packs (english, german)\n"},
		{"no preferred language available keeps the request quietly", "english", nullptr, true, true,
		 {{"LANGUAGE", "fr_FR:de"}}, {"english_main.lang", "italian_main.lang"}, "english", ""},
		{"command line keeps the locale out", "english", "italian", true, true, {{"LANGUAGE", "fr"}},
		 {"english_main.lang", "french_main.lang", "italian_main.lang"}, "italian", ""},
		{"missing request takes the locale's language", "russian", nullptr, false, false,
		 {{"LANG", "pl_PL.UTF-8"}}, {"english_main.lang", "polish_main.lang"}, "polish",
		 "Language pack for sys_lang 'russian' is not available; using OS-preferred 'polish' from available "
		 "language packs (english, polish)\n"},
		{"missing request falls back to english", "russian", nullptr, false, false, {},
		 {"english_main.lang", "polish_main.lang"}, "english",
		 "Language pack for sys_lang 'russian' is not available; using 'english' from available language packs "
		 "(english, polish)\n"},
		{"missing request and no english take the first available", "russian", nullptr, false, false, {},
		 {"german_main.lang", "polish_main.lang"}, "german",
		 "Language pack for sys_lang 'russian' is not available; using 'german' from available language packs "
		 "(german, polish)\n"},
		{"C and POSIX add nothing, pt_BR.UTF-8 is brazilian", "english", nullptr, true, true,
		 {{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "pt_BR.UTF-8"}},
		 {"brazilian_main.lang", "english_main.lang"}, "brazilian",
		 "Selecting startup language 'brazilian' from OS preference and available language packs (brazilian, "
		 "english)\n"},
		{"jp is japanese, tokens split at semicolons", "english", nullptr, true, true, {{"LANGUAGE", " jp ;ko"}},
		 {"english_main.lang", "japanese_main.lang", "korean_main.lang"}, "japanese",
		 "Selecting startup language 'japanese' from OS preference and available language packs (english, "
		 "japanese, korean)\n"},
		{"LC_ALL before LANG, empty LANGUAGE skipped", "english", nullptr, true, true,
		 {{"LANGUAGE", ""}, {"LC_ALL", "de_DE@euro"}, {"LANG", "fr_FR"}},
		 {"english_main.lang", "french_main.lang", "german_main.lang"}, "german",
		 "Selecting startup language 'german' from OS preference and available language packs (english, french, "
		 "german)\n"},
		{"file names without a language give no languages", "german", nullptr, false, true, {{"LANG", "fr"}},
		 {"english.lang", "_german.lang", "klingon_main.lang"}, "english",
		 "No language files found for sys_lang 'german'; falling back to English\n"},
	};
	for (const selectionCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh folder per row keeps the files of one row from counting as installed languages
		// in the next.
		ScopedTempDir folder("lang-case");
		for (const char *file : c.files) {
			folder.Write(std::string("tzbase/strings/") + file, LangFile({{"#str_100000", file}}));
		}
		// Mounted by hand because Mount points at tmp, while this row's files lie in its own
		// folder.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = folder.Path().c_str();
		node->dir->gameDir = "tzbase";
		fsl.AppendSearchNode(node);
		for (const auto &[name, value] : c.environment) {
			setenv(name, value, 1);
		}
		// A "+set sys_lang" left from an earlier row would keep the locale out of this one.
		Com_ClearCommandLine();
		if (c.commandLine != nullptr) {
			const char *argv[] = {"+set", "sys_lang", c.commandLine};
			Com_ParseCommandLine(3, argv);
		}
		// Set after the command line is parsed, so in the Italian row the cvar still says English
		// when the call starts and the call itself must apply the command line's value.
		cvarSystem->SetCVarString("sys_lang", c.sysLang);
		Common().Clear();

		commonLocal.InitLanguageDict(c.reapply, c.preferOS);

		EXPECT_STREQ(cvarSystem->GetCVarString("sys_lang"), c.chosen);
		EXPECT_EQ(SelectionOutput(), c.printed);
		// Done before the folder goes out of scope at the end of the row, so no node outlives it.
		fsl.ClearSearchChain();
		for (const char *name : localeVariables) {
			unsetenv(name);
		}
	}
}

// The wanted name is trimmed and compared without case, and must come right after "strings/". It
// is a plain prefix, so germanic.lang stays, while sub/german.lang and the file outside strings/
// go. The list is edited in place and not sorted: german_b stays ahead of German_a.
TEST_F(CommonLocalLanguageTest, FilterKeepsOnlyTheLanguagesFilesInOrder) {
	kaList<kaStr> list;
	for (const char *name : {"strings/german_b.lang", "strings/english_a.lang", "strings/German_a.lang",
	                         "strings/germanic.lang", "strings/sub/german.lang", "german_x.lang"}) {
		list.Append(kaStr(name));
	}
	commonLocal.FilterLangList(list, " GERMAN\r\n");
	// Stops the test here on a wrong count, as the lines below index three entries.
	ASSERT_EQ(list.Num(), 3);
	EXPECT_STREQ(list[0].c_str(), "strings/german_b.lang");
	EXPECT_STREQ(list[1].c_str(), "strings/German_a.lang");
	EXPECT_STREQ(list[2].c_str(), "strings/germanic.lang");
}

struct layerCase_t {
	const char *name;
	const char *game;
	const char *gameBase;
	std::vector<const char *> searchOrder;
	// Leaving out #str_100004 means the key must be missing from the table, not merely unchecked.
	std::map<std::string, std::string> expected;
};

// Follow #str_100003 in the first row: "base three", then "vlq three", then "mod three", which
// stays because the German file has no such key. Only #str_100001 is translated. The search order
// runs from highest priority to lowest, the reverse of the order in which texts override each
// other.
TEST_F(CommonLocalLanguageTest, TranslationLoadsOverEnglishAndLaterFoldersOverEarlierOnes) {
	tmp.Write("tzbase/strings/english_main.lang", LangFile({{"#str_100001", "base one"},
	                                                         {"#str_100002", "base two"},
	                                                         {"#str_100003", "base three"},
	                                                         {"#str_100004", "base four"}}));
	tmp.Write("basevlq/strings/english_main.lang",
	          LangFile({{"#str_100002", "vlq two"}, {"#str_100003", "vlq three"}}));
	tmp.Write("mymod/strings/english_main.lang", LangFile({{"#str_100003", "mod three"}}));
	tmp.Write("modbase/strings/english_main.lang", LangFile({{"#str_100004", "modbase four"}}));
	tmp.Write("tzbase/strings/german_main.lang", LangFile({{"#str_100001", "Basis eins"}}));

	const layerCase_t cases[] = {
		{"mod over its base over basevlq over tzbase", "mymod", "modbase",
		 {"mymod", "modbase", "basevlq", "tzbase"},
		 {{"#str_100001", "Basis eins"}, {"#str_100002", "vlq two"}, {"#str_100003", "mod three"},
		  {"#str_100004", "modbase four"}}},
		{"mod without the file: its base takes the mod's place", "othermod", "modbase",
		 {"othermod", "modbase", "basevlq", "tzbase"},
		 {{"#str_100001", "Basis eins"}, {"#str_100002", "vlq two"}, {"#str_100003", "vlq three"},
		  {"#str_100004", "modbase four"}}},
		{"no mod: the copy found first only", "basevlq", "", {"basevlq", "tzbase"},
		 {{"#str_100001", "Basis eins"}, {"#str_100002", "vlq two"}, {"#str_100003", "vlq three"}}},
	};
	for (const layerCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		Mount(c.searchOrder);
		kaFileSystemLocal::fs_game.SetString(c.game);
		kaFileSystemLocal::fs_game_base.SetString(c.gameBase);
		cvarSystem->SetCVarString("sys_lang", "german");

		commonLocal.InitLanguageDict(false, false);

		EXPECT_STREQ(cvarSystem->GetCVarString("sys_lang"), "german");
		for (const auto &[key, value] : c.expected) {
			EXPECT_STREQ(Text(key.c_str()), value.c_str()) << key;
		}
		// The tzbase copy would supply "base four", and the row before left "modbase four" in the
		// table. Null therefore shows both that only the first English copy was loaded and that
		// the rebuild dropped old strings.
		if (c.expected.count("#str_100004") == 0) {
			EXPECT_EQ(Text("#str_100004"), nullptr);
		}
		fsl.ClearSearchChain();
	}
}

TEST_F(CommonLocalLanguageTest, ReloadTellsTheInterfaceOnlyWhenTheTableChanged) {
	Mount({"tzbase"});
	tmp.Write("tzbase/strings/english_main.lang", LangFile({{"#str_100001", "one"}}));
	tmp.Write("tzbase/strings/german_main.lang", LangFile({{"#str_100001", "eins"}}));
	Com_InitCommands();
	// Refused beforehand, so the reload has to raise the permission itself and then return it to
	// false.
	fsl.SetIsFileLoadingAllowed(false);
	// The revision counts on through the whole process, so the checks compare with this starting
	// value.
	const uint64_t start = RetainedUI_LanguageRevision();

	commonLocal.InitLanguageDict(true, false);
	EXPECT_EQ(RetainedUI_LanguageRevision(), start + 1) << "the first build always tells";

	// CMD_EXEC_NOW runs the command before returning, so the next line already sees its effect.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadLanguage");
	EXPECT_EQ(RetainedUI_LanguageRevision(), start + 1) << "same strings, same language";
	// Entry 0 comes from the direct call above, entry 1 from the reload; the count must hold
	// before entry 1 is read.
	ASSERT_EQ(fsl.listedWhileAllowed.size(), 2u);
	EXPECT_TRUE(fsl.listedWhileAllowed[1]);
	EXPECT_FALSE(fsl.GetIsFileLoadingAllowed()) << "the previous permission comes back";

	// Same key, new text: the number of strings is unchanged, so the change shows only when the
	// texts are compared.
	tmp.Write("tzbase/strings/english_main.lang", LangFile({{"#str_100001", "one!"}}));
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadLanguage");
	EXPECT_EQ(RetainedUI_LanguageRevision(), start + 2);
	EXPECT_STREQ(Text("#str_100001"), "one!");

	// Switching the language tells too.
	cvarSystem->SetCVarString("sys_lang", "german");
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "reloadLanguage");
	EXPECT_EQ(RetainedUI_LanguageRevision(), start + 3);
	EXPECT_STREQ(Text("#str_100001"), "eins");
}

} // namespace

// Polish is present both as an archive and as a string file, yet is listed once and ahead of
// English. English is still chosen, since the fallback prefers it over the first entry in the
// list.
TEST_F(CommonLocalLanguageTest, InstalledLanguageArchivesComeBeforeTheStringFilesLanguages) {
	tmp.Write("tzbase/strings/english_main.lang", LangFile({{"#str_100000", "english"}}));
	tmp.Write("tzbase/strings/polish_main.lang", LangFile({{"#str_100000", "polish"}}));
	Mount({"tzbase"});
	// Only where the archive lies counts; it is not opened.
	searchNode_t *node = new searchNode_t;
	node->pack = new pack_t;
	// The language is taken from the archive's file name, here the part after "zpak_".
	node->pack->osPath = (tmp.Path() + "/tzbase/zpak_polish.pk4").c_str();
	fsl.AppendSearchNode(node);
	// Russian has neither archive nor string file, which forces the fallback and the message that
	// shows the list order.
	cvarSystem->SetCVarString("sys_lang", "russian");
	Common().Clear();

	commonLocal.InitLanguageDict(false, false);

	EXPECT_STREQ(cvarSystem->GetCVarString("sys_lang"), "english");
	EXPECT_EQ(SelectionOutput(), "Language pack for sys_lang 'russian' is not available; using 'english' from available "
	                             "language packs (polish, english)\n");
}

}  // namespace VELMOR_FILE_SCOPE
