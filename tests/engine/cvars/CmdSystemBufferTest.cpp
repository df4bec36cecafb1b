// The command buffer: splitting, waiting, overflow, tokenized arguments, private text and runaway
// text that keeps queueing itself.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/cvars/TypedQuit.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Queues console text and tokenized argument lists, runs the buffer, and checks what reached the
// handlers, what was printed and what stayed queued. The recording handler appends one entry per
// executed command to this shared list, which the fixture empties before each test; a test that
// compares several batches has to clear it in between. RunOnce drops earlier prints first, so its
// result belongs to a single pass over the buffer. Tests that must start over halfway call
// Shutdown and then Init, in that order, to get an empty buffer again.
std::vector<std::vector<std::string>> recorded;

// Copies the arguments into strings of its own, because the buffer reuses one argument list and
// the next command overwrites it.
void Record_f(const kaCmdArgs &args) {
	std::vector<std::string> line;
	for (int i = 0; i < args.Argc(); i++) {
		line.push_back(args.Argv(i));
	}
	recorded.push_back(line);
}

// Searches raw memory by length, since the areas it is given can contain null bytes that would
// stop a string search. A needle longer than the area is simply not found.
bool Contains(const char *bytes, size_t size, const char *needle) {
	const size_t n = strlen(needle);
	for (size_t i = 0; i + n <= size; i++) {
		if (memcmp(bytes + i, needle, n) == 0) {
			return true;
		}
	}
	return false;
}

class CmdSystemBufferTest : public LibTest {
protected:
	// The console member is constructed before SetUp runs, so cmdSystem can already take the
	// registration here.
	void SetUp() override {
		recorded.clear();
		cmdSystem->AddCommand("rec", Record_f, CMD_FL_GAME, "records its arguments");
	}

	// Runs the buffer once and returns what was printed during that call.
	std::string RunOnce() {
		Common().prints.clear();
		cmdSystem->ExecuteCommandBuffer();
		return Common().Output();
	}

	ScopedConsoleSystems console;
};

TEST_F(CmdSystemBufferTest, SplitsAtSemicolonsOutsideQuotesAndAtEveryLineEnd) {
	struct {
		const char *text;
		std::vector<std::vector<std::string>> expected;
	} cases[] = {
		{"rec \"a;b\"\n", {{"rec", "a;b"}}},
		{"rec a;rec b\n", {{"rec", "a"}, {"rec", "b"}}},
		{"rec \"x\ny\"\n", {{"rec"}, {"y"}}}, // a newline ends the command even inside quotes
		{"rec 1\rrec 2", {{"rec", "1"}, {"rec", "2"}}},
		{"rec \"a;b\";rec c", {{"rec", "a;b"}, {"rec", "c"}}},
	};
	// The newline cuts the quoted case into `rec "x` and `y"`. A piece with an unclosed quote adds
	// no argument, which leaves {"rec"} and {"y"}; y must be a known command for the second half
	// to be recorded.
	cmdSystem->AddCommand("y", Record_f, 0, "");
	for (const auto &c : cases) {
		recorded.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, c.text);
		cmdSystem->ExecuteCommandBuffer();
		EXPECT_EQ(recorded, c.expected) << c.text;
		EXPECT_EQ(cmdSystemLocal.TextLength(), 0);
	}
}

TEST_F(CmdSystemBufferTest, TypedWordsReachTheCommandWhole) {
	// The literals are broken before b because a hex escape takes in all hex digits that follow:
	// written in one piece, \x7fb would be a single escape.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND,
	                             "rec all-mp -quit --help;rec 02847 w2847\n"
	                             "rec 12.5e3 1.2.3 0x1f\r\n"
	                             "rec a\x7f" "b END;rec a\xc3\xa9" "b \"c;d\"\n");
	cmdSystem->ExecuteCommandBuffer();
	const std::vector<std::vector<std::string>> expected = {
	    {"rec", "all-mp", "-quit", "--help"},
	    {"rec", "02847", "w2847"},
	    {"rec", "12.5e3", "1.2.3", "0x1f"},
	    {"rec", "a\x7f" "b", "END"},
	    {"rec", "a\xc3\xa9" "b", "c;d"},
	};
	EXPECT_EQ(recorded, expected);
}

TEST_F(CmdSystemBufferTest, QuotedSemicolonStaysInTheCvarValue) {
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "set s \"a;b\"\n");
	EXPECT_EQ(RunOnce(), "");
	EXPECT_STREQ(cvarSystem->GetCVarString("s"), "a;b");

	// The comma operator queues the text first and then yields RunOnce's output. Without quotes
	// the semicolon splits the line, so s becomes "a" and b is run as a command of its own.
	const std::string out = (cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "set s a;b\n"), RunOnce());
	EXPECT_STREQ(cvarSystem->GetCVarString("s"), "a");
	EXPECT_NE(out.find("Unknown command 'b'\n"), std::string::npos) << out;
}

TEST_F(CmdSystemBufferTest, WaitCountsFramesFromTheCallThatRanIt) {
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "wait 3;echo x\n");
	EXPECT_EQ(RunOnce(), ""); // runs wait and counts its first frame down
	EXPECT_EQ(RunOnce(), "");
	EXPECT_EQ(RunOnce(), "");
	EXPECT_EQ(RunOnce(), "x \n");

	// Without a count, wait holds the rest for one frame: the first call uses it up and the second
	// prints.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "wait;echo y\n");
	EXPECT_EQ(RunOnce(), "");
	EXPECT_EQ(RunOnce(), "y \n");

	// A negative count delays nothing, so the echo runs in the same call as the wait.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "wait -5;echo z\n");
	EXPECT_EQ(RunOnce(), "z \n");
}

// Time stands still until a test changes now, which makes the millisecond waits exact and
// independent of the machine's speed.
class FakeClock : public kaSys {
public:
	void DebugPrintf(const char *, ...) override {}
	// Keeps both clocks in step: one millisecond is 1e6 ticks at 1e9 ticks per second.
	double GetClockTicks() override { return now * 1e6; }
	double ClockTicksPerSecond() override { return 1e9; }
	int Milliseconds() override { return now; }
	int GetProcessorId() override { return CPUID_GENERIC; }
	void FPU_SetFTZ(bool) override {}
	void FPU_SetDAZ(bool) override {}
	int now = 1000;
};

TEST_F(CmdSystemBufferTest, WaitMsecHoldsTheRestUntilTheTimeHasPassed) {
	FakeClock clock;
	kaSys *saved = kaLib::sys;
	// The global now points at a local object, so the saved pointer has to be put back before the
	// test returns.
	kaLib::sys = &clock;

	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "waitMsec 100;echo later\n");
	EXPECT_EQ(RunOnce(), "");
	clock.now = 1099;
	EXPECT_EQ(RunOnce(), "");
	EXPECT_EQ(RunOnce(), "");
	// Started at 1000 with 100 ms to go, the wait still holds at 1099 and ends at 1100: reaching
	// the deadline counts as having passed it.
	clock.now = 1100;
	EXPECT_EQ(RunOnce(), "later \n");

	// a wait near the end of the clock's range must not wrap into the past
	clock.now = INT_MAX - 1000;
	// The end time, INT_MAX - 1000 + 2000, does not fit an int. A wrapped, negative end time would
	// release the echo at once, yet at INT_MAX - 1 just 999 ms have gone by.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "waitMsec 2000;echo late\n");
	EXPECT_EQ(RunOnce(), "");
	clock.now = INT_MAX - 1;
	EXPECT_EQ(RunOnce(), "");

	kaLib::sys = saved;
}

// A huge wait, typed or in a file, lasts a few seconds, of frames or of clock.
TEST_F(CmdSystemBufferTest, WaitsAreBounded) {
	FakeClock clock;
	kaSys *saved = kaLib::sys;
	kaLib::sys = &clock;
	for (const char *wait : {"waitMsec 2147483647", "wait 2147483647", "wait 1000000", "waitMsec 60000"}) {
		SCOPED_TRACE(wait);
		clock.now = 1000;
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, (std::string(wait) + ";echo after\n").c_str());
		std::string out = RunOnce();
		EXPECT_NE(out.find("lasts at most"), std::string::npos) << out;
		int frames = 0;
		// Each pass moves the clock by 17 ms and runs the buffer once, so frame waits and clock
		// waits both advance. The accepted 300 passes equal 5100 ms; 400 merely ends the loop if
		// the wait never does.
		for (; frames < 400 && out.find("after") == std::string::npos; frames++) {
			clock.now += 17;
			out += RunOnce();
		}
		EXPECT_NE(out.find("after"), std::string::npos);
		EXPECT_LE(frames, 300);
		// Starting afresh keeps a wait left over from one case from delaying the next.
		cmdSystem->Shutdown();
		cmdSystem->Init();
	}
	kaLib::sys = saved;
}

// What the console takes for a lone quit, run at once whatever the buffer holds.
TEST_F(CmdSystemBufferTest, ALoneQuitIsTheWordAloneOnItsLine) {
	// Case, surrounding blanks, the line end, one leading slash or backslash and quotes around the
	// word make no difference, and exit counts like quit. A second command or an argument does,
	// whether it comes before or after the word.
	struct {
		const char *line;
		bool lone;
	} cases[] = {
	    {"quit", true},         {"quit\n", true},     {" QUIT \r\n", true}, {"/exit", true},
	    {"\\quit", true},      {"quit now", false},  {"quit;echo x", false}, {"echo x;quit", false},
	    {"quit\necho x", false}, {"quitter", false},   {"\"quit\"", true},   {"", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(Cmd_IsLoneQuit(c.line), c.lone) << c.line;
	}
}

TEST_F(CmdSystemBufferTest, OverflowDropsTheNewTextAndKeepsWhatWasQueued) {
	// Inserting adds a newline, so 65535 characters fill the 65536 bytes exactly.
	const std::string full(65535, 'e');
	cmdSystem->BufferCommandText(CMD_EXEC_INSERT, full.c_str());
	EXPECT_EQ(cmdSystemLocal.TextLength(), 65536);
	EXPECT_EQ(Common().Output(), "");
	// Even an empty insert needs one byte for its newline, so a full buffer must refuse it.
	cmdSystem->BufferCommandText(CMD_EXEC_INSERT, "");
	EXPECT_EQ(Common().Output(), "kaCmdSystemLocal::InsertText: buffer overflow\n");
	Common().prints.clear();
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "x");
	EXPECT_EQ(Common().Output(), "kaCmdSystemLocal::AppendText: buffer overflow\n");
	EXPECT_EQ(cmdSystemLocal.TextLength(), 65536);
	// Compares without the last byte, which is the newline that the insert added.
	EXPECT_EQ(std::string(cmdSystemLocal.RawTextBuffer(), 65535), full);

	cmdSystem->Shutdown();
	cmdSystem->Init();
	Common().prints.clear();
	// An append of 65536 characters is refused even by an empty buffer, and no shortened piece of
	// it is queued: the length stays 0.
	const std::string tooLong(65536, 'e');
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, tooLong.c_str());
	EXPECT_EQ(Common().Output(), "kaCmdSystemLocal::AppendText: buffer overflow\n");
	EXPECT_EQ(cmdSystemLocal.TextLength(), 0);

	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "echo kept\n");
	Common().prints.clear();
	// "echo kept\n" takes 10 bytes, and 10 + 65530 = 65540 exceeds the 65536 available. The blanks
	// are refused whole and the earlier command still runs.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, std::string(65530, ' ').c_str());
	EXPECT_EQ(RunOnce(), "kept \n");
}

TEST_F(CmdSystemBufferTest, TokenizedArgumentsKeepTheirBoundariesAndOrder) {
	kaCmdArgs args;
	args.AppendArg("rec");
	args.AppendArg("a;b");
	args.AppendArg("say \"hi\"");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "rec first\n");
	// Written out as text, a;b would split and the inner quotes would be taken as delimiters. The
	// list is stored beside the text, and a marker in the text holds its place between "rec first"
	// and "rec last".
	cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, args);
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "rec last\n");
	cmdSystem->ExecuteCommandBuffer();
	const std::vector<std::vector<std::string>> expected = {
		{"rec", "first"}, {"rec", "a;b", "say \"hi\""}, {"rec", "last"}};
	EXPECT_EQ(recorded, expected);

	recorded.clear();
	// This mode runs the command inside the call, so the entry is there without a pass over the
	// buffer.
	cmdSystem->BufferCommandArgs(CMD_EXEC_NOW, args);
	EXPECT_EQ(recorded.size(), 1u);
}

TEST_F(CmdSystemBufferTest, DroppedMarkerDoesNotLeaveItsArgumentsForTheNextOne) {
	// Leaves 6 bytes free, too few for the marker that BufferCommandArgs appends. If the argument
	// list stayed queued after that refusal, the next marker would run "rec dropped" in place of
	// "rec next".
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, std::string(65530, ' ').c_str());
	kaCmdArgs dropped;
	dropped.AppendArg("rec");
	dropped.AppendArg("dropped");
	cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, dropped);
	EXPECT_NE(Common().Output().find("AppendText: buffer overflow"), std::string::npos);
	cmdSystem->ExecuteCommandBuffer();

	kaCmdArgs next;
	next.AppendArg("rec");
	next.AppendArg("next");
	cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, next);
	cmdSystem->ExecuteCommandBuffer();
	const std::vector<std::vector<std::string>> expected = {{"rec", "next"}};
	EXPECT_EQ(recorded, expected);
}

TEST_F(CmdSystemBufferTest, UnmatchedMarkerWarnsAndRunsNothing) {
	// A marker that arrives as plain text has no argument list behind it. It must cost one warning
	// and no more, with the following line still running.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "_execTokenized\nrec after\n");
	cmdSystem->ExecuteCommandBuffer();
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("ignored unmatched internal tokenized-command marker"), std::string::npos);
	const std::vector<std::vector<std::string>> expected = {{"rec", "after"}};
	EXPECT_EQ(recorded, expected);
}

// Handlers of a private command see the secret; after it the buffer, the reused argument list,
// the queue slots and the Args scratch must hold no copy.
const char *scratchSeen = nullptr;

// Keeps the pointer past the end of the call on purpose: the test later reads the same storage to
// see whether the secret was overwritten.
void TakeScratch_f(const kaCmdArgs &args) {
	scratchSeen = args.Args(2); // short, so it stays in the scratch string's own storage
}

// Collected with |=, so a trace found by either checkArgs run remains visible to the test.
bool leftoverInArgs = false;

void CheckArgs_f(const kaCmdArgs &args) {
	// ExecuteCommandBuffer reuses one list, so the previous command's bytes would still be here.
	leftoverInArgs |= Contains(reinterpret_cast<const char *>(&args), sizeof(args), "hunter2");
}

TEST_F(CmdSystemBufferTest, PrivateCommandLeavesNoCopyBehind) {
	// The private flag on the cvar is what makes the commands naming it private, so it has to be
	// set before they are queued.
	cvarSystem->SetCVarString("net_secret", "x", CVAR_PRIVATE);
	cmdSystem->AddCommand("takeScratch", TakeScratch_f, 0, "");
	cmdSystem->AddCommand("checkArgs", CheckArgs_f, 0, "");

	// The secret goes in by both routes, first as text and then as an argument list, and each time
	// checkArgs runs directly afterwards.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "takeScratch net_secret hunter2;checkArgs\n");
	kaCmdArgs queued;
	queued.AppendArg("takeScratch");
	queued.AppendArg("net_secret");
	queued.AppendArg("hunter2");
	cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, queued);
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "checkArgs\necho done\n");
	queued.ClearSensitive();

	// Shows that the search does find the secret before execution; otherwise the negative checks
	// below would prove nothing.
	EXPECT_TRUE(Contains(cmdSystemLocal.RawTextBuffer(), kaCmdSystemLocal::RawTextBufferSize(), "hunter2"));
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_NE(Common().Output().find("done"), std::string::npos);

	EXPECT_FALSE(leftoverInArgs);
	ASSERT_NE(scratchSeen, nullptr);
	// "hunter2" is 7 characters, so 8 bytes cover it with its terminator.
	EXPECT_FALSE(Contains(scratchSeen, 8, "hunter2"));
	EXPECT_FALSE(Contains(cmdSystemLocal.RawTextBuffer(), kaCmdSystemLocal::RawTextBufferSize(), "hunter2"));
	const kaList<kaCmdArgs> &queue = cmdSystemLocal.TokenizedCommands();
	EXPECT_EQ(queue.Num(), 0);
	// Goes by the allocated size because the queue is empty by now: Num() is 0, and a leftover
	// copy could sit in slots no longer counted.
	EXPECT_FALSE(Contains(reinterpret_cast<const char *>(queue.Ptr()), sizeof(kaCmdArgs) * queue.NumAllocated(),
	                      "hunter2"));
}

TEST_F(CmdSystemBufferTest, QueueHoldsNoPrivateArgumentsAfterGrowingAndDraining) {
	cvarSystem->SetCVarString("net_secret", "x", CVAR_PRIVATE);
	// More entries than one growth step, so the queue reallocates while holding the secret.
	for (int i = 0; i < 40; i++) {
		kaCmdArgs queued;
		queued.AppendArg("rec");
		queued.AppendArg("net_secret");
		queued.AppendArg("hunter2");
		cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, queued);
	}
	// Taken by reference, so the last check looks at the queue's storage as it is after draining,
	// not at a copy.
	const kaList<kaCmdArgs> &queue = cmdSystemLocal.TokenizedCommands();
	EXPECT_EQ(queue.Num(), 40);
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(recorded.size(), 40u);
	EXPECT_FALSE(Contains(reinterpret_cast<const char *>(queue.Ptr()), sizeof(kaCmdArgs) * queue.NumAllocated(),
	                      "hunter2"));
}

TEST_F(CmdSystemBufferTest, SelfQueueingTextIsCappedPerCallAndWarnsOnce) {
	FakeFileSystem fs;
	ScopedFileSystem useFs(fs);
	// A file that execs itself is stopped at once instead (CmdSystemCommandsTest).
	struct {
		const char *start;
	} cases[] = {{"vstr loop\n"}, {"vstr pair1\n"}};
	// The first case loops through one cvar. The second passes from pair1 to pair2, then to the
	// file, whose text leads back to pair1, so file text must count towards the same cap as cvar
	// text.
	cvarSystem->SetCVarString("loop", "vstr loop");
	cvarSystem->SetCVarString("pair1", "vstr pair2");
	cvarSystem->SetCVarString("pair2", "exec self");
	fs.AddFile("self.cfg", "vstr pair1\n");
	for (const auto &c : cases) {
		Common().Clear();
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, c.start);
		cmdSystem->ExecuteCommandBuffer(); // returns instead of running forever
		// Text left over shows that the call stopped at its cap while the loop was still alive.
		EXPECT_GT(cmdSystemLocal.TextLength(), 0) << c.start;
		cmdSystem->ExecuteCommandBuffer();
		// Two calls hit the cap but one warning is expected, so the second call has to remember
		// the first.
		EXPECT_EQ(Common().warnings.size(), 1u) << c.start;

		cmdSystem->Shutdown();
		cmdSystem->Init();
	}
	EXPECT_EQ(fs.BufferCount(), 0);
}

// A loop that doubles itself fills the buffer at once and would report each refused text, thousands
// a second: each overflow is reported once until the buffer drains.
TEST_F(CmdSystemBufferTest, AFanningLoopReportsTheOverflowOnce) {
	// Each run queues two more copies of itself, so the text grows until the buffer refuses it.
	cvarSystem->SetCVarString("fan", "vstr fan;vstr fan");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "vstr fan\n");
	std::string out;
	for (int frame = 0; frame < 50; frame++) {
		out += RunOnce();
	}
	size_t reports = 0;
	for (size_t at = out.find("buffer overflow"); at != std::string::npos; at = out.find("buffer overflow", at + 1)) {
		reports++;
	}
	EXPECT_GE(reports, 1u);
	EXPECT_LE(reports, 2u) << out.substr(0, 400);

	// Drained, the next overflow is reported again.
	cmdSystem->Shutdown();
	cmdSystem->Init();
	Common().prints.clear();
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, std::string(70000, 'e').c_str());
	EXPECT_EQ(Common().Output(), "kaCmdSystemLocal::AppendText: buffer overflow\n");
}

TEST_F(CmdSystemBufferTest, CommandQueuedByACommandRunsInTheSameCall) {
	cvarSystem->SetCVarString("chain", "echo chained");
	// vstr queues the value instead of running it, so one pass is enough only because the running
	// call also takes up text added meanwhile.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "vstr chain\n");
	EXPECT_EQ(RunOnce(), "chained \n");
}

TEST_F(CmdSystemBufferTest, BadExecutionModesAreFatal) {
	// A module built apart may pass any int.
	EXPECT_THROW(cmdSystem->BufferCommandText(static_cast<cmdExecution_t>(7), "echo"), kaFatalErrorForTest);
	kaCmdArgs args;
	args.AppendArg("echo");
	// Inserting is a valid mode for text but not for an argument list, so this known value must be
	// refused as firmly as the unknown 7 above.
	EXPECT_THROW(cmdSystem->BufferCommandArgs(CMD_EXEC_INSERT, args), kaFatalErrorForTest);
	ASSERT_EQ(Common().fatalErrors.size(), 2u);
	EXPECT_EQ(Common().fatalErrors[0], "kaCmdSystemLocal::BufferCommandText: bad exec type");
	EXPECT_EQ(Common().fatalErrors[1], "kaCmdSystemLocal::BufferCommandArgs: bad exec type");
}

TEST_F(CmdSystemBufferTest, PostReloadCommandRunsOnce) {
	kaCmdArgs args;
	args.AppendArg("rec");
	args.AppendArg("after reload");
	// With nothing set up there is no command to run, which is reported as false.
	EXPECT_FALSE(cmdSystem->PostReloadEngine());
	cmdSystem->SetupReloadEngine(args);
	EXPECT_EQ(std::string(cmdSystemLocal.RawTextBuffer()), "reloadEngine\n");
	// The arguments were kept apart from the queued "reloadEngine" text and run straight from here
	// without executing the buffer. They are used up by it, so the next call returns false.
	EXPECT_TRUE(cmdSystem->PostReloadEngine());
	EXPECT_FALSE(cmdSystem->PostReloadEngine());
	const std::vector<std::vector<std::string>> expected = {{"rec", "after reload"}};
	EXPECT_EQ(recorded, expected);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
