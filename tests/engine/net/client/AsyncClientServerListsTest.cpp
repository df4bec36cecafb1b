// The client's exchange with the master server over loopback: the two requests byte for byte, the
// "servers" and "serversExt" replies and what the browser is told to query, lists from others, and
// the info request to one server.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

int clientNow = 0;
int ClientClock() {
	return clientNow;
}

using Peer = UdpPeer;

std::string Entry4(int a, int b, int c, int d) {
	return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}
std::string PortLsbFirst(int port) {
	return std::string{static_cast<char>(port & 0xFF), static_cast<char>(port >> 8)};
}
std::string PortMsbFirst(int port) {
	return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

class ServerListsTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedClock = kaAsyncClient::milliseconds;
		kaAsyncClient::milliseconds = ClientClock;
		clientNow = 50000;
		savedMaster = kaAsyncNetwork::masters[0];
		savedMasterText = net_master0.GetString();
		savedLAN = net_LANServer.GetBool();
		// No favourites file: the requests go out alone.
		savedFileSystem = fileSystem;
		fileSystem = nullptr;
		ASSERT_GE(master.fd, 0);
		kaAsyncNetwork::masters[0] = kaAsyncNetwork::master_t();
		kaAsyncNetwork::masters[0].var = &net_master0;
		net_master0.SetString(("127.0.0.1:" + std::to_string(master.port)).c_str());
		ASSERT_TRUE(client->InitPort());
		Common().developer = true;
	}
	void TearDown() override {
		client->ClosePort();
		client->serverList.Clear();
		net_master0.SetString(savedMasterText.c_str());
		kaAsyncNetwork::masters[0] = savedMaster;
		net_LANServer.SetBool(savedLAN);
		fileSystem = savedFileSystem;
		kaAsyncClient::milliseconds = savedClock;
	}

	// Hands every datagram waiting on the client's port to its connectionless dispatch.
	void Deliver() {
		uint8_t buffer[MAX_MESSAGE_SIZE];
		netadr_t from;
		int size = 0;
		for (int tries = 0; tries < 200; tries++) {
			if (!client->clientPort.GetPacketBlocking(from, buffer, size, sizeof(buffer), 20)) {
				return;
			}
			kaBitMsg msg;
			msg.InitRead(buffer, size);
			msg.SetSize(size);
			ASSERT_EQ(msg.ReadShort(), -1);
			client->ConnectionlessMessage(from, msg);
		}
	}
	// Sends a reply to the client from the master (or another socket) and lets it read it.
	void Reply(const Peer &from, const char *command, const std::string &body) {
		Common().Clear();
		from.SendTo(client->clientPort.GetPort(), Packet(command, body));
		Deliver();
	}
	// What the browser queried after the replies: the getInfo datagrams that reached each peer.
	bool ScanQueries() {
		if (client->serverList.GetState() != kaServerScan::NET_SCAN) {
			return false;
		}
		for (int i = 0; i < 4; i++) {
			clientNow += 10;
			client->serverList.RunFrame();
		}
		return true;
	}
	static int InfoRequests(const Peer &peer) {
		int n = 0;
		for (const std::string &packet : peer.Drain()) {
			n += packet.compare(0, 10, Packet("getInfo", "")) == 0 ? 1 : 0;
		}
		return n;
	}

	ScopedConsoleSystems consoleSystems;
	Peer master;
	kaAsyncClient *client = &kaAsyncNetwork::client;
	kaAsyncClient::milliseconds_t savedClock = nullptr;
	kaAsyncNetwork::master_t savedMaster;
	std::string savedMasterText;
	bool savedLAN = false;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ServerListsTest, RequestsTheListTwiceWithProtocolGameAndPaddedFilters) {
	cvarSystem->SetCVarString("fs_game", "mymod");
	net_LANServer.SetBool(true);
	client->GetNETServers();
	cvarSystem->SetCVarString("fs_game", "");

	EXPECT_FALSE(net_LANServer.GetBool());
	std::vector<std::string> packets;
	// A loaded machine may deliver loopback datagrams late: the wait ends as soon as they came.
	for (int i = 0; i < 30000 && packets.size() < 2; i++) {
		for (std::string &p : master.Drain()) {
			packets.push_back(p);
		}
		usleep(1000);
	}
	const std::string fields = Le32(0x2002a) + Str("mymod") + std::string(1, '\0');
	ASSERT_EQ(packets.size(), 2u);
	EXPECT_EQ(packets[0], Packet("getServers", fields));
	EXPECT_EQ(packets[1], Packet("getServersExt", fields));
}

TEST_F(ServerListsTest, NoMasterAddressSendsNothing) {
	net_master0.SetString("");
	client->GetNETServers();
	usleep(20000);
	EXPECT_TRUE(master.Drain().empty());
}

TEST_F(ServerListsTest, ServersListReadsPortsLeastSignificantFirstAndReportsTrailingBytes) {
	Peer a, b;
	client->GetNETServers();
	master.Drain();
	// Two entries and one stray byte: 13 bytes after the command.
	const std::string body =
	    Entry4(127, 0, 0, 1) + PortLsbFirst(a.port) + Entry4(127, 0, 0, 1) + PortLsbFirst(b.port) + "\x07";
	ASSERT_EQ(body.size(), 13u);
	Reply(master, "servers", body);
	EXPECT_NE(Common().Output().find("received a malformed server list from 127.0.0.1:" + std::to_string(master.port) +
	                                 " - trailing address data ignored\n"),
	          std::string::npos)
	    << Common().Output();
	ASSERT_TRUE(ScanQueries());
	EXPECT_EQ(InfoRequests(a), 1);
	EXPECT_EQ(InfoRequests(b), 1);
}

TEST_F(ServerListsTest, ExtendedListReadsPortsMostSignificantFirstWithOrWithoutEnd) {
	for (const bool withEnd : {true, false}) {
		SCOPED_TRACE(withEnd ? "with E" : "without E");
		Peer a, zeroPort;
		client->GetNETServers();
		master.Drain();
		std::string body = "\\" + Entry4(127, 0, 0, 1) + PortMsbFirst(a.port);
		body += "\\" + Entry4(127, 0, 0, 1) + PortMsbFirst(0);
		body += "/" + std::string(16, '\0') + PortMsbFirst(zeroPort.port);
		// ::1 is listed, but this client's port is IPv4 only, so its query is not seen here.
		body += "/" + std::string(15, '\0') + "\x01" + PortMsbFirst(a.port);
		if (withEnd) {
			// Whatever follows the end is not read.
			body += "E\\" + Entry4(127, 0, 0, 1) + PortMsbFirst(zeroPort.port);
		}
		Reply(master, "serversExt", body);
		EXPECT_EQ(Common().Output().find("malformed"), std::string::npos) << Common().Output();
		ASSERT_TRUE(ScanQueries());
		EXPECT_EQ(InfoRequests(a), 1);
		EXPECT_EQ(InfoRequests(zeroPort), 0);
	}
}

TEST_F(ServerListsTest, MalformedExtendedListKeepsWhatCameBefore) {
	struct Case {
		const char *name;
		std::string tail;
	} cases[] = {
	    {"unknown marker", "X"},
	    {"short IPv4 entry", "\\" + Entry4(10, 0, 0, 1)},
	    {"short IPv6 entry", "/" + std::string(17, '\x01')},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Peer a;
		client->GetNETServers();
		master.Drain();
		Reply(master, "serversExt", "\\" + Entry4(127, 0, 0, 1) + PortMsbFirst(a.port) + c.tail);
		EXPECT_NE(Common().Output().find("received a malformed extended server list from 127.0.0.1:" +
		                                 std::to_string(master.port) + " - trailing address data ignored\n"),
		          std::string::npos)
		    << Common().Output();
		ASSERT_TRUE(ScanQueries());
		EXPECT_EQ(InfoRequests(a), 1);
	}
}

TEST_F(ServerListsTest, ListsFromAnotherAddressAreIgnored) {
	Peer stranger, a;
	client->GetNETServers();
	master.Drain();
	// Through the dispatch: another port of the same host is not the master.
	Reply(stranger, "servers", Entry4(127, 0, 0, 1) + PortLsbFirst(a.port));
	Reply(stranger, "serversExt", "\\" + Entry4(127, 0, 0, 1) + PortMsbFirst(a.port));
	// Straight to the readers: another host is refused with a message.
	kaBitMsg msg;
	const std::string body = Entry4(127, 0, 0, 1) + PortLsbFirst(a.port);
	msg.InitRead(reinterpret_cast<const uint8_t *>(body.data()), static_cast<int>(body.size()));
	msg.SetSize(static_cast<int>(body.size()));
	Common().Clear();
	client->ProcessServersListMessage(MakeIPv4(203, 0, 113, 7, static_cast<uint16_t>(master.port)), msg);
	msg.BeginReading();
	client->ProcessServersListExtMessage(MakeIPv4(203, 0, 113, 7, static_cast<uint16_t>(master.port)), msg);
	const std::string from = "203.0.113.7:" + std::to_string(master.port);
	EXPECT_NE(Common().Output().find("received a server list from " + from + " - not a valid master\n"),
	          std::string::npos);
	EXPECT_NE(Common().Output().find("received an extended server list from " + from + " - not a valid master\n"),
	          std::string::npos);
	ASSERT_TRUE(ScanQueries());
	EXPECT_EQ(InfoRequests(a), 0);
}

TEST_F(ServerListsTest, InfoRequestByTextCarriesTheChallenge) {
	Peer server;
	client->GetServerInfo(("127.0.0.1:" + std::to_string(server.port)).c_str());
	std::vector<std::string> got;
	for (int i = 0; i < 30000 && got.empty(); i++) {
		got = server.Drain();
		usleep(1000);
	}
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], Packet("getInfo", Le32(static_cast<uint32_t>(client->serverList.GetChallenge()))));

	Common().Clear();
	client->GetServerInfo("");
	EXPECT_NE(Common().Output().find("no server found\n"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
