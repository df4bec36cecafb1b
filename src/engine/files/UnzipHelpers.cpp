#include "engine/files/UnzipHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

const unsigned long ZIP_METHOD_STORED = 0;
const unsigned long ZIP_METHOD_DEFLATED = 8;
const unsigned long ZIP_FLAG_ENCRYPTED = 1;

// The unzip reader reads a directory record and its extra fields a few bytes at a time and seeks
// between them; through stdio each seek costs a system call and a refill. A window of the archive
// serves those small reads from memory.
const size_t ZIP_WINDOW_SIZE = 65536;
// A refill after a jump reads only this much: opening a member reads two small records far apart,
// while walking the directory reads on from where the window ended.
const size_t ZIP_WINDOW_JUMP = 4096;

} // namespace

namespace {
struct zipWindowFile_t;
}

struct zipArchiveFile_t {
	int fd = -1;
	std::atomic<int> references{1};
	zipWindowFile_t *window = nullptr; // of the directory handle, while it is open
};

namespace {

struct zipWindowFile_t {
	zipArchiveFile_t *archive = nullptr;
	int fd = -1;
	uint64_t position = 0;
	uint64_t windowStart = 0;
	size_t windowLength = 0;
	// Where a read last found the end of the file: the reader may walk far past it byte by byte.
	uint64_t end = UINT64_MAX;
	bool failed = false;
	unsigned char window[ZIP_WINDOW_SIZE];
};

// Reads at offset, retrying interrupted and partial reads; the bytes read, or -1.
ssize_t ReadFully(int fd, void *buffer, size_t size, uint64_t offset) {
	size_t done = 0;
	while (done < size) {
		const ssize_t got = ::pread(fd, static_cast<unsigned char *>(buffer) + done, size - done,
		                            static_cast<off_t>(offset + done));
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got < 0) {
			return -1;
		}
		if (got == 0) {
			break;
		}
		done += static_cast<size_t>(got);
	}
	return static_cast<ssize_t>(done);
}

// The archive file was opened before the handle: it comes in as the opaque pointer.
voidpf ZCALLBACK WindowOpen(voidpf opaque, const void *name, int mode) {
	if (opaque == nullptr || name == nullptr ||
	    (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
		return nullptr;
	}
	zipWindowFile_t *file = new (std::nothrow) zipWindowFile_t;
	if (file == nullptr) {
		return nullptr;
	}
	file->archive = zipArchiveFileAcquire(static_cast<zipArchiveFile_t *>(opaque));
	file->fd = file->archive->fd;
	file->archive->window = file;
	return file;
}

uLong ZCALLBACK WindowRead(voidpf, voidpf stream, void *buffer, uLong size) {
	zipWindowFile_t *file = static_cast<zipWindowFile_t *>(stream);
	unsigned char *out = static_cast<unsigned char *>(buffer);
	uLong done = 0;
	while (done < size && file->position < file->end) {
		const uint64_t windowEnd = file->windowStart + file->windowLength;
		if (file->position >= file->windowStart && file->position < windowEnd) {
			const uint64_t available = windowEnd - file->position;
			const size_t take = static_cast<size_t>(available < size - done ? available : size - done);
			std::memcpy(out + done, file->window + (file->position - file->windowStart), take);
			file->position += take;
			done += static_cast<uLong>(take);
			continue;
		}
		// Large reads go straight to the caller's buffer.
		if (size - done >= ZIP_WINDOW_SIZE) {
			const ssize_t got = ReadFully(file->fd, out + done, size - done, file->position);
			if (got < 0) {
				file->failed = true;
				break;
			}
			if (static_cast<size_t>(got) < size - done) {
				file->end = file->position + static_cast<uint64_t>(got);
			}
			file->position += static_cast<uint64_t>(got);
			done += static_cast<uLong>(got);
			break;
		}
		const bool sequential = file->windowLength != 0 && file->position == windowEnd;
		const size_t fill = sequential ? ZIP_WINDOW_SIZE : ZIP_WINDOW_JUMP;
		const ssize_t got = ReadFully(file->fd, file->window, fill, file->position);
		if (got < 0) {
			file->failed = true;
		}
		if (got <= 0) {
			file->windowLength = 0;
			if (got == 0) {
				file->end = file->position;
			}
			break;
		}
		if (static_cast<size_t>(got) < fill) {
			file->end = file->position + static_cast<uint64_t>(got);
		}
		file->windowStart = file->position;
		file->windowLength = static_cast<size_t>(got);
	}
	return done;
}

uLong ZCALLBACK WindowWrite(voidpf, voidpf, const void *, uLong) {
	return 0;
}

ZPOS64_T ZCALLBACK WindowTell(voidpf, voidpf stream) {
	return static_cast<zipWindowFile_t *>(stream)->position;
}

long ZCALLBACK WindowSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
	zipWindowFile_t *file = static_cast<zipWindowFile_t *>(stream);
	uint64_t base = 0;
	switch (origin) {
		case ZLIB_FILEFUNC_SEEK_SET:
			break;
		case ZLIB_FILEFUNC_SEEK_CUR:
			base = file->position;
			break;
		case ZLIB_FILEFUNC_SEEK_END: {
			struct stat st;
			if (::fstat(file->fd, &st) != 0 || st.st_size < 0) {
				return -1;
			}
			base = static_cast<uint64_t>(st.st_size);
			break;
		}
		default:
			return -1;
	}
	if (offset > static_cast<ZPOS64_T>(INT64_MAX) - base) {
		return -1;
	}
	file->position = base + offset;
	return 0;
}

int ZCALLBACK WindowClose(voidpf, voidpf stream) {
	zipWindowFile_t *file = static_cast<zipWindowFile_t *>(stream);
	file->archive->window = nullptr;
	zipArchiveFileRelease(file->archive);
	delete file;
	return 0;
}

int ZCALLBACK WindowError(voidpf, voidpf stream) {
	return static_cast<zipWindowFile_t *>(stream)->failed ? 1 : 0;
}

} // namespace

bool unzGetCurrentFileInfoPosition(unzFile file, uint64_t *position) {
	if (file == nullptr || position == nullptr) {
		return false;
	}
	// minizip answers 0 when there is no current entry, so an offset of 0 cannot be told from
	// a failure and is refused.
	const ZPOS64_T offset = unzGetOffset64(file);
	if (offset == 0) {
		return false;
	}
	*position = static_cast<uint64_t>(offset);
	return true;
}

int unzSetCurrentFileInfoPosition(unzFile file, uint64_t position) {
	if (file == nullptr) {
		return UNZ_PARAMERROR;
	}
	return unzSetOffset64(file, static_cast<ZPOS64_T>(position));
}

zipArchiveFile_t *zipArchiveFileAcquire(zipArchiveFile_t *file) {
	if (file != nullptr) {
		file->references.fetch_add(1, std::memory_order_relaxed);
	}
	return file;
}

void zipArchiveFileRelease(zipArchiveFile_t *file) {
	if (file != nullptr && file->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
		::close(file->fd);
		delete file;
	}
}

int64_t zipArchiveFileRead(zipArchiveFile_t *file, void *buffer, size_t size, uint64_t offset) {
	if (file == nullptr || offset > static_cast<uint64_t>(INT64_MAX) - size) {
		return -1;
	}
	return ReadFully(file->fd, buffer, size, offset);
}

bool zipArchiveFileCopyWindow(zipArchiveFile_t *file, void *buffer, size_t size, uint64_t offset) {
	if (file == nullptr || file->window == nullptr) {
		return false;
	}
	const zipWindowFile_t *window = file->window;
	if (offset < window->windowStart || offset - window->windowStart > window->windowLength ||
	    size > window->windowLength - (offset - window->windowStart)) {
		return false;
	}
	std::memcpy(buffer, window->window + (offset - window->windowStart), size);
	return true;
}

unzFile unzOpenWindowed(const char *path, zipArchiveFile_t **archive) {
	if (archive != nullptr) {
		*archive = nullptr;
	}
	if (path == nullptr) {
		return nullptr;
	}
	zipArchiveFile_t *file = new (std::nothrow) zipArchiveFile_t;
	if (file == nullptr) {
		return nullptr;
	}
	file->fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if (file->fd < 0) {
		delete file;
		return nullptr;
	}
	zlib_filefunc64_def functions;
	functions.zopen64_file = WindowOpen;
	functions.zread_file = WindowRead;
	functions.zwrite_file = WindowWrite;
	functions.ztell64_file = WindowTell;
	functions.zseek64_file = WindowSeek;
	functions.zclose_file = WindowClose;
	functions.zerror_file = WindowError;
	functions.opaque = file;
	unzFile handle = unzOpen2_64(path, &functions);
	if (handle != nullptr && archive != nullptr) {
		*archive = file;
	} else {
		zipArchiveFileRelease(file);
	}
	return handle;
}

int unzLocateCurrentFileData(unzFile file, zipEntryData_t &data) {
	if (file == nullptr) {
		return UNZ_PARAMERROR;
	}
	unz_file_info64 info;
	int err = unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0);
	if (err != UNZ_OK) {
		return err;
	}
	if ((info.compression_method != ZIP_METHOD_STORED && info.compression_method != ZIP_METHOD_DEFLATED) ||
	    (info.flag & ZIP_FLAG_ENCRYPTED) != 0) {
		return UNZ_BADZIPFILE;
	}
	// Opened raw, minizip only checks the local header against the directory and steps past it.
	err = unzOpenCurrentFile2(file, nullptr, nullptr, 1);
	if (err != UNZ_OK) {
		return err;
	}
	const ZPOS64_T offset = unzGetCurrentFileZStreamPos64(file);
	unzCloseCurrentFile(file);
	if (offset == 0) {
		return UNZ_BADZIPFILE;
	}
	data.offset = static_cast<uint64_t>(offset);
	data.storedSize = static_cast<uint64_t>(info.compressed_size);
	data.deflated = info.compression_method == ZIP_METHOD_DEFLATED;
	return UNZ_OK;
}
