#pragma once

// One velmor-client start on an Xvfb of its own over a prepared copy of the demo: once its first
// views after the launch preset's check are built the window is dumped, then the given console
// commands run. Without S3TC flat images stay RGBA8, so a scene's colours are its own.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "DedProcess.h"
#include "support/ClientEnvironment.h"
#include "support/FreeUdpPort.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

struct sceneClientRun_t {
	std::string out;    // the client's output
	std::string driver; // the driver's and the display's own lines
	int exitCode = -1000;
	std::string dump; // the window as xwd dumped it
};

// views: the view builds awaited before the dump (a frame with subviews builds more than one);
// environment: more variables for the client ("NAME=value ...", later ones win).
inline void RunSceneClient(sceneClientRun_t &result, const ScopedTempDir &dir, const std::string &base,
                           const std::string &commands, const std::string &args, int views = 3,
                           const std::string &environment = "") {
	using namespace dedProcess;
	result.dump = dir.Path() + "/window.xwd";
	std::string wait = "Performance preset check: recorded version";
	for (int i = 0; i < views; i++) {
		wait += "\tviewBuild frame=";
	}
	const CommandResult run = RunCommand(
	    "env " + ClientProcessEnvironment(dir) + " CLIENT_SESSION_XWD=" + ShellQuote(result.dump) +
	    " MESA_EXTENSION_OVERRIDE='-GL_EXT_texture_compression_s3tc -GL_EXT_texture_compression_dxt1 "
	    "-GL_ANGLE_texture_compression_dxt5' CLIENT_SESSION_COMMANDS=" +
	    ShellQuote(commands) + " " + environment + " timeout 900 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/display/run-with-xvfb.sh") + " /usr/bin/python3 " +
	    ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/apps/fixtures/client_session.py") + " commands " +
	    ShellQuote(wait) + " " + ShellQuote(appsPath + "/velmor-client") + " +set fs_basepath " + ShellQuote(base) +
	    " +set fs_savepath " + ShellQuote(dir.Path() + "/save") + " +set net_port " + std::to_string(FreeUdpPort()) +
	    " +set r_fullscreen 0 +set r_windowWidth 640 +set r_windowHeight 480 +set r_renderApi gl +set g_fov 90"
	    // Without gravity the player stays where the map starts it, eyes at 128 256 108, the view
	    // the scenes' references are computed for; with it the player would drop to the floor.
	    " +set g_gravity 0"
	    // The map's first second fades in from the loading screen; the references are of the scene.
	    " +set com_wipeSeconds 0"
	    // The references are of the world alone, without the HUD the game draws over it.
	    " +set g_showHud 0"
	    " +set r_showViewBuildTimes 1 +set r_showViewBuildTimesInterval 1 " +
	    args + " +map demo 2>&1");
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("out:", 0) == 0) {
			result.out += line.substr(4) + "\n";
		} else if (line.rfind("exit: ", 0) == 0) {
			result.exitCode = std::stoi(line.substr(6));
		} else {
			result.driver += line + "\n";
		}
	}
}

// One start drawing several scenes of one configuration: the first as the command line sets it, each
// later one once the console line that sets it (all of its cvars on one line, so that no frame is
// drawn with a part of them; settings[0] is not used) has run and two more frames are presented.
// Each scene's window is dumped, then its commands run. A run's output is the client's from its
// scene's settings up to the next scene's (the first's holds the start-up). views: the view builds
// awaited before the first scene's dump.
inline std::vector<sceneClientRun_t> RunSceneClientPhases(const ScopedTempDir &dir, const std::string &base,
                                                          const std::string &args,
                                                          const std::vector<std::string> &settings,
                                                          const std::vector<std::string> &commands, int views = 3) {
	std::vector<sceneClientRun_t> runs(settings.size());
	std::string typed;
	for (size_t i = 0; i < settings.size(); i++) {
		if (i > 0) {
			runs[i].dump = dir.Path() + "/window" + std::to_string(i) + ".xwd";
			// The marker on the settings' line, after them: what follows it was drawn with them.
			typed += settings[i] + "; echo scene-phase " + std::to_string(i) + "\n!settle\n!xwd " + runs[i].dump + "\n";
		}
		typed += i < commands.size() ? commands[i] : "";
	}
	sceneClientRun_t whole;
	RunSceneClient(whole, dir, base, typed, args, views);
	size_t from = 0;
	for (size_t i = 0; i < runs.size(); i++) {
		const size_t to = i + 1 < runs.size() ? whole.out.find("scene-phase " + std::to_string(i + 1) + " ", from)
		                                      : std::string::npos;
		runs[i].out = whole.out.substr(from, to == std::string::npos ? std::string::npos : to - from);
		runs[i].driver = whole.driver;
		runs[i].exitCode = whole.exitCode;
		if (i == 0) {
			runs[i].dump = whole.dump;
		}
		from = to == std::string::npos ? whole.out.size() : to;
	}
	return runs;
}

// A command line's "+set NAME VALUE" words as one console line of "set NAME VALUE" commands, for a
// later scene of a start to set what a start of its own would set on its command line.
inline std::string ConsoleSettings(const std::string &args) {
	std::istringstream words(args);
	std::string word, line;
	while (words >> word) {
		std::string name, value;
		if (word == "+set" && words >> name >> value) {
			line += (line.empty() ? "set " : "; set ") + name + " " + value;
		}
	}
	return line;
}

// A domain's report in a run's output: its summary (the last line that begins with summary) and its
// views' lines (every line that begins with view, in order).
inline void SceneReportLines(const std::string &out, const std::string &summary, const std::string &view,
                             std::string &summaryLine, std::vector<std::string> &viewLines) {
	for (const std::string &line : dedProcess::SplitLines(out)) {
		if (line.rfind(summary, 0) == 0) {
			summaryLine = line;
		} else if (line.rfind(view, 0) == 0) {
			viewLines.push_back(line);
		}
	}
}

// Two window dumps compared pixel by pixel: the largest channel difference, and how much of the
// first is lit.
struct dumpDifference_t {
	int worst = -1;
	long lit = -1; // pixels of the first dump that are not black
	std::string text;
};

inline dumpDifference_t CompareDumps(const std::string &a, const std::string &b) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
from room_reference import read_xwd
a = read_xwd(sys.argv[2]).astype(int)
b = read_xwd(sys.argv[3]).astype(int)
print("dumps worst=%d lit=%d" % (abs(a - b).max(), (a.max(axis=-1) > 0).sum()))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic", a, b});
	dumpDifference_t d;
	for (const std::string &line : lines) {
		d.text += line + "\n";
		std::sscanf(line.c_str(), "dumps worst=%d lit=%ld", &d.worst, &d.lit);
	}
	return d;
}

// How many times what occurs in text.
inline size_t SceneCount(const std::string &text, const std::string &what) {
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
		n++;
	}
	return n;
}

// A number of a reference's one-line answer, by name ("a=1 b=2"); -1 when it is not there.
inline long SceneField(const std::string &line, const std::string &name) {
	const size_t at = line.find(name + "=");
	return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 1));
}
