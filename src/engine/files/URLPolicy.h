#pragma once

// Which addresses the engine will fetch or hand to the desktop's browser: bounded "http://" and
// "https://" URLs whose authority names a real host. Everything here looks only at the text: no
// name is ever looked up.
class kaURLPolicy {
public:
	// Shorter than 4096 characters, no control bytes, spaces or characters URLs must escape, the
	// scheme in any letter case, and an authority AuthorityHasHost accepts.
	static bool IsAllowedHTTPURL(const char *url);
	// [begin, end): a host name, a dotted IPv4 address or a bracketed IPv6 literal, with an optional
	// port; user information and percent-encoding are refused.
	static bool AuthorityHasHost(const char *begin, const char *end);
	// [begin, end): an IPv6 address in any textual form of RFC 4291, including an embedded dotted
	// IPv4 tail; no zone identifier.
	static bool IsIPv6Literal(const char *begin, const char *end);

	// A URL this long or longer is refused.
	static const int MAX_URL_LENGTH = 4096;
};
