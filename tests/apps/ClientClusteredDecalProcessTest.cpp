// The real velmor-client drawing a world decal through the clustered decal path: a decal effect
// projects a grey filter decal onto the floor of the flat demo copy; the model decal it makes carries
// its colour per vertex right after the vertices, so the clustered transaction can seal and own it,
// the shader passes leave it to the modern entry point, and the window is the classic decal's.

#include <filesystem>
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

// A decal effect in view of the default start, 4 units over the floor, projected straight down.
const char decalEffectEntity[] = "// entity 90\n{\n\"classname\" \"demo_effect\"\n\"name\" \"stain\"\n"
                                 "\"fx\" \"effects/flat_stain\"\n\"origin\" \"256 256 4\"\n\"angle\" \"0\"\n"
                                 "\"loop\" \"0\"\n}\n";
const char decalEffect[] = "effect effects/flat_stain\n{\n\tdecal \"stain\"\n\t{\n\t\tdecalAxis 2\n\t\tdecal\n\t\t{\n"
                           "\t\t\tduration 60, 60\n\t\t\tmaterial \"textures/demo/stain\"\n"
                           "\t\t\tstart\n\t\t\t{\n\t\t\t\tsize { point 48, 48 }\n\t\t\t}\n\t\t}\n\t}\n}\n";

// The flat copy's grey decal filter, modulated by the decal's own colours (its depth fade) as a
// projected decal's stage is.
const char decalMaterialText[] =
    "\ntextures/demo/stain\n{\n\tsort decal\n\tpolygonOffset 1\n\tnoShadows\n\ttranslucent\n"
    "\t{\n\t\tblend filter\n\t\tmap textures/flat/stain\n\t\tvertexColor\n\t}\n}\n";

// The flat copy with the stain effect.
std::string DecalEffectDemo(const ScopedTempDir &dir) {
	const std::string base = FlatRoomDemo(dir, false);
	const std::string game = base + "/basevlq";
	FlatRoomWrite(game + "/maps/demo.map", FlatRoomRead(game + "/maps/demo.map") + decalEffectEntity);
	FlatRoomWrite(game + "/materials/demo.mtr", FlatRoomRead(game + "/materials/demo.mtr") + decalMaterialText);
	std::filesystem::create_directories(game + "/effects");
	FlatRoomWrite(game + "/effects/flat_stain.fx", decalEffect);
	return base;
}

const char decalArgs[] = "+set r_screenFraction 100 +set r_shadows 0 +set r_rendererForwardPlus 1 "
                         "+set r_rendererMetrics 2 +set r_rendererClusteredDecals 1";

// The end-of-frame forward+ counts of the world frames before and after the line "mark": the pass
// draws the decal command into its own target, and the entry point's draw of the owned surface adds
// one transparent draw, so a frame whose decal the modern path drew shows two.
struct decalFrames_t {
	int before = 0, beforeOwned = 0, after = 0, afterOwned = 0;
};

decalFrames_t DecalFrames(const std::string &out, const std::string &mark) {
	decalFrames_t f;
	bool marked = false;
	for (const std::string &line : SplitLines(out)) {
		marked = marked || line.rfind(mark, 0) == 0;
		const size_t at = line.find("rendererMetrics forwardPlus(req=1 ");
		if (at == std::string::npos) {
			continue;
		}
		const bool owned = line.find(" transparent=2 ", at) != std::string::npos;
		(marked ? f.after : f.before)++;
		(marked ? f.afterOwned : f.beforeOwned) += owned ? 1 : 0;
	}
	return f;
}

// The two dumps' largest difference and how many pixels the decal darkens by more than 8 between
// the second and the third (the frame without decals).
std::string CompareDecalDumps(const std::string &a, const std::string &b, const std::string &bare) {
	const std::vector<std::string> lines = PythonLines(R"(
import sys
sys.path.insert(0, sys.argv[1])
from room_reference import read_xwd
a, b, bare = (read_xwd(p).astype(int) for p in sys.argv[2:5])
print("decal worst=%d stained=%d" % (abs(a - b).max(), ((bare - b).max(axis=-1) > 8).sum()))
)",
	                                                   {std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/classic", a, b, bare});
	return lines.size() == 1 ? lines[0] : "no comparison";
}

void ExpectSameDecal(const std::string &comparison) {
	int worst = -1;
	long stained = -1;
	std::sscanf(comparison.c_str(), "decal worst=%d stained=%ld", &worst, &stained);
	EXPECT_GE(worst, 0) << comparison;
	EXPECT_LE(worst, 2) << comparison;
	EXPECT_GT(stained, 2000) << "the decal shows: " << comparison;
}

const char lostReadiness[] = "Modern clustered decal sealed command lost submit readiness";

} // namespace

// One start: the owned decal drawn by the modern entry point (the first dump), then the same view
// with the clustered decals off (the classic decal path) and with no decals at all.
TEST(ClientClusteredDecalProcessTest, TheClusteredPathOwnsTheWorldDecalAndDrawsItAsTheClassicPathDoes) {
	ScopedTempDir dir("client-clustered-decal");
	const std::string base = DecalEffectDemo(dir);
	const std::string off = dir.Path() + "/off.xwd", bare = dir.Path() + "/bare.xwd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "gfxInfo\necho decals-classic\nset r_rendererClusteredDecals 0\nwait 10\n!xwd " + off +
	                   "\nset r_skipDecals 1\nwait 10\n!xwd " + bare + "\n",
	               decalArgs, 10);
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const size_t line = run.out.find("Modern clustered decals: status=sealed ");
	ASSERT_NE(line, std::string::npos) << run.out;
	const std::string decals = run.out.substr(line, run.out.find('\n', line) - line);
	EXPECT_NE(decals.find(" owned=1 "), std::string::npos) << decals;
	EXPECT_NE(decals.find(" records=1/"), std::string::npos) << decals;
	const decalFrames_t f = DecalFrames(run.out, "decals-classic");
	EXPECT_GT(f.before, 0) << run.out;
	EXPECT_EQ(f.beforeOwned, f.before) << "every frame's decal drawn by the modern entry point";
	EXPECT_GT(f.after, f.afterOwned) << "the classic decal path draws it once the clustered decals are off";
	EXPECT_EQ(run.out.find("ERROR:"), std::string::npos) << run.out;
	ExpectSameDecal(CompareDecalDumps(run.dump, off, bare));
}

// The test hook breaks the sealed decal's stage once at the submit check: the error once, nothing
// of the modern path drawn for it, the set given back, and the classic decal in the window after.
TEST(ClientClusteredDecalProcessTest, ASealedDecalThatLosesItsReadinessGoesBackToTheClassicPath) {
	ScopedTempDir dir("client-clustered-decal-lost");
	const std::string base = DecalEffectDemo(dir);
	const std::string off = dir.Path() + "/off.xwd", bare = dir.Path() + "/bare.xwd";
	sceneClientRun_t run;
	RunSceneClient(run, dir, base,
	               "echo decals-classic\nset r_rendererClusteredDecals 0\nwait 10\n!xwd " + off +
	                   "\nset r_skipDecals 1\nwait 10\n!xwd " + bare + "\n",
	               decalArgs, 10, "VELMOR_DECAL_SUBMIT_OVERRIDE=0x65,0");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const size_t first = run.out.find(lostReadiness);
	ASSERT_NE(first, std::string::npos) << run.out;
	EXPECT_EQ(run.out.find(lostReadiness, first + 1), std::string::npos) << "once for the set";
	EXPECT_NE(run.out.rfind("ERROR: ", first), std::string::npos) << run.out;
	const decalFrames_t f = DecalFrames(run.out, "decals-classic");
	EXPECT_GT(f.before, 1) << "the map goes on: " << run.out;
	EXPECT_EQ(f.beforeOwned, 0) << "no frame has the modern path draw the given-back decal";
	ExpectSameDecal(CompareDecalDumps(run.dump, off, bare));
}

} // namespace VELMOR_FILE_SCOPE
