/*
 * Defines the four sound cvars that a performance preset writes and points a shared global at the
 * preset table's list of target names; the cvars carry the archive flag, so their values are kept
 * with the saved configuration.
 */
#include "engine/presets/PresetTargetCVars.h"

#include "engine/presets/PerformancePresets.h"

// Set before any cvar is registered; the list itself is a constant table.
const char *const *VELMOR_PERFORMANCE_PRESET_TOUCHED_CVARS = velmor::PerformancePresetTargets();

namespace {
constexpr int R_SAVED = CVAR_RENDERER | CVAR_ARCHIVE;
constexpr int S_SAVED = CVAR_SOUND | CVAR_ARCHIVE;
} // namespace

// Sound system.
kaCVar s_maxSoundsPerShader("s_maxSoundsPerShader", "0", S_SAVED | CVAR_INTEGER,
                            "maximum sounds played at once from one sound shader, 0 = unlimited", 0, 32);
kaCVar s_numberOfSpeakers("s_numberOfSpeakers", "0", S_SAVED | CVAR_INTEGER,
                          "speaker layout: 0 = the output device's own layout, 2 = stereo, 6 = 5.1", 0, 6);
kaCVar s_useEAXReverb("s_useEAXReverb", "1", S_SAVED | CVAR_BOOL, "use EAX room reverb when the device offers it");
// The default is also the upper bound, so a preset can only lower it.
kaCVar s_maxEmitterChannels("s_maxEmitterChannels", "48", S_SAVED | CVAR_INTEGER,
                            "maximum channels playing at once over all emitters", 1, 48);
