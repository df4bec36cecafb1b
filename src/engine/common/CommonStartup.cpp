/*
 * Splits the program's arguments into command lines held in one shared array, which the start-up
 * steps then draw on in turn. Com_ParseCommandLine must run first, since the other steps read what
 * it stored. Set lines can reach cvars early through Com_StartupVariable, while
 * Com_AddStartupCommands later queues the remaining lines for the command system. Com_SafeMode and
 * Com_StartupVariable may alter the array on the way, so the order of calls affects what gets
 * queued. Com_ClearCommandLine ends the sequence by wiping it.
 */
#include "engine/common/CommonStartup.h"

#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CVarSystemLocal.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "lib/strings/Str.h"
#include "lib/math/simd/SIMD.h"

kaCmdArgs com_consoleLines[MAX_CONSOLE_LINES];
int com_numConsoleLines = 0;
bool com_droppedStartupCommands = false;
uint32_t com_editors = EDITOR_NONE;

void Com_ParseCommandLine(int argc, const char *const *argv) {
	com_numConsoleLines = 0;
	// A new command line says nothing about what an earlier one dropped.
	com_droppedStartupCommands = false;
	if (argc <= 0 || argv == nullptr) {
		return;
	}

	// Once the array is full, the arguments of a dropped command must go too; otherwise they would
	// be appended to the last line kept. With 64 lines stored, a further "+map x" loses both
	// "+map" and "x".
	bool skipping = false;
	for (int i = 0; i < argc; i++) {
		const char *arg = argv[i] != nullptr ? argv[i] : "";
		if (arg[0] == '+') {
			if (com_numConsoleLines == MAX_CONSOLE_LINES) {
				com_droppedStartupCommands = true;
				skipping = true;
				continue;
			}
			skipping = false;
			kaCmdArgs &line = com_consoleLines[com_numConsoleLines++];
			line.ClearSensitive();
			line.AppendArg(arg + 1);
		} else if (skipping) {
			continue;
		} else if (com_numConsoleLines == 0) {
			// An argument ahead of the first "+" still opens a line, so "map x +set a 1" gives two
			// lines, "map x" and "set a 1".
			kaCmdArgs &line = com_consoleLines[com_numConsoleLines++];
			line.ClearSensitive();
			line.AppendArg(arg);
		} else {
			com_consoleLines[com_numConsoleLines - 1].AppendArg(arg);
		}
	}

	if (com_droppedStartupCommands) {
		common->Printf("^3WARNING: command line contains more than %d startup commands; extra commands were ignored\n",
		               MAX_CONSOLE_LINES);
	}
}

namespace {

void RemoveConsoleLine(int index) {
	for (int i = index; i < com_numConsoleLines - 1; i++) {
		com_consoleLines[i] = com_consoleLines[i + 1];
	}
	com_numConsoleLines--;
	// The copy left at the end is out of use, and may carry a private value.
	com_consoleLines[com_numConsoleLines].ClearSensitive();
}

} // namespace

void Com_StartupVariable(const char *match, bool once) {
	int i = 0;
	while (i < com_numConsoleLines) {
		const kaCmdArgs &line = com_consoleLines[i];
		// Only the lower-case spelling is applied here; the others run later as commands.
		if (line.Argc() < 2 || strcmp(line.Argv(0), "set") != 0 || line.Argv(1)[0] == '\0') {
			i++;
			continue;
		}
		if (match != nullptr && kaStr::Icmp(line.Argv(1), match) != 0) {
			i++;
			continue;
		}
		// Everything after the name forms the value: "+set name b c" gives "b c", and a bare "+set
		// name" sets the cvar to an empty string.
		const char *value = line.Argc() == 2 ? "" : line.Args(2, -1);
		cvarSystem->SetCVarString(line.Argv(1), value);
		kaCmdArgs::ClearArgsScratch();
		// A name the cvar system refused is refused once, not again at every later pass.
		if (once || !CVar_IsConfigSafeName(line.Argv(1))) {
			// The next line has moved into slot i, so i stays put; stepping on would skip that
			// line.
			RemoveConsoleLine(i);
			continue;
		}
		i++;
	}
}

bool Common_HasStartupVariable(const char *name) {
	if (name == nullptr || name[0] == '\0') {
		return false;
	}
	for (int i = 0; i < com_numConsoleLines; i++) {
		const kaCmdArgs &line = com_consoleLines[i];
		if (line.Argc() >= 2 && strcmp(line.Argv(0), "set") == 0 && kaStr::Icmp(line.Argv(1), name) == 0) {
			return true;
		}
	}
	return false;
}

bool Com_SafeMode() {
	for (int i = 0; i < com_numConsoleLines; i++) {
		kaCmdArgs &line = com_consoleLines[i];
		if (kaStr::Icmp(line.Argv(0), "safe") == 0 || kaStr::Icmp(line.Argv(0), "cvar_restart") == 0) {
			// The emptied line keeps its slot, and Com_AddStartupCommands passes over it for
			// having no arguments.
			line.Clear();
			return true;
		}
	}
	return false;
}

void Com_CheckToolMode() {
	static const char *const toolNames[] = {"renderbump", "editor", "editorExperimental", "guieditor",
	                                        "debugger", "dmap", "materialEditor"};
	for (int i = 0; i < com_numConsoleLines; i++) {
		const char *command = com_consoleLines[i].Argv(0);
		if (kaStr::Icmp(command, "guieditor") == 0) {
			com_editors |= EDITOR_GUI;
		} else if (kaStr::Icmp(command, "debugger") == 0) {
			com_editors |= EDITOR_DEBUGGER;
		} else if (kaStr::Icmp(command, "editor") == 0) {
			com_editors |= EDITOR_LEVEL;
		} else if (kaStr::Icmp(command, "materialEditor") == 0) {
			com_editors |= EDITOR_MATERIAL;
		}
		// renderbump, dmap and editorExperimental set no bit in com_editors but still turn
		// fullscreen off. The first tool line ends the search, so tools named on later lines set
		// no bits.
		for (const char *tool : toolNames) {
			if (kaStr::Icmp(command, tool) == 0) {
				// Tools share the desktop with their own windows.
				cvarSystem->SetCVarBool("r_fullscreen", false);
				return;
			}
		}
	}
}

bool Com_AddStartupCommands() {
	if (com_droppedStartupCommands) {
		common->Warning("command line contains more than %d startup commands; extra commands were ignored",
		                MAX_CONSOLE_LINES);
	}
	bool added = false;
	for (int i = 0; i < com_numConsoleLines; i++) {
		const kaCmdArgs &line = com_consoleLines[i];
		if (line.Argc() < 1) {
			continue;
		}
		// Com_StartupVariable gave read-only and init cvars these values already; run again as
		// commands after start-up they would only be refused.
		if (line.Argc() >= 2 && strcmp(line.Argv(0), "set") == 0) {
			const kaCVar *cvar = cvarSystem->Find(line.Argv(1));
			if (cvar != nullptr && (cvar->GetFlags() & (CVAR_ROM | CVAR_INIT)) != 0) {
				continue;
			}
		}
		cmdSystem->BufferCommandArgs(CMD_EXEC_APPEND, line);
		// The three-letter prefix also covers names such as "seta", so a command line of only set
		// commands returns false, while adding "+map x" makes it true.
		if (kaStr::Icmpn(line.Argv(0), "set", 3) != 0) {
			added = true;
		}
	}
	return added;
}

void Com_ClearCommandLine() {
	// All slots are wiped, not just the counted ones.
	for (kaCmdArgs &line : com_consoleLines) {
		line.ClearSensitive();
	}
	kaCmdArgs::ClearArgsScratch();
	com_numConsoleLines = 0;
}

int Com_GetNumStartupCommandLines() {
	return com_numConsoleLines;
}

const kaCmdArgs *Com_GetStartupCommandLine(int i) {
	if (i < 0 || i >= com_numConsoleLines) {
		return nullptr;
	}
	return &com_consoleLines[i];
}

void Com_InitSIMD() {
	kaSIMD::InitProcessor("vark", com_forceGenericSIMD.GetBool());
	com_forceGenericSIMD.ClearModified();
}
