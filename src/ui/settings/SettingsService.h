#pragma once

#include <cstdint>

#include "lib/strings/Str.h"

// The settings service is not part of the server: start-up succeeds, no recovery is pending and
// configuration writes are never blocked, so its frame and shutdown have nothing to do.
// Start-up of the settings service; on failure errorText says why.
inline bool UI_SettingsStartup(kaStr &errorText) {
	errorText.Empty();
	return true;
}
inline void UI_SettingsFrame(bool) {}
// Never starting up and never holding a recovery here, so nothing waits on them.
inline bool UI_SettingsStartupActive() {
	return false;
}
inline bool UI_SettingsRecoveryPending() {
	return false;
}
// No settings transaction is ever recovered here, so configuration writes are never held back.
inline bool UI_SettingsBlocksConfigWrite() {
	return false;
}
inline void UI_SettingsShutdown() {}
// Brings the first display up while the service starts; it never starts here, so nothing is asked.
inline bool UI_SettingsInitializeDisplay(kaStr &errorText) {
	errorText.Empty();
	return true;
}

// Brackets one loading-screen frame for the settings service's display watch; nothing to watch
// here.
class UI_SettingsRenderFrame {
public:
	void Submitting() {}
	void Presented() {}
};

// Nothing of the settings service depends on the level yet.
inline void UI_SettingsLevelUnloaded() {}

// The committed light-grid preload choice and a fresh level-load token. No committed settings hold
// a preload decision here, so there is none to give and no token is taken.
inline bool UI_SettingsLevelLoadPolicy(bool & /*preload*/, uint64_t & /*token*/) {
	return false;
}
