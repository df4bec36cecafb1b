#pragma once

// Cuts a byte stream into console lines. It owns no descriptor, so whatever reads the bytes (a
// terminal, a pipe, a test) hands them over in pieces of any size.
class kaConsoleLineSplitter {
public:
	// Longest line taken, terminating zero included. A longer line is refused whole: running its
	// head (or its tail as a line of its own) would run a command nobody typed.
	static const int MAX_LINE = 4096;

	kaConsoleLineSplitter() = default;
	~kaConsoleLineSplitter();
	kaConsoleLineSplitter(const kaConsoleLineSplitter &) = delete;
	kaConsoleLineSplitter &operator=(const kaConsoleLineSplitter &) = delete;

	// Takes bytes from data up to and including the newline that completes the next line, and
	// returns how many it took. line is the completed line without its newline (and a carriage
	// return before it), or null when the bytes ran out first. The text stays valid until the next
	// call.
	int Take(const char *data, int length, char *&line);
	// The input ended: the unterminated last line, or null.
	char *Finish();
	// Over-long lines refused since the last call.
	int TakeRefusedLines();
	// Wipes the line handed out last; the next Take or Finish does so too.
	void ReleaseLine();
	// Wipes everything held, the pending line included.
	void Clear();

private:
	char *CompleteLine();
	void WipePending();

	bool overflowed = false;   // the pending line passed MAX_LINE - 1 characters
	bool heldReturn = false;   // a carriage return arrived with the line full: an ending or too much
	int lineLength = 0;
	int returnedLength = 0;    // of the text handed out last, wiped on the next call
	int refusedLines = 0;
	char line[MAX_LINE] = {};
};
