#pragma once

#include <cstdio>

class kaCmdArgs;

typedef void (*cmdFunction_t)(const kaCmdArgs &args);
// Calls callback once for every complete candidate line ("argument 0, a space, the argument").
typedef void (*argCompletion_t)(const kaCmdArgs &args, void (*callback)(const char *s));

// Command flag bits: the category selects the listings; cheat and tool commands are refused in
// multiplayer unless cheats are on.
enum cmdFlags_t {
	CMD_FL_ALL = -1,
	CMD_FL_CHEAT = 1 << 0,
	CMD_FL_SYSTEM = 1 << 1,
	CMD_FL_RENDERER = 1 << 2,
	CMD_FL_SOUND = 1 << 3,
	CMD_FL_GAME = 1 << 4,
	CMD_FL_TOOL = 1 << 5
};

// How queued text runs.
enum cmdExecution_t : int {
	CMD_EXEC_NOW,    // runs at once, the buffer untouched
	CMD_EXEC_INSERT, // at the head of the buffer
	CMD_EXEC_APPEND  // at the tail of the buffer
};

/*
==============================================================
	kaCmdSystem: the console commands and the command buffer. The game
	module calls these slots through its import table, so their order is
	fixed.
==============================================================
*/
class kaCmdSystem {
public:
	virtual ~kaCmdSystem() {}

	virtual void Init() = 0;
	virtual void Shutdown() = 0;

	// Names compare with case here. A name added again with the same function is ignored; with
	// another function the first registration stays.
	virtual void AddCommand(const char *cmdName, cmdFunction_t function, int flags, const char *description,
	                        argCompletion_t argCompletion = nullptr) = 0;
	virtual void RemoveCommand(const char *cmdName) = 0;
	virtual void RemoveFlaggedCommands(int flags) = 0;

	virtual void CommandCompletion(void (*callback)(const char *s)) = 0;
	virtual void ArgCompletion(const char *cmdString, void (*callback)(const char *s)) = 0;

	virtual void BufferCommandText(cmdExecution_t exec, const char *text) = 0;
	virtual void ExecuteCommandBuffer() = 0;

	// The extensions follow stripFolder, ending with a null pointer. stripFolder is an int because
	// the parameter before "..." must not be one that promotes (a bool would make va_start undefined).
	virtual void ArgCompletion_FolderExtension(const kaCmdArgs &args, void (*callback)(const char *s),
	                                           const char *folder, int stripFolder, ...) = 0;
	virtual void ArgCompletion_DeclName(const kaCmdArgs &args, void (*callback)(const char *s), int type) = 0;

	// Queues arguments whose boundaries and quotes must survive (append or execute only).
	virtual void BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) = 0;

	virtual void SetupReloadEngine(const kaCmdArgs &args) = 0;
	virtual void SetupReloadGameModule(const kaCmdArgs &args) = 0;
	virtual bool PostReloadEngine() = 0;
	virtual void SetupReloadEngineMenu(const kaCmdArgs &args) = 0;

	// Shared argument completions.
	static void ArgCompletion_Boolean(const kaCmdArgs &args, void (*callback)(const char *s));
	template<int min, int max>
	static void ArgCompletion_Integer(const kaCmdArgs &args, void (*callback)(const char *s));
	template<const char **strings>
	static void ArgCompletion_String(const kaCmdArgs &args, void (*callback)(const char *s));
	// Names of the declarations of one type, through ArgCompletion_DeclName.
	template<int type>
	static void ArgCompletion_Decl(const kaCmdArgs &args, void (*callback)(const char *s));
	static void ArgCompletion_ConfigName(const kaCmdArgs &args, void (*callback)(const char *s));
	static void ArgCompletion_FileName(const kaCmdArgs &args, void (*callback)(const char *s));
	// Model files under "models/", the folder kept.
	static void ArgCompletion_ModelName(const kaCmdArgs &args, void (*callback)(const char *s));
	// Map names under "maps/", for the commands that load or compile a map.
	static void ArgCompletion_MapName(const kaCmdArgs &args, void (*callback)(const char *s));
};

extern kaCmdSystem *cmdSystem;

// Complete argument 1 with every registered cvar name (for "set", "toggle", "vstr" and the like).
void ArgCompletion_CvarName(const kaCmdArgs &args, void (*callback)(const char *s));
void ArgCompletion_VstrCvarName(const kaCmdArgs &args, void (*callback)(const char *s));

// Formats one candidate line "<argument 0> <completion>" for the template completions.
void CmdSystem_CompletionLine(const kaCmdArgs &args, const char *completion, void (*callback)(const char *s));

template<int min, int max>
void kaCmdSystem::ArgCompletion_Integer(const kaCmdArgs &args, void (*callback)(const char *s)) {
	char number[16];
	for (int i = min; i <= max; i++) {
		std::snprintf(number, sizeof(number), "%d", i);
		CmdSystem_CompletionLine(args, number, callback);
		if (i == max) {
			break; // max may be INT_MAX
		}
	}
}

template<const char **strings>
void kaCmdSystem::ArgCompletion_String(const kaCmdArgs &args, void (*callback)(const char *s)) {
	for (int i = 0; strings[i] != nullptr; i++) {
		CmdSystem_CompletionLine(args, strings[i], callback);
	}
}

template<int type>
void kaCmdSystem::ArgCompletion_Decl(const kaCmdArgs &args, void (*callback)(const char *s)) {
	cmdSystem->ArgCompletion_DeclName(args, callback, type);
}
