// Bytes typed or piped into the server's standard input, through the console's line splitter, in
// pieces of varying size as reads deliver them. A plain model of the rules checks every line.
// The first byte repeats the rest (so short inputs reach over-long lines), the second seeds the
// piece sizes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ConsoleLineSplitter.h"

namespace {

const size_t MAX_TEXT = kaConsoleLineSplitter::MAX_LINE - 1;

struct Expected {
	std::vector<std::string> lines;
	int refused = 0;
};

void ModelLine(std::string piece, Expected &expected) {
	if (!piece.empty() && piece.back() == '\r') {
		piece.pop_back();
	}
	if (piece.size() > MAX_TEXT) {
		expected.refused++;
	} else {
		expected.lines.push_back(piece);
	}
}

Expected Model(const std::string &stream) {
	Expected expected;
	size_t start = 0;
	for (;;) {
		const size_t end = stream.find('\n', start);
		if (end == std::string::npos) {
			break;
		}
		ModelLine(stream.substr(start, end - start), expected);
		start = end + 1;
	}
	if (start < stream.size()) {
		ModelLine(stream.substr(start), expected);
	}
	return expected;
}

void Check(const char *line, const Expected &expected, size_t &next) {
	if (next >= expected.lines.size()) {
		__builtin_trap();
	}
	// A line is handed out as C text: a zero byte ends what the console sees of it.
	const std::string full = expected.lines[next++];
	const std::string want = full.substr(0, full.find('\0'));
	if (std::strlen(line) != want.size() || std::memcmp(line, want.data(), want.size()) != 0) {
		__builtin_trap();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 2) {
		return 0;
	}
	const int repeats = 1 + data[0] % 4;
	uint32_t seed = data[1] * 2654435761u + 1;
	std::string stream;
	for (int i = 0; i < repeats; i++) {
		stream.append(reinterpret_cast<const char *>(data + 2), size - 2);
	}
	const Expected expected = Model(stream);

	static kaConsoleLineSplitter splitter;
	splitter.Clear();
	splitter.TakeRefusedLines();
	size_t next = 0;
	size_t at = 0;
	while (at < stream.size()) {
		seed = seed * 1103515245u + 12345u;
		const size_t piece = std::min<size_t>(stream.size() - at, 1 + (seed >> 16) % 5000);
		const char *bytes = stream.data() + at;
		int left = static_cast<int>(piece);
		while (left > 0) {
			char *line = nullptr;
			const int taken = splitter.Take(bytes, left, line);
			if (taken <= 0 || taken > left || (line == nullptr && taken != left)) {
				__builtin_trap();
			}
			if (line != nullptr) {
				Check(line, expected, next);
			}
			bytes += taken;
			left -= taken;
		}
		at += piece;
	}
	if (const char *line = splitter.Finish()) {
		Check(line, expected, next);
	}
	if (next != expected.lines.size() || splitter.TakeRefusedLines() != expected.refused) {
		__builtin_trap();
	}
	return 0;
}
