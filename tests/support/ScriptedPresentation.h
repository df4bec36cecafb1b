#pragma once

#include <cstdint>

#include "engine/framework/PresentationFrame.h"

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

} // namespace scriptedPresentation
