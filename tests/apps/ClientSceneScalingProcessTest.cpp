// The real velmor-client drawing the flat copy of the demo's rooms at a screen fraction other than
// 100: the view is drawn into a scene target of the scaled size and presented to the 640 x 480
// window, which equals scaling_reference.py's picture of the ray cast at the scene size under each
// upscale filter; at 100 without an effect the view goes straight to the window, as it always did.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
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

const std::string scalingRoomReference = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py";

struct scalingRun_t : sceneClientRun_t {
	std::string demo;
};

// Every run prints where each world view is drawn (the scene target's line carries the scaled size).
// One start draws every scene given: the first with args, each later one once the console line of
// its settings has run (RunSceneClientPhases); each records its demo, then runs its commands.
std::vector<scalingRun_t> ScalingRunPhases(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                                           const std::vector<std::string> &settings,
                                           const std::string &commands = "") {
	std::vector<std::string> typed;
	for (size_t i = 0; i < settings.size(); i++) {
		typed.push_back("recordDemo scaled" + (i == 0 ? std::string() : std::to_string(i)) + "\nstopRecording\n" +
		                commands);
	}
	const std::vector<sceneClientRun_t> drawn = RunSceneClientPhases(
	    dir, base, "+set r_shadows 1 +set r_glWindowViewMultisample 2 " + args, settings, typed);
	std::vector<scalingRun_t> runs(drawn.size());
	for (size_t i = 0; i < drawn.size(); i++) {
		scalingRun_t &run = runs[i];
		static_cast<sceneClientRun_t &>(run) = drawn[i];
		const std::string demo = "demos/scaled" + (i == 0 ? std::string() : std::to_string(i)) + ".demo";
		run.demo = dir.Path() + "/save/basevlq/" + demo;
		// The save path is each run's own; the lines that name it are the same otherwise.
		for (size_t at = run.out.find(dir.Path()); at != std::string::npos; at = run.out.find(dir.Path(), at)) {
			run.out.replace(at, dir.Path().size(), "SAVE");
		}
		EXPECT_NE(run.out.find("stopped recording " + demo), std::string::npos) << run.driver << run.out;
		EXPECT_EQ(run.out.find("Couldn't load image"), std::string::npos) << run.out;
		EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
	}
	return runs;
}

scalingRun_t ScalingRunClient(const ScopedTempDir &dir, const std::string &base, const std::string &args,
                              const std::string &commands = "") {
	return ScalingRunPhases(dir, base, args, {""}, commands)[0];
}

// The sizes the scene target was drawn at, as its lines print them.
std::set<std::string> ScalingTargetSizes(const std::string &out) {
	std::set<std::string> sizes;
	for (const std::string &line : SplitLines(out)) {
		const std::string prefix = "GL window view: ";
		const size_t at = line.find(" drawn in the renderer's scene target");
		if (line.rfind(prefix, 0) == 0 && at != std::string::npos) {
			sizes.insert(line.substr(prefix.size(), at - prefix.size()));
		}
	}
	return sizes;
}

// The warnings and failures a run prints that another run of the same scene does not.
std::vector<std::string> ScalingComplaints(const std::string &out, const std::string &against) {
	const std::vector<std::string> before = SplitLines(against);
	const std::set<std::string> known(before.begin(), before.end());
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(out)) {
		std::string lower = line;
		std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
		bool complaint = false;
		for (const char *word : {"warning", "error", "fail", "unavailable", "missing", "couldn't", "invalid"}) {
			complaint = complaint || lower.find(word) != std::string::npos;
		}
		if (complaint && known.count(line) == 0) {
			lines.push_back(line);
		}
	}
	return lines;
}

// The flat copy every scaled run draws, and the view drawn at a scene size into a window of that
// size: what the scene target holds, but for the 8-bit blends of the lights' passes. Made once a
// process, on first use.
struct scalingNative_t {
	std::unique_ptr<ScopedTempDir> dir;
	std::string base;
	std::map<std::string, std::string> dumps; // by size, "WxH"
};

scalingNative_t &ScalingNative() {
	static scalingNative_t native;
	if (native.dir == nullptr) {
		native.dir = std::make_unique<ScopedTempDir>("client-scaling-native");
		native.base = FlatRoomDemo(*native.dir, false);
	}
	return native;
}

const std::string &ScalingNativeDump(const std::string &size) {
	scalingNative_t &native = ScalingNative();
	if (native.dumps.count(size) == 0) {
		const size_t x = size.find('x');
		ScopedTempDir dir("client-scaling-native-" + size);
		const scalingRun_t run = ScalingRunClient(dir, native.base, "+set r_screenFraction 100 +set r_windowWidth " +
		                                                                size.substr(0, x) + " +set r_windowHeight " +
		                                                                size.substr(x + 1));
		const std::string kept = native.dir->Path() + "/" + size + ".xwd";
		std::filesystem::copy(run.dump, kept);
		native.dumps[size] = kept;
	}
	return native.dumps[size];
}

// 50% under each upscale filter, and 150% presented reduced: the scene target has the scaled size
// and the window is the reference's picture of the ray cast at that size on the pixels the ray cast
// is sure of, and the picture of the same view drawn straight into a window of the scene's size on
// every pixel (its edges are where the filters differ most: another filter's picture is far off).
TEST(ClientSceneScalingProcessTest, AScaledSceneIsDrawnAtItsSizeAndPresentedAsTheReferenceUpscalesIt) {
	const std::string &base = ScalingNative().base;
	const std::string map = base + "/basevlq/maps/demo.map";
	// One start draws the four: the scale's mode, sharpness and fraction are read every frame (a new
	// fraction makes the target again, which the next case checks), each case's set in the console.
	struct scalingCase_t {
		const char *name;
		const char *settings; // for the first, the start's command line gives them
		const char *scene;
		const char *filter;
		int tolerance;     // against the ray cast
		const char *wrong; // a filter whose picture is not the window's
	};
	const scalingCase_t cases[] = {
	    {"bilinear", "", "320x240", "bilinear", 3, "nearest"},
	    {"nearest", "set r_resolutionScaleMode 3", "320x240", "nearest", 2, "bilinear"},
	    {"sharpen", "set r_resolutionScaleMode 2; set r_resolutionScaleSharpness 0.5", "320x240", "sharpen 0.5", 3,
	     "bilinear"},
	    {"supersampled", "reset r_resolutionScaleSharpness; set r_resolutionScaleMode 1; set r_screenFraction 150",
	     "960x720", "bilinear", 3, "nearest"},
	};
	std::vector<std::string> settings;
	for (const scalingCase_t &c : cases) {
		settings.push_back(c.settings);
	}
	ScopedTempDir dir("client-scaling");
	const std::vector<scalingRun_t> runs =
	    ScalingRunPhases(dir, base, "+set r_screenFraction 50 +set r_resolutionScaleMode 1", settings);
	std::string bilinearOut;
	for (size_t i = 0; i < std::size(cases); i++) {
		const scalingCase_t &c = cases[i];
		SCOPED_TRACE(c.name);
		const scalingRun_t &run = runs[i];
		EXPECT_EQ(ScalingTargetSizes(run.out), std::set<std::string>{c.scene}) << run.out;
		const roomComparison_t traced = ScalingCompareWith(
		    "--scene " + std::string(c.scene) + " " + ShellQuote(map) + " " + ShellQuote(run.demo), c.filter, run.dump);
		EXPECT_GE(traced.unmasked, 150000) << traced.text;
		EXPECT_EQ(traced.within, traced.unmasked) << traced.text;
		EXPECT_GE(traced.worst, 0) << traced.text;
		EXPECT_LE(traced.worst, c.tolerance) << traced.text;
		const std::string drawn = "--scene-image " + ShellQuote(ScalingNativeDump(c.scene)) + " --window 640x480";
		// The two draw a shadow's edge pixel apart here and there.
		const roomComparison_t own = ScalingCompareWith(drawn, c.filter, run.dump);
		EXPECT_GE(own.unmasked, 280000) << own.text;
		EXPECT_GE(own.within * 10000, own.unmasked * 9999) << own.text;
		const roomComparison_t wrong = ScalingCompareWith(drawn, c.wrong, run.dump);
		EXPECT_GE(wrong.unmasked, 280000) << wrong.text;
		EXPECT_LT(wrong.within * 1000, wrong.unmasked * 999) << wrong.text;
		if (std::string(c.name) == "bilinear") {
			bilinearOut = run.out;
		} else if (std::string(c.name) == "sharpen") {
			// The demo's sharpen program is found and builds: no complaint that the bilinear start
			// did not make.
			EXPECT_NE(run.out.find("Loaded GLSL program 'resolutionscale.fs'"), std::string::npos) << run.out;
			EXPECT_EQ(ScalingComplaints(run.out, bilinearOut), std::vector<std::string>{}) << run.out;
		}
	}
}

// The fraction changed while the client runs: the target is made again at the new size (one kept at
// the old size would present a stretched frame), and the engine's screenshot of the window is the
// reference's upscale of the ray cast at that size.
TEST(ClientSceneScalingProcessTest, ANewFractionMakesTheTargetAgainAtItsSize) {
	ScopedTempDir dir("client-scaling-change");
	const std::string &base = ScalingNative().base;
	const scalingRun_t run = ScalingRunClient(dir, base, "+set r_screenFraction 50 +set r_resolutionScaleMode 1",
	                                          "r_screenFraction 75\nwait 5\nscreenshot\n");
	EXPECT_EQ(ScalingTargetSizes(run.out), (std::set<std::string>{"320x240", "480x360"})) << run.out;
	const std::string shot = dir.Path() + "/save/basevlq/screenshots/shot00001.tga";
	const roomComparison_t traced = ScalingCompareWith(
	    "--scene 480x360 " + ShellQuote(base + "/basevlq/maps/demo.map") + " " + ShellQuote(run.demo), "bilinear", shot);
	EXPECT_GE(traced.unmasked, 150000) << traced.text;
	EXPECT_EQ(traced.within, traced.unmasked) << traced.text;
	EXPECT_GE(traced.worst, 0) << traced.text;
	EXPECT_LE(traced.worst, 3) << traced.text;
	// Every pixel but for a shadow's edge here and there is the upscale of the view drawn at the new
	// size, and not that of the old one.
	const roomComparison_t own = ScalingCompareWith(
	    "--scene-image " + ShellQuote(ScalingNativeDump("480x360")) + " --window 640x480", "bilinear", shot);
	EXPECT_GE(own.unmasked, 280000) << own.text;
	EXPECT_GE(own.within * 10000, own.unmasked * 9999) << own.text;
	const roomComparison_t old = ScalingCompareWith(
	    "--scene-image " + ShellQuote(ScalingNativeDump("320x240")) + " --window 640x480", "bilinear", shot);
	EXPECT_GE(old.unmasked, 280000) << old.text;
	EXPECT_LT(old.within * 1000, old.unmasked * 999) << old.text;
}

// The last line of the executor's per-frame report that begins with head ("" when none printed).
std::string LastReportLine(const std::string &out, const std::string &head) {
	std::string last;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind(head + " ", 0) == 0) {
			last = line;
		}
	}
	return last;
}

// A label's value on a report line ("" when the line lacks it).
std::string ReportValue(const std::string &line, const std::string &label) {
	const size_t at = line.find(" " + label + "=");
	if (at == std::string::npos) {
		return "";
	}
	const size_t from = at + label.size() + 2;
	return line.substr(from, line.find_first_of(" )", from) - from);
}

// At 100% with no effect asking for the scene target the view is drawn into the window itself: no
// scene target line, and the window is the ray cast of the view as the lit-room tests see it. The
// modern executor is off; asked for with r_rendererModernExecutor it analyses each frame and draws
// nothing, so the window is the same to the pixel.
TEST(ClientSceneScalingProcessTest, AtTheFullFractionWithoutEffectsTheViewIsDrawnStraightToTheWindow) {
	ScopedTempDir dir("client-scaling-full");
	const std::string base = FlatRoomDemo(dir, false);
	const scalingRun_t run =
	    ScalingRunClient(dir, base, "+set r_screenFraction 100 +set r_resolutionScaleMode 1", "gfxinfo\n");
	EXPECT_EQ(ScalingTargetSizes(run.out), std::set<std::string>{}) << run.out;
	const CommandResult result = RunCommand("/usr/bin/python3 " + ShellQuote(scalingRoomReference) + " --compare " +
	                                        ShellQuote(run.dump) + " " + ShellQuote(base + "/basevlq/maps/demo.map") +
	                                        " " + ShellQuote(run.demo) + " 2>&1");
	ExpectRoomMatches(ParseRoomComparison(result.out), 200000);
	EXPECT_NE(run.out.find("Modern GL executor: available, cvar=0 "), std::string::npos) << run.out;
	EXPECT_EQ(LastReportLine(run.out, "modernGLExecutor"), "") << "an executor not asked for reports nothing";

	ScopedTempDir analysed("client-scaling-executor");
	const scalingRun_t executor = ScalingRunClient(analysed, base,
	                                               "+set r_screenFraction 100 +set r_resolutionScaleMode 1 "
	                                               "+set r_rendererModernExecutor 1 +set r_rendererMetrics 2",
	                                               "wait 3\ngfxinfo\n");
	EXPECT_EQ(ReportValue(LastReportLine(executor.out, "modernGLExecutor"), "status"), "analyze-only") << executor.out;
	EXPECT_NE(executor.out.find("Modern GL executor: available, cvar=1 "), std::string::npos) << executor.out;
	const dumpDifference_t d = CompareDumps(run.dump, executor.dump);
	EXPECT_EQ(d.worst, 0) << d.text;
	EXPECT_GT(d.lit, 200000) << d.text;

	// The visible frame asked for with r_shadows 1: the stencil shadow volumes have no modern
	// geometry, so readiness blocks the frame and names why; nothing is skip-armed, and the window is
	// the classic frame's.
	ScopedTempDir visibleDir("client-scaling-visible");
	const scalingRun_t visible = ScalingRunClient(visibleDir, base,
	                                              "+set r_screenFraction 100 +set r_resolutionScaleMode 1 "
	                                              "+set r_rendererModernVisible 1 +set r_rendererMetrics 2",
	                                              "wait 3\ngfxinfo\n");
	int gates = 0;
	for (const std::string &line : SplitLines(visible.out)) {
		if (line.rfind("modernPassGate ", 0) == 0) {
			gates++;
			EXPECT_NE(line.find("depth(would=1 "), std::string::npos) << line;
		} else if (line.rfind("modernPassOwnership ", 0) == 0) {
			EXPECT_EQ(ReportValue(line, "skipArmed"), "0") << line;
			EXPECT_EQ(ReportValue(line, "skipIssued"), "0") << line;
			EXPECT_EQ(ReportValue(line, "ready"), "0") << line;
		} else if (line.rfind("modernVisible ", 0) == 0) {
			EXPECT_EQ(ReportValue(line, "req"), "1") << line;
			EXPECT_EQ(ReportValue(line, "program"), "1") << line;
			EXPECT_EQ(ReportValue(line, "exec"), "0") << line;
		}
	}
	EXPECT_GT(gates, 1) << visible.out;
	const std::string gfxGate = LastReportLine(visible.out, "modernPassGate");
	EXPECT_EQ(gfxGate.rfind("modernPassGate mode=", 0), 0u) << visible.out;
	EXPECT_EQ(ReportValue(gfxGate, "canReplace"), "0") << gfxGate;
	EXPECT_NE(LastReportLine(visible.out, "modernVisible").find("blocker='view=0 pass=stencilShadow "), std::string::npos)
	    << LastReportLine(visible.out, "modernVisible");
	EXPECT_NE(gfxGate.find("depth(would=1 exec=0 skipBlocked=1 "), std::string::npos) << gfxGate;
	EXPECT_NE(visible.out.find("Modern visible frame: cvar=1, req=1 "), std::string::npos) << visible.out;
	const dumpDifference_t same = CompareDumps(run.dump, visible.dump);
	// The request sends the scene through no target of its own: the window is the same to the pixel.
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 200000) << same.text;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
