// The real velmor-client binning the flat demo copy's lights with the forward+ switch on: every frame
// prints one clustered-lighting line with one grid of the preset's size and as many lights as the
// view built, and nothing is drawn from the clusters yet, so the window equals the frame drawn
// without the switch pixel for pixel.

#include <regex>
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
	RunSceneClient(on, onDir, FlatRoomDemo(onDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererMetrics 2 +set r_rendererForwardPlus 1");
	RunSceneClient(off, offDir, FlatRoomDemo(offDir, false), "", "+set r_screenFraction 100 +set r_rendererMetrics 2");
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
		EXPECT_EQ(m[1], "prepared-csr") << line;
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

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
