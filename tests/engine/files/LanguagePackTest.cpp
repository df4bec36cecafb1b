// The base game's language archives: their names, the languages the mounted ones give, and the
// start-up warning when no unsuffixed one is mounted.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/DedicatedServer.h"
#include "lib/dict/LangDict.h"
#include "support/ContentPackTables.h"
#include "support/InstallDiscovery.h"
#include "support/LocalFileSystemTest.h"
#include "support/ModManifest.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

// These tests follow the language archive rules from a single file name up to a full start-up. The
// plain tests feed strings to free functions, the chain fixture mounts packs that have nothing but
// a path, and the start-up fixture writes real archives and runs the global file system over them.
// One distinction runs through them: an archive with a suffix makes its language available, but
// only one without a suffix counts as the base language media. The start-up tests change global
// state, so their TearDown shuts the file system down.
TEST(LanguagePackTest, NamesAreZpakAKnownLanguageAndOptionallyASuffix) {
	const struct {
		const char *path;
		const char *withSuffix; // the language when suffixes are allowed, or null
		const char *without;    // the language when they are not, or null
	} cases[] = {
		{"zpak_english.pk4", "english", "english"},
		{"zpak_english_01.pk4", "english", nullptr},
		{"zpak_english_01_02.pk4", "english", nullptr},
		{"zpak_english_.pk4", "english", nullptr},
		{"ZPAK_French.PK4", "french", "french"},
		{"/games/t4/tzbase/zpak_german.pk4", "german", "german"},
		{"C:\\games\\tzbase\\zpak_Polish_2.pk4", "polish", nullptr},
		{"zpak_ukrainian.pk4", "ukrainian", "ukrainian"},
		{"zpak_klingon.pk4", nullptr, nullptr},
		{"zpak_klingon_01.pk4", nullptr, nullptr},
		{"zpak__01.pk4", nullptr, nullptr},
		{"zpak_.pk4", nullptr, nullptr},
		{"zpak_english.zip", nullptr, nullptr},
		{"zpak_english", nullptr, nullptr},
		{"pak_english.pk4", nullptr, nullptr},
		{"xzpak_english.pk4", nullptr, nullptr},
		{"zpak_englishx.pk4", nullptr, nullptr},
		{"zpak_english.pk4/", nullptr, nullptr},
		{"", nullptr, nullptr},
		{nullptr, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		const char *label = c.path != nullptr ? c.path : "(null)";
		// Each row is parsed both ways: zpak_english_01.pk4 gives english with suffixes allowed
		// and nothing without. Names match in any case but come back in lower case, so
		// zpak_Polish_2.pk4 gives polish.
		for (const bool allowSuffix : {true, false}) {
			const char *expected = allowSuffix ? c.withSuffix : c.without;
			// A refused name must also empty the output, so it starts with text that would show if
			// left behind.
			kaStr language = "stale";
			EXPECT_EQ(FS_ParseLanguagePackName(c.path, language, allowSuffix), expected != nullptr)
			    << label << " " << allowSuffix;
			EXPECT_STREQ(language.c_str(), expected != nullptr ? expected : "") << label << " " << allowSuffix;
		}
	}
}

TEST(LanguagePackTest, AppendUniqueIgnoresCaseAndEmptyNames) {
	kaList<kaStr> list;
	// The first spelling is the one kept: German and GERMAN are dropped as repeats of german, the
	// empty name is skipped, and two entries remain of the six.
	for (const char *language : {"german", "German", "", "english", "GERMAN", "english"}) {
		FS_AppendUniqueLanguage(list, language);
	}
	FS_AppendUniqueLanguage(list, nullptr);
	ASSERT_EQ(list.Num(), 2);
	EXPECT_STREQ(list[0].c_str(), "german");
	EXPECT_STREQ(list[1].c_str(), "english");
}

class LanguagePackChainTest : public LocalFileSystemTest {
protected:
	LanguagePackChainTest() : LocalFileSystemTest("langpacks") {}

	void TearDown() override { fsl.ClearSearchChain(); }

	// Archives on the search chain, in search order; only their paths matter here.
	void Chain(const std::vector<std::string> &paths) {
		fsl.ClearSearchChain();
		// A plain folder leads the chain, so the code under test has to step over a node that has
		// no pack.
		searchNode_t *dirNode = new searchNode_t;
		dirNode->dir = new directory_t;
		dirNode->dir->path = "/games/t4";
		dirNode->dir->gameDir = "tzbase";
		fsl.AppendSearchNode(dirNode);
		for (const std::string &path : paths) {
			searchNode_t *node = new searchNode_t;
			node->pack = new pack_t;
			node->pack->osPath = path.c_str();
			fsl.AppendSearchNode(node);
		}
	}

	std::string Languages() {
		kaList<kaStr> languages;
		// The call must replace the list's contents, not add to them; this entry would otherwise
		// show up in the joined text.
		languages.Append(kaStr("stale"));
		fsl.ListAvailableLanguagePacks(languages);
		std::string out;
		for (const kaStr &language : languages) {
			out += std::string(out.empty() ? "" : ",") + language.c_str();
		}
		return out;
	}
};

TEST_F(LanguagePackChainTest, LanguagesComeInTableOrderFromTheBaseGameFolderOnly) {
	const struct {
		std::vector<std::string> chain;
		std::string languages;
		// True when at least one archive directly in tzbase has a known language and no suffix;
		// zpak_english_01.pk4 alone lists english but leaves this false.
		bool base;
	} cases[] = {
		{{"/r/tzbase/zpak_german.pk4", "/r/tzbase/zpak_english.pk4"}, "english,german", true},
		{{"/r/tzbase/zpak_english_01.pk4"}, "english", false},
		{{"/r/tzbase/zpak_english_01.pk4", "/r/TZBase/zpak_english.pk4", "/s/tzbase/zpak_ENGLISH.pk4"}, "english",
		 true},
		{{"/r/tzbase/zpak_ukrainian.pk4", "/r/tzbase/zpak_spanish_2.pk4", "/r/tzbase/zpak_french.pk4",
		  "/r/tzbase/zpak_english_1.pk4"},
		 "english,spanish,french,ukrainian", true},
		// Elsewhere than directly in the base game's folder, or not language archives at all.
		{{"/r/basevlq/zpak_english.pk4", "/r/mymod/zpak_german.pk4", "/r/tzbase/maps/zpak_french.pk4",
		  "/r/tzbase/zpak_klingon.pk4", "/r/tzbase/pak001.pk4", "zpak_english.pk4"},
		 "", false},
		{{}, "", false},
	};
	// Chain order does not matter: german mounted before english still gives english,german. Three
	// english archives give one entry, and the folder name matches in any case, so TZBase counts.
	// A bare file name with no folder gives nothing.
	for (const auto &c : cases) {
		Chain(c.chain);
		EXPECT_EQ(Languages(), c.languages) << c.languages;
		EXPECT_EQ(fsl.HasBaseLanguageMediaPack(), c.base) << c.languages;
	}
}

TEST(LanguagePackTest, LocalizedTextComesFromTheDictionaryWhenItHasOne) {
	ScopedFakeCommon scoped;
	// An empty dictionary answers nothing.
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_1", "fallback"), "fallback");
	kaLangDict &dict = scoped.fake.languageDict;
	dict.AddKeyVal("#str_fs_1", "translated");
	// An empty value, or one equal to its own key, counts as untranslated and yields the fallback.
	// That comparison is case-sensitive, so #STR_FS_4 stored under #str_fs_4 is returned as a real
	// translation.
	dict.AddKeyVal("#str_fs_2", "");
	dict.AddKeyVal("#str_fs_3", "#str_fs_3");
	dict.AddKeyVal("#str_fs_4", "#STR_FS_4");
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_1", "fallback"), "translated");
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_2", "fallback"), "fallback");
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_3", "fallback"), "fallback");
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_4", "fallback"), "#STR_FS_4");
	EXPECT_STREQ(FS_LocalizedOr("#str_fs_missing", "fallback"), "fallback");
	EXPECT_STREQ(FS_LocalizedOr(nullptr, "fallback"), "fallback");
	// A missing key is an ordinary case here and must not produce a warning.
	EXPECT_TRUE(scoped.fake.warnings.empty());
}

// Start-up over a real install whose only language archive is a numbered patch.
class LanguagePackStartupTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// With an empty temporary path the settings below would become /root and /save, real
		// folders at the top of the disk, so set-up stops here.
		ASSERT_FALSE(tmp.Path().empty());
		discovery.emplace(tmp.Path());
		kaFileSystemLocal::fs_basepath.SetString((tmp.Path() + "/root").c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		tmp.Write("save/basevlq/default.cfg", "bind x y");
		WriteRuntimeManifest(tmp, "save/basevlq");
	}

	void TearDown() override {
		// The shutdown is done here because a failed ASSERT leaves the test early with the global
		// file system still running. It comes before the discovery override is removed, so the
		// file system never outlives the set-up it was started with.
		fileSystemLocal.Shutdown(false);
		Com_SetDedicatedServer(false);
		discovery.reset();
	}

	// Every archive gets the same single entry, since the tests turn on archive names alone.
	void Pak(const std::string &relative) { WriteTestPak(tmp.Path() + "/" + relative, {"a.txt=a"}); }

	bool WarnedSilentDialogue() const { return scoped.fake.Warned("No recognized base Tharn 4 language media archive"); }

	// Members are destroyed in reverse order, so the folder declared here outlives the members
	// below it.
	ScopedTempDir tmp{"langstart"};
	// The install roots hold small packs of their own.
	ScopedContentPackTables contentPacks;
	ScopedConsoleSystems console;
	// Optional because it is built from the temporary path only after SetUp has checked it, and
	// because TearDown must end it at a chosen moment.
	std::optional<ScopedInstallDiscovery> discovery;
};

TEST_F(LanguagePackStartupTest, OnlyAPatchArchiveWarnsThatDialogueIsSilent) {
	Pak("root/tzbase/pak001.pk4");
	Pak("root/tzbase/zpak_english_01.pk4");
	fileSystemLocal.Init();
	kaList<kaStr> languages;
	fileSystemLocal.ListAvailableLanguagePacks(languages);
	// The patch archive is enough to list english, yet it is no base media pack, and that
	// combination is what triggers the warning.
	ASSERT_EQ(languages.Num(), 1);
	EXPECT_STREQ(languages[0].c_str(), "english");
	EXPECT_FALSE(fileSystemLocal.HasBaseLanguageMediaPack());
	EXPECT_TRUE(WarnedSilentDialogue());

	// The unsuffixed archive silences it.
	fileSystemLocal.Shutdown(false);
	// The first start's warning is still recorded and would make the last check fail.
	scoped.fake.warnings.clear();
	// The patch archive stays in place, so the second start finds both and the unsuffixed one
	// decides.
	Pak("root/tzbase/zpak_english.pk4");
	fileSystemLocal.Init();
	EXPECT_TRUE(fileSystemLocal.HasBaseLanguageMediaPack());
	EXPECT_FALSE(WarnedSilentDialogue());
}

}  // namespace VELMOR_FILE_SCOPE
