// The real dedicated server run as a daemon would be: fed by a pipe, writing into a pipe that
// closes, started with standard descriptors closed.

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

class DedDaemonProcessTest : public ::testing::Test {
protected:
	// Runs the server on the demo install with a save folder of its own, input piped in from a
	// file; stderr joins stdout. The time limit only guards against a server that never quits.
	CommandResult RunPiped(const std::string &input) {
		const std::string feed = tmp.Write("input.txt", input);
		return RunCommand("cat " + ShellQuote(feed) + " | timeout 600 " + ShellQuote(dedPath) + " +set fs_basepath " +
		                  ShellQuote(demoPath) + " +set fs_savepath " + ShellQuote(tmp.Path() + "/save") + " 2>&1");
	}

	ScopedTempDir tmp{"ded-daemon"};
};

// Starts the server from Python; the log file under the save folder tells what it did, since the
// standard output may be closed.
const char *const launcher = R"PY(
import glob, os, signal, subprocess, sys, time
ded, base, save = sys.argv[1], sys.argv[2], sys.argv[3]
args = [ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save,
        '+set', 'logFile', '1', '+set', 'logFileName', 'd.log']
# A server that hangs fails the test instead of hanging it.
procs = []
def on_alarm(*_):
    for q in procs:
        q.kill()
    os._exit(3)
signal.signal(signal.SIGALRM, on_alarm)
signal.alarm(240)
def log():
    try:
        return open(os.path.join(save, 'basevlq', 'd.log'), 'rb').read()
    except OSError:
        return b''
def wait_for_log(text, p):
    deadline = time.monotonic() + 120
    while text not in log() and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    return text in log()
)PY";

} // namespace

TEST_F(DedDaemonProcessTest, EveryPipedLineRunsInOrder) {
	// Far more lines than the event queue holds, all in the pipe before the first frame.
	const int total = 2000;
	std::string input;
	for (int i = 0; i < total; i++) {
		input += "echo line " + std::to_string(i) + "\n";
	}
	const CommandResult run = RunPiped(input + "quit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out.substr(0, 2000);
	EXPECT_EQ(run.out.find("overflow"), std::string::npos);
	size_t at = 0;
	for (int i = 0; i < total; i++) {
		const std::string text = "\nline " + std::to_string(i) + " \n";
		const size_t found = run.out.find(text, at);
		ASSERT_NE(found, std::string::npos) << "missing or out of order: line " << i;
		at = found + text.size() - 1;
	}
}

TEST_F(DedDaemonProcessTest, OverLongLineIsRefusedAndOutputCarriesNoColourEscapes) {
	// The hidden tail starts past the cut: neither it nor the head may run.
	const std::string longLine = "echo HEAD" + std::string(5000, ' ') + ";echo TAIL\n";
	const CommandResult run = RunPiped(longLine + "echo after\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("\nWARNING: Console line longer than 4095 characters was refused\n"), std::string::npos)
	    << run.out;
	EXPECT_EQ(run.out.find("HEAD"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("TAIL"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("\nafter \n"), std::string::npos) << run.out;
	// Output to a pipe is plain text.
	EXPECT_EQ(run.out.find('^'), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find('\033'), std::string::npos) << run.out;
}

TEST_F(DedDaemonProcessTest, AClosedOutputPipeLeavesAnOrderlyShutdown) {
	// The reader goes away after start-up, as "| head" does; the server keeps printing into the
	// closed pipe, then quits as asked.
	const std::string script = std::string(launcher) + R"PY(
p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
procs.append(p)
for line in p.stdout:
    if b'--- Common Initialization Complete ---' in line:
        break
p.stdout.close()
try:
    p.stdin.write(b''.join(b'echo into closed pipe %d\n' % i for i in range(200)) + b'echo last\nquit\n')
    p.stdin.close()
except BrokenPipeError:
    pass
print('code', p.wait(timeout=120))
print('last', int(b'\nlast \n' in log()))
print('shutdown', int(b'jobsShutdown PASS' in log()))
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "code 0") << "SIGPIPE is 13";
	EXPECT_EQ(lines[1], "last 1");
	EXPECT_EQ(lines[2], "shutdown 1");
}

TEST_F(DedDaemonProcessTest, ClosedStandardDescriptorsAreNotTakenByFiles) {
	// For each standard descriptor started closed: while running, it is /dev/null (not a pack or
	// the log), nothing from a file runs as a command, and SIGTERM still shuts down in order.
	const std::string script = std::string(launcher) + R"PY(
for fd in (0, 1, 2):
    save_fd = os.path.join(sys.argv[3], str(fd))
    args[6] = save_fd
    save = save_fd
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         preexec_fn=lambda: os.close(fd))
    procs.append(p)
    started = wait_for_log(b'--- Common Initialization Complete ---', p)
    target = os.readlink('/proc/%d/fd/%d' % (p.pid, fd)) if p.poll() is None else 'gone'
    p.send_signal(signal.SIGTERM)
    code = p.wait(timeout=120)
    print(fd, int(started), target, code, int(b'jobsShutdown PASS' in log()), int(b'Unknown command' in log()))
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	ASSERT_EQ(lines.size(), 3u);
	for (int fd = 0; fd < 3; fd++) {
		EXPECT_EQ(lines[fd], std::to_string(fd) + " 1 /dev/null 0 1 0");
	}
}

TEST_F(DedDaemonProcessTest, ATerminalGetsColourEscapesAsAnsiColours) {
	// A warning is yellow then red, and the colour is reset after it.
	const std::string script = std::string(launcher) + R"PY(
import pty
master, slave = pty.openpty()
p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=slave, stderr=subprocess.DEVNULL,
                     env=dict(os.environ, TERM='xterm'))
procs.append(p)
os.close(slave)
p.stdin.write(b'x' * 5000 + b'\nquit\n')
p.stdin.close()
out = b''
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
print('code', p.wait(timeout=120))
print('ansi', int(b'\x1b[33mWARNING: \x1b[31mConsole line longer than 4095 characters was refused\r\n\x1b[0m' in out))
print('raw', int(b'^1' in out or b'^3' in out))
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "code 0");
	EXPECT_EQ(lines[1], "ansi 1");
	EXPECT_EQ(lines[2], "raw 0");
}

}  // namespace VELMOR_FILE_SCOPE
