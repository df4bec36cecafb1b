/*
 * Applies a named performance preset to the live cvars and undoes it if any write fails. The
 * console commands pick a preset and hand it to Common_ApplyPerformancePreset, which checks that
 * the targets exist, expands the preset into assignments, takes a snapshot, writes and verifies
 * each value, and finally writes the preset name. The setters accept only names on the shared
 * target list. Snapshot records follow the order of that list, so one index means the same cvar in
 * both.
 */
#include "engine/presets/PerformancePresetApply.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/presets/PresetTargetCVars.h"
#include "lib/text/CmdArgs.h"

const velmor::PerformancePreset *VELMOR_PERFORMANCE_PRESETS = velmor::PerformancePresets();

namespace {

// Used when com_performancePreset is missing or names no known preset.
constexpr const char *DEFAULT_PRESET = "balanced";

// The cvar interface offers no way to take bits away, and a rollback must put the whole flag
// word back: the archive bit a preset added and the modified bit as it was.
struct CVarFlagWord : kaCVar {
	// Naming flags through the derived struct yields a pointer to a kaCVar member, so it works on
	// plain kaCVar objects and none is cast to CVarFlagWord.
	static void Replace(kaCVar *cvar, unsigned int flags) { cvar->*(&CVarFlagWord::flags) = flags; }
	static unsigned int Get(const kaCVar *cvar) { return cvar->*(&CVarFlagWord::flags); }
};

bool IsTouchedCVar(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		if (kaStr::Icmp(VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS[i], name) == 0) {
			return true;
		}
	}
	return false;
}

// A preset writes only its own targets, and only those some subsystem has declared.
bool PresetMayWrite(const char *presetName, const char *cvarName, bool quiet) {
	// This test also rejects null and empty names, so the lookup and the second warning below get
	// a real string.
	if (!IsTouchedCVar(cvarName)) {
		if (!quiet) {
			common->Warning("Performance preset '%s' writes undeclared cvar '%s'", presetName,
			                cvarName != nullptr ? cvarName : "");
		}
		return false;
	}
	if (cvarSystem->Find(cvarName) == nullptr) {
		if (!quiet) {
			common->Warning("Performance preset '%s' references unknown cvar '%s'", presetName, cvarName);
		}
		return false;
	}
	return true;
}

const char *PresetName(const velmor::PerformancePreset &preset) {
	return preset.name != nullptr ? preset.name : "";
}

// Success is judged by reading the cvar back, not by the write call: if 200 was asked for and the
// cvar then holds 100, this fails and the caller rolls back.
bool SetPerformancePresetInteger(const char *presetName, const char *cvarName, int value, bool quiet) {
	if (!PresetMayWrite(presetName, cvarName, quiet)) {
		return false;
	}
	cvarSystem->SetCVarInteger(cvarName, value, CVAR_ARCHIVE);
	const kaCVar *cvar = cvarSystem->Find(cvarName);
	if (cvar != nullptr && cvar->GetInteger() == value) {
		return true;
	}
	if (!quiet) {
		common->Warning("Performance preset '%s' could not set cvar '%s' to %d (actual '%s')", presetName, cvarName,
		                value, cvar != nullptr ? cvar->GetString() : "<missing>");
	}
	return false;
}

} // namespace

bool Common_SetPerformancePresetString(const char *presetName, const char *cvarName, const char *value, bool quiet) {
	// Null arguments become empty strings so they can be printed and compared. An empty cvar name
	// is then refused by PresetMayWrite.
	if (presetName == nullptr) {
		presetName = "";
	}
	if (cvarName == nullptr) {
		cvarName = "";
	}
	if (value == nullptr) {
		value = "";
	}
	if (!PresetMayWrite(presetName, cvarName, quiet)) {
		return false;
	}
	cvarSystem->SetCVarString(cvarName, value, CVAR_ARCHIVE);
	const kaCVar *cvar = cvarSystem->Find(cvarName);
	if (cvar != nullptr && kaStr::Icmp(cvar->GetString(), value) == 0) {
		return true;
	}
	if (!quiet) {
		common->Warning("Performance preset '%s' could not set cvar '%s' to '%s' (actual '%s')", presetName, cvarName,
		                value, cvar != nullptr ? cvar->GetString() : "<missing>");
	}
	return false;
}

void Common_BackupPerformancePresetCVars(velMorPerformancePresetSnapshot_t &backup) {
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		velMorPerformancePresetCVarBackup_t &record = backup[i];
		record.name = VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS[i];
		const kaCVar *cvar = cvarSystem->Find(record.name);
		// Remembered so that a restore can tell a cvar that was absent from one whose value was
		// empty.
		record.existed = cvar != nullptr;
		record.flags = cvar != nullptr ? static_cast<int>(CVarFlagWord::Get(cvar)) : 0;
		record.value = cvar != nullptr ? cvar->GetString() : "";
	}
}

// Returns the cvars to the snapshot without stopping at failures. It does not restore the cvar
// system's own modified flags; callers follow it with
// Common_RestorePerformancePresetModifiedFlags.
void Common_RestorePerformancePresetCVars(const velMorPerformancePresetSnapshot_t &backup) {
	for (const velMorPerformancePresetCVarBackup_t &record : backup) {
		if (record.name == nullptr) {
			continue;
		}
		if (record.existed) {
			cvarSystem->SetCVarString(record.name, record.value.c_str(), CVAR_ARCHIVE);
			kaCVar *cvar = cvarSystem->Find(record.name);
			if (cvar != nullptr) {
				// Has to come after the value, because the write above passes CVAR_ARCHIVE and
				// would otherwise leave that bit on a cvar that did not have it.
				CVarFlagWord::Replace(cvar, static_cast<unsigned int>(record.flags));
			}
		} else if (kaCVar *cvar = cvarSystem->Find(record.name); cvar != nullptr) {
			// A cvar that appeared after the snapshot has no saved value to return to. It keeps
			// its present one and loses just the archive and modified bits.
			CVarFlagWord::Replace(cvar, CVarFlagWord::Get(cvar) & ~static_cast<unsigned int>(CVAR_ARCHIVE | CVAR_MODIFIED));
		}
	}
}

void Common_RestorePerformancePresetModifiedFlags(int savedFlags) {
	// Clearing everything first removes bits raised since the flags were saved, which setting the
	// saved ones alone would leave behind.
	cvarSystem->ClearModifiedFlags(static_cast<int>(CVAR_ALL));
	if (savedFlags != 0) {
		cvarSystem->SetModifiedFlags(savedFlags);
	}
}

// Returns true when the whole preset and its name are in force, and false with the cvars put back.
// Failures before the snapshot need no rollback, since nothing has been written by then.
bool Common_ApplyPerformancePreset(const velmor::PerformancePreset &preset, bool quiet) {
	const char *presetName = PresetName(preset);

	// Check every target first so a missing one changes nothing.
	bool available = true;
	// The loop goes on past a missing target, so one run warns about each of them.
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		const char *target = VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS[i];
		if (target == nullptr || target[0] == '\0' || cvarSystem->Find(target) == nullptr) {
			if (!quiet) {
				common->Warning("Performance preset '%s' references unknown cvar '%s'", presetName,
				                target != nullptr ? target : "");
			}
			available = false;
		}
	}
	if (!available) {
		if (!quiet) {
			common->Printf(
				"Performance preset '%s' did not apply because one or more target cvars are unavailable.\n",
				presetName);
		}
		return false;
	}

	velmor::PerformancePresetAssignment assignments[velmor::PERFORMANCE_PRESET_TARGET_COUNT];
	kaStr error;
	// Expansion works on a local array, so a preset that cannot be expanded leaves the cvars
	// alone.
	if (!velmor::ExpandPerformancePreset(preset, assignments, error)) {
		if (!quiet) {
			common->Warning("Performance preset '%s' could not expand: %s", presetName, error.c_str());
		}
		return false;
	}

	// Read before the first write; afterwards it would already include the preset's own changes.
	const int savedModifiedFlags = cvarSystem->GetModifiedFlags();
	velMorPerformancePresetSnapshot_t snapshot;
	Common_BackupPerformancePresetCVars(snapshot);

	// Every write is attempted even after a failure, so one pass reports every problem.
	bool landed = true;
	for (const velmor::PerformancePresetAssignment &a : assignments) {
		const bool ok = a.isString ? Common_SetPerformancePresetString(presetName, a.cvarName, a.stringValue, quiet)
		                           : SetPerformancePresetInteger(presetName, a.cvarName, a.intValue, quiet);
		// The setter has already run on the line above, so an earlier failure does not
		// short-circuit it.
		landed = landed && ok;
	}
	// The name is written again once the rest has landed, so it only ever names a preset in force.
	if (landed && Common_SetPerformancePresetString(presetName, "com_performancePreset", presetName, quiet)) {
		if (!quiet) {
			common->Printf("Applied performance preset '%s'. Run vid_restart for video/texture changes and s_restart "
			               "for audio backend changes.\n",
			               presetName);
		}
		return true;
	}

	// Values go back first and the system flags last, because restoring the values writes cvars
	// again and could raise those flags.
	Common_RestorePerformancePresetCVars(snapshot);
	Common_RestorePerformancePresetModifiedFlags(savedModifiedFlags);
	if (!quiet) {
		common->Printf("Performance preset '%s' did not apply cleanly and was rolled back; see warnings above.\n",
		               presetName);
	}
	return false;
}

void Common_PrintApplyPerformancePresetUsage() {
	kaStr names;
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_COUNT; i++) {
		if (i > 0) {
			names += "|";
		}
		names += VELMOR_PERFORMANCE_PRESETS[i].name;
	}
	common->Printf("Usage: applyPerformancePreset [%s]\n", names.c_str());
}

// With one argument the named preset is applied; with none, the one in com_performancePreset. An
// unknown name typed by the user is refused, while an unknown stored name falls back to the
// default preset.
bool Common_ApplyPerformancePresetCommand(const kaCmdArgs &args, bool quiet) {
	// Argument 0 is the command itself. An empty argument list gives -1 and takes the same path as
	// no argument.
	const int argumentCount = args.Argc() - 1;
	if (argumentCount > 1) {
		if (!quiet) {
			Common_PrintApplyPerformancePresetUsage();
			common->Printf("Too many arguments for applyPerformancePreset.\n");
		}
		return false;
	}
	if (argumentCount == 1) {
		const char *name = args.Argv(1);
		const velmor::PerformancePreset *preset = velmor::FindPerformancePreset(name != nullptr ? name : "");
		if (preset == nullptr) {
			if (!quiet) {
				Common_PrintApplyPerformancePresetUsage();
				common->Printf("Unknown performance preset '%s'.\n", name != nullptr ? name : "");
			}
			return false;
		}
		return Common_ApplyPerformancePreset(*preset, quiet);
	}

	const kaCVar *selectedCVar = cvarSystem->Find("com_performancePreset");
	const char *selected = selectedCVar != nullptr ? selectedCVar->GetString() : "";
	if (const velmor::PerformancePreset *preset = velmor::FindPerformancePreset(selected); preset != nullptr) {
		return Common_ApplyPerformancePreset(*preset, quiet);
	}
	const velmor::PerformancePreset *fallback = velmor::FindPerformancePreset(DEFAULT_PRESET);
	if (fallback == nullptr) {
		if (!quiet) {
			common->Printf("Unknown selected performance preset '%s' and default preset '%s' is unavailable.\n",
			               selected, DEFAULT_PRESET);
		}
		return false;
	}
	if (!quiet) {
		common->Printf("Unknown selected performance preset '%s'; applying default preset '%s'.\n", selected,
		               DEFAULT_PRESET);
	}
	return Common_ApplyPerformancePreset(*fallback, quiet);
}

void Com_ApplyPerformancePreset_f(const kaCmdArgs &args) {
	Common_ApplyPerformancePresetCommand(args, false);
}

void Com_ExecMachineSpec_f(const kaCmdArgs &args) {
	const kaCVar *machineSpec = cvarSystem->Find("com_machineSpec");
	// A missing cvar and a number without a preset both end as null, so one message covers them
	// and no setting is touched.
	const velmor::PerformancePreset *preset =
		machineSpec != nullptr ? velmor::PerformancePresetForMachineSpec(machineSpec->GetInteger()) : nullptr;
	if (args.Argc() > 1 || preset == nullptr) {
		common->Printf("execMachineSpec requires no arguments and com_machineSpec 0..3. Settings were preserved.\n");
		return;
	}
	Common_ApplyPerformancePreset(*preset, false);
}

void Com_PerformancePresetNameCompletion(const kaCmdArgs &args, void (*callback)(const char *s)) {
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_COUNT; i++) {
		// Each name is offered unfiltered; matching against what was typed is left to the
		// completion call.
		CmdSystem_CompletionLine(args, VELMOR_PERFORMANCE_PRESETS[i].name, callback);
	}
}
