/*
 * Lets other sources reach the engine-wide console variables, each of which is one object defined
 * elsewhere and merely declared here. Start-up, the renderer bring-up and the preset code thus
 * read and change the same values. Init applies the command line to them, and InitGame then lets
 * the configuration files and the command line again set them before it acts on most of them.
 */
#pragma once

#include "engine/cvars/CVar.h"

// Engine-wide console variables declared by the common object. The job system's own settings live
// in CommonJobs.h.
extern kaCVar si_version;
extern kaCVar com_buildInfo;
extern kaCVar com_skipRenderer;
// Negative means no tier is known yet: InitGame then runs SetMachineSpec and marks the archived
// cvars modified so the result is saved.
extern kaCVar com_machineSpec;
extern kaCVar com_performancePreset;
extern kaCVar com_performancePresetCheck;
// The preset names com_performancePreset accepts (the default first) and the ones completion offers,
// each null-terminated.
extern const char *com_performancePresetValueStrings[];
extern const char *com_performancePresetArgs[];
extern kaCVar com_purgeAll;
extern kaCVar com_WriteSingleDeclFile;
extern kaCVar com_memoryMarker;
extern kaCVar com_preciseTic;
extern kaCVar com_asyncInput;
extern kaCVar com_asyncSound;
extern kaCVar com_productionMode;
extern kaCVar com_forceGenericSIMD;
extern kaCVar com_developer;
extern kaCVar con_allowConsole;
extern kaCVar com_speeds;
extern kaCVar com_showFPS;
extern kaCVar com_maxfps;
extern kaCVar com_preciseFrameWait;
extern kaCVar com_presentationStallProbe;
extern kaCVar com_showFramePacing;
extern kaCVar com_showMemoryUsage;
extern kaCVar com_showAsyncStats;
extern kaCVar com_showSoundDecoders;
extern kaCVar com_timestampPrints;
extern kaCVar com_timescale;
extern kaCVar com_logFile;
extern kaCVar com_logFileName;
extern kaCVar com_autoScreenshot;
extern kaCVar com_makingBuild;
extern kaCVar com_updateLoadSize;
extern kaCVar com_videoRam;
extern kaCVar com_activeGameModule;
extern kaCVar com_nextGameModule;
// While this is "default", case ignored, Init picks a profile from the host; any other name is
// kept.
extern kaCVar com_platformProfile;
extern kaCVar com_product_lang_ext;
extern kaCVar r_skipGlowOverlay;
extern kaCVar r_borderlessDefaultMigrated;
extern kaCVar net_rateDefaultMigrated;
extern kaCVar ui_autoSwitchDefaultMigrated;
extern kaCVar vr_weaponOffsetDefaultMigrated;
extern kaCVar s_audioDefaultsMigrated;
