// Small pieces of the common object: the platform-profile file name, the warning list with its
// main-thread rule, and the exception's message capture.

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/framework/CommonBootstrap.h"
#include "engine/framework/CommonUtilities.h"
#include "engine/framework/Exception.h"

namespace {

// Checks four small pieces of the common object by calling them directly and capturing standard
// output. The profile cases show that case, spaces and some punctuation are dropped before the
// name is matched, while a hyphen, a digit or a non-ASCII letter makes it unknown and gives an
// empty file name. The warning tests share the installed common object through Bootstrap and
// compare absolute list lengths, so each relies on starting with an empty list. Warnings from
// other threads wait in a queue until the main thread prints, and the last test covers the cut of
// exception text.
TEST(PlatformProfileConfigName, KeepsOnlyKnownProfiles) {
	struct profileCase_t {
		const char *profile;
		const char *file;
	};
	const profileCase_t cases[] = {
		{"steamdeck", "velmor_profile_steamdeck.cfg"},
		{"SteamDeck", "velmor_profile_steamdeck.cfg"},
		{"STEAM DECK", "velmor_profile_steamdeck.cfg"},
		{"couch", "velmor_profile_couch.cfg"},
		{"  <Couch!>\t", "velmor_profile_couch.cfg"},
		{"../couch", "velmor_profile_couch.cfg"},
		{"default", ""},
		{"DEFAULT", ""},
		{"", ""},
		{nullptr, ""},
		{"desktop", ""},
		{"steam-deck", ""},
		{"couch2", ""},
		{"c\xc3\xb6uch", ""},
	};
	for (const profileCase_t &c : cases) {
		EXPECT_STREQ(Common_BuildPlatformProfileConfigName(c.profile).c_str(), c.file)
			<< (c.profile != nullptr ? c.profile : "(null)");
	}
}

// Returns a reference, so there is no null to hand back: when the cast fails, the failure is
// recorded first and the process then aborts with the reason already in the report.
kaCommonBootstrap &Bootstrap() {
	kaCommonBootstrap *bootstrap = dynamic_cast<kaCommonBootstrap *>(common);
	if (bootstrap == nullptr) {
		ADD_FAILURE() << "the stand-in common object is not installed";
		std::abort();
	}
	return *bootstrap;
}

int CountOf(const std::string &text, const std::string &what) {
	int count = 0;
	// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice
	// in "aaa".
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		count++;
	}
	return count;
}

TEST(CommonWarning, RepeatedTextIsPrintedEachTimeButListedOnce) {
	kaCommonBootstrap &bootstrap = Bootstrap();
	testing::internal::CaptureStdout();
	bootstrap.Warning("missing %s", "sound");
	bootstrap.Warning("missing %s", "sound");
	bootstrap.Warning("Missing sound");
	const std::string out = testing::internal::GetCapturedStdout();

	// Two and not three, since the search is case-sensitive and the third call printed a capital
	// M. The list compares the same way, which is why it ends with two entries.
	EXPECT_EQ(CountOf(out, "^3WARNING: ^1missing sound\n"), 2);
	const kaList<kaStr> &list = bootstrap.GetWarnings();
	ASSERT_EQ(list.Num(), 2);
	EXPECT_STREQ(list[0].c_str(), "missing sound");
	EXPECT_STREQ(list[1].c_str(), "Missing sound");
}

TEST(CommonWarning, ListStopsAt256DistinctTexts) {
	kaCommonBootstrap &bootstrap = Bootstrap();
	testing::internal::CaptureStdout();
	// Warnings 0 to 255 fill the list. The 44 from 256 to 299 are still printed but leave the list
	// unchanged, so index 255 holds "warning 255".
	for (int i = 0; i < 300; i++) {
		bootstrap.Warning("warning %d", i);
	}
	const std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(CountOf(out, "^3WARNING: ^1warning 299\n"), 1);
	const kaList<kaStr> &list = bootstrap.GetWarnings();
	ASSERT_EQ(list.Num(), kaCommonBootstrap::MAX_WARNING_LIST);
	EXPECT_STREQ(list[255].c_str(), "warning 255");
}

TEST(CommonWarning, LongTextIsCut) {
	kaCommonBootstrap &bootstrap = Bootstrap();
	const std::string text(5000, 'w');
	testing::internal::CaptureStdout();
	bootstrap.Warning("%s", text.c_str());
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(bootstrap.GetWarnings().Num(), 1);
	// 4095 characters make 4096 bytes with the terminator; the other 905 are dropped.
	EXPECT_EQ(bootstrap.GetWarnings()[0].Length(), 4095);
}

TEST(CommonWarning, OtherThreadsWarningIsPrintedByTheMainThreadLater) {
	kaCommonBootstrap &bootstrap = Bootstrap();
	testing::internal::CaptureStdout();
	std::thread worker([] { common->Warning("from worker %d", 7); });
	// The join guarantees that the worker's call has finished, so the empty output shows a queued
	// warning and not one that is merely late.
	worker.join();
	const std::string beforeMainPrints = testing::internal::GetCapturedStdout();
	EXPECT_EQ(beforeMainPrints, "");
	EXPECT_EQ(bootstrap.GetWarnings().Num(), 0);

	testing::internal::CaptureStdout();
	// Any main-thread print drains the queue first, so the worker's warning comes out ahead of
	// "tick" and enters the list at the same moment.
	bootstrap.Printf("tick\n");
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "^3WARNING: ^1from worker 7\ntick\n");
	ASSERT_EQ(bootstrap.GetWarnings().Num(), 1);
	EXPECT_STREQ(bootstrap.GetWarnings()[0].c_str(), "from worker 7");

	testing::internal::CaptureStdout();
	bootstrap.Printf("tock\n");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "tock\n") << "a queued warning is printed once";
}

TEST(CommonWarning, QueueAnswersFalseOnTheMainThread) {
	EXPECT_FALSE(Common_QueueOffMainThread(true, "main"));
	bool queued = false;
	// Queued with false, the text later comes out exactly as given, without the warning prefix.
	std::thread worker([&queued] { queued = Common_QueueOffMainThread(false, "worker line\n"); });
	worker.join();
	EXPECT_TRUE(queued);
	testing::internal::CaptureStdout();
	Common_FlushOffMainThreadPrints();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "worker line\n");
}

TEST(Exception, KeepsAtMost2047Characters) {
	const std::string longText(3000, 'e');
	const kaException longError(longText.c_str());
	EXPECT_EQ(std::string(longError.GetError()), longText.substr(0, 2047));

	const kaException nullError(nullptr);
	EXPECT_STREQ(nullError.GetError(), "");
	const kaException shortError("bad map");
	EXPECT_STREQ(shortError.GetError(), "bad map");
}

} // namespace
