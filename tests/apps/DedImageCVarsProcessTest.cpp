// The image cvars in the real dedicated server: every one the image manager and the image codecs
// declare is listed with its type, group, archive flag and exact description, and the server
// (which has no context) loads no image.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace {

using namespace dedProcess;

struct imageCVar_t {
	std::string name, value, type, group, description;
	bool archived;
};

std::vector<imageCVar_t> ReadTable() {
	std::vector<imageCVar_t> rows;
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/image_cvars.tsv");
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> f;
		std::istringstream fields(line);
		for (std::string field; std::getline(fields, field, '\t');) {
			f.push_back(field);
		}
		EXPECT_EQ(f.size(), 8u) << line;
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

std::string Entry(const std::string &listing, const std::string &name) {
	const std::string head = "\n" + name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' ') + " ";
	size_t at = listing.find(head);
	if (at == std::string::npos) {
		return "";
	}
	at += head.size();
	size_t end = at;
	for (;;) {
		end = listing.find('\n', end);
		if (end == std::string::npos || listing.compare(end + 1, 33, std::string(33, ' ')) != 0) {
			break;
		}
		end++;
	}
	return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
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
