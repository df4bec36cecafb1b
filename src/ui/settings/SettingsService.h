#pragma once

// The settings service is not part of the server: start-up succeeds, no recovery is pending and
// configuration writes are never blocked, so its frame and shutdown have nothing to do.
inline void UI_SettingsFrame(bool) {}
inline void UI_SettingsShutdown() {}
