/*
 * Wraps a buffered stdio stream around a POSIX descriptor. Both open calls go through Open, which
 * returns a new object or null, and the other methods report failure by their result once the
 * handle is closed.
 */
#include "platform/NativeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

kaNativeFile *kaNativeFile::Open(const char *osPath, int flags, const char *mode, bool writing) {
	if (osPath == nullptr || osPath[0] == '\0') {
		return nullptr;
	}
	// O_CLOEXEC keeps the descriptor out of programs the engine starts.
	const int fd = ::open(osPath, flags | O_CLOEXEC, 0644);
	if (fd < 0) {
		return nullptr;
	}
	// The stream mode has to agree with the access flags given to open. The stream owns the
	// descriptor from here on; if fdopen fails, it must still be closed by hand.
	FILE *f = ::fdopen(fd, mode);
	if (f == nullptr) {
		::close(fd);
		return nullptr;
	}
	return new kaNativeFile(f, writing);
}

kaNativeFile *kaNativeFile::OpenRead(const char *osPath) {
	return Open(osPath, O_RDONLY, "rb", false);
}

kaNativeFile *kaNativeFile::OpenWrite(const char *osPath) {
	return Open(osPath, O_WRONLY | O_CREAT | O_TRUNC, "wb", true);
}

kaNativeFile::~kaNativeFile() {
	Close();
}

size_t kaNativeFile::Read(void *buffer, size_t length) {
	if (handle == nullptr || buffer == nullptr || length == 0) {
		return 0;
	}
	return std::fread(buffer, 1, length, handle);
}

size_t kaNativeFile::Write(const void *buffer, size_t length) {
	if (handle == nullptr || buffer == nullptr || length == 0) {
		return 0;
	}
	return std::fwrite(buffer, 1, length, handle);
}

bool kaNativeFile::Seek(int64_t offset) {
	if (handle == nullptr || offset < 0) {
		return false;
	}
	return fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Bytes still in the stdio buffer are unknown to fstat, so a file being written is flushed first;
// otherwise the size would come out short.
int64_t kaNativeFile::Size() {
	if (handle == nullptr || (writing && std::fflush(handle) != 0)) {
		return -1;
	}
	struct stat st;
	if (::fstat(fileno(handle), &st) != 0) {
		return -1;
	}
	return static_cast<int64_t>(st.st_size);
}

bool kaNativeFile::Flush() {
	return handle != nullptr && std::fflush(handle) == 0;
}

bool kaNativeFile::Close() {
	if (handle == nullptr) {
		return true;
	}
	const bool ok = std::fclose(handle) == 0;
	// Cleared even when fclose fails, because the stream is gone either way; a second Close then
	// returns true.
	handle = nullptr;
	return ok;
}
