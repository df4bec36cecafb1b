// Player names, server names and messages of the day come from peers and are cleaned for the
// retained pages. The first two bytes choose the byte and line limits; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"

namespace {

// The length of the sequence at p by its lead byte, 0 when it starts none.
size_t SequenceLength(const unsigned char *p, size_t left) {
	size_t length = 0;
	if (p[0] >= 0xC0 && p[0] <= 0xDF) {
		length = 2;
	} else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
		length = 3;
	} else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
		length = 4;
	} else {
		return 0;
	}
	if (length > left) {
		return 0;
	}
	for (size_t i = 1; i < length; i++) {
		if (p[i] < 0x80 || p[i] > 0xBF) {
			return 0;
		}
	}
	return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	if (size < 2) {
		return 0;
	}
	// Limits from below zero to past the roster's and the message's own.
	const int maxBytes = static_cast<int>(data[0]) + static_cast<int>(data[0] & 0x80) * 2 - 8;
	const int maxLines = static_cast<int>(data[1] % 8) - 1;
	const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

	const kaStr shown = Session_RetainedPlayerText(text.c_str(), maxBytes, maxLines);
	const std::string out(shown.c_str(), static_cast<size_t>(shown.Length()));
	Check(out.size() == std::char_traits<char>::length(shown.c_str()));

	const bool keyBlank = out.size() > 5 && kaStr::Icmpn(out.c_str() + 1, "#str_", 5) == 0 && out[0] == ' ';
	const size_t limit = static_cast<size_t>(maxBytes > 0 ? maxBytes : 0) + (keyBlank ? 1 : 0);
	Check(out.size() <= limit);
	if (out.empty()) {
		return 0;
	}
	Check(keyBlank || (out.front() != ' ' && out.front() != '\n'));
	Check(out.back() != ' ' && out.back() != '\n');

	int lines = 1;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
	size_t i = 0;
	while (i < out.size()) {
		const unsigned char c = p[i];
		if (c == '\n') {
			Check(i > 0 && p[i - 1] != '\n' && p[i + 1] != ' ');
			lines++;
			i++;
		} else if (c >= ' ' && c <= '~') {
			i++;
		} else {
			const size_t length = SequenceLength(p + i, out.size() - i);
			Check(length != 0);
			i += length;
		}
	}
	Check(lines <= (maxLines > 1 ? maxLines : 1));
	return 0;
}
