// The tests' scratch folder: a folder that cannot be made ends the test instead of leaving it an
// empty path to write below (the working folder, or the root).

#include <stdexcept>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(ScopedTempDirTest, AFolderThatCannotBeMadeFailsAndThrows) {
	EXPECT_NONFATAL_FAILURE(
	    {
		    bool thrown = false;
		    try {
			    ScopedTempDir dir("no-such-parent/x");
		    } catch (const std::runtime_error &) {
			    thrown = true;
		    }
		    EXPECT_TRUE(thrown);
	    },
	    "cannot make /tmp/velmor-no-such-parent/x-");
	ScopedTempDir made("made");
	EXPECT_EQ(made.Path().rfind("/tmp/velmor-made-", 0), 0u);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
