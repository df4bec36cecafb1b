#pragma once

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/UserInterface.h"

class kaWindow;
class kaWinVec4;

/*
==============================================================
	kaUserInterfaceLocal: a legacy GUI, one desktop window tree over a state
	dictionary. This is the least form the window tree needs: the legacy user
	interface replaces it with the loading, drawing, events and
	save stream of the whole interface.
==============================================================
*/
class kaUserInterfaceLocal : public kaUserInterface {
public:
	kaUserInterfaceLocal();
	~kaUserInterfaceLocal() override;

	kaUserInterfaceLocal(const kaUserInterfaceLocal &) = delete;
	kaUserInterfaceLocal &operator=(const kaUserInterfaceLocal &) = delete;

	void SetStateString(const char *key, const char *value) override;
	void SetStateInt(const char *key, int value) override;
	void SetStateBool(const char *key, bool value) override;
	void SetStateFloat(const char *key, float value) override;
	float GetStateFloat(const char *key, const char *defaultValue = "0") const override;
	void StateChanged(int time, bool redraw = false) override;
	// Runs the named event over the whole tree.
	void HandleNamedEvent(const char *name) override;
	const char *Name() const override { return source.c_str(); }
	const kaDict &State() const override { return state; }
	void DeleteStateVar(const char *key) override { state.Delete(key); }
	bool IsInteractive() const override { return interactive; }
	float CursorX() override { return cursorX; }
	float CursorY() override { return cursorY; }

	// The target of "gui::" bindings.
	kaDict &State() { return state; }
	const char *GetSourceFile() const { return source.c_str(); }
	void SetSourceFile(const char *path) { source = path; }
	bool Active() const { return active; }
	void SetActive(bool set) { active = set; }
	void SetInteractive(bool set) { interactive = set; }
	void SetCursor(float x, float y) {
		cursorX = x;
		cursorY = y;
	}

	// The interface owns its desktop: setting one deletes the one before and marks the new one.
	kaWindow *GetDesktop() const { return desktop; }
	void SetDesktop(kaWindow *win);

	int GetTime() const { return time; }
	void SetTime(int ms) { time = ms; }
	kaStr &GetPendingCmd() { return pendingCmd; }
	kaStr &GetReturnCmd() { return returnCmd; }
	bool NavigationMode() const { return navigationMode; }
	void SetNavigationMode(bool set) { navigationMode = set; }

	kaWinVec4 *GetLightColorVar() const { return lightColor; }
	void SetLightColorVar(kaWinVec4 *var) { lightColor = var; }
	// The light colour, or zero when no variable is set.
	kaVec4 GetLightColor() const;

	// Copies the HUD edges (left, top, right, bottom) a HUD layout published; none publishes any
	// until the HUD lands, so it is false and leaves the edges.
	bool LegacyEdges(float * /*edges*/) const { return false; }
	// Draws the cursor; the device context lands with window drawing.
	void DrawCursor() {}

private:
	kaWindow *desktop;
	kaDict state;
	kaStr source;
	int time;
	kaStr pendingCmd;
	kaStr returnCmd;
	bool active;
	bool interactive;
	bool navigationMode;
	float cursorX;
	float cursorY;
	kaWinVec4 *lightColor;
};
