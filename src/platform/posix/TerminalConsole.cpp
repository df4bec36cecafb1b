#include "platform/posix/TerminalConsole.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "lib/Lib.h"
#include "platform/Sys.h"

kaTerminalConsole terminalConsole;

kaTerminalConsole::~kaTerminalConsole() {
	Stop();
}

void kaTerminalConsole::Start(int newFd) {
	Stop();
	fd = newFd;
}

void kaTerminalConsole::Stop() {
	fd = -1;
	ended = false;
	discarding = false;
	ClearLine();
	// Typed text may hold a private cvar's value: leave none of it behind.
	std::memset(buffer, 0, sizeof(buffer));
	bufferLength = 0;
	bufferPos = 0;
}

void kaTerminalConsole::ClearLine() {
	std::memset(line, 0, sizeof(line));
	lineLength = 0;
	returnedLength = 0;
}

char *kaTerminalConsole::EndInput() {
	ended = true;
	return lineLength > 0 || discarding ? FinishLine() : nullptr;
}

char *kaTerminalConsole::FinishLine() {
	// A carriage return belongs to the line ending unless the line was cut before its end.
	if (!discarding && lineLength > 0 && line[lineLength - 1] == '\r') {
		lineLength--;
	}
	line[lineLength] = '\0';
	returnedLength = lineLength;
	lineLength = 0;
	discarding = false;
	return line;
}

bool kaTerminalConsole::TakeBufferedBytes() {
	while (bufferPos < bufferLength) {
		const char c = buffer[bufferPos++];
		if (c == '\n') {
			return true;
		}
		if (discarding) {
			continue;
		}
		if (lineLength < MAX_LINE - 1) {
			line[lineLength++] = c;
		} else {
			discarding = true;
		}
	}
	std::memset(buffer, 0, static_cast<size_t>(bufferLength));
	bufferPos = 0;
	bufferLength = 0;
	return false;
}

char *kaTerminalConsole::ReadLine() {
	if (returnedLength > 0) {
		std::memset(line, 0, static_cast<size_t>(returnedLength));
		returnedLength = 0;
	}
	if (fd < 0) {
		return nullptr;
	}
	for (;;) {
		if (TakeBufferedBytes()) {
			return FinishLine();
		}
		if (ended) {
			return nullptr;
		}
		pollfd request = {fd, POLLIN, 0};
		const int ready = poll(&request, 1, 0);
		if (ready < 0) {
			if (errno == EINTR) {
				continue;
			}
			return nullptr;
		}
		if (ready == 0) {
			return nullptr;
		}
		if ((request.revents & POLLNVAL) != 0) {
			return EndInput();
		}
		// Readable, hung up or failed: one read tells which, and never blocks after poll said so.
		const ssize_t count = read(fd, buffer, sizeof(buffer));
		if (count < 0) {
			if (errno == EINTR) {
				continue;
			}
			if (errno == EAGAIN || errno == EWOULDBLOCK) {
				return nullptr;
			}
			kaLib::Printf("terminal console: read failed: %s\n", std::strerror(errno));
			return EndInput();
		}
		if (count == 0) {
			// The end of input is not a quit: a server started with no terminal keeps running.
			return EndInput();
		}
		bufferLength = static_cast<int>(count);
		bufferPos = 0;
	}
}

char *Sys_TerminalConsoleInput() {
	return terminalConsole.ReadLine();
}
