#pragma once

#include "lib/containers/List.h"
// The HUD quad the game module builds lists of; its layout is part of the module interface.
#include "ui/hud/HudPrimitive.h"
// The application actions, session requests and text delivery of the GUIs the manager knows.
#include "ui/manager/ApplicationActions.h"

// The user-interface manager: the one object through which the engine, the renderer module and the
// game module find, share, reload and free user interfaces. The order of its virtual operations is
// part of both modules' import tables: never reorder, insert or remove one.
class kaUserInterface;
class kaListGUI;
class kaFile;

class kaUserInterfaceManager {
public:
	virtual ~kaUserInterfaceManager() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// Loads a GUI and keeps it until the next level load decides about it ("touchGui").
	virtual void Touch(const char *name) = 0;
	// Writes a "touchGui" line for every loaded GUI.
	virtual void WritePrecacheCommands(kaFile *f) = 0;
	virtual void SetSize(float width, float height) = 0;
	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	virtual bool DrawHudPrimitives(const char *name, const kaList<uiHudPrimitive_t> &primitives) = 0;
	// Reloads the GUIs whose files changed, or every one when all is set.
	virtual void Reload(bool all) = 0;
	virtual void ListGuis() const = 0;
	// The GUI file can be opened for reading.
	virtual bool CheckGui(const char *path) const = 0;
	// A new deferred GUI with no file yet; the caller owns it and gives it back with DeAlloc.
	virtual kaUserInterface *Alloc() const = 0;
	virtual void DeAlloc(kaUserInterface *gui) = 0;
	// A loaded GUI of the path to share, else a new one when autoLoad is set, else null.
	virtual kaUserInterface *FindGui(const char *path, bool autoLoad = false, bool needUnique = false,
	                                 bool forceNotUnique = false) = 0;
	virtual kaListGUI *AllocListGUI() const = 0;
	virtual void FreeListGUI(kaListGUI *list) = 0;
	// Runs the GUIs that think even when they are not drawn.
	virtual void RunAlwaysThinkGUIs(int time) = 0;
	virtual void RegisterIcon(const char *name, const char *material, int x, int y, int w, int h) = 0;
	virtual void BuildHudText(const char *text, float scale, float width, float height,
	                          kaList<uiHudPrimitive_t> &out) = 0;
	virtual void PrecacheHudPrimitives(const char *name) = 0;
	// The GUI of demo playback loaded from the path; no reference is counted.
	virtual kaUserInterface *FindDemoGui(const char *path) = 0;
};

// Reloads the loaded GUIs a level load needs fresh.
void UI_ReloadForLevelLoad();
// Runs the time events of a GUI the manager knows; nothing for any other pointer.
void UI_RunTimeEvents(kaUserInterface *gui, int time);

// Points at the manager from program load on in the programs; a module sets its own copy from its
// import table.
inline kaUserInterfaceManager *uiManager = nullptr;

// A screen of the engine's own menus that the game's data does not ship stays absent, so the
// session goes on without it, instead of loading the placeholder a missing GUI file gets.
inline kaUserInterface *UI_FindShippedGui(const char *path) {
	return uiManager != nullptr && uiManager->CheckGui(path) ? uiManager->FindGui(path, true, false, true) : nullptr;
}
