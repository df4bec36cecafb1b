/*
 * Runs declaration console commands against small source trees and compares the captured output
 * with exact text. A test puts its files in place first and then calls Init, whose scan turns them
 * into records, so a file changed later shows up only after one of the reload commands. Commands
 * go through cmdSystem the way a typed line does, while Record looks at the resulting state
 * directly and answers null for a name that has no record. The later tests cover name completion
 * and the fingerprint file, which is read back from disk.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/hash/MD5.h"
#include "lib/text/CmdArgs.h"
#include "support/DeclFixture.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class DeclCommandsTest : public DeclFixture {
protected:
	// Runs one console line now and answers what it printed.
	std::string Run(const char *line) {
		// Cleared first, so that the answer holds this line's output and nothing from Init or
		// earlier commands.
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}
};

// Kept at file scope because the completion callback is a plain function taking just the string.
// It keeps growing until a test clears it, so each query needs a clear before it.
std::vector<std::string> completions;
void Collect(const char *s) {
	completions.push_back(s);
}

// The four records get indices 0 to 3 and one state each. In the listing "*" marks a record
// referenced this level, "." one referenced at some time but not this level, and "D" a defaulted
// one; m/unparsed has no mark at all.
TEST_F(DeclCommandsTest, ListsSelectByArgumentAndMarkReferencesAndDefaults) {
	Put("materials/a.mtr", "m/parsed { }\nm/unparsed { }\nm/ever { }\n");
	declManagerLocal.Init();
	Run("touch material m/parsed");
	// Created by the touch; a retained name with a bad suffix has no built-in text, so it is defaulted.
	Run("touch material _retainedlayer/nofile");
	// Ever referenced, but no longer this level.
	declManagerLocal.FindType(DECL_MATERIAL, "m/ever");
	// FindType has just marked the record for this level. Clearing the flag by hand stands for a
	// level change, and the mark that it was ever referenced stays.
	Record(DECL_MATERIAL, "m/ever")->referencedThisLevel = false;

	// Without an argument just the current level's records are listed, 2 of 4. "ever" adds index
	// 2, and "all", matched without regard to case, adds index 1 as well. The total behind "of" is
	// the type's full count in each case.
	const struct {
		const char *line;
		const char *expected;
	} cases[] = {
	    {"listMaterials", "--------------------\n"
	                      "*    0: m/parsed\n"
	                      "*D   3: _retainedlayer/nofile\n"
	                      "--------------------\n"
	                      "2 of 4 material\n"},
	    {"listMaterials ever", "--------------------\n"
	                           "*    0: m/parsed\n"
	                           ".    2: m/ever\n"
	                           "*D   3: _retainedlayer/nofile\n"
	                           "--------------------\n"
	                           "3 of 4 material\n"},
	    {"listMaterials ALL", "--------------------\n"
	                          "*    0: m/parsed\n"
	                          "     1: m/unparsed\n"
	                          ".    2: m/ever\n"
	                          "*D   3: _retainedlayer/nofile\n"
	                          "--------------------\n"
	                          "4 of 4 material\n"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Run(c.line), c.expected) << c.line;
	}
}

// The printed text is the stored body, so the leading comment and the name are absent from it.
// Looking a record up for printing neither parses nor references it, which the two state lines
// confirm.
TEST_F(DeclCommandsTest, PrintShowsSourceTextAndStateAndCreatesNothing) {
	Put("materials/a.mtr", "// first\nm/one\n{\n\tmap x\n}\n");
	declManagerLocal.Init();
	EXPECT_EQ(Run("printMaterial m/one"), "material m/one:\n"
	                                      "source: materials/a.mtr:" +
	                                          std::to_string(Record(DECL_MATERIAL, "m/one")->GetLineNum()) +
	                                          "\n"
	                                          "----------\n"
	                                      "{\n\tmap x\n}\n"
	                                      "----------\n"
	                                      "Unparsed.\n"
	                                      "Never referenced.\n"
	                                      // the material's own print: no registers, then its blank line
	                                      "\n");

	// Unlike touch, a print of an unknown name must not make an implicit record, so the count is
	// compared before and after.
	const int before = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	EXPECT_EQ(Run("printMaterial nosuch"), "material 'nosuch' not found.\n");
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), before);
	EXPECT_EQ(Run("printMaterial"), "USAGE: Print<decl type> <decl name> [type specific parms]\n");

	Run("touch material _retainedlayer/made");
	const std::string made = Run("printMaterial _retainedlayer/made");
	EXPECT_NE(made.find("source: <implicit file>:0\n----------\nNO SOURCE\n----------\n<DEFAULTED>\n"
	                    "Currently referenced this level.\n"),
	          std::string::npos)
	    << made;
}

// A wrong number of arguments gives the usage text, and an unknown type is named in the message.
// Three arguments to touch are refused as well, not cut down to the first two.
TEST_F(DeclCommandsTest, BadArgumentsPrintUsageAndChangeNothing) {
	declManagerLocal.Init();
	const int before = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	const struct {
		const char *line;
		const char *expected;
	} cases[] = {
	    {"touch", "usage: touch <type> <name>\nvalid types: "},
	    {"touch material", "usage: touch <type> <name>\nvalid types: "},
	    {"touch material a b", "usage: touch <type> <name>\nvalid types: "},
	    {"touch nosuchtype a", "unknown decl type 'nosuchtype'\n"},
	    {"resaveDecl", "usage: resaveDecl <type> [name]\nvalid types: "},
	    {"resaveDecl nosuchtype a", "unknown decl type 'nosuchtype'\n"},
	    {"reloadFile", "usage: reloadFile <fileName>\n"},
	};
	for (const auto &c : cases) {
		const std::string out = Run(c.line);
		// Compares the start of the output only, because the usage texts go on with the list of
		// registered types.
		EXPECT_EQ(out.compare(0, std::string(c.expected).size(), c.expected), 0) << c.line << "\n" << out;
	}
	// A file name that no scan has met is passed over without a message.
	EXPECT_EQ(Run("reloadFile nosuch.mtr"), "");
	EXPECT_NE(Run("touch").find("valid types: table material skin sound entityDef materialType "),
	          std::string::npos);
	// Had "touch material a b" gone ahead with its first name, there would be one material more
	// here.
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), before);
}

// The buffer is one character longer than the text, to leave room for a terminating zero, and the
// resize cuts that character off again. An empty text gives an empty string.
std::string TextOf(const kaDeclLocal *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

// A record's text holds the guide's expansion, not the call, so a changed guide reaches the record
// only if the guides are read before the declaration files.
TEST_F(DeclCommandsTest, ReloadsReadTheGuidesAgainFirst) {
	Put("guides/a.guide", "guide g( X ) { map X }\n");
	Put("materials/a.mtr", "guide m/g g( one )\n");
	declManagerLocal.Init();
	ASSERT_NE(TextOf(Record(DECL_MATERIAL, "m/g")).find("map one"), std::string::npos);

	const struct {
		const char *line;
		const char *guide;
		const char *expected;
	} cases[] = {
	    {"reloadFile materials/a.mtr", "guide g( X ) { blend X }\n", "blend one"},
	    {"reloadDecls all", "guide g( X ) { clamp X }\n", "clamp one"},
	};
	// Each round rewrites just the guide file, and with a word not used before: map, then blend,
	// then clamp. An expansion left over from an earlier round therefore cannot satisfy the check.
	for (const auto &c : cases) {
		Put("guides/a.guide", c.guide);
		Run(c.line);
		EXPECT_NE(TextOf(Record(DECL_MATERIAL, "m/g")).find(c.expected), std::string::npos) << c.line;
	}
}

// The three bodies are 7, 12 and 9 characters long, so the length alone tells which version of the
// file the record holds.
TEST_F(DeclCommandsTest, ReloadFileReadsTheChangedFileAgain) {
	Put("materials/a.mtr", "m/one { old }\n");
	declManagerLocal.Init();
	Put("materials/a.mtr", "m/one { new text }\n");
	Run("reloadFile materials/a.mtr");
	EXPECT_EQ(Record(DECL_MATERIAL, "m/one")->GetTextLength(), static_cast<int>(std::string("{ new text }").size()));
	Put("materials/a.mtr", "m/one { newer }\n");
	EXPECT_NE(Run("reloadDecls all").find("reloading all decl files:\n"), std::string::npos);
	EXPECT_EQ(Record(DECL_MATERIAL, "m/one")->GetTextLength(), static_cast<int>(std::string("{ newer }").size()));
}

TEST_F(DeclCommandsTest, ResaveWalksEveryRecordOfTheTypeOrFindsTheNamedOne) {
	Put("materials/a.mtr", "m/one { }\nm/two { }\n");
	declManagerLocal.Init();
	const std::string all = Run("resaveDecl MATERIAL");
	const size_t one = all.find("...resaving: m/one\n");
	ASSERT_NE(one, std::string::npos) << all;
	// The search starts at the hit for m/one, so this also checks that records are walked in index
	// order.
	EXPECT_NE(all.find("...resaving: m/two\n", one), std::string::npos) << all;
	// The scan leaves records unparsed; resaving has to parse one before it can work on it.
	EXPECT_EQ(Record(DECL_MATERIAL, "m/one")->GetState(), DECL_STATE_PARSED);

	// Given a name that does not exist, the command creates the record, where print would have
	// reported it as not found.
	EXPECT_NE(Run("resaveDecl material m/new").find("...resaving: m/new\n"), std::string::npos);
	EXPECT_NE(Record(DECL_MATERIAL, "m/new"), nullptr);
}

TEST_F(DeclCommandsTest, ReportsCountRecordsSizesAndFiles) {
	Put("materials/a.mtr", "m/one { }\nm/two { }\n");
	Put("skins/a.skin", "s/one { }\n");
	declManagerLocal.Init();
	const std::string list = Run("listDecls");
	// Two material records pass a kilobyte.
	EXPECT_NE(list.find("   1k    2 material\n"), std::string::npos) << list;
	// Sizes are shown in whole kilobytes, so a single skin record comes out as 0k.
	EXPECT_NE(list.find("   0k    1 skin\n"), std::string::npos) << list;
	EXPECT_NE(list.find("3 total decls is 2 decl files\n0KB in text, 1KB in structures\n"), std::string::npos)
	    << list;

	// This report is called directly and not through Run, so the captured output has to be cleared
	// here.
	Common().Clear();
	declManagerLocal.ListDeclSummary(kaCmdArgs());
	EXPECT_EQ(Common().Output(), "Decls           - 1K in 3 decl structs\n");

	// Position 0 ties the listing to the start of the output, while later types may follow freely.
	// A type without records, such as table here, shows its two rules with nothing between them.
	EXPECT_EQ(Run("listAllDecls").find("Starting table\n----\n----\nStarting material\n----\nm/one\nm/two\n----\n"), 0u);
}

TEST_F(DeclCommandsTest, PrecacheLinesQuoteNamesSoExecutingThemOnlyTouches) {
	// Static, so that the lambda can count without capturing anything.
	static int canaryRuns = 0;
	cmdSystem->AddCommand("decltest_canary", [](const kaCmdArgs &) { canaryRuns++; }, CMD_FL_SYSTEM, "test");
	declManagerLocal.Init();
	// Names made by code may hold anything; the file's lines run later as console text.
	declManagerLocal.FindType(DECL_MATERIAL, "a;decltest_canary");
	// A double quote or a line break cannot stand inside a quoted console argument, so this name
	// and the next are left out of the written lines.
	declManagerLocal.FindType(DECL_MATERIAL, "b\"decltest_canary");
	declManagerLocal.FindType(DECL_MATERIAL, "c\ndecltest_canary");
	declManagerLocal.FindType(DECL_SKIN, "plain");
	declManagerLocal.FindType(DECL_MATERIAL, "unreferenced");
	// Precache lines cover the current level's references, so this record must not appear in the
	// file.
	Record(DECL_MATERIAL, "unreferenced")->referencedThisLevel = false;

	kaFile_Memory file("precache.cfg");
	Common().Clear();
	declManagerLocal.WritePrecacheCommands(&file);
	const std::string text(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	// The file's formatted print ends its lines the way the game's own files do. The defaulted skin
	// puts "_default" on everything, so it referenced that material.
	EXPECT_EQ(text, "touch material \"a;decltest_canary\"\r\ntouch material \"_default\"\r\ntouch skin \"plain\"\r\n");
	// The console gets the same lines as the file, but ended with a bare line feed.
	EXPECT_EQ(Common().Output(),
	          "touch material \"a;decltest_canary\"\ntouch material \"_default\"\ntouch skin \"plain\"\n");

	// Executed on the next level, the lines touch the same records and run nothing else.
	Record(DECL_SKIN, "plain")->referencedThisLevel = false;
	// With both flags cleared, only the executed lines can set them again.
	Record(DECL_MATERIAL, "a;decltest_canary")->referencedThisLevel = false;
	const int materials = declManagerLocal.GetNumDecls(DECL_MATERIAL);
	canaryRuns = 0;
	// The whole file goes in as one piece of console text, where an unquoted semicolon would end
	// the touch and start decltest_canary as a command of its own.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text.c_str());
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(canaryRuns, 0);
	EXPECT_TRUE(Record(DECL_SKIN, "plain")->referencedThisLevel);
	EXPECT_TRUE(Record(DECL_MATERIAL, "a;decltest_canary")->referencedThisLevel);
	// Had the semicolon split the name, the touch would have made a new material called "a".
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), materials);
	cmdSystem->RemoveCommand("decltest_canary");
}

// m/zeta comes before m/alpha because names are offered in index order, not sorted. The list
// commands offer their three selection words in place of names.
TEST_F(DeclCommandsTest, PrintCommandsCompleteWithTheTypesNamesInIndexOrder) {
	Put("materials/a.mtr", "m/zeta { }\nm/alpha { }\n");
	Put("skins/a.skin", "s/one { }\n");
	declManagerLocal.Init();
	completions.clear();
	cmdSystem->ArgCompletion("printMaterial ", Collect);
	EXPECT_EQ(completions, (std::vector<std::string>{"printMaterial m/zeta", "printMaterial m/alpha"}));
	completions.clear();
	cmdSystem->ArgCompletion("listMaterials ", Collect);
	EXPECT_EQ(completions,
	          (std::vector<std::string>{"listMaterials current", "listMaterials all", "listMaterials ever"}));
	// A type the manager does not have offers nothing.
	completions.clear();
	cmdSystem->ArgCompletion_DeclName(kaCmdArgs(), Collect, 40);
	EXPECT_TRUE(completions.empty());
}

// Adds reading back fp.txt, the file that the fingerprint command writes below the save folder.
class DeclFingerprintTest : public DeclCommandsTest {
protected:
	std::string Fingerprint() { return ReadFileBytes(PathOf("fp.txt")); }
};

// The scan meets m/zeta before m/alpha, yet the lines come out sorted by name and mixed across the
// two files. The implicit record is left out of both the lines and the count of 3.
TEST_F(DeclFingerprintTest, ListsFileDefinedDeclsSortedWithEscapedFields) {
	Put("materials/b.mtr", "m/zeta { }\n\nm/alpha { x }\n");
	// A tab in a file name or a quoted name would otherwise split the line.
	Put("materials/t\tab.mtr", "\"m/t\tb\" { }\n");
	declManagerLocal.Init();
	declManagerLocal.FindType(DECL_MATERIAL, "m/implicit");

	EXPECT_NE(Run("velmor_declFingerprint fp.txt").find("decl fingerprint: 3 file-defined decls in 2 files\n"),
	          std::string::npos);
	// Eight hexadecimal digits with leading zeros, taken over the body text exactly as the record
	// stores it, braces included.
	const auto sum = [](const char *text) {
		char hex[16];
		std::snprintf(hex, sizeof(hex), "%08x", MD5_BlockChecksum(text, static_cast<int>(std::strlen(text))));
		return std::string(hex);
	};
	const std::string alphaLine = std::to_string(Record(DECL_MATERIAL, "m/alpha")->GetLineNum());
	// A line is type, name, file, a field that is empty here, line number and checksum, parted by
	// tabs. A tab inside a name is written as a backslash and a "t", so the number of fields stays
	// the same.
	EXPECT_EQ(Fingerprint(), "material\tm/alpha\tmaterials/b.mtr\t\t" + alphaLine + "\t" + sum("{ x }") + "\n" +
	                             "material\tm/t\\tb\tmaterials/t\\tab.mtr\t\t1\t" + sum("{ }") + "\n" +
	                             "material\tm/zeta\tmaterials/b.mtr\t\t1\t" + sum("{ }") + "\n");

	// A replaced text lists its new checksum.
	Put("materials/b.mtr", "m/zeta { changed }\n\nm/alpha { x }\n");
	Run("reloadFile materials/b.mtr");
	Run("velmor_declFingerprint fp.txt");
	EXPECT_NE(Fingerprint().find("material\tm/zeta\tmaterials/b.mtr\t\t1\t" + sum("{ changed }") + "\n"),
	          std::string::npos);
}

TEST_F(DeclFingerprintTest, RefusesBadArgumentsAndNamesOutsideTheSaveFolder) {
	declManagerLocal.Init();
	EXPECT_EQ(Run("velmor_declFingerprint"), "usage: velmor_declFingerprint <file under fs_savepath>\n");
	EXPECT_EQ(Run("velmor_declFingerprint a b"), "usage: velmor_declFingerprint <file under fs_savepath>\n");
	// Covers a path that climbs at once, an absolute one, and one that enters a folder before
	// climbing out past its start.
	for (const char *name : {"../escape.txt", "/tmp/escape.txt", "sub/../../escape.txt"}) {
		Run((std::string("velmor_declFingerprint ") + name).c_str());
		// Stops the test here, since back() on an empty list is undefined.
		ASSERT_FALSE(Common().warnings.empty()) << name;
		EXPECT_NE(Common().warnings.back().find(std::string("velmor_declFingerprint: could not write ") + name),
		          std::string::npos)
		    << Common().warnings.back();
	}
	EXPECT_FALSE(std::filesystem::exists(save + "/escape.txt"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
