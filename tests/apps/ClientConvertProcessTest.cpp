// The real velmor-client converts the demo's MD5 figure to a packed model when asked, on an Xvfb of
// its own: a client, unlike the dedicated server, draws what it converts.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// Runs one client session to its end and returns what the client printed, one line per "\n", which
// ConvertListed relies on. args lands on the shell command line unquoted, so one string can carry
// several settings.
std::string ConvertClientOutput(const ScopedTempDir &dir, const std::string &args) {
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " stdin " +
	    ShellQuote("loaded models") + " " + ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " +
	    ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl " + args +
	    " +map demo +listModels 2>&1");
	// Non-fatal, so the caller still gets the output to print with its own failures.
	EXPECT_TRUE(ClientSessionExitedCleanly(run)) << run.out;
	std::string out;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			out += line.substr(4) + "\n";
		}
	}
	// With no "out:" line at all, the raw output is returned so that a failed start can still be
	// read.
	return out.empty() ? run.out : out;
}

// Looks for a whole listModels row: a size such as "12k", three numbers, then tail up to the
// line's end.
bool ConvertListed(const std::string &out, const std::string &tail) {
	// Escaping makes "(MD5)" literal text instead of a regex group, so it cannot match a row
	// ending in "(MD5R)".
	const std::regex listed("(^|\n) +[0-9]+k +[0-9]+ +[0-9]+ +[0-9]+ " +
	                        std::regex_replace(tail, std::regex(R"([().])"), R"(\$&)") + "\n");
	return std::regex_search(out, listed);
}

TEST(ClientConvertProcessTest, TheFigureConvertsToAPackedModel) {
	ScopedTempDir dir("client-convert");
	const std::string out = ConvertClientOutput(dir, "+set r_convertMD5toMD5R 1");
	EXPECT_TRUE(ConvertListed(out, "models/demo/figure.md5mesh(MD5R)")) << out;
	EXPECT_FALSE(ConvertListed(out, "models/demo/figure.md5mesh(MD5)")) << out;
	EXPECT_EQ(Count(out, "Failed to convert the MD5"), 0u) << out;

	// The control run, on a save path of its own: it shows that the "(MD5)" row is found when
	// nothing is converted, which gives its absence above a meaning.
	ScopedTempDir plainDir("client-convert-plain");
	const std::string plain = ConvertClientOutput(plainDir, "");
	EXPECT_TRUE(ConvertListed(plain, "models/demo/figure.md5mesh(MD5)")) << plain;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
