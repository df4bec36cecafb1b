#pragma once

class kaCVar;

// Console variables; names are looked up without regard to case.
class kaCVarSystem {
public:
	virtual ~kaCVarSystem() = default;

	virtual kaCVar *Find(const char *name) = 0;
	// Empty (never null) when no such variable exists.
	virtual const char *GetCVarString(const char *name) const = 0;
	// False and 0 when no such variable exists.
	virtual bool GetCVarBool(const char *name) const = 0;
	virtual int GetCVarInteger(const char *name) const = 0;
};

extern kaCVarSystem *cvarSystem;
