#pragma once

#include "engine/presets/PerformancePresets.h"
#include "lib/strings/Str.h"

class kaCmdArgs;

/*
	Writing a performance preset into the live cvars as one transaction: every target is
	snapshotted, written and read back, and a single write that does not land puts all of them
	and the cvar system's modified flags back as they were. Quiet callers get the result only.
*/

// The saved state of one target cvar.
struct velMorPerformancePresetCVarBackup_t {
	const char *name = nullptr; // the entry of the target list, not owned
	bool existed = false;
	int flags = 0;
	kaStr value;
};

using velMorPerformancePresetSnapshot_t = velMorPerformancePresetCVarBackup_t[velmor::PERFORMANCE_PRESET_TARGET_COUNT];

extern const velmor::PerformancePreset *VELMOR_PERFORMANCE_PRESETS;

bool Common_ApplyPerformancePreset(const velmor::PerformancePreset &preset, bool quiet);
// Writes one string-valued target and checks it reads back, ignoring case.
bool Common_SetPerformancePresetString(const char *presetName, const char *cvarName, const char *value, bool quiet);
void Common_BackupPerformancePresetCVars(velMorPerformancePresetSnapshot_t &backup);
void Common_RestorePerformancePresetCVars(const velMorPerformancePresetSnapshot_t &backup);
void Common_RestorePerformancePresetModifiedFlags(int savedFlags);

// The body of "applyPerformancePreset".
bool Common_ApplyPerformancePresetCommand(const kaCmdArgs &args, bool quiet);
void Common_PrintApplyPerformancePresetUsage();

void Com_ApplyPerformancePreset_f(const kaCmdArgs &args);
void Com_ExecMachineSpec_f(const kaCmdArgs &args);
// Completes the nine preset names.
void Com_PerformancePresetNameCompletion(const kaCmdArgs &args, void (*callback)(const char *s));
