#pragma once

// Sets a cvar for a scope and gives it back its value afterwards.

#include <string>

#include "engine/cvars/CVar.h"

class ScopedCVar {
public:
	ScopedCVar(kaCVar &cvar, const char *value) : var(cvar), saved(cvar.GetString()) { var.SetString(value); }
	~ScopedCVar() { var.SetString(saved.c_str()); }
	ScopedCVar(const ScopedCVar &) = delete;
	ScopedCVar &operator=(const ScopedCVar &) = delete;

private:
	kaCVar &var;
	std::string saved;
};
