#pragma once

#include "lib/strings/Str.h"

class kaCmdArgs;

namespace velmor {

// Runs a content script's console text at once (a GUI's "consolecmd"). Menus bind keys, start maps
// and change the player's archived settings this way; what a mod has no business changing (the
// table in ScriptCommandPolicy.cpp) is refused with one warning naming the source.
void CmdSystem_ExecuteScriptText(const char *text, const char *source);

// The source of the script text running now, or null while the text is the player's or the
// engine's own.
const char *CmdSystem_ScriptSource();

// Whether a content script may not run the command; reason then says why
// ("fs_savepath is a file system setting"). command is false for a line that names no command,
// which sets or shows the cvar it names.
bool ScriptCommandRefused(const kaCmdArgs &args, bool command, kaStr &reason);

// Whether a GUI window bound to the cvar (a choice, slider or edit field) may only show it: the
// cvar is read-only, init-only or the file system's. Says so once, naming the GUI and the window.
bool ScriptCVarShownOnly(const char *name, const char *gui, const char *window);

} // namespace velmor
