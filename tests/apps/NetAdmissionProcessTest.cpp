// Admission against the real dedicated server, from loopback source addresses of the probe's
// choosing: the challenge answers, every refusal of "connect" in the order the checks run, a full
// server, reconnects, and the pure pak exchange over paks the test writes itself.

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

class NetAdmissionProcessTest : public ::testing::Test {
protected:
	ProbeRun Probe(const std::string &group, const std::string &base, const std::vector<std::string> &extra) {
		std::vector<std::string> args{group, dedPath, base, tmp.Path() + "/save"};
		args.insert(args.end(), extra.begin(), extra.end());
		return RunNetProbe("admission_probe.py", args);
	}

	ScopedTempDir tmp{"net-admission"};
};

TEST_F(NetAdmissionProcessTest, ChallengesConnectChecksAndSlots) {
	const ProbeRun run = Probe("open", demoPath, {});
	const std::vector<std::string> expected{
	    "challenge answers 4",
	    "challenge same 1",
	    "challenge older layout: print 1 server uses protocol 2.42\\n",
	    "challenge 0 bytes: silent",
	    "challenge 3 bytes: silent",
	    "challenge 6 bytes: silent",
	    "challenge 8 bytes: silent",
	    "connect 19 bytes: silent",
	    "connect os 65535: silent",
	    "connect os 65535 and wrong challenge: silent",
	    "connect wrong challenge: print 4 #str_04840",
	    "connect wrong challenge and protocol 2.41: print 4 #str_04840",
	    "connect protocol 2.41: print 1 server uses protocol 2.42\\n",
	    "connect protocol 2.41 and decl mismatch: print 1 server uses protocol 2.42\\n",
	    "connect decl mismatch: print 0 #str_04842",
	    "connect decl mismatch and cut guid: print 0 #str_04842",
	    "connect cut guid: silent",
	    "connect cut password: silent",
	    "admit first: connectResponse slot=0 roster=ok",
	    "reconnect too soon: silent",
	    "admitted others 31",
	    "full server: print 0 #str_04845",
	    "reconnect after 2 s: connectResponse slot=0 roster=ok",
	};
	EXPECT_EQ(run.results, expected) << run.out;
	// The reconnect dropped the old connection of its slot, and only that one.
	// The reason is the demo's text for its string id, not the id.
	EXPECT_EQ(Count(run.out, "client 0 disconnected\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "#str_07138"), 0u) << run.out;
	EXPECT_NE(run.out.find("reconnect rejected : too soon\n"), std::string::npos) << run.out;
}

// The password is set before the spawn, which resets every cheat cvar: it must survive that.
TEST_F(NetAdmissionProcessTest, TheGameRefusesAWrongPassword) {
	const ProbeRun run = Probe("password", demoPath, {"+set", "g_password", "secret"});
	EXPECT_EQ(run.results, (std::vector<std::string>{"wrong password: print 3 1 Invalid password.",
	                                                 "right password: connectResponse slot=0 roster=ok"}))
	    << run.out;
	EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
}

TEST_F(NetAdmissionProcessTest, APureServerChecksThePakListBeforeAdmitting) {
	// A copy of the demo install with two packs of our own that a pure server must list, the later
	// one first since it is searched first.
	const std::string install = tmp.Path() + "/install";
	std::filesystem::copy(demoPath, install, std::filesystem::copy_options::recursive);
	const uint32_t first = WriteTestPak(install + "/basevlq/pak900.pk4", {"def/probe_a.def=// probe a\n"});
	const uint32_t second = WriteTestPak(install + "/basevlq/pak901.pk4", {"def/probe_b.def=// probe b\n"});
	ASSERT_NE(first, 0u);
	ASSERT_NE(second, 0u);

	const ProbeRun run = Probe("pure", install, {"+sets", "si_pure", "1"});
	ASSERT_GE(run.results.size(), 2u) << run.out;
	EXPECT_EQ(run.results[0], "first connect: pureServer") << run.out;
	char hex[2][16];
	std::snprintf(hex[0], sizeof(hex[0]), "%08x", first);
	std::snprintf(hex[1], sizeof(hex[1]), "%08x", second);
	const std::string list = run.results[1];
	ASSERT_NE(list.find(hex[0]), std::string::npos) << list;
	EXPECT_LT(list.find(hex[1]), list.find(hex[0])) << list;

	// The first listed pack is the one the reordered list misses.
	const std::string head = list.substr(std::string("pure list ").size(), 8);
	const std::vector<std::string> rest(run.results.begin() + 2, run.results.end());
	EXPECT_EQ(rest, (std::vector<std::string>{
	                    "reordered: print 0 pak missing ( 0x" + head.substr(head.find_first_not_of('0')) + " )\\n",
	                    "extra: print 0 extra pak file referenced ( 0xbadf00d )\\n",
	                    "other game pak: print 0 #str_07145",
	                    "matching, then the second connect: print 0 #str_04844",
	                    "third connect: connectResponse slot=0 roster=ok",
	                }))
	    << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
