#pragma once

#include <atomic>

#include "game/Game.h"

// The loaded module's interfaces; null while no module is loaded.
extern kaGame *game;
extern kaGameEdit *gameEdit;

// Where a game-module load or unload has got to, for crash and signal reports.
enum gameModuleLoadPhase_e {
	GAME_MODULE_PHASE_IDLE = 0,
	GAME_MODULE_PHASE_LOCATING = 1,
	GAME_MODULE_PHASE_LOADING_BINARY = 2,
	GAME_MODULE_PHASE_RESOLVING_ENTRY = 3,
	GAME_MODULE_PHASE_CALLING_ENTRY = 4,
	GAME_MODULE_PHASE_VERIFYING_VERSION = 5,
	GAME_MODULE_PHASE_INIT = 6,
	GAME_MODULE_PHASE_READY = 7,
	GAME_MODULE_PHASE_SHUTDOWN = 8,
	GAME_MODULE_PHASE_SHUTDOWN_AFTER_DECLS = 9,
	GAME_MODULE_PHASE_UNLOADING_BINARY = 10
};

// Values outside 0..10 store 0.
void Com_SetGameModuleLoadPhase(int phase);
// The same, then prints "game module phase: <name>" once the common object exists.
void Com_RecordGameModuleLoadPhase(int phase);
int Com_GetGameModuleLoadPhase();
const char *Com_GameModuleLoadPhaseName(int phase);
// Safe inside a signal handler: no lock, no allocation, static text only.
const char *Com_GameModuleLoadPhaseSignalName();

// The table's spelling of name (case ignored), skipping the rows the multiplayer module does not
// support when supportedOnly is set; null when there is none.
const char *velMor_CanonicalMultiplayerGameType(const char *name, bool supportedOnly);
// "game_sp" or "game_mp" when name is one of them (case ignored), else null.
const char *velMor_GameModuleName(const char *name);
// "game_sp" or "game_mp".
const char *velMor_SelectGameModuleBaseName();
// Only for the multiplayer module: puts "si_gameType" into the table's spelling, or "DM".
void velMor_NormalizeGameTypeForModule();
