// The demo library's text helpers and the recording's content test.

#include <gtest/gtest.h>

#include <string>

#include "engine/cvars/CVar.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/dict/Dict.h"
#include "support/ConsoleSystems.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A null argument leaves the key out altogether, which is how the tests describe a recording that
// does not name its game or campaign.
kaDict Header(const char *game, const char *campaign) {
	kaDict dict;
	if (game != nullptr) {
		dict.Set("game", game);
	}
	if (campaign != nullptr) {
		dict.Set("campaign", campaign);
	}
	return dict;
}

} // namespace

TEST(DemoLibraryText, SanitizeDropsControlsAndColoursAndCountsCodePoints) {
	// Tabs and line ends count as white space: runs shrink to one space and the ends are trimmed.
	// Other control bytes and 0x7f vanish, as do colour codes such as ^1. Literals are split after
	// some hex escapes because a following letter like b would be read as another hex digit.
	const struct {
		const char *text;
		int max;
		const char *expected;
	} cases[] = {
	    {nullptr, 10, ""},
	    {"^1Red^7Team", 96, "RedTeam"},
	    {"  a\tb\n\nc\r  ", 96, "a b c"},
	    {"a\x01\x7f" "b", 96, "ab"},
	    {"abcdef", 3, "abc"},
	    // Dropped control bytes are not counted.
	    {"\x02\x03" "abcd", 2, "ab"},
	    // Each of these is one two-byte character.
	    {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
	    // An invalid byte is one character and is kept.
	    {"\xff" "ab", 2, "\xff" "a"},
	    {"a    b", 96, "a b"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(std::string(DemoSanitizeText(c.text, c.max).c_str()), c.expected)
		    << (c.text != nullptr ? c.text : "(null)");
	}
}

TEST(DemoLibraryText, FormatTimeAroundTheHour) {
	// Fractions of a second are cut, so 61999 ms is 01:01. Hours appear from 3600000 ms on,
	// without padding. A negative time gives dashes if they are asked for and 00:00 otherwise.
	const struct {
		int ms;
		bool dashes;
		const char *expected;
	} cases[] = {
	    {-1, true, "--:--"},   {-5, false, "00:00"},      {0, true, "00:00"},         {61999, true, "01:01"},
	    {3599999, true, "59:59"}, {3600000, true, "1:00:00"}, {36061000, true, "10:01:01"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(std::string(DemoFormatTime(c.ms, c.dashes).c_str()), c.expected) << c.ms;
	}
}

TEST(DemoLibraryText, SummaryDurationByVersion) {
	// Version 14 uses the stored durationMS, and version 13 without one is unknown, -1. Version 12
	// ignores the stored 9 and counts: 61 frames have 60 gaps of two ticks at 60 Hz, which makes
	// 2000 ms. A rate of 0 gives 0, the huge count stops at the largest int, and no frames or
	// fewer give -1.
	const struct {
		const char *frames, *version, *durationMS, *hz;
		int expected;
	} cases[] = {
	    {"0", "14", "500", "60", -1},   {"-3", "14", "500", "60", -1}, {"10", "14", "1234", "60", 1234},
	    {"10", "13", nullptr, "60", -1}, {"61", "12", "9", "60", 2000}, {"1", "12", nullptr, "60", 0},
	    {"61", "11", nullptr, "0", 0},   {"2000000000", "11", nullptr, "10", 2147483647},
	};
	for (const auto &c : cases) {
		kaDict summary;
		summary.Set("frames", c.frames);
		summary.Set("version", c.version);
		summary.Set("userCmdHz", c.hz);
		if (c.durationMS != nullptr) {
			summary.Set("durationMS", c.durationMS);
		}
		EXPECT_EQ(DemoSummaryDurationMS(summary), c.expected) << c.frames << " v" << c.version;
	}
}

TEST(DemoLibraryText, ContentMatchAndCampaignNames) {
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	// The fake lives on this function's stack, so the global pointer has to be put back before the
	// test returns.
	fileSystem = &fs;
	const char *game = FakeFileSystem::GameName();

	const struct {
		bool addOn;
		const char *game, *campaign;
		bool matches;
		const char *campaignName;
	} cases[] = {
	    {false, nullptr, nullptr, true, "#str_41584"},
	    {false, game, "tharn4", true, "#str_41584"},
	    {false, game, "EMBERFALL", false, "#str_41585"},
	    {true, game, "emberfall", true, "#str_41585"},
	    {true, game, "tharn4", false, "#str_41584"},
	    {false, "othermod", nullptr, false, "othermod"},
	    {false, "^1odd\tmod", nullptr, false, "odd mod"},
	};
	for (const auto &c : cases) {
		// Decides which campaign counts as the running one. A header without a game matches
		// regardless, and another game does not match. Such a game's name is shown cleaned, so
		// "^1odd\tmod" becomes "odd mod".
		kaFileSystemLocal::fs_emberfallActive.SetBool(c.addOn);
		const kaDict header = Header(c.game, c.campaign);
		EXPECT_EQ(DemoRecordedContentMatches(header), c.matches) << (c.campaign ? c.campaign : "") << c.addOn;
		EXPECT_EQ(std::string(DemoCampaignName(DemoRecordedCampaignName(header).c_str()).c_str()), c.campaignName)
		    << (c.game ? c.game : "");
	}
	// The cvar is static and would carry the last case's state into later tests.
	kaFileSystemLocal::fs_emberfallActive.SetBool(false);
	fileSystem = savedFileSystem;
}

}  // namespace VELMOR_FILE_SCOPE
