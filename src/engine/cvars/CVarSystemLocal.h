#pragma once

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/InternalCVar.h"
#include "lib/dict/Dict.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"

class kaCmdArgs;

/*
==============================================================
	kaCVarSystemLocal: the one cvar system, localCVarSystem. Records are
	kept in registration order; the hash index maps name hashes to list
	positions.
==============================================================
*/
class kaCVarSystemLocal : public kaCVarSystem {
public:
	kaCVarSystemLocal();
	~kaCVarSystemLocal() override;

	void Init() override;
	void Shutdown() override;
	bool IsInitialized() const override { return initialized; }

	void Register(kaCVar *cvar) override;
	kaCVar *Find(const char *name) override;

	void SetCVarString(const char *name, const char *value, int flags = 0) override;
	void SetCVarBool(const char *name, const bool value, int flags = 0) override;
	void SetCVarInteger(const char *name, const int value, int flags = 0) override;
	void SetCVarFloat(const char *name, const float value, int flags = 0) override;

	const char *GetCVarString(const char *name) const override;
	bool GetCVarBool(const char *name) const override;
	int GetCVarInteger(const char *name) const override;
	float GetCVarFloat(const char *name) const override;

	bool Command(const kaCmdArgs &args) override;

	void CommandCompletion(void (*callback)(const char *s)) override;
	void ArgCompletion(const char *cmdString, void (*callback)(const char *s)) override;

	void SetModifiedFlags(int flags) override { modifiedFlags |= flags; }
	int GetModifiedFlags() const override { return modifiedFlags; }
	void ClearModifiedFlags(int flags) override { modifiedFlags &= ~flags; }

	void ResetFlaggedVariables(int flags) override;
	void RemoveFlaggedAutoCompletion(int flags) override;
	void WriteFlaggedVariables(int flags, const char *setCmd, kaFile *f) const override;

	const kaDict *MoveCVarsToDict(int flags) const override;
	void SetCVarsFromDict(const kaDict &dict) override;
	bool SetCVarsFromDictByFlags(const kaDict &dict, int authority) override;

	bool CommandContainsPrivateCVar(const char *text) override;

	kaInternalCVar *FindInternal(const char *name) const;
	int NumCVars() const { return cvars.Num(); }
	kaInternalCVar *GetCVar(int index) const { return cvars[index]; }

	static int NameHash(const char *name);
	// Argument 0 with one leading '/' or '\\' skipped, as the console accepts "/name".
	static const char *CommandName(const char *arg);

	// Lays text out in a column of the given width; each break becomes indent.
	static void CreateColumn(const char *text, int columnWidth, const char *indent, kaStr &string);

	// Opened (nested) while the engine runs the configuration files at its start and at a reload:
	// only then may the set commands give archived read-only and init cvars their saved values.
	void BeginSavedValues() { savedValuesDepth++; }
	void EndSavedValues() { savedValuesDepth--; }

private:
	bool initialized;
	int savedValuesDepth = 0;
	kaList<kaInternalCVar *> cvars;
	kaHashIndex cvarHash;
	int modifiedFlags;

	// Refilled by every MoveCVarsToDict.
	static kaDict moveCVarsToDict;

	void SetInternal(const char *name, const char *value, int flags);

	static void Toggle_f(const kaCmdArgs &args);
	static void Set_f(const kaCmdArgs &args);
	static void SetS_f(const kaCmdArgs &args);
	static void SetU_f(const kaCmdArgs &args);
	static void SetT_f(const kaCmdArgs &args);
	static void SetA_f(const kaCmdArgs &args);
	static void Reset_f(const kaCmdArgs &args);
	static void List_f(const kaCmdArgs &args);
	static void Restart_f(const kaCmdArgs &args);
	static void ListByFlags(const kaCmdArgs &args, cvarFlags_t flags);
	// "set" and its sisters: sets, then ORs extra flags in directly.
	static void SetWithFlags(const kaCmdArgs &args, unsigned int extraFlags);
	// Whether a set command may still write a read-only or init cvar: only an archived one, while
	// the configuration files run (BeginSavedValues).
	static bool RestoresSavedValue(const kaInternalCVar *cvar);
};

extern kaCVarSystemLocal localCVarSystem;

// Holds the saved-values window open for its lifetime.
class kaCVarSavedValues {
public:
	kaCVarSavedValues() { localCVarSystem.BeginSavedValues(); }
	~kaCVarSavedValues() { localCVarSystem.EndSavedValues(); }
	kaCVarSavedValues(const kaCVarSavedValues &) = delete;
	kaCVarSavedValues &operator=(const kaCVarSavedValues &) = delete;
};

// Whether a name can stand unquoted in a configuration line and read back as itself: no blank,
// control byte, double quote, ';' or comment opener that would end it or start another command.
bool CVar_IsConfigSafeName(const char *name);
