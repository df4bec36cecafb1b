#pragma once

// Reads console lines from a terminal or pipe without ever blocking the frame.
class kaTerminalConsole {
public:
	// Longest line kept, terminating zero included; the rest of a longer line is dropped.
	static const int MAX_LINE = 4096;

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
	// no complete line is waiting. A last line without a newline comes when the input ends. The
	// text stays valid until the next call; the caller may overwrite it.
	char *ReadLine();

private:
	// Takes bytes from the read buffer into the line; true when a line is complete.
	bool TakeBufferedBytes();
	char *FinishLine();
	// Marks the input ended; a pending unterminated line is the last one.
	char *EndInput();
	void ClearLine();

	int fd = -1;
	bool ended = false;
	bool discarding = false; // inside the dropped tail of an over-long line
	int lineLength = 0;
	int returnedLength = 0;  // of the text handed out last, cleared on the next call
	int bufferLength = 0;
	int bufferPos = 0;
	char line[MAX_LINE];
	char buffer[MAX_LINE];
};

// The process's terminal console, switched on by Sys_Init.
extern kaTerminalConsole terminalConsole;
