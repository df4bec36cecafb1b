#pragma once

// Sets a cvar by name for a scope (a self-test's settings) and gives it its earlier value back on
// every way out. By name, so the renderer module reaches the engine's cvars too.

#include "engine/cvars/CVarSystem.h"
#include "lib/strings/Str.h"

class kaCVarScope {
public:
	kaCVarScope(const char *name, const char *value) : name(name) {
		if (cvarSystem != nullptr) {
			saved = cvarSystem->GetCVarString(name);
			cvarSystem->SetCVarString(name, value);
		}
	}
	~kaCVarScope() {
		if (cvarSystem != nullptr) {
			cvarSystem->SetCVarString(name.c_str(), saved.c_str());
		}
	}
	kaCVarScope(const kaCVarScope &) = delete;
	kaCVarScope &operator=(const kaCVarScope &) = delete;

private:
	kaStr name;
	kaStr saved;
};
