#pragma once

#include "engine/files/File.h"
#include "lib/strings/Str.h"

/*
==============================================================
	kaFile_Memory: a file over a memory buffer. Three kinds:
	- owned and growing (maximum size 0): the default constructors;
	- a fixed, caller-supplied writable buffer (maximum size = its size),
	  holding at most size - 1 content bytes because a written file is
	  always zero-terminated;
	- a read-only view of caller bytes (allocated 0), neither copied nor owned.
==============================================================
*/
class kaFile_Memory : public kaFile {
public:
	kaFile_Memory();
	explicit kaFile_Memory(const char *name);
	// Write mode over a caller's writable buffer of length bytes.
	kaFile_Memory(const char *name, char *data, int length);
	// Read mode over caller bytes.
	kaFile_Memory(const char *name, const char *data, int length);
	~kaFile_Memory() override;

	kaFile_Memory(const kaFile_Memory &) = delete;
	kaFile_Memory &operator=(const kaFile_Memory &) = delete;

	const char *GetName() override { return name.c_str(); }
	const char *GetFullPath() override { return name.c_str(); }
	int Read(void *buffer, int len) override;
	int Write(const void *buffer, int len) override;
	int Length() override { return fileSize; }
	int64_t Timestamp() override { return 0; }
	int Tell() override;
	void ForceFlush() override {}
	void Flush() override {}
	// Out-of-range targets clamp the cursor into [0, length] and return -1.
	int Seek(long offset, fsOrigin_t origin) override;

	// Read mode, cursor at the start.
	void MakeReadOnly() override;
	const char *GetDataPtr() const override { return filePtr; }

	// Length 0. With freeData the file becomes empty and growing; without it the buffer and
	// mode stay and the cursor returns to the start.
	virtual void Clear(bool freeData = true);

	// Becomes a read-only view of data. When data lies in the file's own buffer the bytes move
	// to its start and the file keeps the buffer.
	void SetData(const char *data, int length);

private:
	static const int DEFAULT_GRANULARITY = 16384;

	bool OwnsBuffer() const { return filePtr != nullptr && allocated > 0 && maxSize == 0; }

	kaStr name;
	int mode;
	int maxSize;        // 0: the buffer is ours and grows; otherwise a fixed caller buffer
	int fileSize;       // bytes of content
	int allocated;      // bytes available; 0 for a read-only view of caller bytes
	int granularity;
	char *filePtr;
	char *curPtr;
};
