// The renderer's cvar registry in the real dedicated server: listed with its flags and
// descriptions, and set by name from a configuration file at start-up.

#include <filesystem>
#include <fstream>
#include <iterator>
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

struct listedCVar_t {
	std::string name, description;
	bool saved, readOnly, cheatProtected;
};

std::vector<listedCVar_t> ReadRegistry() {
	std::vector<listedCVar_t> rows;
	for (std::vector<std::string> f :
	     cvarListing::ReadTable(std::string(VELMOR_FIXTURES_DIR) + "/renderer/cvar_registry.tsv")) {
		if (f.size() == 11) {
			f.push_back(""); // an empty description ends the line
		}
		EXPECT_EQ(f.size(), 12u) << (f.empty() ? "" : f[0]);
		if (f.size() == 12) {
			const bool saved = f[3] == "1", readOnly = f[4] == "1", exempt = f[6] == "1";
			rows.push_back({f[0], f[11], saved, readOnly, !saved && !readOnly && !exempt});
		}
	}
	return rows;
}

// The listing lays descriptions out in a column, breaking at blanks, commas and slashes: compare
// what is left of the text without them.
std::string WithoutBreaks(const std::string &text) {
	std::string kept;
	for (char c : text) {
		if (static_cast<unsigned char>(c) > 32 && c != ',' && c != '/' && c != '\\') {
			kept += c;
		}
	}
	return kept;
}

TEST(DedRenderCVarsProcessTest, ListsEveryRendererVariableAndTakesTheConfigurationsValues) {
	ScopedTempDir tmp{"dedrcvars"};
	const std::string folder = tmp.Path() + "/basevlq";
	std::filesystem::create_directories(folder);
	std::ofstream(folder + "/autoexec.cfg") << "set r_shadowMapAtlasSize 1024\nset r_celOutlineColor \"10 20 30 40\"\n"
	                                           "set r_ssaoSamples 64\n";
	const CommandResult run = RunServer(tmp.Path(), "+listCvars -flags +listCvars -help +r_shadowMapAtlasSize "
	                                                "+r_celOutlineColor +r_ssaoSamples +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;

	const size_t flagsEnd = run.out.find(" cvars listed\n");
	ASSERT_NE(flagsEnd, std::string::npos) << run.out;
	const std::string flags = run.out.substr(0, flagsEnd);
	const std::string help = run.out.substr(flagsEnd + 1);
	const std::vector<listedCVar_t> rows = ReadRegistry();
	ASSERT_EQ(rows.size(), 486u);
	for (const listedCVar_t &row : rows) {
		SCOPED_TRACE(row.name);
		const std::string flagLine = Entry(flags, row.name);
		ASSERT_FALSE(flagLine.empty());
		EXPECT_NE(flagLine.find("ST "), std::string::npos) << flagLine;
		EXPECT_EQ(flagLine.find("AR ") != std::string::npos, row.saved) << flagLine;
		EXPECT_EQ(flagLine.find("RO ") != std::string::npos, row.readOnly) << flagLine;
		EXPECT_EQ(flagLine.find("CH ") != std::string::npos, row.cheatProtected) << flagLine;
		EXPECT_EQ(WithoutBreaks(Entry(help, row.name)), WithoutBreaks(row.description));
	}

	// The configuration's values went through the value rules before the commands ran.
	ExpectInOrder(run.out, {"\"r_shadowMapAtlasSize\" is:\"2048\" default:\"4096\"",
	                        "\"r_celOutlineColor\" is:\"10 20 30 40\" default:\"0 0 0 255\"",
	                        "\"r_ssaoSamples\" is:\"32\" default:\"20\""});
	// Saved variables are written back for the next start.
	std::ifstream config(folder + "/velMorConfig.cfg", std::ios::binary);
	const std::string written((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
	EXPECT_NE(written.find("seta r_shadowMapAtlasSize \"2048\"\r\n"), std::string::npos) << written;
	EXPECT_NE(written.find("seta r_celOutlineColor \"10 20 30 40\"\r\n"), std::string::npos) << written;
	EXPECT_EQ(written.find("r_finish"), std::string::npos) << written;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
