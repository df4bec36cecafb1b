// The real velmor-client binning the flat demo copy's lights with the forward+ switch on: every frame
// prints one clustered-lighting line with one grid of the preset's size and as many lights as the
// view built, uploaded and binned on the GPU, and nothing is drawn from the clusters yet, so the
// window equals the frame drawn without the switch pixel for pixel. With the cluster debug overlay
// the lower-left quad shows grid 0's texture, texel for texel as the reference bins the map's lights
// at the recorded view, and the rest of the window is unchanged; gfxInfo prints the clustered
// lines, and the self-test passes (with the overlay), is disabled (without) or skipped (server). Both runs report their shadow maps: the joined lines name the
// same lights with the same casters and receivers, and only with the switch do the packed light
// descriptors find the lights.

#include <regex>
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

TEST(ClientClusteredLightingProcessTest, EveryFrameBinsTheViewsLightsAndDrawsNothingNew) {
	ScopedTempDir onDir("client-clusters"), offDir("client-clusters-off");
	sceneClientRun_t on, off;
	const std::string report = " +set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 2 "
	                           "+set r_shadowMapReportInterval 1";
	// Four view builds: the first world frame may carry two of them (the shadow report's depth passes
	// make it slower), and three binned frames are wanted.
	RunSceneClient(on, onDir, FlatRoomDemo(onDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererMetrics 2 +set r_rendererForwardPlus 1" + report, 4);
	RunSceneClient(off, offDir, FlatRoomDemo(offDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererMetrics 2" + report);
	ASSERT_EQ(on.exitCode, 0) << on.driver << on.out;
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;

	// The view build's light count, in order, beside each frame's clustered line.
	const std::regex build("viewBuild frame=\\d+ viewID=\\d+ subview=0 surfs=\\d+ entities=\\d+ lights=(\\d+) ");
	const std::regex cluster("clusteredLighting status=(\\S+) requested=1 valid=1 grids=(\\d+) scenes=\\d+ "
	                         "lights=(\\d+) .* grid=(\\d+)x(\\d+)x(\\d+) ");
	std::vector<int> built, binned;
	int lines = 0;
	for (const std::string &line : SplitLines(on.out)) {
		std::smatch m;
		if (std::regex_search(line, m, build)) {
			built.push_back(std::stoi(m[1]));
		}
		if (line.find("clusteredLighting status=") == std::string::npos) {
			continue;
		}
		lines++;
		ASSERT_TRUE(std::regex_search(line, m, cluster)) << line;
		// llvmpipe has compute shaders: the GPU bins the lights.
		EXPECT_EQ(m[1], "uploaded-compute-csr") << line;
		EXPECT_EQ(m[2], "1") << line;
		// The "low" preset a first launch measures: 4 x 3 tiles, 8 slices.
		EXPECT_EQ(m[4].str() + "x" + m[5].str() + "x" + m[6].str(), "4x3x8") << line;
		binned.push_back(std::stoi(m[3]));
	}
	EXPECT_GE(lines, 3) << on.out;
	ASSERT_FALSE(binned.empty());
	EXPECT_GT(binned.back(), 0);
	// Every frame's view: the lights binned are the lights the view built.
	ASSERT_GE(built.size(), binned.size()) << on.out;
	for (size_t i = 0; i < binned.size(); i++) {
		EXPECT_EQ(binned[binned.size() - 1 - i], built[built.size() - 1 - i]) << i;
	}
	EXPECT_EQ(off.out.find("clusteredLighting status="), std::string::npos);

	// The joined shadow lines: the same lights, with the same casters and receivers, either way (the
	// planner's budget answers follow each run's frame times); the packed side names a descriptor
	// only when the lights were binned.
	const std::regex join("SM join phase=\\S+ (light=\\d+ '[^']*' class=\\S+ support=\\S+) planner\\(.* "
	                      "(casters=\\d+/\\d+/\\d+ receivers=\\d+/\\d+/\\d+) lod=.* modernPacked\\(count=(\\d+) ");
	const auto joins = [&](const std::string &out, std::set<std::string> &lights, int &packed) {
		packed = 0;
		for (const std::string &line : SplitLines(out)) {
			std::smatch m;
			if (std::regex_search(line, m, join)) {
				lights.insert(m[1].str() + " " + m[2].str());
				packed += m[3] != "0" ? 1 : 0;
			}
		}
	};
	std::set<std::string> lightsOn, lightsOff;
	int packedOn = 0, packedOff = 0;
	joins(on.out, lightsOn, packedOn);
	joins(off.out, lightsOff, packedOff);
	ASSERT_FALSE(lightsOff.empty()) << off.out;
	EXPECT_EQ(lightsOn, lightsOff);
	EXPECT_GT(packedOn, 0) << on.out;
	EXPECT_EQ(packedOff, 0);

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

// The overlay quad's pixels read as texels of a tilesX * slices by tilesY texture (nearest
// filtering): at each pixel centre the colour is the mode's texel for the light count that
// cluster_reference.py bins from the map's lights at the recorded view; outside the quad (one pixel
// ring left out for the rasteriser's edge) the window equals the frame without the overlay.
const char overlayReader[] = R"(
import sys
import numpy as np
sys.path.insert(0, sys.argv[1] + "/classic")
sys.path.insert(0, sys.argv[1] + "/modern")
from room_reference import read_xwd
import cluster_reference
off = read_xwd(sys.argv[2]).astype(int)
on = read_xwd(sys.argv[3]).astype(int)
mode, tx, ty, tz = (int(v) for v in sys.argv[4:8])
map_path, demo, near, far = sys.argv[8], sys.argv[9], float(sys.argv[10]), float(sys.argv[11])
h, w = on.shape[:2]
line = cluster_reference.frame(cluster_reference.room_frame(map_path, demo, w, h, tx, ty, tz, near, far))
fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
headers = [[int(v) for v in c.split(".")] for c in fields["headers"].split(",")]
assert len(headers) == tx * ty * tz, line
def texel(c, over):
    f = min(64 * c, 255)
    if mode == 1:
        return (0, 0, 0) if c == 0 else (16, f, 80)
    if mode == 2:
        return (0, 0, 32) if c == 0 else (f, f // 2 + (64 if c > 1 else 0), 192 - f if f <= 192 else 0)
    return (255, 32, 32) if over else (18, 18, 18)
x0, x1 = 0.02 * w, 0.27 * w
y0, y1 = 0.02 * h, 0.27 * h
tw, th = tx * tz, ty
bad = checked = 0
first = ""
seen = set()
outside = np.ones((h, w), bool)
for row in range(h):
    yc = h - 1 - row + 0.5
    for col in range(w):
        xc = col + 0.5
        if x0 - 1 <= xc <= x1 + 1 and y0 - 1 <= yc <= y1 + 1:
            outside[row, col] = False
        if not (x0 + 0.5 < xc < x1 - 0.5 and y0 + 0.5 < yc < y1 - 0.5):
            continue
        u = int((xc - x0) / (x1 - x0) * tw)
        v = int((yc - y0) / (y1 - y0) * th)
        z, x = divmod(u, tx)
        _, count, _, _, over = headers[(v + z * ty) * tx + x]
        want = texel(count, over)
        got = tuple(int(c) for c in on[row, col][:3])
        checked += 1
        seen.add((u, v))
        if got != want:
            bad += 1
            first = first or "(%d,%d) texel %d,%d lights %d: %s for %s" % (col, row, u, v, count, got, want)
print("overlay bad=%d checked=%d texels=%d lit=%d lights=%s outsideWorst=%d first=%s" % (
    bad, checked, len(seen), sum(1 for c in headers if c[1] > 0), fields["lights"], abs(on - off)[outside].max(),
    first or "-"))
)";

TEST(ClientClusteredLightingProcessTest, TheDebugOverlayShowsGridZeroAsTheReferenceBinsItAndLeavesTheRest) {
	// The scissor off: every light covers the whole view, so the reference needs only the map's
	// lights and the recorded view.
	const std::string args = "+set r_screenFraction 100 +set r_rendererForwardPlus 1 +set r_useScissor 0 ";
	// One start: the window without the overlay, then each mode turned on in its console, each
	// recording its view.
	ScopedTempDir dir("client-clusters-overlay");
	const std::string base = FlatRoomDemo(dir, false);
	const std::vector<sceneClientRun_t> runs = RunSceneClientPhases(
	    dir, base, args,
	    {"", "set r_rendererMetrics 2; set r_rendererClusterDebug 1", "set r_rendererClusterDebug 2",
	     "set r_rendererClusterDebug 3"},
	    {"rendererClusterGridSelfTest\n", "recordDemo overlay1\nstopRecording\ngfxInfo\nrendererClusterGridSelfTest\n",
	     "recordDemo overlay2\nstopRecording\n", "recordDemo overlay3\nstopRecording\n"});
	const sceneClientRun_t &off = runs[0];
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;
	EXPECT_NE(off.out.find("RendererClusterGrid self-test passed (disabled)"), std::string::npos) << off.out;
	for (const int mode : {1, 2, 3}) {
		SCOPED_TRACE(mode);
		const sceneClientRun_t &on = runs[size_t(mode)];
		std::smatch m;
		std::string last;
		// The last frame of the world's view (one grid; the GUI is the second scene): frames of
		// the GUI alone and the self-test's synthetic scene print lines of their own.
		for (const std::string &line : SplitLines(on.out)) {
			if (line.find("clusteredLighting status=") != std::string::npos &&
			    line.find(" valid=1 grids=1 scenes=2 ") != std::string::npos) {
				last = line;
			}
		}
		ASSERT_TRUE(std::regex_search(last, m, std::regex(" lights=(\\d+) point=(\\d+) projected=0 fog=0 ambient=0 "
		                                                  "blend=0 special=0 .* grid=(\\d+)x(\\d+)x(\\d+) z=(\\d+)[.][.](\\d+) ")))
		    << last;
		EXPECT_EQ(m[1], m[2]) << "point lights only: " << last;
		EXPECT_NE(last.find(" overflow=0/0 "), std::string::npos) << last;
		const std::vector<std::string> lines = PythonLines(
		    overlayReader, {std::string(VELMOR_FIXTURES_DIR), off.dump, on.dump, std::to_string(mode), m[3], m[4], m[5],
		                    base + "/basevlq/maps/demo.map",
		                    dir.Path() + "/save/basevlq/demos/overlay" + std::to_string(mode) + ".demo", m[6], m[7]});
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_NE(lines[0].find("overlay bad=0 "), std::string::npos) << lines[0];
		EXPECT_NE(lines[0].find(" outsideWorst=0 "), std::string::npos) << lines[0];
		EXPECT_NE(lines[0].find(" lights=" + m[1].str() + " "), std::string::npos) << "the view binned every map light: "
		                                                                        << lines[0];
		EXPECT_NE(lines[0].find(" texels=" + std::to_string(std::stoi(m[3]) * std::stoi(m[4]) * std::stoi(m[5])) + " "),
		          std::string::npos)
		    << lines[0];
		if (mode == 1) {
			EXPECT_EQ(lines[0].find(" lit=0 "), std::string::npos) << "the lights reach some clusters";
			EXPECT_NE(on.out.find("Modern clustered lighting: available, requested=1, cvarDebug=1, grids=1"),
			          std::string::npos)
			    << on.out;
			EXPECT_NE(on.out.find("Modern clustered decals: status=empty prepared=0 sealed=0 owned=0"),
			          std::string::npos)
			    << on.out;
			EXPECT_NE(on.out.find("Modern clustered specular probes: records=0/32"), std::string::npos) << on.out;
			EXPECT_NE(on.out.find("RendererClusterGrid self-test passed (grid="), std::string::npos) << on.out;
			EXPECT_TRUE(std::regex_search(on.out, std::regex("self-test passed [(]grid=[^)]* shadows=[1-9]"))) << on.out;
		}
	}
}

TEST(ClientClusteredLightingProcessTest, TheServerSkipsTheSelfTest) {
	ScopedTempDir tmp("ded-cluster-selftest");
	const CommandResult run = RunServer(tmp.Path(), "+rendererClusterGridSelfTest +quit");
	EXPECT_NE(run.out.find("RendererClusterGrid self-test skipped: modern clustered lighting unavailable"),
	          std::string::npos)
	    << run.out;
}

}  // namespace VELMOR_FILE_SCOPE
