// Lines typed at the real dedicated server's console, piped in or read from a configuration file,
// reach their commands word for word: words with minus signs, numbers the lexer would cut, and text
// with bytes of 0x7F and above.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "apps/MVDMatch.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class ConsoleLineProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"console-line"};
};

TEST_F(ConsoleLineProcessTest, PipedAndExecutedLinesReachTheCommandWordForWord) {
	// echo prints each of its words followed by a blank.
	const struct {
		std::string typed;
		std::string printed;
	} cases[] = {
	    {"echo 02847 w2847", "02847 w2847 \n"},
	    {"echo 12.5e3 1.2.3 0x1f", "12.5e3 1.2.3 0x1f \n"},
	    {"echo all-mp -quit --help", "all-mp -quit --help \n"},
	    // standard output shows the control byte as "?"
	    {"echo a\x7f" "b END", "a?b END \n"},
	    {"echo h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac" "5 END", "h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac" "5 END \n"},
	    {"echo \"quoted all-mp\" a\"b\" - 5", "quoted all-mp a b -5 \n"},
	};
	std::string typed;
	for (const auto &c : cases) {
		typed += c.typed + "\n";
	}
	WriteFile(tmp.Path() + "/basevlq/words.cfg", "echo cfg 08 1E3 high-end\n");
	const CommandResult run = RunServer(tmp.Path(), "+exec words.cfg", typed + "quit\n");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("cfg 08 1E3 high-end \n"), std::string::npos) << run.out;
	for (const auto &c : cases) {
		EXPECT_NE(run.out.find(c.printed), std::string::npos) << c.typed << "\n" << run.out;
	}
}

TEST_F(ConsoleLineProcessTest, AnOperatorNoteInUtf8ReachesTheRecorderWhole) {
	DedServer ded;
	int port = 0;
	ASSERT_NO_FATAL_FAILURE(StartMapServer(ded, port, {}, tmp.Path()));
	ASSERT_TRUE(ded.Run("recordMVD notes")) << ded.out;
	ASSERT_TRUE(ded.Run("mvdMark a\xc3\xa9" "b end")) << ded.out;
	// The recorder keeps printable ASCII and writes a blank for each other byte.
	EXPECT_NE(ded.out.find("MVD_MARK recorded text=\"a  b end\""), std::string::npos) << ded.out;
	ASSERT_TRUE(ded.Run("stopMVD")) << ded.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
