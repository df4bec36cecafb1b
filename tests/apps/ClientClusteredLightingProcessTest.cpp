// The real velmor-client binning the flat demo copy's lights with the forward+ switch on: every frame
// prints one clustered-lighting line with one grid of the preset's size and as many lights as the
// view built, and nothing is drawn from the clusters yet, so the window equals the frame drawn
// without the switch pixel for pixel. Both runs report their shadow maps: the joined lines name the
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
	RunSceneClient(on, onDir, FlatRoomDemo(onDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererMetrics 2 +set r_rendererForwardPlus 1" + report);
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

}  // namespace VELMOR_FILE_SCOPE
