/*
 * Builds the "host:port" text for reaching a server from its own machine, turning wildcard hosts
 * into loopback addresses and bracketing bare IPv6 ones.
 */
#include "platform/NetworkEndpoint.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

bool IsIPv6(const char *host) {
	if (host[0] == '[') {
		return true;
	}
	int colons = 0;
	for (const char *p = host; *p != '\0'; p++) {
		colons += *p == ':' ? 1 : 0;
	}
	// One colon can be a name with a port, as in "host:28004"; two or more mean IPv6.
	return colons >= 2;
}

bool IsWildcard(const char *host) {
	return host[0] == '\0' || strcasecmp(host, "localhost") == 0 || strcmp(host, "0.0.0.0") == 0 ||
	       strcmp(host, "::") == 0 || strcmp(host, "[::]") == 0;
}

} // namespace

bool kaNetworkEndpoint::FormatLocalServerEndpoint(const char *host, int port, char *buffer, size_t size) {
	if (buffer == nullptr || size == 0) {
		return false;
	}
	buffer[0] = '\0';
	const char *given = host != nullptr ? host : "";
	const bool ipv6 = IsIPv6(given);
	std::string text;
	if (IsWildcard(given)) {
		if (port < 1) {
			return false;
		}
		// For example, "::" with port 28004 becomes "[::1]:28004".
		text = ipv6 ? "[::1]" : "127.0.0.1";
	} else if (ipv6 && given[0] != '[') {
		text = std::string("[") + given + "]";
	} else {
		text = given;
	}
	if (port >= 1) {
		text += ":" + std::to_string(port);
	}
	if (text.size() + 1 > size) {
		return false;
	}
	memcpy(buffer, text.c_str(), text.size() + 1);
	return true;
}
