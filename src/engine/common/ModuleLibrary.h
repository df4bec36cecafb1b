#pragma once

#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"

// A separately built module's own copy of the base library and of its cvar declarations. A module
// the loader keeps resident (thread-local clean-up) is found again with its chain already
// registered, so the chain's head is kept to register the declarations again on the next load.
class kaModuleLibrary {
public:
	void Start(kaSys *sys, kaCommon *common, kaCVarSystem *cvarSystem, kaFileSystem *fileSystem) {
		kaLib::sys = sys;
		kaLib::common = common;
		kaLib::cvarSystem = cvarSystem;
		kaLib::fileSystem = fileSystem;
		if (!started) {
			kaLib::Init();
			started = true;
		}
		// Declarations constructed while the module loaded wait on the module's own chain.
		if (cvars == nullptr) {
			cvars = kaCVar::staticVars;
			kaCVar::RegisterStaticVars();
		} else {
			for (kaCVar *cvar = cvars; cvar != nullptr; cvar = cvar->GetNextStatic()) {
				cvarSystem->Register(cvar);
			}
		}
	}

	// The last call before the engine unloads the module.
	void Stop() {
		if (started) {
			kaLib::ShutDown();
			started = false;
		}
	}

private:
	bool started = false;
	kaCVar *cvars = nullptr;
};
