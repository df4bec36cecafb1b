// The real programs given the map files a damaged download or a hostile mod leaves loose in the
// demo install: a map source cut inside a patch, a patch whose size the rest of its text cannot
// hold, a compiled world whose map checksum is a fraction, a navigation file whose node tree is
// deeper than a trace can follow, and a damaged region file beside the demo map. Each bad map
// fails its own map change with its message; the program answers its console and loads the demo
// map after it. One velmor-ded start and one velmor-client start see them all.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const int EXTRA_DEPTH = 200;

std::string DemoMapFile(const std::string &extension) {
	return ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo." + extension);
}

// The demo's navigation file with a chain of EXTRA_DEPTH nodes above its root: each splits on a
// horizontal plane far below the floor (written with its opposite, as planes are), its front the
// next node and its back solid, so every point still reaches the demo's own tree.
std::string DeepNavigation() {
	std::string out;
	std::string section;
	int planes = 0;
	for (const std::string &line : SplitLines(DemoMapFile("aas48"))) {
		int count = 0;
		char name[32] = {};
		if (std::sscanf(line.c_str(), "%31s %d {", name, &count) == 2 && line.back() == '{') {
			section = name;
			if (section == "planes") {
				planes = count;
				out += "planes " + std::to_string(count + 2 * EXTRA_DEPTH) + " {\n";
				continue;
			}
			if (section == "nodes") {
				out += "nodes " + std::to_string(count + EXTRA_DEPTH) + " {\n";
				continue;
			}
		}
		if (line == "}" && section == "planes") {
			for (int k = 0; k < EXTRA_DEPTH; k++) {
				const std::string dist = std::to_string(-10000 - k);
				out += "\t" + std::to_string(planes + 2 * k) + " ( 0 0 1 " + dist + " )\n";
				out += "\t" + std::to_string(planes + 2 * k + 1) + " ( -0 -0 -1 " + std::to_string(10000 + k) + " )\n";
			}
		}
		int node = 0;
		int plane = 0;
		int front = 0;
		int back = 0;
		if (section == "nodes" && std::sscanf(line.c_str(), " %d ( %d %d %d )", &node, &plane, &front, &back) == 4) {
			if (node == 0) {
				out += line + "\n";
				for (int k = 1; k <= EXTRA_DEPTH; k++) {
					out += "\t" + std::to_string(k) + " ( " + std::to_string(planes + 2 * (k - 1)) + " " +
					       std::to_string(k + 1) + " 0 )\n";
				}
				continue;
			}
			auto moved = [](int child) { return child > 0 ? child + EXTRA_DEPTH : child; };
			out += "\t" + std::to_string(node + EXTRA_DEPTH) + " ( " + std::to_string(plane) + " " +
			       std::to_string(moved(front)) + " " + std::to_string(moved(back)) + " )\n";
			continue;
		}
		if (line == "}") {
			section.clear();
		}
		out += line + "\n";
	}
	return out;
}

// A copy of the demo install in dir/demo with the reproducers' files loose beside its paks, where
// they win over the paks' own.
void WriteDamagedMaps(const ScopedTempDir &dir) {
	std::filesystem::copy(demoPath, dir.Path() + "/demo", std::filesystem::copy_options::recursive);
	auto write = [&dir](const std::string &name, const std::string &text) { dir.Write("demo/basevlq/maps/" + name, text); };
	const std::string map = DemoMapFile("map");
	const std::string proc = DemoMapFile("proc");
	ASSERT_GT(map.size(), 3000u);
	ASSERT_NE(proc.find("PROC \"4\"\n92971246\n"), std::string::npos);
	// Cut inside one more entity's patch.
	write("cut.map", map + "{ \"classname\" \"func_static\" { patchDef2 { m ( 3 3 0 0 0 ) (");
	write("cut.proc", proc);
	// A million control points announced in a few bytes.
	write("patch.map",
	           map + "{\n\"classname\" \"func_static\"\n{\npatchDef2\n{\nm\n( 1024 1024 0 0 0 )\n(\n");
	write("patch.proc", proc);
	// The demo's map without a collision file, and a compiled world whose checksum is a fraction.
	std::string bare = proc;
	bare.replace(bare.find("92971246"), 8, "92971246.5");
	write("bare.map", map);
	write("bare.proc", bare);
	// Beside the untouched demo map.
	write("demo.aas48", DeepNavigation());
	write("demo.reg", "Version 2\n{\n\"classname\" \"worldspawn\"\n{ ( broken\n");
}

// What each bad map's failure says after "couldn't load"/"file".
const char *const CUT_ERROR = "file maps/cut.map, line ";
const char *const PATCH_ERROR = "kaMapPatch::Parse: patch size 1024 x 1024 is more than the rest of the file can hold";
const char *const BARE_ERROR = "couldn't load maps/bare";
const char *const DEPTH_WARNING = "kaAASFileLocal::Load: tree depth = ";

// Every warning line of out holds one of the texts.
void ExpectOnlyWarnings(const std::string &out, const std::vector<std::string> &texts) {
	for (const std::string &line : SplitLines(out)) {
		if (line.find("WARNING") == std::string::npos) {
			continue;
		}
		bool known = false;
		for (const std::string &text : texts) {
			known = known || line.find(text) != std::string::npos;
		}
		EXPECT_TRUE(known) << line;
	}
}

// One start of program on the damaged install through the session driver, which types the
// commands once wait was printed; prefix goes before the driver (variables, then a display wrapper).
CommandResult RunSession(const ScopedTempDir &dir, const std::string &prefix, const std::string &commands,
                         const std::string &wait, const std::string &program, const std::string &args) {
	return RunCommand("env CLIENT_SESSION_COMMANDS=" + ShellQuote(commands) + " " + prefix + " timeout 300 /usr/bin/python3 " +
	                  ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") +
	                  " commands " + ShellQuote(wait) + " " + ShellQuote(program) + " +set fs_basepath " +
	                  ShellQuote(dir.Path() + "/demo") + " +set fs_savepath " + ShellQuote(dir.Path() + "/save") +
	                  " +set net_port " + std::to_string(FreeUdpPort()) + " " + args + " 2>&1");
}

long ReportedNumber(const std::string &out, const std::string &prefix) {
	const size_t at = out.find(prefix);
	return at == std::string::npos ? -1 : std::stol(out.substr(at + prefix.size()));
}

TEST(DamagedMapFilesProcessTest, TheServerFailsEachBadMapChangeAndGoesOn) {
	ScopedTempDir dir("ded-damaged-maps");
	WriteDamagedMaps(dir);
	const std::string commands = "!hwm\nspawnServer patch\n!hwm\nspawnServer cut\necho the console answers\n"
	                             "spawnServer bare\nspawnServer demo\n";
	const CommandResult run = RunSession(dir, "", commands, "Dedicated map ready: demo", dedPath, "+spawnServer demo");
	const ProbeRun probe = SplitProbeOutput(run.out);
	const std::string &out = probe.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	ExpectInOrder(out, {DEPTH_WARNING, "Dedicated map ready: demo\n",
	                    std::string("WARNING: map change failed: file maps/patch.map, line ") ,PATCH_ERROR,
	                    std::string("WARNING: map change failed: ") + CUT_ERROR, "the console answers",
	                    std::string("WARNING: map change failed: ") + BARE_ERROR, DEPTH_WARNING,
	                    "Dedicated map ready: demo\n"});
	// The deep file is the one warning of each demo map load (printed, then listed with the
	// load's warnings), and the region file is never read.
	ExpectOnlyWarnings(out, {DEPTH_WARNING, PATCH_ERROR, CUT_ERROR, BARE_ERROR});
	EXPECT_EQ(Count(out, DEPTH_WARNING), 4u) << out;
	EXPECT_EQ(out.find("demo.reg"), std::string::npos) << out;
	EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
	EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
	// The announced million points never took memory: the peak stays near the demo map's.
	const long before = ReportedNumber(run.out, "hwm 0: ");
	const long after = ReportedNumber(run.out, "hwm 2: ");
	ASSERT_GT(before, 0) << run.out;
	EXPECT_LT(after - before, 4 * 1024) << run.out;
}

TEST(DamagedMapFilesProcessTest, TheClientDropsToItsMenuOnEachBadMapAndGoesOn) {
	ScopedTempDir dir("client-damaged-maps");
	WriteDamagedMaps(dir);
	// The main menu's script trace prints a line at each of its redraws: the menu is on screen.
	const std::string commands = "map cut\necho the console answers\nmap bare\nmap patch\nmap demo\n"
	                             "error\n!until redraw.gui=guis/mainmenu.gui echo waiting for the menu\n"
	                             "echo the menu answers\nmap demo\n";
	const CommandResult run = RunSession(
	    dir, ClientProcessEnvironment(dir) + " " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh"),
	    commands, "Performance preset check: recorded version", appsPath + "/velmor-client",
	    "+set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl +set developer 1"
	    " +set com_skipLoadingContinue 1 +set gui_debugScript 5");
	const ProbeRun probe = SplitProbeOutput(run.out);
	const std::string &out = probe.out;
	EXPECT_NE(run.out.find("exit: 0"), std::string::npos) << run.out;
	const std::string banner = "********************\nERROR: ";
	ExpectInOrder(out, {banner + CUT_ERROR, "the console answers", banner + BARE_ERROR,
	                    banner + "file maps/patch.map, line ", PATCH_ERROR, DEPTH_WARNING, "msec to load demo\n",
	                    banner + "Testing drop error", "GUI: redraw gui=guis/mainmenu.gui", "the menu answers",
	                    DEPTH_WARNING, "msec to load demo\n"});
	// The menu was gone while the demo map ran, and came back with the error.
	const size_t played = out.find("msec to load demo\n");
	const size_t dropped = out.find(banner + "Testing drop error");
	ASSERT_NE(dropped, std::string::npos);
	EXPECT_EQ(out.substr(played, dropped - played).find("redraw gui=guis/mainmenu.gui"), std::string::npos) << out;
	EXPECT_NE(run.out.find("\nuntil 6: "), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("\nuntil 6: no"), std::string::npos) << run.out;
	// A failed load leaves no level open: the menu's media after it are read as at any other time.
	ExpectOnlyWarnings(out, {DEPTH_WARNING});
	EXPECT_EQ(Count(out, DEPTH_WARNING), 4u) << out;
	EXPECT_EQ(out.find("demo.reg"), std::string::npos) << out;
	EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
