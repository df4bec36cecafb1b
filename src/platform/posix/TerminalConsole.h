#pragma once

#include "platform/ConsoleLineSplitter.h"

// Reads console lines from a terminal or pipe without ever blocking the frame.
class kaTerminalConsole {
public:
	// Longest line taken, terminating zero included; a longer line is refused whole with a warning.
	static const int MAX_LINE = kaConsoleLineSplitter::MAX_LINE;

	kaTerminalConsole() = default;
	~kaTerminalConsole();
	kaTerminalConsole(const kaTerminalConsole &) = delete;
	kaTerminalConsole &operator=(const kaTerminalConsole &) = delete;

	// Starts reading fd (not taken over: Stop leaves it open) with an empty line buffer.
	void Start(int fd);
	void Stop();
	bool IsStarted() const { return fd >= 0; }
	// True once the input has ended; it is not read again.
	bool AtEnd() const { return ended; }

	// The next complete line without its newline (and a carriage return before it), or null when
	// no complete line is waiting. A last line without a newline comes when the input ends. Bytes
	// are read only as lines are asked for, so what the caller has no room for stays in the pipe.
	// The text stays valid until the next call; the caller may overwrite it.
	char *ReadLine();

private:
	// Hands buffered bytes to the splitter; the completed line, or null when the buffer ran out.
	char *TakeBufferedBytes();
	// Marks the input ended; a pending unterminated line is the last one.
	char *EndInput();
	void WarnRefusedLines();

	int fd = -1;
	bool ended = false;
	int bufferLength = 0;
	int bufferPos = 0;
	kaConsoleLineSplitter splitter;
	char buffer[MAX_LINE];
};

// The process's terminal console, switched on by Sys_Init.
extern kaTerminalConsole terminalConsole;
