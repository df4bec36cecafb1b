// The real dedicated server as a network server: spawning on its port, answering on both address
// families, its port errors, the commands that administer it and the map changes that restart it.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Starts the server with the given arguments, types each step on its console and waits for it to
// be done; "@probe" instead sends a challenge to the spawned port on 127.0.0.1 and ::1 and reports
// whether each answered. "--hold" ports are held on both families for the server's whole life.
// Prints the server's output as "out:" lines, then the probe results.
const char *const netServerDriver = R"PY(
import json, os, select, socket, subprocess, sys, time
ded, base, save, module = sys.argv[1:5]
spec = json.loads(sys.argv[5])
sys.path.insert(0, module)
import connectionless as cl

held = []
for port in spec.get('hold', []):
    for family, host in ((socket.AF_INET, '0.0.0.0'), (socket.AF_INET6, '::')):
        s = socket.socket(family, socket.SOCK_DGRAM)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((host, port))
        held.append(s)

args = [a.replace('@port', str(cl.free_port())) if '@port' in a else a for a in spec['args']]
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save, '+set', 'net_master0', '']
                     + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
os.set_blocking(p.stdout.fileno(), False)
out = b''
deadline = time.monotonic() + 300
def read_until(text, count=1):
    global out
    while out.count(text) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], deadline - time.monotonic())
        if ready:
            chunk = p.stdout.read()
            if not chunk:
                return
            out += chunk
    return out.count(text) >= count

results = []
read_until(b'--- Common Initialization Complete ---')
for n, step in enumerate(spec['steps']):
    if step == '@probe':
        port = int(out.split(b'Server spawned on port ')[-1].split(b'.')[0])
        for host in ('127.0.0.1', '::1'):
            with cl.UdpProbe(host, port) as probe:
                probe.send(cl.build('challenge', client_id=7))
                answers = probe.collect(cl.ANSWER_WAIT, 1)
                results.append('probe %s %d' % (host, int(any(a[:2] == b'\xff\xff' for a in answers))))
        continue
    if isinstance(step, list):
        # Lines typed while a map loads are not read: wait for the load to show its end.
        line, text, count = step
        p.stdin.write((line + '\n').encode())
        p.stdin.flush()
        read_until(text.encode(), count)
        continue
    marker = 'stepdone' + chr(ord('a') + n)
    p.stdin.write(('%s\necho %s\n' % (step, marker)).encode())
    p.stdin.flush()
    read_until(marker.encode())
try:
    p.stdin.write(b'quit\n')
    p.stdin.flush()
except BrokenPipeError:
    pass
while time.monotonic() < deadline:
    ready, _, _ = select.select([p.stdout], [], [], deadline - time.monotonic())
    chunk = p.stdout.read() if ready else b''
    if not chunk:
        break
    out += chunk
if p.poll() is None:
    p.kill()
p.wait()
for line in out.decode('latin-1').splitlines():
    print('out:' + line)
for line in results:
    print(line)
print('code %d' % p.returncode)
)PY";

using DriverRun = ProbeRun;

// The tests differ in the JSON spec they hand to Drive and in what they expect back. In the
// result, out is the server's output and results holds the driver's own lines in the order
// printed: the probes first, then the exit code.
class NetServerProcessTest : public ::testing::Test {
protected:
	// spec: the JSON object the driver reads ("args", "steps", "hold").
	DriverRun Drive(const std::string &spec, const std::string &prefix = "") {
		// The driver puts this folder on its module path to import the connectionless helpers.
		const std::string module = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/net";
		std::vector<std::string> lines;
		// Without a prefix the script runs directly. A prefix has to wrap a shell command, so the
		// script then goes into a file and is started by path, with the same five arguments in the
		// same order.
		if (prefix.empty()) {
			lines = PythonLines(netServerDriver, {dedPath, demoPath, tmp.Path(), module, spec});
		} else {
			const std::string script = tmp.Path() + "/driver.py";
			WriteFile(script, netServerDriver);
			// The spec is JSON full of quotes and spaces and must reach the driver as one word,
			// hence the quoting. Sending stderr along with stdout puts a Python traceback among
			// the lines, where it can be seen.
			const CommandResult run = RunCommand(prefix + " /usr/bin/python3 " + ShellQuote(script) + " " +
			                                     ShellQuote(dedPath) + " " + ShellQuote(demoPath) + " " +
			                                     ShellQuote(tmp.Path()) + " " + ShellQuote(module) + " " +
			                                     ShellQuote(spec) + " 2>&1");
			std::istringstream in(run.out);
			for (std::string line; std::getline(in, line);) {
				lines.push_back(line);
			}
		}
		return SplitProbeOutput(lines);
	}

	ScopedTempDir tmp{"net-server"};
};

TEST_F(NetServerProcessTest, SpawnsOnItsPortAndAnswersOnBothFamilies) {
	// The driver replaces "@port" with a free port. A step given as a list is a line to type, a
	// text to wait for and how often it must have appeared; the probe then takes the port from the
	// server's own "Server spawned on port" line.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "@port"], "steps": [["spawnServer demo", "Dedicated map ready", 1], "@probe"]})");
	EXPECT_NE(run.out.find("Server spawned on port "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Dedicated map ready: demo\n"), std::string::npos) << run.out;
	// A 1 means that an answer starting with two 0xff bytes came from that address.
	EXPECT_EQ(run.results, (std::vector<std::string>{"probe 127.0.0.1 1", "probe ::1 1", "code 0"})) << run.out;
}

TEST_F(NetServerProcessTest, AnInvalidPortSpawnsNothing) {
	// 70000 lies above the largest port, 65535. The step is a plain string because no map becomes
	// ready here; the driver waits for an echoed marker instead.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "70000"], "steps": ["spawnServer demo"]})");
	EXPECT_NE(run.out.find("Invalid net_port 70000; expected 0 (automatic) or 1..65535\n"), std::string::npos)
		<< run.out;
	EXPECT_EQ(run.out.find("Server spawned"), std::string::npos) << run.out;
	// The refusal comes before the map load begins.
	EXPECT_EQ(run.out.find("Map Initialization"), std::string::npos) << run.out;
}

TEST_F(NetServerProcessTest, TheAutomaticPortsAllTakenSpawnNothing) {
	// The fixed automatic ports are shared by everything on the machine: only in a private network.
	if (RunCommand("unshare -rn sh -c 'ip link set lo up' 2>&1").status != 0) {
		GTEST_SKIP() << "unshare -rn with ip is not permitted here; cannot hold ports 28004-28007 privately";
	}
	// Port 0 asks for an automatic port. The driver binds the four held ports on IPv4 and IPv6
	// before it starts the server and keeps them until it exits. In the prefix, sh receives the
	// Python program as $0 and the script with its arguments as $@, and exec runs them inside the
	// private network.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "0"], "steps": ["spawnServer demo"],
	                                "hold": [28004, 28005, 28006, 28007]})",
	                            "unshare -rn sh -c 'ip link set lo up && exec \"$0\" \"$@\"'");
	EXPECT_NE(run.out.find("Unable to open server network port.\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Server spawned"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Map Initialization"), std::string::npos) << run.out;
}

TEST_F(NetServerProcessTest, KickChecksItsArgumentOnARunningServer) {
	// "kick 3" has a valid number, so before the spawn the missing server is its one reason to
	// fail. 32 and -1 lie just outside 0 to 31 and get the message with the range, while "x" and
	// no argument get the shorter one.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "@port"],
	                                "steps": ["kick 3", ["spawnServer demo", "Dedicated map ready", 1], "kick 32", "kick -1",
	                                          "kick x", "kick"]})");
	ExpectInOrder(run.out, {"server is not running\n", "Server spawned on port ",
	                        "usage: kick <client number>, must be in the range 0 - 31\n",
	                        "usage: kick <client number>, must be in the range 0 - 31\n",
	                        "usage: kick <client number>\n", "usage: kick <client number>\n"});
}

TEST_F(NetServerProcessTest, ReloadEngineRestartsTheNextTwoMapChangesOnce) {
	// The counts 1, 2 and 3 are cumulative, because the driver counts a text over the whole output
	// so far. With 1 throughout, the later waits would be met at once by the first map's line, and
	// the next command would be typed during a load.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "@port", "+set", "net_serverReloadEngine", "2"],
	                                "steps": [["spawnServer demo", "Dedicated map ready", 1],
	                                          ["nextMap", "Dedicated map ready", 2],
	                                          ["nextMap", "Dedicated map ready", 3], "net_serverReloadEngine"]})");
	// Two full reloads over three map changes, with the cvar going from 2 to 0, show that each
	// reload uses up one.
	EXPECT_EQ(Count(run.out, "net_serverReloadEngine enabled - doing a full reload\n"), 2u) << run.out;
	EXPECT_EQ(Count(run.out, "============= ReloadEngine end ===============\n"), 2u) << run.out;
	// Each restart is followed by a normal change, and the third change is normal as well.
	EXPECT_EQ(Count(run.out, "Dedicated map ready: demo\n"), 3u) << run.out;
	EXPECT_NE(run.out.find("\"net_serverReloadEngine\" is:\"0\""), std::string::npos) << run.out;
}

TEST_F(NetServerProcessTest, AMissingMapIsNamedAndDisconnects) {
	// The load never reaches "Dedicated map ready", so the step waits for part of the error
	// message instead.
	const DriverRun run = Drive(R"({"args": ["+set", "net_port", "@port"], "steps": [["spawnServer x", "find map", 1], "@probe"]})");
	// The port is opened before the map is looked up, which is why the spawn line comes first and
	// the probe has a port to read.
	ExpectInOrder(run.out, {"Server spawned on port ", "Can't find map maps/x.map\n"});
	EXPECT_EQ(run.out.find("Map Initialization"), std::string::npos) << run.out;
	// The disconnect stopped the server: an inactive one still answers the challenge.
	EXPECT_EQ(run.results, (std::vector<std::string>{"probe 127.0.0.1 1", "probe ::1 1", "code 0"})) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
