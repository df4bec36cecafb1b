/*
 * Decides from the text alone whether a string is an http or https URL with a well-formed host.
 * The whole string passes a length limit and a byte scan first, then the scheme is stripped and
 * the authority cut out and split into host and optional port. A bracketed host goes to the IPv6
 * parser, while other hosts go to the name check, which hands purely numeric ones to the IPv4
 * parser. No state is kept, and the helpers take half-open ranges, so they never rely on a
 * terminator.
 */
#include "engine/files/URLPolicy.h"

#include <cstring>

namespace {

bool URLIsDigit(char c) {
	return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
	return URLIsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(char c) {
	return URLIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes a URL must escape, which browsers and download code treat differently when they are not.
bool IsRefusedURLByte(unsigned char c) {
	// Zero has to be caught here, because strchr would match it against the list's own terminator.
	if (c < 0x20 || c == 0x7F) {
		return true;
	}
	return std::strchr(" \"<>\\^`{|}", c) != nullptr;
}

// The prefix must be lower case, since only text is folded. A text that ends early mismatches at
// its terminator, so nothing past it is read.
bool StartsWithNoCase(const char *text, const char *prefix) {
	for (; *prefix != '\0'; text++, prefix++) {
		char c = *text;
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
		if (c != *prefix) {
			return false;
		}
	}
	return true;
}

// Four parts of one to three digits, each at most 255.
bool IsDottedIPv4(const char *begin, const char *end) {
	int parts = 0;
	const char *p = begin;
	while (true) {
		int digits = 0;
		int value = 0;
		// Stopping at the fourth digit keeps value at 9999 or less and still lets the check below
		// see that the part is too long.
		while (p < end && URLIsDigit(*p) && digits < 4) {
			value = value * 10 + (*p - '0');
			digits++;
			p++;
		}
		if (digits == 0 || digits > 3 || value > 255) {
			return false;
		}
		parts++;
		if (p == end) {
			return parts == 4;
		}
		if (*p != '.' || parts == 4) {
			return false;
		}
		p++;
	}
}

// One or more digits up to end, at most 65535.
bool IsPort(const char *begin, const char *end) {
	if (begin >= end) {
		return false;
	}
	long value = 0;
	for (const char *p = begin; p < end; p++) {
		if (!URLIsDigit(*p)) {
			return false;
		}
		value = value * 10 + (*p - '0');
		// Tested after each digit, so a long run of digits cannot overflow value.
		if (value > 65535) {
			return false;
		}
	}
	return true;
}

// Labels of letters, digits and '-' joined by '.'; a name of digits and dots only must be an IPv4
// address, so "1234" or "10.1" cannot stand for some other machine.
bool IsHostName(const char *begin, const char *end) {
	const long length = end - begin;
	if (length < 1 || length > 253) {
		return false;
	}
	bool digitsAndDots = true;
	const char *label = begin;
	// Runs through end itself so that the last label is checked too; end is tested before *p is
	// read.
	for (const char *p = begin; p <= end; p++) {
		if (p == end || *p == '.') {
			const long labelLength = p - label;
			if (labelLength < 1 || labelLength > 63 || !IsAlnum(label[0]) || !IsAlnum(p[-1])) {
				return false;
			}
			label = p + 1;
			continue;
		}
		if (!IsAlnum(*p) && *p != '-') {
			return false;
		}
		if (!URLIsDigit(*p)) {
			digitsAndDots = false;
		}
	}
	return !digitsAndDots || IsDottedIPv4(begin, end);
}

} // namespace

bool kaURLPolicy::IsAllowedHTTPURL(const char *url) {
	if (url == nullptr) {
		return false;
	}
	const size_t length = strnlen(url, MAX_URL_LENGTH);
	if (length == 0 || length >= static_cast<size_t>(MAX_URL_LENGTH)) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		if (IsRefusedURLByte(static_cast<unsigned char>(url[i]))) {
			return false;
		}
	}
	const char *authority;
	if (StartsWithNoCase(url, "https://")) {
		authority = url + 8;
	} else if (StartsWithNoCase(url, "http://")) {
		authority = url + 7;
	} else {
		return false;
	}
	const char *end = authority;
	while (*end != '\0' && *end != '/' && *end != '?' && *end != '#') {
		end++;
	}
	return AuthorityHasHost(authority, end);
}

bool kaURLPolicy::AuthorityHasHost(const char *begin, const char *end) {
	if (begin == nullptr || end == nullptr || end <= begin) {
		return false;
	}
	for (const char *p = begin; p < end; p++) {
		if (*p == '@' || *p == '%') {
			return false;
		}
	}
	if (*begin == '[') {
		const char *close = begin + 1;
		while (close < end && *close != ']') {
			close++;
		}
		if (close == end || !IsIPv6Literal(begin + 1, close)) {
			return false;
		}
		const char *after = close + 1;
		return after == end || (*after == ':' && IsPort(after + 1, end));
	}
	const char *colon = nullptr;
	for (const char *p = begin; p < end; p++) {
		if (*p == '[' || *p == ']') {
			return false;
		}
		if (*p == ':') {
			// A second ':' means an IPv6 address without brackets, where the port could not be
			// told apart.
			if (colon != nullptr) {
				return false;
			}
			colon = p;
		}
	}
	if (colon == begin) {
		return false;
	}
	if (colon == nullptr) {
		return IsHostName(begin, end);
	}
	return IsHostName(begin, colon) && IsPort(colon + 1, end);
}

bool kaURLPolicy::IsIPv6Literal(const char *begin, const char *end) {
	if (begin == nullptr || end == nullptr || end <= begin) {
		return false;
	}
	int groups = 0;
	bool compressed = false;
	const char *p = begin;
	if (*p == ':') {
		// Only "::" may open the text.
		if (end - p < 2 || p[1] != ':') {
			return false;
		}
		compressed = true;
		p += 2;
		if (p == end) {
			return true;
		}
	}
	while (true) {
		// A group, or the dotted IPv4 tail, which must end the text.
		const char *start = p;
		while (p < end && IsHexDigit(*p) && p - start < 5) {
			p++;
		}
		if (p < end && *p == '.') {
			// Parsed again from start, because the hex loop has already consumed the first part.
			// The four bytes fill two 16-bit groups.
			if (!IsDottedIPv4(start, end)) {
				return false;
			}
			groups += 2;
			break;
		}
		const long digits = p - start;
		if (digits < 1 || digits > 4) {
			return false;
		}
		groups++;
		if (p == end) {
			break;
		}
		if (*p != ':') {
			return false;
		}
		p++;
		if (p < end && *p == ':') {
			if (compressed) {
				return false;
			}
			compressed = true;
			p++;
			if (p == end) {
				break;
			}
		} else if (p == end) {
			// A single ':' may not close the text.
			return false;
		}
		if (groups > 8) {
			return false;
		}
	}
	return compressed ? groups < 8 : groups == 8;
}
