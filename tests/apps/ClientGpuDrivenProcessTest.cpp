// The real velmor-client with GPU validation and the modern submit on for 100 frames, on the flat demo
// copy (set in the console after the frame without them) and on the real demo: the GPU-driven path
// culls and compacts every frame, its fenced read-backs come back in nearly every frame and agree
// with the CPU's counts, and on the flat copy, since its indirect draws write neither colour nor
// depth, the window equals the frame drawn without the cvars pixel for pixel.

#include <cstdio>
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

const int frames = 100;
const char validated[] = "+set r_screenFraction 100 +set r_rendererGpuValidation 1 +set r_rendererModernSubmit 1 "
                         "+set r_rendererMetrics 2";

// The per-frame lines of one run: every applied read-back without a mismatch, and enough of them.
void ExpectValidatedFrames(const sceneClientRun_t &run, const char *name) {
	SCOPED_TRACE(name);
	EXPECT_EQ(run.out.find("GL43 GPU-driven resources unavailable"), std::string::npos) << run.out;
	const std::regex executor("^modernGLExecutor .*dispatches=(\\d+) .*mismatches=(\\d+) readbacks=(\\d+) "
	                          "indirectExec=(\\d+) multiDraw=(\\d+)");
	const std::regex mdi("^modernGpuDrivenMDI .*buckets=(\\d+) .*multiDrawBatches=(\\d+) fallback=(\\d+)");
	int lines = 0, applied = 0, dispatched = 0, executed = 0, batches = 0;
	for (const std::string &line : SplitLines(run.out)) {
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
	std::printf("gpu-driven %s: %d frame lines, %d dispatched, %d with read-backs applied, %d executed, %d batches\n",
	            name, lines, dispatched, applied, executed, batches);
	EXPECT_GE(lines, frames) << run.out;
	EXPECT_GE(dispatched, frames - 5) << run.out;
	EXPECT_GE(applied, 90) << run.out;
	EXPECT_GE(executed, frames - 5) << run.out;
	EXPECT_GT(batches, 0) << run.out;
}

TEST(ClientGpuDrivenProcessTest, ValidatedReadbacksAgreeAndTheWindowIsUnchanged) {
	ScopedTempDir flatDir("client-gpu-driven"), demoDir("client-gpu-driven-demo");
	// On the flat copy one start: the frame without the cvars as the command line sets it, then with
	// them once the console sets them, dumped after the first frames of the path and left running
	// for its frames.
	const std::vector<sceneClientRun_t> flat = RunSceneClientPhases(
	    flatDir, FlatRoomDemo(flatDir, false), "+set r_screenFraction 100",
	    {"", ConsoleSettings(validated) + "; wait 10"}, {"", "wait " + std::to_string(frames) + "\n"});
	ASSERT_EQ(flat.size(), 2u);
	const sceneClientRun_t &off = flat[0], &on = flat[1];
	sceneClientRun_t demo;
	RunSceneClient(demo, demoDir, demoPath, "", validated, frames);
	ASSERT_EQ(off.exitCode, 0) << off.driver << off.out;
	ASSERT_EQ(demo.exitCode, 0) << demo.driver << demo.out;
	ExpectValidatedFrames(on, "flat copy");
	ExpectValidatedFrames(demo, "demo");

	const dumpDifference_t same = CompareDumps(on.dump, off.dump);
	EXPECT_EQ(same.worst, 0) << same.text;
	EXPECT_GT(same.lit, 640 * 480 / 4) << same.text;
}

}  // namespace VELMOR_FILE_SCOPE
