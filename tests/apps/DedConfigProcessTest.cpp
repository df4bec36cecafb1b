// Configuration text and queued commands through the real dedicated server.

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedConfigProcessTest : public ::testing::Test {
protected:
	// Runs the server on the demo install with a save folder of its own; stderr joins stdout. The
	// time limit only guards against a server that never quits.
	CommandResult Run(const std::string &args, const std::string &input = "") {
		return RunServer(tmp.Path(), args, input);
	}

	std::string Config() const { return ReadFileBytes(tmp.Path() + "/basevlq/velMorConfig.cfg"); }

	ScopedTempDir tmp{"dedcfg"};
};

TEST_F(DedConfigProcessTest, ACvarNameThatWouldRunAsCommandsIsNeitherCreatedNorWritten) {
	// Typed on the console; the archived change makes a later frame write the configuration, and
	// the wait lets that frame run before "quit".
	const CommandResult first =
	    Run("", "sets \"x;echo INJECTED\" 1\nsets plain_archived 1\ncom_maxfps 77\nwait 3\nquit\n");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	EXPECT_NE(first.out.find("cvar \"x;echo INJECTED\" not created"), std::string::npos) << first.out;
	const std::string config = Config();
	EXPECT_NE(config.find("seta plain_archived \"1\""), std::string::npos) << config;
	EXPECT_EQ(config.find("INJECTED"), std::string::npos) << config;

	const CommandResult next = Run("+quit");
	EXPECT_TRUE(ExitedWith(next, 0)) << next.out;
	EXPECT_EQ(next.out.find("INJECTED"), std::string::npos) << next.out;
}

// "set si_version hacked" typed on the server once changed the read-only server version, and
// "set fs_savepath" moved every later write. Every set command refuses them as typing the name
// does; what the server writes afterwards stays below its save root.
TEST_F(DedConfigProcessTest, TypedSetCommandsRefuseReadOnlyAndInitCvarsAndWritesStayBelowTheSaveRoot) {
	ScopedTempDir outside{"dedcfg-outside"};
	const std::string elsewhere = outside.Path() + "/elsewhere";
	const CommandResult run =
	    Run("", "set si_version hacked\nsi_version other\nsets si_version hacked\nset fs_savepath " + elsewhere +
	                "\nseta fs_game elsewhere\nset fs_devpath " + elsewhere +
	                "\nsi_version\ncom_maxfps 77\nconDump dumped\nwriteConfig written\nwait 3\nquit\n");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "si_version is read only.\n"), 3u) << run.out;
	EXPECT_EQ(Count(run.out, "fs_savepath is write protected.\n"), 1u) << run.out;
	EXPECT_EQ(Count(run.out, "fs_game is write protected.\n"), 1u) << run.out;
	EXPECT_EQ(run.out.find("\"si_version\" is:\"hacked"), std::string::npos) << run.out;
	for (const char *written : {"dumped.txt", "written.cfg", "velMorConfig.cfg"}) {
		EXPECT_TRUE(std::filesystem::exists(tmp.Path() + "/basevlq/" + written)) << written;
	}
	EXPECT_FALSE(std::filesystem::exists(elsewhere));
	EXPECT_NE(Config().find("seta com_maxfps \"77\""), std::string::npos) << Config();
}

// The configuration still restores archived read-only and init cvars, at the start and at a
// reload, without a refusal, and so does the command line's "+set"; typed afterwards they are
// fixed.
TEST_F(DedConfigProcessTest, TheConfigurationRestoresArchivedReadOnlyAndInitCvars) {
	tmp.Write("basevlq/velMorConfig.cfg", "seta jobs_queueCapacity \"128\"\nseta com_guid \"saved-guid\"\n");
	const CommandResult run =
	    Run("+set jobs_deterministic 0 +reloadEngine +jobs_queueCapacity +com_guid +seta com_guid typed +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(Count(run.out, "execing velMorConfig.cfg\n"), 2u) << run.out;
	EXPECT_NE(run.out.find("\"jobs_queueCapacity\" is:\"128\""), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\"com_guid\" is:\"saved-guid\""), std::string::npos) << run.out;
	EXPECT_EQ(Count(run.out, "is write protected."), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "com_guid is read only.\n"), 1u) << run.out;
}

TEST_F(DedConfigProcessTest, ConfigurationFilesThatExecEachOtherStopWithOneWarning) {
	tmp.Write("basevlq/a.cfg", "echo in a\nexec b\necho a done\n");
	tmp.Write("basevlq/b.cfg", "echo in b\nexec a.cfg\necho b done\n");
	const CommandResult run = Run("+exec a +echo after +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out.substr(0, 4000);
	EXPECT_EQ(Count(run.out, "execing a\n"), 1u) << run.out.substr(0, 4000);
	EXPECT_EQ(Count(run.out, "execing b\n"), 1u);
	EXPECT_EQ(Count(run.out, "already running"), 1u) << run.out;
	ExpectInOrder(run.out, {"in a \n", "in b \n", "exec a.cfg: the file is already running", "b done \n",
	                        "a done \n", "after \n"});
}

TEST_F(DedConfigProcessTest, CommandsQueuedBehindAReloadRunAfterIt) {
	const CommandResult run = Run("+reloadEngine +echo after +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"============= ReloadEngine start =============\n", "execing default.cfg\n",
	                        "============= ReloadEngine end ===============\n", "after \n",
	                        "jobsShutdown PASS"});
	EXPECT_EQ(Count(run.out, "after \n"), 1u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
