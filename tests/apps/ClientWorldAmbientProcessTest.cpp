// The real velmor-client with the shared world-ambient domain on (and, last, the GUI domain too): in the
// compiled demo world the arch in the second doorway is the one surface with an ambient stage, so
// the first view is ready with it the one drawable surface; on a copy whose west wall takes the
// arch's material (its glow is an ambient stage) that wall is the one drawable surface, with the
// material resource table's world passes; the GL drawer draws the records in place of the classic
// passes and claims them, and the window is the same with the domain on or off.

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

std::string AmbientRead(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

void AmbientWrite(const std::string &path, const std::string &text) {
	std::ofstream out(path, std::ios::binary);
	out << text;
}

// The demo copied with its map changed as loose files over its packs: the west wall (primitive 12,
// x in [-16, 0]) in the arch's material, the moving models left out so the window stays still,
// and the player turned to face that wall; the compiled world made again from the map.
std::string AmbientArchWallDemo(const ScopedTempDir &dir) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string game = base + "/basevlq";
	std::filesystem::create_directories(game + "/maps");
	std::string map = AmbientRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t from = map.find("// primitive 12\n");
	const size_t to = map.find("// primitive", from + 5);
	EXPECT_NE(from, std::string::npos);
	EXPECT_NE(map.find("( -1 0 0 -16 )", from), std::string::npos);
	for (size_t at = map.find("\"textures/demo/wall\"", from); at != std::string::npos && at < to;
	     at = map.find("\"textures/demo/wall\"", at)) {
		map.replace(at, 20, "\"textures/demo/arch\"");
	}
	const size_t models = map.find("// entity 5\n");
	EXPECT_NE(models, std::string::npos);
	map.resize(models);
	MoveDemoStart(map, "\"origin\" \"448 256 40\"\n\"angle\" \"180\"");
	AmbientWrite(game + "/maps/demo.map", map);
	MakeDemoWorld(game + "/maps");
	EXPECT_NE(AmbientRead(game + "/maps/demo.proc").find("textures/demo/arch"), std::string::npos);
	return base;
}

struct ambientRun_t : sceneClientRun_t {
	std::string shot;
	std::string summary;            // "Renderer shared world ambient: ..."
	std::vector<std::string> views; // "Renderer shared world ambient view[i]: ..."
};

// The ambient gate as shared says, then, with off, turned off in the same start's console: each
// scene's window dumped, its gfxInfo and table printed and a screenshot taken.
std::vector<ambientRun_t> AmbientRunPhases(const ScopedTempDir &dir, const std::string &base, bool shared, bool off) {
	const std::string commands = "gfxInfo\nrendererMaterialResourceTableDump\nscreenshot\n";
	std::vector<std::string> settings = {""};
	if (off) {
		settings.push_back("set r_rendererSharedWorldAmbient 0");
	}
	// The references are of the room alone: the hall's effects add translucent particle surfaces,
	// with which the shared ambient path leaves the view to the classic one.
	const std::vector<sceneClientRun_t> drawn = RunSceneClientPhases(
	    dir, base,
	    std::string("+set r_screenFraction 100 +set vuz_enabled 0 +set r_rendererSharedWorldAmbient ") +
	        (shared ? "1" : "0"),
	    settings, std::vector<std::string>(settings.size(), commands));
	std::vector<ambientRun_t> runs(drawn.size());
	for (size_t i = 0; i < drawn.size(); i++) {
		ambientRun_t &run = runs[i];
		static_cast<sceneClientRun_t &>(run) = drawn[i];
		const std::string shot = "screenshots/shot0000" + std::to_string(i + 1) + ".tga";
		run.shot = dir.Path() + "/save/basevlq/" + shot;
		SceneReportLines(run.out, "Renderer shared world ambient: ", "Renderer shared world ambient view[", run.summary, run.views);
		EXPECT_EQ(run.exitCode, 0) << run.driver << run.out;
		EXPECT_NE(run.out.find("Wrote " + shot + "\n"), std::string::npos) << run.out;
	}
	return runs;
}

ambientRun_t AmbientRunClient(const ScopedTempDir &dir, const std::string &base, bool shared) {
	return AmbientRunPhases(dir, base, shared, false)[0];
}

// A number after "name=" in a line (-1 when absent); "name=a/b" gives a, the one after gives b.
int AmbientField(const std::string &line, const std::string &name, int part = 0) {
	const size_t at = line.find(" " + name + "=");
	if (at == std::string::npos) {
		return -1;
	}
	const char *p = line.c_str() + at + name.size() + 2;
	int a = -1, b = -1;
	const int n = std::sscanf(p, "%d/%d", &a, &b);
	return part == 0 ? a : n == 2 ? b : -1;
}

// The table's world pass count of a material, from rendererMaterialResourceTableDump.
int AmbientTableWorldPasses(const std::string &out, const std::string &material) {
	const std::vector<std::string> lines = SplitLines(out);
	for (size_t i = 0; i + 1 < lines.size(); i++) {
		if (lines[i].find(" name='" + material + "' ") == std::string::npos) {
			continue;
		}
		for (size_t j = i + 1; j < lines.size() && lines[j].rfind("    ", 0) == 0; j++) {
			int start = 0, count = 0;
			const size_t at = lines[j].find("worldPass eligible=1 span=");
			if (at != std::string::npos && std::sscanf(lines[j].c_str() + at, "worldPass eligible=1 span=%d+%d", &start,
			                                           &count) == 2) {
				return count;
			}
		}
	}
	return -1;
}

TEST(ClientWorldAmbientProcessTest, TheDemosViewsAreReadyWithTheArchTheirOneDrawableSurface) {
	ScopedTempDir dir("client-ambient-demo");
	const ambientRun_t run = AmbientRunClient(dir, demoPath, true);
	EXPECT_EQ(run.summary.rfind("Renderer shared world ambient: requested=1 prepared=1 valid=1 ", 0), 0u)
	    << run.summary << "\n" << run.out;
	EXPECT_GE(AmbientField(run.summary, "views"), 1) << run.summary;
	EXPECT_EQ(AmbientField(run.summary, "ready"), AmbientField(run.summary, "views")) << run.summary;
	EXPECT_EQ(AmbientField(run.summary, "fallback"), 0) << run.summary;
	EXPECT_EQ(AmbientField(run.summary, "surfaces", 0), 1) << run.summary; // drawable: the arch
	EXPECT_GT(AmbientField(run.summary, "surfaces", 1), 1) << run.summary; // surfaces looked at
	const int tablePasses = AmbientTableWorldPasses(run.out, "textures/demo/arch");
	EXPECT_GE(tablePasses, 1) << run.out;
	EXPECT_EQ(AmbientField(run.summary, "passes"), tablePasses) << run.summary;
	EXPECT_NE(run.summary.find(" status=ready "), std::string::npos) << run.summary;
	ASSERT_FALSE(run.views.empty());
	for (const std::string &view : run.views) {
		EXPECT_NE(view.find(" ready=1 failure=none "), std::string::npos) << view;
		// The GL drawer draws it in place of the classic passes and claims it.
		EXPECT_NE(view.find(" GL=1/none/0/"), std::string::npos) << view;
	}
}

TEST(ClientWorldAmbientProcessTest, AnArchWallIsTheOneDrawableSurfaceWithTheTablesPassesAndTheWindowIsUnchanged) {
	ScopedTempDir dir("client-ambient-arch");
	const std::string base = AmbientArchWallDemo(dir);
	// The classic window is the same start's, the gate turned off in its console.
	const std::vector<ambientRun_t> runs = AmbientRunPhases(dir, base, true, true);
	const ambientRun_t &shared = runs[0], &classic = runs[1];
	EXPECT_EQ(shared.summary.rfind("Renderer shared world ambient: requested=1 prepared=1 valid=1 views=1 ready=1 "
	                               "fallback=0 surfaces=1/",
	                               0),
	          0u)
	    << shared.summary << "\n" << shared.out;
	const int tablePasses = AmbientTableWorldPasses(shared.out, "textures/demo/arch");
	EXPECT_GE(tablePasses, 1) << shared.out;
	EXPECT_EQ(AmbientField(shared.summary, "passes"), tablePasses) << shared.summary;
	// The glow draws (its condition and colour are on), before fog: the arch is an opaque material.
	EXPECT_EQ(AmbientField(shared.summary, "draw"), tablePasses) << shared.summary;
	EXPECT_EQ(AmbientField(shared.summary, "pre"), tablePasses) << shared.summary;
	EXPECT_EQ(AmbientField(shared.summary, "post"), 0) << shared.summary;
	ASSERT_EQ(shared.views.size(), 1u) << shared.out;
	EXPECT_NE(shared.views[0].find(" ready=1 failure=none "), std::string::npos) << shared.views[0];
	// Owned by GL with both phase counts: every glow pass before fog, none after, none skipped.
	EXPECT_NE(shared.views[0].find(" GL=1/none/0/" + std::to_string(tablePasses) + "+0/0 "), std::string::npos)
	    << shared.views[0];

	EXPECT_EQ(classic.summary.rfind("Renderer shared world ambient: requested=0 prepared=0 valid=0 views=0 ", 0), 0u)
	    << classic.summary;
	EXPECT_NE(classic.summary.find(" status=empty "), std::string::npos) << classic.summary;
	EXPECT_TRUE(classic.views.empty());
	const CommandResult same =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	               " --same " + ShellQuote(classic.shot) + " " + ShellQuote(shared.dump) + " 2>&1");
	EXPECT_EQ(same.out, "same\n");
}

// Both GUI gates and the ambient gate on over the still copy of the demo: the GUI domain's lines are
// those of the frame the GUI model gives (its 2D view, when the frame drew any, sealed and empty as the
// in-process test of that view finds; no in-world GUI), the ambient domain's view is ready, and the window is the same as
// with every gate off.
TEST(ClientWorldAmbientProcessTest, TheGuiAndAmbientGatesSealTheFrameAndLeaveTheWindowAsItWas) {
	ScopedTempDir dir("client-domains-on");
	const std::string base = AmbientArchWallDemo(dir);
	// The window with every gate off is the same start's, the gates put back in its console.
	const std::vector<sceneClientRun_t> runs = RunSceneClientPhases(
	    dir, base,
	    "+set r_screenFraction 100 +set r_rendererSharedGui 1 +set r_rendererSharedInWorldGui 1 "
	    "+set r_rendererSharedWorldAmbient 1",
	    {"", "reset r_rendererSharedGui; reset r_rendererSharedInWorldGui; reset r_rendererSharedWorldAmbient"},
	    {"gfxInfo\nscreenshot\n", "gfxInfo\nscreenshot\n"});
	const sceneClientRun_t &on = runs[0], &off = runs[1];
	ASSERT_EQ(on.exitCode, 0) << on.driver << on.out;
	std::string gui;
	std::vector<std::string> guiViews;
	for (const std::string &line : SplitLines(on.out)) {
		if (line.rfind("Renderer shared classic GUI: ", 0) == 0) {
			gui = line;
		} else if (line.rfind("Renderer shared classic GUI view[", 0) == 0) {
			guiViews.push_back(line);
		}
	}
	EXPECT_EQ(gui.rfind("Renderer shared classic GUI: rootRequested=1 inWorldRequested=1 prepared=1 valid=1 ", 0), 0u)
	    << gui << "\n" << on.out;
	// The GUI model emits its 2D view only in a frame that made 2D calls (notify lines, overlays),
	// so the reported frame holds that one view or none; whichever, it is sealed and empty.
	const int views = AmbientField(gui, "views");
	ASSERT_TRUE(views == 0 || views == 1) << gui;
	ASSERT_EQ(int(guiViews.size()), views) << on.out;
	EXPECT_NE(gui.find(" views=" + std::to_string(views) + "(root=" + std::to_string(views) + " world=0) ready=" +
	                   std::to_string(views) + " fallback=0 surfaces=0/0 noop=0 "),
	          std::string::npos)
	    << gui;
	EXPECT_NE(gui.find(views == 1 ? " status=ready " : " status=empty "), std::string::npos) << gui;
	// The GL drawer draws each (as nothing) and claims it.
	EXPECT_NE(gui.find(" GL=" + std::to_string(views) + "/0 VK=0/0"), std::string::npos) << gui;
	for (const std::string &view : guiViews) {
		EXPECT_NE(view.find(" scope=root ready=1 failure=none "), std::string::npos) << view;
	}
	EXPECT_NE(on.out.find("Renderer shared world ambient: requested=1 prepared=1 valid=1 views=1 ready=1 fallback=0 "),
	          std::string::npos)
	    << on.out;
	EXPECT_NE(on.out.find("classicFogBlendDomain requested=0 prepared=0 frameValid=0 overflow=0 status=empty "),
	          std::string::npos)
	    << on.out;

	EXPECT_NE(off.out.find("Wrote screenshots/shot00002.tga\n"), std::string::npos) << off.out;
	EXPECT_NE(off.out.find("Renderer shared classic GUI: rootRequested=0 inWorldRequested=0 prepared=0 valid=0 views=0"),
	          std::string::npos)
	    << off.out;
	const CommandResult same =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	               " --same " + ShellQuote(dir.Path() + "/save/basevlq/screenshots/shot00002.tga") + " " +
	               ShellQuote(on.dump) + " 2>&1");
	EXPECT_EQ(same.out, "same\n");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
