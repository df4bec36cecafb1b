// The console's scroll-back and dump through the real dedicated server.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Gives each test its own folder, since gtest builds a new fixture object for every TEST_F. The
// first three tests hand that folder to the server as its save folder, so a dump named d lands in
// basevlq/d.txt below it. The link test puts the save folder one level down, to have room for an
// outside folder beside it.
class ConsoleProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"condump"};
};

// Cuts text at each newline, drops the newline and one carriage return before it, and clears
// *allCrLf when a line ends in another way. "a\r\n\nb" gives "a", "" and "b" with the flag
// cleared: the second line has no carriage return and the last no newline. A closing newline adds
// no empty line. Empty text gives no lines and a true flag, so the caller has to check for
// emptiness itself.
std::vector<std::string> SplitCrLf(const std::string &text, bool *allCrLf) {
	std::vector<std::string> lines;
	*allCrLf = true;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			*allCrLf = false;
			lines.push_back(text.substr(at));
			break;
		}
		// With a newline at the very start of the text, end - 1 would wrap round to the largest
		// size_t, so the empty line is caught before the byte ahead of it is read.
		if (end == at || text[end - 1] != '\r') {
			*allCrLf = false;
			lines.push_back(text.substr(at, end - at));
		} else {
			lines.push_back(text.substr(at, end - at - 1));
		}
		at = end + 1;
	}
	return lines;
}

// Compares two results for the same echoed text: the lines the server dumps and the lines
// wrap_model.py gives for a width of 78. The third argument needs both kinds of break: 30 + 1 + 50
// characters make 81, past 78, and the run of 90 is longer than a line by itself.
TEST_F(ConsoleProcessTest, DumpHoldsTheEchoedBlockWrappedAsTheModelPredicts) {
	// Each argument is one echo word; echo prints every word followed by a space.
	const std::vector<std::string> words = {
	    "START",
	    "short ^3yellow^0 words\tand\ttabs\t|",
	    std::string(30, 'a') + " " + std::string(50, 'b') + " " + std::string(90, 'c'),
	    "x\ty ^1ab^2cd^7efghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH",
	    "END",
	};
	std::string args;
	std::string echoed;
	for (const std::string &word : words) {
		// The words go two ways: quoted for the shell onto the command line, and as the raw text
		// echo prints, with its closing blank and newline, for the model. Both forms must keep the
		// same words in the same order.
		args += "+echo " + ShellQuote(word) + " ";
		echoed += word + " \n";
	}
	const CommandResult run = RunServer(tmp.Path(), args + "+conDump d +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Dumped console text to d.txt."), std::string::npos) << run.out;
	// Standard output keeps every word, unwrapped.
	EXPECT_NE(run.out.find(std::string(90, 'c')), std::string::npos);

	bool allCrLf = false;
	const std::vector<std::string> dumped = SplitCrLf(ReadFileBytes(tmp.Path() + "/basevlq/d.txt"), &allCrLf);
	EXPECT_TRUE(allCrLf);
	ASSERT_FALSE(dumped.empty());
	EXPECT_FALSE(dumped.front().empty());
	for (const std::string &line : dumped) {
		// The cast matters where char is signed: a byte of 0x80 or above would be negative there
		// and count as a trailing blank.
		EXPECT_TRUE(line.empty() || static_cast<unsigned char>(line.back()) > ' ') << "[" << line << "]";
		EXPECT_LE(line.size(), 78u);
	}

	const std::string textPath = tmp.Path() + "/echoed.txt";
	// The temporary stream closes at the end of this statement, so the whole text is written
	// before Python opens the file.
	std::ofstream(textPath, std::ios::binary) << echoed;
	const CommandResult model =
	    RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/console/wrap_model.py", {"78", textPath});
	ASSERT_EQ(model.status, 0) << model.out;
	std::vector<std::string> expected;
	std::istringstream modelLines(model.out);
	for (std::string line; std::getline(modelLines, line);) {
		expected.push_back(line);
	}
	// The model ends on the empty line after the last feed; the dump goes on from there.
	ASSERT_FALSE(expected.empty());
	expected.pop_back();

	size_t start = 0;
	while (start < dumped.size() && dumped[start] != "START") {
		start++;
	}
	// Lets the block end exactly on the last dumped line: start 5 with 10 expected lines needs 15
	// dumped ones. When no line is START, start equals dumped.size() and the test stops here,
	// before the iterators below could run past the end.
	ASSERT_LT(start + expected.size(), dumped.size() + 1);
	const std::vector<std::string> block(dumped.begin() + start, dumped.begin() + start + expected.size());
	EXPECT_EQ(block, expected);
	EXPECT_EQ(block.back(), "END");
}

TEST_F(ConsoleProcessTest, DumpRefusesBadArgumentsAndPathsThatClimbOut) {
	const std::string rooted = tmp.Path() + "/rooted";
	const CommandResult run =
	    RunServer(tmp.Path(), "+conDump +conDump ../x +conDump a b +conDump " + ShellQuote(rooted) + " +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// The dump without a name and the one with two names each print the usage line; the two path
	// cases get past that check and fail later.
	EXPECT_EQ(Count(run.out, "usage: conDump <filename>"), 2u) << run.out;
	ExpectInOrder(run.out, {"unsafe relative path", "couldn't open ../x.txt"});
	// Begins with the message the first sequence ended on, so the rooted path's messages must
	// follow those of the climbing path.
	ExpectInOrder(run.out, {"couldn't open ../x.txt", "path is rooted", "couldn't open " + rooted + ".txt"});
	// A refused write is never reported as a dump.
	EXPECT_EQ(run.out.find("Dumped console text to"), std::string::npos) << run.out;
	EXPECT_FALSE(std::filesystem::exists(rooted + ".txt"));
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/x.txt"));
	EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/basevlq/../x.txt"));
}

TEST_F(ConsoleProcessTest, DumpRefusesNamesOfFilesTheEngineReadsBack) {
	struct Case {
		std::string name;
		std::string written;  // the dump's file below basevlq, empty when refused
	};
	// A name without an extension gets .txt, while an allowed extension stays: notes becomes
	// notes.txt and notes.log is kept. Refusal goes by extension in either case, as autoexec.CFG
	// shows, and also by folder: guides/evil.txt is refused although .txt itself is allowed.
	const std::vector<Case> cases = {
	    {"velMorConfig.cfg", ""}, {"autoexec.CFG", ""},  {"journal.dat", ""},     {"maps/demo.map", ""},
	    {"x.pk4", ""},            {"default.decls", ""}, {"savegames/s.save", ""}, {"demos/d.demo", ""},
	    {"d.cdemo", ""},          {"m.mvd", ""},         {"m.mvd.part", ""},      {"n.netdemo", ""},
	    {"u.ucmd", ""},           {"notes", "notes.txt"}, {"notes.log", "notes.log"}, {"cfg", "cfg.txt"},
	    {"guides/evil.guide", ""}, {"guides/evil.txt", ""}, {"def/x.def", ""}, {"savegames/quick.txt", ""},
	    {"generated/packs/verified.txt", ""}, {"materials/m.mtr", ""}, {"x.png", ""},
	    {"logs/run.log", "logs/run.log"},
	};
	std::string args;
	for (const Case &c : cases) {
		args += "+conDump " + ShellQuote(c.name) + " ";
	}
	const CommandResult run = RunServer(tmp.Path(), args + "+quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const Case &c : cases) {
		if (c.written.empty()) {
			EXPECT_NE(run.out.find("Not dumping the console text to " + c.name + ":"), std::string::npos)
			    << c.name << "\n" << run.out;
			EXPECT_EQ(run.out.find("Dumped console text to " + c.name + "."), std::string::npos) << c.name;
		} else {
			EXPECT_NE(run.out.find("Dumped console text to " + c.written + "."), std::string::npos) << run.out;
			EXPECT_TRUE(std::filesystem::exists(tmp.Path() + "/basevlq/" + c.written)) << c.written;
		}
	}
	// The entry guides is the folder itself, so a refused dump must not even leave an empty folder
	// behind. velMorConfig.cfg is not listed because the engine writes that file itself; its
	// content is checked below instead.
	for (const char *refused : {"autoexec.CFG", "journal.dat", "x.pk4", "m.mvd.part", "d.cdemo", "guides",
	                            "savegames/quick.txt"}) {
		EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/basevlq/" + refused)) << refused;
	}
	// The next start reads its guides as before.
	const CommandResult again = RunServer(tmp.Path(), "+quit");
	EXPECT_TRUE(ExitedWith(again, 0)) << again.out;
	// The configuration the engine wrote back is still its own.
	const std::string config = ReadFileBytes(tmp.Path() + "/basevlq/velMorConfig.cfg");
	EXPECT_EQ(config.find("Not dumping"), std::string::npos);
	EXPECT_EQ(config.find("conDump"), std::string::npos);
}

TEST_F(ConsoleProcessTest, DumpWritesNoFileThroughALinkLeadingOutOfTheSaveFolder) {
	const std::string save = tmp.Path() + "/save";
	// Lies beside the save folder, not below it, so anything written through a link that leads out
	// would show up here.
	const std::string outside = tmp.Path() + "/outside";
	WriteFile(outside + "/target.txt", "kept");
	std::filesystem::create_directories(outside + "/dir");
	std::filesystem::create_directories(save + "/basevlq/real");
	std::filesystem::create_symlink(outside + "/target.txt", save + "/basevlq/sym.txt");
	std::filesystem::create_symlink(outside + "/dir", save + "/basevlq/linkdir");
	// A link that stays inside the save folder leads nowhere it could not write anyway.
	std::filesystem::create_symlink(save + "/basevlq/real", save + "/basevlq/inlink");
	struct Case {
		std::string name;
		std::string written;  // the dump's file below save/basevlq, empty when refused
	};
	// linkdir/deeper/inside names a folder that does not exist yet, so it also covers creating
	// folders through the link. inlink/via is expected under real, where its link leads.
	const std::vector<Case> cases = {
	    {"sym", ""},
	    {"linkdir/inside", ""},
	    {"linkdir/deeper/inside", ""},
	    {"plain", "plain.txt"},
	    {"real/sub", "real/sub.txt"},
	    {"fresh/new/name", "fresh/new/name.txt"},
	    {"inlink/via", "real/via.txt"},
	};
	std::string args;
	for (const Case &c : cases) {
		args += "+conDump " + ShellQuote(c.name) + " ";
	}
	const CommandResult run = RunServer(save, args + "+quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const Case &c : cases) {
		const bool refused = run.out.find("couldn't open " + c.name + ".txt") != std::string::npos;
		// Checks both directions: refusing an allowed name fails the test just as writing a
		// forbidden one does.
		EXPECT_EQ(refused, c.written.empty()) << c.name << "\n" << run.out;
		if (!c.written.empty()) {
			EXPECT_TRUE(std::filesystem::is_regular_file(save + "/basevlq/" + c.written)) << c.written;
		}
	}
	EXPECT_EQ(ReadFileBytes(outside + "/target.txt"), "kept");
	// Replacing the link with a regular file would also leave target.txt as it was, so the link
	// itself is checked too.
	EXPECT_TRUE(std::filesystem::is_symlink(save + "/basevlq/sym.txt"));
	EXPECT_TRUE(std::filesystem::is_empty(outside + "/dir"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
