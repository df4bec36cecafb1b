// Start-up's content-pack checks over real install trees: the runtime packs against their digests
// (taken from the md5sum command), the verified-packs file, the deferred client failure, the retail
// archives against a table with values, and the questions the tables answer afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/common/DedicatedServer.h"
#include "support/ConsoleSystems.h"
#include "support/ContentPackTables.h"
#include "support/FakeCommon.h"
#include "support/InstallDiscovery.h"
#include "support/ModManifest.h"
#include "support/TempDir.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// md5sum prints 32 hex digits and then the file name, so the cut leaves the digest alone. A failed
// run marks the test failed but doesn't stop it.
std::string Md5Sum(const std::string &path) {
	const CommandResult run = RunCommand("md5sum " + ShellQuote(path));
	EXPECT_EQ(run.status, 0) << run.out;
	return run.out.substr(0, 32);
}

// Binary mode keeps the bytes as they are, so a pack read here can be written back unchanged
// later. A path that can't be opened gives "" without a report.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

// Builds a new install tree per test: root holds the runtime packs in basevlq and the retail ones
// in tzbase, and save takes what start-up writes. The tables are filled from these same archives,
// so an unaltered tree passes and a test spoils just the thing it is about.
class ContentPackTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// With an empty path, root would become "/root", outside any temporary directory. A
		// failure here skips the test body, but TearDown still runs and may find discovery unset.
		ASSERT_FALSE(tmp.Path().empty());
		root = tmp.Path() + "/root";
		save = tmp.Path() + "/save";
		discovery.emplace(tmp.Path());
		kaFileSystemLocal::fs_basepath.SetString(root.c_str());
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		WriteRuntimeManifest(tmp, "save/basevlq");
		// The second entry differs per pack (pak0=0, pak1=1, pak2=2), which gives three different
		// digests. They have to be taken before Tables() builds its rows from them.
		for (int i = 0; i < 3; i++) {
			runtimeChecksums[i] = WriteTestPak(
			    RuntimePak(i), {"default.cfg=bind x y", "pak" + std::to_string(i) + "=" + std::to_string(i)});
			digests[i] = Md5Sum(RuntimePak(i));
		}
		for (int i = 1; i <= 3; i++) {
			retailChecksums[i] = WriteTestPak(root + "/tzbase/" + RetailName(i), {"retail" + std::to_string(i) + "=r"});
		}
		Tables();
	}

	// The file system, the cvars and the dedicated flag outlast the fixture, so a value left
	// changed would reach the next test. fs_basepath and fs_savepath aren't put back because SetUp
	// sets them anew.
	void TearDown() override {
		fileSystemLocal.Shutdown(false);
		Com_SetDedicatedServer(false);
		discovery.reset();
		kaFileSystemLocal::fs_game.SetString("basevlq");
		kaFileSystemLocal::fs_game_base.SetString("");
		kaFileSystemLocal::fs_cacheVerifiedPaks.SetBool(true);
		kaFileSystemLocal::fs_validateOfficialPaks.SetBool(true);
		kaFileSystemLocal::fs_cachepath.SetString("");
	}

	std::string RuntimePak(int i) const { return root + "/basevlq/pak" + std::to_string(i) + ".pk4"; }
	static std::string RetailName(int i) { return "pak00" + std::to_string(i) + ".pk4"; }
	std::string VerifiedFile() const { return save + "/basevlq/generated/packs/verified.txt"; }

	// The built-in rows with the fixture's digests, and three required retail rows (the third
	// presence only) plus one that is not required.
	void Tables(uint32_t retail2 = 0, bool requireFour = false) {
		// A row gives the file name, the digest, whether the pack is client-only, the dictionary
		// key of its description and the plain English one. pak0 is the one pack that isn't
		// client-only, so its problems are fatal on client and server alike.
		runtimeRows = {{"pak0.pk4", digests[0].c_str(), false, "#str_231701", "core runtime content"},
		               {"pak1.pk4", digests[1].c_str(), true, "#str_231702", "light grids"},
		               {"pak2.pk4", digests[2].c_str(), true, "#str_231703", "loadscreens"}};
		// The number is the archive's checksum, with 0 asking for presence only, and the flag
		// after it says whether the archive is required. As a retail2 of 0 picks the fixture's own
		// checksum, a wrong value for pak002 has to be non-zero.
		officialRows = {{"pak001.pk4", retailChecksums[1], true, true},
		                {"pak002.pk4", retail2 != 0 ? retail2 : retailChecksums[2], true, true},
		                {"pak003.pk4", 0, true, true},
		                {"pak004.pk4", 0x1234, requireFour, true},
		                {"zpak_english.pk4", 0, false, false}};
		// Ends the old scope before the new one begins. Without this, make_unique would construct
		// the new object while the old one still stood, and the old destructor would run last.
		tables.reset();
		tables = std::make_unique<ScopedContentPackTables>(runtimeRows, officialRows);
	}

	// Starts the file system; the fatal error's text, or "" when it started.
	std::string Start() {
		Common().Clear();
		// Lets a test call Start several times: Init begins from a file system that has been shut
		// down, also when the previous Init ended in a fatal error.
		fileSystemLocal.Shutdown(false);
		try {
			fileSystemLocal.Init();
		} catch (const kaFatalErrorForTest &e) {
			return e.message;
		}
		return "";
	}

	size_t Count(const std::string &text) const {
		const std::string out = scoped.fake.Output();
		size_t n = 0;
		// Moves on by one character after a hit, so overlapping matches count too: "aa" is found
		// twice in "aaa".
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
			n++;
		}
		return n;
	}

	ScopedTempDir tmp{"contentpacks"};
	ScopedConsoleSystems console;
	std::vector<velMorPackTableEntry_s> runtimeRows;
	std::vector<officialPk4_s> officialRows;
	std::unique_ptr<ScopedContentPackTables> tables;
	std::string root, save;
	std::optional<ScopedInstallDiscovery> discovery;
	uint32_t runtimeChecksums[3] = {};
	std::string digests[3];
	uint32_t retailChecksums[4] = {};
};

// Each case spoils one pack, starts, and puts the pack back. A core pack problem ends start-up in
// both programs. A client-only one lets Start return "": the client prints it and holds the
// failure for later, while the server notes it and carries on.
TEST_F(ContentPackTest, RuntimePackProblemsEndStartUpOrWaitAsTheProgramAndPackDecide) {
	struct Case {
		const char *name;
		bool dedicated;
		int pack;    // the pack changed
		bool remove; // removed rather than changed
		bool fatal;  // start-up ends at once
		const char *expect;
	} cases[] = {
	    {"core pack changed", false, 0, false, true, "checksum mismatch for basevlq/pak0.pk4, core runtime content"},
	    {"core pack missing on the server", true, 0, true, true, "missing basevlq/pak0.pk4, core runtime content"},
	    {"light grids missing", false, 1, true, false,
	     "velMor client content packs are missing or modified:\nmissing basevlq/pak1.pk4, light grids (expected "
	     "checksum "},
	    {"light grids missing on the server", true, 1, true, false,
	     "Client-only pk4 basevlq/pak1.pk4 (light grids) is not installed; this server does not need it\n"},
	    {"load screens changed on the server", true, 2, false, false,
	     "Ignoring client-only pk4 that does not match this server: checksum mismatch for basevlq/pak2.pk4"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = RuntimePak(c.pack);
		// The exact bytes are kept because the table holds their digest, and a rebuilt archive
		// need not have the same one.
		const std::string kept = ReadAll(path);
		if (c.remove) {
			fs::remove(path);
		} else {
			WriteTestPak(path, {"default.cfg=bind x y", "changed=1"});
		}
		Com_SetDedicatedServer(c.dedicated);
		const std::string fatal = Start();
		if (c.fatal) {
			EXPECT_NE(fatal.find("velMor runtime content packs in 'basevlq' are missing or modified.\n\n"),
			          std::string::npos)
			    << fatal;
			EXPECT_NE(fatal.find(c.expect), std::string::npos) << fatal;
			EXPECT_NE(fatal.find("Rebuild or reinstall velMor 0.15.0 so '<velMor package root>/basevlq/pak0.pk4', "
			                     "'<velMor package root>/basevlq/pak1.pk4', '<velMor package root>/basevlq/pak2.pk4' "
			                     "match this engine"),
			          std::string::npos)
			    << fatal;
		} else {
			EXPECT_EQ(fatal, "");
			EXPECT_TRUE(Count(c.expect) == 1 || Common().Warned(c.expect)) << scoped.fake.Output();
		}
		// Nothing is recorded from a run with problems; the server passes client-only ones over.
		EXPECT_EQ(fs::exists(VerifiedFile()), c.dedicated && !c.fatal);
		// The fourth case leaves a file that the fifth would otherwise find at its start. Where
		// there is none, remove just returns false.
		fs::remove(VerifiedFile());
		WriteFile(path, kept);
		Com_SetDedicatedServer(false);
	}
}

TEST_F(ContentPackTest, AClientOnlyFailureWaitsForTheLanguageDictionaryAndIsShownTranslated) {
	fs::remove(RuntimePak(1));
	ASSERT_EQ(Start(), "");

	// This key comes from pak1's row. #str_231704 below is the sentence for a pack that isn't
	// there; its three %s take the file name, the translated description and the folder.
	Common().languageDict.AddKeyVal("#str_231702", "Lichtgitter");
	// A translation is text, never a format: other '%' signs stay as they are.
	Common().languageDict.AddKeyVal("#str_231704", "%s (%s) fehlt im Ordner %s. %d %n %%");
	// In the result %d and %n stand as they were, and %% has become one sign. Sentences without a
	// dictionary entry stay English, as do the details, which use the row's plain description.
	try {
		FS_RaiseDeferredContentPackFailure();
		FAIL() << "no fatal error";
	} catch (const kaFatalErrorForTest &e) {
		EXPECT_EQ(e.message, "velMor cannot start because a content pack is missing or does not match this "
		                     "version.\n\npak1.pk4 (Lichtgitter) fehlt im Ordner basevlq. %d %n %\n\nInstall the "
		                     "full velMor 0.15.0 package, or download each listed pack for that version from the "
		                     "velMor release page and save it in the basevlq folder under the same name.\n\nDetails:\n"
		                     "missing basevlq/pak1.pk4, light grids (expected checksum " +
		                         digests[1] + ")\n");
	}

	// From now on a restart that finds the problem raises it at once.
	const std::string fatal = Start();
	EXPECT_NE(fatal.find("pak1.pk4 (Lichtgitter) fehlt im Ordner basevlq."), std::string::npos) << fatal;
}

// After a clean start the raise returns without an error. That call also ends the waiting: the
// next start finds pak2 changed and fails inside Init, which is why Start returns a text here
// although the pack is client-only.
TEST_F(ContentPackTest, NoProblemsRaiseNothingAndAChangedPackIsNamedAsNotMatching) {
	ASSERT_EQ(Start(), "");
	FS_RaiseDeferredContentPackFailure();

	WriteTestPak(RuntimePak(2), {"other=1"});
	const std::string fatal = Start();
	EXPECT_NE(fatal.find("pak2.pk4 (loadscreens) in the basevlq folder does not match this version of velMor.\n"),
	          std::string::npos)
	    << fatal;
}

TEST_F(ContentPackTest, VerifiedPacksAreHashedOnceAndAgainOnlyWhenTheirIdentityChanges) {
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("hashed in"), 3u);
	const std::string first = ReadAll(VerifiedFile());
	std::istringstream lines(first);
	std::string line;
	std::getline(lines, line);
	EXPECT_EQ(line, "velMor verified runtime packs 1");
	// Newest first: the last pack hashed heads the file.
	for (int i : {2, 1, 0}) {
		ASSERT_TRUE(std::getline(lines, line));
		EXPECT_EQ(line.substr(0, 32), digests[i]);
		EXPECT_EQ(line.substr(line.size() - RuntimePak(i).size()), RuntimePak(i));
	}
	EXPECT_FALSE(std::getline(lines, line));

	const auto written = fs::last_write_time(VerifiedFile());
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("unchanged since its checksum was recorded"), 3u);
	EXPECT_EQ(Count("hashed in"), 0u);
	EXPECT_EQ(ReadAll(VerifiedFile()), first);
	// Equal bytes alone could come from a rewrite; the equal time shows that the file wasn't
	// touched.
	EXPECT_EQ(fs::last_write_time(VerifiedFile()), written);

	// A new modification time forces one hash, and that pack's record moves to the front.
	fs::last_write_time(RuntimePak(0), fs::last_write_time(RuntimePak(0)) + std::chrono::seconds(5));
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("Verified pk4 " + RuntimePak(0) + ": hashed in"), 1u);
	EXPECT_EQ(Count("unchanged since its checksum was recorded"), 2u);
	const std::string after = ReadAll(VerifiedFile());
	EXPECT_EQ(after.substr(after.find('\n') + 1, 32), digests[0]);
	// Header plus three records: pak0's new record took the place of its old one.
	EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4);

	// A copy with the same times but a new file id is hashed too.
	const auto times = fs::last_write_time(RuntimePak(1));
	// Renaming the copy over the pack brings the copy's own file id along, whereas writing into
	// the existing file would have kept the old id. Putting the modification time back afterwards
	// rules that out as the reason for the new hash.
	fs::copy_file(RuntimePak(1), RuntimePak(1) + ".copy");
	fs::rename(RuntimePak(1) + ".copy", RuntimePak(1));
	fs::last_write_time(RuntimePak(1), times);
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("Verified pk4 " + RuntimePak(1) + ": hashed in"), 1u);
}

TEST_F(ContentPackTest, WithoutTheCacheOrTheRuntimeFolderTheFileIsLeftAlone) {
	kaFileSystemLocal::fs_cacheVerifiedPaks.SetBool(false);
	ASSERT_EQ(Start(), "");
	ASSERT_EQ(Start(), "");
	// Start clears the output, so these three come from the second start: it hashed the packs
	// again because the first recorded nothing.
	EXPECT_EQ(Count("hashed in"), 3u);
	EXPECT_FALSE(fs::exists(VerifiedFile()));

	kaFileSystemLocal::fs_cacheVerifiedPaks.SetBool(true);
	kaFileSystemLocal::fs_game.SetString("tzbase");
	// The core pack is gone and the start still succeeds, so with tzbase as the game the runtime
	// packs aren't checked.
	fs::remove(RuntimePak(0));
	tmp.Write("save/tzbase/default.cfg", "bind x y");
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("Verified pk4"), 0u);
	EXPECT_FALSE(fs::exists(save + "/tzbase/generated/packs/verified.txt"));
	EXPECT_FALSE(fs::exists(VerifiedFile()));
}

// A plain file in place of a directory blocks the write for root too, which taking away
// permissions would not. Start-up still succeeds, since the record merely spares the next start
// some hashing.
TEST_F(ContentPackTest, AFailedWriteIsReportedAndLeavesNoStagingFile) {
	// The cache root is a file, so nothing can be written below it.
	const std::string blocked = tmp.Write("blocked", "a file");
	kaFileSystemLocal::fs_cachepath.SetString(blocked.c_str());
	ASSERT_EQ(Start(), "");
	EXPECT_EQ(Count("Could not record the verified pk4 checksums in " + blocked +
	                "/basevlq/generated/packs/verified.txt; the packs will be hashed again at the next startup\n"),
	          1u)
	    << scoped.fake.Output();
}

// Two checks run in turn: first for retail archives lying in basevlq, then for the required ones
// in tzbase. A find in the first is fatal, so the second doesn't run; the test sees this from
// pak003's "present" line, which the second prints.
TEST_F(ContentPackTest, RetailArchivesAreCheckedAgainstTheTable) {
	struct Case {
		const char *name;
		uint32_t retail2; // the table's value for pak002 (0: the fixture's own)
		bool requireFour; // pak004 is required but absent
		bool copyThree;   // pak003 also lies in basevlq
		bool copyTwoOnly; // pak002 lies in basevlq only
		// When off, neither check runs: the last case has a wrong checksum, an absent required
		// archive and a stray copy, and still starts.
		bool validate;
		bool requiredChecked; // the misplaced check passed, so the required one ran
		const char *expect;   // in the fatal error, or "" when start-up goes on
	} cases[] = {
	    {"all present", 0, false, false, false, true, true, ""},
	    {"wrong checksum", 0xabcdef01, false, false, false, true, true,
	     "Required official Tharn 4 media pk4 files are missing from 'tzbase' or modified.\n\nchecksum mismatch for "
	     "pak002.pk4 (expected 0xabcdef01, got 0x"},
	    {"required archive missing", 0, true, false, false, true, true,
	     "\n\nmissing pak004.pk4 (expected 0x00001234)\n"},
	    {"found in both", 0, false, true, false, true, false,
	     "Retail Tharn 4 media pk4 files must be installed in 'tzbase', not 'basevlq'.\n\npak003.pk4 was found in both "
	     "tzbase and basevlq; remove the copy from basevlq ("},
	    {"misplaced", 0, false, false, true, true, false, "pak002.pk4 was found in basevlq but belongs in tzbase ("},
	    {"misplaced with another checksum", 0xabcdef01, false, false, true, true, false,
	     "pak002.pk4 was found in basevlq with checksum 0x"},
	    {"validation off", 0xabcdef01, true, true, false, false, false, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Tables(c.retail2, c.requireFour);
		kaFileSystemLocal::fs_validateOfficialPaks.SetBool(c.validate);
		if (c.copyThree) {
			fs::copy_file(root + "/tzbase/pak003.pk4", root + "/basevlq/pak003.pk4");
		}
		// tzbase now lacks a required archive as well, but the error names the misplaced one
		// because that check comes first.
		if (c.copyTwoOnly) {
			fs::rename(root + "/tzbase/pak002.pk4", root + "/basevlq/pak002.pk4");
		}
		const std::string fatal = Start();
		// An empty text is found in any string, so a case that must start needs a comparison of
		// its own.
		if (c.expect[0] == '\0') {
			EXPECT_EQ(fatal, "");
		} else {
			EXPECT_NE(fatal.find(c.expect), std::string::npos) << fatal;
		}
		// The presence-only row says so.
		EXPECT_EQ(Count(root + "/tzbase/pak003.pk4: present, no reference checksum to verify\n"),
		          c.requiredChecked ? 1u : 0u);
		fs::remove(root + "/basevlq/pak003.pk4");
		// Guarded because rename throws when its source isn't there, unlike the remove above.
		if (c.copyTwoOnly) {
			fs::rename(root + "/basevlq/pak002.pk4", root + "/tzbase/pak002.pk4");
		}
	}
}

TEST_F(ContentPackTest, TheTablesSayWhichPacksShipAndWhichArePure) {
	// Its real checksum isn't the row's 0x1234, so it doesn't count as shipped. The row isn't
	// required here, so start-up lets the archive pass.
	WriteTestPak(root + "/tzbase/pak004.pk4", {"maps/x.map=1"});
	WriteTestPak(root + "/tzbase/zpak_english.pk4", {"maps/y.map=1"});
	// A runtime pack's name in the other folder; pak0's row must not match it.
	WriteTestPak(root + "/tzbase/pak0.pk4", {"maps/z.map=1"});
	ASSERT_EQ(Start(), "");
	struct Case {
		const char *name, *dir;
		bool shipped, tableRow, clientOnly;
		int pure;
	} cases[] = {
	    {"pak0.pk4", "basevlq", true, true, false, pureStatusAlways},
	    {"pak1.pk4", "basevlq", true, true, true, pureStatusNever},
	    {"pak2.pk4", "basevlq", true, true, true, pureStatusNever},
	    {"pak001.pk4", "tzbase", true, false, false, pureStatusAlways},
	    {"pak003.pk4", "tzbase", true, false, false, pureStatusAlways},  // presence only
	    {"pak004.pk4", "tzbase", false, false, false, pureStatusAlways}, // another checksum than its row's
	    {"zpak_english.pk4", "tzbase", true, false, false, pureStatusNeutral},
	    {"pak0.pk4", "tzbase", false, false, false, pureStatusAlways},
	};
	for (const Case &c : cases) {
		pack_t *pak = fileSystemLocal.FindGamePackByName(c.name, c.dir);
		ASSERT_NE(pak, nullptr) << c.dir << "/" << c.name;
		EXPECT_EQ(fileSystemLocal.IsShippedPack(pak), c.shipped) << c.dir << "/" << c.name;
		EXPECT_EQ(fileSystemLocal.FindVelmorPackTableEntry(pak) != nullptr, c.tableRow) << c.dir << "/" << c.name;
		EXPECT_EQ(fileSystemLocal.IsVelmorClientOnlyPack(pak), c.clientOnly) << c.dir << "/" << c.name;
		// This leaves the core pack alone: pak0 gives true && !false, pak1 gives true && !true,
		// and the retail archives have no row.
		EXPECT_EQ(fileSystemLocal.IsVelmorPurePack(pak), c.tableRow && !c.clientOnly) << c.dir << "/" << c.name;
		EXPECT_EQ(fileSystemLocal.GetPackStatus(pak), c.pure) << c.dir << "/" << c.name;
	}
	EXPECT_FALSE(fileSystemLocal.IsShippedPack(nullptr));
	// Where a file comes from: 1 a shipped archive, 2 anything else.
	EXPECT_EQ(fileSystemLocal.GetFileOrigin("retail1"), 1);
	// Here pak1 is the entry inside the runtime pack, so runtime packs count as shipped too.
	// maps/x.map lies in pak004, whose checksum differs from its row, and a name found nowhere
	// gives 0.
	EXPECT_EQ(fileSystemLocal.GetFileOrigin("pak1"), 1);
	EXPECT_EQ(fileSystemLocal.GetFileOrigin("maps/x.map"), 2);
	EXPECT_EQ(fileSystemLocal.GetFileOrigin("nowhere"), 0);

	// A copy of the core pack is known by its two files, whatever its name.
	WriteTestPak(tmp.Path() + "/copy.pk4", {"velmor_defaults.cfg=a", "strings/english_velmor.lang=b"});
	WriteTestPak(tmp.Path() + "/half.pk4", {"velmor_defaults.cfg=a"});
	for (const auto &[name, copy] : {std::pair{"/copy.pk4", true}, std::pair{"/half.pk4", false}}) {
		pack_t *pak = fileSystemLocal.LoadZipFile((tmp.Path() + name).c_str());
		ASSERT_NE(pak, nullptr);
		EXPECT_EQ(fileSystemLocal.IsVelmorCorePackCopy(pak), copy) << name;
		fileSystemLocal.FreePack(pak);
	}
}

// Folder names are compared without regard to case: "BaseVLQ" as the base turns the underlay off
// for mymod. A mod on another base, tzxbase, still has it.
TEST_F(ContentPackTest, TheRuntimeUnderlayIsInUseOnlyUnderAMod) {
	struct {
		const char *game, *base;
		bool underlay;
	} cases[] = {
	    {"basevlq", "", false}, {"tzbase", "", false},      {"", "", false},
	    {"mymod", "", true},    {"MyMod", "tzxbase", true}, {"mymod", "BaseVLQ", false},
	};
	for (const auto &c : cases) {
		kaFileSystemLocal::fs_game.SetString(c.game);
		kaFileSystemLocal::fs_game_base.SetString(c.base);
		EXPECT_EQ(fileSystemLocal.UsesVelmorRuntimeUnderlay(), c.underlay) << c.game << " " << c.base;
	}
}

// Works on text in memory and needs no file system. Where a good record follows a bad line, the
// count of 1 shows that the parser went on. A wrong header or an oversized text gives 0 for the
// whole input.
TEST(VerifiedPaksFileTest, RecordsAreReadStrictlyAndBadLinesSkippedOneByOne) {
	const std::string md5 = "0123456789abcdef0123456789abcdef";
	const std::string header = "velMor verified runtime packs 1\n";
	// The digest is followed by seven hex numbers without a prefix and then the path, with one
	// blank between fields.
	const std::string good = md5 + " 94c5 18f25bf416974670 18f25bf416974671 0 514003 cf543e7d 2e /p/pak0.pk4\n";
	struct {
		const char *name;
		std::string text;
		int records;
	} cases[] = {
	    {"one record", header + good, 1},
	    {"carriage return", header + good.substr(0, good.size() - 1) + "\r\n", 1},
	    {"other version", "velMor verified runtime packs 2\n" + good, 0},
	    {"header without line feed", "velMor verified runtime packs 1", 0},
	    {"upper-case digest", header + "0123456789ABCDEF0123456789abcdef" + good.substr(32) + good, 1},
	    {"two blanks", header + md5 + " 94c5  18f2 0 0 0 0 0 /p\n" + good, 1},
	    {"checksum over 32 bits", header + md5 + " 1 2 3 0 5 100000000 1 /p\n" + good, 1},
	    {"count over 32 bits", header + md5 + " 1 2 3 0 5 1 100000000 /p\n" + good, 1},
	    {"64-bit overflow", header + md5 + " 10000000000000000 2 3 0 5 1 1 /p\n" + good, 1},
	    {"largest 64-bit", header + md5 + " ffffffffffffffff 2 3 0 5 1 1 /p\n", 1},
	    {"prefix", header + md5 + " 0x1 2 3 0 5 1 1 /p\n", 0},
	    {"empty path", header + md5 + " 1 2 3 0 5 1 1 \n" + good, 1},
	    {"path only a carriage return", header + md5 + " 1 2 3 0 5 1 1 \r\n", 0},
	    {"zero byte in the path", header + md5 + " 1 2 3 0 5 1 1 " + std::string("\0/p", 3) + "\n" + good, 1},
	    {"missing number", header + md5 + " 1 2 3 0 5 1 /p\n", 0},
	    {"unterminated last line", header + good + good.substr(0, good.size() - 1), 1},
	    {"seventeen records",
	     header +
	         [&] {
		         std::string s;
		         for (int i = 0; i < 17; i++) {
			         // Identical records show two things at once: duplicates aren't merged, and
			         // the seventeenth is dropped.
			         s += good;
		         }
		         return s;
	         }(),
	     16},
	    {"oversized", header + good + std::string(65536, 'x') + "\n", 0},
	};
	for (const auto &c : cases) {
		kaList<verifiedVelmorPak_s> list;
		FS_ParseVerifiedVelmorPaks(c.text.data(), static_cast<int>(c.text.size()), list);
		EXPECT_EQ(list.Num(), c.records) << c.name;
	}

	kaList<verifiedVelmorPak_s> list;
	const std::string text = header + good;
	FS_ParseVerifiedVelmorPaks(text.data(), static_cast<int>(text.size()), list);
	ASSERT_EQ(list.Num(), 1);
	EXPECT_STREQ(list[0].md5, md5.c_str());
	// The numbers are read as hex: 94c5 is a size of 38085 bytes, and 2e below is 46 files.
	EXPECT_EQ(list[0].stamp.size, 0x94c5u);
	EXPECT_EQ(list[0].stamp.modified, 0x18f25bf416974670u);
	EXPECT_EQ(list[0].stamp.changed, 0x18f25bf416974671u);
	EXPECT_EQ(list[0].stamp.fileId, 0x514003u);
	EXPECT_EQ(list[0].stamp.packChecksum, 0xcf543e7du);
	EXPECT_EQ(list[0].stamp.fileCount, 0x2eu);
	EXPECT_STREQ(list[0].osPath.c_str(), "/p/pak0.pk4");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
