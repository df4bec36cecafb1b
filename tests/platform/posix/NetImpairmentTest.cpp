// The port's non-blocking read, the impairment simulation's delay lines on loopback traffic under
// a scripted clock and fixed seeds, and the secure random source.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "platform/NetAdr.h"
#include "platform/Port.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

int scriptedNow = 0;
int ScriptedClock() {
	return scriptedNow;
}

bool HasIPv6() {
	const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
	if (probe < 0) {
		return false;
	}
	close(probe);
	return true;
}

// A datagram that carries its index and a pattern derived from it, so a corrupted or mixed-up
// copy is seen.
std::vector<uint8_t> Numbered(uint32_t index, int size) {
	std::vector<uint8_t> bytes(static_cast<size_t>(size));
	for (int i = 0; i < size; i++) {
		bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(index * 31u + static_cast<uint32_t>(i) * 7u);
	}
	if (size >= 4) {
		std::memcpy(bytes.data(), &index, 4);
	}
	return bytes;
}

bool IsNumbered(const uint8_t *data, int size, uint32_t &index) {
	if (size < 4) {
		return false;
	}
	std::memcpy(&index, data, 4);
	const std::vector<uint8_t> expected = Numbered(index, size);
	return std::memcmp(expected.data() + 4, data + 4, static_cast<size_t>(size - 4)) == 0;
}

struct lineCounts_t {
	long long sent = -1, dropped = -1, duplicated = -1, delayed = -1, released = -1, overflowed = -1,
	          discarded = -1;
	int waiting = -1;
	bool operator==(const lineCounts_t &) const = default;
};

class NetImpairmentTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		cvarSystem->SetCVarString("net_ip", "127.0.0.1");
		cvarSystem->SetCVarString("net_ip6", "::1");
		scriptedNow = 100000;
		Sys_NetImpairmentSetClock(&ScriptedClock);
		Sys_NetImpairmentSeed(1);
	}

	void TearDown() override {
		Settings(0, 0, 0, 0);
		Sys_NetImpairmentSetClock(nullptr);
	}

	void Settings(int latency, int jitter, int drop, int duplicate) {
		cvarSystem->SetCVarInteger("net_forceLatency", latency);
		cvarSystem->SetCVarInteger("net_forceJitter", jitter);
		cvarSystem->SetCVarInteger("net_forceDrop", drop);
		cvarSystem->SetCVarInteger("net_forceDuplicate", duplicate);
	}

	// The address of a port over IPv4 or IPv6 loopback.
	static netadr_t Loopback(const kaPort &port, bool ipv6) {
		netadr_t adr;
		const std::string text = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port.GetPort());
		EXPECT_TRUE(Sys_StringToNetAdr(text.c_str(), &adr, false)) << text;
		return adr;
	}

	// Loopback delivery is immediate in practice, but nothing promises it: retry for a while.
	static bool Receive(kaPort &port, netadr_t &from, void *data, int &size, int maxSize) {
		for (int attempt = 0; attempt < 2000; attempt++) {
			if (port.GetPacket(from, data, size, maxSize)) {
				return true;
			}
			Sys_Sleep(1);
		}
		return false;
	}

	// What the report says of the line of the given port.
	lineCounts_t Report(int portNumber) {
		Common().Clear();
		Sys_NetImpairmentReport();
		lineCounts_t c;
		const std::string prefix = "port " + std::to_string(portNumber) + ": ";
		for (const std::string &line : Common().prints) {
			if (line.rfind(prefix, 0) == 0) {
				std::sscanf(line.c_str() + prefix.size(),
				            "%lld sent, %lld dropped, %lld duplicated, %lld delayed, %lld released, %d waiting, "
				            "%lld overflowed, %lld discarded",
				            &c.sent, &c.dropped, &c.duplicated, &c.delayed, &c.released, &c.waiting, &c.overflowed,
				            &c.discarded);
			}
		}
		return c;
	}

	// Sends count numbered datagrams from one port to another under the current settings, one
	// round at a time with the scripted clock a millisecond on, and then until every held copy has
	// left. The indices in the order they arrived.
	std::vector<uint32_t> Exchange(kaPort &from, kaPort &to, bool ipv6, int count, int (*sizeOf)(int)) {
		const netadr_t destination = Loopback(to, ipv6);
		std::vector<uint32_t> arrived;
		std::vector<uint8_t> buffer(65536);
		netadr_t source;
		int size = 0;
		auto drain = [&]() {
			while (to.GetPacketBlocking(source, buffer.data(), size, static_cast<int>(buffer.size()), -1)) {
				uint32_t index = 0;
				EXPECT_TRUE(IsNumbered(buffer.data(), size, index)) << "a corrupted copy of " << size << " bytes";
				EXPECT_EQ(source.port, from.GetPort());
				arrived.push_back(index);
			}
		};
		for (int i = 0; i < count; i++) {
			const std::vector<uint8_t> datagram = Numbered(static_cast<uint32_t>(i), sizeOf(i));
			from.SendPacket(destination, datagram.data(), static_cast<int>(datagram.size()));
			scriptedNow++;
			drain();
		}
		// A millisecond at a time, so the receiver's socket never has to take the whole backlog.
		for (int t = 0; t < 1000; t++) {
			scriptedNow++;
			drain();
		}
		for (int settle = 0; settle < 20; settle++) {
			Sys_Sleep(1);
			drain();
		}
		return arrived;
	}

	ScopedConsoleSystems console;
};

TEST_F(NetImpairmentTest, GetPacketReadsOneDatagramAndAnswersAtOnceWhenNoneWaits) {
	for (const bool ipv6 : {false, true}) {
		if (ipv6 && !HasIPv6()) {
			continue;
		}
		SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
		kaPort sender, receiver;
		ASSERT_TRUE(sender.InitForPort(-1));
		ASSERT_TRUE(receiver.InitForPort(-1));
		netadr_t from;
		char buffer[16];
		int size = -1;
		EXPECT_FALSE(receiver.GetPacket(from, buffer, size, sizeof(buffer)));
		EXPECT_EQ(size, 0);
		EXPECT_EQ(from.type, NA_BAD);

		// One that does not fit is dropped on the way to the one behind it.
		const std::string large(100, 'L');
		sender.SendPacket(Loopback(receiver, ipv6), large.data(), static_cast<int>(large.size()));
		sender.SendPacket(Loopback(receiver, ipv6), "abc", 3);
		// Loopback datagrams are queued by the time the send returns, so one call must find it.
		ASSERT_TRUE(receiver.GetPacket(from, buffer, size, sizeof(buffer)));
		EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), "abc");
		EXPECT_EQ(from.type, ipv6 ? NA_IP6 : NA_LOOPBACK);
		EXPECT_EQ(from.port, sender.GetPort());
		EXPECT_FALSE(receiver.GetPacket(from, buffer, size, sizeof(buffer)));
		EXPECT_EQ(receiver.packetsRead, 1);
	}
	kaPort closed;
	netadr_t from;
	int size = -1;
	char buffer[4];
	EXPECT_FALSE(closed.GetPacket(from, buffer, size, sizeof(buffer)));
}

TEST_F(NetImpairmentTest, DelayedCopiesLeaveWhenDueInTheOrderOfTheirDelays) {
	Settings(100, 50, 0, 0);
	kaPort sender, receiver;
	ASSERT_TRUE(sender.InitForPort(-1));
	ASSERT_TRUE(receiver.InitForPort(-1));
	const netadr_t destination = Loopback(receiver, false);
	const int start = scriptedNow;
	for (uint32_t i = 0; i < 20; i++) {
		const std::vector<uint8_t> datagram = Numbered(i, 8);
		sender.SendPacket(destination, datagram.data(), 8);
	}
	netadr_t from;
	uint8_t buffer[16];
	int size = 0;
	// Nothing has left before the latency is over, however long the reader waits.
	EXPECT_FALSE(receiver.GetPacketBlocking(from, buffer, size, sizeof(buffer), 30));
	scriptedNow = start + 99;
	EXPECT_FALSE(receiver.GetPacketBlocking(from, buffer, size, sizeof(buffer), 30));
	EXPECT_EQ(sender.packetsWritten, 0);
	lineCounts_t held = Report(sender.GetPort());
	EXPECT_EQ(held.waiting, 20);
	EXPECT_EQ(held.delayed, 20);

	// Polling the receiver releases the sender's line.
	scriptedNow = start + 150;
	std::vector<uint32_t> order;
	for (int i = 0; i < 20; i++) {
		ASSERT_TRUE(Receive(receiver, from, buffer, size, sizeof(buffer)));
		uint32_t index = 0;
		ASSERT_TRUE(IsNumbered(buffer, size, index));
		order.push_back(index);
	}
	std::vector<uint32_t> sorted = order;
	std::sort(sorted.begin(), sorted.end());
	for (uint32_t i = 0; i < 20; i++) {
		EXPECT_EQ(sorted[i], i);
	}
	EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << "jitter should have reordered them";
	const lineCounts_t done = Report(sender.GetPort());
	EXPECT_EQ(done.released, 20);
	EXPECT_EQ(done.waiting, 0);
	EXPECT_EQ(sender.packetsWritten, 20);

	// The same seed gives the same order again.
	Sys_NetImpairmentSeed(1);
	for (uint32_t i = 0; i < 20; i++) {
		const std::vector<uint8_t> datagram = Numbered(i, 8);
		sender.SendPacket(destination, datagram.data(), 8);
	}
	// Switching the simulation off strands nothing: held copies still leave when due.
	Settings(0, 0, 0, 0);
	scriptedNow += 150;
	std::vector<uint32_t> again;
	for (int i = 0; i < 20; i++) {
		ASSERT_TRUE(Receive(receiver, from, buffer, size, sizeof(buffer)));
		uint32_t index = 0;
		ASSERT_TRUE(IsNumbered(buffer, size, index));
		again.push_back(index);
	}
	EXPECT_EQ(again, order);
}

TEST_F(NetImpairmentTest, ABlockedReaderWakesForTheCopiesOfAnotherPort) {
	Sys_NetImpairmentSetClock(nullptr);
	Settings(30, 0, 0, 0);
	kaPort sender, receiver;
	ASSERT_TRUE(sender.InitForPort(-1));
	ASSERT_TRUE(receiver.InitForPort(-1));
	sender.SendPacket(Loopback(receiver, false), "late", 4);
	// Nobody polls the sender: the receiver's own wait has to let the copy go.
	netadr_t from;
	char buffer[8];
	int size = 0;
	ASSERT_TRUE(receiver.GetPacketBlocking(from, buffer, size, sizeof(buffer), 20000));
	EXPECT_EQ(std::string(buffer, static_cast<size_t>(size)), "late");
}

TEST_F(NetImpairmentTest, DropsAndDuplicatesAreCountedAndRepeatWithTheSeed) {
	struct {
		const char *name;
		int latency, jitter, drop, duplicate;
	} cases[] = {
	    {"immediate", 0, 0, 20, 15},
	    {"delayed", 5, 10, 20, 15},
	};
	for (const auto &c : cases) {
		for (const bool ipv6 : {false, true}) {
			if (ipv6 && !HasIPv6()) {
				continue;
			}
			SCOPED_TRACE(std::string(c.name) + (ipv6 ? " IPv6" : " IPv4"));
			Settings(c.latency, c.jitter, c.drop, c.duplicate);
			std::vector<uint32_t> runs[2];
			lineCounts_t counts[2];
			for (int run = 0; run < 2; run++) {
				Sys_NetImpairmentSeed(7);
				kaPort sender, receiver;
				ASSERT_TRUE(sender.InitForPort(-1));
				ASSERT_TRUE(receiver.InitForPort(-1));
				runs[run] = Exchange(sender, receiver, ipv6, 500, [](int i) { return 4 + i % 200; });
				counts[run] = Report(sender.GetPort());
			}
			const lineCounts_t &n = counts[0];
			EXPECT_EQ(n.sent, 500);
			EXPECT_GT(n.dropped, 50);
			EXPECT_LT(n.dropped, 150);
			EXPECT_GT(n.duplicated, 30);
			EXPECT_LT(n.duplicated, 120);
			EXPECT_EQ(n.overflowed, 0);
			EXPECT_EQ(n.waiting, 0);
			EXPECT_EQ(static_cast<long long>(runs[0].size()), n.sent - n.dropped + n.duplicated);
			std::map<uint32_t, int> seen;
			for (const uint32_t index : runs[0]) {
				seen[index]++;
			}
			for (const auto &entry : seen) {
				EXPECT_LE(entry.second, 2) << entry.first;
			}
			EXPECT_EQ(static_cast<long long>(seen.size()), n.sent - n.dropped);
			EXPECT_EQ(counts[1], counts[0]);
			EXPECT_EQ(runs[1], runs[0]);
		}
	}
}

TEST_F(NetImpairmentTest, HeldBytesSurviveWrappingAndOutOfOrderRelease) {
	// Large datagrams with a wide jitter wrap the line's storage many times over while copies
	// leave out of order, the second case with the storage running full; every copy that was
	// taken must arrive whole.
	struct {
		int latency, jitter;
		bool fills;
	} cases[] = {{3, 40, false}, {150, 300, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.latency);
		Settings(c.latency, c.jitter, 0, 10);
		kaPort sender, receiver;
		ASSERT_TRUE(sender.InitForPort(-1));
		ASSERT_TRUE(receiver.InitForPort(-1));
		const std::vector<uint32_t> arrived =
		    Exchange(sender, receiver, false, 3000, [](int i) { return 4 + (i * 7919) % 12000; });
		const lineCounts_t n = Report(sender.GetPort());
		EXPECT_EQ(n.overflowed > 0, c.fills) << n.overflowed;
		EXPECT_EQ(n.waiting, 0);
		EXPECT_EQ(static_cast<long long>(arrived.size()), n.sent + n.duplicated - n.overflowed);
	}
}

TEST_F(NetImpairmentTest, AFullLineDropsAndAClosedPortForgetsWhatItHeld) {
	Settings(10000, 0, 0, 0);
	kaPort sender, receiver;
	ASSERT_TRUE(sender.InitForPort(-1));
	ASSERT_TRUE(receiver.InitForPort(-1));
	const netadr_t destination = Loopback(receiver, false);
	// More copies than the line holds, then more bytes than it holds.
	for (uint32_t i = 0; i < 2100; i++) {
		sender.SendPacket(destination, "x", 1);
	}
	lineCounts_t n = Report(sender.GetPort());
	EXPECT_EQ(n.waiting, 2048);
	EXPECT_EQ(n.overflowed, 2100 - 2048);

	kaPort big;
	ASSERT_TRUE(big.InitForPort(-1));
	const std::vector<uint8_t> datagram(60000, 0x5a);
	for (int i = 0; i < 40; i++) {
		big.SendPacket(destination, datagram.data(), static_cast<int>(datagram.size()));
	}
	n = Report(big.GetPort());
	EXPECT_EQ(n.waiting, 2 * 1024 * 1024 / 60000);
	EXPECT_EQ(n.overflowed, 40 - n.waiting);

	const int heldPort = sender.GetPort();
	sender.Close();
	EXPECT_EQ(Report(heldPort).sent, -1) << "a closed port is not reported";
	big.Close();
	scriptedNow += 20000;
	netadr_t from;
	uint8_t buffer[16];
	int size = 0;
	EXPECT_FALSE(receiver.GetPacketBlocking(from, buffer, size, sizeof(buffer), 30));
	ASSERT_TRUE(sender.InitForPort(-1));
	n = Report(sender.GetPort());
	EXPECT_EQ(n.discarded, 2048);
	EXPECT_EQ(n.waiting, 0);
	EXPECT_EQ(sender.packetsWritten, 0);
}

TEST_F(NetImpairmentTest, TheReportShowsTheSettings) {
	Settings(80, 20, 5, 3);
	Common().Clear();
	Sys_NetImpairmentReport();
	ASSERT_FALSE(Common().prints.empty());
	EXPECT_EQ(Common().prints[0], "network impairment on: net_forceLatency 80 ms, net_forceJitter 20 ms, "
	                              "net_forceDrop 5%, net_forceDuplicate 3%\n");
	Settings(0, 0, 0, 0);
	Common().Clear();
	Sys_NetImpairmentReport();
	ASSERT_FALSE(Common().prints.empty());
	EXPECT_EQ(Common().prints[0].rfind("network impairment off:", 0), 0u);
}

TEST(SecureRandomBytes, FillsTheWholeBuffer) {
	EXPECT_TRUE(Sys_GetSecureRandomBytes(nullptr, 0));
	EXPECT_FALSE(Sys_GetSecureRandomBytes(nullptr, 4));
	// Past the size the kernel answers in one call, so a short read would leave the end zero.
	std::vector<uint8_t> first(1 << 20, 0), second(1 << 20, 0);
	ASSERT_TRUE(Sys_GetSecureRandomBytes(first.data(), first.size()));
	ASSERT_TRUE(Sys_GetSecureRandomBytes(second.data(), second.size()));
	EXPECT_NE(first, second);
	const std::vector<uint8_t> zeros(64, 0);
	EXPECT_NE(std::memcmp(first.data() + first.size() - 64, zeros.data(), 64), 0);
	// Every byte value turns up in a megabyte of good random bytes.
	bool values[256] = {};
	for (const uint8_t b : first) {
		values[b] = true;
	}
	for (int v = 0; v < 256; v++) {
		EXPECT_TRUE(values[v]) << v;
	}
}

TEST(SecureRandomBytes, FailsRatherThanFallingBackWhenTheKernelSourceIsGone) {
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The child takes getrandom away and reports through its exit code.
		sock_filter filter[] = {
		    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
		    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
		    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
		    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		};
		sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
		if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
		    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
			_exit(2);
		}
		uint8_t buffer[16];
		std::memset(buffer, 0xee, sizeof(buffer));
		const bool got = Sys_GetSecureRandomBytes(buffer, sizeof(buffer));
		bool cleared = true;
		for (const uint8_t b : buffer) {
			cleared = cleared && b == 0;
		}
		_exit(got ? 1 : cleared ? 0 : 3);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	if (WEXITSTATUS(status) == 2) {
		GTEST_SKIP() << "this host does not allow a seccomp filter";
	}
	EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it answered true; 3: it left bytes behind";
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
