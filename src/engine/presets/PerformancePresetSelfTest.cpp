/*
 * Checks the performance presets on two levels: as table data, and as live cvars after a preset
 * has been applied. The data checks judge a preset by its tier's intent, by value ranges and by
 * comparison with its neighbour in the table. The self-test command starts with the tables and
 * detection, and applies presets only when the tables passed. Because that overwrites the user's
 * settings, it takes a snapshot and the modified flags first, puts both back at the end and
 * verifies the restored cvars. Failures are printed and collected so one run reports many of them,
 * but a failed detection ends the command before any preset is applied.
 */
#include <cstdint>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/presets/PerformancePresetDetect.h"
#include "engine/presets/PresetTargetCVars.h"
#include "lib/text/CmdArgs.h"

namespace {

using velmor::PerformancePreset;
using velmor::PERFORMANCE_PRESET_COUNT;
using velmor::PERFORMANCE_PRESET_TARGET_COUNT;

const char *const FAILED = "PerformancePreset self-test failed: ";
// Expected in three places: first among the cvar value strings, present in the preset table, and
// the value an invalid com_performancePreset falls back to. Changing the default preset means
// changing this too.
const char *const SELF_TEST_DEFAULT_PRESET = "balanced";

// Position of the preset in the built-in table, looked up by name, or -1 when the name is not
// there. An altered copy, or a row of another table, therefore gets the tier of the built-in
// preset whose name it carries. The subtraction relies on the lookup returning a pointer into that
// same table.
int Tier(const PerformancePreset &preset) {
	const PerformancePreset *found = velmor::FindPerformancePreset(preset.name != nullptr ? preset.name : "");
	return found != nullptr ? static_cast<int>(found - velmor::PerformancePresets()) : -1;
}

// Keeps a null name from reaching a %s in the failure messages.
const char *Name(const PerformancePreset &preset) {
	return preset.name != nullptr ? preset.name : "";
}

// Exact, AtMost and AtLeast print their own failure line, so callers only combine the results. The
// cvar name serves the message alone; the value comes from the preset, not from the live cvar.
bool Exact(const PerformancePreset &p, const char *cvar, int value, int expected) {
	if (value == expected) {
		return true;
	}
	common->Printf("%s%s %s is %d, expected %d\n", FAILED, Name(p), cvar, value, expected);
	return false;
}

bool AtMost(const PerformancePreset &p, const char *cvar, int value, int bound) {
	if (value <= bound) {
		return true;
	}
	common->Printf("%s%s %s is %d, expected at most %d\n", FAILED, Name(p), cvar, value, bound);
	return false;
}

bool AtLeast(const PerformancePreset &p, const char *cvar, int value, int bound) {
	if (value >= bound) {
		return true;
	}
	common->Printf("%s%s %s is %d, expected at least %d\n", FAILED, Name(p), cvar, value, bound);
	return false;
}

// One row of the per-preset intent table: a rule for each column, the columns being "minimum" and
// "lowpower" together, then "low" to "maximum".
enum ruleKind_t { NO_RULE, EXACT, AT_MOST, AT_LEAST };
// A limit for one field in one column. The value is ignored for NO_RULE.
struct rule_t {
	ruleKind_t kind;
	int value;
};
// N, E, M and L keep the table below narrow enough to read as columns: no rule, exactly, at most,
// at least. For example M(75) accepts 50 and 75 but rejects 76.
constexpr rule_t N = {NO_RULE, 0};
constexpr rule_t E(int v) {
	return {EXACT, v};
}
constexpr rule_t M(int v) {
	return {AT_MOST, v};
}
constexpr rule_t L(int v) {
	return {AT_LEAST, v};
}

// The member pointer lets one loop read any int32_t field of a preset, so a new rule needs only a
// row. The array has a slot for each column, and a row must fill them in tier order.
struct intentRow_t {
	const char *cvar;
	int32_t PerformancePreset::*field;
	rule_t rules[8];
};

// The four audio rules of the richer presets are left to the restored-audio check.
const intentRow_t intentRows[] = {
	{"com_machineSpec", &PerformancePreset::machineSpec, {E(0), E(0), E(1), E(2), E(2), E(3), E(3), E(3)}},
	{"com_maxfps", &PerformancePreset::maxFps, {E(30), E(60), N, N, E(144), N, N, N}},
	{"r_screenFraction", &PerformancePreset::screenFraction, {M(75), M(75), M(85), E(100), E(100), E(100), E(100), E(100)}},
	{"r_multiSamples", &PerformancePreset::multiSamples, {E(0), E(0), E(0), L(2), E(0), E(2), E(4), E(8)}},
	{"r_postAA", &PerformancePreset::postAA, {E(0), E(0), E(1), E(1), E(2), N, E(3), E(3)}},
	{"image_downSize", &PerformancePreset::downSize, {E(1), E(1), E(0), E(0), N, N, N, N}},
	{"image_ignoreHighQuality", &PerformancePreset::ignoreHighQuality, {E(1), E(1), E(0), E(0), N, N, N, N}},
	{"image_anisotropy", &PerformancePreset::anisotropy, {N, N, N, N, E(16), E(16), E(16), E(16)}},
	{"image_usePrecompressedTextures", &PerformancePreset::usePrecompressedTextures, {N, N, N, N, N, E(1), E(1), E(1)}},
	{"s_maxSoundsPerShader", &PerformancePreset::maxSoundsPerShader, {L(1), L(1), N, N, N, N, N, N}},
	{"s_numberOfSpeakers", &PerformancePreset::numberOfSpeakers, {E(0), E(0), E(0), N, N, N, N, N}},
	{"s_useEAXReverb", &PerformancePreset::useEAXReverb, {E(1), E(1), E(1), N, N, N, N, N}},
	{"s_maxEmitterChannels", &PerformancePreset::maxEmitterChannels, {M(32), M(32), M(40), N, N, N, N, N}},
	{"r_rendererUploadMegs", &PerformancePreset::rendererUploadMegs, {M(8), M(8), L(16), N, N, L(32), N, L(32)}},
	{"r_rendererUploadFrameBuffers", &PerformancePreset::rendererUploadFrameBuffers, {E(3), E(3), N, N, N, N, N, N}},
	{"r_shadowMapSize", &PerformancePreset::shadowMapSize, {N, N, N, N, E(1024), E(2048), E(4096), E(4096)}},
	{"r_shadowMapPointSize", &PerformancePreset::shadowMapPointSize, {N, N, N, N, E(512), E(512), E(512), E(2048)}},
	{"r_shadowMapFilterMode", &PerformancePreset::shadowMapFilterMode, {N, N, N, N, E(0), E(2), E(2), E(2)}},
	{"r_shadowMapFilterTaps", &PerformancePreset::shadowMapFilterTaps, {N, N, N, N, E(5), N, E(13), E(13)}},
	{"r_shadowMapPointFilterTaps", &PerformancePreset::shadowMapPointFilterTaps, {N, N, N, N, N, N, N, E(13)}},
	{"r_shadowMapPointFilterMode", &PerformancePreset::shadowMapPointFilterMode, {N, N, N, N, N, N, N, E(1)}},
	{"r_shadowMapAtlasSize", &PerformancePreset::shadowMapAtlasSize, {N, N, N, N, N, N, E(8192), E(16384)}},
	{"r_shadowMapCSM", &PerformancePreset::shadowMapCSM, {N, N, N, N, N, E(1), E(1), E(1)}},
	{"r_shadowMapProjectedCSM", &PerformancePreset::shadowMapProjectedCSM, {N, N, N, N, N, E(0), E(0), E(1)}},
	{"r_ssaoSamples", &PerformancePreset::ssaoSamples, {N, N, N, N, E(12), N, E(32), E(32)}},
	{"r_bloomMipCount", &PerformancePreset::bloomMipCount, {N, N, N, N, N, N, N, E(5)}},
	{"r_motionBlurSamples", &PerformancePreset::motionBlurSamples, {N, N, N, N, N, N, N, E(16)}},
};

// Indexed by the same column as the intent rules, so both tables must grow together when a tier is
// added.
const char *const benchmarkByColumn[8] = {"low", "low", "baseline", "baseline", "modern", "modern", "high-end", "high-end"};

// Both bounds are inclusive. A field with no row here is not range-checked at all.
struct rangeRow_t {
	const char *cvar;
	int32_t PerformancePreset::*field;
	int64_t low;
	int64_t high;
};

// Fields whose values must lie in a range; the lists of allowed values are checked apart.
const rangeRow_t rangeRows[] = {
	{"com_machineSpec", &PerformancePreset::machineSpec, 0, 3},
	{"r_screenFraction", &PerformancePreset::screenFraction, 10, 200},
	{"r_postAA", &PerformancePreset::postAA, 0, 4},
	{"com_maxfps", &PerformancePreset::maxFps, 0, 1000},
	{"image_anisotropy", &PerformancePreset::anisotropy, 1, 16},
	{"image_downSizeLimit", &PerformancePreset::downSizeLimit, 0, INT32_MAX},
	{"s_maxSoundsPerShader", &PerformancePreset::maxSoundsPerShader, 0, INT32_MAX},
	{"image_downSize", &PerformancePreset::downSize, 0, 1},
	{"image_ignoreHighQuality", &PerformancePreset::ignoreHighQuality, 0, 1},
	{"r_useShadowMap", &PerformancePreset::useShadowMap, 0, 1},
	{"r_shadows", &PerformancePreset::shadows, 0, 1},
	{"r_bloom", &PerformancePreset::bloom, 0, 1},
	{"r_ssao", &PerformancePreset::ssao, 0, 1},
	{"r_hdrToneMap", &PerformancePreset::hdrToneMap, 0, 1},
	{"r_motionBlur", &PerformancePreset::motionBlur, 0, 1},
	{"r_crt", &PerformancePreset::crt, 0, 1},
	{"r_useLightGrid", &PerformancePreset::useLightGrid, 0, 1},
	{"r_shadowMapCSM", &PerformancePreset::shadowMapCSM, 0, 1},
	{"r_shadowMapProjectedCSM", &PerformancePreset::shadowMapProjectedCSM, 0, 1},
	{"s_useEAXReverb", &PerformancePreset::useEAXReverb, 0, 1},
	{"r_shadowMapPointFilterMode", &PerformancePreset::shadowMapPointFilterMode, 0, 1},
	{"image_usePrecompressedTextures", &PerformancePreset::usePrecompressedTextures, 0, 2},
	{"r_shadowMapFilterMode", &PerformancePreset::shadowMapFilterMode, 0, 2},
	{"r_shadowMapSize", &PerformancePreset::shadowMapSize, 128, 4096},
	{"r_shadowMapPointSize", &PerformancePreset::shadowMapPointSize, 128, 2048},
	{"r_shadowMapFilterTaps", &PerformancePreset::shadowMapFilterTaps, 1, 13},
	{"r_shadowMapPointFilterTaps", &PerformancePreset::shadowMapPointFilterTaps, 1, 13},
	{"r_shadowMapAtlasSize", &PerformancePreset::shadowMapAtlasSize, 2048, 16384},
	{"r_ssaoSamples", &PerformancePreset::ssaoSamples, 4, 32},
	{"r_bloomMipCount", &PerformancePreset::bloomMipCount, 1, 5},
	{"r_motionBlurSamples", &PerformancePreset::motionBlurSamples, 1, 16},
	{"r_shadowMapMaxUpdatesPerView", &PerformancePreset::shadowMapMaxUpdatesPerView, 0, 1024},
	{"r_rendererUploadMegs", &PerformancePreset::rendererUploadMegs, 1, 128},
	{"r_rendererUploadFrameBuffers", &PerformancePreset::rendererUploadFrameBuffers, 3, 8},
	{"s_maxEmitterChannels", &PerformancePreset::maxEmitterChannels, 1, 48},
};

// Prints nothing and gives one verdict for the whole preset; the caller reports it. That is why
// these conditions may short-circuit, unlike the checks that print.
bool InRange(const PerformancePreset &p) {
	bool ok = true;
	for (const rangeRow_t &row : rangeRows) {
		const int64_t v = p.*row.field;
		ok = ok && v >= row.low && v <= row.high;
	}
	// Sample and speaker counts are sets with gaps, which a low and high bound cannot express: 3
	// samples or 4 speakers would pass a plain range but must fail.
	const int msaa = p.multiSamples;
	ok = ok && (msaa == 0 || msaa == 2 || msaa == 4 || msaa == 8);
	const int speakers = p.numberOfSpeakers;
	ok = ok && (speakers == 0 || speakers == 2 || speakers == 6);
	return ok;
}

// Carries no direction of its own. Which of the three lists a row stands in decides how CheckOrder
// compares it.
struct orderRow_t {
	const char *cvar;
	int32_t PerformancePreset::*field;
};

// Settings a richer preset never lowers.
const orderRow_t risingRows[] = {
	{"com_machineSpec", &PerformancePreset::machineSpec},
	{"r_screenFraction", &PerformancePreset::screenFraction},
	{"r_postAA", &PerformancePreset::postAA},
	{"com_maxfps", &PerformancePreset::maxFps},
	{"image_anisotropy", &PerformancePreset::anisotropy},
	{"r_shadows", &PerformancePreset::shadows},
	{"r_useLightGrid", &PerformancePreset::useLightGrid},
	{"r_useShadowMap", &PerformancePreset::useShadowMap},
	{"r_shadowMapSize", &PerformancePreset::shadowMapSize},
	{"r_shadowMapPointSize", &PerformancePreset::shadowMapPointSize},
	{"r_shadowMapFilterTaps", &PerformancePreset::shadowMapFilterTaps},
	{"r_shadowMapPointFilterTaps", &PerformancePreset::shadowMapPointFilterTaps},
	{"r_shadowMapFilterMode", &PerformancePreset::shadowMapFilterMode},
	{"r_shadowMapPointFilterMode", &PerformancePreset::shadowMapPointFilterMode},
	{"r_shadowMapAtlasSize", &PerformancePreset::shadowMapAtlasSize},
	{"r_ssaoSamples", &PerformancePreset::ssaoSamples},
	{"r_bloomMipCount", &PerformancePreset::bloomMipCount},
	{"r_motionBlurSamples", &PerformancePreset::motionBlurSamples},
	{"r_rendererUploadMegs", &PerformancePreset::rendererUploadMegs},
	{"r_rendererUploadFrameBuffers", &PerformancePreset::rendererUploadFrameBuffers},
	{"s_numberOfSpeakers", &PerformancePreset::numberOfSpeakers},
	{"s_useEAXReverb", &PerformancePreset::useEAXReverb},
	{"s_maxEmitterChannels", &PerformancePreset::maxEmitterChannels},
};
// Budgets where 0 means unlimited.
const orderRow_t budgetRows[] = {
	{"image_downSizeLimit", &PerformancePreset::downSizeLimit},
	{"s_maxSoundsPerShader", &PerformancePreset::maxSoundsPerShader},
	{"r_shadowMapMaxUpdatesPerView", &PerformancePreset::shadowMapMaxUpdatesPerView},
};
// Savings a richer preset never adds.
const orderRow_t fallingRows[] = {
	{"image_downSize", &PerformancePreset::downSize},
	{"image_ignoreHighQuality", &PerformancePreset::ignoreHighQuality},
	{"image_usePrecompressedTextures", &PerformancePreset::usePrecompressedTextures},
};

// Compares two neighbouring presets and prints each violation, so several settings can be reported
// for one pair. Equal values pass in all the comparisons.
bool CheckOrder(const PerformancePreset &cheaper, const PerformancePreset &richer) {
	bool ok = true;
	for (const orderRow_t &row : risingRows) {
		if (richer.*row.field < cheaper.*row.field) {
			common->Printf("%s%s %s %d is below %s %d\n", FAILED, Name(richer), row.cvar, richer.*row.field,
			               Name(cheaper), cheaper.*row.field);
			ok = false;
		}
	}
	// Multisampling may drop where shadow maps switch on, so it is compared only between presets
	// that agree on r_useShadowMap. By the intent rules tier 4 needs at least 2 samples without
	// shadow maps while tier 5 needs 0 with them; a plain rising rule would reject that step.
	if (richer.useShadowMap == cheaper.useShadowMap && richer.multiSamples < cheaper.multiSamples) {
		common->Printf("%s%s %s %d is below %s %d\n", FAILED, Name(richer), "r_multiSamples", richer.multiSamples,
		               Name(cheaper), cheaper.multiSamples);
		ok = false;
	}
	for (const orderRow_t &row : budgetRows) {
		const int r = richer.*row.field;
		const int c = cheaper.*row.field;
		// Zero counts as the largest budget. A richer 0 passes against anything, a richer 8 fails
		// against a cheaper 0 because it adds a limit, and 8 against 4 passes while 4 against 8
		// fails.
		if (r != 0 && (c == 0 || r < c)) {
			common->Printf("%s%s %s budget %d is below %s %d (0 means unlimited)\n", FAILED, Name(richer), row.cvar,
			               r, Name(cheaper), c);
			ok = false;
		}
	}
	for (const orderRow_t &row : fallingRows) {
		if (richer.*row.field > cheaper.*row.field) {
			common->Printf("%s%s %s %d is above %s %d\n", FAILED, Name(richer), row.cvar, richer.*row.field,
			               Name(cheaper), cheaper.*row.field);
			ok = false;
		}
	}
	return ok;
}

// Asks through the completion mechanism whether a command exists. The name to match and the found
// result are kept outside this function, so the three calls must stay in this order: set the name,
// run the callback over the commands, read the result.
bool CommandRegistered(const char *name) {
	Common_SetCommandCompletionFindMatch(name);
	cmdSystem->CommandCompletion(Common_CommandCompletionFindCallback);
	return Common_CommandCompletionFound();
}

// Tokenizes a whole console line, command name included, so the command body sees the same
// argument positions as when it is typed. The true passed on keeps the command quiet, and its
// return value tells whether it accepted the line.
bool RunApply(const char *line) {
	kaCmdArgs args;
	args.TokenizeString(line, false);
	return Common_ApplyPerformancePresetCommand(args, true);
}

bool RunAutoDetect(const char *line) {
	kaCmdArgs args;
	args.TokenizeString(line, false);
	return Common_AutoDetectPerformancePresetCommand(args, true);
}

// Checks the live cvars against the built-in definition of the named preset. An unknown name gives
// false.
bool Applied(const char *name) {
	const PerformancePreset *preset = velmor::FindPerformancePreset(name);
	return preset != nullptr && Common_ValidatePerformancePresetApplied(*preset);
}

// A made-up host with the preset and frame cap that detection must give for it. The fields not
// listed here are the same for all machines and are set in CheckSyntheticMachines.
struct syntheticMachine_t {
	const char *name;
	bool raspberryPi;
	bool armBoard;
	bool linuxHost;
	bool appleSilicon;
	int32_t memoryMB;
	int32_t cpus;
	const char *expectedPreset;
	int32_t expectedHz;
};

// The ARM board and Windows on ARM differ only in linuxHost, yet expect "performance" at 60 and
// "balanced" at 144: the board budget makes the difference. The Asahi row sets that budget too and
// still expects 144, so the Apple GPU signal has to outweigh it.
const syntheticMachine_t syntheticMachines[] = {
	{"16 GiB ARM board", false, true, true, false, 16384, 8, "performance", 60},
	{"Raspberry Pi", true, true, true, false, 8058, 4, "lowpower", 30},
	{"Apple Silicon on Asahi Linux", false, true, true, true, 16384, 8, "balanced", 144},
	{"Apple Silicon on macOS", false, true, false, true, 16384, 8, "balanced", 144},
	{"Windows on ARM", false, true, false, false, 16384, 8, "balanced", 144},
};

// Feeds hand-built signals straight to the detector, so the result does not depend on the machine
// running the test and no cvar is touched.
bool CheckSyntheticMachines() {
	bool ok = true;
	for (const syntheticMachine_t &m : syntheticMachines) {
		velmor::PerformancePresetSignals s;
		// All the machines get the same capable renderer, a 1920x1080 drawable and a 144 Hz
		// display. A lower expected cap, such as 30 for the Raspberry Pi, must therefore come from
		// the host signals and not from the display.
		s.gpuClass = 1;
		s.highEndRenderer = true;
		s.modernRenderer = true;
		s.drawableWidth = 1920;
		s.drawableHeight = 1080;
		s.displayHz = 144;
		s.raspberryPiHost = m.raspberryPi;
		s.armBoardHost = m.armBoard;
		// The budget follows the Linux host flag, not armBoard, which is also true for macOS and
		// Windows on ARM.
		s.armBoardBudget = m.linuxHost;
		s.appleGpu = m.appleSilicon;
		s.systemMemoryMB = m.memoryMB;
		s.logicalCpus = m.cpus;
		const velmor::PerformancePresetDetection d = velmor::DetectPerformancePreset(s);
		const char *detected = d.preset != nullptr ? d.preset->name : "";
		// Preset and cap are both compared, because the right preset with the wrong cap is still a
		// wrong recommendation. A null preset became an empty name above and so fails here.
		if (kaStr::Icmp(detected, m.expectedPreset) != 0 || d.frameCap != m.expectedHz) {
			common->Printf("%s%s detected '%s' at %d Hz, expected '%s' at %d Hz\n", FAILED, m.name, detected,
			               d.frameCap, m.expectedPreset, m.expectedHz);
			ok = false;
		}
	}
	return ok;
}

} // namespace

// Reads the live cvar, so it sees the value after any clamping or normalization by the cvar
// system. A missing cvar is a failure of its own, with its own message, rather than a value of 0.
bool Common_CheckPerformancePresetInt(const char *presetName, const char *cvarName, int expected) {
	const kaCVar *cvar = cvarSystem->Find(cvarName);
	if (cvar == nullptr) {
		common->Printf("%s%s did not create/find cvar %s\n", FAILED, presetName, cvarName);
		return false;
	}
	if (cvar->GetInteger() != expected) {
		common->Printf("%s%s set %s to %d, expected %d\n", FAILED, presetName, cvarName, cvar->GetInteger(), expected);
		return false;
	}
	return true;
}

// Compares without regard to case. A null expected string is treated as empty, both in the
// comparison and in the message.
bool Common_CheckPerformancePresetString(const char *presetName, const char *cvarName, const char *expected) {
	const kaCVar *cvar = cvarSystem->Find(cvarName);
	if (cvar == nullptr) {
		common->Printf("%s%s did not create/find cvar %s\n", FAILED, presetName, cvarName);
		return false;
	}
	if (kaStr::Icmp(cvar->GetString(), expected != nullptr ? expected : "") != 0) {
		common->Printf("%s%s set %s to '%s', expected '%s'\n", FAILED, presetName, cvarName, cvar->GetString(),
		               expected != nullptr ? expected : "");
		return false;
	}
	return true;
}

bool Common_PerformancePresetCheckBenchmarkPreset(const PerformancePreset &preset, const char *expected) {
	const char *benchmark = preset.benchmarkPreset != nullptr ? preset.benchmarkPreset : "";
	if (kaStr::Icmp(benchmark, expected) == 0) {
		return true;
	}
	common->Printf("%s%s renderer benchmark preset is '%s', expected '%s'\n", FAILED, Name(preset), benchmark, expected);
	return false;
}

// Requires the full audio settings of the richer presets: 48 emitter channels and no limit on
// sounds per shader, where 0 means unlimited.
bool Common_PerformancePresetCheckRestoredAudio(const PerformancePreset &preset) {
	// Each check is called before "&& ok", here and in the functions below, so an earlier failure
	// does not stop later ones from printing. With the operands swapped, only the first fault
	// would be reported.
	bool ok = Exact(preset, "s_numberOfSpeakers", preset.numberOfSpeakers, 0);
	ok = Exact(preset, "s_useEAXReverb", preset.useEAXReverb, 1) && ok;
	ok = Exact(preset, "s_maxEmitterChannels", preset.maxEmitterChannels, 48) && ok;
	ok = Exact(preset, "s_maxSoundsPerShader", preset.maxSoundsPerShader, 0) && ok;
	return ok;
}

// Tests whether a preset still means what its tier promises, whatever the cvars currently hold.
// On/off settings follow from the tier directly; the numeric ones come from the table of rules.
bool Common_ValidatePerformancePresetIntent(const PerformancePreset &preset) {
	const int tier = Tier(preset);
	// Without a tier there is no column to test against, and -1 would also count as a lean preset
	// below.
	if (tier < 0) {
		common->Printf("%s%s has no intent validation branch\n", FAILED, Name(preset));
		return false;
	}
	const bool rich = tier >= 5; // "enhanced" and above
	const bool lean = tier <= 1; // "minimum" and "lowpower"
	bool ok = Exact(preset, "r_useShadowMap", preset.useShadowMap, rich ? 1 : 0);
	ok = Exact(preset, "r_bloom", preset.bloom, rich ? 1 : 0) && ok;
	ok = Exact(preset, "r_ssao", preset.ssao, rich ? 1 : 0) && ok;
	ok = Exact(preset, "r_hdrToneMap", preset.hdrToneMap, rich ? 1 : 0) && ok;
	// Motion blur belongs to the top tier alone.
	ok = Exact(preset, "r_motionBlur", preset.motionBlur, tier == 8 ? 1 : 0) && ok;
	// Tier 5 is the single exception: it turns shadow maps on but leaves point lights out of them.
	// The other tiers keep 1, even those that have shadow maps off.
	ok = Exact(preset, "r_shadowMapPointLights", preset.shadowMapPointLights, tier == 5 ? 0 : 1) && ok;
	ok = Exact(preset, "r_crt", preset.crt, 0) && ok;
	ok = Exact(preset, "r_shadows", preset.shadows, lean ? 0 : 1) && ok;
	ok = Exact(preset, "r_useLightGrid", preset.useLightGrid, lean ? 0 : 1) && ok;

	// Tiers 0 and 1 share column 0, and from there on the column is one less than the tier: 2
	// gives 1, 8 gives 7. Column 7 is the last, so a further tier needs a new column in both
	// tables first.
	const int column = tier <= 1 ? 0 : tier - 1;
	ok = Common_PerformancePresetCheckBenchmarkPreset(preset, benchmarkByColumn[column]) && ok;
	for (const intentRow_t &row : intentRows) {
		const rule_t &rule = row.rules[column];
		const int value = preset.*row.field;
		switch (rule.kind) {
		case EXACT: ok = Exact(preset, row.cvar, value, rule.value) && ok; break;
		case AT_MOST: ok = AtMost(preset, row.cvar, value, rule.value) && ok; break;
		case AT_LEAST: ok = AtLeast(preset, row.cvar, value, rule.value) && ok; break;
		case NO_RULE: break;
		}
	}
	// Starts at tier 4, which is column 3, just where the speaker, reverb and emitter rows stop
	// giving rules of their own.
	if (tier >= 4) {
		ok = Common_PerformancePresetCheckRestoredAudio(preset) && ok;
	}
	return ok;
}

// Expands the preset into its cvar assignments and compares each with the live cvar. It applies
// nothing itself, so the preset must have been applied just before, with no cvar changes in
// between.
bool Common_ValidatePerformancePresetApplied(const PerformancePreset &preset) {
	velmor::PerformancePresetAssignment assignments[PERFORMANCE_PRESET_TARGET_COUNT];
	kaStr error;
	// A preset that cannot be expanded leaves no dependable expectations, so the array is not
	// read.
	if (!velmor::ExpandPerformancePreset(preset, assignments, error)) {
		common->Printf("%s%s did not apply cleanly\n", FAILED, Name(preset));
		return false;
	}
	bool ok = true;
	for (const velmor::PerformancePresetAssignment &a : assignments) {
		ok = (a.isString ? Common_CheckPerformancePresetString(Name(preset), a.cvarName, a.stringValue)
		                 : Common_CheckPerformancePresetInt(Name(preset), a.cvarName, a.intValue)) &&
		     ok;
	}
	for (const velmor::PerformancePresetAssignment &a : assignments) {
		const kaCVar *cvar = cvarSystem->Find(a.cvarName);
		// Missing cvars were already reported by the first loop and are skipped here. An applied
		// value has to be archived, or it would not be saved with the configuration and would be
		// lost on the next start.
		if (cvar != nullptr && (cvar->GetFlags() & CVAR_ARCHIVE) == 0) {
			common->Printf("%s%s did not archive cvar %s\n", FAILED, Name(preset), a.cvarName);
			ok = false;
		}
	}
	return ok;
}

// Checks a null-terminated list of names against the preset table in both directions: each entry
// must be a known preset, and each preset must be in the list. The order is free apart from the
// first entry, and that only when requireDefaultFirst is set.
bool Common_ValidatePerformancePresetNameList(const char *label, const char *const *names, bool requireDefaultFirst) {
	// Stops early because the later steps read names[0] and compare it as a string.
	if (names == nullptr || names[0] == nullptr) {
		common->Printf("%s%s has %d entries for %d preset definitions\n", FAILED, label, 0, PERFORMANCE_PRESET_COUNT);
		return false;
	}
	bool ok = true;
	int count = 0;
	for (; names[count] != nullptr; count++) {
		const char *name = names[count];
		// Surplus entries are still counted, so the total printed below is the real length, but
		// they are not looked up or tested for duplicates.
		if (count >= PERFORMANCE_PRESET_COUNT) {
			common->Printf("%s%s has more entries than preset definitions\n", FAILED, label);
			ok = false;
			continue;
		}
		if (velmor::FindPerformancePreset(name) == nullptr) {
			common->Printf("%s%s entry %d is unknown preset '%s'\n", FAILED, label, count, name);
			ok = false;
		}
		// Looks only at earlier entries, so the first of two equal names passes and the second is
		// reported, once.
		for (int j = 0; j < count; j++) {
			if (kaStr::Icmp(names[j], name) == 0) {
				common->Printf("%sduplicate %s entry '%s'\n", FAILED, label, name);
				ok = false;
				break;
			}
		}
	}
	if (count != PERFORMANCE_PRESET_COUNT) {
		common->Printf("%s%s has %d entries for %d preset definitions\n", FAILED, label, count, PERFORMANCE_PRESET_COUNT);
		ok = false;
	}
	if (requireDefaultFirst && kaStr::Icmp(names[0], SELF_TEST_DEFAULT_PRESET) != 0) {
		common->Printf("%s%s must start with default preset '%s'\n", FAILED, label, SELF_TEST_DEFAULT_PRESET);
		ok = false;
	}
	// Needed even when the count is right: a list that holds one name twice and leaves another out
	// has the correct length, and only this loop names the one left out.
	for (int i = 0; i < PERFORMANCE_PRESET_COUNT; i++) {
		const char *preset = velmor::PerformancePresets()[i].name;
		bool found = false;
		for (int j = 0; names[j] != nullptr && !found; j++) {
			found = kaStr::Icmp(names[j], preset) == 0;
		}
		if (!found) {
			common->Printf("%spreset '%s' is missing from %s\n", FAILED, preset, label);
			ok = false;
		}
	}
	return ok;
}

// Takes any table, not just the built-in one, but the intent of a row is still chosen by its name
// in the built-in table. Rows must run from cheapest to richest. An empty table passes.
bool Common_ValidatePerformancePresetTable(const PerformancePreset *presets, int count) {
	bool ok = true;
	for (int i = 0; i < count; i++) {
		const PerformancePreset &preset = presets[i];
		bool findsItself = false;
		// A null or empty name is what fails here; two rows sharing a name are reported by the
		// duplicate loop below.
		if (preset.name != nullptr && preset.name[0] != '\0') {
			for (int j = 0; j < count && !findsItself; j++) {
				findsItself = presets[j].name != nullptr && kaStr::Icmp(presets[j].name, preset.name) == 0;
			}
		}
		if (!findsItself) {
			common->Printf("%sinvalid preset name\n", FAILED);
			ok = false;
		}
		const char *benchmark = preset.benchmarkPreset != nullptr ? preset.benchmarkPreset : "";
		if (kaStr::Icmp(benchmark, "low") != 0 && kaStr::Icmp(benchmark, "baseline") != 0 &&
		    kaStr::Icmp(benchmark, "modern") != 0 && kaStr::Icmp(benchmark, "high-end") != 0) {
			common->Printf("%s%s uses invalid renderer benchmark preset '%s'\n", FAILED, Name(preset), benchmark);
			ok = false;
		}
		const bool inRange = InRange(preset);
		if (!inRange) {
			common->Printf("%s%s has out-of-range values\n", FAILED, Name(preset));
			ok = false;
		}
		// Out-of-range values make the intent verdict moot, but its lines still help.
		const bool intent = Common_ValidatePerformancePresetIntent(preset);
		if (inRange) {
			ok = intent && ok;
		}
		// Starts after the current row, so each pair is compared once and no row is matched with
		// itself.
		for (int j = i + 1; j < count; j++) {
			if (preset.name != nullptr && presets[j].name != nullptr && kaStr::Icmp(preset.name, presets[j].name) == 0) {
				common->Printf("%sduplicate preset '%s'\n", FAILED, Name(preset));
				ok = false;
			}
		}
	}
	// Neighbours are enough for the rising, falling and budget rules, since a value that never
	// drops from one row to the next cannot drop across several. Tables with fewer than two rows
	// have no pair to compare.
	for (int i = 0; i + 1 < count; i++) {
		ok = CheckOrder(presets[i], presets[i + 1]) && ok;
	}
	return ok;
}

void Com_PerformancePresetSelfTest_f(const kaCmdArgs & /*args*/) {
	bool ok = true;

	static const struct {
		const char *name;
		const char *message;
	} commands[] = {
		{"applyPerformancePreset", "applyPerformancePreset command is not registered"},
		{"autoDetectPerformancePreset", "autoDetectPerformancePreset command is not registered"},
		{"performancePresetSelfTest", "performancePresetSelfTest command is not registered"},
	};
	for (const auto &command : commands) {
		if (!CommandRegistered(command.name)) {
			common->Printf("%s%s\n", FAILED, command.message);
			ok = false;
		}
	}

	// Kept apart from ok because it decides later whether presets may be applied; a command that
	// is not registered fails the test without blocking that part. Only the cvar value strings
	// must start with the default.
	bool tableOk = Common_ValidatePerformancePresetNameList("command completion choices", com_performancePresetArgs, false);
	tableOk = Common_ValidatePerformancePresetNameList("cvar value strings", com_performancePresetValueStrings, true) &&
	          tableOk;
	if (velmor::FindPerformancePreset(SELF_TEST_DEFAULT_PRESET) == nullptr) {
		common->Printf("%sdefault preset '%s' is missing\n", FAILED, SELF_TEST_DEFAULT_PRESET);
		tableOk = false;
	}
	tableOk = Common_ValidatePerformancePresetTable(velmor::PerformancePresets(), PERFORMANCE_PRESET_COUNT) && tableOk;

	const char *const *targets = VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS;
	for (int i = 0; i < PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		// A target that is not registered also clears tableOk, so no preset is applied while part
		// of its cvars is missing.
		if (cvarSystem->Find(targets[i]) == nullptr) {
			common->Printf("%starget cvar '%s' is not registered\n", FAILED, targets[i]);
			tableOk = false;
		}
		for (int j = 0; j < i; j++) {
			if (kaStr::Icmp(targets[i], targets[j]) == 0) {
				common->Printf("%sduplicate target cvar '%s'\n", FAILED, targets[i]);
				tableOk = false;
				break;
			}
		}
	}
	ok = ok && tableOk;

	PerformancePreset detected{};
	kaStr detail;
	// Detection needs an initialised renderer. Returning here is harmless to the settings, because
	// no snapshot has been taken and no cvar changed; the printed detail is then the last word,
	// with no summary line.
	if (!Common_DetectPerformancePreset(detected, detail, nullptr)) {
		common->Printf("%s%s\n", FAILED, detail.c_str());
		return;
	}
	if (velmor::FindPerformancePreset(Name(detected)) == nullptr) {
		common->Printf("%sauto-detect returned unknown preset '%s'\n", FAILED, Name(detected));
		ok = false;
	} else if (kaStr::Icmp(Name(detected), "maximum") == 0) {
		common->Printf("%sauto-detect selected Maximum, which has no frame-rate target\n", FAILED);
		ok = false;
	}
	// With 262144 as the last argument, readings of 0 and 262145 must both come back as 0, and
	// 6144 must come back unchanged. The second value is one past the limit, so it tests the exact
	// edge.
	if (velmor::SanitizePerformancePresetMemoryMB(0, 0, 262144) != 0 ||
	    velmor::SanitizePerformancePresetMemoryMB(262145, 0, 262144) != 0 ||
	    velmor::SanitizePerformancePresetMemoryMB(6144, 0, 262144) != 6144) {
		common->Printf("%smemory telemetry sanitizer returned an unexpected value\n", FAILED);
		ok = false;
	}
	ok = CheckSyntheticMachines() && ok;

	// Both are recorded before the first apply. The flags need their own copy because writing
	// cvars marks them as modified, and the snapshot holds only the cvars.
	const int savedModifiedFlags = cvarSystem->GetModifiedFlags();
	velMorPerformancePresetSnapshot_t snapshot;
	Common_BackupPerformancePresetCVars(snapshot);

	// A broken table would only produce follow-on errors, so the live tests are skipped. The
	// restore and its checks below run either way.
	if (tableOk) {
		for (int i = 0; i < PERFORMANCE_PRESET_COUNT; i++) {
			const PerformancePreset &preset = velmor::PerformancePresets()[i];
			if (!Common_ApplyPerformancePreset(preset, true)) {
				common->Printf("%s%s did not apply cleanly\n", FAILED, Name(preset));
				ok = false;
			} else if (!Common_ValidatePerformancePresetApplied(preset)) {
				ok = false;
			}
		}

		// The command's own return value is not trusted alone; the cvars are read back as well.
		if (!RunApply("applyPerformancePreset quality") || !Applied("quality")) {
			common->Printf("%sexplicit command argument did not apply quality\n", FAILED);
			ok = false;
		}
		// With no argument the command takes its preset from com_performancePreset, so the cvar
		// has to be set first.
		com_performancePreset.SetString("performance");
		if (!RunApply("applyPerformancePreset")) {
			common->Printf("%sno-argument command did not apply selected cvar value\n", FAILED);
			ok = false;
		}
		// Here success is the failure: the command must refuse an unknown name, and in the next
		// check a surplus argument after a valid name.
		if (RunApply("applyPerformancePreset not-a-preset")) {
			common->Printf("%sinvalid explicit command argument mutated preset state\n", FAILED);
			ok = false;
		}
		if (RunApply("applyPerformancePreset quality extra")) {
			common->Printf("%sextra explicit command argument mutated preset state\n", FAILED);
			ok = false;
		}
		// Storing an unknown name must leave "balanced" in the cvar at once, before any command
		// reads it. The command without arguments is then run to show that this value is also the
		// one applied.
		com_performancePreset.SetString("not-a-preset");
		if (kaStr::Icmp(com_performancePreset.GetString(), SELF_TEST_DEFAULT_PRESET) != 0) {
			common->Printf("%sinvalid stored cvar did not normalize to '%s'\n", FAILED, SELF_TEST_DEFAULT_PRESET);
			ok = false;
		}
		if (!RunApply("applyPerformancePreset") || !Applied(SELF_TEST_DEFAULT_PRESET)) {
			common->Printf("%sinvalid stored cvar did not normalize to or fall back to the default preset\n", FAILED);
			ok = false;
		}
		// Compared with the preset detected before any preset was applied, so the recommendation
		// must not shift with the presets applied since.
		if (!RunAutoDetect("autoDetectPerformancePreset") || !Common_ValidatePerformancePresetApplied(detected)) {
			common->Printf("%sauto-detect command did not apply detected preset '%s'\n", FAILED, Name(detected));
			ok = false;
		}
		const PerformancePreset *performance = velmor::FindPerformancePreset("performance");
		if (performance != nullptr) {
			// Gives the rollback test a known starting state. The copy then asks for an anisotropy
			// of 17, one above the allowed 16: the apply must return false and the cvars must
			// still match the unaltered "performance" in the table, with no part of the attempt
			// left behind.
			Common_ApplyPerformancePreset(*performance, true);
			PerformancePreset rejected = *performance;
			rejected.anisotropy = 17;
			if (Common_ApplyPerformancePreset(rejected, true) || !Applied("performance")) {
				common->Printf("%srejected target normalization did not roll back atomically\n", FAILED);
				ok = false;
			}
		}
		// Relies on "performance" still being in force from the rollback test, so this check has
		// to stay after it.
		if (RunAutoDetect("autoDetectPerformancePreset unexpected") || !Applied("performance")) {
			common->Printf("%sinvalid auto-detect command argument mutated preset state\n", FAILED);
			ok = false;
		}
	}

	// Runs even when checks failed, so the settings from before the test come back in either case.
	// The loop then compares each target with its snapshot record.
	Common_RestorePerformancePresetCVars(snapshot);
	for (const velMorPerformancePresetCVarBackup_t &record : snapshot) {
		const kaCVar *cvar = cvarSystem->Find(record.name);
		if (record.existed) {
			if (cvar == nullptr) {
				common->Printf("%srestore lost cvar '%s'\n", FAILED, record.name);
				ok = false;
				// Skips the value and flag comparisons, which would read through the null pointer.
				continue;
			}
			if (kaStr::Icmp(cvar->GetString(), record.value.c_str()) != 0) {
				common->Printf("%srestore left %s as '%s', expected '%s'\n", FAILED, record.name, cvar->GetString(),
				               record.value.c_str());
				ok = false;
			}
			if (cvar->GetFlags() != record.flags) {
				common->Printf("%srestore left %s flags 0x%x, expected 0x%x\n", FAILED, record.name,
				               static_cast<unsigned int>(cvar->GetFlags()), static_cast<unsigned int>(record.flags));
				ok = false;
			}
		} else if (cvar != nullptr && (cvar->GetFlags() & CVAR_ARCHIVE) != 0) {
			common->Printf("%srestore left newly-created cvar '%s' archived\n", FAILED, record.name);
			ok = false;
		}
	}
	// Comes after the cvars are restored, because restoring writes them again and could mark them
	// as modified once more.
	Common_RestorePerformancePresetModifiedFlags(savedModifiedFlags);

	if (ok) {
		common->Printf("PerformancePreset self-test passed (presets=%d autodetect=%s reason='%s')\n",
		               PERFORMANCE_PRESET_COUNT, Name(detected), detail.c_str());
	} else {
		common->Printf("PerformancePreset self-test failed\n");
	}
}
