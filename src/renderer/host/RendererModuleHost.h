#pragma once

// The renderer module host as far as the cvar code needs it. No renderer module is ever loaded
// yet, so there is no configuration to bring in step before a renderer cvar changes.
inline void R_RendererModule_SyncConfiguration() {}

// Boots the renderer module before the declarations start; no module is loaded yet.
inline void R_RendererModule_BootEarly() {}

// A renderer change chosen in the menus is carried out by the next engine reload. No module is
// loaded yet, so none is ever pending and there is nothing to retire.
inline bool R_RendererModule_SelectionReloadPending() { return false; }
inline bool R_RendererModule_FinishSelectionReload() { return true; }
