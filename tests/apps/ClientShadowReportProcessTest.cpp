// The real velmor-client reporting its shadow maps on the demo map: every report line parses with
// the oracle and the reporting views hold the summary block, a light line and its join per light
// and a pass line and its join per pass, the joins empty on the packed side (nothing is packed here)
// and carrying the modern planner's descriptors (the report asks the executor for modern depth, so
// the planner plans each frame); the numbers of each line equal the statistics and chains the
// client's test dump printed before it; with the overlay on, its frame and first text line are in
// the window as the layout oracle draws them. At level 1 only the summary blocks print, every
// interval frames.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace {

const std::string fixtures = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/shadows/";

std::string ReportOracle(const std::string &out, const std::string &mode = "") {
	const std::string path = fixtures + "sm_report.py";
	return RunCommand("printf '%s' " + ShellQuote(out) + " | /usr/bin/python3 " + ShellQuote(path) + mode + " 2>&1").out;
}

std::string Kinds(const std::string &out) {
	return ReportOracle(out);
}

// The client prints the statistics and chains behind each report record while this lives.
struct ScopedReportDump {
	ScopedReportDump() { setenv("VELMOR_SHADOW_REPORT_DUMP", "1", 1); }
	~ScopedReportDump() { unsetenv("VELMOR_SHADOW_REPORT_DUMP"); }
};

// The lines of the last complete reporting view: from its last summary line to the end of its block.
std::vector<std::string> ShadowLines(const std::string &out) {
	std::vector<std::string> lines;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("SM ", 0) == 0) {
			lines.push_back(line);
		}
	}
	return lines;
}

TEST(ClientShadowReportProcessTest, EveryReportLineParsesAndTheOverlayDrawsTheMappedPointLightsMap) {
	ScopedTempDir dir("client-shadow-report");
	sceneClientRun_t run;
	{
		ScopedReportDump dump;
		// The map's own lights: the fountain's glow casts no shadow, so it would report a light
		// without a pass.
		RunSceneClient(run, dir, demoPath, "",
		               "+set r_screenFraction 100 +set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 2 "
		               "+set r_shadowMapReportInterval 1 +set r_shadowMapDebugOverlay 1 +set vuz_enabled 0");
	}
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	const std::string kinds = Kinds(run.out);
	ASSERT_EQ(kinds.rfind("ok ", 0), 0u) << kinds;
	// Every summary block, light, pass and join line shows the values recorded for it.
	const std::string dumped = ReportOracle(run.out, " --check-dump");
	EXPECT_EQ(dumped.rfind("dump ok ", 0), 0u) << dumped;
	EXPECT_NE(dumped.find(" summary="), std::string::npos) << dumped;
	EXPECT_NE(dumped.find(" pass="), std::string::npos) << dumped;
	EXPECT_NE(run.out.find("Loaded GLSL program 'glprogs/shadow_debug_overlay'"), std::string::npos) << run.out;

	// Per view: summary, detail, metrics, timings, cache, casters; each light line and each pass line
	// followed by its join.
	const std::vector<std::string> lines = ShadowLines(run.out);
	int summaries = 0, lightLines = 0, passLines = 0, plannedJoins = 0;
	std::string lastMappedPass;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string &line = lines[i];
		if (line.rfind("SM light[", 0) == 0 || line.rfind("SM pass ", 0) == 0) {
			const bool light = line[3] == 'l';
			(light ? lightLines : passLines)++;
			ASSERT_LT(i + 1, lines.size());
			EXPECT_EQ(lines[i + 1].rfind(light ? "SM join phase=light " : "SM join phase=pass ", 0), 0u) << line;
			EXPECT_NE(lines[i + 1].find(" planner(desc="), std::string::npos) << lines[i + 1];
			plannedJoins += lines[i + 1].find(" planner(desc=-1 ") == std::string::npos ? 1 : 0;
			EXPECT_NE(lines[i + 1].find(" modernPacked(count=0 lightDesc=-1 name='<none>' type=special "),
			          std::string::npos);
			if (!light && (line.find(" result=mapped ") != std::string::npos ||
			               line.find(" result=cache-reuse ") != std::string::npos)) {
				lastMappedPass = line;
			}
		}
		if (line.rfind("SM summary: ", 0) == 0) {
			summaries++;
			const char *const block[] = {"SM detail: ", "SM metrics: ", "SM timings: ", "SM cache: "};
			for (size_t k = 0; k < 4; k++) {
				ASSERT_LT(i + 1 + k, lines.size());
				EXPECT_EQ(lines[i + 1 + k].rfind(block[k], 0), 0u) << lines[i + 1 + k];
			}
			// The planner's line when it planned the frame, then the casters.
			size_t casters = i + 5;
			if (casters < lines.size() && lines[casters].rfind("SM modern: ", 0) == 0) {
				casters++;
			}
			ASSERT_LT(casters, lines.size());
			EXPECT_EQ(lines[casters].rfind("SM casters: ", 0), 0u) << lines[casters];
		}
	}
	EXPECT_GE(summaries, 2) << kinds;
	EXPECT_GE(lightLines, summaries) << kinds;
	EXPECT_GE(passLines, lightLines) << kinds;
	// The sweep collected the queries of earlier frames and printed them.
	EXPECT_NE(kinds.find("gpu-time="), std::string::npos) << kinds;
	// The modern planner planned the frames and its descriptors reached the joins.
	EXPECT_NE(kinds.find("modern="), std::string::npos) << kinds;
	EXPECT_GT(plannedJoins, 0);

	// The captured pass is the view's last mapped one: a point light's cube.
	ASSERT_FALSE(lastMappedPass.empty()) << run.out;
	ASSERT_NE(lastMappedPass.find(" type=point "), std::string::npos) << lastMappedPass;
	const bool global = lastMappedPass.rfind("SM pass global[", 0) == 0;
	const size_t open = lastMappedPass.find('[');
	const std::string index = lastMappedPass.substr(open + 1, lastMappedPass.find(']') - open - 1);
	const std::string first = std::string("POINT ") + (global ? "G" : "L") + " L" + index + " F6 MAP";
	const CommandResult window =
	    RunCommand("/usr/bin/python3 " + ShellQuote(fixtures + "overlay_layout.py") + " --check-window " +
	               ShellQuote(run.dump) + " " + ShellQuote(first) + " 2>&1");
	EXPECT_EQ(window.out, "frame ok\ntext ok\n") << first;
}

// At level 1 only the summary block prints: on the first frame that counted a light, then every
// interval frames.
TEST(ClientShadowReportProcessTest, AtLevelOneOnlyTheSummaryBlockPrintsEveryIntervalFrames) {
	ScopedTempDir dir("client-shadow-report-level1");
	sceneClientRun_t run;
	RunSceneClient(run, dir, demoPath, "",
	               "+set r_screenFraction 100 +set r_shadows 1 +set r_useShadowMap 1 +set r_shadowMapReport 1 "
	               "+set r_shadowMapReportInterval 3",
	               8);
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;
	std::string sequence;
	for (const std::string &line : SplitLines(run.out)) {
		if (line.rfind("viewBuild frame=", 0) == 0) {
			sequence += "F";
		} else if (line.rfind("SM summary: ", 0) == 0) {
			sequence += "S";
		} else if (line.rfind("SM ", 0) == 0 && line.rfind("SM detail: ", 0) != 0 &&
		           line.rfind("SM metrics: ", 0) != 0 && line.rfind("SM timings: ", 0) != 0 &&
		           line.rfind("SM cache: ", 0) != 0 && line.rfind("SM modern: ", 0) != 0 &&
		           line.rfind("SM casters: ", 0) != 0 &&
		           line.rfind("SM caster-reject", 0) != 0) {
			sequence += "?";
		}
	}
	// No light, pass, join or timing line at this level.
	EXPECT_EQ(sequence.find('?'), std::string::npos) << run.out;
	// The first report comes with the first frames; after it, one summary every three frames. The
	// front end may announce the next frame's view before or after the back end reports the one it
	// draws, so a single gap may be off by one frame, but not the whole run.
	const size_t first = sequence.find('S');
	ASSERT_NE(first, std::string::npos) << run.out;
	EXPECT_LE(first, 3u) << sequence;
	int summaries = 1, frames = 0;
	for (size_t at = first, next; (next = sequence.find('S', at + 1)) != std::string::npos; at = next) {
		const int gap = static_cast<int>(next - at - 1);
		EXPECT_TRUE(gap >= 2 && gap <= 4) << sequence;
		frames += gap;
		summaries++;
	}
	EXPECT_GE(summaries, 2) << sequence;
	EXPECT_LE(std::abs(frames - 3 * (summaries - 1)), 1) << sequence;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
