#include "engine/files/File_Permanent.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/FileSystem.h"

namespace {

// Reads and writes go in bounded chunks so that progress can be reported during large transfers.
const int PERMANENT_CHUNK = 65536;
// Reads shorter than this on a descriptor go through a buffer of this size, as stdio's would.
const int DESCRIPTOR_BUFFER = 4096;

} // namespace

kaFile_Permanent::kaFile_Permanent()
	: name("invalid"), mode(0), fileSize(0), o(nullptr), handleSync(false) {
}

kaFile_Permanent::~kaFile_Permanent() {
	if (o != nullptr) {
		std::fclose(o);
	}
	if (fd >= 0) {
		close(fd);
	}
	delete[] buffered;
}

int kaFile_Permanent::LengthFromDescriptor() {
	struct stat st;
	// A length past what an int holds counts as empty, as for a stream.
	fileSize = fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= 0 && st.st_size <= INT_MAX ? static_cast<int>(st.st_size) : 0;
	return fileSize;
}

int kaFile_Permanent::ReadOnce(unsigned char *buf, int len) {
	for (;;) {
		const ssize_t got = read(fd, buf, static_cast<size_t>(len));
		if (got >= 0) {
			return static_cast<int>(got);
		}
		if (errno != EINTR) {
			return -1;
		}
	}
}

void kaFile_Permanent::DropBuffer() {
	bufferedStart = bufferedEnd = 0;
}

int kaFile_Permanent::ReadDescriptor(unsigned char *buf, int len) {
	int done = 0;
	bool tried = false;
	while (done < len) {
		const int remaining = len - done;
		if (bufferedEnd > bufferedStart) {
			const int n = std::min(remaining, bufferedEnd - bufferedStart);
			std::memcpy(buf + done, buffered + bufferedStart, static_cast<size_t>(n));
			bufferedStart += n;
			done += n;
			offset += n;
			if (kaLib::fileSystem != nullptr) {
				kaLib::fileSystem->AddToReadCount(n);
			}
			continue;
		}
		if (remaining < DESCRIPTOR_BUFFER && buffered == nullptr) {
			buffered = new (std::nothrow) unsigned char[DESCRIPTOR_BUFFER];
		}
		if (remaining < DESCRIPTOR_BUFFER && buffered != nullptr) {
			const int got = ReadOnce(buffered, DESCRIPTOR_BUFFER);
			if (got <= 0) {
				if (!tried) {
					tried = true;
					continue;
				}
				break;
			}
			bufferedStart = 0;
			bufferedEnd = got;
			continue;
		}
		// The buffer's bytes no longer lie just before the offset once a read passes it by.
		DropBuffer();
		const int got = ReadOnce(buf + done, std::min(remaining, PERMANENT_CHUNK));
		if (got <= 0) {
			if (!tried) {
				tried = true;
				continue;
			}
			break;
		}
		done += got;
		offset += got;
		// Drives the loading screen through long reads.
		if (kaLib::fileSystem != nullptr) {
			kaLib::fileSystem->AddToReadCount(got);
		}
	}
	return done;
}

int kaFile_Permanent::SeekDescriptor(long to, int whence) {
	int64_t target;
	if (whence == SEEK_SET) {
		target = to;
	} else if (whence == SEEK_CUR) {
		target = offset + to;
	} else {
		struct stat st;
		if (fstat(fd, &st) != 0) {
			return -1;
		}
		target = static_cast<int64_t>(st.st_size) + to;
	}
	if (target < 0) {
		return -1;
	}
	// Within what the buffer holds, only the place in it moves.
	const int64_t bufferFrom = offset - bufferedStart;
	if (bufferedEnd > 0 && target >= bufferFrom && target <= bufferFrom + bufferedEnd) {
		bufferedStart = static_cast<int>(target - bufferFrom);
		offset = target;
		return 0;
	}
	if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
		return -1;
	}
	DropBuffer();
	offset = target;
	return 0;
}

int kaFile_Permanent::Read(void *buffer, int len) {
	if ((mode & FS_READ) == 0) {
		kaLib::FatalError("kaFile_Permanent::Read: %s not opened in read mode", name.c_str());
	}
	if (fd >= 0 && len > 0 && buffer != nullptr) {
		return ReadDescriptor(static_cast<unsigned char *>(buffer), len);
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
	if (fd >= 0) {
		return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
	}
	if (o == nullptr || fstat(fileno(o), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_mtime);
}

int64_t kaFile_Permanent::NativeLength() {
	struct stat st;
	if (fd >= 0) {
		return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
	}
	if (o == nullptr || std::fflush(o) != 0 || fstat(fileno(o), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_size);
}

int kaFile_Permanent::Tell() {
	if (fd >= 0) {
		return offset > INT_MAX ? INT_MAX : static_cast<int>(offset);
	}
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
	if (fd >= 0) {
		return (mode & FS_WRITE) == 0; // nothing is written through a descriptor
	}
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
	if (fd >= 0) {
		return SeekDescriptor(offset, whence);
	}
	if (o == nullptr) {
		return -1;
	}
	return std::fseek(o, offset, whence) == 0 ? 0 : -1;
}
