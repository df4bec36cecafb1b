// The dynamic-resolution loop as the frame begin runs it, against the independent Python model
// (fixtures/draw/dynres_ref.py): 200 generated sequences of 10,000 frames each drive the real
// R_TemporalPresentation_BeginFrame over the render system's real GPU timing record, with GPU times
// around the budget that follow the scale each timed frame used, gaps, repeated, late and future
// samples, timing resets and back-end changes, output resizes, cvar changes, toggles, video restarts
// and screenshot and late-capture frames. Every frame's decision, accepted flag (the processed
// counter moving), percentage, scene extent, the five counters, the budget and the sample's looked-up
// scale and age are written to a trace that the model replays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string kDynresModel = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/draw/dynres_ref.py";

constexpr int kSequences = 200;
constexpr int kShards = 4;
constexpr int kFrames = 10000;

// splitmix64: the sequences only need to be the same on every run.
class drRandom_t {
public:
	explicit drRandom_t(uint64_t seed) : s(seed) {}
	uint64_t Next() {
		uint64_t z = (s += 0x9e3779b97f4a7c15ull);
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
		return z ^ (z >> 31);
	}
	int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
	double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
	bool Chance(double p) { return Unit() < p; }
	template <typename T, size_t N> const T &Pick(const T (&table)[N]) { return table[Next() % N]; }

private:
	uint64_t s;
};

struct drSetting_t {
	const char *name;
	std::vector<const char *> values;
};

// The settings a sequence starts from and changes while it runs. "refresh" is the display's rate.
const std::vector<drSetting_t> kSettings = {
    {"com_maxfps", {"0", "30", "60", "144", "240"}},
    {"r_swapInterval", {"0", "1"}},
    {"refresh", {"0", "60", "75"}},
    {"r_dynamicResolutionTargetMsec", {"0", "0", "8", "12.3456", "0.05", "16.6"}},
    {"r_dynamicResolutionTargetUtilization", {"90", "50", "75", "100"}},
    {"r_dynamicResolutionMinScale", {"50", "5", "8", "30", "70"}},
    {"r_dynamicResolutionMaxScale", {"100", "90", "60"}},
    {"r_screenFraction", {"100", "100", "75", "150"}},
    {"r_dynamicResolutionDropStep", {"5", "1", "10", "50"}},
    {"r_dynamicResolutionRaiseStep", {"2", "1", "25"}},
    {"r_dynamicResolutionRaiseFrames", {"30", "1", "5", "60"}},
    {"r_dynamicResolutionRaiseThreshold", {"85", "50", "99"}},
    {"r_dynamicResolutionAlignment", {"8", "1", "3", "16"}},
    {"r_dynamicResolutionMaxSampleAge", {"32", "4", "8"}},
    {"r_dynamicResolutionMissingSampleReset", {"120", "10", "40"}},
    {"r_dynamicResolutionCaptureNative", {"0", "1"}},
};

kaCVar *RendererCVar(const std::string &name) {
	for (kaCVar *var :
	     {&r_screenFraction, &r_swapInterval, &r_rendererDynamicResolution, &r_dynamicResolutionMinScale,
	      &r_dynamicResolutionMaxScale, &r_dynamicResolutionTargetMsec, &r_dynamicResolutionTargetUtilization,
	      &r_dynamicResolutionDropStep, &r_dynamicResolutionRaiseStep, &r_dynamicResolutionRaiseFrames,
	      &r_dynamicResolutionRaiseThreshold, &r_dynamicResolutionAlignment, &r_dynamicResolutionMaxSampleAge,
	      &r_dynamicResolutionMissingSampleReset, &r_dynamicResolutionCaptureNative, &r_dynamicResolutionDebug}) {
		if (name == var->GetName()) {
			return var;
		}
	}
	return nullptr;
}

class drTrace_t {
public:
	explicit drTrace_t(const std::string &path) : file(std::fopen(path.c_str(), "w")) {}
	~drTrace_t() {
		if (file != nullptr) {
			std::fclose(file);
		}
	}
	bool Open() const { return file != nullptr; }

	// Sets a value and records it as the engine now reads it.
	void Set(const std::string &name, const char *value) {
		if (name == "refresh") {
			glConfig.refreshRate = std::atoi(value);
			std::fprintf(file, "c refresh %d\n", glConfig.refreshRate);
		} else if (name == "com_maxfps") {
			cvarSystem->SetCVarString("com_maxfps", value);
			std::fprintf(file, "c com_maxfps %d\n", cvarSystem->GetCVarInteger("com_maxfps"));
		} else {
			kaCVar *var = RendererCVar(name);
			var->SetString(value);
			if (name == "r_dynamicResolutionTargetMsec") {
				std::fprintf(file, "c %s %.9g\n", name.c_str(), static_cast<double>(var->GetFloat()));
			} else {
				std::fprintf(file, "c %s %d\n", name.c_str(), var->GetInteger());
			}
		}
	}
	void Line(const char *text) { std::fputs(text, file); }
	FILE *file;
};

// One sequence: a simulated GPU whose frame time follows the square of the scale each timed frame
// rendered at, under a load that wanders around the budget.
void RunSequence(drTrace_t &trace, int index) {
	drRandom_t rng(0x5eed0000u + static_cast<uint64_t>(index));
	std::fprintf(trace.file, "s %d\n", index);
	// Start every sequence from a known toggle and a fresh loop and timing record.
	r_rendererDynamicResolution.SetInteger(1);
	R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
	tr.frameCount++;
	R_TemporalPresentation_BeginFrame(640, 480, false);
	R_TemporalResolution_ResetState();
	R_RendererMetrics_ResetGpuFrameTiming("");
	trace.Set("r_rendererDynamicResolution", "1");
	for (const drSetting_t &setting : kSettings) {
		trace.Set(setting.name, setting.values[rng.Next() % setting.values.size()]);
	}

	static const int kWidths[] = {640, 1920, 7, 0, 1280};
	static const int kHeights[] = {480, 1080, 5, 720};
	int width = rng.Chance(0.5) ? 1920 : 640;
	int height = width == 1920 ? 1080 : 480;
	int latency = rng.Range(1, 6);
	double load = 0.6 + rng.Unit();
	int gap = 0;
	int dynamicOffAt = rng.Chance(0.3) ? rng.Range(100, kFrames - 600) : -1;
	int unsupportedUntil = -1;
	// Each sequence changes a setting, resizes the output and resets the timing at least once.
	const int settingAt = rng.Range(500, kFrames - 500);
	const int resizeAt = rng.Range(500, kFrames - 500);
	const int timingResetAt = rng.Range(500, kFrames - 500);
	std::vector<int> percentOf(kFrames + 16, 100);
	const int first = tr.frameCount + 1;

	for (int i = 0; i < kFrames; i++) {
		const int frame = tr.frameCount + 1;
		// Rare changes: a setting, the output, the timer, a restart, the toggle.
		if (i == settingAt) {
			trace.Set("r_dynamicResolutionDropStep", r_dynamicResolutionDropStep.GetInteger() == 5 ? "10" : "5");
		} else if (rng.Chance(0.0006)) {
			const drSetting_t &setting = kSettings[rng.Next() % kSettings.size()];
			trace.Set(setting.name, setting.values[rng.Next() % setting.values.size()]);
		}
		if (i == resizeAt) {
			width = width == 1280 ? 640 : 1280;
			height = width == 1280 ? 720 : 480;
		} else if (rng.Chance(0.0002)) {
			width = rng.Pick(kWidths);
			height = rng.Pick(kHeights);
		}
		if (rng.Chance(0.0003) || i == timingResetAt) {
			R_RendererMetrics_ResetGpuFrameTiming("");
		}
		if (rng.Chance(0.0002) && unsupportedUntil < 0) {
			// The timer goes away for a while, or another back end takes over.
			if (rng.Chance(0.5)) {
				R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_NONE, false);
				unsupportedUntil = i + rng.Range(1, 300);
			} else {
				R_RendererMetrics_SetGpuFrameTimingBackend(rng.Chance(0.5) ? RENDER_GPU_TIMING_VULKAN
				                                                           : RENDER_GPU_TIMING_OPENGL,
				                                           true);
			}
		}
		if (unsupportedUntil == i) {
			R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_OPENGL, true);
			unsupportedUntil = -1;
		}
		if (rng.Chance(0.0001)) {
			tr.videoRestartCount++;
			trace.Line("v\n");
		}
		if (i == dynamicOffAt) {
			trace.Set("r_rendererDynamicResolution", "0");
		}
		if (dynamicOffAt >= 0 && i == dynamicOffAt + 300) {
			trace.Set("r_rendererDynamicResolution", "1");
		}

		// The GPU: a sample retires most frames, some come late, from the future, or not at all.
		load = std::fmin(1.6, std::fmax(0.4, load + (rng.Unit() - 0.5) * 0.04));
		if (gap > 0) {
			gap--;
		} else if (rng.Chance(0.0008)) {
			gap = rng.Range(1, 250);
		} else if (!rng.Chance(0.1)) { // else the record repeats
			renderGpuFrameTiming_s record = {};
			R_RendererMetrics_GetGpuFrameTiming(record);
			int timed = frame - latency;
			if (rng.Chance(0.02)) {
				timed -= rng.Range(1, 60);
			} else if (rng.Chance(0.003)) {
				timed = frame + rng.Range(1, 3);
			}
			const int at = timed - first;
			const int used = at >= 0 && at < static_cast<int>(percentOf.size()) ? percentOf[size_t(at)] : 100;
			const double budget = static_cast<double>(R_TemporalPresentation_GetFrameState().target);
			double gpu = budget * load * (used / 100.0) * (used / 100.0) * (0.9 + 0.2 * rng.Unit());
			if (rng.Chance(0.0005)) {
				gpu = 3321490000.0; // the first query of a fresh context reads the clock
			}
			R_RendererMetrics_RecordGpuFrameTimingResolved(record.backend, timed, record.generation,
			                                               static_cast<uint64_t>(std::fmax(1.0, gpu)), frame);
		}
		if (rng.Chance(0.002)) {
			latency = rng.Range(1, 6);
		}

		const bool capture = rng.Chance(0.004);
		const bool late = !capture && rng.Chance(0.003);
		const uint64_t processedBefore = rg_temporalResolutionState.processed;
		tr.frameCount = frame;
		R_TemporalPresentation_BeginFrame(width, height, capture);
		if (late) {
			R_TemporalPresentation_MarkCurrentFrameCapture("");
		}
		renderGpuFrameTiming_s seen = {};
		R_RendererMetrics_GetGpuFrameTiming(seen);
		const temporalFrameState_s &state = R_TemporalPresentation_GetFrameState();
		const temporalResolutionState_s &c = rg_temporalResolutionState;
		percentOf[size_t(i)] = state.effectiveScale;
		std::fprintf(trace.file,
		             "f %d %d %d %d %d %d %d %d %d %u %llu : %d %d %d %d %d %llu %llu %llu %llu %llu %llu %d %d\n",
		             frame, width, height, capture ? 1 : 0, late ? 1 : 0, seen.supported ? 1 : 0, seen.valid ? 1 : 0,
		             seen.backend, seen.frame, seen.generation, static_cast<unsigned long long>(seen.elapsedUs),
		             state.decision, c.processed == processedBefore + 1 ? 1 : 0, state.effectiveScale, state.sceneWidth,
		             state.sceneHeight, static_cast<unsigned long long>(c.processed),
		             static_cast<unsigned long long>(c.rejected), static_cast<unsigned long long>(c.drops),
		             static_cast<unsigned long long>(c.raises), static_cast<unsigned long long>(c.resets),
		             static_cast<unsigned long long>(state.target), state.timingScale, state.timingAge);
	}
}

class TemporalResolutionOracleTest : public LibTest, public ::testing::WithParamInterface<int> {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedFrameCount = tr.frameCount;
		savedRestarts = tr.videoRestartCount;
		savedRefresh = glConfig.refreshRate;
		savedScreenshot = tr.takingScreenshot;
		tr.takingScreenshot = false;
		savedMaxFps = cvarSystem->GetCVarString("com_maxfps");
		for (const char *name : {"r_rendererDynamicResolution", "r_dynamicResolutionDebug"}) {
			savedCVars.emplace_back(RendererCVar(name), RendererCVar(name)->GetString());
		}
		for (const drSetting_t &setting : kSettings) {
			if (kaCVar *var = RendererCVar(setting.name)) {
				savedCVars.emplace_back(var, var->GetString());
			}
		}
		r_dynamicResolutionDebug.SetInteger(0);
	}
	void TearDown() override {
		for (const auto &[var, value] : savedCVars) {
			var->SetString(value.c_str());
		}
		cvarSystem->SetCVarString("com_maxfps", savedMaxFps.c_str());
		R_RendererMetrics_SetGpuFrameTimingBackend(RENDER_GPU_TIMING_NONE, false);
		R_TemporalResolution_ResetState();
		tr.frameCount = savedFrameCount;
		tr.videoRestartCount = savedRestarts;
		glConfig.refreshRate = savedRefresh;
		tr.takingScreenshot = savedScreenshot;
	}

	ScopedConsoleSystems console;
	std::vector<std::pair<kaCVar *, std::string>> savedCVars;
	std::string savedMaxFps;
	int savedFrameCount = 0;
	int savedRestarts = 0;
	int savedRefresh = 0;
	bool savedScreenshot = false;
};

TEST_P(TemporalResolutionOracleTest, EveryFrameOfTheGeneratedSequencesIsTheModels) {
	ScopedTempDir dir("dynres-oracle");
	const std::string path = dir.Path() + "/trace.txt";
	const int per = kSequences / kShards;
	{
		drTrace_t trace(path);
		ASSERT_TRUE(trace.Open());
		for (int s = GetParam() * per; s < (GetParam() + 1) * per; s++) {
			RunSequence(trace, s);
		}
	}
	const CommandResult run = RunPythonFile(kDynresModel, {"check", path});
	EXPECT_EQ(run.status, 0) << run.out;
	std::printf("%s", run.out.c_str());
	EXPECT_NE(run.out.find("checked " + std::to_string(per * kFrames) + " frames in " + std::to_string(per) +
	                       " sequences;"),
	          std::string::npos)
	    << run.out;
	// The sequences reach every decision.
	for (const char *name : {"disabled", "forced-native", "frozen", "waiting", "reset", "hold", "drop", "raise"}) {
		EXPECT_EQ(run.out.find(std::string(" ") + name + "=0"), std::string::npos) << name << "\n" << run.out;
	}
}

INSTANTIATE_TEST_SUITE_P(Shards, TemporalResolutionOracleTest, ::testing::Range(0, kShards));

} // namespace

}  // namespace VELMOR_FILE_SCOPE
