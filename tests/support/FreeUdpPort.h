#pragma once

// Picking a UDP port for a server started as a process, so servers started in parallel (or beside
// one already on the default port) don't all reach for the same few automatic ports. Header-only and
// free of the test framework, so the benchmarks that start the real server use it too.
//
// The port comes from outside the kernel's ephemeral range: between the check here and the server's
// own bind, every socket another test binds to port 0 takes a port of that range, and with many tests
// running at once one of them would sooner or later take the server's.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace velmorTest {

// Whether port is free on both the IPv4 and the IPv6 wildcard address at this moment.
inline bool UdpPortFree(int port) {
	const int v4 = socket(AF_INET, SOCK_DGRAM, 0);
	if (v4 < 0) {
		return false;
	}
	sockaddr_in a4{};
	a4.sin_family = AF_INET;
	a4.sin_port = htons(static_cast<uint16_t>(port));
	bool free = bind(v4, reinterpret_cast<sockaddr *>(&a4), sizeof(a4)) == 0;
	const int v6 = free ? socket(AF_INET6, SOCK_DGRAM, 0) : -1;
	if (v6 >= 0) {
		const int only = 1;
		setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
		sockaddr_in6 a6{};
		a6.sin6_family = AF_INET6;
		a6.sin6_port = htons(static_cast<uint16_t>(port));
		free = bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof(a6)) == 0;
		close(v6);
	}
	close(v4);
	return free;
}

// A UDP port free on both wildcard addresses at this moment, outside the kernel's ephemeral range and
// away from the engine's own default ports (27000-28999), or where that range covers every port one
// the kernel hands out; 0 when none was found.
inline int FreeUdpPort() {
	int ephemeralLow = 32768;
	int ephemeralHigh = 60999;
	std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
	if (!(range >> ephemeralLow >> ephemeralHigh) || ephemeralLow > ephemeralHigh) {
		ephemeralLow = 32768;
		ephemeralHigh = 60999;
	}
	const auto usable = [&](int port) {
		return (port < ephemeralLow || port > ephemeralHigh) && (port < 27000 || port > 28999);
	};
	std::mt19937 pick(std::random_device{}());
	std::uniform_int_distribution<int> any(10000, 65535);
	for (int attempt = 0; attempt < 4096; attempt++) {
		const int port = any(pick);
		if (usable(port) && UdpPortFree(port)) {
			return port;
		}
	}
	for (int attempt = 0; attempt < 32; attempt++) {
		const int v4 = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a4{};
		a4.sin_family = AF_INET;
		socklen_t length = sizeof(a4);
		const bool bound = v4 >= 0 && bind(v4, reinterpret_cast<sockaddr *>(&a4), sizeof(a4)) == 0 &&
		                   getsockname(v4, reinterpret_cast<sockaddr *>(&a4), &length) == 0;
		if (v4 >= 0) {
			close(v4);
		}
		if (bound && UdpPortFree(ntohs(a4.sin_port))) {
			return ntohs(a4.sin_port);
		}
	}
	return 0;
}

} // namespace velmorTest
