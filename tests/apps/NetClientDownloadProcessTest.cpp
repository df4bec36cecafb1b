// The engine in the client role meets a pure velmor-ded over packs it does not have: it asks the
// server for them only when its download policy allows, reads the offer, and a transfer that cannot
// happen here fails without blocking the headless program or leaving a file behind.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"
#include "support/TestPak.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const std::string netClientDownloadClientPath = VELMOR_TEST_CLIENT;

// The test client program with its console on a pipe.
class NetClientDownloadClientProgram : public DedServer {
public:
	// dataHome takes the place of the user's data folder, where a client keeps its one-instance
	// lock: the test stays out of the home folder, and clients in parallel tests do not meet.
	bool Start(const std::string &dataHome, const std::vector<std::string> &args) {
		return StartProgram(netClientDownloadClientPath, args, {{"XDG_DATA_HOME", dataHome}});
	}
};

std::string Hex(uint32_t v) {
	char text[16];
	std::snprintf(text, sizeof(text), "%x", v);
	return text;
}

class NetClientDownloadProcessTest : public ::testing::Test {
protected:
	void SetUp() override {
		// The server's install is the demo plus two packs the client's (the demo itself) lacks.
		install = tmp.Path() + "/install";
		std::filesystem::copy(demoPath, install, std::filesystem::copy_options::recursive);
		one = WriteTestPak(install + "/basevlq/zz_fetch_one.pk4", {"def/fetch_one.def=// one\n"});
		two = WriteTestPak(install + "/basevlq/zz_fetch_two.pk4", {"def/fetch_two.def=// two\n"});
		ASSERT_NE(one, 0u);
		ASSERT_NE(two, 0u);
		port = FreeUdpPort();
		ASSERT_NE(port, 0);
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", install, "+set", "fs_savepath", tmp.Path() + "/server", "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port), "+set", "developer", "1",
		                       "+sets", "si_pure", "1", "+set", "g_testDownloadReply",
		                       "2;;http://127.0.0.1:9/first.pk4;http://127.0.0.1:9/second.pk4"}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
	}

	// A client with the given download policy that connects and has seen the server's pure list
	// answered, one way or the other, by the time the marker line comes back.
	void Connect(NetClientDownloadClientProgram &client, const std::string &save, int policy) {
		ASSERT_TRUE(client.Start(save, {"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save, "+set",
		                                "net_master0", "", "+set", "developer", "1", "+set", "net_clientDownload",
		                                std::to_string(policy)}));
		ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.out;
		client.Type("connect 127.0.0.1:" + std::to_string(port));
	}

	ScopedTempDir tmp{"net-client-download"};
	std::string install;
	uint32_t one = 0;
	uint32_t two = 0;
	int port = 0;
	DedServer ded;
};

// With downloads always allowed no box is asked before the transfer; the transfer itself cannot
// happen in this build and fails without writing the pack or blocking the program.
TEST_F(NetClientDownloadProcessTest, TheClientAsksForTheMissingPaksAndReadsTheOffer) {
	ScopedTempDir save("net-client-download-always");
	NetClientDownloadClientProgram client;
	Connect(client, save.Path(), 2);
	ASSERT_TRUE(ded.WaitFor("got download request for 2 paks")) << ded.out;
	const std::string request = ded.out.substr(ded.out.find("got download request for 2 paks"));
	const std::string line = request.substr(0, request.find('\n'));
	EXPECT_NE(line.find("basevlq/zz_fetch_one.pk4"), std::string::npos) << line;
	EXPECT_NE(line.find("basevlq/zz_fetch_two.pk4"), std::string::npos) << line;

	// Each offered pack keeps the checksum the client asked for under its name.
	ASSERT_TRUE(client.WaitFor("download failed: ")) << client.out;
	for (const auto &[name, checksum] : {std::pair{"zz_fetch_one.pk4", one}, std::pair{"zz_fetch_two.pk4", two}}) {
		const size_t at = client.out.find(std::string("download basevlq/") + name + " from http://127.0.0.1:9/");
		ASSERT_NE(at, std::string::npos) << client.out;
		const std::string entry = client.out.substr(at, client.out.find('\n', at) - at);
		EXPECT_NE(entry.find("( 0x" + Hex(checksum) + " )"), std::string::npos) << entry;
	}
	// One attempt, one failure: the progress box's own frames do not start the pak again, and the
	// failure ends the list before the second pak.
	EXPECT_TRUE(client.Run("echo alive")) << client.out;
	EXPECT_EQ(Count(client.out, "start download for http://127.0.0.1:9/"), 1u) << client.out;
	EXPECT_EQ(Count(client.out, "download failed: "), 1u) << client.out;
	EXPECT_EQ(client.out.find("saved as"), std::string::npos) << client.out;
	EXPECT_FALSE(std::filesystem::exists(save.Path() + "/basevlq/zz_fetch_one.pk4"));
	EXPECT_FALSE(std::filesystem::exists(save.Path() + "/basevlq/zz_fetch_two.pk4"));
}

// Policy "ask" puts the question in a box; headless, the box answers no, so nothing is fetched.
// Policy "never" does not even ask the server.
TEST_F(NetClientDownloadProcessTest, TheDownloadPolicyDecidesWhetherToAskAndFetch) {
	{
		ScopedTempDir save("net-client-download-ask");
		NetClientDownloadClientProgram client;
		Connect(client, save.Path(), 1);
		ASSERT_TRUE(ded.WaitFor("got download request for 2 paks")) << ded.out;
		ASSERT_TRUE(client.WaitFor("download basevlq/zz_fetch_two.pk4 from")) << client.out;
		EXPECT_TRUE(client.Run("echo alive")) << client.out;
		EXPECT_EQ(client.out.find("start download for"), std::string::npos) << client.out;
	}
	{
		ScopedTempDir save("net-client-download-never");
		NetClientDownloadClientProgram client;
		const size_t requests = Count(ded.out, "got download request");
		Connect(client, save.Path(), 0);
		// It tells the player what is missing and leaves.
		ASSERT_TRUE(client.WaitFor("Cleared pure server lock")) << client.out;
		EXPECT_TRUE(client.Run("echo alive")) << client.out;
		// The pure wait is answered long before this: the server got no request.
		EXPECT_TRUE(ded.Run("echo served")) << ded.out;
		EXPECT_EQ(Count(ded.out, "got download request"), requests) << ded.out;
		EXPECT_EQ(client.out.find("download basevlq/"), std::string::npos) << client.out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
