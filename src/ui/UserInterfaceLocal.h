#pragma once

// Stand-in for the legacy user interface until the managers' own lands: it keeps the state
// dictionary, the flags and the cursor, reads the script into its window tree, and loads as the
// manager needs for its registry and level loads (the desktop's menu flag included). It owns the
// window tree's desktop, runs its time line, draws it through the manager's device context and
// hands it events, moving its cursor by the mouse deltas.

#include <string>

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/manager/UserInterfaceManaged.h"

class kaCVar;
class kaDeviceContext;
class kaLexer;
class kaWindow;
class kaWinVec4;

// The HUD layout the legacy HUD files are drawn with.
extern kaCVar ui_hudLayout;

class kaUserInterfaceLocal : public kaUserInterfaceManaged {
public:
	explicit kaUserInterfaceLocal(bool managed = true);
	~kaUserInterfaceLocal() override;

	const char *Name() const override { return source.c_str(); }
	const char *Comment() const override { return ""; }
	bool IsInteractive() const override { return interactive; }
	void SetInteractive(bool value) override {
		interactive = value;
		interactiveOverride = true;
	}
	bool IsUniqued() const override { return uniqued; }
	void SetUniqued(bool value) override { uniqued = value; }
	bool InitFromFile(const char *path, bool rebuild = true, bool cache = true) override;
	const char *HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals = nullptr) override;
	// Runs the named event over the whole tree.
	void HandleNamedEvent(const char *name) override;
	void Redraw(int time, bool screen) override;
	void DrawCursor() override;
	const kaDict &State() const override { return state; }
	void DeleteStateVar(const char *name) override { state.Delete(name); }
	void SetStateString(const char *name, const char *value) override { state.Set(name, value); }
	void SetStateBool(const char *name, bool value) override { state.Set(name, value ? "1" : "0"); }
	void SetStateInt(const char *name, int value) override;
	void SetStateFloat(const char *name, float value) override;
	void SetStateVec4(const char *name, const kaVec4 &value) override { state.Set(name, value.ToString(2)); }
	const char *GetStateString(const char *name, const char *defaultValue = "") const override;
	bool GetStateBool(const char *name, const char *defaultValue = "0") const override;
	int GetStateInt(const char *name, const char *defaultValue = "0") const override;
	float GetStateFloat(const char *name, const char *defaultValue = "0") const override;
	bool GetPresentationValue(const char *, kaStr &) const override { return false; }
	bool SetPresentationValue(const char *, const char *, bool) override { return false; }
	bool GetTextInputState(kaRectangle &, float &) const override { return false; }
	void StateChanged(int time, bool redraw = false) override;
	const char *Activate(bool activate, int time) override;
	void Trigger(int time) override { this->time = time; }
	// The interface's header (state, flags, time, commands, cursor), then the desktop's stream;
	// a failure is a common error.
	bool WriteToSaveGame(kaFile *savefile) const override;
	bool ReadFromSaveGame(kaFile *) override { return false; }
	void SetKeyBindingNames() override {}
	void SetCursor(float x, float y) override;
	float CursorX() override { return cursorX; }
	float CursorY() override { return cursorY; }
	int GetMaxTextIndex(const char *, const char *, wrapInfo_t &) const override { return 0; }
	const char *GetSourceFile() const override { return source.c_str(); }
	long GetTimeStamp() const override { return timeStamp; }
	bool Active() const override { return active; }
	bool HasInteractiveOverride() const override { return interactiveOverride; }
	bool IsMenuGui() const override { return menu; }
	bool AlwaysThink() const override { return false; }
	void RunTimeEvents(int time) override;
	size_t Size() override {
		return sizeof(*this) + state.Allocated() + source.HeapAllocated() + levelLoadSnapshot.capacity();
	}
	int NumTransitions() override;
	bool KeepForLevelLoad() override { return false; }
	void ReadFromDemoFile(kaDemoFile *) override {}
	void WriteToDemoFile(kaDemoFile *) override {}

	// The desktop's stream as parsed, written right after the parse: what a GUI kept across a level
	// load returns to. Empty when there was nothing to keep or the tree could not be written.
	const std::string &LevelLoadSnapshot() const { return levelLoadSnapshot; }

	// The last time it was given.
	int LastTime() const { return time; }

	// The target of "gui::" bindings.
	kaDict &State() { return state; }
	void SetSourceFile(const char *path) { source = path; }
	void SetActive(bool set) { active = set; }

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

	// Copies the HUD edges (left, top, right, bottom) when a HUD layout published them; else false
	// and the edges are left as they are.
	bool LegacyEdges(float *edges) const;
	bool LegacyEdgesPublished() const { return legacyEdgesSet; }
	// What a HUD layout publishes; none does until the HUD lands.
	void PublishLegacyEdges(const float edges[4]);
	void ClearLegacyEdges() { legacyEdgesSet = false; }
	// Set while the retained HUD draws this interface without a HUD layout.
	bool RetainedHud() const { return retainedHud; }
	void SetRetainedHud(bool set) { retainedHud = set; }
	// The scale a HUD layout gives the groups of this interface; 1 without a layout.
	float HudGroupScale() const { return hudGroupScale; }
	void SetHudGroupScale(float scale) { hudGroupScale = scale; }
	int GroupAnchorX() const { return groupAnchorX; }
	int GroupAnchorY() const { return groupAnchorY; }
	void SetGroupAnchors(int x, int y) {
		groupAnchorX = x;
		groupAnchorY = y;
	}
	// The opacity the desktop is drawn with.
	float Alpha() const { return alpha; }
	void SetAlpha(float a) { alpha = a; }

private:
	void WriteLevelLoadSnapshot();

	kaWindow *desktop = nullptr;
	kaStr pendingCmd;
	kaStr returnCmd;
	kaStr activateStr;
	bool navigationMode = false;
	kaWinVec4 *lightColor = nullptr;
	float legacyEdges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	bool legacyEdgesSet = false;
	bool retainedHud = false;
	float hudGroupScale = 1.0f;
	int groupAnchorX = 0;
	int groupAnchorY = 0;
	float alpha = 1.0f;
	kaStr source;
	std::string levelLoadSnapshot;
	long timeStamp;
	kaDict state;
	bool interactive;
	bool interactiveOverride;
	bool uniqued;
	bool active;
	bool menu;
	int time;
	float cursorX;
	float cursorY;
};

// Applies a HUD group of a legacy GUI to the device context for as long as it lives: the
// interface's group anchors and the context's pivot and scale, put back when it ends. Without an
// interface or a device context, or at a group scale of 1, it changes nothing.
class kaLegacyHudGroup {
public:
	kaLegacyHudGroup(kaUserInterfaceLocal *gui, kaDeviceContext *dc, int anchorX, int anchorY);
	~kaLegacyHudGroup();
	kaLegacyHudGroup(const kaLegacyHudGroup &) = delete;
	kaLegacyHudGroup &operator=(const kaLegacyHudGroup &) = delete;

private:
	kaUserInterfaceLocal *gui = nullptr;
	kaDeviceContext *dc = nullptr;
	int savedAnchorX = 0;
	int savedAnchorY = 0;
	float savedPivot[2] = {0.0f, 0.0f};
	float savedScale = 1.0f;
	bool applied = false;
};
