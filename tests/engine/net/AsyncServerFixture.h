#pragma once

// What the in-process tests of the network server share: a clock the test turns, sockets kept to
// IPv4 loopback, and crafted addresses.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/server/AsyncServer.h"

namespace asyncServerTest {

inline int nowMsec = 0;
inline int ClockNow() {
	return nowMsec;
}

// Installs the test's clock in the server for the life of the object.
class ScopedServerClock {
public:
	explicit ScopedServerClock(int start) : saved(kaAsyncServer::milliseconds) {
		nowMsec = start;
		kaAsyncServer::milliseconds = ClockNow;
	}
	~ScopedServerClock() { kaAsyncServer::milliseconds = saved; }
	ScopedServerClock(const ScopedServerClock &) = delete;
	ScopedServerClock &operator=(const ScopedServerClock &) = delete;

private:
	int (*saved)();
};

// The static cvars registered, and the server's sockets on IPv4 loopback only.
inline void UseLoopbackSockets() {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	cvarSystem->SetCVarString("net_enableIPv6", "0");
}

inline netadr_t MakeIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
	netadr_t adr{};
	adr.type = NA_IP;
	adr.ip[0] = a;
	adr.ip[1] = b;
	adr.ip[2] = c;
	adr.ip[3] = d;
	adr.port = port;
	return adr;
}

// Little-endian fields and zero-terminated strings, as connectionless packets carry them.
inline std::string Le32(uint32_t v) {
	std::string s(4, '\0');
	for (int i = 0; i < 4; i++) {
		s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
	}
	return s;
}

inline std::string Le16(int v) {
	return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

inline std::string Str(const std::string &s) {
	return s + std::string(1, '\0');
}

// A connectionless packet: the -1 head, the command name, then the body.
inline std::string Packet(const char *name, const std::string &body) {
	return "\xFF\xFF" + Str(name) + body;
}

// A non-blocking UDP socket on a free port of every IPv4 address, where answers sent to a crafted
// 127.x sender arrive; -1 when none could be made.
inline int OpenListener(int &port) {
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	sockaddr_in any{};
	any.sin_family = AF_INET;
	any.sin_addr.s_addr = htonl(INADDR_ANY);
	socklen_t length = sizeof(any);
	if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0 ||
	    getsockname(fd, reinterpret_cast<sockaddr *>(&any), &length) != 0) {
		if (fd >= 0) {
			close(fd);
		}
		return -1;
	}
	port = ntohs(any.sin_port);
	return fd;
}

// A scripted peer: a loopback socket that records what arrives, with the last sender's port, and
// can answer.
struct UdpPeer {
	UdpPeer() { fd = OpenListener(port); }
	~UdpPeer() {
		if (fd >= 0) {
			close(fd);
		}
	}
	UdpPeer(const UdpPeer &) = delete;
	UdpPeer &operator=(const UdpPeer &) = delete;
	netadr_t Address() const { return MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(port)); }
	// Every datagram waiting.
	std::vector<std::string> Drain() const {
		std::vector<std::string> out;
		char buffer[MAX_MESSAGE_SIZE];
		for (;;) {
			sockaddr_in from{};
			socklen_t length = sizeof(from);
			const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &length);
			if (n < 0) {
				break;
			}
			senderPort = ntohs(from.sin_port);
			out.emplace_back(buffer, static_cast<size_t>(n));
		}
		return out;
	}
	void SendTo(int toPort, const std::string &data) const {
		sockaddr_in to{};
		to.sin_family = AF_INET;
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		to.sin_port = htons(static_cast<uint16_t>(toPort));
		sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
	}
	int fd = -1;
	int port = 0;
	mutable int senderPort = 0;
};

} // namespace asyncServerTest
