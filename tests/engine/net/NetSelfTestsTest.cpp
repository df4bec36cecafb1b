// The network self-tests in process: what they print, and that the cvars they set, the cvars'
// modified marks and the cvar system's modified flags come back as they were on every path.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/NetSelfTests.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const NET_CVARS[] = {"net_ip", "net_ip6", "net_enableIPv4", "net_enableIPv6", "net_forceLatency",
                                  "net_forceDrop"};
const char *const CHOSEN_VALUES[] = {"127.0.0.3", "", "1", "1", "250", "7"};

class NetSelfTestsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Values of the operator's own, nothing marked modified, so any trace a test leaves shows.
		for (int i = 0; i < 6; i++) {
			cvarSystem->SetCVarString(NET_CVARS[i], CHOSEN_VALUES[i]);
			cvarSystem->Find(NET_CVARS[i])->ClearModified();
		}
		cvarSystem->ClearModifiedFlags(static_cast<int>(CVAR_ALL));
	}

	void ExpectUntouched() {
		for (int i = 0; i < 6; i++) {
			const kaCVar *cvar = cvarSystem->Find(NET_CVARS[i]);
			ASSERT_NE(cvar, nullptr) << NET_CVARS[i];
			EXPECT_STREQ(cvar->GetString(), CHOSEN_VALUES[i]) << NET_CVARS[i];
			EXPECT_FALSE(cvar->IsModified()) << NET_CVARS[i];
		}
		EXPECT_EQ(cvarSystem->GetModifiedFlags(), 0);
	}

	ScopedConsoleSystems console;
	kaCmdArgs noArgs;
};

TEST_F(NetSelfTestsTest, BothPassOnLoopbackAndLeaveNoTrace) {
	const int flagsBefore = cvarSystem->Find("net_ip")->GetFlags();
	Com_NetIPv4SelfTest_f(noArgs);
	EXPECT_NE(Common().Output().find("IPv4 network self-test: passed\n"), std::string::npos) << Common().Output();
	ExpectUntouched();

	Common().Clear();
	Com_NetIPv6SelfTest_f(noArgs);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("IPv6 network self-test: passed\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("failure"), std::string::npos) << out;
	ExpectUntouched();
	EXPECT_EQ(cvarSystem->Find("net_ip")->GetFlags(), flagsBefore);

	// Each run warns about the two refused port numbers, and about nothing else.
	EXPECT_EQ(Common().warnings, (std::vector<std::string>{"kaPort::InitForPort: invalid network port -2",
	                                                       "kaPort::InitForPort: invalid network port 65536"}));
}

TEST_F(NetSelfTestsTest, AnIPv6RangeAllTakenSkipsTheTransportAndStillRestores) {
	const int probe = socket(AF_INET6, SOCK_DGRAM, 0);
	if (probe < 0) {
		GTEST_SKIP() << "this host has no IPv6 sockets";
	}
	close(probe);
	// Hold every number the IPv6 receiver may try: the test leaves mid-way, with net_enableIPv4 off.
	std::vector<int> held;
	for (int port = 65408; port <= 65471; port++) {
		const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
		sockaddr_in6 address = {};
		address.sin6_family = AF_INET6;
		address.sin6_addr = in6addr_loopback;
		address.sin6_port = htons(static_cast<uint16_t>(port));
		// A number another program holds is taken just the same.
		bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
		held.push_back(fd);
	}
	Com_NetIPv6SelfTest_f(noArgs);
	for (const int fd : held) {
		close(fd);
	}
	const std::string out = Common().Output();
	EXPECT_NE(out.find("IPv6 network self-test: skipped transport checks - the host bound no IPv6 socket\n"
	                   "IPv6 network self-test: passed\n"),
	          std::string::npos)
	    << out;
	ExpectUntouched();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
