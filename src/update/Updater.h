#pragma once

// The updater is not part of the dedicated server: it never starts, runs or checks.
inline void Updater_Init() {}
inline void Updater_Frame() {}
inline void Updater_Check(bool) {}
