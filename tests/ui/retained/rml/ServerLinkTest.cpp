// The server holds no retained UI: its link map names no object of the UI core or the runtime.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

TEST(RmlServerLink, TheServerLinksNothingOfTheUiCore) {
	const std::string mapPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded.map";
	std::ifstream file(mapPath);
	ASSERT_TRUE(file) << mapPath;
	std::stringstream text;
	text << file.rdbuf();
	const std::string map = text.str();
	// The map is one that lists the server's archives, so an absent name means something.
	ASSERT_NE(map.find("libvelmor_engine.a"), std::string::npos);
	EXPECT_EQ(map.find("libvelmor_rml.a"), std::string::npos);
	EXPECT_EQ(map.find("libvelmor_retained.a"), std::string::npos);
	EXPECT_EQ(map.find("ui/retained/rml/"), std::string::npos);
}

} // namespace VELMOR_FILE_SCOPE
