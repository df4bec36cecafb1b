#include "platform/posix/TerminalConsole.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include "lib/Lib.h"
#include "platform/ConsoleTerminal.h"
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
	splitter.Clear();
	// Typed text may hold a private cvar's value: leave none of it behind.
	std::memset(buffer, 0, sizeof(buffer));
	bufferLength = 0;
	bufferPos = 0;
}

void kaTerminalConsole::WarnRefusedLines() {
	for (int count = splitter.TakeRefusedLines(); count > 0; count--) {
		// The text is not shown: it may set a private cvar.
		kaLib::Warning("Console line longer than %d characters was refused", MAX_LINE - 1);
	}
}

char *kaTerminalConsole::EndInput() {
	ended = true;
	char *line = splitter.Finish();
	WarnRefusedLines();
	return line;
}

char *kaTerminalConsole::TakeBufferedBytes() {
	char *line = nullptr;
	while (line == nullptr && bufferPos < bufferLength) {
		const int taken = splitter.Take(buffer + bufferPos, bufferLength - bufferPos, line);
		std::memset(buffer + bufferPos, 0, static_cast<size_t>(taken));
		bufferPos += taken;
		WarnRefusedLines();
	}
	if (bufferPos >= bufferLength) {
		bufferPos = 0;
		bufferLength = 0;
	}
	return line;
}

char *kaTerminalConsole::ReadLine() {
	splitter.ReleaseLine();
	if (fd < 0) {
		return nullptr;
	}
	for (;;) {
		if (char *line = TakeBufferedBytes()) {
			return line;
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

bool Sys_ConsoleInputIsTerminal() {
	return isatty(STDIN_FILENO) == 1;
}

char *Sys_TerminalConsoleInput() {
	return terminalConsole.ReadLine();
}
