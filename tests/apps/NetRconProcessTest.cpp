// The remote console of the real dedicated server, driven by an independent rcon2 client through
// a proxy that records every datagram.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// Starts the server with an 11-byte password, then sets a 12-byte one on its console, and runs
// the exchanges; prints the server's output as "out:" lines and one "key value" line for each
// result.
const char *const driver = R"PY(
import os, select, subprocess, sys, time
ded, base, save, source = sys.argv[1:5]
sys.path.insert(0, os.path.join(source, 'tests', 'fixtures', 'net'))
import connectionless as cl
import rcon2_client as rc

short, good = b'elevenbytes', b'rconpass1234'
port = cl.free_port()
p = subprocess.Popen([ded, '+set', 'fs_basepath', base, '+set', 'fs_savepath', save, '+set', 'net_master0', '',
                      '+set', 'net_port', str(port), '+set', 'net_serverRemoteConsolePassword', short.decode()],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
os.set_blocking(p.stdout.fileno(), False)
out = b''
deadline = time.monotonic() + 300
def read_until(text):
    global out
    while text not in out and time.monotonic() < deadline:
        ready, _, _ = select.select([p.stdout], [], [], deadline - time.monotonic())
        if ready:
            chunk = p.stdout.read()
            if not chunk:
                return
            out += chunk
def console(line, marker):
    p.stdin.write(('%s\necho %s\n' % (line, marker)).encode())
    p.stdin.flush()
    read_until(marker.encode())
def result(key, value):
    print('%s %s' % (key, value))
def texts(answers):
    return ','.join('%s:%d:%s' % (a['command'], a.get('code', -1), a.get('text', b'').decode('latin-1').strip())
                    for a in (answers or []))

read_until(b'--- Common Initialization Complete ---')
console('spawnServer demo', 'spawned')
read_until(b'Dedicated map ready')
label = rc.read_label(source)
try:
    with rc.RecordingProxy('127.0.0.1', port) as proxy:
        with rc.Rcon2Client(*proxy.address(), good, label) as client:
            answered = 0
            for i in range(3):
                answered += client.challenge(b'echo hi') is not None
                time.sleep(0.6)
            result('short-answered', answered)
            console('net_serverRemoteConsolePassword ' + good.decode(), 'passwordset')
            answers, request = client.run(b'echo hi')
            result('echo', texts(answers))
            time.sleep(0.6)
            result('replay', texts(client.settle() if client.send(request) is None else []))
            answers, _ = client.run(b'echo hi', password=b'not the password')
            result('wrong', texts(answers))
            time.sleep(0.6)
            answers, _ = client.run(b'echo swapped', challenged=b'echo hi', hashed=rc.command_hash(b'echo swapped'))
            result('swapped', texts(answers))
            time.sleep(0.6)
        records = proxy.datagrams()
    rcon2 = [d for _, d in records if d[2:].lower().startswith(b'rcon2')]
    # Less the challenges sent again because the server's clock had not passed the spacing yet.
    result('rcon2-datagrams', len(rcon2) - client.resent)
    result('password-seen', sum(good in d or short in d for _, d in records))
    with cl.UdpProbe('127.0.0.1', port) as legacy:
        legacy.send(cl.build('rcon', password=good, text=b'echo legacy'))
        earlier = legacy.until_marker()
        result('legacy-off', 'no marker' if earlier is None else len(earlier))
        console('net_serverAllowLegacyRcon 1', 'legacyon')
        time.sleep(0.6)
        # A request refused for coming too soon by the server's clock runs nothing and is not
        # answered: it is sent again until it is.
        answers = []
        until = time.monotonic() + cl.ANSWER_WAIT
        while not answers and time.monotonic() < until:
            legacy.send(cl.build('rcon', password=good, text=b'echo legacy'))
            answers = legacy.until_marker() or []
            if not answers:
                time.sleep(0.05)
        result('legacy-on', texts([cl.parse(a) for a in answers[:1]]))
finally:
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
)PY";

// The Python driver does the whole exchange and prints one line per result; this test only
// compares those lines and the server's own output. The driver starts the server with the 11-byte
// password, switches to the 12-byte one midway, and turns to legacy requests once the proxied part
// is over.
TEST(NetRconProcessTest, AnIndependentClientRunsCommandsWithoutThePasswordEverCrossingTheNetwork) {
	ScopedTempDir tmp{"net-rcon"};
	// The order of the arguments is fixed by the driver, which unpacks them as the server program,
	// the base path, the save path and the source folder.
	const std::vector<std::string> lines =
	    PythonLines(driver, {dedPath, demoPath, tmp.Path(), std::string(VELMOR_SOURCE_DIR)});
	const ProbeRun run = SplitProbeOutput(lines);
	const std::string &out = run.out;
	std::map<std::string, std::string> results;
	for (const std::string &line : run.results) {
		// The key ends at the first space and the value keeps any later ones, so "legacy-off no
		// marker" would give "no marker". A line that ends right after its space gives an empty
		// value.
		const size_t space = line.find(' ');
		results[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
	}
	const std::string shortWarning = "rcon2 is disabled: net_serverRemoteConsolePassword must contain at least 12 bytes";
	// Counts how many of three challenges got an answer while the short password was set.
	EXPECT_EQ(results["short-answered"], "0") << out;
	// One warning, although three challenges arrived under the short password.
	EXPECT_EQ(Count(out, shortWarning), 1u) << out;
	// Each answer is written as command:code:text, with -1 where it carries no code, and the
	// answers are joined by commas. Here a print with code 2 and the text "hi" is followed by a
	// completion with neither code nor text.
	EXPECT_EQ(results["echo"], "print:2:hi,rcon2Complete:-1:") << out;
	// The request that has just succeeded is sent again byte for byte; the empty value means that
	// no answer came back, not even a refusal.
	EXPECT_EQ(results["replay"], "") << out;
	EXPECT_EQ(results["wrong"], "print:0:#str_04847,rcon2Complete:-1:") << out;
	// The challenge was obtained for "echo hi", but the request carries "echo swapped" with that
	// command's own hash. It is refused just like a wrong password, so a challenge holds for the
	// one command it was asked for.
	EXPECT_EQ(results["swapped"], "print:0:#str_04847,rcon2Complete:-1:") << out;
	// Three unanswered challenges, three whole exchanges of four datagrams and the replay.
	EXPECT_EQ(results["rcon2-datagrams"], "16") << out;
	// Covers both passwords in the datagrams recorded by the proxy. The legacy requests, which do
	// carry the password, go straight to the server's port and are not among them.
	EXPECT_EQ(results["password-seen"], "0") << out;
	// A "0" says that the marker came back with no answer ahead of it. Had the marker itself been
	// missing, the driver would have printed "no marker", so silence from the server cannot pass
	// for a refusal.
	EXPECT_EQ(results["legacy-off"], "0") << out;
	// The driver repeats the request until it is answered and reports just the first answer.
	EXPECT_EQ(results["legacy-on"], "print:2:legacy") << out;
	EXPECT_NE(out.find("authenticated remote console command accepted from 127.0.0.1"), std::string::npos) << out;
	EXPECT_NE(out.find("legacy plaintext remote console command accepted from 127.0.0.1"), std::string::npos) << out;
	// The driver typed this password on the server's console, so the check also covers what the
	// console prints when the cvar is set.
	EXPECT_EQ(out.find("rconpass1234"), std::string::npos) << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
