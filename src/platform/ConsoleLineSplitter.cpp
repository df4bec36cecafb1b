#include "platform/ConsoleLineSplitter.h"

#include <cstring>

kaConsoleLineSplitter::~kaConsoleLineSplitter() {
	Clear();
}

// Typed text may hold a private cvar's value: leave none of it behind.
void kaConsoleLineSplitter::ReleaseLine() {
	if (returnedLength > 0) {
		std::memset(line, 0, static_cast<size_t>(returnedLength));
		returnedLength = 0;
	}
}

void kaConsoleLineSplitter::WipePending() {
	std::memset(line, 0, static_cast<size_t>(lineLength));
	lineLength = 0;
	overflowed = false;
	heldReturn = false;
}

void kaConsoleLineSplitter::Clear() {
	std::memset(line, 0, sizeof(line));
	lineLength = 0;
	returnedLength = 0;
	overflowed = false;
	heldReturn = false;
}

int kaConsoleLineSplitter::TakeRefusedLines() {
	const int count = refusedLines;
	refusedLines = 0;
	return count;
}

char *kaConsoleLineSplitter::CompleteLine() {
	if (overflowed) {
		refusedLines++;
		WipePending();
		return nullptr;
	}
	// A carriage return before the newline is part of the ending, whether or not it fitted.
	if (heldReturn) {
		heldReturn = false;
	} else if (lineLength > 0 && line[lineLength - 1] == '\r') {
		line[--lineLength] = '\0';
	}
	line[lineLength] = '\0';
	returnedLength = lineLength;
	lineLength = 0;
	return line;
}

int kaConsoleLineSplitter::Take(const char *data, int length, char *&completed) {
	ReleaseLine();
	completed = nullptr;
	int at = 0;
	while (at < length) {
		const char c = data[at++];
		if (c == '\n') {
			completed = CompleteLine();
			if (completed != nullptr) {
				return at;
			}
			continue;
		}
		if (overflowed) {
			continue;
		}
		if (heldReturn) {
			// Only a newline makes the held carriage return an ending.
			overflowed = true;
			continue;
		}
		if (lineLength < MAX_LINE - 1) {
			line[lineLength++] = c;
		} else if (c == '\r') {
			heldReturn = true;
		} else {
			overflowed = true;
		}
	}
	return at;
}

char *kaConsoleLineSplitter::Finish() {
	ReleaseLine();
	if (lineLength == 0 && !overflowed) {
		heldReturn = false;
		return nullptr;
	}
	return CompleteLine();
}
