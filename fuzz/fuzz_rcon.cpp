// The three remote-console requests on a running server with a password set: whatever the bytes,
// the challenge table, the throttle and the proof check never read or write outside their
// buffers and never crash, and no request runs a command without the password.
//
// Input: one byte choosing the request (bits 0-1: "rcon", "rcon2Challenge", "rcon2", or "rcon2"
// after a challenge the target obtains itself for the sender, so the command and proof checks
// are reached; bits 2-7: the sender's last address byte), then the body after the name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/Rcon2.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

kaAsyncServer &Server() {
	static std::unique_ptr<kaAsyncServer> server = std::make_unique<kaAsyncServer>();
	return *server;
}

void Deliver(kaAsyncServer &server, const netadr_t &from, const char *name, const uint8_t *body, size_t size) {
	uint8_t packet[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(packet, sizeof(packet));
	msg.WriteShort(-1);
	msg.WriteString(name);
	msg.WriteData(body, static_cast<int>(size));
	if (msg.IsOverflowed()) {
		return;
	}
	kaBitMsg read;
	read.InitRead(packet, msg.GetSize());
	read.ReadShort();
	Check(!server.ConnectionlessMessage(from, read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 1 || size > MAX_MESSAGE_SIZE - 64) {
		return 0;
	}
	kaAsyncServer &server = Server();
	static bool started = false;
	if (!started) {
		started = true;
		kaCVar::RegisterStaticVars();
		// Derived once: the verifier stays cached while the password does not change.
		net_serverRemoteConsolePassword.SetString("a long password no input can guess 7f3c9a");
		net_serverAllowLegacyRcon.SetBool(true);
		server.active = true;
		Check(server.RefreshRcon2Verifier());
	}
	// Far enough apart that the throttle lets most requests reach their checks.
	server.realTime += 601;

	netadr_t from = {};
	from.type = NA_IP;
	from.ip[0] = 203;
	from.ip[3] = data[0] >> 2;
	from.port = 27000;
	const uint8_t *body = data + 1;
	const size_t bodySize = size - 1;

	try {
		switch (data[0] & 3) {
		case 0:
			Deliver(server, from, "rcon", body, bodySize);
			break;
		case 1:
			Deliver(server, from, "rcon2Challenge", body, bodySize);
			break;
		case 2:
			Deliver(server, from, "rcon2", body, bodySize);
			break;
		default: {
			// A challenge for whatever command the body holds, then the body as that command and
			// its proof behind the real nonces.
			uint8_t request[49] = {kaRcon2::VERSION};
			for (int i = 0; i < 16; i++) {
				request[1 + i] = static_cast<uint8_t>(i + data[0]);
			}
			char command[1024];
			size_t length = 0;
			while (length < bodySize && length < sizeof(command) - 1 && body[length] != 0) {
				command[length] = static_cast<char>(body[length]);
				length++;
			}
			command[length] = '\0';
			kaRcon2::HashRequest(command, request + 17);
			Deliver(server, from, "rcon2Challenge", request, sizeof(request));
			for (const rcon2Challenge_s &c : server.rcon2Challenges) {
				if (!c.inUse || memcmp(c.clientNonce, request + 1, 16) != 0 || c.address.ip[3] != from.ip[3]) {
					continue;
				}
				uint8_t proof[MAX_MESSAGE_SIZE];
				proof[0] = kaRcon2::VERSION;
				memcpy(proof + 1, c.clientNonce, 16);
				memcpy(proof + 17, c.serverNonce, 16);
				memcpy(proof + 33, body, bodySize);
				Deliver(server, from, "rcon2", proof, 33 + bodySize);
				break;
			}
			break;
		}
		}
	} catch (const FuzzError &) {
	}
	return 0;
}
