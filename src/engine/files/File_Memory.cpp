/*
 * Reads, writes and seeks over one block of memory, with a start pointer, a cursor and a content
 * length as the shared state. Whether the block is freed or only let go hangs on the allocated and
 * maximum sizes, which the constructors, Write, Clear and SetData keep in step. Content is written
 * first; MakeReadOnly then rewinds and switches the mode so that Read accepts the same bytes.
 */
#include "engine/files/File_Memory.h"

#include <climits>
#include <cstring>

#include "lib/memory/Heap.h"

namespace {

// Stands in for absent caller bytes, so a read-only view always has a data pointer.
char emptyText[1] = "";

} // namespace

kaFile_Memory::kaFile_Memory()
	: name("*unknown*"), mode(FS_WRITE), maxSize(0), fileSize(0), allocated(0),
	  granularity(DEFAULT_GRANULARITY), filePtr(nullptr), curPtr(nullptr) {
}

kaFile_Memory::kaFile_Memory(const char *name_)
	: name(name_ != nullptr ? name_ : ""), mode(FS_WRITE), maxSize(0), fileSize(0), allocated(0),
	  granularity(DEFAULT_GRANULARITY), filePtr(nullptr), curPtr(nullptr) {
}

kaFile_Memory::kaFile_Memory(const char *name_, char *data, int length)
	: name(name_ != nullptr ? name_ : ""), mode(FS_WRITE), maxSize(0), fileSize(0), allocated(0),
	  granularity(DEFAULT_GRANULARITY), filePtr(nullptr), curPtr(nullptr) {
	// A null or empty buffer leaves the maximum size at 0, so the object acts as a growing file
	// instead of a fixed one.
	if (data != nullptr && length > 0) {
		maxSize = length;
		allocated = length;
		filePtr = data;
		curPtr = data;
	}
}

kaFile_Memory::kaFile_Memory(const char *name_, const char *data, int length)
	: name(name_ != nullptr ? name_ : ""), mode(FS_READ), maxSize(0), fileSize(0), allocated(0),
	  granularity(DEFAULT_GRANULARITY), filePtr(nullptr), curPtr(nullptr) {
	if (data == nullptr || length < 0) {
		data = emptyText;
		length = 0;
	}
	// A view is never written through: Write refuses read mode, and the buffer is not ours.
	filePtr = const_cast<char *>(data);
	curPtr = filePtr;
	// The allocated size stays 0, which keeps the destructor, Clear and SetData from freeing the
	// caller's bytes.
	fileSize = length;
}

kaFile_Memory::~kaFile_Memory() {
	if (OwnsBuffer()) {
		Mem_Free(filePtr);
	}
}

int kaFile_Memory::Tell() {
	return filePtr != nullptr ? static_cast<int>(curPtr - filePtr) : 0;
}

int kaFile_Memory::Read(void *buffer, int len) {
	if ((mode & FS_READ) == 0) {
		kaLib::FatalError("kaFile_Memory::Read: %s not opened in read mode", name.c_str());
	}
	if (len <= 0 || buffer == nullptr || filePtr == nullptr) {
		return 0;
	}
	const int pos = static_cast<int>(curPtr - filePtr);
	const int available = fileSize - pos;
	if (available <= 0) {
		return 0;
	}
	// Short reads are normal near the end: at position 90 of 100 bytes, a request for 20 copies 10
	// and returns 10.
	const int count = len < available ? len : available;
	std::memcpy(buffer, curPtr, static_cast<size_t>(count));
	curPtr += count;
	return count;
}

int kaFile_Memory::Write(const void *buffer, int len) {
	if ((mode & FS_WRITE) == 0) {
		kaLib::FatalError("kaFile_Memory::Write: %s not opened in write mode", name.c_str());
	}
	if (len <= 0 || buffer == nullptr) {
		return 0;
	}
	const char *src = static_cast<const char *>(buffer);
	const int64_t pos = filePtr != nullptr ? curPtr - filePtr : 0;
	// One more byte for the terminating zero.
	const int64_t needed = pos + len + 1;
	if (needed > INT_MAX) {
		kaLib::Error("kaFile_Memory::Write: file size overflow for %s", name.c_str());
	}
	// The terminator counts against the limit, so a 16-byte buffer accepts 15 bytes of content.
	if (maxSize != 0 && maxSize < needed) {
		kaLib::Error("kaFile_Memory::Write: exceeded maximum size %d", maxSize);
	}

	// The source may lie in our own buffer (copying part of the file into itself); keep its
	// offset so it survives the buffer moving.
	int64_t srcOffset = -1;
	if (filePtr != nullptr && allocated > 0 && src >= filePtr && src < filePtr + allocated) {
		srcOffset = src - filePtr;
		if (allocated - srcOffset < len) {
			kaLib::Error("kaFile_Memory::Write: source exceeds buffer for %s", name.c_str());
		}
	}

	// Grows by half, or to the needed size if larger, then rounds up to the granularity. A first
	// write of 10 bytes needs 11 and gets 16384; the next growth asks for 24576 and gets 32768.
	// Rounding is dropped where it would pass INT_MAX.
	if (allocated < needed) {
		const int64_t half = allocated / 2;
		const int64_t room = static_cast<int64_t>(INT_MAX) - allocated;
		int64_t newSize = allocated + (half < room ? half : room);
		if (newSize < needed) {
			newSize = needed;
		}
		const int64_t gran = granularity < 1 ? 1 : granularity;
		const int64_t rounded = (newSize + gran - 1) / gran * gran;
		if (rounded <= INT_MAX) {
			newSize = rounded;
		}
		char *newPtr = static_cast<char *>(Mem_Alloc(static_cast<size_t>(newSize)));
		// Source bytes may lie beyond the current content, so the copy must reach their end too:
		// with 10 bytes of content, offset 8 and length 6, it keeps 14.
		int64_t keep = fileSize;
		if (srcOffset >= 0 && srcOffset + len > keep) {
			keep = srcOffset + len;
		}
		if (filePtr != nullptr && keep > 0) {
			std::memcpy(newPtr, filePtr, static_cast<size_t>(keep));
		}
		// Must run before the pointer and sizes change, since ownership is judged from them.
		if (OwnsBuffer()) {
			Mem_Free(filePtr);
		}
		filePtr = newPtr;
		curPtr = newPtr + pos;
		allocated = static_cast<int>(newSize);
		maxSize = 0;
	}

	if (srcOffset >= 0) {
		src = filePtr + srcOffset;
	}
	// Source and destination can overlap when the file is copied into itself, which memcpy does
	// not allow.
	std::memmove(curPtr, src, static_cast<size_t>(len));
	curPtr += len;
	if (pos + len > fileSize) {
		fileSize = static_cast<int>(pos + len);
	}
	// Placed at the end of the content, not at the cursor, so overwriting the middle leaves the
	// tail intact.
	filePtr[fileSize] = '\0';
	return len;
}

int kaFile_Memory::Seek(long offset, fsOrigin_t origin) {
	const int64_t pos = filePtr != nullptr ? curPtr - filePtr : 0;
	int64_t target;
	bool inRange;
	switch (origin) {
		case FS_SEEK_CUR:
			// Compared rather than added, so an extreme offset cannot overflow.
			if (offset < -pos) {
				target = 0;
				inRange = false;
			} else if (offset > fileSize - pos) {
				target = fileSize;
				inRange = false;
			} else {
				target = pos + offset;
				inRange = true;
			}
			break;
		// The offset counts backwards from the end: 10 in a 100-byte file gives position 90, and a
		// negative one clamps to the end.
		case FS_SEEK_END:
			if (offset < 0) {
				target = fileSize;
				inRange = false;
			} else if (offset > fileSize) {
				target = 0;
				inRange = false;
			} else {
				target = fileSize - offset;
				inRange = true;
			}
			break;
		case FS_SEEK_SET:
			if (offset < 0) {
				target = 0;
				inRange = false;
			} else if (offset > fileSize) {
				target = fileSize;
				inRange = false;
			} else {
				target = offset;
				inRange = true;
			}
			break;
		default:
			kaLib::FatalError("kaFile_Memory::Seek: bad origin for %s\n", name.c_str());
	}
	if (filePtr != nullptr) {
		curPtr = filePtr + target;
	}
	return inRange ? 0 : -1;
}

void kaFile_Memory::MakeReadOnly() {
	mode = FS_READ;
	curPtr = filePtr;
}

void kaFile_Memory::Clear(bool freeData) {
	fileSize = 0;
	granularity = DEFAULT_GRANULARITY;
	if (freeData) {
		if (OwnsBuffer()) {
			Mem_Free(filePtr);
		}
		filePtr = nullptr;
		curPtr = nullptr;
		allocated = 0;
		maxSize = 0;
		return;
	}
	curPtr = filePtr;
	// A read-only view fails this test, so the caller's bytes are left untouched.
	if ((mode & FS_WRITE) != 0 && filePtr != nullptr && allocated > 0) {
		filePtr[0] = '\0';
	}
}

void kaFile_Memory::SetData(const char *data, int length) {
	if (data == nullptr || length < 0) {
		data = emptyText;
		length = 0;
	}
	// Freeing the buffer first would destroy the source. For offset 100 and length 50, bytes 100
	// to 149 slide to 0 to 49; the allocated size is kept, so the block is still freed later.
	if (OwnsBuffer() && data >= filePtr && data < filePtr + allocated) {
		const int64_t offset = data - filePtr;
		if (allocated - offset < length) {
			kaLib::Error("kaFile_Memory::SetData: source exceeds buffer for %s", name.c_str());
		}
		std::memmove(filePtr, data, static_cast<size_t>(length));
		mode = FS_READ;
		fileSize = length;
		curPtr = filePtr;
		granularity = DEFAULT_GRANULARITY;
		return;
	}
	if (OwnsBuffer()) {
		Mem_Free(filePtr);
	}
	filePtr = const_cast<char *>(data);
	curPtr = filePtr;
	mode = FS_READ;
	maxSize = 0;
	allocated = 0;
	fileSize = length;
	granularity = DEFAULT_GRANULARITY;
}
