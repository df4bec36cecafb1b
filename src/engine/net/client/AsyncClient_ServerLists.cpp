// The client's server lists: the master's internet list, the local network scan and info
// requests to one server.

#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

// Together with the count below this covers ports 28004 to 28011.
constexpr int LAN_SCAN_FIRST_PORT = 28004;
constexpr int LAN_SCAN_PORTS = 8;

// All nodes on the link: every server bound to the IPv6 wildcard hears it without joining a group.
constexpr uint8_t LAN_MULTICAST_IP6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Both master requests share this body and differ only in the command word.
void WriteMasterRequest(kaBitMsg &msg, const char *command) {
	msg.WriteShort(-1);
	msg.WriteString(command);
	msg.WriteLong(ASYNC_PROTOCOL_VERSION);
	msg.WriteString(cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_game") : "");
	// Three filter fields the master may use; this client asks for everything.
	msg.WriteBits(0, 2);
	msg.WriteBits(0, 2);
	msg.WriteBits(0, 2);
}

// Sent whether or not the port is open: the browser's scan opens it.
void SendMasterRequests(kaPort &port, const netadr_t &master) {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteMasterRequest(msg, "getServers");
	port.SendPacket(master, msg.GetReadData(), msg.GetSize());

	// InitWrite starts the message over, so the second request reuses the buffer of the first,
	// which has been handed to SendPacket by then.
	msg.InitWrite(buffer, sizeof(buffer));
	WriteMasterRequest(msg, "getServersExt");
	port.SendPacket(master, msg.GetReadData(), msg.GetSize());
}

// Compares the host with master 0 and leaves the port out. If that master's address cannot be
// obtained, the answer is false and the list is refused.
bool FromMaster(const netadr_t &from) {
	netadr_t master;
	return kaAsyncNetwork::GetMasterAddress(0, master) && Sys_CompareNetAdrBase(from, master);
}

} // namespace

// Restarts the internet list. Old entries go first, and NetScan has to run before the master
// requests because it opens the port they are sent through.
void kaAsyncClient::GetNETServers() {
	net_LANServer.SetBool(false);
	serverList.Clear();
	serverList.NetScan();
	serverList.StartServers(true);

	netadr_t master;
	// Without a master address the list is filled from the favourites alone.
	if (kaAsyncNetwork::GetMasterAddress(0, master)) {
		SendMasterRequests(clientPort, master);
	}
	// Favourites are queried whether or not a master answers.
	serverList.AddFavoriteServers();
}


void kaAsyncClient::GetLANServers() {
	if (!InitPort()) {
		return;
	}
	net_LANServer.SetBool(true);
	// Comes before GetChallenge below, so the packet carries the challenge as the scan setup
	// leaves it.
	serverList.SetupLANScan();

	// One message serves all sixteen packets, eight by broadcast and eight by multicast, since the
	// challenge is the same for each port.
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("getInfo");
	msg.WriteLong(serverList.GetChallenge());

	netadr_t broadcast = {};
	broadcast.type = NA_BROADCAST;
	// All address bits set is IPv4's limited broadcast, which stays on the local network.
	std::memset(broadcast.ip, 0xff, sizeof(broadcast.ip));
	for (int i = 0; i < LAN_SCAN_PORTS; i++) {
		broadcast.port = static_cast<uint16_t>(LAN_SCAN_FIRST_PORT + i);
		clientPort.SendPacket(broadcast, msg.GetReadData(), msg.GetSize());
	}

	// IPv6 has no broadcast, so the same ports are covered a second time through multicast.
	netadr_t multicast = {};
	multicast.type = NA_MULTICAST_IP6;
	std::memcpy(multicast.ip6, LAN_MULTICAST_IP6, sizeof(multicast.ip6));
	for (int i = 0; i < LAN_SCAN_PORTS; i++) {
		multicast.port = static_cast<uint16_t>(LAN_SCAN_FIRST_PORT + i);
		clientPort.SendPacket(multicast, msg.GetReadData(), msg.GetSize());
	}
}

void kaAsyncClient::GetServerInfo(const netadr_t &address) {
	if (!InitPort()) {
		return;
	}
	SendInfoRequest(address, serverList.GetChallenge());
}

// Without an address this picks the server the client is using, then a server running in this
// process, and otherwise gives up. A resolved address goes on to the overload above, which opens
// the port.
void kaAsyncClient::GetServerInfo(const char *address) {
	netadr_t adr;
	if (address == nullptr || address[0] == '\0') {
		if (active) {
			adr = serverAddress;
		} else if (kaAsyncNetwork::server.IsActive()) {
			// The local server prints its details directly, so no packet is sent.
			kaAsyncNetwork::server.PrintLocalServerInfo();
			return;
		} else {
			common->Printf("no server found\n");
			return;
		}
	} else if (!Sys_StringToNetAdr(address, &adr, true)) {
		common->Printf("Couldn't get server address for \"%s\"\n", address);
		return;
	}
	if (adr.port == 0) {
		adr.port = ASYNC_CLIENT_DEFAULT_SERVER_PORT;
	}
	GetServerInfo(adr);
}

void kaAsyncClient::ListServers() {
	for (int i = 0; i < serverList.Num(); i++) {
		const networkServer_t &server = serverList[i];
		// A server entry may lack a name; the null result is printed as an empty one.
		const kaKeyValue *name = server.serverInfo.FindKey("si_name");
		common->Printf("%3d: %s %dms (%s)\n", i, name != nullptr ? name->Value().c_str() : "", server.ping,
		               Sys_NetAdrToString(server.adr));
	}
}

// Parses the older list of fixed six-byte entries: four address bytes, then two port bytes.
void kaAsyncClient::ProcessServersListMessage(const netadr_t from, const kaBitMsg &msg) {
	if (!FromMaster(from)) {
		common->DPrintf("received a server list from %s - not a valid master\n", Sys_NetAdrToString(from));
		return;
	}
	// One to five leftover bytes cannot form an entry and fall through to the malformed message;
	// the entries before them stay in the list.
	while (msg.GetRemainingData() >= 6) {
		uint8_t entry[6];
		msg.ReadData(entry, sizeof(entry));
		// This older list carries its ports least significant byte first.
		const int port = entry[4] | (entry[5] << 8);
		char text[32];
		// The longest text is 21 characters plus the terminator, which fits. Port bytes 0x64 0x6D,
		// low byte first, print as 28004.
		std::snprintf(text, sizeof(text), "%i.%i.%i.%i:%i", entry[0], entry[1], entry[2], entry[3], port);
		serverList.AddServer(serverList.Num(), text);
	}
	if (msg.GetRemainingData() > 0) {
		common->DPrintf("received a malformed server list from %s - trailing address data ignored\n",
		                Sys_NetAdrToString(from));
	}
}

// Parses tagged entries: a backslash introduces an IPv4 address, a slash an IPv6 address, and E
// ends the list. Entries added before a malformed one are kept.
void kaAsyncClient::ProcessServersListExtMessage(const netadr_t from, const kaBitMsg &msg) {
	if (!FromMaster(from)) {
		common->DPrintf("received an extended server list from %s - not a valid master\n",
		                Sys_NetAdrToString(from));
		return;
	}
	while (msg.GetRemainingData() > 0) {
		const int marker = msg.ReadByte();
		// Tested only where a marker is due, so an address byte of the same value does not end the
		// list. Whatever follows the E is ignored.
		if (marker == 'E') {
			return;
		}
		// Lengths include the two port bytes. An unknown marker gives -1 and stops the parsing,
		// because without a length the next entry cannot be found.
		const int length = marker == '\\' ? 6 : marker == '/' ? 18 : -1;
		if (length < 0 || msg.GetRemainingData() < length) {
			common->DPrintf("received a malformed extended server list from %s - trailing address data ignored\n",
			                Sys_NetAdrToString(from));
			return;
		}
		uint8_t entry[18];
		msg.ReadData(entry, length);
		// Leaves 4 or 16, which is also the index of the port's high byte: 0x6D 0x64 reads as
		// 28004 here.
		const int addressLength = length - 2;
		// Ports in the extended list are in network order.
		const int port = (entry[addressLength] << 8) | entry[addressLength + 1];
		// No server can be reached at port 0. The entry has been read in full, so skipping it
		// keeps the next marker aligned.
		if (port == 0) {
			continue;
		}
		netadr_t adr = {};
		adr.port = static_cast<uint16_t>(port);
		if (marker == '\\') {
			adr.type = NA_IP;
			std::memcpy(adr.ip, entry, 4);
		} else {
			// All zeros is IPv6's unspecified address, which names no host.
			static const uint8_t unspecified[16] = {};
			if (std::memcmp(entry, unspecified, 16) == 0) {
				continue;
			}
			adr.type = NA_IP6;
			std::memcpy(adr.ip6, entry, 16);
		}
		serverList.AddServer(serverList.Num(), Sys_NetAdrToString(adr));
	}
}
