#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaCmdArgs;
class kaFile;

// The common object of both programs; the single static object `commonLocal` is reached through
// `common`. Its operations are spread over CommonLocal*.cpp by topic: start-up, printing and
// warnings, errors, frames and tics, shutdown, tools.
class kaCommonLocal : public kaCommon {
public:
	static constexpr int MAX_PRINT_MSG_SIZE = 4096;
	static constexpr int MAX_WARNING_LIST = 256;

	kaCommonLocal();

	// ---- start-up (CommonLocal.cpp) ----
	void Init(int argc, const char *const *argv, const char *cmdline) override;
	bool IsInitialized() const override;
	void StartupVariable(const char *match, bool once) override;
	void InitGame();
	// Installs the integrated effects system: the effect declarations' class first, then its
	// manager. Runs before the declaration manager starts, which needs the class.
	void AttachVUZ();
	// Picks the platform profile from the host's signals while com_platformProfile is "default"
	// (PlatformProfile.cpp).
	void ApplyAutomaticPlatformProfile();
	// Detects the hardware class into com_machineSpec and com_videoRam without applying a preset
	// (PerformancePresetDetect.cpp).
	void SetMachineSpec();

	// ---- shutdown (CommonLocal_Shutdown.cpp) ----
	void Shutdown() override;
	void Quit() override;
	void ShutdownGame(bool reloading);
	// Back to no effects: the disabled manager and no declaration class.
	void DetachVUZ();
	// Brings the renderer's graphics up: the device, or the settings service's first display.
	void InitRenderSystem();

	// ---- the game module (CommonLocal_GameModule.cpp) ----
	void LoadGameDLL();
	void UnloadGameDLL();

	// ---- reloads (CommonLocal_Reload.cpp) ----
	void ReloadEngine(const kaCmdArgs &args);
	void ReloadGameModule(const kaCmdArgs &args);
	// Switches between the base game and the add-on campaign; false tells the caller to reload the
	// engine.
	bool RemountCampaign(const char *gameDir, const char *baseDir);
	void CloseLogFile();

	// ---- frames and tics (CommonLocal_Frame.cpp) ----
	void Frame() override;
	void GUIFrame(bool execCmd, bool network) override;
	void Async() override;
	// The body of Async with the clock reading given, so the catch-up rules can be driven.
	void AsyncAt(int now);
	// The Sys_Milliseconds() reading at which Async next has a tic to run, so the tic thread can
	// sleep until then; tic thread only.
	int NextAsyncTicMsec(int now) const;
	void SingleAsyncTic();
	int GetUserCmdHz() const override;
	int GetUserCmdMSec() const override;
	void SetGameTimeScale(float scale) override;
	float GetGameTimeScale() const override;
	int GetUserCmdTime(int ticNumber) const override;
	int GetUserCmdDeltaMsec(int ticNumber) const override;
	int GetFrameTime() const override;
	bool IsRenderableGameFrame() const override;
	void SetRenderableGameFrame(bool renderable) override;

	// ---- errors (CommonLocal_Error.cpp) ----
	const char *GetErrorMessage() const override;
	KA_NORETURN void Error(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void FatalError(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);

	// ---- tools and forwarding (CommonLocal_Tools.cpp) ----
	void InitTool(int toolFlag, const kaDict *dict) override;
	bool IsToolActive() const override;
	kaSourceControl *GetSourceControl() override;
	void ActivateTool(bool active) override;
	void WriteConfigToFile(const char *filename) override;
	void WriteFlaggedCVarsToFile(const char *filename, int flags, const char *setCmd) override;
	void ModViewThink() override;
	void RunAlwaysThinkGUIs(int time) override;
	void DebuggerCheckBreakpoint(kaInterpreter *interpreter, kaProgram *program, int instructionPointer) override;
	bool DoingDeclValidation() override;
	void SetCrashReportAutoSendString(const char *text) override;
	void UnloadToolsDLL() override;
	void LoadToolsDLL() override;
	const kaLangDict *GetLanguageDict() override;
	const char *KeysFromBinding(const char *bind) override;
	const char *KeysFromBindingForPrompt(const char *bind) override;
	const char *BindingFromKey(const char *key) override;
	int ButtonState(int key) override;
	int KeyState(int key) override;
	void LoadingCheckpoint() override;
	// ---- loading screen (LoadingMessage.cpp) ----
	// Draws the loading screen with one line of text.
	void PrintLoadingMessage(const char *text);
	// ---- language (CommonLocal_Language.cpp) ----
	// Chooses the language and rebuilds the language table. reapplyStartupValue applies the command
	// line's sys_lang again first; preferOSLanguage lets the locale choose unless the command line did.
	void InitLanguageDict(bool reapplyStartupValue, bool preferOSLanguage);
	// Keeps the string files ("strings/...") whose name after the folder begins with the language.
	void FilterLangList(kaList<kaStr> &list, const char *language);
	// ---- GUI localisation (CommonLocal_Localize.cpp) ----
	// Rewrites a GUI file below the save path with its texts replaced by keys of langDict, which
	// takes the texts.
	void LocalizeGui(const char *fileName, kaLangDict &langDict);
	// ---- map localisation (MapLocalization.cpp) ----
	// Applies a list of maps, each with the key/text pairs to localise in it, read from listFileName.
	void LocalizeMapData(const char *listFileName, kaLangDict &langDict);
	// Replaces, in every entity of the map, each value equal to a listed text of the same key by that
	// text's key in langDict, then writes the map back.
	void LocalizeSpecificMapData(const char *mapName, kaLangDict &langDict, const kaLangDict &texts);
	// ---- configuration writing (CommonLocal_Config.cpp) ----
	// Writes the changed archived settings to the configuration file.
	void WriteConfiguration();
	// The body of WriteConfiguration with the clock reading given, so the retry rules can be driven.
	void WriteConfigurationAt(int now);
	// Replaces the file below the settings folder durably; on failure errorText says why.
	bool WriteConfigToFileChecked(const char *fileName, bool ignoreSettingsBlock, kaStr &errorText);

	// ---- printing and warnings (CommonLocal_Print.cpp) ----
	void BeginRedirect(char *buffer, int buffersize, void (*flush)(const char *)) override;
	void EndRedirect() override;
	void SetRefreshOnPrint(bool set) override;
	void Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void VPrintf(const char *fmt, va_list args) override;
	void PrintFramePacingSnapshot(const char *label) override;
	void DPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DWarning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void PrintWarnings() override;
	void ClearWarnings(const char *reason) override;
	void DumpWarnings();

	// Collected warnings and errors, for the summary and tests.
	const kaList<kaStr> &GetWarnings() const { return warningList; }
	const kaList<kaStr> &GetErrors() const { return errorList; }
	// 0 none, 1 fatal error in progress, 2 recoverable error in progress.
	int GetErrorEntered() const { return com_errorEntered.load(); }

private:
	// Puts the cvar completions back, unregisters the module's statistics and unloads the library.
	void ReleaseGameLibrary();

	// Fields in the order the design gives them. Those other threads read are atomics.
	std::atomic<bool> com_fullyInitialized;
	bool com_renderableGameFrame;
	std::atomic<bool> com_refreshOnPrint;
	std::atomic<int> com_errorEntered;
	std::atomic<bool> com_shuttingDown;
	kaFile *logFile;
	char errorMessage[MAX_PRINT_MSG_SIZE];
	char *rd_buffer;
	int rd_buffersize;
	void (*rd_flush)(const char *buffer);
	kaStr warningCaption;
	kaList<kaStr> warningList;
	kaList<kaStr> errorList;
	uintptr_t gameDLL;
	kaCVarCompletionSnapshot cvarCompletionSnapshot;
	kaHashIndex warningHash;
	bool gameShutdownCalled;
	bool gameShutdownAfterDeclsCalled;
	kaLangDict languageDict;
	uint64_t languageFingerprint;
	bool languageFingerprintValid;
	// The automatic configuration write's last failure, so it is reported once and retried slowly.
	bool configWriteFailing = false;
	int configWriteLastAttempt = 0;
	kaStr configWriteFailure;
};

extern kaCommonLocal commonLocal;

// ---- globals owned by the common object ----

// The thread that ran Init; no id before. Prints from other threads are queued for it.
extern std::atomic<std::thread::id> com_mainThreadId;
extern std::atomic<int> com_ticNumber;
extern int com_frameNumber;
extern int com_frameTime;
extern int com_frameRealTime;
extern int time_gameFrame;
extern int time_gameDraw;
extern int time_frontend;
extern int time_backend;
// When set, a log file is opened for appending instead of being replaced.
extern bool com_preserveStartupRecoveryLog;
// The tic thread reads both while the main thread loads modules and sets the time scale.
extern std::atomic<bool> velMor_singleplayerGameModuleReady;
extern std::atomic<float> velMor_gameTimeScale;
// A tool window has focus.
extern bool com_editorActive;

// Time the last tic was due, on the tic thread's clock; only the tic thread touches them.
extern double lastTicMsec;
extern bool lastTicMsecValid;

// One tic in the ring of recent tics; the unused words are kept zero.
struct asyncStats_t {
	int32_t milliseconds;     // start of the tic
	int32_t deltaMsec;        // since the previous tic's start
	int32_t timeConsumed;     // duration of the tic
	int32_t unused[3];
};
static constexpr int MAX_ASYNC_STATS = 1024;
extern asyncStats_t com_asyncStats[MAX_ASYNC_STATS];

struct velmorAsyncTimingStats_t {
	bool valid;
	int samples;
	int latestDeltaMsec;
	int minDeltaMsec;
	int maxDeltaMsec;
	float meanDeltaMsec;
	float ticsPerSecond;
	float meanDurationMsec;
	float meanAbsDeviationMsec; // of the delta from a 60 Hz tic
};

// Summarises the last n tics.
void velMor_GetAsyncTimingStats(velmorAsyncTimingStats_t &stats, int n);

// The running tools among mask.
uint32_t velMor_GetActiveToolFlags(uint32_t mask);
bool velMor_IsAnyToolActive();
// Prints a tool's text as it stands, not as a format.
void velMor_ToolPrint(const char *text);
// Whether entity definitions should precache their media: not when skip is set, nor while a tool
// that loads media itself runs.
bool velMor_ShouldCacheEntityDefMedia(bool skip);

// Queues a message raised off the main thread; false when this is the main thread or none is known
// yet (the caller prints itself).
bool Common_QueueOffMainThread(bool isWarning, const char *text);
// On the main thread, prints what other threads queued, in order.
void Common_FlushOffMainThreadPrints();

// Counts errors that come in a burst: an error at most 99 ms after the one before counts, any
// later one resets the count. The fourth in a row is made fatal, as the engine is looping on it.
struct kaErrorBurstGuard {
	int lastErrorTime = 0;
	int errorCount = 0;
	// True when the error raised at `now` (milliseconds) must be fatal.
	bool Note(int now);
};

class kaCmdArgs;

// Developer commands "error", "freeze" and "crash"; the engine's command table registers them.
void Com_Error_f(const kaCmdArgs &args);
void Com_Freeze_f(const kaCmdArgs &args);
void Com_Crash_f(const kaCmdArgs &args);

// Registers the engine's own console commands.
void Com_InitCommands();

// ---- language selection (CommonLocal_Language.cpp) ----
class kaCVar;
// The values sys_lang may take, null-terminated.
extern const char *sysLanguageNames[];
extern kaCVar sys_lang;
extern kaCVar in_joystickRumbleLog;
// "reloadLanguage": rebuilds the language table with file loading allowed for the duration.
void Com_ReloadLanguage_f(const kaCmdArgs &args);
// Copies the available entry equal to name (case ignored) to out; false for none or an empty name.
bool Common_TrySelectLanguage(const kaList<kaStr> &available, const char *name, kaStr &out);
// Appends a non-empty name the list does not hold yet (case ignored).
void Common_AppendUniqueLanguage(kaList<kaStr> &list, const char *name);
// Appends the language of a locale such as "pt_BR.UTF-8"; "C", "POSIX" and unknown codes add none.
void Common_AppendPreferredLanguageFromLocaleToken(const char *token, kaList<kaStr> &list);
// The same for each entry of a list such as LANGUAGE's "pt_BR:en" (':' or ';' between entries).
void Common_AppendPreferredLanguagesFromLocaleList(const char *value, kaList<kaStr> &list);
kaStr Common_FormatLanguageList(const kaList<kaStr> &list);
bool Common_DirHoldsLanguageFile(const char *file, const char *folder);
// Loads one string file from every game folder that has it, lowest layer first, so later layers
// override equal keys.
void Common_LoadLanguageFileLayers(kaLangDict &table, const char *file);

// "writeConfig <filename>": writes the configuration below the settings folder.
void Com_WriteConfig_f(const kaCmdArgs &args);
// The settings service's write of the configuration file; clears the dirty bit on success.
bool Common_WriteSettingsConfiguration(bool ignoreSettingsBlock, kaStr &errorText);
// The settings recovery journal and its lock file below <fs_savepath>/basevlq/; false with the
// reason when the save root is unusable.
bool Common_SettingsPersistencePaths(kaStr &journalPath, kaStr &lockPath, kaStr &errorText);
// Creates the folders leading to the native path.
void Common_CreateSettingsParent(const char *path);
// Ends the program after a failed settings recovery, naming the journal to delete when known.
void Common_SettingsRecoveryFatal(const char *context, const char *errorText);

// One-time rewrites of values that older configurations saved, run at start-up.
void Com_MigrateLegacyConsoleConfig();
void Com_RunConfigMigrations();

// The reload commands and the session's campaign switch.
void Com_ReloadEngine_f(const kaCmdArgs &args);
void Com_ReloadGameModule_f(const kaCmdArgs &args);
bool Com_RemountCampaign(const char *gameDir, const char *baseDir);

// Asks whether a name completes: set the match, run the command completion with the callback, read
// the flag.
void Common_SetCommandCompletionFindMatch(const char *match);
void Common_CommandCompletionFindCallback(const char *candidate);
bool Common_CommandCompletionFound();
