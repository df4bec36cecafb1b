#pragma once

#include <cstddef>

class kaNetworkEndpoint {
public:
	// The address a local client uses to reach a server bound to host and port: wildcard hosts
	// become the loopback address. False, with an empty buffer, when it cannot be formed or does
	// not fit.
	static bool FormatLocalServerEndpoint(const char *host, int port, char *buffer, size_t size);
};
