/*
 * Drives a terminal console through a pipe: the test writes bytes to one end, and the console
 * turns what it reads from the other into lines. Most tests take those lines straight from the
 * fixture's own console through Next. The last one starts the process-wide console on the same
 * pipe and follows a line into the system event queue.
 */
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "lib/Heap.h"
#include "platform/EventQueue.h"
#include "platform/posix/TerminalConsole.h"
#include "support/FakeCommon.h"

namespace {

class TerminalConsoleTest : public LibTest {
protected:
	void SetUp() override {
		ASSERT_EQ(pipe(fds), 0);
		console.Start(fds[0]);
	}
	void TearDown() override {
		console.Stop();
		close(fds[0]);
		// CloseWriter leaves -1 here, so the descriptor is not closed twice.
		if (fds[1] >= 0) {
			close(fds[1]);
		}
	}

	void Write(const std::string &text) {
		// Nothing reads while this writes, so the text has to fit in the pipe's buffer or the test
		// would block.
		ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
	}
	void CloseWriter() {
		close(fds[1]);
		fds[1] = -1;
	}
	// The next line, or "<none>".
	std::string Next() {
		const char *line = console.ReadLine();
		// Null means no complete line yet, which must stay distinct from an empty line.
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

TEST_F(TerminalConsoleTest, OverLongLineIsCutAndItsRestDropped) {
	const int keep = kaTerminalConsole::MAX_LINE - 1;
	// Sent in pieces larger than one read, so the cut spans reads.
	Write(std::string(keep, 'a') + "bbbb");
	// The line is already too long, but without its newline it is not handed out.
	EXPECT_EQ(Next(), "<none>");
	Write(std::string(3 * kaTerminalConsole::MAX_LINE, 'c') + "\r\nnext\n");
	EXPECT_EQ(Next(), std::string(keep, 'a'));
	EXPECT_EQ(Next(), "next");
	// A line that exactly fills the buffer keeps all of it, even with a CRLF ending.
	Write(std::string(keep, 'd') + "\r\n");
	EXPECT_EQ(Next(), std::string(keep, 'd'));
}

TEST_F(TerminalConsoleTest, EndOfInputDeliversTheLastLineThenNothing) {
	Write("say bye\nquit");
	CloseWriter();
	EXPECT_EQ(Next(), "say bye");
	// The last line has no newline; the end of input completes it.
	EXPECT_EQ(Next(), "quit");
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
	// Stopped before the assertions, since a failed one returns early and TearDown then closes the
	// pipe.
	terminalConsole.Stop();
	sysEvent_s event = Sys_GetEvent();
	ASSERT_EQ(event.evType, SE_CONSOLE);
	// Ten characters and the terminating zero.
	ASSERT_EQ(event.evPtrLength, 11);
	EXPECT_STREQ(static_cast<const char *>(event.evPtr), "echo hello");
	Mem_Free(event.evPtr);
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
}
