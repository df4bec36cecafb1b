// The real velmor-client on the flat demo copy with GPU validation and the modern submit on for 100
// frames: the GPU-driven path culls and compacts every frame, its fenced read-backs come back in
// nearly every frame and agree with the CPU's counts, and since its indirect draws write neither
// colour nor depth the window equals the frame drawn without the cvars pixel for pixel.

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "FlatRoomDemo.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

TEST(ClientGpuDrivenProcessTest, ValidatedReadbacksAgreeAndTheWindowIsUnchanged) {
	const int frames = 100;
	ScopedTempDir onDir("client-gpu-driven"), offDir("client-gpu-driven-off");
	sceneClientRun_t on, off;
	RunSceneClient(on, onDir, FlatRoomDemo(onDir, false), "",
	               "+set r_screenFraction 100 +set r_rendererGpuValidation 1 +set r_rendererModernSubmit 1 "
	               "+set r_rendererMetrics 2",
	               frames);
	RunSceneClient(off, offDir, FlatRoomDemo(offDir, false), "", "+set r_screenFraction 100");
	ASSERT_EQ(on.exitCode, 0) << on.driver << on.out;
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;
	EXPECT_EQ(on.out.find("GL43 GPU-driven resources unavailable"), std::string::npos) << on.out;

	const std::regex executor("^modernGLExecutor .*dispatches=(\\d+) .*mismatches=(\\d+) readbacks=(\\d+) "
	                          "indirectExec=(\\d+) multiDraw=(\\d+)");
	const std::regex mdi("^modernGpuDrivenMDI .*buckets=(\\d+) .*multiDrawBatches=(\\d+) fallback=(\\d+)");
	int lines = 0, applied = 0, dispatched = 0, executed = 0, batches = 0;
	for (const std::string &line : SplitLines(on.out)) {
		std::smatch m;
		if (std::regex_search(line, m, executor)) {
			lines++;
			dispatched += std::stoi(m[1]) > 0 ? 1 : 0;
			const int readbacks = std::stoi(m[3]);
			applied += readbacks > 0 ? 1 : 0;
			if (readbacks > 0) {
				EXPECT_EQ(std::stoi(m[2]), 0) << line;
			}
			executed += std::stoi(m[4]);
		} else if (std::regex_search(line, m, mdi)) {
			batches += std::stoi(m[2]);
		}
	}
	std::printf("gpu-driven: %d frame lines, %d dispatched, %d with read-backs applied, %d executed, %d batches\n",
	            lines, dispatched, applied, executed, batches);
	EXPECT_GE(lines, frames) << on.out;
	EXPECT_GE(dispatched, frames - 5) << on.out;
	EXPECT_GE(applied, 90) << on.out;
	EXPECT_GE(executed, frames - 5) << on.out;
	EXPECT_GT(batches, 0) << on.out;

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
