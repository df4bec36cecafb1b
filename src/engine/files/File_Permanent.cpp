#include "engine/files/File_Permanent.h"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/FileSystem.h"

namespace {

// Reads and writes go in bounded chunks so that progress can be reported during large transfers.
const int PERMANENT_CHUNK = 65536;

} // namespace

kaFile_Permanent::kaFile_Permanent()
	: name("invalid"), mode(0), fileSize(0), o(nullptr), handleSync(false) {
}

kaFile_Permanent::~kaFile_Permanent() {
	if (o != nullptr) {
		std::fclose(o);
	}
}

int kaFile_Permanent::Read(void *buffer, int len) {
	if ((mode & FS_READ) == 0) {
		kaLib::FatalError("kaFile_Permanent::Read: %s not opened in read mode", name.c_str());
	}
	if (o == nullptr || len <= 0 || buffer == nullptr) {
		return 0;
	}
	unsigned char *buf = static_cast<unsigned char *>(buffer);
	int remaining = len;
	bool tried = false;
	while (remaining > 0) {
		const int block = remaining < PERMANENT_CHUNK ? remaining : PERMANENT_CHUNK;
		const int read = static_cast<int>(std::fread(buf, 1, static_cast<size_t>(block), o));
		if (read == 0) {
			if (!tried) {
				tried = true;
				continue;
			}
			return len - remaining;
		}
		remaining -= read;
		buf += read;
		// Drives the loading screen through long reads.
		if (kaLib::fileSystem != nullptr) {
			kaLib::fileSystem->AddToReadCount(read);
		}
	}
	return len;
}

int kaFile_Permanent::Write(const void *buffer, int len) {
	if ((mode & FS_WRITE) == 0) {
		kaLib::FatalError("kaFile_Permanent::Write: %s not opened in write mode", name.c_str());
	}
	if (o == nullptr || len <= 0 || buffer == nullptr) {
		return 0;
	}
	// A write after a seek back overwrites; only bytes past the old end make the file longer.
	const long start = std::ftell(o);
	const unsigned char *buf = static_cast<const unsigned char *>(buffer);
	int remaining = len;
	bool tried = false;
	while (remaining > 0) {
		const int written = static_cast<int>(std::fwrite(buf, 1, static_cast<size_t>(remaining), o));
		if (written == 0) {
			if (!tried) {
				tried = true;
				continue;
			}
			kaLib::Printf("kaFile_Permanent::Write: 0 bytes written to %s\n", name.c_str());
			break;
		}
		remaining -= written;
		buf += written;
	}
	const int done = len - remaining;
	if (start >= 0 && (mode & FS_APPEND) == 0) {
		const long end = start + done;
		if (end > fileSize) {
			fileSize = end > INT_MAX ? INT_MAX : static_cast<int>(end);
		}
	} else {
		fileSize = done > INT_MAX - fileSize ? INT_MAX : fileSize + done;
	}
	if (remaining > 0) {
		return 0;
	}
	if (handleSync) {
		std::fflush(o);
	}
	return len;
}

int64_t kaFile_Permanent::Timestamp() {
	struct stat st;
	if (o == nullptr || fstat(fileno(o), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_mtime);
}

int64_t kaFile_Permanent::NativeLength() {
	struct stat st;
	if (o == nullptr || std::fflush(o) != 0 || fstat(fileno(o), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_size);
}

int kaFile_Permanent::Tell() {
	if (o == nullptr) {
		return -1;
	}
	const long pos = std::ftell(o);
	return pos > INT_MAX ? INT_MAX : static_cast<int>(pos);
}

void kaFile_Permanent::ForceFlush() {
	if (o != nullptr) {
		// The buffer mode may only change on a stream with nothing pending.
		std::fflush(o);
		std::setvbuf(o, nullptr, _IONBF, 0);
	}
}

void kaFile_Permanent::Flush() {
	if (o != nullptr) {
		std::fflush(o);
	}
}

bool kaFile_Permanent::Sync() {
	if (o == nullptr || std::fflush(o) != 0) {
		return false;
	}
	if ((mode & FS_WRITE) == 0) {
		return true;
	}
	return fsync(fileno(o)) == 0;
}

int kaFile_Permanent::Seek(long offset, fsOrigin_t origin) {
	int whence;
	switch (origin) {
		case FS_SEEK_CUR: whence = SEEK_CUR; break;
		case FS_SEEK_END:
			// Counts back from the end, as for every other file, so a caller reads the same bytes
			// from a loose file as from a memory or archive file.
			if (offset == LONG_MIN) {
				return -1;
			}
			offset = -offset;
			whence = SEEK_END;
			break;
		case FS_SEEK_SET: whence = SEEK_SET; break;
		default:
			kaLib::FatalError("kaFile_Permanent::Seek: bad origin for %s\n", name.c_str());
	}
	if (o == nullptr) {
		return -1;
	}
	return std::fseek(o, offset, whence) == 0 ? 0 : -1;
}
