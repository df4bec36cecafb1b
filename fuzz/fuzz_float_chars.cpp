// Number text typed into fields, read from settings and page state through the exact decimal
// parser. The first byte picks the format, the rest is the text, held in a buffer of exactly its
// size so that a read past its end is caught. The answer must equal std::from_chars' (error, end
// and bits); a parsed finite value printed shortest in every style must read back to its bits.
//
// Where the two may differ by design, only our side is checked:
// - formats other than scientific, fixed and general (hex among them) are refused here;
// - an exponent is only read to nine digits and a text with more than about 10^8 leading fraction
//   zeros could tell the caps apart, far beyond any input this target is given.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/retained/FloatChars.h"

namespace {

using namespace velmor::ui::float_chars_detail;

uint64_t BitsOf(double value) {
	uint64_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

constexpr uint64_t SENTINEL = 0x5a5a5a5a5a5a5a5au;

void CheckRoundTrip(double value) {
	char text[1200];
	for (Style style : {Style::Plain, Style::Fixed, Style::Scientific, Style::General}) {
		const std::to_chars_result written = Shortest(text, text + sizeof(text), value, style);
		if (written.ec != std::errc()) {
			__builtin_trap();
		}
		// Exactly the written text, so the reread cannot run on into stale bytes.
		const std::vector<char> exact(text, written.ptr);
		double back = 0;
		const std::from_chars_result read = Parse(exact.data(), exact.data() + exact.size(), back);
		if (read.ec != std::errc() || read.ptr != exact.data() + exact.size() || BitsOf(back) != BitsOf(value)) {
			__builtin_trap();
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0) {
		return 0;
	}
	const uint8_t selector = data[0] % 5;
	const std::vector<char> text(data + 1, data + size);
	const char *first = text.data();
	const char *last = first + text.size();
	const std::chars_format format = static_cast<std::chars_format>(selector);

	double ours;
	std::memcpy(&ours, &SENTINEL, sizeof(ours));
	const std::from_chars_result mine = Parse(first, last, ours, format);
	if (mine.ptr < first || mine.ptr > last) {
		__builtin_trap();
	}
	if (mine.ec != std::errc() && BitsOf(ours) != SENTINEL) {
		__builtin_trap(); // a refusal changed the output
	}
	if (mine.ec == std::errc::invalid_argument && mine.ptr != first) {
		__builtin_trap();
	}
	if (format != std::chars_format::scientific && format != std::chars_format::fixed &&
	    format != std::chars_format::general) {
		if (mine.ec != std::errc::invalid_argument) {
			__builtin_trap();
		}
		return 0;
	}

	double theirs;
	std::memcpy(&theirs, &SENTINEL, sizeof(theirs));
	const std::from_chars_result reference = std::from_chars(first, last, theirs, format);
	if (mine.ec != reference.ec || mine.ptr != reference.ptr || BitsOf(ours) != BitsOf(theirs)) {
		__builtin_trap();
	}
	if (mine.ec == std::errc() && (BitsOf(ours) & 0x7ff0000000000000u) != 0x7ff0000000000000u) {
		CheckRoundTrip(ours);
	}
	return 0;
}
