#pragma once

// What the in-process tests of the network server share: a clock the test turns, sockets kept to
// IPv4 loopback, and crafted addresses.

#include <cstdint>

#include "engine/framework/CVarSystem.h"
#include "engine/net/AsyncServer.h"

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

} // namespace asyncServerTest
