// The real dedicated server at rest and on its way out: what an idle server costs, what a quit
// keeps, what a clean start prints.

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace {

using namespace dedProcess;

class DedIdleProcessTest : public ::testing::Test {
protected:
	// The server on the demo install with a save folder of its own; input is typed on standard
	// input. The time limit only guards against a server that never quits.
	CommandResult Run(const std::string &args, const std::string &input) {
		return RunServer(tmp.Path(), args, input);
	}

	std::string SavedConfig() const { return ReadFileBytes(tmp.Path() + "/basevlq/velMorConfig.cfg"); }

	ScopedTempDir tmp{"ded-idle"};
};

TEST_F(DedIdleProcessTest, QuitTypedInTheSameFrameAsAChangeKeepsIt) {
	const CommandResult run = Run("", "com_maxfps 77\nquit\n");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(SavedConfig().find("com_maxfps \"77\""), std::string::npos) << SavedConfig() << run.out;
}

TEST_F(DedIdleProcessTest, QuitSignalRightAfterAChangeKeepsIt) {
	// The change and the signal land in one frame: with the server's output pipe full, the line
	// after the change blocks that frame until the signal has arrived, and the quit runs before the
	// next frame's write.
	const std::string script = R"PY(
import os, signal, subprocess, sys, time
ded, base, save, which = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
r, w = os.pipe()
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save],
                     stdin=subprocess.PIPE, stdout=w, stderr=w)
reader = os.fdopen(r, 'rb')
def read_until(text):
    seen = b''
    while text not in seen:
        line = reader.readline()
        if not line:
            break
        seen += line
    return seen
out = read_until(b'--- Common Initialization Complete ---')
p.stdin.write(b'echo ready\n')
p.stdin.flush()
out += read_until(b'ready')
# Fill the pipe through a description of our own, so the server's end stays blocking.
filler = os.open('/proc/self/fd/%d' % w, os.O_WRONLY | os.O_NONBLOCK)
try:
    while True:
        os.write(filler, b'.' * 4096)
except BlockingIOError:
    pass
os.close(filler)
p.stdin.write(b'com_maxfps 77\necho held\n')
p.stdin.flush()
blocked = False
for _ in range(6000):
    if 'pipe_write' in open('/proc/%d/wchan' % p.pid).read():
        blocked = True
        break
    time.sleep(0.01)
p.send_signal(getattr(signal, which))
os.close(w)
out += reader.read()
p.wait(timeout=60)
print('blocked', int(blocked))
print('code', p.returncode)
print('shutdown', int(b'jobsShutdown PASS' in out))
)PY";
	for (const char *signal : {"SIGTERM", "SIGINT"}) {
		SCOPED_TRACE(signal);
		std::filesystem::remove_all(tmp.Path() + "/basevlq");
		const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path(), signal});
		ASSERT_EQ(lines.size(), 3u);
		EXPECT_EQ(lines[0], "blocked 1");
		EXPECT_EQ(lines[1], "code 0");
		EXPECT_EQ(lines[2], "shutdown 1");
		EXPECT_NE(SavedConfig().find("com_maxfps \"77\""), std::string::npos) << SavedConfig();
	}
}

TEST_F(DedIdleProcessTest, TheIdleServerWakesOnlyForItsTics) {
	// Every thread's voluntary context switches over two idle seconds, read from /proc: a count of
	// wake-ups, not a timing. The tic thread and the main thread each wake once per 60 Hz tic.
	const std::string script = R"PY(
import glob, subprocess, sys, time
ded, base, save = sys.argv[1], sys.argv[2], sys.argv[3]
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
out = b''
while b'--- Common Initialization Complete ---' not in out:
    line = p.stdout.readline()
    if not line:
        break
    out += line
def switches():
    counts = {}
    for status in glob.glob('/proc/%d/task/*/status' % p.pid):
        try:
            fields = dict(l.split(':', 1) for l in open(status).read().splitlines() if ':' in l)
        except OSError:
            continue
        # Only the switches a thread asks for: being preempted on a busy machine is not a wake-up.
        counts[status] = int(fields['voluntary_ctxt_switches'])
    return counts
time.sleep(0.5)
s0, t0 = switches(), time.monotonic()
time.sleep(2)
s1, t1 = switches(), time.monotonic()
p.stdin.write(b'quit\n')
p.stdin.flush()
p.communicate(timeout=60)
seconds = t1 - t0
print('total', sum(s1[k] - s0.get(k, 0) for k in s1) / seconds)
print('busiest', max(s1[k] - s0.get(k, 0) for k in s1) / seconds)
print('code', p.returncode)
)PY";
	const std::vector<std::string> lines = PythonLines(script, {dedPath, demoPath, tmp.Path()});
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[2], "code 0");
	const double total = std::stod(lines[0].substr(6));
	const double busiest = std::stod(lines[1].substr(8));
	// A thread polling a 1 ms clock makes about 1,000 a second; a 60 Hz thread about 60, a few more
	// on a loaded machine where the two threads meet on their shared locks. The bounds sit far
	// from both so only a poller fails them.
	EXPECT_LT(busiest, 300.0) << lines[1];
	EXPECT_LT(total, 600.0) << lines[0];
}

TEST_F(DedIdleProcessTest, ACleanDemoStartFindsEveryStringItShows) {
	const CommandResult run = Run("+quit", "");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("strings read from strings/english_velmor.lang"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Unknown string id"), std::string::npos) << run.out;
}

} // namespace
