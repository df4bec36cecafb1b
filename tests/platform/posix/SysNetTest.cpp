// Address text against Python's ipaddress module and the resolver's hosts file; the UDP port
// against a Python peer on loopback.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Guards lookedUp, which getaddrinfo below fills on whichever thread calls it.
std::mutex lookedUpLock;
std::vector<std::string> lookedUp;

// Hands over the names recorded since the last call and leaves the list empty, so a test can drop
// older entries first and then check one step at a time.
std::vector<std::string> TakeLookedUpNames() {
	std::lock_guard<std::mutex> hold(lookedUpLock);
	std::vector<std::string> names;
	names.swap(lookedUp);
	return names;
}

} // namespace

// The engine's calls to the resolver pass through here on their way to the C library's, so a test
// sees which texts were sent to the name service; numeric-only parses are not lookups.
extern "C" int getaddrinfo(const char *__restrict name, const char *__restrict service,
                           const struct addrinfo *__restrict hints, struct addrinfo **__restrict result) {
	using getaddrinfo_t = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
	// RTLD_NEXT finds the next definition after this one in the search order. Calling getaddrinfo
	// by name here would only call this function again.
	static const getaddrinfo_t real = reinterpret_cast<getaddrinfo_t>(dlsym(RTLD_NEXT, "getaddrinfo"));
	// A null name has no text to record and could not be stored as a string. Null hints carry no
	// flags, so such a call counts as a lookup.
	if (name != nullptr && (hints == nullptr || (hints->ai_flags & AI_NUMERICHOST) == 0)) {
		std::lock_guard<std::mutex> hold(lookedUpLock);
		lookedUp.push_back(name);
	}
	return real(name, service, hints, result);
}

namespace {

netadr_t IPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 0) {
	netadr_t adr = {};
	adr.type = (a == 127 && b == 0 && c == 0 && d == 1) ? NA_LOOPBACK : NA_IP;
	adr.ip[0] = a;
	adr.ip[1] = b;
	adr.ip[2] = c;
	adr.ip[3] = d;
	adr.port = port;
	return adr;
}

// Uses inet_pton so that the expected bytes do not come from the parser being tested. That
// function takes no "%7" suffix, so the scope is a parameter of its own. The type stays NA_IP6
// even for an IPv4-mapped address.
netadr_t IPv6(const char *text, uint16_t port = 0, uint32_t scope = 0) {
	netadr_t adr = {};
	adr.type = NA_IP6;
	EXPECT_EQ(inet_pton(AF_INET6, text, adr.ip6), 1) << text;
	adr.scope_id = scope;
	adr.port = port;
	return adr;
}

// Compares field by field, so padding between members plays no part. The bytes of the family not
// in use count too and must be zero on both sides. Unlike Sys_CompareNetAdrBase it also compares
// the port.
bool SameAddress(const netadr_t &a, const netadr_t &b) {
	return a.type == b.type && std::memcmp(a.ip, b.ip, 4) == 0 && std::memcmp(a.ip6, b.ip6, 16) == 0 &&
	       a.scope_id == b.scope_id && a.port == b.port;
}

std::string Describe(const netadr_t &a) {
	return std::to_string(a.type) + " " + Sys_NetAdrToString(a);
}

class SysNetTest : public LibTest {};

TEST_F(SysNetTest, AddressLiteralsParseOrAreRefusedWhole) {
	struct parseCase_t {
		const char *text;
		bool ok;
		netadr_t expected;
	};
	// Many rows sit on a limit: port 65535 fits in 16 bits and 65536 does not, and scope
	// 4294967295 fits in 32 bits while 4294967296 does not. IPv4-mapped text turns into a plain
	// IPv4 address: in "::ffff:c000:209" the groups c000 and 0209 are the bytes c0 00 02 09, which
	// is 192.0.2.9. Refused rows expect an all-zero address.
	const parseCase_t cases[] = {
	    {"127.0.0.1:65535", true, IPv4(127, 0, 0, 1, 65535)},
	    {"127.0.0.2", true, IPv4(127, 0, 0, 2)},
	    {"255.255.255.255:65535", true, IPv4(255, 255, 255, 255, 65535)},
	    {"0.0.0.0:0", true, IPv4(0, 0, 0, 0)},
	    {"192.0.2.7:27650", true, IPv4(192, 0, 2, 7, 27650)},
	    {"[::1]:65535", true, IPv6("::1", 65535)},
	    {"::1", true, IPv6("::1")},
	    {"[2001:0db8:0000:0000:0000:0000:0000:0001]:27650", true, IPv6("2001:db8::1", 27650)},
	    {"2001:DB8::A", true, IPv6("2001:db8::a")},
	    {"[fe80::1%7]:5", true, IPv6("fe80::1", 5, 7)},
	    {"fe80::1%4294967295", true, IPv6("fe80::1", 0, 4294967295u)},
	    {"[::ffff:127.0.0.1]:65535", true, IPv4(127, 0, 0, 1, 65535)},
	    {"::ffff:192.0.2.9", true, IPv4(192, 0, 2, 9)},
	    {"[::ffff:c000:209]:1", true, IPv4(192, 0, 2, 9, 1)},
	    // a bare IPv6 address takes no port: this is the address ::1:80
	    {"::1:80", true, IPv6("::1:80")},
	    {"localhost", false, {}},
	    {"localhost:27650", false, {}},
	    {"127.0.0.1:65536", false, {}},
	    {"127.0.0.1:", false, {}},
	    {"127.0.0.1:+80", false, {}},
	    {"127.0.0.1:80 ", false, {}},
	    {"127.0.0.1:080000", false, {}},
	    {"127.1", false, {}},
	    {"010.0.0.1", false, {}},
	    {"1.2.3.4.5", false, {}},
	    {"256.0.0.1", false, {}},
	    {"0x7f.0.0.1", false, {}},
	    {" 127.0.0.1", false, {}},
	    {"", false, {}},
	    {":27650", false, {}},
	    {"[::1]:65536", false, {}},
	    {"[::1", false, {}},
	    {"[::1]x", false, {}},
	    {"[::1]:", false, {}},
	    {"[127.0.0.1]:80", false, {}},
	    {"[localhost]", false, {}},
	    {"[]", false, {}},
	    {"1:2:3:4:5:6:7:8:9", false, {}},
	    {"1::2::3", false, {}},
	    {"fe80::1%", false, {}},
	    {"fe80::1%eth0", false, {}},
	    {"fe80::1%4294967296", false, {}},
	    {"::1%2%3", false, {}},
	};
	for (const parseCase_t &c : cases) {
		netadr_t got;
		// Filled with a pattern first, so a field the parser forgets to write shows up as a
		// difference, on refusal as well as on success.
		std::memset(&got, 0xA5, sizeof(got));
		EXPECT_EQ(Sys_StringToNetAdr(c.text, &got, false), c.ok) << c.text;
		EXPECT_TRUE(SameAddress(got, c.expected)) << c.text << " gave " << Describe(got);
	}

	netadr_t got = IPv4(1, 2, 3, 4);
	EXPECT_FALSE(Sys_StringToNetAdr(nullptr, &got, true));
	EXPECT_EQ(got.type, NA_BAD);
	EXPECT_FALSE(Sys_StringToNetAdr("127.0.0.1", nullptr, false));
	// Text far longer than any address is refused without being read to its end.
	const std::string longText = "1.2.3.4:" + std::string(100000, '0') + "1";
	// The port digits are 100000 zeros and a 1, which as a number is just 1, so it is the length
	// that must get this text refused.
	EXPECT_FALSE(Sys_StringToNetAdr(longText.c_str(), &got, false));
	EXPECT_EQ(got.type, NA_BAD);
}

TEST_F(SysNetTest, NameLookupUsesTheHostsFileAndStillRefusesLooseNumbers) {
	netadr_t got;
	ASSERT_TRUE(Sys_StringToNetAdr("localhost:65535", &got, true));
	EXPECT_TRUE(got.type == NA_LOOPBACK || got.type == NA_IP) << Describe(got);
	EXPECT_EQ(got.port, 65535);
	ASSERT_TRUE(Sys_StringToNetAdr("localhost", &got, true));
	EXPECT_EQ(got.port, 0);
	EXPECT_TRUE(Sys_StringToNetAdr("127.0.0.1:80", &got, true));

	// The resolver would read these as numbers; only the four-part dotted form is an address.
	for (const char *text : {"127.1", "0x7f.1", "2130706433", "017.0.0.1", "127.0.0.1.", "local host", "[localhost]:1",
	                         "localhost:99999", "no-such-host.invalid"}) {
		// As an example, 2130706433 is 127 * 2^24 + 1, the number whose four bytes are 127.0.0.1.
		// Lookup is allowed here, so the refusal must hold even where the resolver would give an
		// answer. Names under .invalid are reserved and never resolve.
		EXPECT_FALSE(Sys_StringToNetAdr(text, &got, true)) << text;
		EXPECT_EQ(got.type, NA_BAD) << text;
	}
}

// A host name's last label is never all digits, so digits and dots that are no address are
// refused without asking the name service.
TEST_F(SysNetTest, NumbersThatAreNoAddressAreNotLookedUp) {
	// Drops the names that earlier tests in this process have left behind.
	TakeLookedUpNames();
	netadr_t got;
	ASSERT_TRUE(Sys_StringToNetAdr("localhost", &got, true));
	// Shows that the recording works. Without this check the empty lists expected below would also
	// come from a getaddrinfo that was never reached.
	EXPECT_EQ(TakeLookedUpNames(), std::vector<std::string>{"localhost"});

	for (const char *text : {"256.1.1.1", "1.2.3.4.5", "999.999.999.999", "99999999999", "1.2.3.4.", ".1.2.3.4",
	                         "1..2", "256.1.1.1:80", "0.0.0.0.0:1"}) {
		EXPECT_FALSE(Sys_StringToNetAdr(text, &got, true)) << text;
		EXPECT_EQ(got.type, NA_BAD) << text;
		netadr_t candidates[4];
		EXPECT_EQ(Sys_StringToNetAdrCandidates(text, candidates, 4, true), 0) << text;
		// Covers both calls above, the single one and the one for several candidates, and empties
		// the list for the next text.
		EXPECT_EQ(TakeLookedUpNames(), std::vector<std::string>{}) << text;
	}
}

// Random IPv6 addresses, rich in zero groups so every placement of "::" comes up, formatted by
// Python's ipaddress; IPv4-mapped ones are left out (newer Pythons print them dotted).
const char *const compressedOracle = R"PY(
import ipaddress, random
rng = random.Random(38)
for i in range(3000):
    def group():
        return 0 if rng.random() < 0.5 else rng.choice([rng.randrange(1, 16), rng.randrange(1, 65536)])
    groups = [group() for _ in range(8)]
    if i < 10:
        groups = [0] * 8
        groups[i % 8] = 1 if i < 8 else 0
    value = 0
    for g in groups:
        value = (value << 16) | g
    address = ipaddress.IPv6Address(value)
    if address.ipv4_mapped is not None:
        continue
    print(address.packed.hex(), rng.randrange(0, 65536), address.compressed, address.exploded)
)PY";

TEST_F(SysNetTest, IPv6TextIsPythonsCompressedFormAndParsesBack) {
	const std::vector<std::string> lines = PythonLines(compressedOracle);
	// Of the 3000 addresses only the rare IPv4-mapped ones are skipped, so a much shorter list
	// means that the Python script failed.
	ASSERT_GT(lines.size(), 2900u);
	for (const std::string &line : lines) {
		std::istringstream in(line);
		std::string hex, compressed, exploded;
		unsigned port = 0;
		in >> hex >> port >> compressed >> exploded;
		netadr_t adr = {};
		adr.type = NA_IP6;
		for (int i = 0; i < 16; i++) {
			// The packed address is 32 hex digits, two for each byte: byte 15 comes from digits 30
			// and 31.
			adr.ip6[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
		}
		adr.port = static_cast<uint16_t>(port);
		const std::string text = Sys_NetAdrToString(adr);
		// The port is printed even when it is 0, and the brackets keep it apart from the address,
		// which has colons of its own.
		ASSERT_EQ(text, "[" + compressed + "]:" + std::to_string(port)) << exploded;

		netadr_t back;
		ASSERT_TRUE(Sys_StringToNetAdr(text.c_str(), &back, false)) << text;
		EXPECT_TRUE(SameAddress(back, adr)) << text << " came back as " << Describe(back);
		ASSERT_TRUE(Sys_StringToNetAdr(exploded.c_str(), &back, false)) << exploded;
		// The exploded text carries no port, so only the address bytes can be compared;
		// SameAddress would fail for every line with a port other than 0.
		EXPECT_EQ(std::memcmp(back.ip6, adr.ip6, 16), 0) << exploded;
	}
}

TEST_F(SysNetTest, EveryAcceptedTextFormatsAndParsesBackToTheSameAddress) {
	for (const char *text : {"127.0.0.1:65535", "127.0.0.9:1", "0.0.0.0", "255.255.255.255:9", "[::]:1", "::", "[::1]:2",
	                         "1::", "1:0:0:2::3", "0:0:1::", "1:2:3:4:5:6:7:8", "[fe80::1%3]:4", "::ffff:1.2.3.4",
	                         "[::1.2.3.4]:5", "2001:db8:0:0:1:0:0:1", "ff02::1"}) {
		netadr_t first;
		ASSERT_TRUE(Sys_StringToNetAdr(text, &first, false)) << text;
		// Copied into a string, since the returned text lives in storage that later calls use
		// again.
		const std::string formatted = Sys_NetAdrToString(first);
		netadr_t again;
		ASSERT_TRUE(Sys_StringToNetAdr(formatted.c_str(), &again, false)) << text << " -> " << formatted;
		EXPECT_TRUE(SameAddress(first, again)) << text << " -> " << formatted << " -> " << Describe(again);
		// Formatting the parsed text once more must change nothing, so the first output is already
		// the final form.
		EXPECT_EQ(formatted, Sys_NetAdrToString(again));
	}

	// The loopback type prints as 127.0.0.1 whatever its bytes hold.
	netadr_t loopback = {};
	loopback.type = NA_LOOPBACK;
	loopback.port = 28004;
	EXPECT_STREQ(Sys_NetAdrToString(loopback), "127.0.0.1:28004");
	netadr_t other = {};
	other.type = NA_BOT;
	EXPECT_STREQ(Sys_NetAdrToString(other), "bot");
	other.type = static_cast<netadrtype_t>(77);
	EXPECT_STREQ(Sys_NetAdrToString(other), "bad");

	// Eight texts are alive at once.
	const char *texts[8];
	// All eight are formatted before the first is read back. With fewer buffers the later calls
	// would have overwritten the early texts, and texts[0] would show another address.
	for (int i = 0; i < 8; i++) {
		texts[i] = Sys_NetAdrToString(IPv4(10, 0, 0, static_cast<uint8_t>(i), 1));
	}
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(texts[i], "10.0.0." + std::to_string(i) + ":1");
	}
}

TEST_F(SysNetTest, ComparisonIgnoresPortsButNotTypesOrScopes) {
	struct compareCase_t {
		netadr_t a;
		netadr_t b;
		bool equal;
	};
	netadr_t loopbackA = {};
	loopbackA.type = NA_LOOPBACK;
	netadr_t loopbackB = IPv4(127, 0, 0, 1, 9);
	const compareCase_t cases[] = {
	    {IPv4(10, 0, 0, 1, 1), IPv4(10, 0, 0, 1, 2), true},
	    {IPv4(10, 0, 0, 1), IPv4(10, 0, 0, 2), false},
	    {loopbackA, loopbackB, true},
	    {loopbackB, IPv4(127, 0, 0, 2), false},
	    {IPv6("2001:db8::1", 1), IPv6("2001:db8::1", 2), true},
	    {IPv6("2001:db8::1"), IPv6("2001:db8::2"), false},
	    {IPv6("fe80::1", 0, 1), IPv6("fe80::1", 0, 2), false},
	    {IPv6("::ffff:10.0.0.1"), IPv4(10, 0, 0, 1), false},
	};
	for (const compareCase_t &c : cases) {
		EXPECT_EQ(Sys_CompareNetAdrBase(c.a, c.b), c.equal) << Describe(c.a) << " vs " << Describe(c.b);
		// Asked the other way round as well, as the answer must not depend on the order of the
		// arguments.
		EXPECT_EQ(Sys_CompareNetAdrBase(c.b, c.a), c.equal) << Describe(c.b) << " vs " << Describe(c.a);
	}
	// Has to come before the calls below, which print on purpose; recorded prints add up within a
	// test.
	EXPECT_TRUE(Common().prints.empty());

	netadr_t bot = {};
	bot.type = NA_BOT;
	// A type without a comparable address is not even equal to itself, and each such call prints
	// one line.
	EXPECT_FALSE(Sys_CompareNetAdrBase(bot, bot));
	netadr_t bad = {};
	EXPECT_FALSE(Sys_CompareNetAdrBase(bad, bad));
	EXPECT_EQ(Common().Output(), "Sys_CompareNetAdrBase: bad address type\nSys_CompareNetAdrBase: bad address type\n");
}

TEST_F(SysNetTest, LANAddressesAreTheLocalRangesAndThisMachinesNetworks) {
	struct lanCase_t {
		const char *text;
		bool lan;
	};
	const lanCase_t cases[] = {
	    {"127.0.0.1", true},     {"127.200.0.1", true},  {"10.255.0.1", true},    {"172.16.0.1", true},
	    {"172.31.255.255", true}, {"192.168.4.4", true}, {"169.254.1.1", true},   {"::1", true},
	    {"fe80::1", true},       {"febf::1", true},      {"fc00::1", true},       {"fdff::1", true},
	    {"8.8.8.8", false},      {"172.32.0.1", false},  {"172.15.0.1", false},   {"2001:4860::8888", false},
	    {"fec0::1", false},      {"fe00::1", false},     {"::ffff:8.8.4.4", false}, {"::ffff:10.0.0.1", true},
	};
	for (const lanCase_t &c : cases) {
		netadr_t adr;
		ASSERT_TRUE(Sys_StringToNetAdr(c.text, &adr, false)) << c.text;
		EXPECT_EQ(Sys_IsLANAddress(adr), c.lan) << c.text;
	}
	netadr_t none = {};
	EXPECT_FALSE(Sys_IsLANAddress(none));

	// Every neighbour on a network of this machine's interfaces, as the kernel lists them, is local.
	ifaddrs *list = nullptr;
	ASSERT_EQ(getifaddrs(&list), 0);
	int checked = 0;
	for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
		// getifaddrs may list an interface without an address, so the null checks must come before
		// the family is read.
		if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) {
			continue;
		}
		netadr_t neighbour = {};
		if (entry->ifa_addr->sa_family == AF_INET) {
			uint32_t address, mask;
			std::memcpy(&address, &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr, 4);
			std::memcpy(&mask, &reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr, 4);
			// ~mask holds the host bits: 255 for a /24, 1 for a /31 and 0 for a /32. The last two
			// are skipped as they leave no ordinary neighbour, and a zero mask would make every
			// address a neighbour.
			if (mask == 0 || ~ntohl(mask) < 2) {
				continue;
			}
			const uint32_t other = htonl(ntohl(address) ^ 1u);
			neighbour.type = NA_IP;
			std::memcpy(neighbour.ip, &other, 4);
		} else if (entry->ifa_addr->sa_family == AF_INET6) {
			neighbour.type = NA_IP6;
			std::memcpy(neighbour.ip6, &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr, 16);
			// A last mask byte of 0xff means a full /128 with no host bit, so flipping bit 0 would
			// leave the network.
			if (reinterpret_cast<const sockaddr_in6 *>(entry->ifa_netmask)->sin6_addr.s6_addr[15] == 0xff) {
				continue;
			}
			neighbour.ip6[15] ^= 1;
		} else {
			continue;
		}
		EXPECT_TRUE(Sys_IsLANAddress(neighbour)) << entry->ifa_name << " " << Sys_NetAdrToString(neighbour);
		checked++;
	}
	freeifaddrs(list);
	// Keeps the loop from passing without having tested a single interface.
	EXPECT_GT(checked, 0);
}

// ---- kaPort ----

// A UDP peer in Python on loopback: it prints its port, echoes the first datagram it gets with
// "echo:" in front, then sends a 65-byte datagram and the 4-byte "next" to the same sender.
const char *const udpPeer = R"PY(
import socket, sys
family = socket.AF_INET6 if sys.argv[1] == '6' else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
s.settimeout(20)
s.bind((sys.argv[2], 0))
print(s.getsockname()[1], flush=True)
data, source = s.recvfrom(2048)
s.sendto(b'echo:' + data, source)
s.sendto(b'Z' * 65, source)
s.sendto(b'next', source)
print(source[1], len(data), flush=True)
)PY";

// Gives each test a console with cvars, a temporary folder and, if started, one Python peer.
// TearDown runs before the members are destroyed, so the peer has ended before the folder holding
// its script goes away.
class KaPortTest : public LibTest {
protected:
	void SetUp() override {
		// SetUp runs after the members are constructed, so console is already in place when the
		// static cvars are registered.
		kaCVar::RegisterStaticVars();
	}

	// Runs the peer in the background; its first line is its port.
	int StartPeer(const std::string &family, const std::string &address) {
		const std::string script = tmp.Write("peer.py", udpPeer);
		// With exec the shell is replaced by Python, so pclose waits for the peer itself. The pipe
		// carries the peer's standard output, which ReadPeerLine reads.
		peer = popen(("exec /usr/bin/python3 " + ShellQuote(script) + " " + family + " " + ShellQuote(address)).c_str(),
		             "r");
		if (peer == nullptr) {
			return 0;
		}
		return std::stoi(ReadPeerLine());
	}

	// Waits until the peer has printed a line, and returns it with its line break. If there is no
	// peer or no output it returns "0", which StartPeer turns into port 0 and its caller rejects.
	std::string ReadPeerLine() {
		char line[256] = {};
		if (peer == nullptr || std::fgets(line, sizeof(line), peer) == nullptr) {
			return "0";
		}
		return line;
	}

	void TearDown() override {
		if (peer != nullptr) {
			pclose(peer);
		}
	}

	// One exchange with the peer: an echo, an oversized datagram dropped, and the datagram after it.
	void ExchangeWithPeer(const std::string &family, const std::string &address, const char *destinationFormat) {
		kaPort port;
		ASSERT_TRUE(port.InitForPort(-1));
		ASSERT_NE(port.GetPort(), 0);
		// Returns only after the peer has bound its socket and printed the port, so the first
		// datagram cannot be sent before there is someone to receive it.
		const int peerPort = StartPeer(family, address);
		ASSERT_GT(peerPort, 0);
		char text[64];
		std::snprintf(text, sizeof(text), destinationFormat, peerPort);
		netadr_t destination;
		ASSERT_TRUE(Sys_StringToNetAdr(text, &destination, false)) << text;

		port.SendPacket(destination, "hello", 5);
		unsigned char buffer[64];
		// Starts at -1, a value no datagram can have, so a call that leaves size unwritten is
		// noticed.
		int size = -1;
		netadr_t from;
		ASSERT_TRUE(port.GetPacketBlocking(from, buffer, size, sizeof(buffer), 10000));
		EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), "echo:hello");
		EXPECT_TRUE(Sys_CompareNetAdrBase(from, destination)) << Sys_NetAdrToString(from);
		EXPECT_EQ(from.port, peerPort);

		// The 65-byte datagram does not fit: this call answers nothing, the next gets "next".
		size = -1;
		EXPECT_FALSE(port.GetPacketBlocking(from, buffer, size, 64, 10000));
		EXPECT_EQ(size, 0);
		ASSERT_TRUE(port.GetPacketBlocking(from, buffer, size, 64, 10000));
		EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), "next");

		// The peer saw the datagram come from this port's number.
		EXPECT_EQ(ReadPeerLine(), std::to_string(port.GetPort()) + " 5\n");
		// Only what was delivered is counted: "echo:hello" has 10 bytes and "next" has 4, which
		// makes 2 packets and 14 bytes. The dropped datagram adds to neither.
		EXPECT_EQ(port.packetsWritten, 1);
		EXPECT_EQ(port.bytesWritten, 5);
		EXPECT_EQ(port.packetsRead, 2);
		EXPECT_EQ(port.bytesRead, 14);
	}

	ScopedConsoleSystems console;
	ScopedTempDir tmp{"port"};
	FILE *peer = nullptr;
};

TEST_F(KaPortTest, ExchangesDatagramsWithAPythonPeerOverIPv4) {
	ExchangeWithPeer("4", "127.0.0.1", "127.0.0.1:%d");
}

TEST_F(KaPortTest, ExchangesDatagramsWithAPythonPeerOverIPv6) {
	// Opened just to learn whether the host supports IPv6 at all; without it the exchange could
	// not work, and the test is skipped.
	const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
	if (probe < 0) {
		GTEST_SKIP() << "this host has no IPv6 sockets";
	}
	close(probe);
	ExchangeWithPeer("6", "::1", "[::1]:%d");
}

TEST_F(KaPortTest, RefusesPortsOutOfRangeAndLeavesAnOpenPortAlone) {
	kaPort port;
	EXPECT_EQ(port.GetPort(), 0);
	EXPECT_EQ(port.packetsRead + port.bytesRead + port.packetsWritten + port.bytesWritten, 0);
	// -1 asks for an automatic choice, so -2 is the first bad number below the range and 65536 the
	// first above it.
	for (const int bad : {-2, 65536, INT32_MIN, INT32_MAX}) {
		Common().Clear();
		EXPECT_FALSE(port.InitForPort(bad)) << bad;
		EXPECT_EQ(port.GetPort(), 0);
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0], "kaPort::InitForPort: invalid network port " + std::to_string(bad));
	}
	ASSERT_TRUE(port.InitForPort(-1));
	const int open = port.GetPort();
	EXPECT_FALSE(port.InitForPort(70000));
	EXPECT_EQ(port.GetPort(), open);
	port.Close();
	EXPECT_EQ(port.GetPort(), 0);
}

TEST_F(KaPortTest, BindsExactlyTheNumberAskedForAndNotOneAlreadyTaken) {
	// A number that was free a moment ago; another test may take it meanwhile, so try a few.
	bool bound = false;
	for (int attempt = 0; attempt < 20 && !bound; attempt++) {
		kaPort probe;
		ASSERT_TRUE(probe.InitForPort(-1));
		const int number = probe.GetPort();
		// The probe has to let go of the number before the real port can bind it.
		probe.Close();
		kaPort port;
		if (!port.InitForPort(number)) {
			continue;
		}
		bound = true;
		EXPECT_EQ(port.GetPort(), number);
		EXPECT_TRUE(port.GetAdr().type == NA_IP || port.GetAdr().type == NA_LOOPBACK) << Describe(port.GetAdr());
		EXPECT_EQ(port.GetAdr().port, number);
		kaPort second;
		// port is still open at this point and holds the number, so the second bind must fail and
		// leave second without a port.
		EXPECT_FALSE(second.InitForPort(number));
		EXPECT_EQ(second.GetPort(), 0);
		// The automatic choice is another number.
		ASSERT_TRUE(second.InitForPort(-1));
		EXPECT_NE(second.GetPort(), number);
	}
	EXPECT_TRUE(bound);
}

TEST_F(KaPortTest, TheCVarsChooseTheFamiliesAndTheBindAddresses) {
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	{
		kaPort port;
		ASSERT_TRUE(port.InitForPort(-1));
		EXPECT_EQ(port.GetAdr().type, NA_LOOPBACK);
	}
	cvarSystem->SetCVarString("net_enableIPv4", "0");
	cvarSystem->SetCVarString("net_enableIPv6", "0");
	{
		kaPort port;
		EXPECT_FALSE(port.InitForPort(-1));
		EXPECT_EQ(port.GetPort(), 0);
	}
	cvarSystem->SetCVarString("net_enableIPv4", "1");
	// One address of the wrong family, one text that is no address, and one short number form that
	// the address parser refuses as well. Each must stop the port from opening and give a single
	// warning.
	for (const char *wrong : {"::1", "not an address", "127.1"}) {
		cvarSystem->SetCVarString("net_ip", wrong);
		Common().Clear();
		kaPort port;
		EXPECT_FALSE(port.InitForPort(-1)) << wrong;
		EXPECT_EQ(port.GetPort(), 0);
		ASSERT_EQ(Common().warnings.size(), 1u) << wrong;
		EXPECT_EQ(Common().warnings[0], std::string("kaPort::InitForPort: net_ip '") + wrong +
		                                    "' is not a local IPv4 address");
	}

	// Only IPv4: a datagram to an IPv6 address has no socket to go through.
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	kaPort port;
	ASSERT_TRUE(port.InitForPort(-1));
	port.SendPacket(IPv6("::1", static_cast<uint16_t>(port.GetPort())), "x", 1);
	EXPECT_EQ(port.packetsWritten, 0);
	netadr_t none = {};
	// An address without a type, null data and a negative size are each dropped, and
	// packetsWritten stays at 0.
	port.SendPacket(none, "x", 1);
	port.SendPacket(port.GetAdr(), nullptr, 1);
	port.SendPacket(port.GetAdr(), "x", -1);
	EXPECT_EQ(port.packetsWritten, 0);
}

TEST_F(KaPortTest, EmptyDatagramsArriveAndAPollWaitsForNothing) {
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	kaPort port;
	ASSERT_TRUE(port.InitForPort(-1));
	netadr_t from;
	unsigned char buffer[8];
	int size = -1;
	// A negative timeout looks once and returns. With nothing waiting, size and from are still
	// reset, so no old values remain.
	EXPECT_FALSE(port.GetPacketBlocking(from, buffer, size, sizeof(buffer), -1));
	EXPECT_EQ(size, 0);
	EXPECT_EQ(from.type, NA_BAD);

	port.SendPacket(port.GetAdr(), "", 0);
	port.SendPacket(port.GetAdr(), "abc", 3);
	size = -1;
	ASSERT_TRUE(port.GetPacketBlocking(from, buffer, size, sizeof(buffer), 10000));
	// Size 0 comes with a true result here and with a false one above, so only the return value
	// tells whether a datagram arrived.
	EXPECT_EQ(size, 0);
	EXPECT_TRUE(Sys_CompareNetAdrBase(from, port.GetAdr()));
	// With no room at all, any datagram with bytes is too large.
	EXPECT_FALSE(port.GetPacketBlocking(from, nullptr, size, 0, 10000));
	EXPECT_EQ(size, 0);

	kaPort closed;
	// A port that was never opened has no socket to wait on, so the call fails despite its timeout
	// of ten seconds.
	EXPECT_FALSE(closed.GetPacketBlocking(from, buffer, size, sizeof(buffer), 10000));
}

TEST_F(KaPortTest, AFloodOnOneSocketDoesNotStarveTheOther) {
	const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
	if (probe < 0) {
		GTEST_SKIP() << "this host has no IPv6 sockets";
	}
	close(probe);
	// Both families are bound to loopback, under the same port number, so one kaPort reads from
	// two sockets.
	cvarSystem->SetCVarString("net_ip", "127.0.0.1");
	cvarSystem->SetCVarString("net_ip6", "::1");
	kaPort port;
	ASSERT_TRUE(port.InitForPort(-1));
	netadr_t over4, over6;
	ASSERT_TRUE(Sys_StringToNetAdr(("127.0.0.1:" + std::to_string(port.GetPort())).c_str(), &over4, false));
	ASSERT_TRUE(Sys_StringToNetAdr(("[::1]:" + std::to_string(port.GetPort())).c_str(), &over6, false));
	// Fifty is well above a run of 16, so the IPv4 socket still has datagrams waiting when the
	// turn must pass to the other one.
	for (int i = 0; i < 50; i++) {
		port.SendPacket(over4, "four", 4);
	}
	port.SendPacket(over6, "six", 3);
	netadr_t from;
	char buffer[8];
	int size = 0;
	bool sawSix = false;
	// The busy socket keeps the first look for at most a run of 16 reads.
	for (int i = 0; i < 17; i++) {
		ASSERT_TRUE(port.GetPacketBlocking(from, buffer, size, sizeof(buffer), 10000));
		sawSix = sawSix || (size == 3 && from.type == NA_IP6);
	}
	EXPECT_TRUE(sawSix);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
