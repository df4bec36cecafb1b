// The real velmor-client with the shared cinematic/post gate on, over a still copy of the demo whose
// dividing wall segment in view of the start takes the tint post-process material of
// tests/fixtures/draw/cinematic_post.mtr: the 3D view's post range is drawn by the GL drawer and
// claimed (gfxInfo), the window equals a screenshot the classic passes draw with the gate off, and
// both differ from one with post-processing skipped, so the range was drawn at all.

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

// The demo copied with its map changed as loose files over its packs: the moving models left out,
// the wall segment of primitive 14 in the tint material (its file among the copy's materials).
std::string PostWallDemo(const ScopedTempDir &dir) {
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	const std::string game = base + "/basevlq";
	std::filesystem::create_directories(game + "/maps");
	std::filesystem::create_directories(game + "/materials");
	std::filesystem::copy_file(std::string(VELMOR_FIXTURES_DIR) + "/draw/cinematic_post.mtr",
	                           game + "/materials/cinematic_post.mtr");
	std::string map = FlatRoomRead(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	const size_t from = map.find(perforatedWallBrush);
	const size_t to = map.find("// primitive ", from + 1);
	EXPECT_NE(from, std::string::npos);
	EXPECT_NE(to, std::string::npos);
	const std::string wall = "\"textures/demo/wall\"";
	int faces = 0;
	for (size_t at = map.find(wall, from); at != std::string::npos && at < to; at = map.find(wall, at)) {
		map.replace(at, wall.size(), "\"test/postprocess/tint\"");
		faces++;
	}
	EXPECT_GT(faces, 0);
	const size_t models = map.find("// entity 5\n");
	EXPECT_NE(models, std::string::npos);
	map.resize(models);
	FlatRoomWrite(game + "/maps/demo.map", map);
	MakeDemoWorld(game + "/maps");
	return base;
}

std::string SameAs(const std::string &a, const std::string &b) {
	return RunCommand("/usr/bin/python3 " +
	                  ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic/room_reference.py") +
	                  " --same " + ShellQuote(a) + " " + ShellQuote(b) + " 2>&1")
	    .out;
}

TEST(ClientCinematicPostProcessTest, APostRangeDrawnByTheSharedDrawerIsOwnedAndEqualsTheClassicDrawing) {
	ScopedTempDir dir("client-cinematic-post");
	const std::string base = PostWallDemo(dir);
	sceneClientRun_t run;
	// The window is the shared drawing; then the classic one, then one without the range.
	RunSceneClient(run, dir, base,
	               "gfxInfo\nset r_rendererSharedCinematicPost 0\nscreenshot\nset r_skipPostProcess 1\nscreenshot\n",
	               "+set r_screenFraction 100 +set r_rendererSharedCinematicPost 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	std::string line;
	for (const std::string &l : SplitLines(run.out)) {
		if (l.rfind("Renderer shared cinematic/post: ", 0) == 0) {
			line = l;
		}
	}
	EXPECT_EQ(line.rfind("Renderer shared cinematic/post: requested=1 prepared=1 valid=1 overflow=0 ", 0), 0u)
	    << line << "\n" << run.out;
	// The segment's two surfaces in view, one tint stage each.
	EXPECT_NE(line.find(" views=1(root=0 post=1 nested=0/0 nestedCinematic=0) ready=1 fallback=0 cinematicStages=0 "
	                    "currentRender=2 currentDepth=0 "),
	          std::string::npos)
	    << line;
	EXPECT_NE(line.find(" status=prepared GL=1/0/0/0 VK=0/0/0/0"), std::string::npos) << line;

	const std::string shots = dir.Path() + "/save/basevlq/screenshots/";
	EXPECT_EQ(SameAs(shots + "shot00001.tga", run.dump), "same\n");
	const std::string skipped = SameAs(shots + "shot00002.tga", run.dump);
	long differing = 0;
	EXPECT_EQ(std::sscanf(skipped.c_str(), "differ %ld", &differing), 1) << skipped;
	EXPECT_GT(differing, 1000) << skipped;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
