#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string dedPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded";

struct ProcessResult {
	std::string out;
	int status = -1;
};

ProcessResult Capture(const std::string &command) {
	ProcessResult run;
	FILE *p = popen(command.c_str(), "r");
	if (p == nullptr) {
		return run;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
		run.out.append(buf, n);
	}
	run.status = pclose(p);
	return run;
}

} // namespace

TEST(DedProcessTest, PrintsItsVersionLineAndExitsCleanly) {
	const ProcessResult run = Capture("'" + dedPath + "' +set fs_basepath /nonexistent 2>&1");
	ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
	EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
	EXPECT_EQ(run.out.rfind("velMor 0.15.0 (linux-x64, ", 0), 0u) << run.out;
	EXPECT_EQ(run.out.back(), '\n');
}

TEST(DedProcessTest, ExportsTheModuleMemoryReporter) {
	const ProcessResult run = Capture("nm -D --defined-only '" + dedPath + "'");
	ASSERT_EQ(run.status, 0);
	EXPECT_NE(run.out.find(" T velMor_Mem_GetModuleStats\n"), std::string::npos);
}

TEST(DedProcessTest, StartupLinesRunThroughTheCommandBuffer) {
	// The quoted ';' survives as one value; vstr appends it, so its two commands run last.
	const ProcessResult run = Capture("'" + dedPath + "' +set s 'echo one;echo two' +vstr s +nosuchcommand 2>&1");
	ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
	EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
	EXPECT_NE(run.out.find("\nUnknown command 'nosuchcommand'\none \ntwo \n"), std::string::npos) << run.out;
}

TEST(DedProcessTest, ChoosesTheSIMDProcessorAfterTheStartupLines) {
	const ProcessResult tuned = Capture("'" + dedPath + "' 2>&1");
	EXPECT_NE(tuned.out.find("\nvark using SSE2 for SIMD processing\n"), std::string::npos) << tuned.out;
	// Forced generic code is what start-up already runs, so there is no change to announce.
	const ProcessResult forced = Capture("'" + dedPath + "' +set com_forceGenericSIMD 1 2>&1");
	ASSERT_TRUE(WIFEXITED(forced.status)) << forced.out;
	EXPECT_EQ(forced.out.find("SIMD processing"), std::string::npos) << forced.out;
}
