/*
 * Picks a performance preset from what the renderer, the host and the display report, and decides
 * when to apply it. Capturing signals comes first and needs an initialised renderer; detection
 * turns the signals into a result, and resolving turns that into a full preset. The check
 * functions compare the recommendation with the live cvars and record a version once it has been
 * dealt with. First launch is a sequence: begin with the minimum preset, capture what the
 * configuration assigns, end the capture, then apply the chosen preset around those assignments.
 */
#include "engine/presets/PerformancePresetDetect.h"

#include <cmath>
#include <thread>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/frame/PlatformProfile.h"
#include "engine/presets/PresetTargetCVars.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "ui/settings/SettingsService.h"

namespace {

// While set, HostFacts returns the override and asks the system nothing.
bool hostFactsOverridden = false;
velMorPresetHostFacts_t hostFactsOverride;

velMorPresetHostFacts_t HostFacts() {
	if (hostFactsOverridden) {
		return hostFactsOverride;
	}
	velMorPresetHostFacts_t facts;
	facts.systemMemoryMB = Sys_GetSystemRam();
	// The server has no window to pace and no use for the processor count.
	if (!Com_IsDedicatedServer()) {
		// The standard library may return 0 here when the count is unknown.
		facts.logicalCpus = static_cast<int>(std::thread::hardware_concurrency());
		facts.refreshHz = Sys_SDL_GetWindowRefreshHz();
	}
	return facts;
}

int RoundedRefreshHz(float hz) {
	// Zero stands for unknown. The negated test also catches NaN, and the upper bound keeps the
	// conversion to int in range. A rate of 59.94 becomes floor(60.44) = 60.
	if (!(hz > 0.0f) || hz > 100000.0f) {
		return 0;
	}
	return static_cast<int>(std::floor(hz + 0.5f));
}

bool ContainsNoCase(const char *text, const char *part) {
	if (text == nullptr) {
		return false;
	}
	const kaStr haystack(text);
	return haystack.Find(part, false) >= 0;
}

const char *RendererName() {
	if (renderSystem == nullptr) {
		return "";
	}
	const char *name = renderSystem->GetGLConfig().rendererString;
	return name != nullptr ? name : "";
}

int PresetIndex(const char *name) {
	const velmor::PerformancePreset *preset = velmor::FindPerformancePreset(name != nullptr ? name : "");
	// The subtraction relies on the lookup returning a pointer into the table that
	// PerformancePresets() starts. Unknown names give -1.
	return preset != nullptr ? static_cast<int>(preset - velmor::PerformancePresets()) : -1;
}

// Capture, detect and resolve; the detection is handed back for the numbers it carries.
bool DetectResolved(velmor::PerformancePresetSignals &signals, velmor::PerformancePresetDetection &detection,
                    velmor::PerformancePreset &preset, kaStr &error) {
	if (!Common_CapturePerformancePresetSignals(signals, error)) {
		return false;
	}
	detection = velmor::DetectPerformancePreset(signals);
	// By this point signals and detection have been filled, so after a failure callers must go by
	// the return value and not by their contents.
	if (!velmor::ResolveDetectedPerformancePreset(detection, preset)) {
		error = "detected profile is unavailable";
		return false;
	}
	return true;
}

void FormatDescription(const velmor::PerformancePresetSignals &signals,
                       const velmor::PerformancePresetDetection &detection, const velmor::PerformancePreset &preset,
                       kaStr &description) {
	// Memory figures come from the detection, drawable, CPU and display figures from the signals,
	// and scale, AA and frame cap from the resolved preset.
	description = va("%s; GPU=%s, RAM=%d MiB, dedicated VRAM=%d MiB (0=unknown/shared), drawable=%dx%d, CPUs=%d, "
	                 "scene scale=%d%%, post AA=%d, display=%d Hz (0=unknown), frame cap=%d",
	                 Common_PerformancePresetReasonText(detection.reason),
	                 Common_PerformancePresetGpuClassText(signals.gpuClass), detection.systemMemoryMB,
	                 detection.videoMemoryMB, signals.drawableWidth, signals.drawableHeight, signals.logicalCpus,
	                 preset.screenFraction, preset.postAA, signals.displayHz, preset.maxFps);
}

int HardwareClass(const velmor::PerformancePreset *preset) {
	// One class per preset in table order, so reordering or adding presets means changing this
	// too: index 3 gives class 1 and index 6 gives class 3.
	static const int classes[velmor::PERFORMANCE_PRESET_COUNT] = {0, 0, 0, 1, 2, 2, 3, 3, 3};
	// The pointer must be the table's own entry. The address of a copied preset would make this
	// subtraction meaningless.
	const int index = preset != nullptr ? static_cast<int>(preset - velmor::PerformancePresets()) : -1;
	return (index >= 0 && index < velmor::PERFORMANCE_PRESET_COUNT) ? classes[index] : 0;
}

} // namespace

const char *Common_PerformancePresetReasonText(int reason) {
	// The numbers must stay in step with the reasons detection produces. A code without a case,
	// such as 11, reads as unknown hardware.
	switch (reason) {
	case 0: return "explicit low-power request";
	case 1: return "Raspberry Pi host";
	case 2: return "Steam Deck power budget";
	case 3: return "mobile power budget";
	case 4: return "limited active renderer capabilities";
	case 5: return "software renderer";
	case 6: return "virtual GPU";
	case 7: return "constrained memory";
	case 8: return "modest or unknown system memory";
	case 9: return "dedicated GPU capacity; not a measured frame rate";
	case 10: return "shared-memory GPU budget";
	case 12: return "drawable resolution budget";
	case 13: return "limited or unknown CPU concurrency";
	case 14: return "ARM board power budget";
	default: return "unknown hardware; conservative starting point";
	}
}

const char *Common_PerformancePresetGpuClassText(int gpuClass) {
	switch (gpuClass) {
	case 1: return "integrated/shared";
	case 2: return "discrete";
	case 3: return "virtual";
	case 4: return "software";
	default: return "unknown";
	}
}

void Common_OverridePerformancePresetHostFacts(const velMorPresetHostFacts_t *facts) {
	hostFactsOverridden = facts != nullptr;
	// The facts are copied, so the caller's struct need not outlive the call. Passing null ends
	// the override and clears the stored copy.
	hostFactsOverride = facts != nullptr ? *facts : velMorPresetHostFacts_t{};
}

// Collects into a local and assigns it at the end, so a failed call leaves the caller's signals as
// they were.
bool Common_CapturePerformancePresetSignals(velmor::PerformancePresetSignals &signals, kaStr &error) {
	// Texture limits, memory and drawable size all come from the renderer's configuration, so
	// nothing can be captured before it is initialised.
	if (renderSystem == nullptr || !renderSystem->GetGLConfig().isInitialized) {
		error = "Renderer capability observation is unavailable";
		return false;
	}
	const glDeviceConfig_s &config = renderSystem->GetGLConfig();
	velmor::PerformancePresetSignals s;

	s.explicitLowPower = Common_HasExplicitLowPowerHostSignal();
	s.raspberryPiHost = Common_HasRaspberryPiHostSignal();
	// Either the platform profile cvar or the host signal is enough, so the profile can be chosen
	// by hand on another machine.
	s.steamDeckHost = kaStr::Icmp(com_platformProfile.GetString(), "steamdeck") == 0 || Common_HasSteamDeckHostSignal();
	s.appleGpu = ContainsNoCase(config.rendererString, "apple m") || ContainsNoCase(config.rendererString, "apple gpu");

	const velMorPresetHostFacts_t host = HostFacts();
	s.systemMemoryMB = host.systemMemoryMB;
	s.gpuClass = config.deviceClass;
	s.videoMemoryMB = config.videoMemoryMB;
	s.drawableWidth = config.windowWidth;
	s.drawableHeight = config.windowHeight;

	// Sorts the renderer into tiers. With GLSL 1.30 and backend support, a texture limit of 4096
	// counts as modern and high-end, 2048 as modern only, and 1024 as modern but limited. Without
	// GLSL, vertex and fragment programs avoid the limited mark from 2048 up.
	if (ContainsNoCase(config.versionString, "vulkan")) {
		s.limitedRenderer = false;
		s.modernRenderer = true;
		s.highEndRenderer = true;
	} else if (config.hasGlsl) {
		s.limitedRenderer = config.maxTextureSize < 2048;
		if (config.hasGlsl130 && config.backendCaps.glsl) {
			s.modernRenderer = true;
			s.highEndRenderer = config.maxTextureSize >= 4096;
		}
	} else if (config.hasVertexPrograms && config.hasFragmentPrograms) {
		s.limitedRenderer = config.maxTextureSize < 2048;
	} else {
		s.limitedRenderer = true;
	}

	s.logicalCpus = host.logicalCpus;
	s.displayHz = RoundedRefreshHz(host.refreshHz);
	// No ARM-board or mobile build exists: an ARM budget never applies, the Linux half always does.
	s.armBoardHost = false;
	s.mobileHost = false;
	s.armBoardBudget = true;
	signals = s;
	error.Empty();
	return true;
}

// On success description holds the summary of the findings; on failure it holds the reason and
// preset is left untouched.
bool Common_DetectPerformancePreset(velmor::PerformancePreset &preset, kaStr &description, int *videoMemoryOut) {
	velmor::PerformancePresetSignals signals;
	kaStr error;
	if (!Common_CapturePerformancePresetSignals(signals, error)) {
		description = error;
		return false;
	}
	const velmor::PerformancePresetDetection detection = velmor::DetectPerformancePreset(signals);
	// Written as soon as detection has run, so it can be set even when resolving the preset then
	// fails.
	if (videoMemoryOut != nullptr) {
		*videoMemoryOut = detection.videoMemoryMB;
	}
	velmor::PerformancePreset resolved{};
	if (!velmor::ResolveDetectedPerformancePreset(detection, resolved)) {
		description = "detected profile is unavailable";
		return false;
	}
	preset = resolved;
	FormatDescription(signals, detection, preset, description);
	return true;
}

// Compares the recommended preset with the live cvars without changing any of them. The outputs
// check and preset are written only on success.
bool Common_DetectPerformancePresetCheck(velmor::PerformancePresetCheck &check, velmor::PerformancePreset &preset,
                                         kaStr &error) {
	velmor::PerformancePresetSignals signals;
	velmor::PerformancePresetDetection detection;
	velmor::PerformancePreset recommended{};
	if (!DetectResolved(signals, detection, recommended, error)) {
		return false;
	}

	velmor::PerformancePresetCheck c;
	c.recordedVersion = com_performancePresetCheck.GetString();
	c.systemVersion = velmor::PerformancePresetSystemVersion();
	c.firstCheck = c.recordedVersion.IsEmpty();
	c.currentPreset = com_performancePreset.GetString();
	c.recommendedPreset = recommended.name;
	c.currentIndex = PresetIndex(c.currentPreset.c_str());
	// Looked up by name because recommended is a copy, and its address says nothing about its
	// place in the table.
	c.recommendedIndex = PresetIndex(recommended.name);

	velmor::PerformancePresetAssignment assignments[velmor::PERFORMANCE_PRESET_TARGET_COUNT];
	kaStr expandError;
	// Counts the targets that do not already hold the recommended value. A missing cvar counts as
	// one difference, and strings are compared without case, as the setter does when it verifies a
	// write.
	if (velmor::ExpandPerformancePreset(recommended, assignments, expandError)) {
		for (const velmor::PerformancePresetAssignment &a : assignments) {
			const kaCVar *cvar = cvarSystem->Find(a.cvarName);
			if (cvar == nullptr) {
				c.differences++;
			} else if (a.isString ? kaStr::Icmp(cvar->GetString(), a.stringValue) != 0
			                      : cvar->GetInteger() != a.intValue) {
				c.differences++;
			}
		}
	} else {
		// A preset that cannot be expanded counts as differing everywhere, so it is never reported
		// as a match.
		c.differences = velmor::PERFORMANCE_PRESET_TARGET_COUNT;
	}
	c.matches = c.differences == 0;

	c.renderer = RendererName();
	c.gpuClass = signals.gpuClass;
	c.reason = detection.reason;
	c.systemMemoryMiB = detection.systemMemoryMB;
	c.videoMemoryMiB = detection.videoMemoryMB;
	c.logicalCpus = signals.logicalCpus;
	c.drawableWidth = signals.drawableWidth;
	c.drawableHeight = signals.drawableHeight;
	c.displayHz = signals.displayHz;
	c.sceneScale = recommended.screenFraction;
	c.frameCap = recommended.maxFps;
	c.postAA = recommended.postAA;
	velmor::PerformancePreset again{};
	// Run again only for its description text; the preset it finds is dropped. A failure here just
	// leaves the detail empty.
	if (!Common_DetectPerformancePreset(again, c.detail, nullptr)) {
		c.detail.Empty();
	}
	check = c;
	preset = recommended;
	error.Empty();
	return true;
}

bool Common_DescribePerformancePresetCheck(velmor::PerformancePresetCheck &check, kaStr &error) {
	velmor::PerformancePreset preset{};
	return Common_DetectPerformancePresetCheck(check, preset, error);
}

// Detects, applies and records in that order. A failure returns before the recording, so the
// stored version stays as it was and the check can come due again.
bool Common_ApplyPerformancePresetCheck(bool &changed, kaStr &message) {
	changed = false;
	velmor::PerformancePresetCheck check;
	velmor::PerformancePreset preset{};
	kaStr error;
	if (!Common_DetectPerformancePresetCheck(check, preset, error)) {
		common->Printf("Performance preset check: detection unavailable (%s); settings were preserved\n", error.c_str());
		message = error;
		return false;
	}
	// Applied quietly because this function prints its own single result line.
	if (!Common_ApplyPerformancePreset(preset, true)) {
		message = "the detected preset did not apply; settings were preserved";
		common->Printf("Performance preset check: %s\n", message.c_str());
		return false;
	}
	// The differences were counted before the preset was written, so they say how many settings it
	// changed. With none, the call still succeeds and records the version, but changed stays
	// false.
	changed = check.differences > 0;
	// Zero means unknown or shared memory and must not replace a figure already stored.
	if (check.videoMemoryMiB > 0) {
		com_videoRam.SetInteger(check.videoMemoryMiB);
	}
	common->Printf("Performance preset check: applied '%s' (%d setting%s changed; %s)\n", preset.name,
	               check.differences, check.differences == 1 ? "" : "s", check.detail.c_str());
	Common_RecordPerformancePresetCheck("applied the recommendation");
	message.Empty();
	return true;
}

bool Common_PerformancePresetCheckDue() {
	// The check is held back on servers, in the editor, without a renderer, and while the settings
	// service is starting up or has a recovery pending.
	if (Com_IsDedicatedServer() || cvarSystem->GetCVarBool("net_serverDedicated") || com_editorActive ||
	    com_skipRenderer.GetBool() || UI_SettingsStartupActive() || UI_SettingsRecoveryPending()) {
		return false;
	}
	// The versions are compared for equality only, so an older and a newer record both make the
	// check due.
	return kaStr::Cmp(com_performancePresetCheck.GetString(), velmor::PerformancePresetSystemVersion()) != 0;
}

// Marks the check as done for the current version. The old value is printed before it is
// overwritten, and a null or empty reason prints as "recorded".
void Common_RecordPerformancePresetCheck(const char *reason) {
	const kaStr previous = com_performancePresetCheck.GetString();
	const char *version = velmor::PerformancePresetSystemVersion();
	common->Printf("Performance preset check: recorded version %s (was '%s'; %s)\n", version, previous.c_str(),
	               reason != nullptr && reason[0] != '\0' ? reason : "recorded");
	com_performancePresetCheck.SetString(version);
}

void Common_ClearPerformancePresetCheck() {
	// An empty record makes the next detection report itself as a first check.
	com_performancePresetCheck.SetString("");
}

// Detects and applies in one step. Unlike Common_ApplyPerformancePresetCheck it neither stores the
// video memory nor records the check version.
bool Common_AutoDetectPerformancePresetCommand(const kaCmdArgs &args, bool quiet) {
	if (args.Argc() > 1) {
		if (!quiet) {
			common->Printf("Usage: autoDetectPerformancePreset\n");
			common->Printf("Too many arguments for autoDetectPerformancePreset.\n");
		}
		return false;
	}
	velmor::PerformancePreset preset{};
	kaStr description;
	if (!Common_DetectPerformancePreset(preset, description, nullptr)) {
		if (!quiet) {
			common->Printf("Auto-detect unavailable: %s. Settings were preserved.\n", description.c_str());
		}
		return false;
	}
	if (!quiet) {
		common->Printf("Auto-detected performance preset '%s' (%s).\n", preset.name, description.c_str());
	}
	return Common_ApplyPerformancePreset(preset, quiet);
}

void Com_AutoDetectPerformancePreset_f(const kaCmdArgs &args) {
	Common_AutoDetectPerformancePresetCommand(args, false);
}

void kaCommonLocal::SetMachineSpec() {
	velmor::PerformancePresetSignals signals;
	kaStr error;
	if (!Common_CapturePerformancePresetSignals(signals, error)) {
		// Without a renderer, detection still runs on what the host alone can tell: system memory
		// and the low-power, Raspberry Pi and Steam Deck signals. The other signals keep their
		// defaults.
		signals = velmor::PerformancePresetSignals{};
		signals.systemMemoryMB = HostFacts().systemMemoryMB;
		signals.explicitLowPower = Common_HasExplicitLowPowerHostSignal();
		signals.raspberryPiHost = Common_HasRaspberryPiHostSignal();
		signals.steamDeckHost =
			kaStr::Icmp(com_platformProfile.GetString(), "steamdeck") == 0 || Common_HasSteamDeckHostSignal();
	}
	const velmor::PerformancePresetDetection detection = velmor::DetectPerformancePreset(signals);
	// Uses the detection's own table pointer, which HardwareClass needs; a null one gives class 0.
	com_machineSpec.SetInteger(HardwareClass(detection.preset));
	// Stored even when it is 0, unlike in the apply paths, so an earlier figure does not outlive a
	// detection that found none.
	com_videoRam.SetInteger(detection.videoMemoryMB);
	common->Printf("Detected performance profile '%s': GPU=%s, system memory=%d MiB, dedicated video memory=%d MiB "
	               "(0=unknown/shared).\n",
	               detection.preset != nullptr ? detection.preset->name : "", Common_PerformancePresetGpuClassText(signals.gpuClass),
	               detection.systemMemoryMB, detection.videoMemoryMB);
}

void Com_SetMachineSpec_f(const kaCmdArgs & /*args*/) {
	commonLocal.SetMachineSpec();
}

void Common_PrintQualityProfile(bool firstLaunch) {
	// On first launch the machine figures have not been detected yet, so only the bootstrap preset
	// is named.
	if (firstLaunch) {
		common->Printf("Quality profile: first launch; bootstrap preset '%s' until the device is detected\n",
		               com_performancePreset.GetString());
		return;
	}
	common->Printf("Quality profile: com_machineSpec=%d com_videoRam=%d com_performancePreset='%s' r_forceAmbient=%.3f\n",
	               com_machineSpec.GetInteger(), com_videoRam.GetInteger(), com_performancePreset.GetString(),
	               cvarSystem->GetCVarFloat("r_forceAmbient"));
}

// ---- first launch ----

bool Common_BeginFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state) {
	// Cleared first, because the later first-launch steps use this flag to decide whether they
	// have anything to do.
	state.minimumApplied = false;
	const velmor::PerformancePreset *minimum = velmor::FindPerformancePreset("minimum");
	if (minimum == nullptr || !Common_ApplyPerformancePreset(*minimum, true)) {
		return false;
	}
	state.minimumApplied = true;
	// Taken after the preset is applied, so it holds the minimum's values and serves as the
	// baseline for spotting configured changes.
	Common_BackupPerformancePresetCVars(state.minimumBackup);
	return true;
}

void Common_CaptureFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state) {
	if (!state.minimumApplied) {
		return;
	}
	// Commands already queued are run before the minimum is applied again, so they cannot
	// overwrite it later or be recorded as assignments by the capture that starts below.
	cmdSystem->ExecuteCommandBuffer();
	const velmor::PerformancePreset *minimum = velmor::FindPerformancePreset("minimum");
	if (minimum == nullptr || !Common_ApplyPerformancePreset(*minimum, true)) {
		return;
	}
	Common_BackupPerformancePresetCVars(state.minimumBackup);
	if (VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS != nullptr) {
		// The flags are cleared before the capture is given the array, so marks from an earlier
		// run do not count as assignments.
		for (unsigned char &flag : state.assigned) {
			flag = 0;
		}
		state.capture = std::make_unique<velmor::CVarAssignmentCapture>(
			VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS, state.assigned, velmor::PERFORMANCE_PRESET_TARGET_COUNT);
	}
}

void Common_EndFirstLaunchPerformancePresetCapture(velMorFirstLaunchPreset_t &state) {
	// Ends the recording but leaves state.assigned filled for
	// Common_ApplyFirstLaunchPerformancePreset to read.
	state.capture.reset();
}

// Chooses the preset, applies it, puts the configured values back over it, and restarts video and
// sound if anything changed. It returns false with the configured values still in place when no
// preset can be chosen or a write fails.
bool Common_ApplyFirstLaunchPerformancePreset(velMorFirstLaunchPreset_t &state) {
	if (!state.minimumApplied) {
		return false;
	}
	// Closed before the preset is written, so that the preset's own writes are not taken for
	// configured ones.
	state.capture.reset();

	int presetIndex = -1;
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		if (kaStr::Icmp(VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS[i], "com_performancePreset") == 0) {
			presetIndex = i;
		}
	}

	velmor::PerformancePreset chosen{};
	kaStr reason;
	int detectedVideoMemory = 0;
	// A preset the configuration assigned by name wins over detection. Nothing is measured then,
	// so detectedVideoMemory stays 0 and com_videoRam is left alone.
	if (presetIndex >= 0 && state.assigned[presetIndex] != 0) {
		const char *requested = com_performancePreset.GetString();
		const velmor::PerformancePreset *named = velmor::FindPerformancePreset(requested);
		if (named == nullptr) {
			common->Printf("First-launch performance detection unavailable (requested '%s'): %s\n", requested, "");
			return false;
		}
		chosen = *named;
	} else if (!Common_DetectPerformancePreset(chosen, reason, &detectedVideoMemory)) {
		common->Printf("First-launch performance detection unavailable (requested '%s'): %s\n", "auto", reason.c_str());
		return false;
	}

	velMorPerformancePresetSnapshot_t configured;
	// Taken before the preset overwrites the targets: it is the source of the overrides below, the
	// state to roll back to, and the baseline for deciding on a restart.
	Common_BackupPerformancePresetCVars(configured);
	const int savedModifiedFlags = cvarSystem->GetModifiedFlags();

	bool ok = Common_ApplyPerformancePreset(chosen, true);
	for (int i = 0; ok && i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		const velMorPerformancePresetCVarBackup_t &entry = configured[i];
		// The preset name is skipped so that it keeps naming the preset just applied.
		if (!entry.existed || entry.name == nullptr || kaStr::Icmp(entry.name, "com_performancePreset") == 0) {
			continue;
		}
		const velMorPerformancePresetCVarBackup_t &minimum = state.minimumBackup[i];
		// A value is kept if it was assigned, had no minimum to compare with, differs from the
		// minimum, or came from a startup variable. If the minimum set 0 and the configuration
		// left 1, the 1 stays; an explicit 0 also stays, because the assigned flag tells it from
		// an untouched default.
		const bool keep = state.assigned[i] != 0 || !minimum.existed ||
		                  kaStr::Cmp(minimum.value.c_str(), entry.value.c_str()) != 0 ||
		                  Common_HasStartupVariable(entry.name);
		if (keep && !Common_SetPerformancePresetString(chosen.name, entry.name, entry.value.c_str(), false)) {
			ok = false;
		}
	}
	// A single override that will not go back undoes the whole preset, so the user is not left
	// with a mixture.
	if (!ok) {
		Common_RestorePerformancePresetCVars(configured);
		Common_RestorePerformancePresetModifiedFlags(savedModifiedFlags);
		return false;
	}

	// Read before the detected figure is stored, because a change in it alone is reason enough for
	// a restart.
	const int videoRamBefore = com_videoRam.GetInteger();
	if (detectedVideoMemory > 0) {
		com_videoRam.SetInteger(detectedVideoMemory);
	}
	common->Printf("First-launch performance preset '%s'%s%s; preserving configured overrides.\n", chosen.name,
	               reason.IsEmpty() ? "" : ": ", reason.c_str());
	Common_PrintQualityProfile(false);
	// The device came up with the bootstrap values: when the detected preset leaves every one of
	// them as it was (a software renderer keeps the minimum), a restart would only make the window
	// again and change nothing.
	velMorPerformancePresetSnapshot_t applied;
	Common_BackupPerformancePresetCVars(applied);
	bool changed = com_videoRam.GetInteger() != videoRamBefore;
	for (int i = 0; !changed && i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		changed = applied[i].existed != configured[i].existed ||
		          kaStr::Cmp(applied[i].value.c_str(), configured[i].value.c_str()) != 0;
	}
	if (changed) {
		// Running now takes one line at a time.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "vid_restart\n");
		// The sound command is run only where it is registered; the video restart does not depend
		// on it.
		if (Cmd_IsRegistered("s_restart")) {
			cmdSystem->BufferCommandText(CMD_EXEC_NOW, "s_restart\n");
		}
	}
	// Reached only after success, so a first launch that failed leaves the recorded version
	// unchanged.
	Common_RecordPerformancePresetCheck("first launch");
	return true;
}
