// Server information, heartbeats and download requests against the real dedicated server: an
// independent Python reader of "getInfo" answers, a Python master on loopback, and download
// requests from clients a pure server holds between its pak list and their second connect.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Each test has a Python probe script start the real dedicated server and talk to it, then
// compares the result lines the script reports with fixed text. Probe builds the script's
// arguments and hands back both those lines and the whole output, which the tests search for
// server messages and print on failure. Save files go to a temporary folder that belongs to one
// test, so no state passes between tests.
class NetInfoProcessTest : public ::testing::Test {
protected:
	ProbeRun Probe(const std::string &group, const std::string &base, const std::vector<std::string> &checksums,
	               const std::vector<std::string> &extra) {
		std::vector<std::string> args{group, dedPath, base, tmp.Path() + "/save"};
		args.insert(args.end(), checksums.begin(), checksums.end());
		// The checksums vary in number, so this mark tells the script where they end and the
		// server's own arguments begin.
		args.push_back("--");
		args.insert(args.end(), extra.begin(), extra.end());
		return RunNetProbe("info_probe.py", args);
	}

	ScopedTempDir tmp{"net-info"};
};

TEST_F(NetInfoProcessTest, BrowsersAndMastersLearnAboutTheServer) {
	const ProbeRun run = Probe("info", demoPath, {}, {});
	// An assertion, because the checks below index results 0 to 6.
	ASSERT_EQ(run.results.size(), 7u) << run.out;
	EXPECT_EQ(run.results[0], "heartbeats at spawn 1") << run.out;
	EXPECT_EQ(run.results[1], "heartbeats after the command 2") << run.out;
	// rfind with position 0 is a prefix test: the os_mask value that follows is left open.
	EXPECT_EQ(run.results[2].rfind("getInfo: infoResponse challenge=12345678 protocol=2002a players=0 os_mask=", 0), 0u)
	    << run.results[2];
	EXPECT_NE(run.results[2].find("trailing=0"), std::string::npos) << run.results[2];
	// The browser keys the server has, in the server information's own order.
	const std::string keys = run.results[3];
	for (const char *key : {"si_map", "fs_game", "net_serverDedicated"}) {
		EXPECT_NE(keys.find(key), std::string::npos) << key << " in " << keys;
	}
	EXPECT_EQ(run.results[4], "getInfo 5 bytes: 0 answers");
	EXPECT_EQ(run.results[5], "heartbeats with net_LANServer 2");
	EXPECT_EQ(run.results[6], "master got other packets 0");
	EXPECT_NE(run.out.find("net_LANServer is enabled. Not sending heartbeats\n"), std::string::npos) << run.out;
}

TEST_F(NetInfoProcessTest, APureServerTellsWaitingClientsWhereToGetPaks) {
	const std::string install = tmp.Path() + "/install";
	std::filesystem::copy(demoPath, install, std::filesystem::copy_options::recursive);
	// The paks must be in place before Probe starts the server on this install; a checksum of 0
	// counts as a failed write below.
	const uint32_t first = WriteTestPak(install + "/basevlq/zz_probe_one.pk4", {"def/probe_one.def=// one\n"});
	const uint32_t second = WriteTestPak(install + "/basevlq/zz_probe_two.pk4", {"def/probe_two.def=// two\n"});
	// 3 + 200 + 4 = 207 characters, or 215 with "basevlq/" in front. 73 entries of 223 bytes take
	// 16279 bytes, and a 74th would make 16502, past the limit.
	const std::string longName = "zz_" + std::string(200, 'l') + ".pk4";
	const uint32_t longPak = WriteTestPak(install + "/basevlq/" + longName, {"def/probe_long.def=// long\n"});
	ASSERT_NE(first, 0u);
	ASSERT_NE(second, 0u);
	ASSERT_NE(longPak, 0u);
	// Eight digits with leading zeros, so 0x1a2b becomes "00001a2b".
	auto hex = [](uint32_t v) {
		char text[16];
		std::snprintf(text, sizeof(text), "%08x", v);
		return std::string(text);
	};

	const ProbeRun run = Probe("download", install, {hex(first), hex(second), hex(longPak)}, {"+sets", "si_pure", "1"});
	const std::vector<std::string> expected{
	    "no downloads: downloadInfo kind 3",
	    "two paks: downloadInfo kind 2 [ -] [basevlq/zz_probe_one.pk4 http://a/one " +
	        std::to_string(std::filesystem::file_size(install + "/basevlq/zz_probe_one.pk4")) +
	        "] [basevlq/zz_probe_two.pk4 http://b/two " +
	        std::to_string(std::filesystem::file_size(install + "/basevlq/zz_probe_two.pk4")) + "]",
	    "unknown pak: downloadInfo kind 2 [ -] [ -]",
	    "too many addresses: downloadInfo kind 3",
	    "redirect: downloadInfo kind 1 url http://example.org/get",
	    "128 paks: silent",
	    // 215-byte names: 73 entries of 223 bytes after the game pak's fit under 16378 bytes.
	    "long names: kind 2 size within entries 74",
	};
	EXPECT_EQ(run.results, expected) << run.out;
	EXPECT_NE(run.out.find("client requested too many download paks"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
