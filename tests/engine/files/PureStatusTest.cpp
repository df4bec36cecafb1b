// Which archives a pure server lists, worked out from their members and names; what may be read
// while a pure list is set; the server's list and its game-code tokens.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "support/PureFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the pure-server code with small archives built by the fixture from "name=contents"
// strings and checks what it decides. An archive's status is worked out from its members and file
// name and kept in the pack. That status, the referenced mark and the archive's checksum decide
// whether it enters purePacks, and a set purePacks in turn limits which archives a lookup may use.
// Game-code tokens are checked apart from the archives, through one slot per platform number.
class PureStatusTest : public PureFixture {};

// Lower case, no prefix and no zero padding, to match the checksums in the printed pure list;
// 0x00ab comes out as "ab".
std::string Hex(uint32_t value) {
	char text[16];
	std::snprintf(text, sizeof(text), "%x", value);
	return text;
}

TEST_F(PureStatusTest, StatusFromMembersAndName) {
	struct statusCase_t {
		const char *file;
		std::vector<std::string> members;
		int status;
	};
	// Members alone decide "never": one member that fits no rule is enough to lose it. Only then
	// does the name count, with a leading "pak" in either case giving "always", so
	// zpak_english.pk4 stays neutral.
	const std::vector<statusCase_t> cases = {
		// Folder entries and interface files only.
		{"ui.pk4", {"guis/=", "guis/main.gui=x", "strings/english.lang=x", "pda/a.pda=x", "pda/b.pd=x"},
		 pureStatusNever},
		// Every other rule of the table, under a "pak" name that would otherwise be always pure.
		{"pak_media.pk4",
		 {"sound/vo/intro/line.ogg=x", "sound/VO/a.wav=x", "sound/feedback/b.ogg=x", "sound/feedback/c.wav=x",
		  "guis/assets/mainmenu/chnote.tga=x", "textures/bigchars.tga=x", "dds/textures/bigchars.dds=x",
		  "fonts/english/a.tga=x", "dds/fonts/b.dds=x", "default.cfg=x", "fonts/c.dat=x", "guis/temp.guied=x"},
		 pureStatusNever},
		{"Pak_models.pk4", {"models/a.lwo=x"}, pureStatusAlways},
		{"PAK9.pk4", {"guis/a.gui=x", "models/a.lwo=x"}, pureStatusAlways},
		{"models.pk4", {"models/a.lwo=x"}, pureStatusNeutral},
		{"zpak_english.pk4", {"strings/english.lang=x", "sound/vo/a.ogg=x", "maps/a.map=x"}, pureStatusNeutral},
		// Near misses of the rules affect play.
		{"near.pk4", {"fonts/a.tga.bak=x"}, pureStatusNeutral},
		{"near2.pk4", {"sound/music/a.ogg=x"}, pureStatusNeutral},
		{"near3.pk4", {"textures/bigchars.tga2=x"}, pureStatusNeutral},
		{"near4.pk4", {"my/default.cfg=x"}, pureStatusNeutral},
		// A member refused at load is in no listing, so it cannot be vouched for.
		{"unsafe.pk4", {"guis/a.gui=x", "../escape.gui=x"}, pureStatusNeutral},
	};
	for (const statusCase_t &c : cases) {
		pack_t *pak = Mount(std::string("base/") + c.file, c.members);
		ASSERT_NE(pak, nullptr);
		EXPECT_EQ(fsl.GetPackStatus(pak), c.status) << c.file;
		// The answer must also be stored in the pack, since list building and lookups depend on
		// it.
		EXPECT_EQ(pak->pureStatus, c.status) << c.file;
	}
}

TEST_F(PureStatusTest, ScanStopsAtTheFirstMemberInHashOrder) {
	// Two members that affect play, written so the one in the later bucket comes first in the zip.
	std::vector<std::string> names = {"maps/first.map", "models/second.lwo", "scripts/third.script"};
	// Descending hash order puts the member of the lowest bucket last in the zip, so a scan in zip
	// order and a scan in bucket order would name different members.
	std::sort(names.begin(), names.end(),
	          [this](const std::string &a, const std::string &b) { return fsl.HashFileName(a.c_str()) > fsl.HashFileName(b.c_str()); });
	// If all three names shared a bucket, the order would prove nothing.
	ASSERT_NE(fsl.HashFileName(names.front().c_str()), fsl.HashFileName(names.back().c_str()));
	std::vector<std::string> members;
	for (const std::string &name : names) {
		members.push_back(name + "=x");
	}
	pack_t *pak = Mount("base/mixed.pk4", members);
	ASSERT_NE(pak, nullptr);
	Common().developer = true;
	EXPECT_EQ(fsl.GetPackStatus(pak), pureStatusNeutral);
	EXPECT_EQ(Common().Output(), "pak '" + root + "/base/mixed.pk4' candidate for pure: '" + names.back() + "'\n");

	// The status is kept: the members are not scanned again.
	Common().Clear();
	// Developer output is still on, so silence here means no second scan took place.
	EXPECT_EQ(fsl.GetPackStatus(pak), pureStatusNeutral);
	EXPECT_EQ(Common().Output(), "");
}

TEST_F(PureStatusTest, FileIsInPakSeesOnlyUsableArchives) {
	pack_t *listed = Mount("base/pak001.pk4", {"maps/listed.map=x"});
	pack_t *other = Mount("base/pak002.pk4", {"maps/other.map=x"});
	Mount("base/ui.pk4", {"guis/menu.gui=x"});
	ASSERT_NE(other, nullptr);

	struct lookup_t {
		const char *path;
		bool free;
		bool pure;
	};
	// "free" is the answer with no pure list set, "pure" the answer with only pak001.pk4 on it. A
	// leading slash or backslash and letter case are folded away, but a path with ".." or "::" is
	// refused even where it would lead to a listed member.
	const lookup_t lookups[] = {
		{"maps/listed.map", true, true},
		{"/maps/listed.map", true, true},
		{"\\MAPS\\Listed.map", true, true},
		{"maps/other.map", true, false},
		{"guis/menu.gui", true, true}, // never pure, so always usable
		{"maps/none.map", false, false},
		{"maps/../maps/listed.map", false, false},
		{"maps::listed.map", false, false},
	};
	for (const bool pure : {false, true}) {
		fsl.purePacks.Clear();
		if (pure) {
			fsl.purePacks.Append(listed);
		}
		for (const lookup_t &l : lookups) {
			EXPECT_EQ(fsl.FileIsInPAK(l.path), pure ? l.pure : l.free) << l.path << (pure ? " pure" : "");
		}
	}
}

TEST_F(PureStatusTest, FileIsInPakRefusesAnUnstartedFileSystemAndNoPath) {
	EXPECT_THROW(fsl.FileIsInPAK("maps/a.map"), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_EQ(Common().fatalErrors[0], "Filesystem call made without initialization\n");
	// With a root mounted the call gets past the start check, so the null path is what fails.
	MountSaveRoot();
	EXPECT_THROW(fsl.FileIsInPAK(nullptr), kaFatalErrorForTest);
	EXPECT_EQ(Common().fatalErrors.back(), "kaFileSystemLocal::FileIsInPAK: NULL 'relativePath' parameter passed\n");
}

TEST_F(PureStatusTest, ServerListTakesWhatCanAffectPlayOnce) {
	MountSaveRoot();
	pack_t *always = Mount("base/pak001.pk4", {"maps/a.map=a"});
	Mount("base/ui.pk4", {"guis/menu.gui=x"});
	pack_t *neutral = Mount("base/models.pk4", {"models/m.lwo=m"});
	// The same bytes under another root: one entry.
	Mount("cd/base/pak001.pk4", {"maps/a.map=a"});
	pack_t *later = Mount("base/pak002.pk4", {"maps/b.map=b"});
	ASSERT_NE(later, nullptr);

	kaFileSystemLocal::fs_debug.SetInteger(1);
	fsl.UpdatePureServerChecksums();
	// Five archives are mounted and two remain: ui.pk4 is never pure, models.pk4 is neutral and
	// not yet read from, and the copy under cd has a checksum already listed.
	ASSERT_EQ(fsl.purePacks.Num(), 2);
	EXPECT_EQ(fsl.purePacks[0], always);
	EXPECT_EQ(fsl.purePacks[1], later);
	EXPECT_TRUE(Printed(std::string("set pure list - 2 paks ( ") + Hex(always->checksum) + " " + Hex(later->checksum) +
	                    " )\n"));

	// Reading from the neutral archive puts it on the list, in chain order.
	fsl.purePacks.Clear();
	void *buffer = nullptr;
	// The list had to be emptied first: while it is set, a neutral archive that is not on it is
	// hidden and this read would miss.
	ASSERT_EQ(fsl.ReadFile("models/m.lwo", &buffer), 1);
	fsl.FreeFile(buffer);
	EXPECT_TRUE(neutral->referenced);
	fsl.UpdatePureServerChecksums();
	ASSERT_EQ(fsl.purePacks.Num(), 3);
	EXPECT_EQ(fsl.purePacks[1], neutral);

	int checksums[MAX_PURE_PAKS];
	// A nonzero start value shows that the call itself writes the 0.
	int token = 7;
	fsl.GetPureServerChecksums(checksums, -1, &token);
	EXPECT_EQ(checksums[0], static_cast<int>(always->checksum));
	EXPECT_EQ(checksums[1], static_cast<int>(neutral->checksum));
	EXPECT_EQ(checksums[2], static_cast<int>(later->checksum));
	// The array starts uninitialised, so this zero was written by the call to end the list after
	// three entries.
	EXPECT_EQ(checksums[3], 0);
	EXPECT_EQ(token, 0);
	fsl.GetPureServerChecksums(checksums, 0, nullptr);
	EXPECT_EQ(checksums[3], 0);
}

TEST_F(PureStatusTest, TooManyArchivesForOneListIsFatal) {
	const std::string path = root + "/base/pak001.pk4";
	ASSERT_NE(WriteTestPak(path, {"maps/a.map=a"}), 0u);
	for (int i = 0; i < MAX_PURE_PAKS; i++) {
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
		// Equal checksums collapse into one entry, so without this the 128 loads of one file would
		// never fill the list.
		pak->checksum = static_cast<uint32_t>(i + 1); // as if each held other bytes
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		fsl.AppendSearchNode(node);
	}
	EXPECT_THROW(fsl.UpdatePureServerChecksums(), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 1u);
	EXPECT_EQ(Common().fatalErrors[0], "MAX_PURE_PAKS ( 128 ) exceeded\n");
	// The limit is hit on reaching 128 entries, not on passing it. 127 is the most that fits,
	// which leaves a place for the closing zero in an array of MAX_PURE_PAKS.
	EXPECT_EQ(fsl.purePacks.Num(), MAX_PURE_PAKS);

	// One fewer fits.
	fsl.GetSearchChain()->pack->pureStatus = pureStatusNever;
	Common().fatalErrors.clear();
	// The update starts from an empty list: the 128 entries left by the failed call do not count
	// towards this one.
	fsl.UpdatePureServerChecksums();
	EXPECT_EQ(fsl.purePacks.Num(), MAX_PURE_PAKS - 1);
	EXPECT_TRUE(Common().fatalErrors.empty());
}

TEST_F(PureStatusTest, GameCodeTokensAndPlatformMask) {
	struct moduleCase_t {
		uint32_t checksum;
		uint32_t token;
		int origin;
		bool serverMods;
		bool ok;
		const char *warning;
	};
	const uint32_t trusted = kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN;
	// Origins 2 and 3 pass with the right token and a nonzero checksum, origin 1 only while
	// net_serverAllowServerMod is on, and origin 0 not at all.
	const moduleCase_t cases[] = {
		{0x1234, trusted, 2, false, true, nullptr},
		{0x1234, trusted, 3, false, true, nullptr},
		{0x1234, trusted, 1, true, true, nullptr},
		{0x1234, trusted, 1, false, false, "The active mod supplies game code (net_serverAllowServerMod is off)"},
		{0, trusted, 2, false, false, "No trusted velMor game module is loaded for pure-server startup"},
		{0x1234, trusted + 1, 2, false, false, "No trusted velMor game module is loaded for pure-server startup"},
		{0x1234, trusted, 0, false, false, "No trusted velMor game module is loaded for pure-server startup"},
	};
	for (const moduleCase_t &c : cases) {
		Common().warnings.clear();
		cvarSystem->SetCVarBool("net_serverAllowServerMod", c.serverMods);
		// Stale values in every slot show that the update clears what it does not set, on failure
		// as well as on success.
		for (uint32_t &slot : fsl.osGamePakChecksums) {
			slot = 0xdead;
		}
		fsl.gameModuleChecksum = c.checksum;
		fsl.gameModulePakChecksum = c.token;
		fsl.gameModuleOrigin = c.origin;
		EXPECT_EQ(fsl.UpdateGamePakChecksums(), c.ok) << c.origin;
		// Success fills slots 0, 1 and 2, giving 1 + 2 + 4 = 7; with no slot filled the mask is
		// -1, not 0.
		EXPECT_EQ(fsl.GetOSMask(), c.ok ? 7 : -1) << c.origin;
		int list[MAX_PURE_PAKS];
		int token = 0;
		fsl.GetPureServerChecksums(list, 2, &token);
		EXPECT_EQ(static_cast<uint32_t>(token), c.ok ? trusted : 0u);
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty());
		} else {
			ASSERT_EQ(Common().warnings.size(), 1u);
			EXPECT_EQ(Common().warnings[0], c.warning);
		}
	}

	int checksums[MAX_PURE_PAKS];
	int token = 0;
	TrustGameModule();
	ASSERT_TRUE(fsl.UpdateGamePakChecksums());
	// -1 yields the trusted token just as slots 0 to 2 do. An empty slot or another negative
	// number yields 0.
	for (const auto &[os, expected] : std::vector<std::pair<int, uint32_t>>{
	         {-1, trusted}, {0, trusted}, {2, trusted}, {3, 0}, {5, 0}, {6, 0}, {-2, 0}}) {
		token = 7;
		fsl.GetPureServerChecksums(checksums, os, &token);
		EXPECT_EQ(static_cast<uint32_t>(token), expected) << os;
	}
	// Slot 5 adds bit 1 << 5 = 32, so the mask follows the slots as they are now, without another
	// update.
	fsl.osGamePakChecksums[5] = trusted;
	EXPECT_EQ(fsl.GetOSMask(), 7 | 32);

	fsl.ClearPureChecksums();
	EXPECT_EQ(fsl.GetOSMask(), -1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
