// The native listing cache: six remembered listings, answered until cleared.

#include <string>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class ListOSFilesTest : public LocalFileSystemTest {
protected:
	ListOSFilesTest() : LocalFileSystemTest("listing") {}

	void Touch(const std::string &relative) { tmp.Write(relative, "x"); }

	int List(const std::string &relative, const char *extension = "") {
		kaList<kaStr> names;
		return fsl.ListOSFiles((root + "/" + relative).c_str(), extension, names);
	}
};

TEST_F(ListOSFilesTest, CachedListingStandsUntilCleared) {
	Touch("dir/a.txt");
	EXPECT_EQ(List("dir"), 1);
	Touch("dir/b.txt");
	EXPECT_EQ(List("dir"), 1);
	// Looked up without regard to case; another extension is another listing.
	EXPECT_EQ(List("DIR"), 1);
	EXPECT_EQ(List("dir", ".TXT"), 2);
	fsl.ClearDirCache();
	EXPECT_EQ(List("dir"), 2);

	// A case-insensitive host lists afresh every time.
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(false);
	Touch("dir/c.txt");
	EXPECT_EQ(List("dir"), 3);
}

TEST_F(ListOSFilesTest, MisspelledDirectoryIsResolvedAndFailuresAreNotCached) {
	Touch("Maps/Game/one.map");
	Touch("Maps/Game/two.map");
	kaList<kaStr> names;
	ASSERT_EQ(fsl.ListOSFiles((root + "/maps/GAME").c_str(), ".map", names), 2);
	EXPECT_TRUE(names.FindIndex("one.map") >= 0 && names.FindIndex("two.map") >= 0);

	EXPECT_EQ(List("later"), -1);
	Touch("later/x.txt");
	EXPECT_EQ(List("later"), 1);
	EXPECT_EQ(List("missing", nullptr), -1);
}

TEST_F(ListOSFilesTest, RingKeepsTheSixNewestListings) {
	for (int i = 0; i < 7; i++) {
		Touch("d" + std::to_string(i) + "/first.txt");
	}
	for (int i = 0; i < 7; i++) {
		ASSERT_EQ(List("d" + std::to_string(i)), 1);
	}
	for (int i = 0; i < 7; i++) {
		Touch("d" + std::to_string(i) + "/second.txt");
	}
	// Hits do not refill the ring, so these leave it as it was.
	for (int i = 6; i >= 1; i--) {
		EXPECT_EQ(List("d" + std::to_string(i)), 1) << i;
	}
	// The oldest listing was pushed out by the seventh.
	EXPECT_EQ(List("d0"), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
