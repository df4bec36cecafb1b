#pragma once

#include "lib/containers/List.h"

class kaFile;
class kaParser;
class kaWindow;
class kaWinVar;

// One parameter of a script statement.
struct kaGSWinVar {
	kaWinVar *var = nullptr;
	bool own = false;
	kaWinVar *sourceVar = nullptr; // not owned
};

class kaGuiScriptList;
class kaVec4;

// The value of a transition's from or to operand, read at the time the transition starts.
bool GuiScript_ReadTransitionOperand(kaGSWinVar *parm, kaVec4 &out);

typedef void (*guiScriptHandler_t)(kaWindow *window, kaList<kaGSWinVar> *parms);

// One row of the command table.
struct scriptCommandDef_t {
	const char *name;
	guiScriptHandler_t handler;
	int minParms;
	int maxParms;
};

/*
==============================================================
	kaGuiScript: one statement of an event script, a command with its text
	parameters or an if-statement with its branches.

	The command table names the commands, their handlers and parameter
	counts; the fix-up binds parameters to window variables once the whole
	GUI is parsed.
==============================================================
*/
class kaGuiScript {
public:
	static const scriptCommandDef_t commandList[];
	static const int scriptCommandCount;

	kaGuiScript() = default;
	~kaGuiScript();
	kaGuiScript(const kaGuiScript &) = delete;
	kaGuiScript &operator=(const kaGuiScript &) = delete;

	// Reads one command and its parameters up to ";" or the block's "}".
	bool Parse(kaParser *src);
	// Binds the parameters to the window's variables once the whole GUI is parsed.
	void FixupParms(kaWindow *win);
	int Size() const;
	// Branch lists, condition register and owned parameters; context names the window in messages.
	void WriteToSaveGame(kaFile *savefile, const char *context);
	// Reads the record onto the parsed statement; a condition register that differs is an error.
	void ReadFromSaveGame(kaFile *savefile);

	int conditionReg = -1;
	kaGuiScriptList *ifList = nullptr;   // owned
	kaGuiScriptList *elseList = nullptr; // owned
	kaList<kaGSWinVar> parms;
	guiScriptHandler_t handler = nullptr;
	// The command table's row, or null for an if-statement and an unknown command.
	const scriptCommandDef_t *command = nullptr;

private:
	void ReplaceParm(int index, kaWinVar *var, bool own);
};

// The statements of one event, owned.
class kaGuiScriptList {
public:
	kaGuiScriptList();
	~kaGuiScriptList();
	kaGuiScriptList(const kaGuiScriptList &) = delete;
	kaGuiScriptList &operator=(const kaGuiScriptList &) = delete;

	void Append(kaGuiScript *gs) { list.Append(gs); }
	int Num() const { return list.Num(); }
	kaGuiScript *operator[](int index) const { return list[index]; }
	// Fixes up every statement and its branches.
	void FixupParms(kaWindow *win);
	int Size() const;
	void WriteToSaveGame(kaFile *savefile, const char *context);
	void ReadFromSaveGame(kaFile *savefile);
	// Runs the statements on win; stops when a statement destroys the list.
	void Execute(kaWindow *win);
	// True for a list that exists: a command can destroy the list that runs it.
	static bool IsValid(const kaGuiScriptList *list);

private:
	kaList<kaGuiScript *> list;
};
