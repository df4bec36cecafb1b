// What a connected client sends inside its channel: whatever the reliable and unreliable bytes,
// the server's handling of them (game instances, entering, user commands, pings, voice, user
// information, game messages, disconnects) never reads or writes outside its buffers and never
// crashes, and the slot stays within its tables.
//
// Input: byte 0 chooses the slot's state (bit 0: in the game, else connected) and the path (bit 1:
// the unreliable bytes go straight to the handler, else both parts travel in a real channel
// datagram); byte 1 (low 4 bits) is the number of reliable messages, each a length byte and its
// bytes; the rest is the unreliable message. The server's game instance is 0.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/MsgChannelTag.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/Lib.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

constexpr int CLIENT_ID = 0x2B2B;
constexpr uint32_t TAG_SEED = 0x0BADC0DEu;

kaAsyncServer &Server() {
	static std::unique_ptr<kaAsyncServer> server = std::make_unique<kaAsyncServer>();
	return *server;
}

kaMsgChannel &ClientChannel() {
	static std::unique_ptr<kaMsgChannel> channel = std::make_unique<kaMsgChannel>();
	return *channel;
}

netadr_t ClientAddress() {
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = 203;
	adr.ip[3] = 9;
	adr.port = 27000;
	return adr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 2 || size > MAX_MESSAGE_SIZE) {
		return 0;
	}
	static bool registered = false;
	if (!registered) {
		registered = true;
		kaCVar::RegisterStaticVars();
		// The channel's queues copy with the library's processor.
		kaLib::Init();
	}
	kaAsyncServer &server = Server();
	server.active = true;
	server.gameInitId = 0;
	server.realTime += 7;
	server.serverTime += 7;

	const netadr_t from = ClientAddress();
	serverClient_s &client = server.clients[0];
	client.channel.Init(from, CLIENT_ID, TAG_SEED);
	server.InitClient(0, CLIENT_ID, 0);
	client.state = (data[0] & 1) != 0 ? SCS_INGAME : SCS_CONNECTED;
	const bool direct = (data[0] & 2) != 0;

	size_t at = 2;
	kaMsgChannel &channel = ClientChannel();
	netadr_t serverAdr = {};
	serverAdr.type = NA_IP;
	serverAdr.ip[0] = 127;
	serverAdr.ip[3] = 1;
	serverAdr.port = 28004;
	channel.Init(serverAdr, CLIENT_ID, TAG_SEED);
	const int numReliable = data[1] & 15;
	for (int r = 0; r < numReliable && at < size; r++) {
		const size_t length = data[at++];
		if (length > size - at) {
			break;
		}
		uint8_t buffer[256];
		kaBitMsg reliable;
		reliable.InitWrite(buffer, sizeof(buffer));
		reliable.WriteData(data + at, static_cast<int>(length));
		at += length;
		channel.SendReliableMessage(reliable);
	}

	kaBitMsg unreliable;
	unreliable.InitRead(data + at, static_cast<int>(size - at));
	try {
		if (direct) {
			server.ProcessUnreliableClientMessage(0, unreliable);
		} else {
			// The datagram the client's channel would send, without a socket between.
			static uint8_t packet[MAX_MESSAGE_SIZE];
			kaBitMsg datagram;
			datagram.InitWrite(packet, sizeof(packet));
			datagram.WriteShort(CLIENT_ID);
			datagram.WriteLong(1);
			datagram.WriteUShort(MsgChannel_ConnectionTag(TAG_SEED, 1));
			if (channel.WriteMessageData(datagram, unreliable) &&
			    datagram.GetSize() <= kaMsgChannel::MAX_UNFRAGMENTED_DATAGRAM) {
				datagram.BeginReading();
				server.ProcessMessage(from, datagram);
			}
		}
	} catch (const FuzzError &) {
	}
	Check(client.state >= SCS_FREE && client.state <= SCS_INGAME);
	Check(client.voiceCount >= 0 && client.voiceCount <= MAX_VOICE_PACKETS);
	Check(client.gameMessageTokens >= 0 && client.gameMessageTokens <= 120);
	server.FlushVoiceMessages();
	return 0;
}
