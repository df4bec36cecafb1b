// Connectionless packets from anybody on a running server: whatever the bytes, dispatch and the
// answer limiter never read or write outside their buffers and never crash.
//
// Input: one byte choosing the sender (bits 0-1: IPv4, LAN IPv4, IPv6, link-local IPv6; bits 2-7:
// the address's last byte), then the packet after its FF FF head.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

kaAsyncServer &Server() {
	static std::unique_ptr<kaAsyncServer> server = std::make_unique<kaAsyncServer>();
	return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 1 || size > MAX_MESSAGE_SIZE) {
		return 0;
	}
	static bool registered = false;
	if (!registered) {
		registered = true;
		kaCVar::RegisterStaticVars();
	}
	kaAsyncServer &server = Server();
	server.active = true;
	server.realTime += 7;

	netadr_t from = {};
	from.port = 27000;
	switch (data[0] & 3) {
	case 0:
		from.type = NA_IP;
		from.ip[0] = 203;
		from.ip[3] = data[0] >> 2;
		break;
	case 1:
		from.type = NA_IP;
		from.ip[0] = 192;
		from.ip[1] = 168;
		from.ip[3] = data[0] >> 2;
		break;
	case 2:
		from.type = NA_IP6;
		from.ip6[0] = 0x20;
		from.ip6[1] = 0x01;
		from.ip6[15] = data[0] >> 2;
		break;
	default:
		from.type = NA_IP6;
		from.ip6[0] = 0xFE;
		from.ip6[1] = 0x80;
		from.ip6[15] = data[0] >> 2;
		break;
	}

	kaBitMsg msg;
	msg.InitRead(data + 1, static_cast<int>(size - 1));
	try {
		server.ConnectionlessMessage(from, msg);
	} catch (const FuzzError &) {
	}
	return 0;
}
