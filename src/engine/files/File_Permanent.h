#pragma once

#include <cstdio>

#include "engine/files/File.h"
#include "lib/strings/Str.h"

/*
==============================================================
	kaFile_Permanent: a file on the native file system through a C stdio
	handle, or for a loose file opened to be read, through a bare descriptor
	with a read buffer of its own, made on the first small read. The file
	system opens the handle and fills in the fields; the handle is closed
	when the object is deleted.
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
	int Length() override { return fileSize >= 0 ? fileSize : LengthFromDescriptor(); }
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
	int fileSize;           // the size when opened, grown by writes past the end; -1 not read yet
	FILE *o;
	bool handleSync;        // flush after every completed write

	// The descriptor side: fd >= 0 and o null.
	int fd = -1;
	int64_t offset = 0;              // where the next byte handed out lies in the file
	unsigned char *buffered = nullptr;
	int bufferedStart = 0;           // the bytes of buffered not handed out yet
	int bufferedEnd = 0;

	int LengthFromDescriptor();
	int ReadDescriptor(unsigned char *buf, int len);
	int SeekDescriptor(long offset, int whence);
	// One read(2) of up to len bytes, again after a signal; 0 at the end, -1 on an error.
	int ReadOnce(unsigned char *buf, int len);
	void DropBuffer();
};
