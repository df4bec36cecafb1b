/*
 * Runs two console self-tests, one per address family, that first check address parsing and then
 * send real datagrams over loopback. Each command makes a SelfTestRun that gathers failures while
 * the checks carry on, then opens a scope in which ScopedNetCVars holds the network cvars at test
 * values. Inside it the port refusals are checked and a receiver and sender pair is opened for
 * RunExchange, which both families share and which takes its payloads, messages and strictness
 * from a familyTexts_t. The IPv6 run adds a dual-stack check. The scope closes before the verdict
 * is printed, so the cvars are restored by then.
 */
#include "engine/net/NetSelfTests.h"

#include <cstdio>
#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"

namespace {

// Every blocking receive gives up after this long.
const int RECEIVE_TIMEOUT_MSEC = 1000;
// The loopback payloads are received into a buffer of the longest one's size.
const int PAYLOAD_BUFFER = 21;
// This also sizes the buffer in ReceivedExactly, so a capacity handed to that function must not
// exceed 64.
const int CAPACITY_BUFFER = 64;

// These are sent with sizeof, so the terminating zero travels too. This text has 20 characters and
// makes 21 bytes, exactly PAYLOAD_BUFFER; a longer one needs a larger constant.
const char IPV4_LOOPBACK[] = "velMor IPv4 loopback";
const char IPV4_REPLY[] = "velMor IPv4 reply";
const char IPV6_LOOPBACK[] = "velMor IPv6 loopback";
const char IPV6_REPLY[] = "velMor IPv6 reply";
const char DUAL_STACK[] = "velMor dual stack";

struct cvarSetting_t {
	const char *name;
	const char *value;
};

const cvarSetting_t IPV4_SETTINGS[] = {
    {"net_ip", "127.0.0.1"},
    {"net_forceLatency", "0"},
    {"net_forceDrop", "0"},
    {"net_forceJitter", "0"},
    {"net_forceDuplicate", "0"},
};

// Eight entries, as many as MAX_SETTINGS allows; a ninth stops the build at the static_assert in
// ScopedNetCVars.
const cvarSetting_t IPV6_SETTINGS[] = {
    {"net_ip", "127.0.0.1"},  {"net_ip6", "::1"},         {"net_enableIPv4", "1"},
    {"net_enableIPv6", "1"},  {"net_forceLatency", "0"}, {"net_forceDrop", "0"},
    {"net_forceJitter", "0"}, {"net_forceDuplicate", "0"},
};

// The self-tests measure the real path, so every impairment is off while they run.
const int MAX_SETTINGS = 8;

/*
	Sets a test's cvars and gives back their values, their modified flags and the cvar system's
	modified flags when it goes, whichever way the test ends, so a run never makes the
	configuration look changed.
*/
class ScopedNetCVars {
public:
	template <int count>
	explicit ScopedNetCVars(const cvarSetting_t (&settings)[count]) : savedCount(0) {
		static_assert(count <= MAX_SETTINGS);
		// Read before the first cvar is set, so that the test's own changes cannot get into the
		// saved flags.
		savedModifiedFlags = cvarSystem->GetModifiedFlags();
		for (const cvarSetting_t &setting : settings) {
			saved_t &record = saved[savedCount++];
			record.name = setting.name;
			const kaCVar *cvar = cvarSystem->Find(setting.name);
			// A cvar that is not there yet is noted as such, and the destructor then leaves its
			// value alone instead of restoring the empty text.
			record.existed = cvar != nullptr;
			record.modified = cvar != nullptr && cvar->IsModified();
			record.value = cvar != nullptr ? cvar->GetString() : "";
		}
		// A second loop, so every old value is on record before the first one changes.
		for (const cvarSetting_t &setting : settings) {
			cvarSystem->SetCVarString(setting.name, setting.value);
		}
	}

	~ScopedNetCVars() {
		for (int i = savedCount - 1; i >= 0; i--) {
			const saved_t &record = saved[i];
			if (record.existed) {
				cvarSystem->SetCVarString(record.name, record.value.c_str());
			}
			// The modified flag is put back after the value, because setting the value can itself
			// mark the cvar as modified.
			kaCVar *cvar = cvarSystem->Find(record.name);
			if (cvar == nullptr) {
				continue;
			}
			if (record.modified) {
				cvar->SetModified();
			} else {
				cvar->ClearModified();
			}
		}
		// Clearing first removes the bits raised by the test and by the restores above; the saved
		// bits then go back on their own. With none saved, the clear is enough.
		cvarSystem->ClearModifiedFlags(static_cast<int>(CVAR_ALL));
		if (savedModifiedFlags != 0) {
			cvarSystem->SetModifiedFlags(savedModifiedFlags);
		}
	}

	ScopedNetCVars(const ScopedNetCVars &) = delete;
	ScopedNetCVars &operator=(const ScopedNetCVars &) = delete;

private:
	struct saved_t {
		// Borrowed from the settings table, whose names are string literals and so outlast the
		// object.
		const char *name = nullptr;
		bool existed = false;
		bool modified = false;
		kaStr value;
	};
	saved_t saved[MAX_SETTINGS];
	int savedCount;
	int savedModifiedFlags;
};

// Collects the outcome of one run. A failure is printed at once and never cleared, so later checks
// still run and one failure is enough for a FAILED verdict.
class SelfTestRun {
public:
	explicit SelfTestRun(const char *family) : family(family), failed(false) {}

	void Fail(const char *text) {
		common->Printf("%s network self-test failure: %s\n", family, text);
		failed = true;
	}
	void Check(bool ok, const char *text) {
		if (!ok) {
			Fail(text);
		}
	}
	void PrintVerdict() const {
		common->Printf("%s network self-test: %s\n", family, failed ? "FAILED" : "passed");
	}

private:
	const char *family;
	bool failed;
};

bool IsIPv4(const netadr_t &a, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
	return a.ip[0] == b0 && a.ip[1] == b1 && a.ip[2] == b2 && a.ip[3] == b3;
}

bool IsIPv6Loopback(const netadr_t &a) {
	static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	return std::memcmp(a.ip6, loopback, sizeof(loopback)) == 0;
}

// With dns left false only numeric text is meant to parse; the localhost checks below rely on both
// settings.
bool Parse(const char *text, netadr_t &a, bool dns = false) {
	return Sys_StringToNetAdr(text, &a, dns);
}

// The format must hold exactly one %d. "[::1]:%d" with 65471 becomes "[::1]:65471", 11 characters,
// well inside the 64-byte text.
bool ParseEndpoint(const char *format, int port, netadr_t &a) {
	char text[64];
	std::snprintf(text, sizeof(text), format, port);
	return Parse(text, a);
}

// Both refusals leave the port unbound.
void CheckPortRefusals(SelfTestRun &run) {
	kaPort port;
	// -2 is the nearest value below -1, which the other checks pass to get any free port; 65536 is
	// one past the highest 16-bit port.
	run.Check(!port.InitForPort(-2) && port.GetPort() == 0, "kaPort accepted port -2");
	run.Check(!port.InitForPort(65536) && port.GetPort() == 0, "kaPort accepted port 65536");
}

bool CountersAreZero(const kaPort &port) {
	return port.packetsRead == 0 && port.bytesRead == 0 && port.packetsWritten == 0 && port.bytesWritten == 0;
}

// The receiver takes the first port of the range that opens and must have exactly that number; the
// sender takes any free one.
bool OpenPair(kaPort &receiver, kaPort &sender, int highest, int lowest) {
	// Zero stands for "nothing opened", which works because the ranges passed in never reach port
	// 0. IPv4 tries 65535 down to 65472 and IPv6 65471 down to 65408, 64 ports each with no
	// overlap.
	int requested = 0;
	for (int port = highest; port >= lowest; port--) {
		if (receiver.InitForPort(port)) {
			requested = port;
			break;
		}
	}
	// The tests run left to right, so the sender is not opened unless the receiver reports the
	// very number it was asked for.
	return requested != 0 && receiver.GetPort() == requested && sender.InitForPort(-1) && sender.GetPort() != 0;
}

bool Receive(kaPort &port, netadr_t &from, void *buffer, int &size, int capacity) {
	return port.GetPacketBlocking(from, buffer, size, capacity, RECEIVE_TIMEOUT_MSEC);
}

bool ReceivedExactly(kaPort &port, const void *expected, int expectedSize, int capacity, netadr_t &from) {
	unsigned char buffer[CAPACITY_BUFFER];
	int size = 0;
	// The size is compared before the bytes, so memcmp looks only at bytes that were received.
	return Receive(port, from, buffer, size, capacity) && size == expectedSize &&
	       std::memcmp(buffer, expected, static_cast<size_t>(expectedSize)) == 0;
}

// What one family's transport checks send and say.
struct familyTexts_t {
	const char *loopback;
	int loopbackSize;
	const char *reply;
	int replySize;
	const char *marker;
	bool strict; // the oversized datagram must show as an empty answer of its own
	// The first datagram's source must then be of type NA_IP6.
	bool ipv6Source;
	const char *payloadFailed;
	const char *replyFailed;
	const char *exactRejected;
	const char *oversizedPassed;
	const char *nextLost;
	const char *reopenFailed;
};

const familyTexts_t IPV4_TEXTS = {
    IPV4_LOOPBACK,
    sizeof(IPV4_LOOPBACK),
    IPV4_REPLY,
    sizeof(IPV4_REPLY),
    "IPv4",
    false,
    false,
    "UDP loopback payload did not round-trip",
    "UDP loopback reply did not round-trip",
    "exact-capacity UDP datagram was rejected",
    "oversized UDP datagram was not rejected",
    "packet after oversized UDP datagram was not preserved",
    "socket close/reopen lifecycle failed",
};

const familyTexts_t IPV6_TEXTS = {
    IPV6_LOOPBACK,
    sizeof(IPV6_LOOPBACK),
    IPV6_REPLY,
    sizeof(IPV6_REPLY),
    "IPv6",
    true,
    true,
    "IPv6 UDP loopback payload did not round-trip",
    "IPv6 UDP loopback reply did not round-trip",
    "exact-capacity IPv6 UDP datagram was rejected",
    "oversized IPv6 UDP datagram was not rejected",
    "packet after oversized IPv6 UDP datagram was not preserved",
    "IPv6 socket close/reopen lifecycle failed",
};

// The 64-byte datagram fits; the 65-byte one must not be delivered, and the marker behind it must.
void CheckCapacity(SelfTestRun &run, kaPort &sender, kaPort &receiver, const netadr_t &to, const familyTexts_t &texts) {
	const char *marker = texts.marker;
	const bool strict = texts.strict;
	unsigned char exact[CAPACITY_BUFFER];
	// Bytes 0 to 63 all differ, so a shifted or cut datagram cannot pass the comparison.
	for (int i = 0; i < CAPACITY_BUFFER; i++) {
		exact[i] = static_cast<unsigned char>(i);
	}
	netadr_t from;
	sender.SendPacket(to, exact, sizeof(exact));
	run.Check(ReceivedExactly(receiver, exact, sizeof(exact), CAPACITY_BUFFER, from), texts.exactRejected);

	unsigned char oversized[CAPACITY_BUFFER + 1];
	std::memset(oversized, 0x5A, sizeof(oversized));
	sender.SendPacket(to, oversized, sizeof(oversized));
	// Sent before the first receive, so the marker is queued behind the oversized datagram. It is
	// the four letters without their terminating zero.
	sender.SendPacket(to, marker, 4);

	unsigned char buffer[CAPACITY_BUFFER];
	int size = 0;
	const auto isMarker = [&] { return size == 4 && std::memcmp(buffer, marker, 4) == 0; };
	// Delivery at the first receive is accepted only when not strict and only if it is the marker.
	// The IPv6 texts are strict, so there even the marker fails here: the oversized datagram had
	// to give an empty answer first.
	if (Receive(receiver, from, buffer, size, CAPACITY_BUFFER)) {
		// The port dropped the oversized datagram without a word and went on to the marker.
		run.Check(!strict && isMarker(), texts.oversizedPassed);
		return;
	}
	// The first receive gave nothing, so its size must be 0, and a second receive has to bring the
	// marker. For IPv6 the passing course is false with size 0, then 4 bytes reading "IPv6". IPv4
	// may pass this way as well.
	if (size != 0) {
		run.Fail(texts.oversizedPassed);
		return;
	}
	if (!Receive(receiver, from, buffer, size, CAPACITY_BUFFER)) {
		run.Fail(texts.nextLost);
	} else if (!isMarker()) {
		run.Fail(texts.oversizedPassed);
	}
}

// Closing must bring the port number back to 0. The reopen asks for any free port, so the new
// number may differ from the first.
void CheckReopen(SelfTestRun &run, kaPort &receiver, const char *text) {
	const int firstPort = receiver.GetPort();
	receiver.Close();
	const bool closed = receiver.GetPort() == 0;
	const bool reopened = receiver.InitForPort(-1) && receiver.GetPort() != 0;
	run.Check(firstPort != 0 && closed && reopened, text);
}

// A datagram there and a reply back, the capacity checks, then close and reopen the receiver.
void RunExchange(SelfTestRun &run, kaPort &receiver, kaPort &sender, const netadr_t &destination,
                 const familyTexts_t &texts) {
	netadr_t source;
	sender.SendPacket(destination, texts.loopback, texts.loopbackSize);
	// The source is compared by base address alone, since the sender sits on whatever port was
	// free.
	run.Check(ReceivedExactly(receiver, texts.loopback, texts.loopbackSize, PAYLOAD_BUFFER, source) &&
	              (!texts.ipv6Source || source.type == NA_IP6) && Sys_CompareNetAdrBase(source, destination),
	          texts.payloadFailed);

	netadr_t replier;
	// The reply goes to the source just read from the datagram, so this step depends on the one
	// before it.
	receiver.SendPacket(source, texts.reply, texts.replySize);
	// Here the port is compared too: the answer must come from the port the first datagram was
	// sent to.
	run.Check(ReceivedExactly(sender, texts.reply, texts.replySize, PAYLOAD_BUFFER, replier) &&
	              Sys_CompareNetAdrBase(replier, destination) && replier.port == destination.port,
	          texts.replyFailed);

	CheckCapacity(run, sender, receiver, destination, texts);
	// Must stay last: the receiver may come back on another port, and destination would no longer
	// point at it.
	CheckReopen(run, receiver, texts.reopenFailed);
}

// Failing to open the pair is a failure here, whereas the IPv6 run treats it as a skip.
void RunIPv4Transport(SelfTestRun &run) {
	kaPort receiver;
	kaPort sender;
	if (!OpenPair(receiver, sender, 65535, 65472)) {
		run.Fail("could not open IPv4 loopback sockets");
		return;
	}
	run.Check(CountersAreZero(receiver) && CountersAreZero(sender), "socket counters were not initialized");
	netadr_t destination;
	if (!ParseEndpoint("127.0.0.1:%d", receiver.GetPort(), destination)) {
		run.Fail("could not create the loopback destination");
		return;
	}
	RunExchange(run, receiver, sender, destination, IPV4_TEXTS);
}

// Opens a port with both families enabled and sends it one datagram over each. The IPv6 sender is
// borrowed from the caller; the IPv4 one is opened here.
void RunDualStack(SelfTestRun &run, kaPort &sender6) {
	kaPort dual;
	if (!dual.InitForPort(-1) || dual.GetPort() == 0) {
		run.Fail("dual-stack port did not bind");
		return;
	}
	netadr_t source;
	netadr_t over6;
	// A failure in the IPv6 half is recorded and the IPv4 half still runs.
	if (!ParseEndpoint("[::1]:%d", dual.GetPort(), over6)) {
		run.Fail("could not address the dual-stack port over IPv6");
	} else {
		sender6.SendPacket(over6, DUAL_STACK, sizeof(DUAL_STACK));
		run.Check(ReceivedExactly(dual, DUAL_STACK, sizeof(DUAL_STACK), PAYLOAD_BUFFER, source) &&
		              source.type == NA_IP6,
		          "dual-stack port did not receive over IPv6");
	}
	netadr_t over4;
	if (!ParseEndpoint("127.0.0.1:%d", dual.GetPort(), over4)) {
		run.Fail("could not address the dual-stack port over IPv4");
		return;
	}
	kaPort sender4;
	if (!sender4.InitForPort(-1)) {
		run.Fail("could not open an IPv4 sender for the dual-stack port");
		return;
	}
	sender4.SendPacket(over4, DUAL_STACK, sizeof(DUAL_STACK));
	// Anything but NA_IP6 will do, because an IPv4 loopback source may be typed as loopback or as
	// plain IPv4.
	run.Check(ReceivedExactly(dual, DUAL_STACK, sizeof(DUAL_STACK), PAYLOAD_BUFFER, source) && source.type != NA_IP6,
	          "dual-stack port did not receive over IPv4");
}

void RunIPv6Transport(SelfTestRun &run) {
	// IPv4 is off while the pair opens, so the exchange has to run on IPv6 sockets.
	cvarSystem->SetCVarString("net_enableIPv4", "0");
	kaPort receiver;
	kaPort sender;
	if (!OpenPair(receiver, sender, 65471, 65408)) {
		// A host without IPv6 is not a failure, so the verdict then rests on the checks already
		// made. The caller's ScopedNetCVars puts net_enableIPv4 back on this return too.
		common->Printf("IPv6 network self-test: skipped transport checks - the host bound no IPv6 socket\n");
		return;
	}
	run.Check(CountersAreZero(receiver) && CountersAreZero(sender), "socket counters were not initialized");
	netadr_t destination;
	if (!ParseEndpoint("[::1]:%d", receiver.GetPort(), destination) || destination.type != NA_IP6) {
		run.Fail("could not create the IPv6 loopback destination");
		return;
	}
	RunExchange(run, receiver, sender, destination, IPV6_TEXTS);
	// Has to come before RunDualStack, whose port is opened under this setting.
	cvarSystem->SetCVarString("net_enableIPv4", "1");
	RunDualStack(run, sender);
}

} // namespace

void Com_NetIPv4SelfTest_f(const kaCmdArgs &) {
	SelfTestRun run("IPv4");
	netadr_t a;

	run.Check(Parse("127.0.0.1:65535", a) && (a.type == NA_LOOPBACK || a.type == NA_IP) && IsIPv4(a, 127, 0, 0, 1) &&
	              a.port == 65535,
	          "numeric IPv4 endpoint did not round-trip");
	run.Check(Parse("255.255.255.255:65535", a) && a.type == NA_IP && IsIPv4(a, 255, 255, 255, 255) && a.port == 65535,
	          "IPv4 broadcast literal did not parse");
	// The variable still holds the valid address of the check before, so NA_BAD shows that a
	// refused text overwrites it.
	run.Check(!Parse("localhost", a) && a.type == NA_BAD, "numeric-only resolution accepted a hostname");
	run.Check(Parse("localhost:65535", a, true) && (a.type == NA_LOOPBACK || a.type == NA_IP) && a.port == 65535,
	          "DNS-enabled localhost did not resolve to IPv4");
	run.Check(!Parse("127.0.0.1:65536", a) && a.type == NA_BAD, "out-of-range port was accepted");

	{
		// The inner block ends the cvar changes before the verdict; the ports opened inside have
		// closed by then.
		const ScopedNetCVars cvars(IPV4_SETTINGS);
		CheckPortRefusals(run);
		RunIPv4Transport(run);
	}
	run.PrintVerdict();
}

void Com_NetIPv6SelfTest_f(const kaCmdArgs &) {
	SelfTestRun run("IPv6");
	netadr_t a;

	run.Check(Parse("[::1]:65535", a) && a.type == NA_IP6 && IsIPv6Loopback(a) && a.port == 65535,
	          "bracketed IPv6 endpoint did not round-trip");
	// Without brackets the text carries no port, and the port must then read 0.
	run.Check(Parse("::1", a) && a.type == NA_IP6 && IsIPv6Loopback(a) && a.port == 0,
	          "unbracketed IPv6 literal did not parse");
	run.Check(!Parse("[::1]:65536", a) && a.type == NA_BAD, "out-of-range IPv6 port was accepted");
	run.Check(!Parse("[::1", a) && a.type == NA_BAD, "unterminated IPv6 bracket was accepted");
	// An IPv4 address wrapped in IPv6 form must come out as the IPv4 loopback type, with its four
	// bytes in ip.
	run.Check(Parse("[::ffff:127.0.0.1]:65535", a) && a.type == NA_LOOPBACK && IsIPv4(a, 127, 0, 0, 1) &&
	              a.port == 65535,
	          "IPv4-mapped address was not normalized");
	// The leading zeros go and the run of zero groups shrinks to "::", while the port stays behind
	// the bracket.
	run.Check(Parse("[2001:0db8:0000:0000:0000:0000:0000:0001]:27650", a) &&
	              kaStr::Cmp(Sys_NetAdrToString(a), "[2001:db8::1]:27650") == 0,
	          "IPv6 text was not canonicalized");

	netadr_t first;
	netadr_t again;
	// Kept in a variable because the next two checks both need a valid first address and fail if
	// it did not parse.
	const bool parsed = Parse("[2001:db8::1]:27650", first);
	run.Check(parsed && Parse(Sys_NetAdrToString(first), again) && Sys_CompareNetAdrBase(first, again) &&
	              first.port == again.port,
	          "IPv6 address text did not survive a round-trip");
	netadr_t other;
	run.Check(parsed && Parse("[2001:db8::2]:27650", other) && !Sys_CompareNetAdrBase(first, other),
	          "distinct IPv6 addresses compared equal");
	run.Check(Parse("[::1]:27650", a) && Sys_IsLANAddress(a), "IPv6 loopback was not treated as a LAN address");
	run.Check(Parse("[fe80::1]:27650", a) && Sys_IsLANAddress(a), "IPv6 link-local was not treated as a LAN address");

	{
		const ScopedNetCVars cvars(IPV6_SETTINGS);
		CheckPortRefusals(run);
		RunIPv6Transport(run);
	}
	run.PrintVerdict();
}
