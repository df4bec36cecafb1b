// The real programs' starts as a player meets them: a clean start of either says no warning, a
// full-screen first launch takes the desktop's size, and the instance lock keeps one client per
// save root while clients on two save roots run side by side.

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string cleanClientPath = appsPath + "/velmor-client";
const char cleanFirstFrame[] = "rendererMetrics summary";

// Runs a Python script on an Xvfb of its own (1280 x 1024), the client's environment set.
std::vector<std::string> OnDisplay(const ScopedTempDir &dir, const std::string &script,
                                   const std::vector<std::string> &args) {
	std::string command = "env " + ClientProcessEnvironment(dir) + " timeout 900 " +
	                      ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") +
	                      " /usr/bin/python3 " + ShellQuote(dir.Write("session.py", script));
	for (const std::string &arg : args) {
		command += " " + ShellQuote(arg);
	}
	return SplitLines(RunCommand(command + " 2>&1").out);
}

std::string Joined(const std::vector<std::string> &lines) {
	std::string all;
	for (const std::string &line : lines) {
		all += line + "\n";
	}
	return all;
}

// Starts clients, each awaited until it printed its first frame after the start (or ended), then
// ends them all.
const char clientsScript[] = R"PY(
import subprocess, sys, threading, time
client, base = sys.argv[1], sys.argv[2]
def start(save, extra):
    p = subprocess.Popen([client, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save,
                          '+set', 'r_renderApi', 'gl', '+set', 'r_rendererMetrics', '1'] + extra,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    p.lines = []
    p.framed = threading.Event()
    def read():
        # A first launch's preset restarts the device before the start completes: the frame that
        # counts is the first after it.
        started = False
        for raw in p.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            p.lines.append(line)
            started = started or '--- Common Initialization Complete ---' in line
            if started and 'rendererMetrics summary' in line:
                p.framed.set()
        p.framed.set()
    threading.Thread(target=read, daemon=True).start()
    return p
def window_size():
    out = subprocess.run(['xwininfo', '-root', '-children'], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if 'velMor' in line or 'Velmor' in line or 'velmor' in line:
            geometry = line.split(')')[-1].split()[0]
            return geometry.split('+')[0]
    return 'none'
running = []
for spec in sys.argv[3:]:
    save, extra = spec.split('|', 1)
    p = start(save, extra.split() if extra else [])
    p.framed.wait(120)
    time.sleep(0.5)
    state = 'running' if p.poll() is None else 'exit %d' % p.returncode
    print('client %d: %s window %s' % (len(running), state, window_size() if p.poll() is None else 'none'))
    running.append(p)
for p in running:
    if p.poll() is None:
        p.stdin.write(b'quit\n')
        p.stdin.flush()
for n, p in enumerate(running):
    p.wait(120)
    for line in p.lines:
        print('out %d: %s' % (n, line))
)PY";

std::string OutputOf(const std::vector<std::string> &lines, int client) {
	const std::string prefix = "out " + std::to_string(client) + ": ";
	std::string out;
	for (const std::string &line : lines) {
		if (line.rfind(prefix, 0) == 0) {
			out += line.substr(prefix.size()) + "\n";
		}
	}
	return out;
}

// A full-screen first launch on the demo data, twice (the second is no first launch, and plays the
// demo map): no warning, no command of a missing subsystem, the desktop's own size, and one line on
// the swap interval.
TEST(CleanStartProcessTest, AFullScreenClientStartsCleanAtTheDesktopsSize) {
	ScopedTempDir dir("clean-client");
	const std::string save = dir.Path() + "/save";
	for (const char *start : {"first launch", "second start"}) {
		SCOPED_TRACE(start);
		const bool map = std::string(start) == "second start";
		const std::vector<std::string> lines =
		    OnDisplay(dir, clientsScript, {cleanClientPath, demoPath, save + (map ? "|+map demo" : "|")});
		const std::string all = Joined(lines);
		ASSERT_NE(all.find("client 0: running window 1280x1024"), std::string::npos) << all;
		const std::string out = OutputOf(lines, 0);
		EXPECT_NE(out.find(cleanFirstFrame), std::string::npos) << out;
		if (map) {
			EXPECT_NE(out.find("Map: demo\n"), std::string::npos) << out;
		}
		// The sound system starts, with "s_noSound" 0; this machine has no sound card: one line says
		// that the game runs silent, and neither ALSA nor OpenAL Soft prints its own errors.
		EXPECT_NE(out.find("Sound system started\n"), std::string::npos) << out;
		EXPECT_EQ(Count(out, "no audio output device opened; the game runs silent"), 1u) << out;
		EXPECT_EQ(Count(out, "ALSA lib"), 0u) << out;
		EXPECT_EQ(Count(out, "AL lib"), 0u) << out;
		EXPECT_EQ(Count(out, "WARNING"), 0u) << out;
		EXPECT_EQ(Count(out, "Unknown command"), 0u) << out;
		EXPECT_EQ(Count(out, "unable to query desktop resolution"), 0u) << out;
		EXPECT_LE(Count(out, "swap interval"), 1u) << out;
		if (std::string(start) == "first launch") {
			EXPECT_NE(out.find("drawable=1280x1024,"), std::string::npos) << out;
		}
	}
}

TEST(CleanStartProcessTest, AServerStartsCleanWithAndWithoutItsMap) {
	for (const char *args : {"", "+spawnServer demo"}) {
		SCOPED_TRACE(args);
		ScopedTempDir dir("clean-ded");
		const CommandResult run = RunServer(dir.Path() + "/save", args, "s_noSound\nquit\n");
		EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
		EXPECT_NE(run.out.find("--- Common Initialization Complete ---"), std::string::npos) << run.out;
		// Its sound system runs with no output at all.
		EXPECT_NE(run.out.find("Sound system started"), std::string::npos) << run.out;
		EXPECT_NE(run.out.find("\"s_noSound\" is:\"1\""), std::string::npos) << run.out;
		EXPECT_EQ(Count(run.out, "WARNING"), 0u) << run.out;
	}
}

// One save root holds one client: a second says so and fails; on another save root it runs.
TEST(CleanStartProcessTest, TheInstanceLockKeepsOneClientPerSaveRoot) {
	ScopedTempDir dir("clean-lock");
	// The save roots' parents do not exist yet: the lock makes them.
	const std::string one = dir.Path() + "/fresh/one";
	const std::string two = dir.Path() + "/fresh/two";
	const std::string windowed = "|+set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480";
	const std::vector<std::string> lines =
	    OnDisplay(dir, clientsScript, {cleanClientPath, demoPath, one + windowed, one + windowed, two + windowed});
	const std::string all = Joined(lines);
	EXPECT_NE(all.find("client 0: running window 640x480"), std::string::npos) << all;
	EXPECT_NE(all.find("client 1: exit 1 window none"), std::string::npos) << all;
	EXPECT_NE(all.find("client 2: running window 640x480"), std::string::npos) << all;
	EXPECT_NE(OutputOf(lines, 0).find(cleanFirstFrame), std::string::npos);
	EXPECT_NE(OutputOf(lines, 1).find("Another copy of velMor is already running on the save root " + one + ": quitting."),
	          std::string::npos)
	    << OutputOf(lines, 1);
	EXPECT_EQ(OutputOf(lines, 1).find(cleanFirstFrame), std::string::npos);
	EXPECT_NE(OutputOf(lines, 2).find(cleanFirstFrame), std::string::npos) << OutputOf(lines, 2);
	for (int n = 0; n < 3; n++) {
		EXPECT_EQ(Count(OutputOf(lines, n), "Sys_AlreadyRunning"), 0u) << OutputOf(lines, n);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
