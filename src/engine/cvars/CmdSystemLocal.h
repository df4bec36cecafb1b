#pragma once

#include "engine/cvars/CmdSystem.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"
#include "lib/text/CmdArgs.h"

// One registered command; the list is kept in most-recently-used order.
struct commandDef_s {
	commandDef_s *next;
	char *name;
	cmdFunction_t function;
	argCompletion_t argCompletion;
	int flags; // cmdFlags_t
	char *description;
};

/*
==============================================================
	kaCmdSystemLocal: the command table and the command buffer that the
	console, configuration files, bindings and other subsystems feed.
==============================================================
*/
class kaCmdSystemLocal : public kaCmdSystem {
public:
	static const int MAX_CMD_BUFFER = 0x10000;
	// Commands one ExecuteCommandBuffer call runs before it leaves the rest for the next call, so
	// text that keeps queueing itself ("exec" of itself, a self-calling "vstr") cannot hang a frame.
	static const int MAX_COMMANDS_PER_EXECUTE = 10000;
	// Configuration files running inside one another; deeper than this is a loop through names
	// that differ only in spelling.
	static const int MAX_EXEC_DEPTH = 64;

	// The text of one inserted piece still in the buffer; the last frame is the buffer's head.
	// A file's frame stays, emptied, until the command after its last one runs, so a file that
	// ends by exec-ing another still counts as running while that one does.
	struct execFrame_t {
		kaStr name; // the configuration file, empty for other inserted text
		int remaining;
	};

	// The queued text, its tokenized commands and the files it came from, held aside.
	struct heldCommands_t {
		kaStr text;
		kaList<kaCmdArgs> tokenized;
		kaList<execFrame_t> frames;
	};

	kaCmdSystemLocal();

	void Init() override;
	void Shutdown() override;

	void AddCommand(const char *cmdName, cmdFunction_t function, int flags, const char *description,
	                argCompletion_t argCompletion = nullptr) override;
	void RemoveCommand(const char *cmdName) override;
	void RemoveFlaggedCommands(int flags) override;

	void CommandCompletion(void (*callback)(const char *s)) override;
	void ArgCompletion(const char *cmdString, void (*callback)(const char *s)) override;

	void BufferCommandText(cmdExecution_t exec, const char *text) override;
	void ExecuteCommandBuffer() override;

	void ArgCompletion_FolderExtension(const kaCmdArgs &args, void (*callback)(const char *s), const char *folder,
	                                   int stripFolder, ...) override;
	void ArgCompletion_DeclName(const kaCmdArgs &args, void (*callback)(const char *s), int type) override;

	void BufferCommandArgs(cmdExecution_t exec, const kaCmdArgs &args) override;

	void SetupReloadEngine(const kaCmdArgs &args) override;
	void SetupReloadGameModule(const kaCmdArgs &args) override;
	bool PostReloadEngine() override;
	void SetupReloadEngineMenu(const kaCmdArgs &args) override;

	void ExecuteTokenizedString(const kaCmdArgs &args);
	// True, with its warning, when a content script runs a command it may not (ScriptCommandPolicy.h).
	static bool RefusedFromScript(const kaCmdArgs &args, bool command);
	void ExecuteCommandText(const char *text);
	// False when the text did not fit and was dropped.
	bool InsertCommandText(const char *text);
	bool AppendCommandText(const char *text);

	// A reload drains the buffer while the game side starts again; what was queued behind it
	// waits until the reload has ended, then runs before anything queued since.
	void HoldQueuedCommands(heldCommands_t &held);
	void ReleaseHeldCommands(heldCommands_t &held);

	// The raw text buffer, terminating byte included, and the tokenized queue with its unused
	// slots, for tests that look for leftovers of private text.
	const char *RawTextBuffer() const { return textBuf; }
	static int RawTextBufferSize() { return MAX_CMD_BUFFER + 1; }
	const kaList<kaCmdArgs> &TokenizedCommands() const { return tokenizedCmds; }
	int TextLength() const { return textLength; }
	// The content script whose console text runs now (ScriptCommandPolicy.h), else null.
	const char *scriptSource = nullptr;

	// Lowers the per-call command limit; fuzzing keeps each input's work small with it.
	void SetCommandsPerExecute(int limit) { commandsPerExecute = limit > 0 ? limit : MAX_COMMANDS_PER_EXECUTE; }

private:
	static void ListByFlags(const kaCmdArgs &args, int flags);
	static void List_f(const kaCmdArgs &args);
	static void SystemList_f(const kaCmdArgs &args);
	static void RendererList_f(const kaCmdArgs &args);
	static void SoundList_f(const kaCmdArgs &args);
	static void GameList_f(const kaCmdArgs &args);
	static void ToolList_f(const kaCmdArgs &args);
	static void Exec_f(const kaCmdArgs &args);
	static void Vstr_f(const kaCmdArgs &args);
	static void Echo_f(const kaCmdArgs &args);
	static void Parse_f(const kaCmdArgs &args);
	static void Wait_f(const kaCmdArgs &args);
	static void WaitMsec_f(const kaCmdArgs &args);

	void FreeCommand(commandDef_s *cmd);
	// Puts text before what is queued, with a line end after it when asked; false on overflow.
	bool InsertAtHead(const char *text, int len, bool newline);
	void ConsumeExecFrames(int used);
	bool IsExecRunning(const kaStr &name, int &depth) const;
	void PushTokenizedCommand(const kaCmdArgs &args);
	void WipeTokenizedCommands();

	commandDef_s *commands;
	int wait;
	int waitUntil;
	int textLength;
	char textBuf[MAX_CMD_BUFFER + 1];
	kaStr completionString;
	kaList<kaStr> completionParms;
	kaList<kaCmdArgs> tokenizedCmds;
	kaCmdArgs postReload;
	kaList<execFrame_t> execFrames;
	// Set when the per-call command cap was hit, until the buffer next drains, so it warns once.
	bool commandCapWarned;
	// Each overflow is reported once until the buffer drains.
	bool insertOverflowWarned;
	bool appendOverflowWarned;
	int commandsPerExecute;
};

extern kaCmdSystemLocal cmdSystemLocal;

// Holds what is queued for the lifetime of the object (see HoldQueuedCommands).
class kaHeldCommands {
public:
	kaHeldCommands() { cmdSystemLocal.HoldQueuedCommands(held); }
	~kaHeldCommands() { cmdSystemLocal.ReleaseHeldCommands(held); }
	kaHeldCommands(const kaHeldCommands &) = delete;
	kaHeldCommands &operator=(const kaHeldCommands &) = delete;

private:
	kaCmdSystemLocal::heldCommands_t held;
};
