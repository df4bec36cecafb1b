// The master's "servers" and "serversExt" replies over arbitrary bytes: the client never reads
// outside the datagram, adds no more addresses than the entries the bytes can hold, keeps the
// browser's address list within its bound, and takes nothing from a sender that is not the master.
//
// Input: a sequence of datagrams, each one flags byte (bit 0: "serversExt" instead of "servers";
// bit 1: sent from another host; bit 2: reached through the connectionless dispatch instead of
// the handler directly), two length bytes (little-endian), then that many body bytes after the
// command name.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/browser/ServerScan.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"

struct ServerScanTestAccess {
	static int Addresses(const kaServerScan &scan) { return scan.netServers.Num(); }
};

namespace {

constexpr uint16_t MASTER_PORT = 27650;

int FuzzClock() {
	return 1000;
}

netadr_t Sender(bool otherHost) {
	netadr_t adr = {};
	adr.type = NA_IP;
	adr.ip[0] = 127;
	adr.ip[3] = otherHost ? 2 : 1;
	adr.port = MASTER_PORT;
	return adr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	kaAsyncClient &client = kaAsyncNetwork::client;
	static bool started = false;
	if (!started) {
		started = true;
		kaCVar::RegisterStaticVars();
		kaAsyncClient::milliseconds = FuzzClock;
		kaAsyncNetwork::masters[0] = kaAsyncNetwork::master_t();
		kaAsyncNetwork::masters[0].var = &net_master0;
		net_master0.SetString("127.0.0.1:27650");
	}
	kaServerScan &list = client.serverList;
	Guarded([&] { list.Clear(); });

	static uint8_t packet[MAX_MESSAGE_SIZE];
	size_t at = 0;
	while (at + 3 <= size) {
		const uint8_t flags = data[at];
		const size_t length = data[at + 1] | (data[at + 2] << 8);
		at += 3;
		const size_t available = length < size - at ? length : size - at;
		const uint8_t *body = data + at;
		at += available;

		const bool extended = (flags & 1) != 0;
		const bool otherHost = (flags & 2) != 0;
		const char *name = extended ? "serversExt" : "servers";
		kaBitMsg msg;
		msg.InitWrite(packet, sizeof(packet));
		msg.WriteShort(-1);
		msg.WriteString(name);
		const int head = msg.GetSize();
		const size_t room = sizeof(packet) - static_cast<size_t>(head);
		const int written = static_cast<int>(available < room ? available : room);
		msg.WriteData(body, written);

		kaBitMsg read;
		read.InitRead(packet, msg.GetSize());
		read.ReadShort();
		const int before = ServerScanTestAccess::Addresses(list);
		Guarded([&] {
			if ((flags & 4) != 0) {
				client.ConnectionlessMessage(Sender(otherHost), read);
				return;
			}
			char command[32];
			read.ReadString(command, sizeof(command));
			if (extended) {
				client.ProcessServersListExtMessage(Sender(otherHost), read);
			} else {
				client.ProcessServersListMessage(Sender(otherHost), read);
			}
		});
		const int added = ServerScanTestAccess::Addresses(list) - before;
		Check(added >= 0);
		Check(ServerScanTestAccess::Addresses(list) <= kaServerScan::MAX_SERVERS);
		Check(!read.IsReadOverflowed());
		if (otherHost) {
			Check(added == 0);
		}
		// The smallest entry is six bytes, or seven with its marker.
		Check(added <= written / (extended ? 7 : 6));
	}
	Guarded([&] { list.Clear(); });
	return 0;
}
