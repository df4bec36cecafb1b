// Small pieces of the common object: the platform-profile file name and the exception's message
// capture.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/CommonUtilities.h"
#include "engine/common/Exception.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(PlatformProfileConfigName, KeepsOnlyKnownProfiles) {
	struct profileCase_t {
		const char *profile;
		const char *file;
	};
	// Case, blanks and characters such as the angle brackets, the exclamation mark, dots and
	// slashes do not count, so "../couch" still gives the couch file. A hyphen or digit does
	// count: "steam-deck" and "couch2" match nothing. The default profile, an empty name and null
	// all give an empty file name.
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

TEST(Exception, KeepsAtMost2047Characters) {
	// Longer text is cut, not refused: the first 2047 of these 3000 characters come back.
	const std::string longText(3000, 'e');
	const kaException longError(longText.c_str());
	EXPECT_EQ(std::string(longError.GetError()), longText.substr(0, 2047));

	// Null is accepted and reads back as an empty string.
	const kaException nullError(nullptr);
	EXPECT_STREQ(nullError.GetError(), "");
	const kaException shortError("bad map");
	EXPECT_STREQ(shortError.GetError(), "bad map");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
