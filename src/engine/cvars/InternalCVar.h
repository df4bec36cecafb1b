#pragma once

#include "engine/cvars/CVar.h"
#include "lib/strings/Str.h"

/*
==============================================================
	kaInternalCVar: the registered record of one cvar name. It owns the
	texts that the kaCVar part points into; declarations of the same name
	read and write through it.
==============================================================
*/
class kaInternalCVar : public kaCVar {
public:
	// A cvar set by name that nobody declared.
	kaInternalCVar(const char *newName, const char *newValue, int newFlags);
	// The first declaration of a name.
	explicit kaInternalCVar(const kaCVar *cvar);
	~kaInternalCVar() override;

	kaInternalCVar(const kaInternalCVar &) = delete;
	kaInternalCVar &operator=(const kaInternalCVar &) = delete;

	// One Mem_Alloc block: the pointer array (null-terminated) followed by the texts.
	static const char **CopyValueStrings(const char **strings);

	// Merges a further declaration of this name.
	void Update(const kaCVar *cvar);
	// Derives the integer and float values, normalising the text.
	void UpdateValue();
	void UpdateCheat();
	// The one path by which a value changes; null means the reset value.
	void Set(const char *newValue, bool force, bool fromServer);
	void Reset();

	const char *GetResetString() const { return resetString.c_str(); }
	bool IsPrivate() const { return (flags & CVAR_PRIVATE) != 0; }
	void SetValueCompletion(argCompletion_t completion) { valueCompletion = completion; }

	// "%f" without trailing zeros and then without a trailing point: 0.5 gives "0.5", 2.0 gives "2".
	static kaStr FormatFloat(float value);
	// strtod rounded to single precision; beyond the float range it is an infinity.
	static float ParseFloat(const char *text);
	// Truncation toward zero, saturating; NaN gives 0.
	static int TruncateFloat(float value);

	void InternalSetString(const char *newValue) override;
	virtual void InternalServerSetString(const char *newValue);
	void InternalSetBool(const bool newValue) override;
	void InternalSetInteger(const int newValue) override;
	void InternalSetFloat(const float newValue) override;

	// Whether the value came from a "set" while the configuration files ran (and nothing changed it
	// since): a declaration made afterwards then finds it already saved.
	bool setByConfiguration = false;

private:
	kaStr nameString;
	kaStr resetString;
	kaStr valueString;
	kaStr descriptionString;

	// Replaces the value text from UpdateValue and re-points value at it.
	void Rewrite(const char *text);
	// False, with the message a refused set prints, when the text is no value of this cvar's type;
	// kept is the value the message says stays.
	bool AcceptsValue(const char *newValue, const char *kept) const;
	void FreeValueStrings();

	friend class kaCVarSystemLocal;
};

// Assigns text (null as the empty text) to string. With wipe set, the old contents and the
// temporary copy are zeroed before their memory can be released or reused.
void CVar_AssignString(kaStr &string, const char *text, bool wipe);
