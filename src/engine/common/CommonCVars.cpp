/*
 * Defines the engine-wide console variables as global objects, each with its console name, default
 * text, flags and help. Some also carry a numeric range, a list of allowed values or a completion
 * function. They are constructed during static initialisation, in the order written here, but
 * their order relative to globals in other source files is not fixed. Constructors of such globals
 * should therefore not read them. Code uses the C++ identifier while the console and configuration
 * use the quoted name, and the two can differ.
 */
#include "engine/common/CommonCVars.h"

#include "engine/cvars/CmdSystem.h"
#include "engine/common/Version.h"

// The order of the allowed values fixes the integer value of each preset, so "balanced" (0) is also
// what an unknown name falls back to; completion offers them from cheapest to richest.
const char *com_performancePresetValueStrings[] = {"balanced", "minimum", "lowpower", "low",     "performance",
                                                   "enhanced", "quality", "ultra",    "maximum", nullptr};
// Must hold the same names as the list above, in whatever order suits completion. It is a template
// argument of ArgCompletion_String, so it has to be a named object with static storage and not an
// inline list.
const char *com_performancePresetArgs[] = {"minimum",  "lowpower", "low",   "performance", "balanced",
                                           "enhanced", "quality",  "ultra", "maximum",     nullptr};

// The text comes from ENGINE_VERSION, so a new version is set there and not in this definition.
kaCVar si_version("si_version", ENGINE_VERSION, CVAR_SYSTEM | CVAR_SERVERINFO | CVAR_ROM, "engine version");
kaCVar com_buildInfo("com_buildInfo", BUILD_INFO, CVAR_SYSTEM | CVAR_ROM, "detailed engine build information");
kaCVar com_skipRenderer("com_skipRenderer", "0", CVAR_SYSTEM | CVAR_BOOL, "skip the renderer completely");
// The default of -1 lies outside the four quality levels, which keeps "not detected" distinct from
// 0, low quality. It is archived, so a stored classification can be kept between runs.
kaCVar com_machineSpec("com_machineSpec", "-1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                       "hardware classification, -1 = not detected, 0 = low quality, 1 = medium quality, 2 = high "
                       "quality, 3 = ultra quality");
kaCVar com_performancePreset(
	"com_performancePreset", "balanced", CVAR_SYSTEM | CVAR_ARCHIVE,
	"coherent system performance preset: minimum, lowpower (both without shadows), low, performance, balanced, "
	"enhanced, quality, ultra, maximum (everything on, no frame-rate target)",
	com_performancePresetValueStrings, kaCmdSystem::ArgCompletion_String<com_performancePresetArgs>);
// Stores a version text and not a yes/no flag, so a later revision of the presets can bring the
// check up again; a flag could record just that it was seen once.
kaCVar com_performancePresetCheck("com_performancePresetCheck", "", CVAR_SYSTEM | CVAR_NOCHEAT | CVAR_ARCHIVE,
                                  "the performance preset system version this configuration last checked; a different "
                                  "version shows the system check before the main menu (see performancePresetCheck)");
kaCVar com_purgeAll("com_purgeAll", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                    "purge everything between level loads");
// Kept over a spawn, which resets cheats before the packed file it asks for is written.
kaCVar com_WriteSingleDeclFile("com_WriteSingleDeclFile", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                               "write a packed decl file after startup or map loads; use com_singleDeclFileWriteMode "
                               "for velMor or exact-retail game-type coverage");
kaCVar com_memoryMarker("com_memoryMarker", "-1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_INIT,
                        "used as a marker for memory stats");
kaCVar com_preciseTic("com_preciseTic", "1", CVAR_SYSTEM | CVAR_BOOL, "run one game tick every async thread update");
kaCVar com_asyncInput("com_asyncInput", "0", CVAR_SYSTEM | CVAR_BOOL, "sample input from the async thread");
kaCVar com_asyncSound("com_asyncSound", "3", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ROM,
                      "0: mix sound inline, 1: memory mapped async mix, 2: callback mixing, 3: write async mix");
kaCVar com_productionMode("com_productionMode", "0", CVAR_SYSTEM | CVAR_BOOL,
                          "0 - no special behavior, 1 - building a production build, 2 - running a production build");
kaCVar com_forceGenericSIMD("com_forceGenericSIMD", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                            "force generic platform independent SIMD");
// Registered as "developer", without the prefix of its identifier. "timescale", "logFile" and
// "logFileName" below differ in the same way, so a search for the console name should use the
// quoted text.
kaCVar com_developer("developer", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, "developer mode");
kaCVar con_allowConsole("con_allowConsole", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT | CVAR_ARCHIVE,
                        "allow toggling the console with the tilde key; set to 0 to require Ctrl+Alt+Tilde");
kaCVar com_speeds("com_speeds", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT, "show engine timings");
// The range and the completion bounds are separate arguments. Adding a mode means changing both,
// along with the help text, or completion and accepted values drift apart.
kaCVar com_showFPS("com_showFPS", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE,
                   "show frames rendered per second: 1 = in-game only, 2 = legacy always on", 0, 2,
                   kaCmdSystem::ArgCompletion_Integer<0, 2>);
// The default of 240 leaves about 4.17 ms for a frame and the upper limit of 1000 leaves 1 ms.
// Zero means no cap, so code that turns this into a frame time must test for it before dividing.
kaCVar com_maxfps("com_maxfps", "240", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE,
                  "presentation frame cap, 0 = uncapped", 0, 1000, kaCmdSystem::ArgCompletion_Integer<0, 1000>);
// The frame time at a cap of 240 is not a whole number of milliseconds, so millisecond sleeps
// alone cannot meet it and the rest has to be spun away. The high-resolution timer shortens that
// spin.
kaCVar com_preciseFrameWait("com_preciseFrameWait", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                            "frame cap wait: 1 = sleep on the high-resolution timer and spin only its measured wake-up "
                            "error, 0 = whole-millisecond sleeps and a fixed spin");
// Zero turns the probe off. A value of 250 holds up one frame in each second by a quarter of a
// second, and the limit of 1000 keeps a single stall to one second.
kaCVar com_presentationStallProbe("com_presentationStallProbe", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_CHEAT,
                                  "development probe: once a second, stall one frame this many milliseconds, so hitch "
                                  "catch-up can be measured without a real hitch; requires cheats",
                                  0, 1000);
// The levels build on each other: 2 keeps the overlay of 1 and adds the console output.
kaCVar com_showFramePacing("com_showFramePacing", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                           "show frame pacing diagnostics: 1 = HUD overlay, 2 = overlay plus console logging", 0, 2,
                           kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar com_showMemoryUsage("com_showMemoryUsage", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                           "show total and per frame memory usage");
kaCVar com_showAsyncStats("com_showAsyncStats", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                          "show async network stats");
kaCVar com_showSoundDecoders("com_showSoundDecoders", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                             "show sound decoders");
kaCVar com_timestampPrints("com_timestampPrints", "0", CVAR_SYSTEM,
                           "print time with each console print, 1 = msec, 2 = sec", 0, 2,
                           kaCmdSystem::ArgCompletion_Integer<0, 2>);
// The lower bound keeps the scale above zero, so time can be slowed but not stopped or reversed. A
// 16 ms step becomes 1.6 ms at 0.1 and 160 ms at 10.
kaCVar com_timescale("timescale", "1", CVAR_SYSTEM | CVAR_FLOAT, "scales the time", 0.1f, 10);
// With 1, text still in the buffer can be lost if the process dies; 2 costs a flush for each print
// but keeps the last lines before a crash.
kaCVar com_logFile("logFile", "0", CVAR_SYSTEM | CVAR_NOCHEAT, "1 = buffer log, 2 = flush after each print", 0, 2,
                   kaCmdSystem::ArgCompletion_Integer<0, 2>);
// The default covers a variable that was not set. Falling back from an empty value is up to the
// code that opens the log.
kaCVar com_logFileName("logFileName", "qconsole.log", CVAR_SYSTEM | CVAR_NOCHEAT,
                       "name of log file, if empty, qconsole.log will be used");
kaCVar com_autoScreenshot("com_autoScreenshot", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                          "take a one-shot screenshot after map load (diagnostic)");
kaCVar com_makingBuild("com_makingBuild", "0", CVAR_SYSTEM | CVAR_BOOL, "1 when making a build");
kaCVar com_updateLoadSize("com_updateLoadSize", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                          "update the load size after loading a map");
kaCVar com_videoRam("com_videoRam", "64", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT | CVAR_ARCHIVE,
                    "holds the last amount of detected video ram");
kaCVar com_activeGameModule("com_activeGameModule", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                            "active game module (game_sp/game_mp)");
// Meant for a single engine reload, so it carries no archive flag; a saved override would apply
// again in later runs.
kaCVar com_nextGameModule("com_nextGameModule", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                          "internal one-shot game module override for reloadEngine");
kaCVar com_platformProfile("com_platformProfile", "default", CVAR_SYSTEM | CVAR_INIT,
                           "startup platform profile (default, steamdeck or couch)");
kaCVar com_product_lang_ext("com_product_lang_ext", "1", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                            "Extension to use when creating language files.");
// The one variable here in the renderer group; the others are all registered under CVAR_SYSTEM.
kaCVar r_skipGlowOverlay("r_skipGlowOverlay", "0", CVAR_RENDERER | CVAR_ARCHIVE, "skip glow overlays when non-zero");
// The migration flags from here on have to be archived. If one were forgotten at exit, its
// migration would run at the next start and could overwrite a value the player has chosen since.
// The default of 0 makes a configuration without the flag count as not yet migrated.
kaCVar r_borderlessDefaultMigrated("r_borderlessDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                                   "one-time migration flag for legacy bordered window defaults");
kaCVar net_rateDefaultMigrated("net_rateDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                               "one-time migration flag for the legacy 25600 B/s network rate caps");
kaCVar ui_autoSwitchDefaultMigrated("ui_autoSwitchDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                                    "one-time migration flag for the smart weapon switch default");
kaCVar vr_weaponOffsetDefaultMigrated("vr_weaponOffsetDefaultMigrated", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                                      "one-time migration flag for the VR weapon offsets that held weapons replaced");
// A count where the flags above are yes/no: 2 means the first two migrations are done and the
// third is next. New ones must go at the end, since reordering would skip some and repeat others
// for existing configurations.
kaCVar s_audioDefaultsMigrated("s_audioDefaultsMigrated", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                               "number of one-time audio default migrations already applied");
