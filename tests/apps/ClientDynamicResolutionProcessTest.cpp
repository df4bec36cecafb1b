// The real velmor-client with dynamic resolution at a 60 Hz cap and an 8 ms GPU target on the demo
// map. On llvmpipe the whole-frame GPU time is the frame interval (about 16.6 ms at this cap), so
// every sample is over the budget: the scale falls by one drop step per accepted sample to the
// minimum, a screenshot in a second drop is drawn at the frozen scale and its frame never steers,
// and a 1000 ms target resets the loop once to the ceiling, where it stays.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "SceneClient.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

using namespace dedProcess;

namespace dynresprocess {

// One decision line of r_dynamicResolutionDebug.
struct decisionLine_t {
	int frame = 0;
	std::string decision;
	int scale = 0, sceneWidth = 0, sceneHeight = 0, outputWidth = 0, outputHeight = 0;
	unsigned long long gpu = 0, target = 0;
	int sampleFrame = 0, sampleScale = 0, age = 0;
	unsigned generation = 0;
	int capture = 0;
	int phase = 0; // commands completed before the line
	std::string text;
};

// The scene extent of one output dimension at a percentage with the default alignment of 8.
int Extent(int d, int scale) {
	if (d < 1) {
		return 0;
	}
	if (scale == 100) {
		return d;
	}
	int v = (d * scale + 50) / 100;
	v = v >= d ? d : (v == 0 ? 1 : v);
	return v >= 8 ? v - v % 8 : v;
}

bool Accepted(const decisionLine_t &l) { return l.decision == "hold" || l.decision == "drop" || l.decision == "raise"; }

std::vector<decisionLine_t> DecisionLines(const std::string &out) {
	std::vector<decisionLine_t> lines;
	int phase = 0;
	for (const std::string &line : SplitLines(out)) {
		if (line.rfind("client-session-done-", 0) == 0) {
			phase = std::stoi(line.substr(20)) + 1;
			continue;
		}
		decisionLine_t l;
		char decision[32] = {};
		if (std::sscanf(line.c_str(),
		                "Temporal resolution: frame=%d decision=%31s scale=%d%% scene=%dx%d output=%dx%d gpu=%lluus "
		                "target=%lluus sampleFrame=%d sampleScale=%d%% age=%d generation=%u capture=%d",
		                &l.frame, decision, &l.scale, &l.sceneWidth, &l.sceneHeight, &l.outputWidth, &l.outputHeight,
		                &l.gpu, &l.target, &l.sampleFrame, &l.sampleScale, &l.age, &l.generation, &l.capture) == 14) {
			l.decision = decision;
			l.phase = phase;
			l.text = line;
			lines.push_back(l);
		}
	}
	return lines;
}

struct statusLine_t {
	std::string decision;
	int effectiveScale = -1, sceneWidth = 0, sceneHeight = 0, outputWidth = 0, outputHeight = 0;
	unsigned long long target = 0, processed = 0, rejected = 0, drops = 0, raises = 0, resets = 0;
	std::string text;
};

bool ParseStatus(const std::string &line, statusLine_t &s) {
	const auto field = [&line](const char *name) -> std::string {
		const size_t at = line.find(std::string(" ") + name + "=");
		return at == std::string::npos ? "" : line.substr(at + std::strlen(name) + 2);
	};
	if (line.rfind("Temporal presentation: ", 0) != 0 || field("effectiveScale").empty()) {
		return false;
	}
	char decision[32] = {};
	std::sscanf(field("decision").c_str(), "%31s", decision);
	s.decision = decision;
	std::sscanf(field("effectiveScale").c_str(), "%d", &s.effectiveScale);
	std::sscanf(field("scene").c_str(), "%dx%d", &s.sceneWidth, &s.sceneHeight);
	std::sscanf(field("output").c_str(), "%dx%d", &s.outputWidth, &s.outputHeight);
	std::sscanf(field("target").c_str(), "%llu", &s.target);
	std::sscanf(field("processed").c_str(), "%llu", &s.processed);
	std::sscanf(field("rejected").c_str(), "%llu", &s.rejected);
	std::sscanf(field("drops").c_str(), "%llu", &s.drops);
	std::sscanf(field("raises").c_str(), "%llu", &s.raises);
	std::sscanf(field("resets").c_str(), "%llu", &s.resets);
	s.text = line;
	return true;
}

// Every line's scene is the extent step of the scale that frame used.
void ExpectExtents(const std::vector<decisionLine_t> &lines) {
	for (const decisionLine_t &l : lines) {
		EXPECT_EQ(l.outputWidth, 640) << l.text;
		EXPECT_EQ(l.sceneWidth, Extent(l.outputWidth, l.scale)) << l.text;
		EXPECT_EQ(l.sceneHeight, Extent(l.outputHeight, l.scale)) << l.text;
	}
}

TEST(ClientDynamicResolutionProcessTest, OverBudgetSamplesDropTheScaleAndALargeTargetResetsItOnce) {
	ScopedTempDir dir("client-dynres");
	sceneClientRun_t run;
	// Each line is one typed command; the session waits for it to finish before the next.
	RunSceneClient(run, dir, demoPath,
	               "wait 90\n"                                        // 0: the launch's drop ends at the minimum
	               "rendererTemporalPresentationStatus\n"             // 1
	               "r_dynamicResolutionDebug 2\n"                     // 2: a line every frame from here
	               "r_rendererDynamicResolution 0\n"                  // 3
	               "r_rendererDynamicResolution 1\n"                  // 4: a fresh loop and history: a second drop
	               "wait 15\n"                                        // 5: past the first drop
	               "screenshot\n"                                     // 6: during that drop
	               "wait 60\n"                                        // 7
	               "rendererTemporalPresentationStatus\n"             // 8
	               "r_dynamicResolutionTargetMsec 1000; r_dynamicResolutionRaiseFrames 1; "
	               "r_dynamicResolutionRaiseStep 25\n"                // 9
	               "wait 60\n"                                        // 10
	               "rendererTemporalPresentationStatus\n",            // 11
	               "+set r_rendererDynamicResolution 1 +set com_maxfps 60 +set r_screenFraction 100 "
	               "+set r_dynamicResolutionTargetMsec 8 +set r_dynamicResolutionDebug 1");
	ASSERT_EQ(run.exitCode, 0) << run.driver << run.out;

	const std::vector<decisionLine_t> lines = DecisionLines(run.out);
	std::vector<statusLine_t> statuses;
	for (const std::string &line : SplitLines(run.out)) {
		statusLine_t s;
		if (ParseStatus(line, s)) {
			statuses.push_back(s);
		}
	}
	ASSERT_EQ(statuses.size(), 3u) << run.out;
	ASSERT_FALSE(lines.empty()) << run.out;
	ExpectExtents(lines);
	for (const statusLine_t &s : statuses) {
		EXPECT_EQ(s.sceneWidth, Extent(s.outputWidth, s.effectiveScale)) << s.text;
		EXPECT_EQ(s.sceneHeight, Extent(s.outputHeight, s.effectiveScale)) << s.text;
	}

	// The launch: printed on every change and reset; each accepted sample over the budget drops by at
	// most the step, down to 50.
	// The second drop begins after the last frame with dynamic resolution off; the large target's
	// frames carry its budget.
	std::vector<decisionLine_t> launch, drop2, large;
	size_t lastDisabled = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		lastDisabled = lines[i].decision == "disabled" ? i : lastDisabled;
	}
	for (size_t i = 0; i < lines.size(); i++) {
		const decisionLine_t &l = lines[i];
		if (l.phase < 3) {
			launch.push_back(l);
		} else if (l.target == 1000000u) {
			large.push_back(l);
		} else if (i > lastDisabled && l.phase >= 4) {
			drop2.push_back(l);
		}
	}
	ASSERT_GT(lastDisabled, 0u) << run.out;
	ASSERT_FALSE(launch.empty()) << run.out;
	int previous = 100;
	bool reached = false;
	for (const decisionLine_t &l : launch) {
		SCOPED_TRACE(l.text);
		EXPECT_EQ(l.target, 8000u);
		EXPECT_NE(l.decision, "raise");
		// Only a sample over the budget drops the scale; one under it holds (how fast the machine draws
		// the smaller scene decides which the later frames are).
		if (l.decision == "drop") {
			EXPECT_GT(l.gpu, 8000u);
			EXPECT_GE(previous - l.scale, 1);
			EXPECT_LE(previous - l.scale, 5);
		}
		previous = l.scale;
		reached = reached || l.scale == 50;
	}
	EXPECT_TRUE(reached) << run.out;
	EXPECT_EQ(statuses[0].effectiveScale, 50) << statuses[0].text;
	EXPECT_EQ(statuses[0].sceneWidth, 320);
	EXPECT_EQ(statuses[0].sceneHeight, 240);
	EXPECT_GE(statuses[0].drops, 10u);
	EXPECT_EQ(statuses[0].raises, 0u);

	// The second drop, one line a frame: it starts with one reset at the ceiling, every accepted
	// sample is over the budget and drops by at most 5 from the frame before (a sample of a frame
	// still at the higher scale holds); the screenshot frame keeps the scale of the frame before it
	// and its sample is skipped when it retires.
	ASSERT_FALSE(drop2.empty()) << run.out;
	size_t resetAt = drop2.size();
	int resets = 0;
	for (size_t i = 0; i < drop2.size(); i++) {
		if (drop2[i].decision == "reset") {
			resets++;
			resetAt = std::min(resetAt, i);
		}
	}
	EXPECT_EQ(resets, 1) << run.out;
	ASSERT_LT(resetAt, drop2.size());
	EXPECT_EQ(drop2[resetAt].scale, 100);
	int captureFrame = -1, captureScale = -1;
	for (size_t i = resetAt + 1; i < drop2.size(); i++) {
		const decisionLine_t &l = drop2[i];
		SCOPED_TRACE(l.text);
		EXPECT_EQ(l.frame, drop2[i - 1].frame + 1);
		EXPECT_NE(l.decision, "raise");
		EXPECT_LE(l.scale, drop2[i - 1].scale);
		if (Accepted(l)) {
			EXPECT_NE(l.sampleFrame, captureFrame) << "the screenshot frame's sample steered";
		}
		if (l.decision == "drop") {
			EXPECT_GT(l.gpu, 8000u);
			EXPECT_LE(drop2[i - 1].scale - l.scale, 5);
		}
		if (l.capture == 1) {
			EXPECT_EQ(l.decision, "frozen");
			EXPECT_EQ(l.scale, drop2[i - 1].scale);
			captureFrame = l.frame;
			captureScale = l.scale;
		}
		if (l.sampleFrame == captureFrame && captureFrame >= 0 && l.capture == 0) {
			EXPECT_EQ(l.sampleScale, 0);
			EXPECT_EQ(l.decision, "waiting");
		}
	}
	EXPECT_GE(captureFrame, 0) << run.out;
	EXPECT_LT(captureScale, 100) << "the screenshot came before the drop";
	EXPECT_GT(captureScale, 50) << "the screenshot came after the drop";
	std::printf("screenshot frame %d at %d%%\n", captureFrame, captureScale);
	EXPECT_EQ(drop2.back().scale, 50) << drop2.back().text;
	EXPECT_EQ(statuses[1].effectiveScale, 50) << statuses[1].text;
	// The toggle started the counters over.
	EXPECT_EQ(statuses[1].drops, 10u) << statuses[1].text;
	EXPECT_EQ(statuses[1].resets, 1u) << statuses[1].text;
	EXPECT_GE(statuses[1].rejected, 1u) << statuses[1].text;

	// The large target: one reset to the ceiling, which holds.
	ASSERT_FALSE(large.empty()) << run.out;
	int largeResets = 0;
	for (const decisionLine_t &l : large) {
		SCOPED_TRACE(l.text);
		EXPECT_EQ(l.target, 1000000u);
		EXPECT_EQ(l.scale, 100);
		EXPECT_TRUE(l.decision == "reset" || l.decision == "hold" || l.decision == "waiting");
		largeResets += l.decision == "reset" ? 1 : 0;
	}
	EXPECT_EQ(largeResets, 1) << run.out;
	EXPECT_EQ(large.front().decision, "reset");
	EXPECT_EQ(statuses[2].effectiveScale, 100) << statuses[2].text;
	EXPECT_EQ(statuses[2].sceneWidth, 640);
	EXPECT_EQ(statuses[2].target, 1000000u);
	EXPECT_EQ(statuses[2].resets, statuses[1].resets + 1);
	EXPECT_EQ(statuses[2].drops, statuses[1].drops);
	EXPECT_EQ(statuses[2].raises, 0u);
}

} // namespace dynresprocess

}  // namespace VELMOR_FILE_SCOPE
