#pragma once

#include <cstdint>
#include <memory>

#include "engine/cvars/CVar.h"
#include "engine/presets/PerformancePresetApply.h"
#include "engine/presets/PerformancePresets.h"
#include "lib/strings/Str.h"

class kaCmdArgs;

/*
	Recommending a performance preset for this machine: the signals come from the running
	renderer and the host, the preset table decides. Also the start-up preset check (does the
	configuration match what this preset system version recommends?), the machine-spec tier and
	the first-launch choice of a preset.
*/

namespace velmor {

// The current preset measured against the recommendation, for the preset-check dialog.
struct PerformancePresetCheck {
	kaStr recordedVersion;
	kaStr systemVersion;
	bool firstCheck = false;
	kaStr currentPreset;
	kaStr recommendedPreset;
	int32_t currentIndex = -1;
	int32_t recommendedIndex = -1;
	bool matches = false;
	int32_t differences = 0;
	kaStr renderer;
	int32_t gpuClass = 0;
	int32_t reason = PRESET_REASON_UNKNOWN_HARDWARE;
	int32_t systemMemoryMiB = 0;
	int32_t videoMemoryMiB = 0;
	int32_t logicalCpus = 0;
	int32_t drawableWidth = 0;
	int32_t drawableHeight = 0;
	int32_t displayHz = 0;
	int32_t sceneScale = 100;
	int32_t frameCap = 0;
	int32_t postAA = 0;
	kaStr detail;
};

} // namespace velmor

const char *Common_PerformancePresetReasonText(int reason);
const char *Common_PerformancePresetGpuClassText(int gpuClass);

// The host facts the renderer does not report. Tests stand in a host; null returns to the real one.
struct velMorPresetHostFacts_t {
	int systemMemoryMB = 0;
	int logicalCpus = 0;
	float refreshHz = 0.0f;
};
void Common_OverridePerformancePresetHostFacts(const velMorPresetHostFacts_t *facts);

// False without an initialised renderer, with error saying so; the signals are then untouched.
bool Common_CapturePerformancePresetSignals(velmor::PerformancePresetSignals &signals, kaStr &error);
// Capture, detect and resolve. videoMemoryOut, when given, gets the detected dedicated video memory.
bool Common_DetectPerformancePreset(velmor::PerformancePreset &preset, kaStr &description, int *videoMemoryOut);

bool Common_DetectPerformancePresetCheck(velmor::PerformancePresetCheck &check, velmor::PerformancePreset &preset,
                                         kaStr &error);
bool Common_DescribePerformancePresetCheck(velmor::PerformancePresetCheck &check, kaStr &error);
bool Common_ApplyPerformancePresetCheck(bool &changed, kaStr &message);
bool Common_PerformancePresetCheckDue();
void Common_RecordPerformancePresetCheck(const char *reason);
void Common_ClearPerformancePresetCheck();

// The body of "autoDetectPerformancePreset".
bool Common_AutoDetectPerformancePresetCommand(const kaCmdArgs &args, bool quiet);
void Com_AutoDetectPerformancePreset_f(const kaCmdArgs &args);
// "setMachineSpec": runs SetMachineSpec of the common object.
void Com_SetMachineSpec_f(const kaCmdArgs &args);

void Common_PrintQualityProfile(bool firstLaunch);

/*
	First launch: no "config.spec" and no saved configuration. The "minimum" preset holds while the
	configuration files run, a capture notes which preset cvars they (and "+set" lines) assign, and
	after start-up the configured or detected preset is applied with those assignments kept.
*/
struct velMorFirstLaunchPreset_t {
	bool minimumApplied = false;
	// The targets as the minimum preset left them after the default configuration files.
	velMorPerformancePresetSnapshot_t minimumBackup;
	unsigned char assigned[velmor::PERFORMANCE_PRESET_TARGET_COUNT] = {};
	std::unique_ptr<velmor::CVarAssignmentCapture> capture;
};

// Applies "minimum" quietly before any configuration file runs; true when it applied.
bool Common_BeginFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state);
// After the default files: runs the command buffer, applies "minimum" again and starts watching the
// targets. Does nothing unless the first step applied.
void Common_CaptureFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state);
// After the command line's "+set" values: stops watching.
void Common_EndFirstLaunchPerformancePresetCapture(velMorFirstLaunchPreset_t &state);
// After start-up: applies the configured or detected preset keeping the configured values. True
// when it applied (the caller then writes "config.spec"); false leaves the configured values.
bool Common_ApplyFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state);

// ---- validation and "performancePresetSelfTest" (PerformancePresetSelfTest.cpp) ----

bool Common_CheckPerformancePresetInt(const char *presetName, const char *cvarName, int expected);
bool Common_CheckPerformancePresetString(const char *presetName, const char *cvarName, const char *expected);
bool Common_PerformancePresetCheckBenchmarkPreset(const velmor::PerformancePreset &preset, const char *expected);
bool Common_PerformancePresetCheckRestoredAudio(const velmor::PerformancePreset &preset);
bool Common_ValidatePerformancePresetIntent(const velmor::PerformancePreset &preset);
bool Common_ValidatePerformancePresetApplied(const velmor::PerformancePreset &preset);
bool Common_ValidatePerformancePresetNameList(const char *label, const char *const *names, bool requireDefaultFirst);
// Names, benchmark names, ranges, intent and order of a preset table, cheapest first.
bool Common_ValidatePerformancePresetTable(const velmor::PerformancePreset *presets, int count);
void Com_PerformancePresetSelfTest_f(const kaCmdArgs &args);
