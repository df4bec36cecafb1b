#include "ConsoleSystems.h"

#include <cstdint>

#ifndef VELMOR_CONSOLE_SYSTEMS_WITHOUT_GTEST
#include <gtest/gtest.h>
#endif

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"

namespace {

kaCVar *const registeredChain = reinterpret_cast<kaCVar *>(~static_cast<uintptr_t>(0));

// The newest unregistered chain head seen. Declarations only ever prepend themselves, so it holds
// every older one; registering replaces the head with a marker, and many fixtures register into
// the shared system without keeping it.
kaCVar *knownHead = nullptr;

void RememberHead() {
	if (kaCVar::staticVars != registeredChain) {
		knownHead = kaCVar::staticVars;
	}
}

#ifndef VELMOR_CONSOLE_SYSTEMS_WITHOUT_GTEST
// Every static declaration exists once the program starts; none is registered yet.
class ChainHeadKeeper : public ::testing::EmptyTestEventListener {
	void OnTestProgramStart(const ::testing::UnitTest &) override { RememberHead(); }
	void OnTestStart(const ::testing::TestInfo &) override { RememberHead(); }
};

const bool keeperInstalled =
	(::testing::UnitTest::GetInstance()->listeners().Append(new ChainHeadKeeper), true);
#endif

// Gives the declarations back their own values and the chain its head, so that nothing points at
// records a shutdown frees.
void UnregisterStaticVars() {
	if (kaCVar::staticVars != registeredChain || knownHead == nullptr) {
		return;
	}
	for (kaCVar *cvar = knownHead; cvar != nullptr; cvar = cvar->GetNextStatic()) {
		cvar->SetInternalVar(cvar);
	}
	kaCVar::staticVars = knownHead;
}

} // namespace

ScopedConsoleSystems::ScopedConsoleSystems() : savedCVarSystem(kaLib::cvarSystem), savedStaticVars(nullptr) {
	RememberHead();
	// A test that used the shared systems without this object may have left records in them (static
	// declarations with value lists among them, which then refuse texts the test sets by name): every
	// test here starts from empty systems, whatever ran before it in the process.
	UnregisterStaticVars();
	savedStaticVars = kaCVar::staticVars;
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	cmdSystem->Init();
	cvarSystem->Init();
	kaLib::cvarSystem = cvarSystem;
}

ScopedConsoleSystems::~ScopedConsoleSystems() {
	const bool registered = kaCVar::staticVars == registeredChain;
	cvarSystem->Shutdown();
	cmdSystem->Shutdown();
	kaLib::cvarSystem = savedCVarSystem;
	kaCVar::staticVars = registered ? registeredChain : savedStaticVars;
	// The shutdown freed the records the declarations point at (registered here or by an earlier
	// fixture into the same system): each reads its own default again until the next test registers
	// the chain anew.
	UnregisterStaticVars();
}
