// The window's text input through the UTF-8 decoder that turns it into characters. Whatever the
// bytes, each code point given is a valid one, and the valid sequences among them are exactly what
// an independent strict decoder finds when it skips the same bad bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sdl/SDL3KeyTable.h"

namespace {

// Strict UTF-8, one sequence at a time: its length when the bytes at i start a valid sequence.
size_t ValidSequence(const uint8_t *s, size_t n, size_t i, uint32_t &code) {
	const uint8_t b = s[i];
	if (b < 0x80) {
		code = b;
		return 1;
	}
	size_t len = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
	if (len == 0 || i + len > n) {
		return 0;
	}
	code = b & (0x7F >> len);
	for (size_t k = 1; k < len; k++) {
		if ((s[i + k] & 0xC0) != 0x80) {
			return 0;
		}
		code = (code << 6) | (s[i + k] & 0x3F);
	}
	static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (code < least[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
		return 0;
	}
	return len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::vector<uint32_t> got;
	SDL3_DecodeUTF8(reinterpret_cast<const char *>(data), size, [&](uint32_t code) { got.push_back(code); });
	std::vector<uint32_t> want;
	for (size_t i = 0; i < size;) {
		uint32_t code = 0;
		const size_t len = ValidSequence(data, size, i, code);
		if (len == 0) {
			i++;
			continue;
		}
		want.push_back(code);
		i += len;
	}
	if (got != want) {
		__builtin_trap();
	}
	return 0;
}
