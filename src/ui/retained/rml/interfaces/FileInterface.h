#pragma once

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

// Everything the core reads comes through here, so the host decides which paths may be read.
class FileInterface {
public:
	// LoadFile reads no file larger than this: a length a file reports must not make the core
	// allocate without bound.
	static constexpr size_t maxLoadFileBytes = size_t(64) << 20;

	FileInterface() = default;
	FileInterface(const FileInterface &) = delete;
	FileInterface &operator=(const FileInterface &) = delete;
	virtual ~FileInterface();

	// 0 when the file cannot be opened.
	virtual FileHandle Open(const String &path) = 0;
	virtual void Close(FileHandle file) = 0;
	// The number of bytes read, 0 at the end.
	virtual size_t Read(void *buffer, size_t size, FileHandle file) = 0;
	// origin is SEEK_SET, SEEK_CUR or SEEK_END.
	virtual bool Seek(FileHandle file, long offset, int origin) = 0;
	virtual size_t Tell(FileHandle file) = 0;

	// By default: seek to the end, tell, and seek back.
	virtual size_t Length(FileHandle file);
	// By default: the whole file through the operations above; false (and out_data empty) when it
	// cannot be opened or is larger than maxLoadFileBytes.
	virtual bool LoadFile(const String &path, String &out_data);
};

} // namespace velmor::rml
