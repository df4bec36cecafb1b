#include "ui/retained/rml/StringUtilities.h"

#include <algorithm>

namespace velmor::rml {

namespace detail {

void AppendUtf8(String &out, uint32_t c) {
	if (c < 0x80) {
		out += char(c);
	} else if (c < 0x800) {
		out += char(0xc0 | (c >> 6));
		out += char(0x80 | (c & 0x3f));
	} else if (c < 0x10000) {
		out += char(0xe0 | (c >> 12));
		out += char(0x80 | ((c >> 6) & 0x3f));
		out += char(0x80 | (c & 0x3f));
	} else {
		out += char(0xf0 | (c >> 18));
		out += char(0x80 | ((c >> 12) & 0x3f));
		out += char(0x80 | ((c >> 6) & 0x3f));
		out += char(0x80 | (c & 0x3f));
	}
}

namespace {

bool IsAsciiLetter(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
	return c >= '0' && c <= '9';
}

int HexDigit(char c) {
	if (IsAsciiDigit(c)) {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

} // namespace

MarkupReference ReadMarkupReference(StringView text, size_t at, String &out, size_t &length) {
	length = 0;
	size_t i = at + 1;
	if (i >= text.size()) {
		return MarkupReference::None;
	}
	if (text[i] == '#') {
		i++;
		const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
		if (hex) {
			i++;
		}
		// Counted past the largest code point without overflowing: the value only has to say "too big".
		uint64_t value = 0;
		const size_t digits = i;
		for (; i < text.size(); i++) {
			const int digit = hex ? HexDigit(text[i]) : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
			if (digit < 0) {
				break;
			}
			value = std::min<uint64_t>(value * (hex ? 16 : 10) + uint64_t(digit), 0x200000);
		}
		if (i == digits || i >= text.size() || text[i] != ';') {
			// "&#" with no digits or no ';' is a reference written wrong.
			length = i - at;
			return MarkupReference::Refused;
		}
		length = i + 1 - at;
		if (value == 0 || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) {
			return MarkupReference::Refused;
		}
		AppendUtf8(out, uint32_t(value));
		return MarkupReference::Decoded;
	}
	if (!IsAsciiLetter(text[i])) {
		return MarkupReference::None;
	}
	const size_t begin = i;
	while (i < text.size() && (IsAsciiLetter(text[i]) || IsAsciiDigit(text[i])) && i - begin < 32) {
		i++;
	}
	if (i >= text.size() || text[i] != ';') {
		// "AT&T": a name with no ';' is plain text, as HTML reads it.
		return MarkupReference::None;
	}
	length = i + 1 - at;
	const StringView name = text.substr(begin, i - begin);
	static const struct {
		const char *name;
		char character;
	} names[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
	for (const auto &entry : names) {
		if (name == entry.name) {
			out += entry.character;
			return MarkupReference::Decoded;
		}
	}
	return MarkupReference::Refused;
}

} // namespace detail

namespace {

// Reads the code point at text[i]; false for a byte that starts no well-formed sequence of two or
// three bytes (the only lengths the case tables hold).
bool ReadCasePoint(const String &text, size_t i, uint32_t &code_point, size_t &length) {
	const unsigned char b0 = static_cast<unsigned char>(text[i]);
	if ((b0 & 0xe0) == 0xc0 && b0 >= 0xc2 && i + 1 < text.size() &&
	    (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
		code_point = (uint32_t(b0 & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
		length = 2;
		return true;
	}
	if ((b0 & 0xf0) == 0xe0 && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80 &&
	    (static_cast<unsigned char>(text[i + 2]) & 0xc0) == 0x80) {
		code_point = (uint32_t(b0 & 0x0f) << 12) | (uint32_t(static_cast<unsigned char>(text[i + 1]) & 0x3f) << 6) |
		             (static_cast<unsigned char>(text[i + 2]) & 0x3f);
		length = 3;
		return code_point >= 0x800;
	}
	return false;
}

// Cyrillic's pairs: even upper and odd lower in these blocks, the other way round in 0x4c1-0x4ce.
bool InEvenUpperCyrillic(uint32_t c) {
	return (c >= 0x460 && c <= 0x481) || (c >= 0x48a && c <= 0x4bf) || (c >= 0x4d0 && c <= 0x52f);
}

uint32_t UpperOf(uint32_t c) {
	if ((c >= 0xe0 && c <= 0xfe && c != 0xf7) || (c >= 0x430 && c <= 0x44f)) {
		return c - 0x20;
	}
	if (c == 0xb5) {
		return 0x39c;
	}
	if (c == 0xff) {
		return 0x178;
	}
	if (c >= 0x450 && c <= 0x45f) {
		return c - 0x50;
	}
	if ((InEvenUpperCyrillic(c) && c % 2 == 1) || (c >= 0x4c1 && c <= 0x4ce && c % 2 == 0)) {
		return c - 1;
	}
	if (c == 0x4cf) {
		return 0x4c0;
	}
	// The old forms of Cyrillic Extended-C.
	static const uint32_t extended[] = {0x412, 0x414, 0x41e, 0x421, 0x422, 0x422, 0x42a, 0x462, 0xa64a};
	if (c >= 0x1c80 && c <= 0x1c88) {
		return extended[c - 0x1c80];
	}
	return c;
}

uint32_t LowerOf(uint32_t c) {
	if ((c >= 0xc0 && c <= 0xde && c != 0xd7) || (c >= 0x410 && c <= 0x42f)) {
		return c + 0x20;
	}
	if (c >= 0x400 && c <= 0x40f) {
		return c + 0x50;
	}
	if ((InEvenUpperCyrillic(c) && c % 2 == 0) || (c >= 0x4c1 && c <= 0x4ce && c % 2 == 1)) {
		return c + 1;
	}
	if (c == 0x4c0) {
		return 0x4cf;
	}
	return c;
}

String ChangeCase(const String &text, bool upper) {
	String out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		const char c = text[i];
		if (static_cast<unsigned char>(c) < 0x80) {
			out += upper ? (c >= 'a' && c <= 'z' ? char(c - 32) : c) : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
			i++;
			continue;
		}
		uint32_t code_point = 0;
		size_t length = 0;
		if (!ReadCasePoint(text, i, code_point, length)) {
			out += c;
			i++;
			continue;
		}
		const uint32_t changed = upper ? UpperOf(code_point) : LowerOf(code_point);
		if (changed == code_point) {
			out.append(text, i, length);
		} else {
			detail::AppendUtf8(out, changed);
		}
		i += length;
	}
	return out;
}

} // namespace

namespace StringUtilities {

String EncodeRml(const String &text) {
	String out;
	out.reserve(text.size());
	for (const char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c; break;
		}
	}
	return out;
}

String DecodeRml(const String &text) {
	String out;
	out.reserve(text.size());
	size_t i = 0;
	while (i < text.size()) {
		const size_t amp = text.find('&', i);
		if (amp == String::npos) {
			out.append(text, i, String::npos);
			break;
		}
		out.append(text, i, amp - i);
		size_t length = 0;
		const detail::MarkupReference read = detail::ReadMarkupReference(text, amp, out, length);
		if (read == detail::MarkupReference::Decoded) {
			i = amp + length;
		} else if (read == detail::MarkupReference::Refused) {
			out.append(text, amp, length);
			i = amp + length;
		} else {
			out += '&';
			i = amp + 1;
		}
	}
	return out;
}

String ToUpper(const String &text) {
	return ChangeCase(text, true);
}

String ToLower(const String &text) {
	return ChangeCase(text, false);
}

} // namespace StringUtilities

} // namespace velmor::rml
