// Looking mods up under the three roots, the game-directory name rules, the validation start-up asks
// for, and the listing the mods menu shows.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/ModManifest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each test starts with three empty roots named cd, base and save, and fills them with manifests
// through Mod. The roots are searched in that order.
class ModListTest : public LocalFileSystemTest {
protected:
	ModListTest() : LocalFileSystemTest("mods") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		for (const char *folder : {"cd", "base", "save"}) {
			std::filesystem::create_directories(root + "/" + folder);
		}
		// The path settings are static members, shared by all file system objects, so setting them
		// here reaches fsl as well.
		kaFileSystemLocal::fs_cdpath.SetString((root + "/cd").c_str());
		kaFileSystemLocal::fs_basepath.SetString((root + "/base").c_str());
		kaFileSystemLocal::fs_savepath.SetString((root + "/save").c_str());
		// Emptied so that no other root can add mods to the results.
		kaFileSystemLocal::fs_cachepath.SetString("");
		kaFileSystemLocal::fs_emberfallpath.SetString("");
	}

	void TearDown() override {
		// The settings outlive the fixture and would otherwise go on naming this test's folders.
		kaFileSystemLocal::fs_cdpath.SetString("");
		kaFileSystemLocal::fs_basepath.SetString("");
		kaFileSystemLocal::fs_savepath.SetString("");
	}

	// The default requirement equals the version the build reports in its messages, 0.15.0, so
	// such a mod is accepted. A higher one makes the manifest valid JSON but the mod unusable.
	void Mod(const std::string &rootName, const std::string &dir, const std::string &name,
	         const std::string &required = "0.15.0") {
		tmp.Write(rootName + "/" + dir + "/mod.json", ModManifestJson(name, required));
	}

	// For lookups that must fail. The error starts as "stale", so a call that sets no reason is
	// noticed.
	std::string Reason(const char *dir) {
		kaModInfo info;
		kaStr error = "stale";
		EXPECT_FALSE(fsl.GetModInfo(dir, info, &error)) << dir;
		return error.c_str();
	}

	std::vector<std::string> Warnings() const {
		std::vector<std::string> found;
		// Other warnings may be recorded too; just those about skipped mods are kept.
		for (const std::string &w : scoped.fake.warnings) {
			if (w.find("Skipping mod") != std::string::npos) {
				found.push_back(w);
			}
		}
		return found;
	}
};

} // namespace

TEST_F(ModListTest, FolderNamesMustBeOnePortableSegment) {
	const std::string refused = "mod directory must be one portable directory segment";
	EXPECT_EQ(Reason(""), "mod directory is empty");
	EXPECT_EQ(Reason(nullptr), "mod directory is empty");
	// Covers device names in any case and with an extension, digits written as superscripts in one
	// or two bytes, separators and wildcards, control characters, and a space or dot at an edge.
	for (const char *dir : {"COM1", "lpt9.txt", "Nul", "aux", "com\xB9", "LPT\xC2\xB3", "a/b", "..", ".", "../save",
	                        "a\\b", "a:b", "a*", "a?", "a|b", "a<b", "a>b", "a\"b", "a\x01", "a\x1f", " a", "a ", "a."}) {
		EXPECT_EQ(Reason(dir), refused) << dir;
	}
	// One character over the limit; the 255 below is the longest name that passes.
	EXPECT_EQ(Reason(std::string(256, 'a').c_str()), refused);
	// Everything else passes the name rules and is looked for.
	const std::string longest(255, 'a');
	// Near misses of the rules, such as COM0 or a device name with more letters behind it. No such
	// folder exists, so "missing mod.json" shows that the name itself was accepted.
	for (const char *dir : {"COM0", "con1", "console", "com\xC2\xB9x", "a=b", "a}~\x7f\xff", "a.b", longest.c_str()}) {
		EXPECT_EQ(Reason(dir), "missing mod.json") << dir;
	}
}

TEST_F(ModListTest, LookupTakesTheFirstValidManifestAndOtherwiseTheLastReason) {
	kaModInfo info;
	kaStr error;

	// Valid only in the last root: found there.
	tmp.Write("cd/late/mod.json", "{");
	Mod("save", "late", "Late");
	// The broken manifest in cd does not end the search, and success clears the reason it left
	// behind.
	ASSERT_TRUE(fsl.GetModInfo("late", info, &error)) << error.c_str();
	EXPECT_TRUE(error.IsEmpty());
	EXPECT_STREQ(info.name.c_str(), "Late");
	EXPECT_STREQ(info.directory.c_str(), "late");

	// The first root that holds a valid one wins.
	Mod("cd", "both", "From cd");
	Mod("base", "both", "From base");
	// Both manifests are valid, so the root searched first decides: cd before base.
	ASSERT_TRUE(fsl.GetModInfo("both", info, &error));
	EXPECT_STREQ(info.name.c_str(), "From cd");

	// Invalid everywhere: the reason of the last root that had a manifest.
	tmp.Write("cd/bad/mod.json", "{");
	Mod("base", "bad", "Too new", "9.0.0");
	// save is searched after base but has no manifest for this mod, so the reason from base stands
	// and is not replaced by "missing mod.json".
	EXPECT_FALSE(fsl.GetModInfo("bad", info, &error));
	EXPECT_STREQ(error.c_str(), "Too new requires velMor 9.0.0 or newer but this build is 0.15.0");
	// The error pointer may be null when the caller does not want the reason.
	EXPECT_FALSE(fsl.GetModInfo("bad", info, nullptr));

	// A root left empty is not searched.
	kaFileSystemLocal::fs_cdpath.SetString("");
	// With cd emptied, base is the first root that holds this mod.
	EXPECT_TRUE(fsl.GetModInfo("both", info, &error));
	EXPECT_STREQ(info.name.c_str(), "From base");
}

TEST_F(ModListTest, ConfiguredGameDirectoriesAreValidatedByTheirManifests) {
	kaStr error = "stale";
	// An empty name and tzbase in any case pass without a manifest; no folder of that name is
	// created here.
	for (const char *dir : {"", "tzbase", "TZBase"}) {
		EXPECT_TRUE(fsl.ValidateConfiguredGameDir(dir, &error)) << dir;
		EXPECT_TRUE(error.IsEmpty()) << dir;
	}
	EXPECT_TRUE(fsl.ValidateConfiguredGameDir(nullptr, &error));

	// basevlq gets no such exception and fails until a manifest is written for it.
	EXPECT_FALSE(fsl.ValidateConfiguredGameDir("basevlq", &error));
	EXPECT_STREQ(error.c_str(), "missing mod.json");
	Mod("base", "basevlq", "velMor");
	EXPECT_TRUE(fsl.ValidateConfiguredGameDir("basevlq", &error));
	EXPECT_TRUE(error.IsEmpty());

	// The name rules apply here just as in the lookup, before any manifest is looked for.
	EXPECT_FALSE(fsl.ValidateConfiguredGameDir("COM1", &error));
	EXPECT_STREQ(error.c_str(), "mod directory must be one portable directory segment");
	Mod("save", "newer", "Newer", "0.16.0");
	EXPECT_FALSE(fsl.ValidateConfiguredGameDir("newer", &error));
	EXPECT_STREQ(error.c_str(), "Newer requires velMor 0.16.0 or newer but this build is 0.15.0");
}

TEST_F(ModListTest, TheAddonCampaignIsValidatedByItsFilesNotAManifest) {
	kaStr error;
	EXPECT_FALSE(fsl.ValidateConfiguredGameDir("tzxbase", &error));
	const std::string none = error.c_str();
	// rfind with position 0 matches at the very start alone, so this checks how the list of
	// missing files begins.
	EXPECT_EQ(none.rfind("incomplete Emberfall campaign: def/tzxdamage.def, def/weapons/spikegun.def, ", 0), 0u) << none;
	// The last file name is 26 characters long; finding it at the end shows that the list runs
	// through to it.
	EXPECT_EQ(none.substr(none.size() - 26), "maps/game/m09_valkaryne.cm") << none;

	WriteEmberfallCampaign(tmp, "base/tzxbase");
	// The folder on disk is tzxbase, so the name is matched without regard to case.
	EXPECT_TRUE(fsl.ValidateConfiguredGameDir("TZXBase", &error));
	EXPECT_TRUE(error.IsEmpty());

	// The file is still there but empty, and an empty file counts as missing.
	tmp.Write("base/tzxbase/maps/game/m04_prison.cm", "");
	EXPECT_FALSE(fsl.ValidateConfiguredGameDir("tzxbase", &error));
	EXPECT_STREQ(error.c_str(), "incomplete Emberfall campaign: maps/game/m04_prison.cm");
}

TEST_F(ModListTest, ListsValidModsOnceSortedByName) {
	// alpha exists in base and in save, and one row is expected, taken from base. Two mods have
	// names that differ in case alone, which makes the folder decide: first before second.
	Mod("base", "zeta", "Zeta");
	Mod("base", "alpha", "alpha mod");
	Mod("base", "second", "Same name");
	Mod("base", "first", "same name");
	Mod("save", "alpha", "Alpha from the save root");
	Mod("save", "beta", "Beta");
	Mod("cd", "gamma", "Gamma");
	// Never listed: upper-case letters, the add-on campaign, and the engine's own reserved names.
	Mod("base", "Upper", "Upper");
	Mod("save", "mIxed", "Mixed");
	Mod("base", "tzxbase", "Campaign");
	Mod("base", "base", "Base");
	Mod("save", "pb", "Pb");
	// Silent without a manifest; named in a warning with a broken one.
	std::filesystem::create_directories(root + "/base/plain");
	tmp.Write("base/broken/mod.json", "{\"name\": \"b\",}");
	Mod("save", "future", "Future", "1.0.0");

	kaModList *list = fsl.ListMods();
	ASSERT_NE(list, nullptr);
	std::vector<std::string> rows;
	for (int i = 0; i < list->GetNumMods(); i++) {
		// listEntry is the name, a tab and a second column, so the tab is part of the expected
		// rows.
		rows.push_back(std::string(list->GetMod(i).directory.c_str()) + "=" + list->GetMod(i).listEntry.c_str());
	}
	const std::vector<std::string> expected = {
		"alpha=alpha mod\t1.0", "beta=Beta\t1.0",         "gamma=Gamma\t1.0",
		"first=same name\t1.0", "second=Same name\t1.0", "zeta=Zeta\t1.0",
	};
	EXPECT_EQ(rows, expected);
	fsl.FreeModList(list);
	// Freeing a null list is allowed.
	fsl.FreeModList(nullptr);

	std::vector<std::string> warnings = Warnings();
	// The order in which folders are read depends on the platform, so the warnings are sorted
	// before comparing.
	std::sort(warnings.begin(), warnings.end());
	const std::vector<std::string> expectedWarnings = {
		"Skipping mod 'broken': " + root + "/base/broken/mod.json: trailing comma before closing '}'",
		"Skipping mod 'future': Future requires velMor 1.0.0 or newer but this build is 0.15.0",
	};
	EXPECT_EQ(warnings, expectedWarnings);

	// The lookup itself takes a folder name with upper-case letters.
	kaModInfo info;
	// Upper was left out of the list above although its manifest is valid; that rule belongs to
	// ListMods and not to GetModInfo.
	EXPECT_TRUE(fsl.GetModInfo("Upper", info, nullptr));
}

TEST_F(ModListTest, FolderNamesThatCouldLeaveTheRootAreNotMods) {
	// A backslash becomes a separator in the OS path: beside a folder "a", "a\..\.." would read the
	// manifest of the root's parent.
	tmp.Write("mod.json", ModManifestJson("Outside"));
	std::filesystem::create_directories(root + "/base/a");
	// On a POSIX system a backslash is an ordinary character, so this makes a single folder named
	// "a\..\.." inside base.
	std::filesystem::create_directories(root + "/base/a\\..\\..");
	std::filesystem::create_directories(root + "/base/a\\..");
	// Both ways of opening: through the folder listings, and straight.
	for (const bool caseSensitive : {true, false}) {
		// The case-sensitive setting opens files by way of folder listings, the other one
		// directly, and the outcome must be the same.
		kaFileSystemLocal::fs_caseSensitiveOS.SetBool(caseSensitive);
		kaModList *list = fsl.ListMods();
		EXPECT_EQ(list->GetNumMods(), 0) << caseSensitive;
		fsl.FreeModList(list);
	}
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(true);
	// These folders are passed over silently, without the warning that a broken manifest gets.
	EXPECT_TRUE(Warnings().empty());
}

TEST_F(ModListTest, RootsThatDoNotExistListNothing) {
	kaFileSystemLocal::fs_basepath.SetString((root + "/missing").c_str());
	kaFileSystemLocal::fs_savepath.SetString("");
	kaFileSystemLocal::fs_cdpath.SetString("");
	kaModList *list = fsl.ListMods();
	// With nothing to search the result is still a list, empty but not null, which the caller
	// frees as usual.
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->GetNumMods(), 0);
	fsl.FreeModList(list);
}

}  // namespace VELMOR_FILE_SCOPE
