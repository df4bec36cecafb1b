// The linear screenshot's name rule and PFM header, without a GL context.

#include <gtest/gtest.h>

#include <string>

#include "renderer/modern/executor/LinearScreenshot.h"

namespace {

// The accepted rows mark the loose side of the rule: letter case is ignored in both the folder and
// the extension, and subfolders are allowed. A rejected row such as "screenshots/a..b.pfm" shows
// that two dots are refused even inside a name, not just as a path step.
TEST(LinearScreenshot, OnlyPfmNamesInTheScreenshotsFolderAreAccepted) {
	const struct {
		const char *path;
		bool valid;
	} cases[] = {
	    {"screenshots/room.pfm", true},
	    {"Screenshots/Room.PFM", true},
	    {"screenshots/sub/room.pfm", true},
	    {"shot.pfm", false},
	    {"screenshots/../x.pfm", false},
	    {"screenshots/a..b.pfm", false},
	    {"screenshots/a:b.pfm", false},
	    {"screenshots\\x.pfm", false},
	    {"screenshots/x.tga", false},
	    {"screenshots/x.pfm.tga", false},
	    {"screenshots/.pfm", false},
	    {"screenshots/sub/.pfm", false},
	    {"screenshots/", false},
	    {"screenshotsx.pfm", false},
	    {"/screenshots/x.pfm", false},
	    {"", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(R_LinearScreenshot_PathValid(c.path), c.valid) << c.path;
	}
	EXPECT_FALSE(R_LinearScreenshot_PathValid(nullptr));
}

TEST(LinearScreenshot, HeaderIsPfWithSizeAndLittleEndianScale) {
	char header[64];
	const struct {
		int width, height;
		const char *text;
	} cases[] = {
	    {640, 480, "PF\n640 480\n-1.0\n"},
	    {1920, 1080, "PF\n1920 1080\n-1.0\n"},
	    {1, 1, "PF\n1 1\n-1.0\n"},
	};
	for (const auto &c : cases) {
		const int n = R_LinearScreenshot_Header(c.width, c.height, header, sizeof(header));
		// A failed call returns -1, which as a size_t would be a huge length; clamped to 0 it
		// gives an empty string and a plain mismatch.
		EXPECT_EQ(std::string(header, size_t(std::max(n, 0))), c.text);
	}
	// The file sizes the two common scenes make.
	EXPECT_EQ(R_LinearScreenshot_Header(640, 480, header, sizeof(header)) + 640 * 480 * 12, 16 + 3686400);
	// 3 bytes for the "PF" line, 10 for "1920 1080" and 5 for "-1.0", newlines included.
	EXPECT_EQ(R_LinearScreenshot_Header(1920, 1080, header, sizeof(header)), 18);
	// The 18 characters would fill the buffer exactly, so the size passed must be at least 19.
	EXPECT_EQ(R_LinearScreenshot_Header(1920, 1080, header, 18), -1) << "no room for the terminator";
}

} // namespace
