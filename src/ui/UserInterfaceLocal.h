#pragma once

#include <cstdint>

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/UserInterface.h"

class kaParser;
class kaToken;
class kaWindow;
class kaWinVar;
class kaWinVec4;

/*
==============================================================
	kaUserInterfaceLocal: a legacy GUI, one desktop window tree over a state
	dictionary. This is the least form the window tree needs: the legacy user
	interface (Legacy UI I) replaces it with the loading, drawing, events and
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
	// Draws the cursor; the device context lands with window drawing (Legacy GUI III).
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

// Hooks of the legacy-GUI observer. Nothing records legacy GUIs yet, so they do nothing and
// UI_LegacyObservationActive is false.
inline bool UI_LegacyObservationActive(const kaWindow * /*window*/) { return false; }
inline void UI_LegacyObservationParse(const kaWindow * /*window*/, bool /*starting*/, bool /*result*/) {}
inline int UI_LegacyObservationTerm(const kaWindow * /*window*/, kaParser * /*parser*/, const kaToken * /*token*/,
	int /*tableIndex*/) {
	return 0;
}
inline void UI_LegacyObservationOp(const kaWindow * /*window*/, int /*termId*/, int /*opIndex*/,
	int /*resultRegister*/, int /*opKind*/, intptr_t /*a*/, intptr_t /*b*/) {}
inline void UI_LegacyObservationFixup(const kaWindow * /*window*/, int /*opIndex*/, const char * /*name*/,
	const kaWinVar * /*variable*/) {}
inline void UI_LegacyObservationResolved(const kaWindow * /*window*/, int /*opIndex*/, intptr_t /*a*/,
	intptr_t /*b*/) {}
inline void UI_LegacyObservationFixed(const kaWindow * /*window*/) {}
inline void UI_LegacyObservationDestroyed(const kaWindow * /*window*/) {}
inline void UI_LegacyObservationCache(const kaWindow * /*window*/, const float * /*cache*/) {}
inline void UI_LegacyObservationEvaluation(const kaWindow * /*window*/, const float * /*registers*/, int /*count*/,
	const kaWinVar * /*variable*/, float /*value*/) {}
