#include "engine/cvars/ScriptCommandPolicy.h"

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "lib/text/CmdArgs.h"

namespace velmor {

namespace {

enum scriptCheck_t {
	CHECK_CVAR_ARGUMENT, // the cvar named by argument 1 must be one a script may change
	CHECK_CONFIG_NAME,   // argument 1 must name one of the game's configuration files
	CHECK_REFUSED        // never from a script
};

struct scriptRule_t {
	const char *command;
	scriptCheck_t check;
	const char *reason; // for CHECK_REFUSED
};

// What a GUI script may not run. Typing a cvar's name with a value follows the same cvar rule as
// "set" (see CVarRefused); every command not listed here runs.
const scriptRule_t scriptRules[] = {
	{"set", CHECK_CVAR_ARGUMENT, nullptr},
	{"seta", CHECK_CVAR_ARGUMENT, nullptr},
	{"sets", CHECK_CVAR_ARGUMENT, nullptr},
	{"setu", CHECK_CVAR_ARGUMENT, nullptr},
	{"sett", CHECK_CVAR_ARGUMENT, nullptr},
	{"toggle", CHECK_CVAR_ARGUMENT, nullptr},
	{"reset", CHECK_CVAR_ARGUMENT, nullptr},
	{"exec", CHECK_CONFIG_NAME, nullptr},
	{"writeConfig", CHECK_CONFIG_NAME, nullptr},
	// The text it queues would run later, past these checks.
	{"vstr", CHECK_REFUSED, "vstr runs a cvar's text outside the script's checks"},
	{"campaignRemount", CHECK_REFUSED, "it remounts the file system"},
	{"reloadEngine", CHECK_REFUSED, "it restarts the file system"},
	{"reloadGameModule", CHECK_REFUSED, "it remounts the game module"},
};

// Read-only, init and cheat cvars and the file system's own settings (its roots, game folders and
// mounts, whether declared or not) are the engine's or the player's, not a mod's.
bool CVarRefused(const char *name, bool cheats, kaStr &reason) {
	if (kaStr::Icmpn(name, "fs_", 3) == 0) {
		reason = va("%s is a file system setting", name);
		return true;
	}
	const kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
	if (cvar == nullptr) {
		return false;
	}
	const int flags = cvar->GetFlags();
	if ((flags & CVAR_ROM) != 0) {
		reason = va("%s is read only", cvar->GetName());
	} else if ((flags & CVAR_INIT) != 0) {
		reason = va("%s is write protected", cvar->GetName());
	} else if (cheats && (flags & CVAR_CHEAT) != 0 && (flags & CVAR_STATIC) != 0) {
		// A name a script made up by setting it carries the cheat bit too; only declared ones are
		// cheat settings.
		reason = va("%s is a cheat setting", cvar->GetName());
	} else {
		return false;
	}
	return true;
}

// A file at the top of the game folder with the .cfg extension (the name as the command completes
// it): no folder, no climbing out, no absolute path.
bool IsConfigName(const char *command, const char *name, kaStr &reason) {
	kaStr file(name);
	if (kaStr::Icmp(command, "exec") == 0) {
		file.DefaultFileExtension(".cfg");
	} else if (file.Find('.') < 0) {
		file += ".cfg";
	}
	const bool plain = !file.IsEmpty() && file[0] != '.' && file.Find('/') < 0 && file.Find('\\') < 0 &&
	                   file.Find(':') < 0 && file.Icmp(".cfg") != 0 && kaStr::CheckExtension(file.c_str(), ".cfg");
	if (!plain) {
		reason = va("%s is not one of the game's configuration files", name);
	}
	return plain;
}

} // namespace

const char *CmdSystem_ScriptSource() {
	return cmdSystemLocal.scriptSource;
}

void CmdSystem_ExecuteScriptText(const char *text, const char *source) {
	if (text == nullptr) {
		return;
	}
	// A copy: the text may reload or free the GUI that named it. A script that runs a script (a
	// command that draws a GUI) keeps the outer source.
	const kaStr name(source != nullptr ? source : "<null>");
	const char *&current = cmdSystemLocal.scriptSource;
	const char *outer = current;
	current = outer != nullptr ? outer : name.c_str();
	try {
		cmdSystemLocal.BufferCommandText(CMD_EXEC_NOW, text);
	} catch (...) {
		current = outer;
		throw;
	}
	current = outer;
}

bool ScriptCVarShownOnly(const char *name, const char *gui, const char *window) {
	kaStr reason;
	// A menu's own choices (the skill a new game starts with) are often cvars the cheat rule
	// marks; what protects the roots and the engine's fixed values is refused here too.
	if (name == nullptr || !CVarRefused(name, false, reason)) {
		return false;
	}
	common->Warning("GUI %s window %s may not change cvar %s: %s; it only shows it", gui != nullptr ? gui : "<null>",
	                window != nullptr ? window : "<null>", name, reason.c_str());
	return true;
}

bool ScriptCommandRefused(const kaCmdArgs &args, bool command, kaStr &reason) {
	const char *name = args.Argv(0);
	if ((name[0] == '/' || name[0] == '\\') && name[1] != '\0') {
		name++;
	}
	if (!command) {
		return args.Argc() > 1 && CVarRefused(name, true, reason);
	}
	for (const scriptRule_t &rule : scriptRules) {
		if (kaStr::Icmp(name, rule.command) != 0) {
			continue;
		}
		switch (rule.check) {
		case CHECK_CVAR_ARGUMENT:
			return args.Argc() > 1 && CVarRefused(args.Argv(1), true, reason);
		case CHECK_CONFIG_NAME:
			return args.Argc() > 1 && !IsConfigName(name, args.Argv(1), reason);
		case CHECK_REFUSED:
			reason = rule.reason;
			return true;
		}
	}
	return false;
}

} // namespace velmor
