#include "ui/retained/rml/interfaces/FileInterface.h"

#include "ui/retained/rml/interfaces/Log.h"

#include <algorithm>
#include <cstdio>

namespace velmor::rml {

FileInterface::~FileInterface() = default;

size_t FileInterface::Length(FileHandle file) {
	const size_t current = Tell(file);
	if (!Seek(file, 0, SEEK_END)) {
		return 0;
	}
	const size_t length = Tell(file);
	Seek(file, long(current), SEEK_SET);
	return length;
}

bool FileInterface::LoadFile(const String &path, String &out_data) {
	out_data.clear();
	const FileHandle file = Open(path);
	if (file == 0) {
		return false;
	}
	const size_t length = Length(file);
	if (length > maxLoadFileBytes) {
		Close(file);
		Log::Message(Log::LT_WARNING, "File '%s' is larger than %zu bytes and was not loaded", path.c_str(),
		             maxLoadFileBytes);
		return false;
	}
	// The reported length is only a hint: the buffer grows with the data actually read, so a file
	// that gives more is read on (up to the cap), one that gives less ends where its data ends, and
	// a length that lies costs no memory.
	constexpr size_t firstBlock = size_t(1) << 20;
	String data;
	data.resize(std::clamp<size_t>(length, 1, firstBlock));
	size_t used = 0;
	for (;;) {
		if (used == data.size()) {
			if (data.size() > maxLoadFileBytes) {
				Close(file);
				Log::Message(Log::LT_WARNING, "File '%s' is larger than %zu bytes and was not loaded",
				             path.c_str(), maxLoadFileBytes);
				return false;
			}
			data.resize(std::min(data.size() * 2, maxLoadFileBytes + 1));
		}
		const size_t got = Read(&data[used], data.size() - used, file);
		if (got == 0) {
			break;
		}
		used += std::min(got, data.size() - used);
	}
	Close(file);
	data.resize(used);
	out_data = std::move(data);
	return true;
}

} // namespace velmor::rml
