#pragma once

// Picking a UDP port for a server started as a process, so servers started in parallel (or beside
// one already on the default port) don't all reach for the same few automatic ports. Header-only and
// free of the test framework, so the benchmarks that start the real server use it too.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace velmorTest {

// A UDP port free on both the IPv4 and the IPv6 wildcard address at this moment; 0 when none was
// found.
inline int FreeUdpPort() {
	for (int attempt = 0; attempt < 32; attempt++) {
		const int v4 = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a4{};
		a4.sin_family = AF_INET;
		socklen_t length = sizeof(a4);
		if (v4 < 0 || bind(v4, reinterpret_cast<sockaddr *>(&a4), sizeof(a4)) != 0 ||
		    getsockname(v4, reinterpret_cast<sockaddr *>(&a4), &length) != 0) {
			if (v4 >= 0) {
				close(v4);
			}
			continue;
		}
		const int port = ntohs(a4.sin_port);
		bool free6 = true;
		const int v6 = socket(AF_INET6, SOCK_DGRAM, 0);
		if (v6 >= 0) {
			const int only = 1;
			setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
			sockaddr_in6 a6{};
			a6.sin6_family = AF_INET6;
			a6.sin6_port = htons(static_cast<uint16_t>(port));
			free6 = bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof(a6)) == 0;
			close(v6);
		}
		close(v4);
		if (free6) {
			return port;
		}
	}
	return 0;
}

} // namespace velmorTest
