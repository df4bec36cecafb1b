// Printing of the common object: time stamps, truncation, redirection, the log file, warnings
// raised on other threads and the warning summaries.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/Exception.h"
#include "platform/Sys.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs a private kaCommonLocal as the engine's global common object and checks the exact text it
// prints, logs and summarises. SetUp installs the object, and TearDown puts the saved globals
// back. Tests read output either through Captured, which takes standard output, or through
// Printed, which takes the redirect path and so keeps colour escapes. Tests that write files call
// UseFileSystem first, which mounts a writable root and points the engine at the fixture's file
// system. Cvars such as com_logFile are process-wide, so a test that changes one can affect later
// prints.
class CommonLocalPrintTest : public LocalFileSystemTest {
protected:
	CommonLocalPrintTest() : LocalFileSystemTest("commonprint") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		// Start-up marks the main thread; these tests stand in for it.
		com_mainThreadId.store(std::this_thread::get_id());
		local = std::make_unique<kaCommonLocal>();
		// Queued prints are flushed through the engine's global common object.
		savedCommon = common;
		// Code that prints through the global, such as the worker threads below and the queue
		// flush, now reaches the object under test.
		common = local.get();
		savedFileSystem = fileSystem;
	}

	void TearDown() override {
		// The log is closed while the fixture's file system is still the engine's; the globals are
		// put back only afterwards, and before the fixture destroys local.
		local->CloseLogFile();
		common = savedCommon;
		fileSystem = savedFileSystem;
		fsl.ClearSearchChain();
	}

	// Makes the local file system the engine's, with a writable save root; returns the game folder.
	std::string UseFileSystem() {
		const std::string gameDir = MountSaveRoot() + "/base";
		fileSystem = &fsl;
		return gameDir;
	}

	std::string Captured(const std::function<void()> &work) {
		testing::internal::CaptureStdout();
		work();
		return testing::internal::GetCapturedStdout();
	}

	// What the common object printed, colour escapes included: standard output drops them.
	std::string Printed(const std::function<void()> &work) {
		// A message larger than this buffer would arrive in several pieces, which is why the
		// callback appends instead of assigning.
		char buffer[16384];
		printedText.clear();
		local->BeginRedirect(buffer, sizeof(buffer), [](const char *text) { printedText += text; });
		work();
		// Ending the redirect hands over what is still buffered, so printedText is complete only
		// after this call.
		local->EndRedirect();
		return printedText;
	}
	// Static because the redirect callback is a plain function pointer: a lambda that captured the
	// fixture could not be converted to one.
	static inline std::string printedText;

	std::unique_ptr<kaCommonLocal> local;
	kaCommon *savedCommon = nullptr;
	kaFileSystem *savedFileSystem = nullptr;
};

// Brackets each print between two clock readings, because the clock may tick while printing.
// Readings of 1999 ms before and 2001 ms after allow a stamp of 1 or 2 in seconds mode. With the
// clock at 1500 or more, a stamp wrongly given in milliseconds would lie far above the upper bound
// of 1 or so.
TEST_F(CommonLocalPrintTest, TimestampIsSecondsForOneAndMillisecondsOtherwise) {
	// Far enough from the clock's start that seconds and milliseconds differ.
	while (Sys_Milliseconds() < 1500) {
		Sys_Sleep(50);
	}
	struct stampCase_t {
		int mode;
		int divisor;
	};
	// Mode 7 lies above the cvar's declared maximum of 2 and is expected to give milliseconds, as
	// mode 2 does.
	const stampCase_t cases[] = {{1, 1000}, {2, 1}, {7, 1}};
	for (const stampCase_t &c : cases) {
		com_timestampPrints.SetInteger(c.mode);
		const int before = Sys_Milliseconds() / c.divisor;
		const std::string out = Captured([&] { local->Printf("hello\n"); });
		const int after = Sys_Milliseconds() / c.divisor;
		std::smatch match;
		// regex_match must cover the whole output, so a second stamp or stray text fails here. The
		// assertion also protects the stoi below from an empty match.
		ASSERT_TRUE(std::regex_match(out, match, std::regex(R"(\[(\d+)\]hello\n)"))) << out;
		const int stamp = std::stoi(match[1]);
		EXPECT_GE(stamp, before) << "mode " << c.mode;
		EXPECT_LE(stamp, after) << "mode " << c.mode;
	}
	com_timestampPrints.SetInteger(0);
	EXPECT_EQ(Captured([&] { local->Printf("plain\n"); }), "plain\n");
}

TEST_F(CommonLocalPrintTest, LongMessageIsCutWithANewlineAndNoted) {
	const std::string text(5000, 'x');
	const std::string out = Captured([&] { local->Printf("%s", text.c_str()); });
	// Of the 5000 characters 4094 survive, a newline is added although the message had none, and
	// the note comes out before the cut text.
	EXPECT_EQ(out, "kaCommon::VPrintf: truncated to 4094 characters\n" + std::string(4094, 'x') + "\n");
}

std::vector<std::string> redirectPieces;

void CollectPiece(const char *text) {
	redirectPieces.push_back(text);
}

// A 16-byte buffer holds 15 characters and the terminator. The 40-character message and the "!"
// make 41 characters, which need at least three pieces (15 + 15 + 11). Exactly three therefore
// shows that the second print joined the unfinished piece of the first.
TEST_F(CommonLocalPrintTest, RedirectHandsOverPiecesThatFitTheBuffer) {
	redirectPieces.clear();
	char buffer[16];
	const std::string message = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
	ASSERT_EQ(message.size(), 40u);
	local->BeginRedirect(buffer, sizeof(buffer), CollectPiece);
	const std::string out = Captured([&] {
		local->Printf("%s", message.c_str());
		local->Printf("!");
	});
	local->EndRedirect();
	EXPECT_EQ(out, "") << "redirected text reaches neither console nor standard output";
	std::string joined;
	for (const std::string &piece : redirectPieces) {
		EXPECT_LE(piece.size(), 15u);
		joined += piece;
	}
	EXPECT_EQ(joined, message + "!");
	EXPECT_EQ(redirectPieces.size(), 3u);

	// Once ended, and when begun without a usable buffer, prints go out as usual.
	local->BeginRedirect(buffer, 0, CollectPiece);
	// Neither a zero size nor a null buffer starts a redirect, so no EndRedirect is needed before
	// the next print.
	local->BeginRedirect(nullptr, 16, CollectPiece);
	EXPECT_EQ(Captured([&] { local->Printf("after\n"); }), "after\n");
	EXPECT_EQ(redirectPieces.size(), 3u);
}

// Covers a literal name, an empty one that falls back to qconsole.log, "auto" in any letter case,
// and a name with strftime fields. The log is opened by the first print, so each case sets the
// cvars, prints once and closes.
TEST_F(CommonLocalPrintTest, LogFileNamesAndIdentityLines) {
	const std::string gameDir = UseFileSystem();
	char year[8];
	const time_t now = time(nullptr);
	struct tm local_tm;
	localtime_r(&now, &local_tm);
	strftime(year, sizeof(year), "%Y", &local_tm);

	struct nameCase_t {
		const char *setting;
		std::string pattern; // the file the setting names, as a regular expression
	};
	const nameCase_t cases[] = {
		{"plain.log", "plain\\.log"},
		{"", "qconsole\\.log"},
		{"AuTo", "logs/velmor_\\d{8}_\\d{6}\\.log"},
		{"year_%Y.log", std::string("year_") + year + "\\.log"},
	};
	for (const nameCase_t &c : cases) {
		SCOPED_TRACE(c.setting);
		com_logFileName.SetString(c.setting);
		com_logFile.SetInteger(1);
		Captured([&] { local->Printf("first message\n"); });
		// Closing makes the next case open a new file under its own name; an open log would go on
		// receiving the text.
		local->CloseLogFile();

		std::string found;
		// The automatic name holds the time of opening and sits in a subfolder, so the file is
		// found by pattern and not by a fixed path.
		for (const auto &entry : std::filesystem::recursive_directory_iterator(gameDir)) {
			const std::string rel = std::filesystem::relative(entry.path(), gameDir).string();
			if (entry.is_regular_file() && std::regex_match(rel, std::regex(c.pattern))) {
				found = entry.path().string();
			}
		}
		ASSERT_FALSE(found.empty());
		const std::string text = ReadFileBytes(found);
		const std::string relName = std::filesystem::relative(found, gameDir).string();
		std::smatch match;
		ASSERT_TRUE(std::regex_match(
			text, match,
			std::regex("velMor 0\\.15\\.0\nlog file '(.*)' opened on \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\nfirst message\n")))
			<< text;
		// The banner names the file by its path relative to the game folder, with the automatic
		// name and the date fields already filled in.
		EXPECT_EQ(match[1].str(), relName);
		std::filesystem::remove(found);
	}
}

TEST_F(CommonLocalPrintTest, LogIsReadableAfterEachPrintAndReplacedOrAppended) {
	const std::string gameDir = UseFileSystem();
	com_logFileName.SetString("run.log");
	for (int mode : {1, 2}) {
		com_logFile.SetInteger(mode);
		Captured([&] { local->Printf("one\n"); });
		Captured([&] { local->Printf("two\n"); });
		// The file is read while the log is still open, so in both modes the text must have left
		// the stream's buffer by the time Printf returns.
		const std::string text = ReadFileBytes(gameDir + "/run.log");
		EXPECT_NE(text.find("\none\ntwo\n"), std::string::npos) << "mode " << mode << ": " << text;
		local->CloseLogFile();
	}
	// A kept log gains a second banner instead of losing the first run.
	com_preserveStartupRecoveryLog = true;
	com_logFile.SetInteger(1);
	Captured([&] { local->Printf("three\n"); });
	local->CloseLogFile();
	com_preserveStartupRecoveryLog = false;
	const std::string text = ReadFileBytes(gameDir + "/run.log");
	EXPECT_NE(text.find("\none\ntwo\nvelMor 0.15.0\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\nthree\n"), std::string::npos) << text;
}

// Replaces the real shutdown with a marker on standard error, so a fatal error raised on this
// object does not tear down engine systems that the fixture never started.
class FatalShutdownCommon : public kaCommonLocal {
public:
	void Shutdown() override { fprintf(stderr, "[shutdown]\n"); }
};

TEST_F(CommonLocalPrintTest, LogThatCannotOpenIsFatalWithItsName) {
	// In this style the child process runs the test again from its beginning, so the folder and
	// the cvars below are set up there as well.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string gameDir = UseFileSystem();
	// A directory that already has the log's name makes opening a file there fail.
	std::filesystem::create_directories(gameDir + "/blocked.log");
	com_logFileName.SetString("blocked.log");
	com_logFile.SetInteger(1);
	FatalShutdownCommon fatal;
	EXPECT_EXIT(fatal.Printf("x\n"), testing::ExitedWithCode(1), "failed to open log file 'blocked.log'");
	// The fatal print ran in the child only. Here the log is still switched on with a name that
	// cannot be opened, so it is switched off before anything else prints.
	com_logFile.SetInteger(0);
}

TEST_F(CommonLocalPrintTest, WorkerWarningAppearsOnTheNextMainThreadPrint) {
	std::thread worker([] {
		common->Warning("from worker %d", 7);
		common->Printf("worker line\n");
	});
	// Joining inside the redirect shows that the worker's text is only queued: nothing is printed,
	// and the warning is not yet in the list either.
	EXPECT_EQ(Printed([&] { worker.join(); }), "");
	EXPECT_EQ(local->GetWarnings().Num(), 0);

	// The main thread's print first empties the queue in the worker's order and then prints its
	// own line. The warning is recorded at that moment.
	EXPECT_EQ(Printed([&] { local->Printf("tick\n"); }), "^3WARNING: ^1from worker 7\nworker line\ntick\n");
	ASSERT_EQ(local->GetWarnings().Num(), 1);
	EXPECT_STREQ(local->GetWarnings()[0].c_str(), "from worker 7");
	EXPECT_EQ(Printed([&] { local->Printf("tock\n"); }), "tock\n") << "queued prints come out once";
}

TEST_F(CommonLocalPrintTest, QueueKeepsAtMost1024Records) {
	std::thread worker([] {
		for (int i = 0; i < 1100; i++) {
			// The call returns true even for the 76 records beyond the limit, so a caller is told
			// that its text was taken care of and does not print it from the worker.
			EXPECT_TRUE(Common_QueueOffMainThread(false, "q\n"));
		}
	});
	worker.join();
	const std::string out = Captured([] { Common_FlushOffMainThreadPrints(); });
	// Each record has the same text, so this checks how many survive and not which ones.
	EXPECT_EQ(out, [] {
		std::string expected;
		for (int i = 0; i < 1024; i++) {
			expected += "q\n";
		}
		return expected;
	}());
}

// Warnings are printed as they arrive, repeats included, while the summary lists distinct texts in
// sorted order: three calls give two lines and a count of 2.
TEST_F(CommonLocalPrintTest, SummaryIsSortedDistinctAndCaptioned) {
	local->ClearWarnings("map load");
	const std::string printed = Printed([&] {
		local->Warning("zeta");
		local->Warning("alpha");
		local->Warning("zeta");
	});
	EXPECT_EQ(printed, "^3WARNING: ^1zeta\n^3WARNING: ^1alpha\n^3WARNING: ^1zeta\n");
	EXPECT_EQ(Printed([&] { local->PrintWarnings(); }),
	          "------------- Warnings ---------------\n"
	          "during map load...\n"
	          "^3WARNING: ^1alpha\n"
	          "^3WARNING: ^1zeta\n"
	          "2 warnings\n");
	// With no warnings the summary prints nothing at all, not even its heading.
	local->ClearWarnings("next");
	EXPECT_EQ(Printed([&] { local->PrintWarnings(); }), "");
}

TEST_F(CommonLocalPrintTest, The257thWarningIsPrintedButNotListed) {
	local->ClearWarnings("flood");
	Printed([&] {
		for (int i = 0; i < 256; i++) {
			// Zero padding makes sorted order equal to numeric order, so w255 is the last line
			// listed in the summary.
			local->Warning("w%03d", i);
		}
	});
	EXPECT_EQ(Printed([&] { local->Warning("last"); }), "^3WARNING: ^1last\n");
	EXPECT_EQ(local->GetWarnings().Num(), 256);
	const std::string summary = Printed([&] { local->PrintWarnings(); });
	EXPECT_EQ(summary.find("last"), std::string::npos);
	const std::string tail = "^3WARNING: ^1w255\nmore than 256 warnings\n";
	// Without this check a summary shorter than the tail would make the subtraction below wrap
	// around and substr throw.
	ASSERT_GE(summary.size(), tail.size());
	EXPECT_EQ(summary.substr(summary.size() - tail.size()), tail);
}

// The file differs from the printed summary: it has no colour escapes, its own spacing, and a
// section for errors. Errors are sorted and made distinct like warnings, and the newline that ends
// "first error\n" does not produce a blank line.
TEST_F(CommonLocalPrintTest, DumpWritesWarningsAndErrorsEachOnItsLine) {
	const std::string gameDir = UseFileSystem();
	local->ClearWarnings("start-up");
	Captured([&] {
		local->Warning("b warning");
		local->Warning("a warning");
		// With the GUI editor up an error stops nothing, so it can be recorded here.
		const uint32_t savedEditors = com_editors;
		// The bit is added to the current editors and the saved value put back afterwards, since
		// com_editors is global.
		com_editors |= EDITOR_GUI;
		EXPECT_THROW(local->Error("second error"), kaException);
		EXPECT_THROW(local->Error("first error\n"), kaException);
		EXPECT_THROW(local->Error("second error"), kaException);
		com_editors = savedEditors;
	});
	local->DumpWarnings();
	EXPECT_EQ(ReadFileBytes(gameDir + "/warnings.txt"),
	          "------------- Warnings ---------------\n\n"
	          "during start-up...\n"
	          "WARNING: a warning\n"
	          "WARNING: b warning\n"
	          "\n2 warnings.\n"
	          "\n\n-------------- Errors ---------------\n\n"
	          "ERROR: first error\n"
	          "ERROR: second error\n");

	// Nothing is written without warnings.
	std::filesystem::remove(gameDir + "/warnings.txt");
	local->ClearWarnings("later");
	local->DumpWarnings();
	EXPECT_FALSE(std::filesystem::exists(gameDir + "/warnings.txt"));
}

TEST_F(CommonLocalPrintTest, DeveloperPrintsOnlyInDeveloperMode) {
	com_developer.SetBool(false);
	EXPECT_EQ(Printed([&] {
		local->DPrintf("hidden\n");
		local->DWarning("hidden");
	}),
	          "");
	com_developer.SetBool(true);
	EXPECT_EQ(Printed([&] {
		local->DPrintf("shown %d\n", 1);
		local->DWarning("careful");
	}),
	          "^1shown 1\n^3WARNING: careful\n");
	// A developer print from a worker passes through the same queue and keeps its ^1 prefix until
	// the main thread's next print.
	std::thread worker([] { common->DPrintf("from worker\n"); });
	worker.join();
	EXPECT_EQ(Printed([&] { local->Printf("tick\n"); }), "^1from worker\ntick\n");
	com_developer.SetBool(false);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
