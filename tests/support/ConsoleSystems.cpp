#include "ConsoleSystems.h"

#include "engine/framework/CVarSystem.h"
#include "engine/framework/CmdSystem.h"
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
