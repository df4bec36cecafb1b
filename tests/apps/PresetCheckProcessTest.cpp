// "performancePresetCheck" on the real dedicated server, which has no screen to show the check on.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Starts the dedicated server with console commands on its command line and judges the check by
// the text it prints and the configuration file it leaves in the save folder. GoogleTest builds a
// new fixture for each test, so tests share no saved settings, while several runs inside one test
// use the same folder and a later run can find what an earlier one stored.
class PresetCheckProcessTest : public ::testing::Test {
protected:
	CommandResult Run(const std::string &args) { return RunServer(tmp.Path(), args); }

	// Read this only after Run has returned, when the server has exited.
	std::string Config() const { return ReadFileBytes(tmp.Path() + "/basevlq/velMorConfig.cfg"); }

	ScopedTempDir tmp{"presetcheck"};
};

TEST_F(PresetCheckProcessTest, StatusReportsTheVersionAndNoRecommendation) {
	const CommandResult run = Run("+seta com_performancePresetCheck 1.0000abcd +performancePresetCheck status "
	                              "+performancePresetCheck +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	const std::string status = "(revision 1, 9042 machines in the fingerprint); recorded '1.0000abcd'; due=0\n"
	                           "Recommendation unavailable: Renderer capability observation is unavailable\n";
	// Two matches, because the command without an argument has to report the same as "status".
	EXPECT_EQ(Count(run.out, status), 2u) << run.out;
	const size_t at = run.out.find("Preset system version 1.");
	ASSERT_NE(at, std::string::npos) << run.out;
	// The version is "1." and eight lowercase hexadecimal digits.
	const std::string version = run.out.substr(at + 22, 10);
	EXPECT_EQ(version.find_first_not_of("0123456789abcdef", 2), std::string::npos) << version;
	EXPECT_EQ(run.out.find("PRESET_CHECK"), std::string::npos) << run.out;
}

TEST_F(PresetCheckProcessTest, ScreenArgumentsPrintTheUsage) {
	const CommandResult run = Run("+performancePresetCheck open +performancePresetCheck apply "
	                              "+performancePresetCheck keep +performancePresetCheck later "
	                              "+performancePresetCheck finish +performancePresetCheck what +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	// One usage text for each of the six commands, even for words the usage itself lists, such as
	// "open" and "keep".
	EXPECT_EQ(Count(run.out, "usage: performancePresetCheck [status|open|apply|keep|later|reset]\n"), 6u) << run.out;
	EXPECT_EQ(run.out.find("the check is not showing"), std::string::npos) << run.out;
}

TEST_F(PresetCheckProcessTest, ResetClearsTheStoredRecord) {
	const CommandResult first = Run("+seta com_performancePresetCheck 1.0000abcd +quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	// Proves the record reached the file, so that the empty value after the second run can only
	// come from the reset.
	ASSERT_NE(Config().find("seta com_performancePresetCheck \"1.0000abcd\""), std::string::npos) << Config();

	const CommandResult run = Run("+performancePresetCheck reset +performancePresetCheck status +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"performancePresetCheck: the record is cleared; the check asks at the next start\n",
	                        "recorded ''; due=0\n"});
	EXPECT_NE(Config().find("seta com_performancePresetCheck \"\""), std::string::npos) << Config();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
