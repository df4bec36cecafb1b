// The URL policy on arbitrary bytes: every verdict comes back without a fault, IPv6 literals and
// dotted IPv4 hosts agree with the C library's address parser, and an authority is judged the same
// on its own and inside a URL.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/files/URLPolicy.h"

namespace {

void Require(bool condition) {
	if (!condition) {
		std::abort();
	}
}

// The C library refuses a dotted part with a leading zero, which the address forms allow: the
// verdicts are compared with those zeros taken out of the last ':'-separated part.
std::string StripDottedLeadingZeros(const std::string &text) {
	const size_t colon = text.rfind(':');
	const size_t start = colon == std::string::npos ? 0 : colon + 1;
	if (text.find('.', start) == std::string::npos) {
		return text;
	}
	std::string out = text.substr(0, start);
	size_t pos = start;
	while (true) {
		size_t dot = text.find('.', pos);
		const std::string piece = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
		bool digits = !piece.empty() && piece.size() <= 3;
		for (char c : piece) {
			digits = digits && c >= '0' && c <= '9';
		}
		if (digits) {
			const size_t first = piece.find_first_not_of('0');
			out += first == std::string::npos ? "0" : piece.substr(first);
		} else {
			out += piece;
		}
		if (dot == std::string::npos) {
			break;
		}
		out += '.';
		pos = dot + 1;
	}
	return out;
}

bool Authority(const std::string &text) {
	return kaURLPolicy::AuthorityHasHost(text.data(), text.data() + text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	const std::string text(reinterpret_cast<const char *>(data), size);
	const char *begin = text.data();
	const char *end = begin + text.size();

	kaURLPolicy::IsAllowedHTTPURL(text.c_str());
	const bool authority = kaURLPolicy::AuthorityHasHost(begin, end);
	const bool ipv6 = kaURLPolicy::IsIPv6Literal(begin, end);

	const bool hasZero = text.find('\0') != std::string::npos;
	if (!hasZero && size < 256) {
		unsigned char address[16];
		const std::string stripped = StripDottedLeadingZeros(text);
		Require(ipv6 == (inet_pton(AF_INET6, stripped.c_str(), address) == 1));
		if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) {
			Require(authority == (inet_pton(AF_INET, stripped.c_str(), address) == 1));
		}
	}
	if (ipv6) {
		Require(Authority("[" + text + "]"));
		Require(Authority("[" + text + "]:65535"));
		Require(!Authority("[" + text + "]:65536"));
		Require(kaURLPolicy::IsAllowedHTTPURL(("https://[" + text + "]/").c_str()));
	}
	// Bytes a URL may hold and that do not end its authority: the URL's verdict is the authority's.
	bool plain = !hasZero && size < 4000;
	for (unsigned char c : text) {
		plain = plain && c > 0x20 && c != 0x7F && std::strchr("\"<>\\^`{|}/?#", c) == nullptr;
	}
	if (plain) {
		Require(kaURLPolicy::IsAllowedHTTPURL(("http://" + text).c_str()) == authority);
		Require(kaURLPolicy::IsAllowedHTTPURL(("HtTpS://" + text + "/x?y#z").c_str()) == authority);
	}
	return 0;
}
