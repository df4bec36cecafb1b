#pragma once

#include "engine/cvars/CVar.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaCmdArgs;
class kaDict;
class kaFile;
class kaStr;

/*
==============================================================
	kaCVarSystem: owns the registered console variables. Names compare
	without case; the first registration decides the stored spelling.
	The game module calls these slots through its import table, so their
	order is fixed.
==============================================================
*/
class kaCVarSystem {
public:
	virtual ~kaCVarSystem() {}

	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual bool IsInitialized() const = 0;

	// Registers a declaration, merging it into an existing record of the same name.
	virtual void Register(kaCVar *cvar) = 0;
	virtual kaCVar *Find(const char *name) = 0;

	// Forced sets; an unknown name creates a record. flags are ORed into the record.
	virtual void SetCVarString(const char *name, const char *value, int flags = 0) = 0;
	virtual void SetCVarBool(const char *name, const bool value, int flags = 0) = 0;
	virtual void SetCVarInteger(const char *name, const int value, int flags = 0) = 0;
	virtual void SetCVarFloat(const char *name, const float value, int flags = 0) = 0;

	// "" (never null), false and 0 for an unknown name.
	virtual const char *GetCVarString(const char *name) const = 0;
	virtual bool GetCVarBool(const char *name) const = 0;
	virtual int GetCVarInteger(const char *name) const = 0;
	virtual float GetCVarFloat(const char *name) const = 0;

	// Shows or sets the cvar named by argument 0; false when there is none.
	virtual bool Command(const kaCmdArgs &args) = 0;

	virtual void CommandCompletion(void (*callback)(const char *s)) = 0;
	virtual void ArgCompletion(const char *cmdString, void (*callback)(const char *s)) = 0;

	virtual void SetModifiedFlags(int flags) = 0;
	virtual int GetModifiedFlags() const = 0;
	virtual void ClearModifiedFlags(int flags) = 0;

	virtual void ResetFlaggedVariables(int flags) = 0;
	virtual void RemoveFlaggedAutoCompletion(int flags) = 0;
	// One "<setCmd> name \"value\"" line per matching cvar; private cvars are never written.
	virtual void WriteFlaggedVariables(int flags, const char *setCmd, kaFile *f) const = 0;

	// One shared dictionary, refilled by every call: copy it before the next.
	virtual const kaDict *MoveCVarsToDict(int flags) const = 0;
	virtual void SetCVarsFromDict(const kaDict &dict) = 0;
	// authority is exactly one of the user info, server info and network sync bits.
	virtual bool SetCVarsFromDictByFlags(const kaDict &dict, int authority) = 0;

	// Whether a command line names a private cvar, so it must be wiped and kept out of history.
	virtual bool CommandContainsPrivateCVar(const char *text) = 0;
};

extern kaCVarSystem *cvarSystem;

// A record's default value; false for an unknown or private cvar, leaving out untouched.
bool CVar_ReadDefault(const char *name, kaStr &out);

// Text made safe to write between the double quotes of a configuration line, which is run as
// commands at the next start: the tokeniser has no escapes, so a double quote becomes an
// apostrophe and a line break a blank, and the value can never end its quotes or its line.
kaStr CVar_ConfigSafeText(const char *text);

/*
	Saves every record's completion function so that functions pointing into a module can be
	taken back out before the module is unloaded.
*/
class kaCVarCompletionSnapshot {
public:
	kaCVarCompletionSnapshot();

	void Capture();
	// Number of records whose completion function was put back.
	int Restore();
	void Clear();

private:
	struct entry_t {
		const kaCVar *cvar;
		argCompletion_t completion;
	};
	kaList<entry_t> entries;
	kaHashIndex entryHash;
	bool captured;
};

namespace kaPrivateCommand {
// token occurs in text, ASCII case folded, with no word character ([A-Za-z0-9._]) on either side.
bool ContainsBoundedCaseInsensitiveToken(const char *text, const char *token);
} // namespace kaPrivateCommand
