// The README's run commands for real: "scripts/run --server" serves the demo map, says on which
// port and how to stop it, keeps serving when its standard input ends, and stops in order on
// "quit", Ctrl+C and SIGTERM; "scripts/run" without a display says what to run instead, and with
// one starts the client on the demo map unless its arguments load a map of their own.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

const char *const runProbe = R"PY(
import os, signal, subprocess, sys
script, build, netdir, save, port, how = sys.argv[1:7]
sys.path.insert(0, netdir)
import connectionless
env = dict(os.environ, VELMOR_BUILD_DIR=build)
# A session of its own, so that a Ctrl+C can go to the whole group as a terminal sends it.
# The default master server stays set: the demo's start must not look it up.
p = subprocess.Popen(['bash', script, '--server', '+set', 'fs_savepath', save, '+set', 'net_port', port],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                     start_new_session=True)
# A run that hangs fails the test instead of hanging it.
def on_alarm(*_):
    os.killpg(p.pid, signal.SIGKILL)
    os._exit(3)
signal.signal(signal.SIGALRM, on_alarm)
signal.alarm(120)
out = b''
while b'to stop the server' not in out:
    line = p.stdout.readline()
    if not line:
        break
    out += line
print('announced', int(('the map "demo" is served on UDP port %s; type "quit" or press Ctrl+C to stop the server'
                        % port).encode() in out))
if how != 'quit':
    # The end of input must not stop the server.
    p.stdin.close()
with connectionless.UdpProbe('127.0.0.1', int(port)) as probe:
    answers = probe.exchange(connectionless.build('getInfo', challenge=7), connectionless.ANSWER_WAIT, limit=1)
print('serving', int(len(answers) == 1 and connectionless.parse(answers[0])['command'] == 'infoResponse'))
if how == 'quit':
    p.stdin.write(b'quit\n')
    p.stdin.close()
elif how == 'SIGINT':
    os.killpg(p.pid, signal.SIGINT)
else:
    p.send_signal(signal.SIGTERM)
out += p.stdout.read()
print('code', p.wait(timeout=60))
print('shutdown', int(b'jobsShutdown PASS' in out))
print('master', int(b'resolve master' in out or b'Sending heartbeat' in out))
)PY";

TEST(RunScriptProcessTest, ServesTheDemoMapUntilQuitCtrlCOrSigterm) {
	for (const char *how : {"quit", "SIGINT", "SIGTERM"}) {
		SCOPED_TRACE(how);
		ScopedTempDir save("run-script");
		const int port = FreeUdpPort();
		ASSERT_NE(port, 0);
		const std::vector<std::string> lines =
		    PythonLines(runProbe, {std::string(VELMOR_SOURCE_DIR) + "/scripts/run", VELMOR_BINARY_DIR,
		                           std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net", save.Path(),
		                           std::to_string(port), how});
		EXPECT_EQ(lines, (std::vector<std::string>{"announced 1", "serving 1", "code 0", "shutdown 1", "master 0"}));
	}
}

TEST(RunScriptProcessTest, WithoutADisplayPointsAtTheServerBeforeBuildingAnything) {
	// No build folder given: a run that went on would start a build, and print its lines.
	const CommandResult run = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u VELMOR_BUILD_DIR bash " +
	                                     ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/scripts/run") + " 2>&1");
	EXPECT_TRUE(ExitedWith(run, 1)) << run.out;
	EXPECT_EQ(run.out, "scripts/run: no X11 or Wayland display (DISPLAY and WAYLAND_DISPLAY are unset). Start the "
	                   "dedicated server on the demo map with: scripts/run --server\n");
}

// The client of a build folder that prints its arguments one a line, run through the script.
std::string RunClientArguments(const ScopedTempDir &dir, const std::string &args) {
	const std::string client = dir.Write("build/src/apps/velmor-client", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
	RunCommand("chmod +x " + ShellQuote(client));
	const CommandResult run = RunCommand("env DISPLAY=:77 VELMOR_BUILD_DIR=" + ShellQuote(dir.Path() + "/build") +
	                                     " bash " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/scripts/run") + " " +
	                                     args + " 2>&1");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	return run.out;
}

TEST(RunScriptProcessTest, TheClientStartsOnTheDemoMapUnlessItsArgumentsLoadOne) {
	ScopedTempDir dir("run-script-client");
	const std::string base = "+set\nfs_basepath\n" + dir.Path() + "/build/demo\n+set\nr_renderApi\ngl\n+set\nr_fullscreen\n0\n";
	EXPECT_EQ(RunClientArguments(dir, ""), base + "+map\ndemo\n");
	EXPECT_EQ(RunClientArguments(dir, "+set g_fov 100"), base + "+set\ng_fov\n100\n+map\ndemo\n");
	for (const char *command : {"+map", "+DevMap", "+testmap", "+spawnServer"}) {
		EXPECT_EQ(RunClientArguments(dir, std::string(command) + " other"), base + command + "\nother\n") << command;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
