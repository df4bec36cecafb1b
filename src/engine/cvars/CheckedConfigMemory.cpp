/*
 * Collects configuration text in memory under a size cap, with both print methods formatting first
 * and then passing through the same checked Write.
 */
#include "engine/cvars/CheckedConfigMemory.h"

#include "lib/strings/Str.h"

int kaCheckedConfigMemory::Write(const void *buffer, int len) {
	// The length is widened to 64 bits so the sum cannot overflow; a write ending exactly at
	// MAX_SIZE passes.
	if (failed || len < 0 || (len > 0 && buffer == nullptr)
		|| static_cast<int64_t>(Length()) + len > MAX_SIZE) {
		failed = true;
		return 0;
	}
	if (len == 0) {
		return 0;
	}
	const int written = kaFile_Memory::Write(buffer, len);
	if (written < len) {
		failed = true;
	}
	return written;
}

int kaCheckedConfigMemory::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int written = Format(fmt, args, true);
	va_end(args);
	return written;
}

int kaCheckedConfigMemory::VPrintf(const char *fmt, va_list args) {
	return Format(fmt, args, false);
}

int kaCheckedConfigMemory::Format(const char *fmt, va_list args, bool translateLineFeeds) {
	char buffer[FORMAT_BUFFER];
	// A cut line would leave a configuration that executes differently, so it is a failure.
	const int length = kaStr::vsnPrintf(buffer, sizeof(buffer), fmt, args);
	if (length < 0) {
		failed = true;
		return 0;
	}
	if (!translateLineFeeds) {
		return Write(buffer, length);
	}
	// Added carriage returns count towards MAX_SIZE: "a" with a line feed is written as three
	// bytes.
	kaStr text(buffer);
	text.Replace("\n", "\r\n");
	return Write(text.c_str(), text.Length());
}
