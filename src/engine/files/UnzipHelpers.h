#pragma once

#include <cstdint>

#include <unzip.h>

/*
==============================================================
	Reader extensions the pk4 code needs beyond minizip's unzip interface:
	recording where an entry sits in the central directory, making the entry
	at such a recorded offset current again, and a second read handle on an
	archive that is already open.
==============================================================
*/

// Offset of the current entry's central-directory record; false when there is no current entry.
bool unzGetCurrentFileInfoPosition(unzFile file, uint64_t *position);

// Makes the entry whose central-directory record starts at position current.
int unzSetCurrentFileInfoPosition(unzFile file, uint64_t position);

// Opens the archive at path for reading, small reads served from a window of the file.
unzFile unzOpenWindowed(const char *path);

// A second handle on the archive at path. minizip keeps no directory cache to share, so this
// reopens by path and reads only the end record again.
unzFile unzReOpen(const char *path, unzFile file);

// Opens the current entry for reading. Only stored and deflated entries without encryption are
// accepted: minizip would hand out the raw bytes of other methods and of encrypted entries as
// though they were the content.
int unzOpenCurrentFileChecked(unzFile file);
