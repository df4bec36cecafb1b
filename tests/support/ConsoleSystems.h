#pragma once

#include "engine/cvars/CVar.h"

class kaCVarSystem;

// Starts the real command and cvar systems for the life of the object and points kaLib at them;
// shuts them down and restores the previous state afterwards. Static declarations are not
// registered unless the test calls kaCVar::RegisterStaticVars itself; the chain head is restored.
//
//   ScopedConsoleSystems console;
//   cvarSystem->SetCVarString("com_binaryWrite", "2");
class ScopedConsoleSystems {
public:
	ScopedConsoleSystems();
	~ScopedConsoleSystems();
	ScopedConsoleSystems(const ScopedConsoleSystems &) = delete;
	ScopedConsoleSystems &operator=(const ScopedConsoleSystems &) = delete;

private:
	kaCVarSystem *savedCVarSystem;
	kaCVar *savedStaticVars;
};
