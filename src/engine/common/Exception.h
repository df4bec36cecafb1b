#pragma once

#include <cstring>

// The recoverable error thrown by kaCommon::Error; caught by the frame loop. Game modules throw it
// too, so its type stays visible across the module boundary.
class __attribute__((visibility("default"))) kaException {
public:
	static const int MAX_ERROR_LEN = 2048;

	explicit kaException(const char *text = "") {
		// At most MAX_ERROR_LEN - 1 characters are kept; the rest is cut.
		const char *source = text != nullptr ? text : "";
		const size_t length = strnlen(source, MAX_ERROR_LEN - 1);
		std::memcpy(error, source, length);
		error[length] = '\0';
	}

	const char *GetError() const { return error; }

private:
	char error[MAX_ERROR_LEN];
};
