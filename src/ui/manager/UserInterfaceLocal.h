#pragma once

// A legacy user interface: one GUI script file (".gui") read into a window tree whose root, the
// desktop, it owns, with the state dictionary the engine, the game and the scripts share, the
// cursor, and the hooks of the HUD routes that may draw the same GUI another way.

#include <cstdint>
#include <string>

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"
#include "ui/manager/LegacyLevelLoadCache.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/manager/UserInterfaceManaged.h"

class kaCVar;
class kaDemoFile;
class kaDeviceContext;
class kaFile;
class kaWinVar;
class kaLexer;
class kaWindow;
class kaWinVec4;
class kaRetainedHud;

// The HUD layout the legacy HUD files are drawn with.
extern kaCVar ui_hudLayout;

// Writes only a value that changes, so an unchanged one keeps its pooled string; the stored text,
// "" when the key is absent afterwards.
const char *SetGuiDictionaryValue(kaDict &dict, const char *key, const char *value);

class kaWinVar;
// The save-game field codec of a legacy GUI (UserInterfaceLocal_save.cpp): each checks the bytes
// moved and the value, warns once naming the field and the file offset, and answers false.
const int UI_MAX_SAVED_STRING = 65536;
bool UI_WriteSaveGameInt(kaFile *f, int value, const char *field);
bool UI_WriteSaveGameBool(kaFile *f, bool value, const char *field);
bool UI_WriteSaveGameFloat(kaFile *f, float value, const char *field);
bool UI_WriteSaveGameString(kaFile *f, const char *text, int length, const char *field);
bool UI_WriteSaveGameString(kaFile *f, const kaStr &text, const char *field);
bool UI_ReadSaveGameInt(kaFile *f, int &value, const char *field);
bool UI_ReadSaveGameBool(kaFile *f, bool &value, const char *field);
bool UI_ReadSaveGameFloat(kaFile *f, float &value, const char *field);
// A refused read leaves the text empty.
bool UI_ReadSaveGameString(kaFile *f, std::string &text, const char *field);

// A window variable under the name the layout-aware restore compares it by (not owned).
struct uiSavedWindowVar_t {
	kaStr name;
	kaWinVar *var = nullptr;
};

class kaUserInterfaceLocal : public kaUserInterfaceManaged {
public:
	// The route the HUD routes resolve once per GUI.
	struct HudRoute {
		bool resolved = false;
		bool covers = false;  // the retained route knows this GUI
		bool modOwns = false; // a mod ships its own copy
		bool fades = false;   // the HUD opacity applies
		bool scales = false;  // layout groups scale
		const char *remasteredDocument = nullptr;
		const char *airDocument = nullptr;
	};
	// One of the two pickup-message slots.
	struct PickupSlot {
		kaStr text;
		int count = 0;
		int time = 0;
		bool valid = false;
	};

	explicit kaUserInterfaceLocal(bool managed = true);
	~kaUserInterfaceLocal() override;

	const char *Name() const override { return sourcePath.c_str(); }
	const char *Comment() const override;
	bool IsInteractive() const override { return interactive; }
	void SetInteractive(bool value) override {
		interactive = value;
		snapshotValid = false;
	}
	bool IsUniqued() const override { return uniqued; }
	void SetUniqued(bool value) override { uniqued = value; }
	bool InitFromFile(const char *path, bool rebuild = true, bool cache = true) override;
	const char *HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals = nullptr) override;
	void HandleNamedEvent(const char *name) override;
	void Redraw(int time, bool screen) override;
	void DrawCursor() override;
	const kaDict &State() const override { return state; }
	void DeleteStateVar(const char *name) override;
	void SetStateString(const char *name, const char *value) override;
	void SetStateBool(const char *name, bool value) override;
	void SetStateInt(const char *name, int value) override;
	void SetStateFloat(const char *name, float value) override;
	void SetStateVec4(const char *name, const kaVec4 &value) override;
	kaVec4 GetLightColor() override;
	const char *GetStateString(const char *name, const char *defaultValue = "") const override;
	bool GetStateBool(const char *name, const char *defaultValue = "0") const override;
	int GetStateInt(const char *name, const char *defaultValue = "0") const override;
	float GetStateFloat(const char *name, const char *defaultValue = "0") const override;
	// A window variable by "V" (of the desktop) or "W::V", or one of the two reserved HUD names.
	bool GetPresentationValue(const char *name, kaStr &out) const override;
	// Writes a window variable; with freeze the window's expressions no longer overwrite it.
	bool SetPresentationValue(const char *name, const char *value, bool freeze) override;
	// The caret of the desktop's focused edit window, if that is what holds the focus.
	bool GetTextInputState(kaRectangle &rect, float &caretX) const override;
	void StateChanged(int time, bool redraw = false) override;
	const char *Activate(bool activate, int time) override;
	void Trigger(int time) override;
	// The interface's record (state, flags, time, commands, cursor), then the desktop's stream. A
	// refused field warns and answers false; the window stream raises the common error.
	bool WriteToSaveGame(kaFile *savefile) const override;
	// The same, read back onto this GUI as its file parsed: nothing of the record applies unless
	// all of it reads. A desktop stream that fails parses the file again before the error goes
	// on, so no half-restored tree is left for the next frame.
	bool ReadFromSaveGame(kaFile *savefile) override;
	// A save written while the GUI was built from savedPath: carries over only what that save
	// changed away from savedPath's start, onto windows this layout has too.
	bool ReadFromSaveGameWithLayout(kaFile *savefile, const char *savedPath, int &count) override;
	void SetKeyBindingNames() override;
	void SetCursor(float x, float y) override;
	// The cursor's virtual units per window pixel of pointer motion.
	void PointerUnits(float &unitsX, float &unitsY) const;
	float CursorX() override { return cursorX; }
	float CursorY() override { return cursorY; }
	int GetMaxTextIndex(const char *window, const char *text, wrapInfo_t &info) const override;
	const char *GetSourceFile() const override { return sourcePath.c_str(); }
	long GetTimeStamp() const override { return timeStamp; }
	bool Active() const override { return active; }
	bool IsMenuGui() const override;
	bool AlwaysThink() const override;
	void RunTimeEvents(int time) override;
	size_t Size() override;
	// The desktop's stream as parsed, written right after the parse: what a GUI kept across a level
	// load returns to. Empty when there was nothing to keep or the tree could not be written.
	const std::string &LevelLoadSnapshot() const;
	int NumTransitions() override;
	// When no file it was built from changed, returns the tree to its parsed state from the
	// snapshot and looks its declarations up again; false when the GUI must be parsed again.
	bool KeepForLevelLoad() override;
	const LegacyLevelLoadCache *LevelLoadCache() const { return levelLoadCache; }
	void ReadFromDemoFile(kaDemoFile *demo) override;
	void WriteToDemoFile(kaDemoFile *demo) override;

	// Forgets what was published into the state, so the next frame publishes it again; `full`
	// also forgets the resolved HUD route.
	void ResetHudPresentation(bool full);
	void ClampCursor();
	void RecurseSetKeyBindingNames(kaWindow *window);

	// The last time it was given.
	int LastTime() const { return time; }

	// The target of "gui::" bindings.
	kaDict &State() { return state; }
	void SetSourceFile(const char *path) { sourcePath = path; }
	void SetActive(bool set) { active = set; }
	bool Loading() const { return loading; }
	// Counts one more window made by the load under way; false, after one warning naming the GUI,
	// once the load has made as many as a GUI may hold.
	bool CountParsedWindow();
	bool WindowsRefused() const { return windowsRefused; }
	bool SnapshotValid() const { return snapshotValid; }

	// The interface owns its desktop: setting one deletes the one before and marks the new one.
	kaWindow *GetDesktop() const { return desktop; }
	void SetDesktop(kaWindow *win);

	int GetTime() const { return time; }
	void SetTime(int ms) { time = ms; }
	kaStr &GetPendingCmd() { return pendingCmd; }
	kaStr &GetReturnCmd() { return returnCmd; }
	// The pointer is hidden while the menu is navigated without the mouse.
	bool NavigationMode() const { return pointerHidden; }
	void SetNavigationMode(bool set) { pointerHidden = set; }
	// The window that takes the next key press, or null.
	kaWindow *BindHandler() const { return bindHandler; }
	void SetBindHandler(kaWindow *win) { bindHandler = win; }

	kaWinVec4 *GetLightColorVar() const { return lightColor; }
	void SetLightColorVar(kaWinVec4 *var) { lightColor = var; }
	// The light colour, or zero when no variable is set.
	kaVec4 GetLightColor() const;

	// Copies the HUD edges (left, top, right, bottom) when a HUD layout published them; else false
	// and the edges are left as they are.
	bool LegacyEdges(float *edges) const;
	bool LegacyEdgesPublished() const { return hudEdgesActive; }
	void PublishLegacyEdges(const float edges[4]);
	void ClearLegacyEdges() { hudEdgesActive = false; }
	// Set while the retained HUD draws this interface without a HUD layout.
	bool RetainedHud() const { return retainedHudDraws; }
	void SetRetainedHud(bool set) { retainedHudDraws = set; }
	// The scale a HUD layout gives the groups of this interface; 1 without a layout.
	float HudGroupScale() const { return hudScale; }
	void SetHudGroupScale(float scale) { hudScale = scale; }
	// The scale of the group anchored at the bottom centre.
	float HudCenterScale() const { return hudCenterScale; }
	void SetHudCenterScale(float scale) { hudCenterScale = scale; }
	// Edge-anchored windows keep their 4:3 rectangles.
	bool HudKeepStockRects() const { return hudKeepStockRects; }
	void SetHudKeepStockRects(bool set) { hudKeepStockRects = set; }
	// Sets the device context's group pivot and scale from the group anchors being drawn.
	void ApplyLegacyGroup(kaDeviceContext &dc);
	// The remastered and essential HUDs of this interface, or null.
	kaRemasteredHud *RemasteredHud() const { return remasteredHud; }
	kaRemasteredHud *EssentialHud() const { return essentialHud; }
	int GroupAnchorX() const { return hudAnchorX; }
	int GroupAnchorY() const { return hudAnchorY; }
	void SetGroupAnchors(int x, int y) {
		hudAnchorX = x;
		hudAnchorY = y;
	}
	// The opacity the desktop is drawn with.
	float Alpha() const { return hudOpacity; }
	void SetAlpha(float a) { hudOpacity = a; }

	// ---- HUD routes (hud/HudRoutes.cpp) ----
	// Which HUD routes apply to this GUI, decided once per load.
	const HudRoute &ResolveHudRoute();
	// Writes the HUD layout fields and, when they changed, the HUD settings and edges into the state.
	void PublishLegacyHud(float expandX, float expandY);
	// Publishes the pickup message of "itemtext" and "itemicon" into one of the two slots.
	void PublishLegacyPickup();
	// Width of text in the named window's font and text scale; 0 without such a window.
	float MeasureWindowText(const char *windowName, const char *text);
	// The route steps of a screen redraw: true when that route drew the HUD.
	bool DrawRemasteredHud(int time);
	bool DrawRetainedHud();
	void DrawEssentialHud(int time);
	bool RemasteredActive() const;
	const PickupSlot &Pickup(int slot) const { return pickupSlots[slot & 1]; }
	int PickupNewest() const { return pickupNewest; }
	kaRetainedHud *RetainedHudObject() const { return retainedHud; }

	// ---- window actions, focus and presentation values (UserInterfaceLocal_actions.cpp) ----
	kaWinVar *FindPresentationVariable(kaWindow *window, const char *name) const;
	// Runs a visible window's "onAction" (or "onBackAction") scripts; command receives what they queued.
	bool RunWindowAction(const char *window, bool back, kaStr &command);
	// Moves the focus down (> 0) or up (< 0) as the arrow keys do, then describes it.
	bool StepFocus(int direction, kaStr &description);
	// The focused window's name and rectangle relative to the container, and the container's viewport height.
	bool FocusWithin(const char *container, kaStr &name, kaRectangle &rect, float &height) const;
	bool HasWindow(const char *name) const;
	bool HasNamedEvent(const char *name) const;

private:

	void DeleteHudPeers();
	// The engine's chat window of the multiplayer message and HUD GUIs, once per desktop.
	void AddChatWindow(const char *path);
	void FinishLevelLoadCache(bool sourceLoaded, bool allParsed, bool rebuild);
	bool ParsedCleanly() const;
	// The default GUI that names path; warn says it could not be loaded.
	void LoadPlaceholder(const char *path, bool warn = true);
	void DrawDesktop(kaDeviceContext *dc, float opacity);
	void ForwardState(const char *key, const char *value);

	LegacyLevelLoadCache *levelLoadCache = nullptr;
	bool active = false;
	bool loading = false;
	// Windows made by the load under way, and whether it ran past the budget.
	int parsedWindows = 0;
	bool windowsRefused = false;
	bool interactive = false;
	bool uniqued = false;
	bool desktopInitialized = false;
	bool pointerHidden = false;
	kaDict state;
	kaDict snapshot;
	int snapshotTime = 0;
	bool snapshotValid = false;
	kaWindow *desktop = nullptr;
	kaWindow *chatWindow = nullptr;
	bool chatMessageMode = false;
	kaRetainedHud *retainedHud = nullptr;
	kaRemasteredHud *remasteredHud = nullptr;
	kaRemasteredHud *essentialHud = nullptr;
	int summaryExitCode = -2;
	HudRoute hudRoute;
	bool hudPublished = false;
	float hudPublication[11] = {};
	bool hudEdgesActive = false;
	bool hudKeepStockRects = false;
	float hudEdges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	float hudScale = 1.0f;
	float hudCenterScale = 1.0f;
	float hudOpacity = 1.0f;
	int hudAnchorX = 0;
	int hudAnchorY = 0;
	float publishedLayout[23] = {};
	bool publishedLayoutValid = false;
	PickupSlot pickupSlots[2];
	int pickupNewest = 0;
	kaWindow *bindHandler = nullptr;
	kaStr sourcePath;
	kaStr layoutPath;
	bool layoutOverride = false;
	kaStr activateStr;
	kaStr pendingCmd;
	kaStr returnCmd;
	long timeStamp = 0;
	float cursorX = 0.0f;
	float cursorY = 0.0f;
	int time = 0;
	kaWinVec4 *lightColor = nullptr;
	// Set while the retained HUD draws this interface (the retained views' own switch).
	bool retainedHudDraws = false;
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

