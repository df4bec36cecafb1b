#include "ConsoleSystems.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"

ScopedConsoleSystems::ScopedConsoleSystems()
	: savedCVarSystem(kaLib::cvarSystem), savedStaticVars(kaCVar::staticVars) {
	cmdSystem->Init();
	cvarSystem->Init();
	kaLib::cvarSystem = cvarSystem;
}

ScopedConsoleSystems::~ScopedConsoleSystems() {
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	kaLib::cvarSystem = savedCVarSystem;
	kaCVar::staticVars = savedStaticVars;
}
