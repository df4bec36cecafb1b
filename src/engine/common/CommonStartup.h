#pragma once

#include <cstdint>

#include "lib/text/CmdArgs.h"

/*
	The startup command lines: each "+" argument of the program's command line opens one, the
	arguments after it belong to it. They live from parsing until the end of start-up. These are
	the common object's start-up steps; its members of the same names forward here.
*/

static constexpr int MAX_CONSOLE_LINES = 64;

extern kaCmdArgs com_consoleLines[MAX_CONSOLE_LINES];
extern int com_numConsoleLines;
// More "+" lines were given than fit; reported once at parse time and once when queued.
extern bool com_droppedStartupCommands;

// Bits of com_editors, the tools that are running.
enum editorFlags_t : uint32_t {
	EDITOR_NONE = 0,
	EDITOR_LEVEL = 0x2,
	EDITOR_GUI = 0x4,
	EDITOR_DEBUGGER = 0x8,
	EDITOR_MATERIAL = 0x10000
};
extern uint32_t com_editors;

// argv holds the arguments only, without the program name.
void Com_ParseCommandLine(int argc, const char *const *argv);
// Applies the "set" lines (all of them, or those naming match, case ignored) to cvars, forced;
// once removes each line it applied.
void Com_StartupVariable(const char *match, bool once);
bool Common_HasStartupVariable(const char *name);
// True for the first call after a "safe" or "cvar_restart" line; that line is used up.
bool Com_SafeMode();
// Notes which tool the command line starts and leaves fullscreen for it.
void Com_CheckToolMode();
// Queues every line as a command; true when any of them is more than a "set"-family command.
bool Com_AddStartupCommands();
// Wipes the lines, which may hold private values, and empties the list.
void Com_ClearCommandLine();
int Com_GetNumStartupCommandLines();
// Null when i is outside the lines in use.
const kaCmdArgs *Com_GetStartupCommandLine(int i);
void Com_InitSIMD();
