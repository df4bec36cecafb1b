// A render demo recorded on the demo map by the real velmor-client and played back, paused at one
// frame, with the shared special-frame domain on: the back end's command walk owns the demo's views
// for GL, or, with the GL boundary's fault injected, declines them as not ready and draws them
// classically. Every start plays the same file and shows that frame as a start with the gate off.
// With the modern visible frame requested, the played frame is analysed as the live one is: the
// arch's glow blocks it and the window shows the classic frame.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// Paused after a seek, the playback shows a frame chosen by the demo's own clock, not by when the
// commands arrived; the waits let the seek land before the report and the screenshot. The pause
// goes in the same line as the start: typed apart, a client slowed by a busy machine could play the
// short demo to its end before the pause arrived.
const char specialPlayCommands[] = "playDemo walk; demoPause 1\ndemoSeek 0.1\nwait 3\ngfxInfo\nscreenshot\n";

// The same, with the window dumped once the paused frame is presented.
std::string DumpedPlayCommands(const ScopedTempDir &dir) {
	return std::string(specialPlayCommands) + "!settle\n!xwd " + dir.Path() + "/played.xwd\n";
}

// The last line of out that starts with prefix; empty when there is none.
std::string LastLineStarting(const std::string &out, const std::string &prefix) {
	const std::vector<std::string> lines = LinesStarting(out, prefix);
	return lines.empty() ? std::string() : lines.back();
}

struct specialFrameRun_t : sceneClientRun_t {
	std::string summary; // "Renderer shared special frame: ..."
	std::string shot;
};

// Of the hall's effects only the still markers play: the fountain's sparks come from the effects'
// shared random numbers, which depend on how many frames a start draws before the pause.
const char specialStillEffects[] = "+set vuz_singleEffect demo_markers ";

specialFrameRun_t SpecialFrameRun(const ScopedTempDir &dir, const std::string &commands, const std::string &args) {
	specialFrameRun_t run;
	RunSceneClient(run, dir, demoPath, commands, std::string("+set com_showDemo 1 ") + specialStillEffects + args);
	run.shot = dir.Path() + "/save/basevlq/screenshots/shot00001.tga";
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("Renderer shared special frame: ", 0) == 0) {
			run.summary = line;
		}
	}
	EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	EXPECT_NE(run.out.find("RENDER_DEMO_SEGMENT play index=0 "), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("Wrote screenshots/shot00001.tga\n"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("Malformed render demo"), std::string::npos) << run.out;
	EXPECT_EQ(run.out.find("OpenGL: shared render-demo coverage rejected after committed view"), std::string::npos)
	    << run.out;
	return run;
}

// The number after " name=" in the line; "GL=a/b" gives a, and b with second set.
int SpecialFrameField(const std::string &line, const std::string &name, bool second = false) {
	const size_t at = line.find(" " + name + "=");
	int a = -1, b = -1;
	if (at == std::string::npos) {
		return -1;
	}
	const int n = std::sscanf(line.c_str() + at + name.size() + 2, "%d/%d", &a, &b);
	return !second ? a : n == 2 ? b : -1;
}

std::string SpecialFrameRead(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// The playing frame's render-demo views, ready as the session's playback makes them.
void ExpectDemoViewsPrepared(const specialFrameRun_t &run) {
	ASSERT_FALSE(run.summary.empty()) << run.out;
	EXPECT_EQ(run.summary.rfind("Renderer shared special frame: requested=1 prepared=1 valid=1 overflow=0 ", 0), 0u)
	    << run.summary;
	const size_t demo = run.summary.find("(demo=");
	int demoViews = -1;
	ASSERT_NE(demo, std::string::npos) << run.summary;
	std::sscanf(run.summary.c_str() + demo, "(demo=%d", &demoViews);
	EXPECT_GE(demoViews, 1) << run.summary;
	EXPECT_GE(SpecialFrameField(run.summary, "ready"), demoViews) << run.summary;
	// Nothing of the frame reaches the Vulkan back end.
	EXPECT_NE(run.summary.find(" VK=0/0"), std::string::npos) << run.summary;
}

TEST(RenderDemoSpecialFrameProcessTest, ThePlayedDemosViewsAreOwnedOrDeclinedAndTheFrameStaysTheSame) {
	ScopedTempDir recordDir("render-demo-special-record");
	ScopedTempDir offDir("render-demo-special-off");
	ScopedTempDir onDir("render-demo-special-on");
	ScopedTempDir faultDir("render-demo-special-fault");
	ScopedTempDir modernDir("render-demo-special-modern");

	// Recorded once, in a start of its own, and played by every start that compares: a playback right
	// after a recording in the same session is not one the others can repeat. About a second of frames:
	// playback advances at most a quarter second per tick, so even a slow start pauses it before it ends.
	sceneClientRun_t record;
	RunSceneClient(record, recordDir, demoPath, "recordDemo walk\nwait 30\nstopRecording\n", specialStillEffects);
	ASSERT_NE(record.out.find("stopped recording demos/walk.demo"), std::string::npos) << record.out;
	const std::string demo = recordDir.Path() + "/save/basevlq/demos/walk.demo";
	for (const ScopedTempDir *dir : {&offDir, &onDir, &faultDir, &modernDir}) {
		std::filesystem::create_directories(dir->Path() + "/save/basevlq/demos");
		std::filesystem::copy_file(demo, dir->Path() + "/save/basevlq/demos/walk.demo");
	}

	const specialFrameRun_t off = SpecialFrameRun(offDir, DumpedPlayCommands(offDir), "");
	EXPECT_EQ(off.summary.rfind("Renderer shared special frame: requested=0 prepared=0 valid=0 ", 0), 0u)
	    << off.summary;
	const std::string offShot = SpecialFrameRead(off.shot);
	ASSERT_FALSE(offShot.empty()) << off.out;

	const specialFrameRun_t on = SpecialFrameRun(onDir, specialPlayCommands, "+set r_rendererSharedSpecialFrame 1");
	ExpectDemoViewsPrepared(on);
	EXPECT_GE(SpecialFrameField(on.summary, "GL"), 1) << on.summary;
	EXPECT_EQ(SpecialFrameField(on.summary, "GL", true), 0) << on.summary;
	EXPECT_EQ(SpecialFrameField(on.summary, "fallback"), 0) << on.summary;
	EXPECT_TRUE(SpecialFrameRead(on.shot) == offShot) << "the played frame differs with the gate on";

	const specialFrameRun_t fault = SpecialFrameRun(
	    faultDir, specialPlayCommands, "+set r_rendererSharedSpecialFrame 1 +set r_rendererSharedFaultInject 2");
	// Fault injection changes only readiness: the records are prepared as usual and declined.
	ExpectDemoViewsPrepared(fault);
	EXPECT_EQ(SpecialFrameField(fault.summary, "GL"), 0) << fault.summary;
	EXPECT_GE(SpecialFrameField(fault.summary, "GL", true), 1) << fault.summary;
	// The declines are the frame's only fallbacks: each ready view was drawn classically.
	EXPECT_EQ(SpecialFrameField(fault.summary, "fallback"), SpecialFrameField(fault.summary, "GL", true))
	    << fault.summary;
	EXPECT_TRUE(SpecialFrameRead(fault.shot) == offShot) << "the played frame differs when it is declined";

	// The played view is the frame's main view: its draws are what the modern visible frame would
	// replace, so they must be proven as the live view's are. The arch's glow cannot be, so nothing
	// is handed off and the window is the classic playback's.
	const specialFrameRun_t modern = SpecialFrameRun(modernDir, DumpedPlayCommands(modernDir),
	                                                 "+set r_rendererModernVisible 1 +set r_rendererMetrics 2");
	const std::string ownership = LastLineStarting(modern.out, "modernPassOwnership ");
	const std::string lighting = LastLineStarting(modern.out, "modernLightingOwnership ");
	ASSERT_FALSE(ownership.empty()) << modern.out;
	EXPECT_EQ(ownership.find("reason=modern-visible-handoff-ready"), std::string::npos)
	    << ownership << "\n"
	    << lighting;
	EXPECT_EQ(SceneField(ownership, "skipArmed"), 0) << ownership;
	EXPECT_NE(lighting.find(" resource=textures/demo/arch reason=stageColor"), std::string::npos) << lighting;
	const dumpDifference_t played = CompareDumps(modernDir.Path() + "/played.xwd", offDir.Path() + "/played.xwd");
	std::printf("modern visible playback against classic: %s", played.text.c_str());
	EXPECT_GT(played.lit, 640 * 480 / 2) << played.text;
	EXPECT_EQ(played.worst, 0) << played.text;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
