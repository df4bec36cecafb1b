/*
 * Finds the processor's name by scanning cpuinfo text for the first "model name" line with a
 * non-empty value; otherwise the caller's buffer keeps a placeholder.
 */
#include <cstdio>
#include <cstring>

#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {
const char UNKNOWN_PROCESSOR[] = "unknown processor";
}

bool Sys_ReadProcessorStringFrom(FILE *f, char *out, int size) {
	if (out == nullptr || size <= 0) {
		return false;
	}
	kaStr::Copynz(out, UNKNOWN_PROCESSOR, size);
	if (f == nullptr) {
		return false;
	}
	// Lines longer than the buffer are read in pieces; only a piece that starts a line counts.
	char line[1024];
	bool lineStart = true;
	while (fgets(line, sizeof(line), f) != nullptr) {
		const size_t length = strlen(line);
		const bool wasLineStart = lineStart;
		// A 3000-byte line arrives as pieces of 1023, 1023 and 954 bytes, and only the first has
		// this flag set from before.
		lineStart = length > 0 && line[length - 1] == '\n';
		if (!wasLineStart || strncmp(line, "model name", 10) != 0) {
			continue;
		}
		const char *p = line + 10;
		while (*p == ' ' || *p == '\t') {
			p++;
		}
		// The prefix test also passes a longer key such as "model names"; needing the colon next
		// rejects it.
		if (*p != ':') {
			continue;
		}
		p++;
		while (*p == ' ' || *p == '\t') {
			p++;
		}
		kaStr name(p);
		name.StripTrailingWhitespace();
		if (name.Length() > 0) {
			kaStr::Copynz(out, name.c_str(), size);
			return true;
		}
	}
	return false;
}

bool Sys_ReadProcessorString(const char *cpuinfoPath, char *out, int size) {
	FILE *f = cpuinfoPath != nullptr ? fopen(cpuinfoPath, "r") : nullptr;
	// Called even when the open failed, so that out still receives the placeholder.
	const bool found = Sys_ReadProcessorStringFrom(f, out, size);
	if (f != nullptr) {
		fclose(f);
	}
	return found;
}

const char *Sys_GetProcessorString() {
	static char processor[256];
	Sys_ReadProcessorString("/proc/cpuinfo", processor, sizeof(processor));
	return processor;
}
