// The image cvars in the real dedicated server: every one the image manager and the image codecs
// declare is listed with its type, group, archive flag and exact description, and the server
// (which has no context) loads no image.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/CVarListing.h"
#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;
using cvarListing::Entry;

struct imageCVar_t {
	std::string name, value, type, group, description;
	bool archived;
};

std::vector<imageCVar_t> ReadTable() {
	std::vector<imageCVar_t> rows;
	for (const std::vector<std::string> &f :
	     cvarListing::ReadTable(std::string(VELMOR_FIXTURES_DIR) + "/renderer/image_cvars.tsv")) {
		EXPECT_EQ(f.size(), 8u) << (f.empty() ? "" : f[0]);
		if (f.size() == 8) {
			rows.push_back({f[0], f[1], f[2], f[3], f[7], f[4] == "1"});
		}
	}
	return rows;
}

// The listing wraps descriptions in a column and keeps their own line breaks: compare the text
// without blanks, commas, slashes and escapes.
std::string Squeezed(const std::string &text) {
	std::string kept;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
			i++;
			continue;
		}
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c > 32 && c != ',' && c != '/' && c != '\\') {
			kept += static_cast<char>(c);
		}
	}
	return kept;
}

TEST(DedImageCVarsProcessTest, ListsTheImageCvarsWithTheirFlagsAndTextsAndLoadsNoImage) {
	ScopedTempDir tmp{"dedimagecvars"};
	const CommandResult run =
		RunServer(tmp.Path(), "+listCvars -flags 'image_*' +listCvars -help 'image_*' "
		                      "+listCvars -flags preLoad_Images +listCvars -help preLoad_Images +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::vector<imageCVar_t> rows = ReadTable();
	ASSERT_EQ(rows.size(), 24u);
	const size_t firstEnd = run.out.find(" cvars listed\n");
	ASSERT_NE(firstEnd, std::string::npos) << run.out;
	const std::string flags = run.out.substr(0, firstEnd);
	const std::string rest = run.out.substr(firstEnd + 1);
	for (const imageCVar_t &row : rows) {
		SCOPED_TRACE(row.name);
		const std::string flagLine = Entry(row.name == "preLoad_Images" ? rest : flags, row.name);
		ASSERT_FALSE(flagLine.empty()) << run.out;
		// The first column is the type: B, I or S.
		EXPECT_EQ(flagLine[0], row.type[0]) << flagLine;
		EXPECT_NE(flagLine.find("ST "), std::string::npos) << flagLine;
		EXPECT_NE(flagLine.find(row.group), std::string::npos) << flagLine;
		EXPECT_EQ(flagLine.find("AR ") != std::string::npos, row.archived) << flagLine;
		EXPECT_NE(Squeezed(rest).find(Squeezed(row.description)), std::string::npos) << row.description;
	}
	EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
