// The remote console client's replies while an rcon2 request runs: whatever challenge responses,
// completions and prints arrive, the client never reads outside its buffers, never crashes, and
// a datagram from another port never changes the request.
//
// Input: a sequence of packets, each one length byte, one kind byte (bits 0-1: challenge response,
// completion, print, or the challenge response the client expects with the body's first bytes as
// its salt; bit 2: sent from another port; bits 3-7: tenths of a second that pass before it), then
// that many body bytes after the command name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/Rcon2.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

constexpr uint16_t PEER_PORT = 9; // discard: the client's own sends go nowhere
int fuzzNow = 1000000;

int FuzzClock() {
	return fuzzNow;
}

bool FixedRandom(void *buffer, size_t length) {
	for (size_t i = 0; i < length; i++) {
		static_cast<uint8_t *>(buffer)[i] = static_cast<uint8_t>(0x40 + i);
	}
	return true;
}

kaAsyncClient &Client() {
	static std::unique_ptr<kaAsyncClient> client = std::make_unique<kaAsyncClient>();
	return *client;
}

netadr_t Peer(bool otherPort) {
	// 127.0.0.1 as the platform reports it: a loopback address.
	netadr_t adr = {};
	adr.type = NA_LOOPBACK;
	adr.ip[0] = 127;
	adr.ip[3] = 1;
	adr.port = otherPort ? PEER_PORT + 1 : PEER_PORT;
	return adr;
}

void Deliver(kaAsyncClient &client, const netadr_t &from, const char *name, const uint8_t *body, size_t size) {
	uint8_t packet[512];
	kaBitMsg msg;
	msg.InitWrite(packet, sizeof(packet));
	msg.WriteShort(-1);
	msg.WriteString(name);
	msg.WriteData(body, static_cast<int>(size));
	kaBitMsg read;
	read.InitRead(packet, msg.GetSize());
	read.ReadShort();
	client.ConnectionlessMessage(from, read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	kaAsyncClient &client = Client();
	static bool started = false;
	if (!started) {
		started = true;
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarString("net_ip", "127.0.0.1");
		cvarSystem->SetCVarString("net_enableIPv6", "0");
		cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", "127.0.0.1:9");
		cvarSystem->SetCVarString("net_clientRemoteConsolePassword", "twelve bytes");
		kaAsyncClient::milliseconds = FuzzClock;
		kaAsyncClient::secureRandom = FixedRandom;
	}
	static const char *const COMMAND = "echo fuzz";
	// The clock runs for the whole session and may wrap, as the real one does.
	fuzzNow = static_cast<int>(static_cast<uint32_t>(fuzzNow) + 20000u);
	client.realTime = fuzzNow;
	Guarded([&] { client.RemoteConsole(COMMAND); });
	if (!client.IsRemoteConsolePeer(Peer(false))) {
		return 0; // no port on this machine
	}

	size_t at = 0;
	while (at + 2 <= size) {
		const size_t length = data[at];
		const uint8_t kind = data[at + 1];
		at += 2;
		const size_t bodySize = length < size - at ? length : size - at;
		const uint8_t *body = data + at;
		at += bodySize;

		fuzzNow = static_cast<int>(static_cast<uint32_t>(fuzzNow) + static_cast<uint32_t>(kind >> 3) * 100u);
		client.realTime = fuzzNow;
		Guarded([&] { client.UpdateRemoteConsoleRequest(); });

		const bool otherPort = (kind & 4) != 0;
		const bool runningBefore = client.IsRemoteConsolePeer(Peer(false));
		Guarded([&] {
			switch (kind & 3) {
			case 0:
				Deliver(client, Peer(otherPort), "rcon2ChallengeResponse", body, bodySize);
				break;
			case 1:
				Deliver(client, Peer(otherPort), "rcon2Complete", body, bodySize);
				break;
			case 2:
				Deliver(client, Peer(otherPort), "print", body, bodySize);
				break;
			default: {
				// The answer a real server would give, so the proof and completion paths are reached.
				uint8_t reply[101] = {kaRcon2::VERSION};
				FixedRandom(reply + 1, 16);
				memcpy(reply + 33, body, bodySize < 16 ? bodySize : 16);
				const int32_t iterations = kaRcon2::ITERATIONS;
				for (int i = 0; i < 4; i++) {
					reply[49 + i] = static_cast<uint8_t>(iterations >> (8 * i));
				}
				kaRcon2::HashRequest(COMMAND, reply + 69);
				Deliver(client, Peer(otherPort), "rcon2ChallengeResponse", reply, sizeof(reply));
				break;
			}
			}
		});
		if (otherPort) {
			Check(client.IsRemoteConsolePeer(Peer(false)) == runningBefore);
		}
	}
	Guarded([&] { client.ClearRemoteConsoleRequest(); });
	return 0;
}
