#pragma once

#include <cstdarg>

#include "engine/files/File_Memory.h"

/*
==============================================================
	kaCheckedConfigMemory: the growable memory file the configuration
	is serialised into before it replaces the file on disk. Nothing is
	reported here: a refused or short write only sets the failed flag,
	which never clears, so the writer can check once at the end and keep
	the old configuration instead of writing a truncated one.
==============================================================
*/
class kaCheckedConfigMemory : public kaFile_Memory {
public:
	static constexpr int MAX_SIZE = 16 * 1024 * 1024;

	kaCheckedConfigMemory() = default;
	explicit kaCheckedConfigMemory(const char *name) : kaFile_Memory(name) {}
	~kaCheckedConfigMemory() override = default;

	int Write(const void *buffer, int len) override;
	// Line feeds become carriage return and line feed.
	int Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	// The text is written as formatted.
	int VPrintf(const char *fmt, va_list args) override;

	bool Failed() const { return failed; }

private:
	static constexpr int FORMAT_BUFFER = 4096;

	int Format(const char *fmt, va_list args, bool translateLineFeeds);

	bool failed = false;
};
