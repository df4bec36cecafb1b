// The remote console client of one dedicated program against the server of another, on loopback.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Runs two dedicated programs against each other on loopback: the fixture brings up a server with
// a loaded map, and the tests start a second program whose command line carries one rcon command,
// then judge the exchange by what the programs print. The order matters, since the server must
// report its map ready before a client is started. The last test puts a recording proxy between
// the two and turns its printed hex lines back into datagrams, which it searches for the password
// in several encodings.
const char *const GOOD_PASSWORD = "rconpass1234";

// Reading the bytes as unsigned char keeps the table index in 0..15: 0xff gives 15 twice and so
// "ff", where a signed char could index before the table. The caller passes the digits, so one
// routine serves both letter cases.
std::string Hex(const std::string &bytes, const char *digits) {
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// Packs up to three bytes into the top of a 24-bit group and reads it back six bits at a time,
// with '=' for the places no input byte reaches. For "hi", n is 2 and the group is 0x686900; its
// first three sextets, 26, 6 and 36, give "aGk", and k = 3 exceeds n and adds the '='.
std::string Base64(const std::string &bytes) {
	static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	for (size_t i = 0; i < bytes.size(); i += 3) {
		uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
		const size_t n = std::min<size_t>(3, bytes.size() - i);
		if (n > 1) {
			group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
		}
		if (n > 2) {
			group |= static_cast<unsigned char>(bytes[i + 2]);
		}
		for (size_t k = 0; k < 4; k++) {
			out += k <= n ? table[(group >> (18 - 6 * k)) & 63] : '=';
		}
	}
	return out;
}

std::string Lower(std::string text) {
	for (char &c : text) {
		// tolower is undefined for negative values other than EOF, and datagrams hold bytes such
		// as 0xff, hence the cast.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

// A datagram the proxy recorded: its direction and its bytes.
struct Recorded {
	std::string direction;
	std::string bytes;
};

// Picks the datagrams out of the proxy's whole output. Lines whose first word is neither "up" nor
// "down", such as the "listening" line, are passed over; "up ffff72" becomes direction "up" with
// the bytes ff ff 72.
std::vector<Recorded> ParseProxyRecord(const std::string &text) {
	std::vector<Recorded> datagrams;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			end = text.size();
		}
		const std::string line = text.substr(at, end - at);
		// When the last line has no newline, end is the text's size, so this steps past it and
		// ends the loop.
		at = end + 1;
		const size_t space = line.find(' ');
		if (space == std::string::npos || (line.compare(0, space, "up") != 0 && line.compare(0, space, "down") != 0)) {
			continue;
		}
		Recorded datagram{line.substr(0, space), ""};
		for (size_t i = space + 1; i + 1 < line.size(); i += 2) {
			datagram.bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
		}
		datagrams.push_back(datagram);
	}
	return datagrams;
}

// The command name of a connectionless datagram, or empty.
std::string CommandOf(const std::string &bytes) {
	if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
	    static_cast<unsigned char>(bytes[1]) != 0xFF) {
		return "";
	}
	// The name ends at its NUL, or with the datagram when there is none. Returning the whole name
	// is what lets a caller tell "rcon" from "rcon2".
	const size_t end = bytes.find('\0', 2);
	return bytes.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

class NetRconClientProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		port = FreeUdpPort();
		ASSERT_TRUE(server.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", serverSave.Path(), "+set",
		                          "net_master0", "", "+set", "net_port", std::to_string(port), "+set",
		                          "net_serverRemoteConsolePassword", GOOD_PASSWORD}));
		ASSERT_TRUE(server.WaitFor("--- Common Initialization Complete ---")) << server.out;
		server.Type("spawnServer demo");
		ASSERT_TRUE(server.WaitFor("Dedicated map ready")) << server.out;
	}

	// A second dedicated program that runs one remote command from its command line.
	bool StartClient(DedServer &client, const std::string &address, const std::string &password,
	                 const std::string &command) {
		// The client gets a free port of its own, since the server already occupies the fixture's
		// port on the same machine.
		return client.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", clientSave.Path(), "+set",
		                     "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort()), "+set",
		                     "net_clientRemoteConsoleAddress", address, "+set", "net_clientRemoteConsolePassword",
		                     password, "+rcon", command});
	}

	int port = 0;
	// Members are destroyed in reverse order, so the server object goes before the directory it
	// was given as its save path.
	ScopedTempDir serverSave{"net_rcon_client_server"};
	ScopedTempDir clientSave{"net_rcon_client"};
	DedServer server;
};

TEST_F(NetRconClientProcessTest, RunsACommandOverIPv4AndIPv6) {
	// The brackets keep the colons of the IPv6 address apart from the one before the port. Each
	// pass has a new client, so its output belongs to one address alone.
	for (const std::string &host : {std::string("127.0.0.1"), std::string("[::1]")}) {
		DedServer client;
		ASSERT_TRUE(StartClient(client, host + ":" + std::to_string(port), GOOD_PASSWORD, "echo hi"));
		// The leading newline asks for "hi" at the start of a line, so an echoed "echo hi" would
		// not count as the answer.
		EXPECT_TRUE(client.WaitFor("\nhi")) << host << "\n" << client.out;
		EXPECT_EQ(client.out.find("timed out"), std::string::npos) << client.out;
		EXPECT_EQ(client.out.find(GOOD_PASSWORD), std::string::npos) << client.out;
	}
	EXPECT_TRUE(server.WaitFor("authenticated remote console command accepted from", 2)) << server.out;
}

TEST_F(NetRconClientProcessTest, AWrongPasswordIsRefused) {
	DedServer client;
	// At 16 bytes this password is past the 12-byte minimum, so the refusal is about its content
	// and not its length.
	ASSERT_TRUE(StartClient(client, "127.0.0.1:" + std::to_string(port), "not the password", "echo hi"));
	// No language data names the key, so it is printed as it came.
	EXPECT_TRUE(client.WaitFor("#str_04847\n")) << client.out;
	EXPECT_EQ(client.out.find("\nhi"), std::string::npos) << client.out;
}

TEST_F(NetRconClientProcessTest, AShortPasswordSendsNothing) {
	int listenPort = 0;
	// Non-blocking, so that the recv below returns at once when nothing has arrived instead of
	// hanging the test.
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	ASSERT_GE(fd, 0);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(local);
	// The port is still zero here, which lets the system choose a free one; getsockname then reads
	// it back for the client's address.
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length), 0);
	listenPort = ntohs(local.sin_port);

	DedServer client;
	// "elevenbytes" is 11 bytes, one short of the minimum.
	ASSERT_TRUE(StartClient(client, "127.0.0.1:" + std::to_string(listenPort), "elevenbytes", "echo hi"));
	EXPECT_TRUE(client.WaitFor("rcon2 requires a password of at least 12 bytes.\n")) << client.out;
	// The request would have left while the command ran, long before this echo.
	ASSERT_TRUE(client.Run("echo done"));
	char buffer[64];
	// A negative result means the queue is empty; even a zero-length datagram would return 0 and
	// fail this.
	EXPECT_LT(recv(fd, buffer, sizeof(buffer), 0), 0);
	close(fd);
}

TEST_F(NetRconClientProcessTest, APasswordNeverCrossesTheWire) {
	DedServer proxy;
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net/udp_proxy.py";
	ASSERT_TRUE(proxy.StartProgram("/usr/bin/python3", {script, "127.0.0.1", std::to_string(port)}));
	ASSERT_TRUE(proxy.WaitFor("listening ")) << proxy.out;
	// Waiting for the line's end as well lets the port number arrive whole before it is parsed.
	ASSERT_TRUE(proxy.WaitFor("\n")) << proxy.out;
	// The 10 is the length of "listening "; stoi stops at the newline after the digits.
	const int proxyPort = std::stoi(proxy.out.substr(proxy.out.find("listening ") + 10));

	DedServer client;
	ASSERT_TRUE(StartClient(client, "127.0.0.1:" + std::to_string(proxyPort), GOOD_PASSWORD, "echo hi"));
	EXPECT_TRUE(client.WaitFor("\nhi")) << client.out;
	// The completion is recorded before it is passed on, so by now every datagram is in.
	ASSERT_TRUE(proxy.WaitFor("down " + Hex("\xff\xffrcon2Complete", "0123456789abcdef"))) << proxy.out;
	const std::vector<Recorded> datagrams = ParseProxyRecord(proxy.out);

	const std::string password = GOOD_PASSWORD;
	// Little-endian UTF-16 of an ASCII text is each byte followed by a zero byte.
	std::string utf16;
	for (char c : password) {
		utf16 += c;
		utf16 += '\0';
	}
	const std::vector<std::pair<const char *, std::string>> encodings = {
	    {"raw", password},
	    {"lower hex", Hex(password, "0123456789abcdef")},
	    {"upper hex", Hex(password, "0123456789ABCDEF")},
	    {"base64", Base64(password)},
	    {"UTF-16", utf16},
	};
	std::vector<std::pair<std::string, std::string>> commands;
	for (const Recorded &datagram : datagrams) {
		// Added before the checks, so that their failure messages can name the datagram through
		// commands.back().
		commands.emplace_back(datagram.direction, CommandOf(datagram.bytes));
		for (const auto &[name, encoded] : encodings) {
			EXPECT_EQ(datagram.bytes.find(encoded), std::string::npos) << name << " in " << commands.back().second;
			EXPECT_EQ(Lower(datagram.bytes).find(Lower(encoded)), std::string::npos)
			    << name << " (any case) in " << commands.back().second;
		}
	}
	// The exchange really went through the proxy, in its order.
	const std::vector<std::pair<std::string, std::string>> exchange = {{"up", "rcon2Challenge"},
	                                                                   {"down", "rcon2ChallengeResponse"},
	                                                                   {"up", "rcon2"},
	                                                                   {"down", "rcon2Complete"}};
	// Looks for the four steps as an ordered subsequence: next moves on when the awaited step
	// turns up, and other or repeated datagrams in between are skipped. A step out of order leaves
	// next below 4.
	size_t next = 0;
	for (const auto &command : commands) {
		if (next < exchange.size() && command == exchange[next]) {
			next++;
		}
	}
	EXPECT_EQ(next, exchange.size()) << proxy.out;
	for (const auto &command : commands) {
		EXPECT_NE(command.second, "rcon") << "a legacy request carries the password in the clear";
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
