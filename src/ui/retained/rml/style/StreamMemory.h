#pragma once

#include "ui/retained/rml/Types.h"

#include <algorithm>

namespace velmor::rml {

// Bytes read in order, named by the URL their warnings are reported against.
class Stream {
public:
	Stream() = default;
	Stream(const Stream &) = delete;
	Stream &operator=(const Stream &) = delete;
	virtual ~Stream() = default;

	// The number of bytes read, 0 at the end.
	virtual size_t Read(void *buffer, size_t bytes) = 0;
	// The bytes left, when the stream knows them.
	virtual size_t Length() const = 0;

	const String &GetSourceURL() const { return source_url; }
	void SetSourceURL(const String &url) { source_url = url; }

private:
	String source_url;
};

// A stream over memory the caller keeps alive while the stream reads it.
class StreamMemory : public Stream {
public:
	StreamMemory(const byte *data_, size_t size_) : data(data_), size(data_ != nullptr ? size_ : 0) {}

	size_t Read(void *buffer, size_t bytes) override {
		const size_t count = std::min(bytes, size - position);
		if (count != 0) {
			std::copy_n(data + position, count, static_cast<byte *>(buffer));
			position += count;
		}
		return count;
	}
	size_t Length() const override { return size - position; }

private:
	const byte *data;
	size_t size;
	size_t position = 0;
};

} // namespace velmor::rml
