// The network self-tests of the real dedicated server, on this host and on one without IPv6.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class NetSelfTestProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args, const std::string &input = "", const std::string &environment = "") {
		return RunServer(tmp.Path(), args, input, dedPath, environment);
	}

	// What lies between two echoed markers.
	static std::string Between(const std::string &out, const std::string &from, const std::string &to) {
		const size_t start = out.find(from + " \n");
		const size_t end = out.find(to + " \n");
		if (start == std::string::npos || end == std::string::npos || end < start) {
			return "";
		}
		return out.substr(start + from.size() + 2, end - start - from.size() - 2);
	}

	ScopedTempDir tmp{"netselftest"};
};

TEST_F(NetSelfTestProcessTest, BothPassAndLeaveTheCVarsAndTheConfigurationAsTheyWere) {
	// The first start writes the configuration; a later one writes it only when an archived cvar
	// was marked modified.
	const CommandResult first = Run("+quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const std::string config = tmp.Path() + "/basevlq/velMorConfig.cfg";
	const std::string before = ReadFileBytes(config);
	ASSERT_FALSE(before.empty());
	struct stat written = {};
	ASSERT_EQ(stat(config.c_str(), &written), 0);

	const CommandResult run = Run("+netIPv4SelfTest +netIPv6SelfTest +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"IPv4 network self-test: passed\n", "IPv6 network self-test: passed\n"});
	EXPECT_EQ(run.out.find("network self-test failure"), std::string::npos) << run.out;
	EXPECT_EQ(ReadFileBytes(config), before);
	struct stat after = {};
	ASSERT_EQ(stat(config.c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, written.st_ino);
	EXPECT_EQ(after.st_mtim.tv_sec, written.st_mtim.tv_sec);
	EXPECT_EQ(after.st_mtim.tv_nsec, written.st_mtim.tv_nsec);

	// In one process: the six cvars' values and flags before and after both tests.
	const std::string listing = "listCvars net_*\nlistCvars -flags net_*\nlistCvars -type net_*\n";
	const CommandResult listed =
	    Run("", "set net_ip 127.0.0.3\nset net_forceDrop 7\necho BEFORE\n" + listing +
	                "echo TESTS\nnetIPv4SelfTest\nnetIPv6SelfTest\necho AFTER\n" + listing + "echo END\nquit\n");
	EXPECT_TRUE(ExitedWith(listed, 0)) << listed.out;
	const std::string shownBefore = Between(listed.out, "BEFORE", "TESTS");
	EXPECT_NE(shownBefore.find("net_ip                           \"127.0.0.3\""), std::string::npos) << listed.out;
	EXPECT_NE(shownBefore.find("net_forceDrop                    \"7\""), std::string::npos) << listed.out;
	for (const char *name : {"net_ip6 ", "net_enableIPv4 ", "net_enableIPv6 ", "net_forceLatency "}) {
		EXPECT_NE(shownBefore.find(name), std::string::npos) << name;
	}
	EXPECT_EQ(Between(listed.out, "AFTER", "END"), shownBefore);
	EXPECT_NE(Between(listed.out, "TESTS", "AFTER").find("IPv6 network self-test: passed\n"), std::string::npos)
	    << listed.out;
	EXPECT_EQ(ReadFileBytes(config), before);
}

TEST_F(NetSelfTestProcessTest, AHostWithoutIPv6SocketsSkipsTheIPv6TransportAndStillPasses) {
	// The loader splits its preload list at blanks, and the build folder may hold one.
	const std::string shim = tmp.Path() + "/no_ipv6.so";
	std::filesystem::copy_file(VELMOR_TEST_NO_IPV6, shim);
	const CommandResult run = Run("+netIPv4SelfTest +netIPv6SelfTest +quit", "", "LD_PRELOAD=" + ShellQuote(shim));
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"IPv4 network self-test: passed\n",
	                        "IPv6 network self-test: skipped transport checks - the host bound no IPv6 socket\n",
	                        "IPv6 network self-test: passed\n"});
	EXPECT_EQ(run.out.find("network self-test failure"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
