/*
 * Feeds the terminal console raw bytes through a real pipe and checks how it cuts them into lines.
 * Most tests read lines straight from the fixture's own console, covering split input, the length
 * limit and end of input. The last two instead start the process-wide terminalConsole on the same
 * pipe and pump it with Sys_GenerateEvents, so lines arrive as SE_CONSOLE events whose text the
 * receiver frees.
 */
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/posix/TerminalConsole.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class TerminalConsoleTest : public LibTest {
protected:
	void SetUp() override {
		ASSERT_EQ(pipe(fds), 0);
		console.Start(fds[0]);
	}
	void TearDown() override {
		// Stopped before the descriptor it reads from is closed.
		console.Stop();
		close(fds[0]);
		if (fds[1] >= 0) {
			close(fds[1]);
		}
	}

	void Write(const std::string &text) {
		ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
	}
	void CloseWriter() {
		close(fds[1]);
		// Marks the end as closed, so TearDown does not close the same number twice.
		fds[1] = -1;
	}
	// The next line, or "<none>".
	std::string Next() {
		// Null means no complete line is ready, while an empty line comes back as "", so the two
		// stay distinct.
		const char *line = console.ReadLine();
		return line != nullptr ? line : "<none>";
	}

	int fds[2] = {-1, -1};
	kaTerminalConsole console;
};

} // namespace

TEST_F(TerminalConsoleTest, SplitsLinesAndWaitsForTheRest) {
	EXPECT_EQ(Next(), "<none>");
	Write("map e1m1\nstatus\npar");
	EXPECT_EQ(Next(), "map e1m1");
	EXPECT_EQ(Next(), "status");
	EXPECT_EQ(Next(), "<none>"); // half a line waits
	Write("tial\r\n\nkick 3\r\n");
	EXPECT_EQ(Next(), "partial");
	EXPECT_EQ(Next(), "");
	EXPECT_EQ(Next(), "kick 3");
	EXPECT_EQ(Next(), "<none>");
	EXPECT_FALSE(console.AtEnd());
}

TEST_F(TerminalConsoleTest, OverLongLineIsRefusedWholeWithAWarning) {
	const int keep = kaTerminalConsole::MAX_LINE - 1;
	// Sent in pieces larger than one read, so the line spans reads; neither its head nor the
	// command hidden in its tail may run.
	Write("echo head" + std::string(keep, ' '));
	// 9 + 4095 characters are already over the limit, but with no line ending yet there is nothing
	// to return.
	EXPECT_EQ(Next(), "<none>");
	Write(std::string(2 * kaTerminalConsole::MAX_LINE, ' ') + ";echo tail\r\nnext\n");
	EXPECT_EQ(Next(), "next");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "Console line longer than 4095 characters was refused");
	EXPECT_EQ(Next(), "<none>");
}

TEST_F(TerminalConsoleTest, LineLengthLimitCountsNoLineEnding) {
	const std::string full(kaTerminalConsole::MAX_LINE - 1, 'd');
	struct Case {
		std::string input;
		std::string line; // "<none>" when refused
	};
	// Only one '\r' directly before '\n' belongs to the line ending. 4094 + "\r\r\n" leaves 4095
	// characters and passes; 4095 + "\r\r\n" leaves 4096 and is refused. A '\r' followed by 'e' is
	// ordinary text.
	const Case cases[] = {
		{full + "\n", full},
		{full + "\r\n", full},
		{full.substr(1) + "\r\r\n", full.substr(1) + "\r"},
		{full + "e\n", "<none>"},
		{full + "\r\r\n", "<none>"},
		{full + "\re\n", "<none>"},
	};
	for (const Case &c : cases) {
		Common().Clear();
		Write(c.input + "after\n");
		if (c.line != "<none>") {
			EXPECT_EQ(Next(), c.line) << c.input.size();
		}
		// A refused line is skipped within the same call, which goes on to return the line behind
		// it.
		EXPECT_EQ(Next(), "after") << c.input.size();
		EXPECT_EQ(Common().warnings.size(), c.line == "<none>" ? 1u : 0u) << c.input.size();
		EXPECT_EQ(Next(), "<none>");
	}
}

TEST_F(TerminalConsoleTest, OverLongLastLineIsRefusedAtEndOfInput) {
	Write("say ok\n" + std::string(kaTerminalConsole::MAX_LINE, 'x'));
	CloseWriter();
	EXPECT_EQ(Next(), "say ok");
	EXPECT_EQ(Next(), "<none>");
	EXPECT_TRUE(console.AtEnd());
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(TerminalConsoleTest, EndOfInputDeliversTheLastLineThenNothing) {
	Write("say bye\nquit");
	CloseWriter();
	EXPECT_EQ(Next(), "say bye");
	EXPECT_EQ(Next(), "quit");
	// Holds as soon as the unterminated last line has been handed out, with no further read
	// needed.
	EXPECT_TRUE(console.AtEnd());
	EXPECT_EQ(Next(), "<none>");
	EXPECT_EQ(Next(), "<none>");
}

TEST_F(TerminalConsoleTest, ProcessConsoleFeedsConsoleLineEvents) {
	Sys_ClearEvents();
	Write("echo hello\n");
	// Until started, the process's console reads nothing.
	Sys_GenerateEvents();
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);

	terminalConsole.Start(fds[0]);
	Sys_GenerateEvents();
	terminalConsole.Stop();
	sysEvent_s event = Sys_GetEvent();
	ASSERT_EQ(event.evType, SE_CONSOLE);
	// Ten characters plus the terminating zero.
	ASSERT_EQ(event.evPtrLength, 11);
	EXPECT_STREQ(static_cast<const char *>(event.evPtr), "echo hello");
	Mem_Free(event.evPtr);
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
}

TEST_F(TerminalConsoleTest, PipedLinesBeyondTheQueueWaitInThePipe) {
	// More lines than the event queue holds: each pump takes only what fits, and the rest comes
	// on later pumps, every line once and in order.
	Sys_ClearEvents();
	const int total = 700;
	std::string input;
	for (int i = 0; i < total; i++) {
		input += "echo line " + std::to_string(i) + "\n";
	}
	// Nobody reads until this returns, so all 9690 bytes must fit in the pipe's own buffer.
	Write(input);
	terminalConsole.Start(fds[0]);
	int next = 0;
	// The pump limit turns lost lines into a failed count below instead of an endless loop.
	for (int pump = 0; pump < 10 && next < total; pump++) {
		Sys_GenerateEvents();
		EXPECT_GE(Sys_EventQueueRoom(), 0);
		for (sysEvent_s event = Sys_GetEvent(); event.evType != SE_NONE; event = Sys_GetEvent()) {
			ASSERT_EQ(event.evType, SE_CONSOLE);
			EXPECT_EQ(static_cast<const char *>(event.evPtr), "echo line " + std::to_string(next));
			next++;
			Mem_Free(event.evPtr);
		}
	}
	terminalConsole.Stop();
	EXPECT_EQ(next, total);
	// The streamed text is evaluated only on failure, so an empty list is not indexed.
	EXPECT_EQ(Common().warnings.size(), 0u) << Common().warnings[0];
}

}  // namespace VELMOR_FILE_SCOPE
