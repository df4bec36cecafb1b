// The real velmor-client binning the flat demo copy's lights with the forward+ switch on: every frame
// prints one clustered-lighting line with one grid of the preset's size and as many lights as the
// view built, and nothing is drawn from the clusters yet, so the window equals the frame drawn
// without the switch pixel for pixel. Both runs report their shadow maps: the planner's side of
// every joined line is the same with the switch but for the receiver sampling it offers, and only
// with it do the packed light descriptors find the lights.

#include <algorithm>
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

	// The joined shadow lines: the same light and planner fields either way; the packed side names
	// a descriptor only when the lights were binned.
	const auto joins = [](const std::string &out, std::vector<std::string> &planner, int &packed) {
		packed = 0;
		for (const std::string &line : SplitLines(out)) {
			const size_t at = line.find("SM join phase=");
			const size_t split = line.find(" modernPacked(count=");
			if (at == std::string::npos || split == std::string::npos) {
				continue;
			}
			// The third readiness flag is receiver sampling, which the forward+ switch itself offers.
			std::string fields = line.substr(at, split - at);
			const size_t ready = fields.find(" ready=");
			if (ready != std::string::npos) {
				fields.erase(fields.find(')', ready) - 2, 2);
			}
			planner.push_back(fields);
			packed += line.compare(split, 22, " modernPacked(count=0 ") != 0 ? 1 : 0;
		}
	};
	std::vector<std::string> plannerOn, plannerOff;
	int packedOn = 0, packedOff = 0;
	joins(on.out, plannerOn, packedOn);
	joins(off.out, plannerOff, packedOff);
	ASSERT_FALSE(plannerOff.empty()) << off.out;
	// The runs may end a frame apart: compare the lines both printed.
	const size_t n = std::min(plannerOn.size(), plannerOff.size());
	EXPECT_GE(n + 8, std::max(plannerOn.size(), plannerOff.size()));
	for (size_t i = 0; i < n; i++) {
		EXPECT_EQ(plannerOn[i], plannerOff[i]) << i;
	}
	EXPECT_GT(packedOn, 0) << on.out;
	EXPECT_EQ(packedOff, 0);

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
