#pragma once

#include <cstdint>

#include "lib/Lib.h"

enum fsOrigin_t {
	FS_SEEK_CUR,
	FS_SEEK_END,
	FS_SEEK_SET
};

// An open file. The file system and the stream compressors derive from it.
class kaFile {
public:
	virtual ~kaFile() = default;

	// The name the file was opened under (relative for search-path files).
	virtual const char *GetName() const = 0;
	virtual const char *GetFullPath() const = 0;
	// Fewer bytes than asked at the end of the data or on failure.
	virtual int Read(void *buffer, int len) = 0;
	virtual int Write(const void *buffer, int len) = 0;
	virtual int Length() const = 0;
	virtual int32_t Timestamp() const = 0;
	virtual int Tell() const = 0;
	virtual void ForceFlush() = 0;
	virtual int Seek(long offset, fsOrigin_t origin) = 0;

	// At most 4095 characters.
	virtual int Printf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
	virtual int WriteFloatString(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);

	// Little-endian 32-bit integers.
	virtual int ReadInt(int &value);
	virtual int WriteInt(const int value);
};
