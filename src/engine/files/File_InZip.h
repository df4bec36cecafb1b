#pragma once

#include <cstdint>

#include "engine/files/File.h"
#include "lib/Str.h"

/*
==============================================================
	kaFile_InZip: one member of a pk4 archive, decompressed as it is read,
	through a read handle of its own. The file system opens the handle and
	fills in the fields. Going back restarts the member and skips forward.
==============================================================
*/
class kaFile_InZip : public kaFile {
	friend class kaFileSystemLocal;

public:
	kaFile_InZip();
	~kaFile_InZip() override;

	kaFile_InZip(const kaFile_InZip &) = delete;
	kaFile_InZip &operator=(const kaFile_InZip &) = delete;

	const char *GetName() override { return name.c_str(); }
	const char *GetFullPath() override { return fullPath.c_str(); }
	// -1 when the member's data is damaged: a decompression error, a stream that ends before
	// the recorded size, or content whose CRC-32 differs from the recorded one.
	int Read(void *buffer, int len) override;
	int Write(const void *buffer, int len) override;
	int Length() override { return fileSize; }
	int64_t Timestamp() override { return 0; }
	uint32_t GetContainerChecksum() const override { return containerChecksum; }
	// Derived from the size and CRC-32, so it is always -2 or below and never a real time.
	int64_t ContentStamp() override;
	int Tell() override;
	void ForceFlush() override;
	void Flush() override;
	int Seek(long offset, fsOrigin_t origin) override;

	// The stamp of a member of this size and CRC-32, also for members that are only probed.
	static int64_t ContentStampFor(int length, uint32_t crc);

protected:
	kaStr name;                  // the member's relative name
	kaStr fullPath;              // archive path, "/", member name
	uint32_t zipFilePos;         // offset of the member's central-directory record
	int fileSize;                // uncompressed size
	uint32_t containerChecksum;  // checksum of the archive that holds the member
	uint32_t fileCrc;            // CRC-32 recorded in the central directory
	void *z;                     // own minizip handle on the archive, with the member open

private:
	// Reads from the reader and tracks the position and CRC of what was delivered; the result is
	// the count, 0 at the end of the member, -1 on any fault.
	int ReadChunk(unsigned char *buffer, int len);
	// Positions the handle on the member again and opens it from its first byte.
	bool Restart();

	int position;                // uncompressed bytes delivered since the member was (re)opened
	uint32_t runningCrc;         // CRC-32 of those bytes
};
