// The server lists of one dedicated program against real servers: a local-network scan inside a
// network namespace of the test's own, and an info request on loopback.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Why the namespace scan cannot run here, or empty when it can.
std::string NamespaceUnavailable() {
	if (RunCommand("unshare -rn true >/dev/null 2>&1").status != 0) {
		return "user and network namespaces are unavailable (unshare -rn failed)";
	}
	if (RunCommand("PATH=\"$PATH:/usr/sbin:/sbin\" command -v ip >/dev/null 2>&1").status != 0) {
		return "iproute2's ip is not installed";
	}
	return "";
}

TEST(NetLanScanProcessTest, ListsEachAnsweringAddressOnce) {
	const std::string why = NamespaceUnavailable();
	if (!why.empty()) {
		GTEST_SKIP() << why;
	}
	ScopedTempDir save{"net_lan_scan"};
	const std::string script = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net/lan_scan_probe.py";
	const CommandResult run = RunCommand("unshare -rn /usr/bin/python3 " + ShellQuote(script) + " " +
	                                     ShellQuote(dedPath) + " " + ShellQuote(demoPath) + " " +
	                                     ShellQuote(save.Path()) + " 2>&1");
	ASSERT_EQ(run.status, 0) << run.out;
	const ProbeRun probe = SplitProbeOutput(run.out);
	ASSERT_GE(probe.results.size(), 2u) << run.out;
	ASSERT_EQ(probe.results[0].rfind("v4 ", 0), 0u) << run.out;
	ASSERT_EQ(probe.results[1].rfind("v6 fe80::", 0), 0u) << run.out;
	const std::string v4 = probe.results[0].substr(3);
	const std::string v6 = probe.results[1].substr(3);

	// One query of each kind to each port of the scanned range, nothing else.
	std::vector<std::string> expected;
	for (const char *kind : {"broadcast", "multicast"}) {
		for (int port = 28004; port <= 28011; port++) {
			expected.push_back(std::string("query ") + kind + " " + std::to_string(port));
		}
	}
	const std::vector<std::string> queries(probe.results.begin() + 2, probe.results.end());
	EXPECT_EQ(queries, expected) << run.out;

	// The server answers from its IPv4 and its link-local IPv6 address: two entries. The fake on
	// 28005 answers every query twice from one address and is listed once.
	std::vector<std::string> listed;
	for (const std::string &line : SplitLines(probe.out)) {
		if (line.size() > 5 && line[3] == ':' && line.find("ms (") != std::string::npos) {
			listed.push_back(line);
		}
	}
	ASSERT_EQ(listed.size(), 3u) << probe.out;
	EXPECT_EQ(Count(probe.out, "ms (" + v4 + ":28004)\n"), 1u) << probe.out;
	EXPECT_EQ(Count(probe.out, " twice "), 1u) << probe.out;
	EXPECT_EQ(Count(probe.out, "ms (" + v4 + ":28005)\n"), 1u) << probe.out;
	EXPECT_EQ(Count(probe.out, "ms ([" + v6 + "%"), 1u) << probe.out;
	EXPECT_EQ(Count(probe.out, "]:28004)\n"), 1u) << probe.out;
	// The fake's second answer reached the list and was turned away as a duplicate.
	EXPECT_EQ(Count(probe.out, ": server " + v4 + ":28005 - protocol 2.42 - twice\n"), 2u) << probe.out;
}

TEST(NetLanScanProcessTest, ServerInfoPrintsTheServersInformation) {
	ScopedTempDir serverSave{"net_server_info_server"};
	ScopedTempDir clientSave{"net_server_info_client"};
	const int port = FreeUdpPort();
	DedServer server;
	ASSERT_TRUE(server.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", serverSave.Path(), "+set",
	                          "net_master0", "", "+set", "net_port", std::to_string(port)}));
	ASSERT_TRUE(server.WaitFor("--- Common Initialization Complete ---")) << server.out;
	server.Type("spawnServer demo");
	ASSERT_TRUE(server.WaitFor("Dedicated map ready")) << server.out;

	DedServer client;
	ASSERT_TRUE(client.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", clientSave.Path(), "+set",
	                          "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())}));
	ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.out;

	// With nothing named and no server of its own, there is nobody to ask.
	ASSERT_TRUE(client.Run("serverInfo"));
	EXPECT_EQ(Count(client.out, "no server found\n"), 1u) << client.out;

	const std::string address = "127.0.0.1:" + std::to_string(port);
	client.Type("serverInfo " + address);
	ASSERT_TRUE(client.WaitFor(": server " + address + " - protocol 2.42 - ")) << client.out;
	ExpectInOrder(client.out, {"server IP = " + address + "\n", ": server " + address + " - protocol 2.42 - "});
	// The dictionary printed between the two, in the server's own order.
	const std::string info = client.out.substr(client.out.find("server IP = "));
	for (const char *line : {"\nsi_map = demo\n", "\nnet_serverDedicated = 1\n"}) {
		EXPECT_NE(info.find(line), std::string::npos) << line << client.out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
