#pragma once

#include <cstdint>

#include "engine/cvars/CVarSystem.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/session/SessionLocal.h"

// A shown window whose clock only moves when asked and whose presentation clock moves a
// millisecond at every reading, so map changes and frames never wait on real time.
namespace scriptedPresentation {

inline int clockMsec = 1000;
inline double presentationTicks = 0.0;

inline int ScriptedClock() {
	return clockMsec;
}

inline void ScriptedSleep(int msec) {
	clockMsec += msec;
}

inline const presentationHost_t scriptedHost = {
    [] { return presentationTicks += 1.0; },
    [] { return 1000.0; },
    ScriptedClock,
    [](uint64_t) {},
    [](int) {},
    [] { return true; },
    [] { return 60.0f; },
    [] { return false; },
    [](uint64_t) {},
};

// A single-player session on the world given, whose map changes run on these clocks and never
// wait for a key or a frame.
inline void StartScriptedSinglePlayerSession(kaRenderWorld *world) {
	Session_OverrideMapChangeClock(ScriptedClock, ScriptedSleep);
	Common_SetPresentationHost(&scriptedHost);
	cvarSystem->SetCVarString("com_activeGameModule", "game_sp");
	cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
	cvarSystem->SetCVarInteger("ui_retained", 0);
	cvarSystem->SetCVarInteger("com_maxfps", 0);
	sessLocal.Clear();
	sessLocal.saveLoadStatus = 0;
	sessLocal.gameRenderWorld = world;
}

inline void StopScriptedSinglePlayerSession() {
	sessLocal.Clear();
	sessLocal.saveLoadStatus = 0;
	sessLocal.gameRenderWorld = nullptr;
	Session_OverrideMapChangeClock(nullptr, nullptr);
	Common_SetPresentationHost(nullptr);
}

} // namespace scriptedPresentation
