// A client matching a pure server's list against its archives, the list kept for a pure restart,
// the archives offered for download and the archive found by a member's content checksum.

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/PureFixture.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A chain of three archives that affect play (A, B, C), one that never does (ui) and an add-on
// archive kept off the chain (D); X and Y name checksums no archive has.
class PureChecksumsTest : public PureFixture {
protected:
	// The final true mounts D as an add-on off the chain, and the assertion on isAddon confirms
	// it. A failed assertion here keeps the test body from running, so the tests use the pointers
	// in packs without checking them again.
	void SetUp() override {
		PureFixture::SetUp();
		MountSaveRoot();
		packs["A"] = Mount("base/pak001.pk4", {"maps/a.map=a"});
		packs["B"] = Mount("base/pak002.pk4", {"maps/b.map=b"});
		packs["C"] = Mount("base/pak003.pk4", {"maps/c.map=c"});
		packs["ui"] = Mount("base/ui.pk4", {"guis/menu.gui=x"});
		packs["D"] = Mount("base/addon.pk4", {"addon.conf=", "maps/d.map=d"}, true);
		for (const auto &entry : packs) {
			ASSERT_NE(entry.second, nullptr) << entry.first;
		}
		ASSERT_TRUE(packs["D"]->isAddon);
		TrustGameModule();
	}

	int Sum(const std::string &name) const {
		// X is the value the expected messages spell as 0x7eadbeef. Y is negative so that a list
		// reader has to stop at zero, not at the first entry that is not positive. A name that was
		// never mounted makes packs.at throw.
		if (name == "X") {
			return 0x7eadbeef;
		}
		if (name == "Y") {
			return -5;
		}
		return static_cast<int>(packs.at(name)->checksum);
	}

	// The names as a 0-terminated list in a MAX_PURE_PAKS array.
	std::vector<int> List(const std::vector<std::string> &names) const {
		// Filling with zeros is what terminates the list, so names has to stay shorter than
		// MAX_PURE_PAKS; a list of exactly that many would carry no terminator.
		std::vector<int> list(MAX_PURE_PAKS, 0);
		for (size_t i = 0; i < names.size(); i++) {
			list[i] = Sum(names[i]);
		}
		return list;
	}

	// Spells a pack list as short names in list order, matching by pointer, not by checksum.
	// Repeated entries are kept, so a list can read "B A B"; a pack that is not in the fixture's
	// map adds nothing to the text.
	std::string Names(const kaList<pack_t *> &list) const {
		std::string text;
		for (int i = 0; i < list.Num(); i++) {
			for (const auto &entry : packs) {
				if (entry.second == list[i]) {
					text += (text.empty() ? "" : " ") + entry.first;
				}
			}
		}
		return text;
	}

	// Keyed by the short names the tests use. Indexing with an unknown name would insert a null
	// pack, whereas Sum throws.
	std::map<std::string, pack_t *> packs;
};

TEST_F(PureChecksumsTest, MatchingTheServersList) {
	struct matchCase_t {
		const char *what;
		std::vector<std::string> server;
		std::vector<std::string> client; // the local pure list before; empty: built from the chain
		pureReply_t reply;
		const char *after;               // the local pure list after
		std::vector<std::string> missing;
		const char *debugLine;           // printed with fs_debug set
		// The members from here on have defaults, so a row can stop at debugLine. Rows set them by
		// position: a row that needs a later flag has to spell out each one before it, and a new
		// member belongs at the end.
		int token = 0;                   // 0: the trusted one
		bool noModule = false;
		bool looseFile = false;
		bool generatedImage = false;
		bool newlyDownloadedA = false;
	};
	// Archives put in front stay there even when the reply is not OK. In "wrong order" the server
	// wants B A and the client holds A B; B goes in front, giving B A B, the first two line up and
	// the old B is left over, hence the restart. Unknown checksums take no place in the local
	// list: X B A Y against A B also ends as B A B, with X and Y reported. A foreign token leaves
	// the local list alone, even where an empty server list would otherwise clear it.
	const std::vector<matchCase_t> cases = {
		{"same list", {"A", "B", "C"}, {}, pureReplyOk, "A B C", {}, nullptr},
		{"prepend", {"A", "B"}, {"B"}, pureReplyOk, "A B", {}, "prepend pak "},
		{"wrong order", {"B", "A"}, {"A", "B"}, pureReplyRestart, "B A B", {},
		 "is an extra reference at the end of local pure list"},
		{"extra reference", {"A"}, {"A", "B"}, pureReplyRestart, "A B", {},
		 "is an extra reference at the end of local pure list"},
		{"search order", {"A", "C"}, {"A", "B"}, pureReplyRestart, "A B", {},
		 "can't be added to pure list because of search order"},
		{"wrong index", {"A", "C", "B"}, {"A", "B", "C"}, pureReplyRestart, "A B C", {},
		 "is in the pure list at wrong index. Current index is 1, found at 2"},
		{"missing in server order", {"X", "A", "Y"}, {"A"}, pureReplyMissing, "A", {"X", "Y"},
		 "checksum not found - 0x7eadbeef"},
		{"missing beats other problems", {"X", "B", "A", "Y"}, {"A", "B"}, pureReplyMissing, "B A B", {"X", "Y"},
		 nullptr},
		{"add-on off the chain", {"D", "A"}, {"A"}, pureReplyRestart, "D A", {}, "is on addon list. Restart required."},
		{"newly downloaded", {"A", "B"}, {"B"}, pureReplyRestart, "A B", {}, "is a newly downloaded file",
		 0, false, false, false, true},
		{"loose file read", {"A", "B", "C"}, {}, pureReplyRestart, "A B C", {},
		 "SetPureServerChecksums: there are files loaded from dir", 0, false, true},
		{"generated image read", {"A", "B", "C"}, {}, pureReplyOk, "A B C", {}, "they must be evicted", 0, false,
		 false, true},
		{"empty list", {}, {"A"}, pureReplyOk, "", {}, nullptr},
		{"foreign token", {"A", "B", "C"}, {"A"}, pureReplyNoGameCode, "A", {},
		 "pure server supplied unsupported game-code token 0x1", 1},
		{"foreign token, empty list", {}, {"A"}, pureReplyNoGameCode, "A", {}, nullptr, 1},
		{"no module here", {}, {"A"}, pureReplyNoGameCode, "A", {}, nullptr, 0, true},
	};
	// The lines expected in debugLine are printed only with fs_debug set.
	kaFileSystemLocal::fs_debug.SetInteger(1);
	for (const matchCase_t &c : cases) {
		Common().Clear();
		// The rows share one file system, so whatever the previous row may have changed is put
		// back before the call: the output, the local list, the trusted module, the flags and A's
		// newlyDownloaded mark.
		fsl.purePacks.Clear();
		for (const std::string &name : c.client) {
			fsl.purePacks.Append(packs[name]);
		}
		TrustGameModule();
		// Has to follow TrustGameModule, which would otherwise undo the zeroed checksum that
		// stands for a client without a game module.
		if (c.noModule) {
			fsl.gameModuleChecksum = 0;
		}
		fsl.loadedFileFromDir = c.looseFile;
		fsl.loadedGeneratedImageFromDir = c.generatedImage;
		fsl.pureImageEvictionPending = false;
		packs["A"]->newlyDownloaded = c.newlyDownloadedA;

		const std::vector<int> server = List(c.server);
		// Starting from -1, not 0, shows that the call itself writes the terminator and, below,
		// that it sets missingGameCode to 0 for every reply, pureReplyNoGameCode included.
		std::vector<int> missing(MAX_PURE_PAKS, -1);
		int missingGameCode = -1;
		const pureReply_t reply =
			fsl.SetPureServerChecksums(server.data(), c.token != 0 ? c.token : Token(), missing.data(), &missingGameCode);
		EXPECT_EQ(reply, c.reply) << c.what;
		EXPECT_EQ(Names(fsl.purePacks), c.after) << c.what;
		EXPECT_EQ(missingGameCode, 0) << c.what;
		// Runs one step past the expected names to check the terminator. For X and Y the array
		// must begin 0x7eadbeef, -5, 0; with nothing missing, its first entry must be 0.
		for (size_t i = 0; i <= c.missing.size(); i++) {
			EXPECT_EQ(missing[i], i < c.missing.size() ? Sum(c.missing[i]) : 0) << c.what << " " << i;
		}
		if (c.debugLine != nullptr) {
			EXPECT_TRUE(Printed(c.debugLine)) << c.what << "\n" << Common().Output();
		}
		// An eviction is due only when a generated image was read and the server's list was
		// accepted. Taking it also clears it, so the second call has to return false.
		EXPECT_EQ(fsl.TakePureImageCacheEviction(), c.generatedImage && c.reply == pureReplyOk) << c.what;
		EXPECT_FALSE(fsl.TakePureImageCacheEviction()) << c.what;
	}
}

TEST_F(PureChecksumsTest, ServersListIsReadNoFurtherThanAPureListHolds) {
	// A list that fills its array and runs on, unterminated, into what lies behind it: only the
	// entries a pure list can hold are read, and the missing list stays within its array.
	struct guarded_t {
		int missing[MAX_PURE_PAKS];
		// Sits directly behind missing, so a write past that array lands here and changes the 0x55
		// pattern instead of corrupting something unrelated.
		int behind[64];
	} out;
	std::memset(out.behind, 0x55, sizeof(out.behind));
	// Holds 32 entries more than the array and only then a zero. A reader without a limit would
	// report MAX_PURE_PAKS + 32 entries and a terminator, 33 ints past the end of missing, which
	// the 64 ints behind it are enough to catch.
	std::vector<int> server(MAX_PURE_PAKS + 32);
	for (size_t i = 0; i < server.size(); i++) {
		server[i] = static_cast<int>(0x10000 + i);
	}
	server.push_back(0);
	int missingGameCode = -1;
	EXPECT_EQ(fsl.SetPureServerChecksums(server.data(), Token(), out.missing, &missingGameCode), pureReplyMissing);
	// One slot is reserved for the terminator, so a pure list carries at most MAX_PURE_PAKS - 1
	// checksums.
	for (int i = 0; i < MAX_PURE_PAKS - 1; i++) {
		ASSERT_EQ(out.missing[i], 0x10000 + i) << i;
	}
	EXPECT_EQ(out.missing[MAX_PURE_PAKS - 1], 0);
	for (int value : out.behind) {
		ASSERT_EQ(value, 0x55555555);
	}

	// Known archives past the limit are not looked at either: A matches, then each later copy of it
	// that is read is out of place.
	std::vector<int> known(MAX_PURE_PAKS + 8, Sum("A"));
	known.push_back(0);
	// With the local list empty, the call builds it from the chain, which puts A at index 0.
	fsl.purePacks.Clear();
	kaFileSystemLocal::fs_debug.SetInteger(1);
	Common().Clear();
	EXPECT_EQ(fsl.SetPureServerChecksums(known.data(), Token(), out.missing, &missingGameCode), pureReplyRestart);
	const std::string output = Common().Output();
	int outOfPlace = 0;
	for (size_t at = output.find("at wrong index"); at != std::string::npos; at = output.find("at wrong index", at + 1)) {
		outOfPlace++;
	}
	// MAX_PURE_PAKS - 1 entries are read and the first one matches, which leaves MAX_PURE_PAKS - 2
	// copies of A to be reported as out of place.
	EXPECT_EQ(outOfPlace, MAX_PURE_PAKS - 2);

	// The restart list obeys the same limit, although it is a growing list and not a fixed array.
	fsl.SetRestartChecksums(known.data(), Token());
	EXPECT_EQ(fsl.pendingPureChecksums.Num(), MAX_PURE_PAKS - 1);
	fsl.pendingPureChecksums.Clear();

	// Prepending a server's archives can grow a client's list past what the array carries.
	fsl.purePacks.Clear();
	// The list is filled directly, since it may hold more packs than one reply can carry. The copy
	// has to be cut so that the last slot stays free for the zero.
	for (int i = 0; i < MAX_PURE_PAKS + 16; i++) {
		fsl.purePacks.Append(packs["B"]);
	}
	fsl.GetPureServerChecksums(out.missing, -1, nullptr);
	EXPECT_EQ(out.missing[MAX_PURE_PAKS - 2], Sum("B"));
	EXPECT_EQ(out.missing[MAX_PURE_PAKS - 1], 0);
	// The pattern was not renewed, so this check covers each call that has written to missing
	// since the first one.
	for (int value : out.behind) {
		ASSERT_EQ(value, 0x55555555);
	}
}

TEST_F(PureChecksumsTest, RestartListKeepsTheServersOrderAndItsAddons) {
	// D is named twice: the pure list keeps both, so that it mirrors the server's entry for entry,
	// while the add-on list records D once. The token 0x4321 is stored as given and not compared
	// with the trusted one.
	fsl.SetRestartChecksums(List({"C", "D", "A", "D"}).data(), 0x4321);
	ASSERT_EQ(fsl.pendingPureChecksums.Num(), 4);
	EXPECT_EQ(fsl.pendingPureChecksums[0], static_cast<uint32_t>(Sum("C")));
	EXPECT_EQ(fsl.pendingPureChecksums[1], static_cast<uint32_t>(Sum("D")));
	EXPECT_EQ(fsl.pendingPureChecksums[3], static_cast<uint32_t>(Sum("D")));
	ASSERT_EQ(fsl.pendingAddonChecksums.Num(), 1);
	EXPECT_EQ(fsl.pendingAddonChecksums[0], static_cast<uint32_t>(Sum("D")));
	EXPECT_EQ(fsl.pendingGamePakChecksum, 0x4321u);

	// A second call replaces the list.
	fsl.SetRestartChecksums(List({"B"}).data(), Token());
	ASSERT_EQ(fsl.pendingPureChecksums.Num(), 1);

	// A checksum without an archive is fatal here, unlike in SetPureServerChecksums, which reports
	// it as missing. The fake common layer turns the fatal error into an exception the test can
	// catch.
	EXPECT_THROW(fsl.SetRestartChecksums(List({"A", "X"}).data(), Token()), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_EQ(Common().fatalErrors[0], "SetRestartChecksums failed: no pak for checksum 0x7eadbeef\n");
	fsl.pendingPureChecksums.Clear();
	fsl.pendingAddonChecksums.Clear();
}

TEST_F(PureChecksumsTest, ClearingEndsThePureLock) {
	// Each piece of state is set by hand first, so the checks after the call show that it was
	// reset and not merely never set. GetOSMask has to give -1 even though an entry of
	// osGamePakChecksums was filled.
	fsl.purePacks.Append(packs["A"]);
	fsl.pureImageEvictionPending = true;
	fsl.osGamePakChecksums[1] = 9;
	Common().developer = true;
	fsl.ClearPureChecksums();
	EXPECT_EQ(fsl.purePacks.Num(), 0);
	EXPECT_FALSE(fsl.TakePureImageCacheEviction());
	EXPECT_EQ(fsl.GetOSMask(), -1);
	EXPECT_TRUE(Printed("Cleared pure server lock\n"));
}

TEST_F(PureChecksumsTest, DownloadOffers) {
	const std::string base = root + "/install";
	pack_t *map = Mount("install/base/map1.pk4", {"maps/m.map=m"});
	pack_t *binary = Mount("install/base/gamecode.pk4", {"binary.conf=1", "game.so=x"});
	pack_t *upper = Mount("install/base/Pak7.pk4", {"maps/p.map=p"});
	// The folder name "installold" begins with "install", so a plain prefix comparison with the
	// root would accept this archive.
	pack_t *elsewhere = Mount("installold/base/other.pk4", {"maps/o.map=o"});
	for (const pack_t *pak : {map, binary, upper, elsewhere}) {
		ASSERT_NE(pak, nullptr);
	}
	std::string upperBase = base;
	for (char &c : upperBase) {
		// The cast matters because toupper is undefined for negative values other than EOF, which
		// a plain char outside ASCII can have.
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}

	struct offerCase_t {
		const char *what;
		int checksum;
		bool binary;
		std::string basepath;
		std::string cdpath;
		const char *path; // nullptr: refused
		int length;
		const char *message; // developer print or warning
	};
	// In "cd root first" both roots contain the archive: fs_basepath would give "map1.pk4" and
	// fs_cdpath gives "base/map1.pk4", so the expected path shows which is tried first. In the
	// last row the root does contain D, so the refusal comes from D being off the chain and not
	// from its path.
	const std::vector<offerCase_t> cases = {
		{"offered", static_cast<int>(map->checksum), false, base, "", "base/map1.pk4", map->length, nullptr},
		{"root with its separator", static_cast<int>(map->checksum), false, base + "/", "", "base/map1.pk4",
		 map->length, nullptr},
		{"root in another case", static_cast<int>(map->checksum), false, upperBase, "", "base/map1.pk4", map->length,
		 nullptr},
		{"cd root first", static_cast<int>(map->checksum), false, base + "/base", base, "base/map1.pk4", map->length,
		 nullptr},
		{"binary asked as binary", static_cast<int>(binary->checksum), true, base, "", "base/gamecode.pk4",
		 binary->length, nullptr},
		{"binary asked as data", static_cast<int>(binary->checksum), false, base, "", nullptr, 0,
		 "gamecode.pk4 binary flag mismatch\n"},
		{"data asked as binary", static_cast<int>(map->checksum), true, base, "", nullptr, 0,
		 "map1.pk4 binary flag mismatch\n"},
		{"shipped pak", Sum("A"), false, root + "/base", "", nullptr, 0, "pak001.pk4 is not a donwloadable pak\n"},
		// Only the lower-case prefix marks a shipped archive.
		{"Pak in capitals", static_cast<int>(upper->checksum), false, base, "", "base/Pak7.pk4", upper->length,
		 nullptr},
		{"root is only a name prefix", static_cast<int>(elsewhere->checksum), false, base, "", nullptr, 0,
		 "failed to extract relative path for"},
		{"unknown checksum", Sum("X"), false, base, "", nullptr, 0, nullptr},
		{"add-on off the chain", Sum("D"), false, root, "", nullptr, 0, nullptr},
	};
	Common().developer = true;
	const std::string savepath = kaFileSystemLocal::fs_savepath.GetString();
	for (const offerCase_t &c : cases) {
		Common().Clear();
		kaFileSystemLocal::fs_basepath.SetString(c.basepath.c_str());
		kaFileSystemLocal::fs_cdpath.SetString(c.cdpath.c_str());
		char path[MAX_DOWNLOAD_PATH];
		// The buffer starts without a terminator, so a refusal has to write an empty string itself
		// for the comparison below to hold.
		std::memset(path, 'z', sizeof(path));
		// Returns the archive's length when it is offered and 0 when it is refused.
		EXPECT_EQ(fsl.ValidateDownloadPakForChecksum(c.checksum, path, c.binary), c.length) << c.what;
		EXPECT_STREQ(path, c.path != nullptr ? c.path : "") << c.what;
		if (c.message != nullptr) {
			// A refusal may be reported as a print or as a warning, so both are searched together.
			std::string all = Common().Output();
			for (const std::string &w : Common().warnings) {
				all += w;
			}
			EXPECT_NE(all.find(c.message), std::string::npos) << c.what << "\n" << all;
		}
	}
	// Working out the offers must leave fs_savepath as it was.
	EXPECT_EQ(kaFileSystemLocal::fs_savepath.GetString(), savepath);
}

TEST_F(PureChecksumsTest, DownloadPathThatWouldNotFitIsRefused) {
	std::string deep = "base";
	// Each step adds 27 characters, and the loop ends once the folder part alone reaches
	// MAX_DOWNLOAD_PATH. The path relative to "far" then adds "/deep.pk4", so it cannot fit
	// whatever the limit's value.
	while (deep.size() < MAX_DOWNLOAD_PATH) {
		deep += "/abcdefghijklmnopqrstuvwxyz";
	}
	pack_t *pak = Mount("far/" + deep + "/deep.pk4", {"maps/deep.map=deep"});
	ASSERT_NE(pak, nullptr);
	kaFileSystemLocal::fs_basepath.SetString((root + "/far").c_str());
	char path[MAX_DOWNLOAD_PATH];
	EXPECT_EQ(fsl.ValidateDownloadPakForChecksum(static_cast<int>(pak->checksum), path, false), 0);
	EXPECT_STREQ(path, "");
}

TEST_F(PureChecksumsTest, ArchiveFoundByAMembersContentChecksum) {
	// Two archives hold the same name with other bytes; MD4 of the bytes folded to 32 bits, from
	// OpenSSL, names the one wanted.
	pack_t *first = Mount("base/zz1.pk4", {"bin/module.so=first build"});
	pack_t *second = Mount("base/zz2.pk4", {"bin/module.so=second build"});
	ASSERT_NE(second, nullptr);
	// The expected sums come from outside the engine, so an error in its own MD4 or folding cannot
	// hide in both sides of the comparison. The digest is read as four little-endian words that
	// are XORed together. Running this needs Python and an OpenSSL that has the legacy provider,
	// as MD4 lives there.
	const std::vector<std::string> sums = PythonLines(R"(import struct, subprocess
for text in [b'first build', b'second build']:
    d = subprocess.run(['openssl', 'dgst', '-md4', '-provider', 'legacy', '-provider', 'default', '-binary'],
                       input=text, capture_output=True, check=True).stdout
    w = struct.unpack('<4I', d)
    print('%x' % (w[0] ^ w[1] ^ w[2] ^ w[3]))
)");
	ASSERT_EQ(sums.size(), 2u);
	const uint32_t firstSum = static_cast<uint32_t>(std::stoul(sums[0], nullptr, 16));
	const uint32_t secondSum = static_cast<uint32_t>(std::stoul(sums[1], nullptr, 16));

	kaFileSystemLocal::fs_debug.SetInteger(1);
	// The last argument decides whether the archive found is marked as referenced: false leaves
	// the mark unset here, and true sets it on the first archive below. The first archive is
	// looked at before the second and passed over with a debug line, as its copy has other bytes.
	EXPECT_EQ(fsl.FindPakForFileChecksum("bin/module.so", secondSum, false), second);
	EXPECT_FALSE(second->referenced);
	EXPECT_TRUE(Printed("'bin/module.so' in pak '" + std::string(first->osPath.c_str()) + "' has != checksum"));
	// The member name is matched without regard to case or to the kind of separator.
	EXPECT_EQ(fsl.FindPakForFileChecksum("BIN\\Module.so", firstSum, true), first);
	EXPECT_TRUE(first->referenced);
	// This value equals one of the two sums only if the other is 1, so it stands for content that
	// neither archive holds.
	EXPECT_EQ(fsl.FindPakForFileChecksum("bin/module.so", firstSum ^ secondSum ^ 1, false), nullptr);
	EXPECT_TRUE(Printed("no pak file found for 'bin/module.so' checksumed"));
}

} // namespace

namespace {

// The game module is handed the interface by its slots: each pure operation sits beside the
// neighbours its order gives it.
TEST(PureSlotTest, OperationsTakeTheirSlots) {
	// A virtual method added, removed or moved between two of these neighbours shifts the slots
	// after it, and a game module built against the old order would then call the wrong operation.
	// Only the listed pairs are pinned; the table says nothing about the stretch between ReadFile
	// and CopyFile, for example.
	const std::vector<std::pair<int, int>> adjacent = {
		{SlotOf(&kaFileSystem::CreateOSPath), SlotOf(&kaFileSystem::FileIsInPAK)},
		{SlotOf(&kaFileSystem::FileIsInPAK), SlotOf(&kaFileSystem::UpdatePureServerChecksums)},
		{SlotOf(&kaFileSystem::UpdatePureServerChecksums), SlotOf(&kaFileSystem::UpdateGamePakChecksums)},
		{SlotOf(&kaFileSystem::UpdateGamePakChecksums), SlotOf(&kaFileSystem::SetPureServerChecksums)},
		{SlotOf(&kaFileSystem::SetPureServerChecksums), SlotOf(&kaFileSystem::GetPureServerChecksums)},
		{SlotOf(&kaFileSystem::GetPureServerChecksums), SlotOf(&kaFileSystem::SetRestartChecksums)},
		{SlotOf(&kaFileSystem::SetRestartChecksums), SlotOf(&kaFileSystem::ClearPureChecksums)},
		{SlotOf(&kaFileSystem::ClearPureChecksums), SlotOf(&kaFileSystem::GetOSMask)},
		{SlotOf(&kaFileSystem::GetOSMask), SlotOf(&kaFileSystem::ReadFile)},
		{SlotOf(&kaFileSystem::CopyFile), SlotOf(&kaFileSystem::ValidateDownloadPakForChecksum)},
		{SlotOf(&kaFileSystem::ValidateDownloadPakForChecksum), SlotOf(&kaFileSystem::MakeTemporaryFile)},
		{SlotOf(&kaFileSystem::TakePureImageCacheEviction), SlotOf(&kaFileSystem::GetFileOrigin)},
	};
	for (const auto &[before, after] : adjacent) {
		EXPECT_EQ(after, before + 1);
	}
	// Only the order is checked here, so other methods may stand between these two.
	EXPECT_GT(SlotOf(&kaFileSystem::TakePureImageCacheEviction), SlotOf(&kaFileSystem::GetActiveGameDir));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
