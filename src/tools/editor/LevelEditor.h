#pragma once

// The level editor's entry points the common object calls. Until the editor is built it never
// runs: its frame and shutdown do nothing and its user interface is never up.
inline void LevelEditor_Frame() {}
inline void LevelEditor_Shutdown() {}
inline bool LevelEditor_UIIsActive() { return false; }
// The editor registers no commands until it exists.
inline void LevelEditor_InitCommands() {}
