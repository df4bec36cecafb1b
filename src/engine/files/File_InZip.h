#pragma once

#include <cstdint>

#include "engine/files/File.h"
#include "lib/strings/Str.h"

struct zipArchiveFile_t;

/*
==============================================================
	kaFile_InZip: one member of a pk4 archive, decompressed as it is read
	with a stream of its own from the archive file the pack holds open. The
	file system finds the member's data and fills in the fields. Going back
	restarts the member and skips forward.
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
	zipArchiveFile_t *archive;   // the archive file, read by offset; one reference owned
	uint64_t dataOffset;         // first byte of the member's stored data in the archive file
	uint64_t storedSize;         // bytes stored
	bool deflated;               // deflated, else stored as it is
	unsigned char *storedBytes;  // all the stored data when it was at hand on opening, else none

private:
	struct inflater_t;

	// Delivers exactly len bytes, fewer only at the end of the member, and tracks the position
	// and CRC of what was delivered; the result is the count, 0 at the end, -1 on any fault.
	int ReadChunk(unsigned char *buffer, int len);
	bool ReadStored(unsigned char *buffer, int len);
	bool ReadDeflated(unsigned char *buffer, int len);
	// Goes back to the member's first byte.
	bool Restart();

	inflater_t *inflater;        // made on the first read of a deflated member
	int position;                // uncompressed bytes delivered since the member was (re)started
	uint32_t runningCrc;         // CRC-32 register over those bytes, not yet finished
	bool damaged;                // a fault was reported; reads fail until the member restarts
};
