#pragma once

// The capability code reads the renderer's variables by name: a variable no unit declares reads
// as empty text and 0, which is each one's conservative value.

#include "engine/cvars/CVarSystem.h"

inline const char *R_CapsCVarString(const char *name) {
	if (cvarSystem == nullptr) {
		return "";
	}
	const char *value = cvarSystem->GetCVarString(name);
	return value != nullptr ? value : "";
}

inline int R_CapsCVarInteger(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(name) : 0;
}
