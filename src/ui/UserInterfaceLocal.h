#pragma once

// Stand-in for the legacy user interface until its script interpreter lands: it keeps the state
// dictionary, the flags and the cursor, reads the script into its window tree, and loads as the
// manager needs for its registry and level loads (the desktop's menu flag included). It owns the
// window tree's desktop, but draws nothing and runs no script.

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/manager/UserInterfaceManaged.h"

class kaLexer;
class kaWindow;
class kaWinVec4;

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
	void Redraw(int time, bool) override { this->time = time; }
	void DrawCursor() override {}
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
	bool WriteToSaveGame(kaFile *) const override { return false; }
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
	void RunTimeEvents(int time) override { this->time = time; }
	size_t Size() override { return sizeof(*this) + state.Allocated() + source.HeapAllocated(); }
	int NumTransitions() override { return 0; }
	bool KeepForLevelLoad() override { return false; }
	void ReadFromDemoFile(kaDemoFile *) override {}
	void WriteToDemoFile(kaDemoFile *) override {}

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

	// Copies the HUD edges (left, top, right, bottom) a HUD layout published; none publishes any
	// until the HUD lands, so it is false and leaves the edges.
	bool LegacyEdges(float * /*edges*/) const { return false; }

private:

	kaWindow *desktop = nullptr;
	kaStr pendingCmd;
	kaStr returnCmd;
	bool navigationMode = false;
	kaWinVec4 *lightColor = nullptr;
	kaStr source;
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
