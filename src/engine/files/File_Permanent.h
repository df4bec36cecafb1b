#pragma once

#include <cstdio>

#include "engine/files/File.h"
#include "lib/strings/Str.h"

/*
==============================================================
	kaFile_Permanent: a file on the native file system through a C stdio
	handle. The file system opens the handle and fills in the fields; the
	handle is closed when the object is deleted.
==============================================================
*/
class kaFile_Permanent : public kaFile {
	friend class kaFileSystemLocal;

public:
	kaFile_Permanent();
	~kaFile_Permanent() override;

	kaFile_Permanent(const kaFile_Permanent &) = delete;
	kaFile_Permanent &operator=(const kaFile_Permanent &) = delete;

	const char *GetName() override { return name.c_str(); }
	const char *GetFullPath() override { return fullPath.c_str(); }
	int Read(void *buffer, int len) override;
	int Write(const void *buffer, int len) override;
	int Length() override { return fileSize; }
	// Modification time in seconds; -1 when unavailable.
	int64_t Timestamp() override;
	int Tell() override;
	// Makes every later write unbuffered.
	void ForceFlush() override;
	void Flush() override;
	bool Sync() override;
	int Seek(long offset, fsOrigin_t origin) override;
	// The length on disk now, also past the 2 GiB an int holds; -1 when it cannot be read.
	int64_t NativeLength();

protected:
	kaStr name;             // the name the file was opened by
	kaStr fullPath;         // the OS path
	int mode;
	int fileSize;           // the size when opened, grown by writes past the end
	FILE *o;
	bool handleSync;        // flush after every completed write
};
