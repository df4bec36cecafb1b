#pragma once

#include <cstddef>
#include <cstdint>

#include <unzip.h>

/*
==============================================================
	Reader extensions the pk4 code needs beyond minizip's unzip interface:
	recording where an entry sits in the central directory, making the entry
	at such a recorded offset current again, and reading an entry's data
	through the archive file that is already open, by offset, so that
	members need no handle of their own.
==============================================================
*/

// Offset of the current entry's central-directory record; false when there is no current entry.
bool unzGetCurrentFileInfoPosition(unzFile file, uint64_t *position);

// Makes the entry whose central-directory record starts at position current.
int unzSetCurrentFileInfoPosition(unzFile file, uint64_t position);

// The archive file behind an open archive: one descriptor, read by offset, so the directory
// handle and every member read from it share it, from any thread. Counted references keep it open
// while any of them lives.
struct zipArchiveFile_t;
zipArchiveFile_t *zipArchiveFileAcquire(zipArchiveFile_t *file);
void zipArchiveFileRelease(zipArchiveFile_t *file);
// Up to size bytes at offset; the count read, short only at the end of the file, or -1.
int64_t zipArchiveFileRead(zipArchiveFile_t *file, void *buffer, size_t size, uint64_t offset);
// Copies the bytes at offset when the directory handle has them in memory already; only while
// that handle is not in use elsewhere.
bool zipArchiveFileCopyWindow(zipArchiveFile_t *file, void *buffer, size_t size, uint64_t offset);

// Opens the archive at path for reading, small reads served from a window of the file. archive,
// when given, receives a reference to the archive file under the handle.
unzFile unzOpenWindowed(const char *path, zipArchiveFile_t **archive = nullptr);

// Where the current entry's data lies and how it is stored.
struct zipEntryData_t {
	uint64_t offset = 0;      // first byte of the stored data in the archive file
	uint64_t storedSize = 0;  // bytes stored
	bool deflated = false;    // deflated, else stored as it is
};

// Checks the current entry's local header and finds its data. Only stored and deflated entries
// without encryption are accepted: minizip would hand out the raw bytes of other methods and of
// encrypted entries as though they were the content.
int unzLocateCurrentFileData(unzFile file, zipEntryData_t &data);
