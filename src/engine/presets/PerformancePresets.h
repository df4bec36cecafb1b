#pragma once

#include <cstdint>
#include <string_view>

#include "lib/strings/Str.h"

/*
==============================================================
	Performance presets: nine named bundles of cvar settings, the rules that
	recommend one for a machine, the expansion of a preset into the cvar
	assignments it makes, and a version text that changes whenever any of
	these change. Pure computation: nothing here reads or writes a cvar.
==============================================================
*/
namespace velmor {

constexpr int PERFORMANCE_PRESET_COUNT = 9;
constexpr int PERFORMANCE_PRESET_TARGET_COUNT = 55;
constexpr int PERFORMANCE_PRESET_MAX_NAME_LENGTH = 64;

// One table row. The integer fields follow the order of the table's settings.
struct PerformancePreset {
	const char *name;
	int32_t machineSpec;
	const char *benchmarkPreset;
	int32_t screenFraction;
	int32_t multiSamples;
	int32_t postAA;
	int32_t maxFps;
	int32_t anisotropy;
	int32_t downSizeLimit;
	int32_t downSize;
	int32_t ignoreHighQuality;
	int32_t usePrecompressedTextures;
	int32_t maxSoundsPerShader;
	int32_t useShadowMap;
	int32_t shadowMapSize;
	int32_t shadowMapMaxUpdatesPerView;
	int32_t bloom;
	int32_t ssao;
	int32_t hdrToneMap;
	int32_t motionBlur;
	int32_t crt;
	int32_t useLightGrid;
	int32_t rendererUploadMegs;
	int32_t rendererUploadFrameBuffers;
	int32_t numberOfSpeakers;
	int32_t useEAXReverb;
	int32_t maxEmitterChannels;
	int32_t shadowMapPointSize;
	int32_t shadowMapFilterTaps;
	int32_t shadowMapPointFilterTaps;
	int32_t shadowMapFilterMode;
	int32_t shadowMapPointFilterMode;
	int32_t shadowMapAtlasSize;
	int32_t ssaoSamples;
	int32_t bloomMipCount;
	int32_t motionBlurSamples;
	int32_t shadowMapCSM;
	int32_t shadowMapPointLights;
	int32_t shadows;
	int32_t shadowMapProjectedCSM;
};

// One cvar write of an expansion. The text points into the preset it came from.
struct PerformancePresetAssignment {
	const char *cvarName = nullptr;
	bool isString = false;
	int32_t intValue = 0;
	const char *stringValue = nullptr;
};

// The hardware facts the detection reads; nothing else.
struct PerformancePresetSignals {
	bool explicitLowPower = false;
	bool raspberryPiHost = false;
	bool steamDeckHost = false;
	bool armBoardHost = false;
	bool limitedRenderer = false;
	bool mobileHost = false;
	bool armBoardBudget = false; // taken together with armBoardHost
	bool appleGpu = false;       // exempts an ARM board from its budget
	int32_t systemMemoryMB = 0;  // 0 = unknown
	int32_t videoMemoryMB = 0;   // dedicated; 0 = unknown or shared
	int32_t gpuClass = 0;        // 0 unknown, 1 integrated/shared, 2 discrete, 3 virtual, 4 software
	bool highEndRenderer = false;
	bool modernRenderer = false;
	int32_t logicalCpus = 0;
	int32_t drawableWidth = 0;
	int32_t drawableHeight = 0;
	int32_t displayHz = 0; // 0 = unknown
};

// Why a preset was recommended; the common object prints the matching text.
enum performancePresetReason_t : int32_t {
	PRESET_REASON_EXPLICIT_LOW_POWER = 0,
	PRESET_REASON_RASPBERRY_PI = 1,
	PRESET_REASON_STEAM_DECK = 2,
	PRESET_REASON_MOBILE = 3,
	PRESET_REASON_LIMITED_RENDERER = 4,
	PRESET_REASON_SOFTWARE_RENDERER = 5,
	PRESET_REASON_VIRTUAL_GPU = 6,
	PRESET_REASON_CONSTRAINED_MEMORY = 7,
	PRESET_REASON_MODEST_MEMORY = 8,
	PRESET_REASON_DEDICATED_GPU = 9,
	PRESET_REASON_SHARED_MEMORY_GPU = 10,
	PRESET_REASON_UNKNOWN_HARDWARE = 11,
	PRESET_REASON_DRAWABLE_BUDGET = 12,
	PRESET_REASON_CPU_CONCURRENCY = 13,
	PRESET_REASON_ARM_BOARD = 14
};

struct PerformancePresetDetection {
	const PerformancePreset *preset = nullptr;
	int32_t reason = PRESET_REASON_UNKNOWN_HARDWARE;
	int32_t systemMemoryMB = 0;
	int32_t videoMemoryMB = 0;
	int32_t sceneScale = 0;
	int32_t postAA = 0;
	int32_t pixelBudget = 0;
	int32_t frameCap = 0;
};

// The first of PERFORMANCE_PRESET_COUNT rows, cheapest first; the index is the preset's tier.
const PerformancePreset *PerformancePresets();
// The first of PERFORMANCE_PRESET_TARGET_COUNT cvar names a preset writes.
const char *const *PerformancePresetTargets();

// Matches ignoring ASCII case; empty or unknown gives none.
const PerformancePreset *FindPerformancePreset(std::string_view name);
// 0 "low", 1 "performance", 2 "balanced", 3 "ultra"; anything else none.
const PerformancePreset *PerformancePresetForMachineSpec(int machineSpec);
int32_t SanitizePerformancePresetMemoryMB(int32_t value, int32_t fallback, int32_t maximum);

PerformancePresetDetection DetectPerformancePreset(const PerformancePresetSignals &signals);
// A copy of the detected row with its scene scale, post AA and frame cap; false when the
// detection is out of the row's bounds.
bool ResolveDetectedPerformancePreset(const PerformancePresetDetection &detection, PerformancePreset &preset);
// Fills PERFORMANCE_PRESET_TARGET_COUNT assignments, com_performancePreset last.
bool ExpandPerformancePreset(const PerformancePreset &preset, PerformancePresetAssignment *assignments, kaStr &error);

int PerformancePresetFingerprintMachines();
uint32_t PerformancePresetSystemFingerprint();
// "1." and the fingerprint as eight lowercase hex digits.
const char *PerformancePresetSystemVersion();

} // namespace velmor
