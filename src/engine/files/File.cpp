#include "engine/files/File.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int FormatAndWrite(kaFile &file, const char *fmt, va_list args) {
	char buf[4096];
	int len = std::vsnprintf(buf, sizeof(buf), fmt, args);
	if (len < 0) {
		return 0;
	}
	if (len > static_cast<int>(sizeof(buf)) - 1) {
		len = static_cast<int>(sizeof(buf)) - 1;
	}
	return file.Write(buf, len);
}

} // namespace

int kaFile::Printf(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int written = FormatAndWrite(*this, fmt, args);
	va_end(args);
	return written;
}

int kaFile::WriteFloatString(const char *fmt, ...) {
	va_list args;
	va_start(args, fmt);
	const int written = FormatAndWrite(*this, fmt, args);
	va_end(args);
	return written;
}

int kaFile::ReadInt(int &value) {
	unsigned char bytes[4] = {};
	const int result = Read(bytes, 4);
	value = static_cast<int>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
	                         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
	return result;
}

int kaFile::WriteInt(const int value) {
	const uint32_t v = static_cast<uint32_t>(value);
	const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
	                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
	return Write(bytes, 4);
}
