// Datagrams from anybody reaching the network client, in every state of a connection: whatever the
// bytes, the client never reads or writes outside its buffers and never crashes.
//
// Input: one byte (bits 0-1: the state, challenging, connecting, connected or in game; bit 2: sent
// from the server's address rather than a stranger's; bit 3: handed to the unreliable message reader
// as if the channel had accepted it), then the datagram.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/Lib.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

void NoMapChange() {}

const int states[4] = {CS_CHALLENGING, CS_CONNECTING, CS_CONNECTED, CS_INGAME};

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
		// The channel's queues copy with the library's processor.
		kaLib::Init();
		kaAsyncClient::executeMapChange = NoMapChange;
	}
	kaAsyncClient &client = kaAsyncNetwork::client;
	netadr_t server = {};
	server.type = NA_IP;
	server.ip[0] = 10;
	server.ip[3] = 1;
	server.port = 28004;
	netadr_t stranger = server;
	stranger.ip[3] = 2;

	client.active = true;
	client.clientState = states[data[0] & 3];
	client.serverAddress = server;
	client.clientNum = 0;
	client.gameInitId = client.clientState >= CS_CONNECTED ? 1 : -1;
	client.clientTime += 16;
	if (client.clientState >= CS_CONNECTED && client.channel.GetRemoteAddress().type != NA_IP) {
		client.channel.Init(server, 1, 0x5678);
	}

	kaBitMsg msg;
	msg.InitRead(data + 1, static_cast<int>(size - 1));
	try {
		if ((data[0] & 8) != 0) {
			client.ProcessUnreliableServerMessage(msg);
		} else {
			client.ProcessMessage((data[0] & 4) != 0 ? server : stranger, msg);
		}
	} catch (const FuzzError &) {
	}
	return 0;
}
