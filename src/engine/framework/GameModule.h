#pragma once

#include <atomic>

// The game module's interface as far as shutdown reaches it, and the load-phase record that crash
// reports read. Until module loading is built no module is ever loaded: `game` stays null.
class kaGame {
public:
	virtual ~kaGame() {}
	virtual void Shutdown() = 0;
	// Runs after the declarations are gone.
	virtual void ShutdownAfterDecls() = 0;
};

inline kaGame *game = nullptr;

inline std::atomic<int> com_gameModuleLoadPhase{0};

// Phases above 10 are not phases: they store 0.
inline void Com_SetGameModuleLoadPhase(int phase) {
	com_gameModuleLoadPhase.store(phase >= 0 && phase <= 10 ? phase : 0);
}
inline int Com_GetGameModuleLoadPhase() {
	return com_gameModuleLoadPhase.load();
}

// Nothing is loaded, so unloading only walks the phase to its end and back to idle.
inline void UnloadGameDLL() {
	Com_SetGameModuleLoadPhase(10);
	Com_SetGameModuleLoadPhase(0);
}

// Module loading is not built yet: start-up loads nothing.
inline void LoadGameDLL() {}
