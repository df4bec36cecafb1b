#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cvars/CmdSystem.h"

// Flag bits of a console variable. Bits 0..2 give the type; none of them set means a string.
enum cvarFlags_t : unsigned int {
	CVAR_ALL = 0xFFFFFFFFu,
	CVAR_BOOL = 0x1,
	CVAR_INTEGER = 0x2,
	CVAR_FLOAT = 0x4,
	CVAR_SYSTEM = 0x8,
	CVAR_RENDERER = 0x10,
	CVAR_SOUND = 0x20,
	CVAR_GUI = 0x40,
	CVAR_GAME = 0x80,
	CVAR_TOOL = 0x100,
	CVAR_USERINFO = 0x200,
	CVAR_SERVERINFO = 0x400,
	CVAR_NETWORKSYNC = 0x800,
	CVAR_STATIC = 0x1000,
	CVAR_CHEAT = 0x2000,
	CVAR_NOCHEAT = 0x4000,
	CVAR_INIT = 0x8000,
	CVAR_ROM = 0x10000,
	CVAR_ARCHIVE = 0x20000,
	CVAR_MODIFIED = 0x40000,
	CVAR_CASE_SENSITIVE = 0x200000,
	CVAR_PRIVATE = 0x2000000
};

class kaCVarSystem;

/*
==============================================================
	kaCVar: a console variable declared by code, usually with static storage.

	Before start-up registers the static chain, a declaration only links
	itself in; afterwards every read and write goes through the registered
	record (internalVar). The game module is built apart and passes these
	objects across, so the field order and the virtual slots are fixed.
==============================================================
*/
class kaCVar {
public:
	kaCVar(const char *name, const char *value, int flags, const char *description,
	       argCompletion_t valueCompletion = nullptr);
	kaCVar(const char *name, const char *value, int flags, const char *description, float valueMin, float valueMax,
	       argCompletion_t valueCompletion = nullptr);
	kaCVar(const char *name, const char *value, int flags, const char *description, const char **valueStrings,
	       argCompletion_t valueCompletion = nullptr);

	virtual ~kaCVar() {}

	const char *GetName() const { return internalVar->name; }
	int GetFlags() const { return static_cast<int>(internalVar->flags); }
	const char *GetDescription() const { return internalVar->description; }
	float GetMinValue() const { return internalVar->valueMin; }
	float GetMaxValue() const { return internalVar->valueMax; }
	const char **GetValueStrings() const { return internalVar->valueStrings; }
	argCompletion_t GetValueCompletion() const { return internalVar->valueCompletion; }

	bool IsModified() const { return (internalVar->flags & CVAR_MODIFIED) != 0; }
	void SetModified() { internalVar->flags |= CVAR_MODIFIED; }
	void ClearModified() { internalVar->flags &= ~static_cast<unsigned int>(CVAR_MODIFIED); }

	const char *GetString() const { return internalVar->value; }
	bool GetBool() const { return internalVar->integerValue != 0; }
	int GetInteger() const { return internalVar->integerValue; }
	float GetFloat() const { return internalVar->floatValue; }

	// Forced sets: the read-only and init flags stop only what the user types.
	void SetString(const char *value) { internalVar->InternalSetString(value); }
	void SetBool(const bool value) { internalVar->InternalSetBool(value); }
	void SetInteger(const int value) { internalVar->InternalSetInteger(value); }
	void SetFloat(const float value) { internalVar->InternalSetFloat(value); }

	void SetInternalVar(kaCVar *cvar) { internalVar = cvar; }

	// Registers every declaration constructed so far; later ones register in their constructor.
	static void RegisterStaticVars();

	// The static chain; the all-ones pointer once RegisterStaticVars has run.
	static kaCVar *staticVars;
	// The declaration constructed before this one, so a kept chain head can be walked again.
	kaCVar *GetNextStatic() const { return next; }

protected:
	const char *name;
	const char *value;
	const char *description;
	unsigned int flags;
	float valueMin;
	float valueMax;
	const char **valueStrings;
	argCompletion_t valueCompletion;
	int integerValue;
	float floatValue;
	kaCVar *internalVar;
	kaCVar *next;

	// For records, which are built by the cvar system.
	kaCVar() = default;

	void Init(const char *name, const char *value, int flags, const char *description, float valueMin,
	          float valueMax, const char **valueStrings, argCompletion_t valueCompletion);

	// A declaration that never registered has nowhere to store a value.
	virtual void InternalSetString(const char *) {}
	virtual void InternalSetBool(const bool) {}
	virtual void InternalSetInteger(const int) {}
	virtual void InternalSetFloat(const float) {}

	friend class kaInternalCVar;
	friend class kaCVarSystemLocal;
};

namespace velmor {

/*
	Records, on the installing thread only, which of a list of cvar names were assigned while the
	capture is alive (a set to the same value counts). Captures nest.
*/
class CVarAssignmentCapture {
public:
	CVarAssignmentCapture(const char *const *names, unsigned char *seen, size_t count);
	~CVarAssignmentCapture();
	CVarAssignmentCapture(const CVarAssignmentCapture &) = delete;
	CVarAssignmentCapture &operator=(const CVarAssignmentCapture &) = delete;

	// Marks name in every active capture of this thread.
	static void Mark(const char *name);

	static thread_local CVarAssignmentCapture *active_;

private:
	CVarAssignmentCapture *next_;
	const char *const *names_;
	unsigned char *seen_;
	size_t count_;
};

} // namespace velmor
