#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/*
==============================================================
	kaNativeFile: a buffered operating-system file with 64-bit offsets,
	for the recordings that outgrow the file system's 32-bit lengths.
	Writes are buffered; Flush and Close report the bytes the buffer
	could not get to the disk.
==============================================================
*/
class kaNativeFile {
public:
	// Null when the path cannot be opened. Writing creates or truncates the file.
	static kaNativeFile *OpenRead(const char *osPath);
	static kaNativeFile *OpenWrite(const char *osPath);

	// Closes the file when Close was not called; its result is lost then.
	~kaNativeFile();
	kaNativeFile(const kaNativeFile &) = delete;
	kaNativeFile &operator=(const kaNativeFile &) = delete;

	// Bytes moved; fewer at the end of the file or on an error.
	size_t Read(void *buffer, size_t length);
	size_t Write(const void *buffer, size_t length);
	// Absolute offset from the start; false for a negative offset or when the seek fails.
	bool Seek(int64_t offset);
	// Bytes of the file now (buffered writes included); -1 when it cannot be found.
	int64_t Size();
	bool Flush();
	// False when buffered bytes could not be written or the close failed. Safe to call twice.
	bool Close();
	bool IsOpen() const { return handle != nullptr; }

private:
	static kaNativeFile *Open(const char *osPath, int flags, const char *mode, bool writing);
	kaNativeFile(FILE *handle, bool writing) : handle(handle), writing(writing) {}
	FILE *handle;
	bool writing;
};
