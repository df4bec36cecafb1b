// The real dedicated server at rest and on its way out: what an idle server costs, what a quit
// keeps, what a clean start prints.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "apps/DedServer.h"

namespace VELMOR_FILE_SCOPE {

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
import os, signal, subprocess, sys, threading, time
ded, base, save, which = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
r, w = os.pipe()
# The signal as a terminal or service manager sends it, whatever this run inherited: a server
# started under nohup rightly keeps ignoring hang-ups.
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save],
                     stdin=subprocess.PIPE, stdout=w, stderr=w,
                     preexec_fn=lambda: signal.signal(getattr(signal, which), signal.SIG_DFL))
# A server that never quits fails the test instead of holding the read below for ever.
watchdog = threading.Timer(120, p.kill)
watchdog.daemon = True
watchdog.start()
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
watchdog.cancel()
print('blocked', int(blocked))
print('code', p.returncode)
print('shutdown', int(b'jobsShutdown PASS' in out))
)PY";
	for (const char *signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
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

// What a process has cost so far, read from /proc: processor time of all its threads, and the
// times its threads went to sleep of their own accord (each one a wake-up later). The scheduler's
// own nanosecond count is read where the kernel keeps it; the 10 ms clock ticks of "stat" would be
// a fifth of the whole cost of an idle second.
struct ProcessCost {
	double cpuSeconds = 0.0;
	long long wakeUps = 0;
	std::chrono::steady_clock::time_point at;
};

double ClockTickSeconds(pid_t pid) {
	const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
	// Fields after the command name, which may hold spaces: utime and stime are the 12th and 13th.
	std::istringstream fields(stat.substr(stat.rfind(')') + 2));
	std::string field;
	long long ticks = 0;
	for (int i = 0; i < 13 && fields >> field; i++) {
		if (i >= 11) {
			ticks += std::stoll(field);
		}
	}
	return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ProcessCost ReadProcessCost(pid_t pid) {
	ProcessCost cost;
	cost.at = std::chrono::steady_clock::now();
	long long nanoseconds = 0;
	bool scheduled = true;
	for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
		std::ifstream status(task.path() / "status");
		for (std::string line; std::getline(status, line);) {
			// Only the switches a thread asks for: being preempted on a busy machine is not a wake-up.
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
				cost.wakeUps += std::stoll(line.substr(line.find(':') + 1));
			}
		}
		long long ran = -1;
		std::ifstream schedstat(task.path() / "schedstat");
		if (schedstat >> ran && ran >= 0) {
			nanoseconds += ran;
		} else {
			scheduled = false;
		}
	}
	cost.cpuSeconds = scheduled ? static_cast<double>(nanoseconds) * 1e-9 : ClockTickSeconds(pid);
	return cost;
}

// The test client program with its console on a pipe; dataHome stands for the user's data folder.
class ClientProgram : public DedServer {
public:
	bool Start(const std::string &dataHome, const std::vector<std::string> &args) {
		return StartProgram(VELMOR_TEST_CLIENT, args, {{"XDG_DATA_HOME", dataHome}});
	}
};

TEST_F(DedIdleProcessTest, AServerWithAMapSleepsBetweenTicsAndPackets) {
	// A server that polls its socket in the last millisecond before each tic costs 4 to 6% of a
	// core on a quiet machine. Most of what a sound idle server costs is its two 60 Hz threads
	// waking, and a server without a map has the same two threads but never reaches the socket wait:
	// it runs beside the map server as the reference, and the measure is what the map server costs
	// above it over the same seconds. A loaded machine or the sanitizer build slows both alike, where
	// a bound on the share of a core alone fails there. The median of eight one-second windows leaves
	// out a second in which a burst of other work hit one of them. The game's frames and a client's
	// packets add well under half a percent in the g++ build and up to 1% in the sanitizer build, so
	// the bound with a client is 2%, without one 1.5%; the poll adds 2% even when the machine is so
	// loaded that the poll itself is preempted. Wake-ups: two 60 Hz threads, and with a client its
	// packets; a thread polling a 1 ms clock would make 1,000.
	for (const bool withClient : {false, true}) {
		SCOPED_TRACE(withClient ? "one client in the game" : "nobody connected");
		ScopedTempDir save("ded-idle-map");
		ScopedTempDir referenceSave("ded-idle-reference");
		ScopedTempDir clientSave("ded-idle-client");
		const int port = FreeUdpPort();
		ASSERT_NE(port, 0);
		DedServer ded;
		ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", save.Path(), "+set",
		                       "net_master0", "", "+set", "net_port", std::to_string(port)}));
		DedServer reference;
		ASSERT_TRUE(reference.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", referenceSave.Path(),
		                             "+set", "net_master0", "", "+set", "net_port", std::to_string(FreeUdpPort())}));
		ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
		ASSERT_TRUE(reference.WaitFor("--- Common Initialization Complete ---")) << reference.out;
		ded.Type("spawnServer demo");
		ASSERT_TRUE(ded.WaitFor("Dedicated map ready")) << ded.out;
		ClientProgram client;
		if (withClient) {
			ASSERT_TRUE(client.Start(clientSave.Path(), {"+set", "fs_basepath", demoPath, "+set", "fs_savepath",
			                                             clientSave.Path(), "+set", "net_master0", "", "+set", "net_verbose", "1"}));
			ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.out;
			client.Type("connect 127.0.0.1:" + std::to_string(port));
			ASSERT_TRUE(client.WaitFor("received first snapshot")) << client.out;
			ASSERT_TRUE(ded.WaitFor(" entered the game")) << ded.out;
		}
		const auto readAll = [&](int rounds) {
			for (int i = 0; i < rounds; i++) {
				ded.ReadFor(20);
				reference.ReadFor(20);
				client.ReadFor(10);
			}
		};
		readAll(20);
		// Eight windows, and once more if their median is over: a burst of other work can cover
		// half of eight seconds on a shared machine, where a poller costs its share in every window.
		const double bound = withClient ? 0.02 : 0.015;
		double medianExcess = 0.0, wakeUps = 0.0;
		std::string seconds;
		for (int round = 0; round < 2; round++) {
			std::vector<double> excess;
			seconds.clear();
			double wakeUpsTotal = 0.0;
			double secondsTotal = 0.0;
			for (int window = 0; window < 8; window++) {
				const ProcessCost before = ReadProcessCost(ded.Pid());
				const ProcessCost referenceBefore = ReadProcessCost(reference.Pid());
				readAll(20);
				const ProcessCost after = ReadProcessCost(ded.Pid());
				const ProcessCost referenceAfter = ReadProcessCost(reference.Pid());
				const double span = std::chrono::duration<double>(after.at - before.at).count();
				const double referenceSpan =
				    std::chrono::duration<double>(referenceAfter.at - referenceBefore.at).count();
				const double share = (after.cpuSeconds - before.cpuSeconds) / span;
				const double referenceShare =
				    (referenceAfter.cpuSeconds - referenceBefore.cpuSeconds) / referenceSpan;
				// A reference that got no processor time at all would be stalled, not idle.
				ASSERT_GT(referenceShare, 0.0) << reference.out;
				excess.push_back(share - referenceShare);
				seconds += " " + std::to_string(share) + "/" + std::to_string(referenceShare);
				wakeUpsTotal += static_cast<double>(after.wakeUps - before.wakeUps);
				secondsTotal += span;
			}
			std::sort(excess.begin(), excess.end());
			medianExcess = (excess[3] + excess[4]) / 2.0;
			wakeUps = wakeUpsTotal / secondsTotal;
			std::printf("%s, round %d: median excess %.4f, wake-ups %.1f a second; shares:%s\n",
			            withClient ? "one client" : "nobody connected", round + 1, medianExcess, wakeUps,
			            seconds.c_str());
			if (medianExcess < bound && wakeUps < 300.0) {
				break;
			}
		}
		EXPECT_LT(medianExcess, bound) << "map server/reference shares:" << seconds << "; wake-ups " << wakeUps;
		EXPECT_LT(wakeUps, 300.0) << "map server/reference shares:" << seconds;
		if (withClient) {
			EXPECT_EQ(Count(client.out, "disconnecting safely"), 0u) << client.out;
		}
	}
}

TEST_F(DedIdleProcessTest, AHitchIsBoundedAndAQuitSignalEndsItEarly) {
	// Without a running server "hitch" needs no cheats. A number past any range once stalled the
	// main thread for 2^31 ms with SIGTERM held back meanwhile.
	const std::string hitch = "hitch 99999999999999999999";
	const std::string bounded = "hitch: a hitch lasts at most 5000 msec";
	DedServer ded;
	ASSERT_TRUE(ded.Start({"+set", "fs_basepath", demoPath, "+set", "fs_savepath", tmp.Path(), "+set", "net_port",
	                       std::to_string(FreeUdpPort())}));
	ASSERT_TRUE(ded.WaitFor("--- Common Initialization Complete ---")) << ded.out;
	ded.Type(hitch);
	ded.Type("echo afterhitch");
	EXPECT_TRUE(ded.WaitFor("afterhitch")) << ded.out;
	EXPECT_EQ(Count(ded.out, bounded), 1u) << ded.out;

	// Twenty of them would hold the server for 100 seconds; SIGTERM ends the first one and the
	// rest, and the server shuts down in order.
	for (int i = 0; i < 20; i++) {
		ded.Type(hitch);
	}
	ASSERT_TRUE(ded.WaitFor(bounded, 2)) << ded.out;
	ASSERT_TRUE(ded.Signal(SIGTERM));
	int status = 0;
	// Well short of the 95 seconds the rest would hold it.
	ASSERT_TRUE(ded.WaitForExit(60000, status)) << ded.out;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_NE(ded.out.find("jobsShutdown PASS"), std::string::npos) << ded.out;
}

TEST_F(DedIdleProcessTest, ACleanDemoStartFindsEveryStringItShows) {
	const CommandResult run = Run("+quit", "");
	EXPECT_TRUE(ExitedWith(run, 0)) << run.out;
	EXPECT_NE(run.out.find("strings read from strings/english_velmor.lang"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Unknown string id"), std::string::npos) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
