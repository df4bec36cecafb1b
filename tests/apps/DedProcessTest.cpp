// The real dedicated server, started as a process.

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

const std::string dedPath = std::string(VELMOR_BINARY_DIR) + "/src/apps/velmor-ded";
const std::string demoPath = std::string(VELMOR_BINARY_DIR) + "/demo";

class DedProcessTest : public ::testing::Test {
protected:
	// Runs the server on the demo install with a save folder of its own; stderr joins stdout. The
	// time limit only guards against a server that never quits.
	// input, when given, is typed on standard input; otherwise standard input is empty.
	CommandResult Run(const std::string &args, const std::string &input = "") {
		const std::string feed = input.empty() ? "" : "printf %s " + ShellQuote(input) + " | ";
		return RunCommand(feed + "timeout 60 " + ShellQuote(dedPath) + " +set fs_basepath " + ShellQuote(demoPath) +
		                  " +set fs_savepath " + ShellQuote(tmp.Path()) + " " + args + (input.empty() ? " </dev/null" : "") +
		                  " 2>&1");
	}

	static bool ExitedWith(const CommandResult &run, int code) {
		return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
	}

	// Positions of the texts in the output, in order; fails when one is missing or out of order.
	static void ExpectInOrder(const std::string &out, const std::vector<std::string> &texts) {
		size_t at = 0;
		for (const std::string &text : texts) {
			const size_t found = out.find(text, at);
			ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << out;
			at = found + text.size();
		}
	}

	ScopedTempDir tmp{"ded"};
};

TEST_F(DedProcessTest, StartsRunsStartupCommandsAndQuitsInOrder) {
	const CommandResult run = Run("+echo hello +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_EQ(run.out.rfind("velMor 0.15.0 (linux-x64, Nov 22 2026 13:12:55)\n", 0), 0u) << run.out;
	ExpectInOrder(run.out, {"Job system initialized: mode=threaded", "--- Common Initialization Complete ---\n",
	                        "\nType 'help' for dedicated server info.\n\n", "hello \n",
	                        "jobsShutdown PASS v1 initialized=0 queued=0 running=0\n"});
}

TEST_F(DedProcessTest, QuitTypedOnStandardInput) {
	const CommandResult run = Run("", "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("jobsShutdown PASS"), std::string::npos) << run.out;
}

TEST_F(DedProcessTest, EndOfInputKeepsRunningUntilTerminatedAndTheIdleServerSleeps) {
	// Python drives the process: it waits for start-up, measures the process's own processor time
	// over five idle seconds, then asks it to stop with SIGTERM.
	const std::string script = R"PY(
import os, signal, subprocess, sys, time
ded, base, save = sys.argv[1], sys.argv[2], sys.argv[3]
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save],
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = b''
while b'--- Common Initialization Complete ---' not in out:
    line = p.stdout.readline()
    if not line:
        break
    out += line
def cpu():
    fields = open('/proc/%d/stat' % p.pid).read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
c0, t0 = cpu(), time.monotonic()
time.sleep(5)
c1, t1 = cpu(), time.monotonic()
alive = p.poll() is None
p.send_signal(signal.SIGTERM)
rest, _ = p.communicate(timeout=60)
print('alive', int(alive))
print('ratio', (c1 - c0) / (t1 - t0))
print('code', p.returncode)
print('shutdown', int(b'jobsShutdown PASS' in out + rest))
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0], "alive 1") << "end of input is not quit";
	// A sanity bound, not a benchmark: an idle server must not spin a core.
	EXPECT_LT(std::stod(lines[1].substr(6)), 0.25) << lines[1];
	EXPECT_EQ(lines[2], "code 0");
	EXPECT_EQ(lines[3], "shutdown 1");
}

TEST_F(DedProcessTest, WithoutARendererEveryErrorIsFatal) {
	const CommandResult run = Run("+set developer 1 +error");
	EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << run.out;
	EXPECT_NE(run.out.find("********************\nERROR: Testing drop error\n********************\n"),
	          std::string::npos)
		<< run.out;
}

TEST_F(DedProcessTest, TypedSetsOfProtectedCvarsAreRefusedWhileSetIsForced) {
	const CommandResult run = Run("", "si_version 1\njobs_numThreads 4\nset si_version 2\nsi_version\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	ExpectInOrder(run.out, {"si_version is read only.\n", "jobs_numThreads is write protected.\n", "\"si_version\" is:\"2\""});
}

TEST_F(DedProcessTest, JobsCanRunSynchronously) {
	const CommandResult run = Run("+set jobs_enable 0 +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("Job system initialized: mode=synchronous workers=0 queueCapacity=64 (jobs_enable=0 deterministic=0)\n"),
	          std::string::npos)
		<< run.out;
}

TEST_F(DedProcessTest, LogFileStartsWithTheVersion) {
	const CommandResult run = Run("+set logFile 1 +set logFileName t.log +echo logged +quit");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	const CommandResult log = RunCommand("cat " + ShellQuote(tmp.Path() + "/basevlq/t.log"));
	EXPECT_EQ(log.out.rfind("velMor 0.15.0\n", 0), 0u) << log.out;
	EXPECT_NE(log.out.find("logged \n"), std::string::npos) << log.out;
	// The first launch leaves its marker, so the next start is not a first launch.
	EXPECT_TRUE(std::filesystem::exists(tmp.Path() + "/basevlq/config.spec"));
}

TEST_F(DedProcessTest, ExportsTheModuleMemoryReporter) {
	const CommandResult run = RunCommand("nm -D --defined-only " + ShellQuote(dedPath));
	ASSERT_EQ(run.status, 0);
	EXPECT_NE(run.out.find(" T velMor_Mem_GetModuleStats\n"), std::string::npos);
}

TEST_F(DedProcessTest, StartupLinesRunThroughTheCommandBuffer) {
	// The quoted ';' survives as one value; vstr appends it, so its two commands run last.
	const CommandResult run = Run("+set s 'echo one;echo two' +vstr s +nosuchcommand", "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\nUnknown command 'nosuchcommand'\n"), std::string::npos) << run.out;
	ExpectInOrder(run.out, {"Unknown command 'nosuchcommand'\n", "one \n", "two \n"});
}

TEST_F(DedProcessTest, ChoosesTheSIMDProcessorAfterTheStartupLines) {
	const CommandResult tuned = Run("+quit");
	EXPECT_NE(tuned.out.find("\nvark using SSE2 for SIMD processing\n"), std::string::npos) << tuned.out;
	// Forced generic code is what start-up already runs, so there is no change to announce.
	const CommandResult forced = Run("+set com_forceGenericSIMD 1 +quit");
	EXPECT_TRUE(ExitedWith(forced, 0)) << forced.out;
	EXPECT_EQ(forced.out.find("SIMD processing"), std::string::npos) << forced.out;
}

TEST_F(DedProcessTest, FirstFrameWritesTheMigratedConfigurationAndAnUnchangedRunLeavesIt) {
	const CommandResult first = Run("+quit");
	ASSERT_TRUE(ExitedWith(first, 0)) << first.out;
	const std::string path = tmp.Path() + "/basevlq/velMorConfig.cfg";
	const auto read = [&path] {
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	};
	const std::string text = read();
	EXPECT_EQ(text.rfind("unbindall\r\n", 0), 0u) << text;
	ASSERT_GE(text.size(), 2u);
	EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\n') {
			ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i << text;
		}
	}
	for (const char *line : {"seta net_rateDefaultMigrated \"1\"\r\n", "seta ui_autoSwitchDefaultMigrated \"1\"\r\n",
	                         "seta vr_weaponOffsetDefaultMigrated \"1\"\r\n", "seta s_audioDefaultsMigrated \"2\"\r\n"}) {
		EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << text;
	}

	// Backdated, so an unwanted rewrite shows even within the clock's resolution.
	const auto stamp = std::filesystem::last_write_time(path) - std::chrono::hours(1);
	std::filesystem::last_write_time(path, stamp);
	const CommandResult second = Run("+quit");
	ASSERT_TRUE(ExitedWith(second, 0)) << second.out;
	EXPECT_EQ(read(), text);
	EXPECT_EQ(std::filesystem::last_write_time(path), stamp);
}

} // namespace
