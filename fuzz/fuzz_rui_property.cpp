// A property on a retained node comes from a page, a state override or a motion write. The input is
// a property name on its first line, then a value: its kind (0..7), its five components and its
// unit on a line each, and its text to the end. The vocabulary's check and its shorthand list must agree
// with a second, table-driven coding of the same vocabulary written here from its rules.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/document/PropertyTable.h"

namespace {

using velmor::ui::Value;
using velmor::ui::ValueType;

// The bit order must follow the numbering of ValueType: Reference shifts 1 by a value's kind and
// tests the result against these bits. A kind moved in one enum and not in the other would judge
// values by the wrong row rules.
enum Kind : unsigned { NUMBER = 1u << 0, LENGTH = 1u << 1, COLOUR = 1u << 2, KEYWORD = 1u << 3, FONT = 1u << 4,
                       TEXT = 1u << 5, TRANSFORM = 1u << 6, IMAGE = 1u << 7 };

// Which fields count depends on kinds: units, negative and automatic for a length, low, high and
// lowOpen for a number, keywords for a keyword. Each row sets a single bit, and Reference compares
// kinds with LENGTH as a whole, so a length row given a second bit would no longer take "auto".
struct Row {
	const char *name;
	unsigned kinds;
	const char *units;    // a length's, separated by blanks; empty: any of dp px em %
	bool negative;        // lengths
	bool automatic;       // the keyword "auto" in place of a length
	double low, high;     // numbers
	bool lowOpen;         // numbers above low, not at it
	const char *keywords; // separated by blanks
};

// Stands for no bound. Reference holds components to 1e6 either way before it looks at a row, so a
// limit of 1e300 refuses nothing.
constexpr double ANY = 1e300;

// The vocabulary, one row per name.
const Row ROWS[] = {
    {"left", LENGTH, "", true, true, 0, 0, false, ""},
    {"right", LENGTH, "", true, true, 0, 0, false, ""},
    {"top", LENGTH, "", true, true, 0, 0, false, ""},
    {"bottom", LENGTH, "", true, true, 0, 0, false, ""},
    {"width", LENGTH, "", false, true, 0, 0, false, ""},
    {"height", LENGTH, "", false, true, 0, 0, false, ""},
    {"margin", LENGTH, "", true, true, 0, 0, false, ""},
    {"margin-left", LENGTH, "", true, true, 0, 0, false, ""},
    {"margin-right", LENGTH, "", true, true, 0, 0, false, ""},
    {"margin-top", LENGTH, "", true, true, 0, 0, false, ""},
    {"margin-bottom", LENGTH, "", true, true, 0, 0, false, ""},
    {"min-width", LENGTH, "", false, false, 0, 0, false, ""},
    {"max-width", LENGTH, "", false, false, 0, 0, false, ""},
    {"min-height", LENGTH, "", false, false, 0, 0, false, ""},
    {"max-height", LENGTH, "", false, false, 0, 0, false, ""},
    {"padding", LENGTH, "", false, false, 0, 0, false, ""},
    {"padding-left", LENGTH, "", false, false, 0, 0, false, ""},
    {"padding-right", LENGTH, "", false, false, 0, 0, false, ""},
    {"padding-top", LENGTH, "", false, false, 0, 0, false, ""},
    {"padding-bottom", LENGTH, "", false, false, 0, 0, false, ""},
    {"row-gap", LENGTH, "", false, false, 0, 0, false, ""},
    {"column-gap", LENGTH, "", false, false, 0, 0, false, ""},
    {"font-size", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"line-height", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"letter-spacing", LENGTH, "dp px em", true, false, 0, 0, false, ""},
    {"border-width", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"border-left-width", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"border-right-width", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"border-top-width", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"border-bottom-width", LENGTH, "dp px em", false, false, 0, 0, false, ""},
    {"backdrop-blur", LENGTH, "dp px", false, false, 0, 0, false, ""},
    {"color", COLOUR, "", false, false, 0, 0, false, ""},
    {"background-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"border-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"border-left-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"border-right-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"border-top-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"border-bottom-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"image-color", COLOUR, "", false, false, 0, 0, false, ""},
    {"position", KEYWORD, "", false, false, 0, 0, false, "absolute relative"},
    {"display", KEYWORD, "", false, false, 0, 0, false, "block inline inline-block flex none"},
    {"pointer-events", KEYWORD, "", false, false, 0, 0, false, "auto none"},
    {"overflow", KEYWORD, "", false, false, 0, 0, false, "visible hidden auto scroll"},
    {"text-align", KEYWORD, "", false, false, 0, 0, false, "left center right"},
    {"white-space", KEYWORD, "", false, false, 0, 0, false, "normal pre nowrap pre-wrap pre-line"},
    {"word-break", KEYWORD, "", false, false, 0, 0, false, "normal break-all break-word"},
    {"text-overflow", KEYWORD, "", false, false, 0, 0, false, "clip ellipsis"},
    {"flex-direction", KEYWORD, "", false, false, 0, 0, false, "row row-reverse column column-reverse"},
    {"flex-wrap", KEYWORD, "", false, false, 0, 0, false, "nowrap wrap wrap-reverse"},
    {"justify-content", KEYWORD, "", false, false, 0, 0, false,
     "flex-start flex-end center space-between space-around space-evenly"},
    {"align-items", KEYWORD, "", false, false, 0, 0, false, "stretch flex-start flex-end center baseline"},
    {"box-sizing", KEYWORD, "", false, false, 0, 0, false, "content-box border-box"},
    {"image-fit", KEYWORD, "", false, false, 0, 0, false, "fill contain cover scale-none scale-down"},
    {"image-blend", KEYWORD, "", false, false, 0, 0, false, "normal additive"},
    {"image-align-x", KEYWORD, "", false, false, 0, 0, false, "left center right"},
    {"image-align-y", KEYWORD, "", false, false, 0, 0, false, "top center bottom"},
    {"opacity", NUMBER, "", false, false, 0, 1, false, ""},
    {"backdrop-saturate", NUMBER, "", false, false, 0, 1, false, ""},
    {"backdrop-streak", NUMBER, "", false, false, 0, 1, false, ""},
    {"backdrop-dither", NUMBER, "", false, false, 0, 1, false, ""},
    {"backdrop-glitch", NUMBER, "", false, false, 0, 1, false, ""},
    {"backdrop-glitch-phase", NUMBER, "", false, false, 0, 65536, false, ""},
    {"flex-grow", NUMBER, "", false, false, 0, ANY, false, ""},
    {"flex-shrink", NUMBER, "", false, false, 0, ANY, false, ""},
    {"image-offset-x", NUMBER, "", false, false, -ANY, ANY, false, ""},
    {"image-offset-y", NUMBER, "", false, false, -ANY, ANY, false, ""},
    {"image-scale-x", NUMBER, "", false, false, 0, ANY, true, ""},
    {"image-scale-y", NUMBER, "", false, false, 0, ANY, true, ""},
    {"font-family", FONT, "", false, false, 0, 0, false, ""},
    {"text", TEXT, "", false, false, 0, 0, false, ""},
    {"transform", TRANSFORM, "", false, false, 0, 0, false, ""},
    {"image", IMAGE, "", false, false, 0, 0, false, ""},
};

// Sides run top, right, bottom, left, and the target compares them by index, so their order is
// part of what is checked. Each shorthand also has its own row in ROWS, because it is a property
// name in its own right.
const struct {
	const char *name;
	const char *sides[4];
} SHORTHANDS[] = {
    {"margin", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
    {"padding", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
    {"border-width", {"border-top-width", "border-right-width", "border-bottom-width", "border-left-width"}},
    {"border-color", {"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"}},
};

// Compares whole words, so "row" is not found in a list that holds just "row-reverse". An empty
// list finds nothing, and an empty word is not found either as long as the lists keep single
// blanks between words.
bool InList(const char *list, std::string_view word) {
	std::string_view rest(list);
	while (!rest.empty()) {
		const size_t blank = rest.find(' ');
		if (rest.substr(0, blank) == word) {
			return true;
		}
		// The last word has no blank after it; substr took it whole above, and there is nothing
		// left to skip.
		if (blank == std::string_view::npos) {
			break;
		}
		rest.remove_prefix(blank + 1);
	}
	return false;
}

// Strict UTF-8 without NUL, surrogates or overlong forms, at most 65536 bytes.
bool Utf8(const std::string &text) {
	if (text.size() > 65536) {
		return false;
	}
	size_t i = 0;
	while (i < text.size()) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		size_t more = 0;
		uint32_t point = 0;
		if (c == 0) {
			return false;
		}
		if (c < 0x80) {
			i++;
			continue;
		} else if (c >= 0xC2 && c <= 0xDF) {
			// Leads start at 0xC2 because 0xC0 and 0xC1 could encode only points below 0x80. That
			// rules out overlong two-byte forms here, so the range test at the end covers just the
			// longer ones.
			more = 1, point = c & 0x1F;
		} else if (c >= 0xE0 && c <= 0xEF) {
			more = 2, point = c & 0x0F;
		} else if (c >= 0xF0 && c <= 0xF4) {
			more = 3, point = c & 0x07;
		} else {
			return false;
		}
		// The index i + more is that of the sequence's last byte, which must exist before the loop
		// reads it. A three-byte lead at 0 in a text of two bytes gives 0 + 2 >= 2 and is refused.
		if (i + more >= text.size()) {
			return false;
		}
		for (size_t k = 1; k <= more; k++) {
			const unsigned char d = static_cast<unsigned char>(text[i + k]);
			if ((d & 0xC0) != 0x80) {
				return false;
			}
			// Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
			// 0x20AC.
			point = (point << 6) | (d & 0x3F);
		}
		// The lead byte alone can't exclude these: E0 80 80 decodes to 0 (overlong), ED A0 80 to
		// 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (past the last point).
		if ((more == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
		    (more == 3 && (point < 0x10000 || point > 0x10FFFF))) {
			return false;
		}
		i += more + 1;
	}
	return true;
}

// Applies the rules that hold for a value whatever its name, then finds the name's row, then
// applies the row's rule for the value's kind. An unknown name is refused.
bool Reference(const std::string &name, const Value &value) {
	for (const double c : value.components) {
		// Written as a negated range so that NaN, for which both comparisons are false, is refused
		// along with infinities and large numbers.
		if (!(c >= -1e6 && c <= 1e6)) {
			return false;
		}
	}
	// Only the first four components are channels; the fifth is held just to the general range
	// above.
	if (value.kind == ValueType::Colour) {
		for (int i = 0; i < 4; i++) {
			if (!(value.components[i] >= 0 && value.components[i] <= 1)) {
				return false;
			}
		}
	}
	if (!Utf8(value.text)) {
		return false;
	}
	if (value.kind == ValueType::Font) {
		if (value.text.empty() || value.text.size() > 128) {
			return false;
		}
		// The unsigned type matters: std::isalnum is undefined for a negative argument other than
		// EOF, which a plain char above 0x7F could give.
		for (const unsigned char c : value.text) {
			if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') {
				return false;
			}
		}
	}
	const Row *row = nullptr;
	for (const Row &candidate : ROWS) {
		if (name == candidate.name) {
			row = &candidate;
		}
	}
	if (row == nullptr) {
		return false;
	}
	const unsigned kind = 1u << static_cast<unsigned>(value.kind);
	// Has to come before the mask test, which would refuse a keyword on any length row. With
	// "auto", "width" is accepted and "padding" is not.
	if (row->kinds == LENGTH && value.kind == ValueType::Keyword) {
		return row->automatic && value.text == "auto";
	}
	if ((row->kinds & kind) == 0) {
		return false;
	}
	const double x = value.components[0];
	switch (value.kind) {
	case ValueType::Length:
		// Empty units mean all four, so they need their own branch: InList finds nothing in an
		// empty list. "backdrop-blur" takes "px" but not "em".
		if (row->units[0] != '\0' ? !InList(row->units, value.unit) : !InList("dp px em %", value.unit)) {
			return false;
		}
		// A negative zero passes even where negative lengths are refused, since -0.0 < 0 is false.
		return row->negative || !(x < 0);
	case ValueType::Number:
		// With lowOpen the lower end itself is refused: "image-scale-x" takes 0.001 but not 0,
		// while "opacity" takes both 0 and 1.
		return (row->lowOpen ? x > row->low : x >= row->low) && x <= row->high;
	case ValueType::Keyword:
		return InList(row->keywords, value.text);
	case ValueType::Image:
		// An empty source is accepted; a filled one is judged by the library's own function, not
		// by a second coding of the rule here.
		return value.text.empty() || velmor::ui::ValidImageSource(value.text);
	default:
		return true;
	}
}

} // namespace

// For the input lines "margin", "1", "-4" and "px", the value has kind 1, components -4, 0, 0, 0,
// 0, unit "px" and empty text. Reference accepts it, so the vocabulary must accept it too, for
// "margin" and for each of its four sides.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string input(reinterpret_cast<const char *>(data), size);
	// Four lines, then the text to the end of the input.
	std::vector<std::string> lines;
	size_t at = 0;
	for (int i = 0; i < 4; i++) {
		const size_t end = std::min(input.find('\n', at), input.size());
		// A missing line break leaves at one past the size. Both clamps are needed then, because
		// substr throws for a start past the end; the missing lines come out empty.
		lines.push_back(input.substr(std::min(at, input.size()), end - std::min(at, input.size())));
		at = end + 1;
	}
	lines.push_back(at < input.size() ? input.substr(at) : std::string());
	const std::string &name = lines[0];
	Value value;
	// Text that is no number reads as 0, and the remainder keeps the kind within the eight bits of
	// Kind: "9" becomes 1.
	value.kind = static_cast<ValueType>(std::strtoul(lines[1].c_str(), nullptr, 10) % 8);
	char *end = nullptr;
	const char *numbers = lines[2].c_str();
	for (double &c : value.components) {
		// When nothing can be read, strtod returns 0 and leaves end where it started, so "1 x 3"
		// gives 1 and then four zeros. It also reads "nan" and "inf", which is how those reach the
		// range test.
		c = std::strtod(numbers, &end);
		numbers = end;
	}
	value.unit = lines[3];
	value.text = lines[4];

	const bool ours = velmor::ui::ValidProperty(name, value);
	Check(ours == Reference(name, value));
	const std::vector<std::string> *leaves = velmor::ui::ShorthandLeaves(name);
	bool shorthand = false;
	for (const auto &entry : SHORTHANDS) {
		if (name == entry.name) {
			shorthand = true;
			// Comes before the loop, which dereferences leaves and reads four entries.
			Check(leaves != nullptr && leaves->size() == 4);
			for (size_t i = 0; i < 4; i++) {
				Check((*leaves)[i] == entry.sides[i]);
				// A shorthand takes what each of its sides takes.
				Check(velmor::ui::ValidProperty((*leaves)[i], value) == ours);
			}
		}
	}
	// Catches the opposite mismatch: a name the library expands but SHORTHANDS does not list.
	Check(shorthand || leaves == nullptr);
	return 0;
}
