// Lists the reader fills are reserved from their arrays' lengths; an array of millions of short
// elements in a page of 16 MiB must be refused at its first element without first taking room
// for millions of nodes, paths, timelines or keys.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildPeakMemory.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {
namespace {

// The page with the array in place of NEEDLE, as many zeros as fit under the source limit.
std::string Stuffed(const std::string &page) {
	const size_t needle = page.find("NEEDLE");
	std::string zeros = "[0";
	const size_t room = 16777216 - page.size() - 16;
	zeros.reserve(room + 2);
	while (zeros.size() + 2 < room) {
		zeros += ",0";
	}
	zeros += "]";
	return page.substr(0, needle) + zeros + page.substr(needle + 6);
}

TEST(DocumentReserve, HugeArraysOfShortElementsFailAtTheirFirstElementWithinAModestAddressSpace) {
	if (!AddressSpaceCanBeCapped()) {
		GTEST_SKIP() << "the address sanitizer's shadow leaves no room for a cap";
	}
	const std::string head = R"({"format": "retained-ui", "version": 1, "id": "t", )";
	const struct {
		const char *name;
		std::string page;
		const char *path;
	} rows[] = {
	    {"children", head + R"("root": {"id": "r", "type": "group", "children": NEEDLE}})", "/root/children/0"},
	    {"paths", head + R"("root": {"id": "r", "type": "vector", "paths": NEEDLE}})", "/root/paths/0"},
	    {"timelines", head + R"("timelines": NEEDLE, "root": {"id": "r", "type": "group"}})", "/timelines/0"},
	    {"keys", head + R"("timelines": [{"id": "a", "durationMs": 100, "tracks": [{"node": "r", "property": "opacity", "keys": NEEDLE}]}],
	      "root": {"id": "r", "type": "group", "properties": {"opacity": {"type": "number", "value": 1}}}})",
	     "/timelines/0/tracks/0/keys/0"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const std::string text = Stuffed(row.page);
		ASSERT_LE(text.size(), 16777216u);
		// Parsing the array takes about 0.8 GiB; a reserve of one node, path, timeline or key per element
		// would take far more than the cap leaves.
		const long growth = ChildPeakGrowthKiB([&] {
			if (!CapChildAddressSpace(1152L * 1024)) {
				_exit(3);
			}
			velmor::ui::Document document;
			std::vector<velmor::ui::Diagnostic> diagnostics;
			bool loaded = false;
			// Nothing may leave the child by an exception: it would go on running the suite.
			try {
				loaded = document.Load(text, diagnostics);
			} catch (...) {
				_exit(4);
			}
			if (loaded || diagnostics.size() != 1 || diagnostics[0].path != row.path) {
				std::fprintf(stderr, "%s: %s\n", diagnostics.empty() ? "" : diagnostics[0].path.c_str(),
				             diagnostics.empty() ? "loaded" : diagnostics[0].message.c_str());
				_exit(2);
			}
		});
		EXPECT_GE(growth, 0);
	}
}

} // namespace
} // namespace VELMOR_FILE_SCOPE
