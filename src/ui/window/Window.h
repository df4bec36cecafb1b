#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/cvars/CVar.h"
#include "lib/containers/List.h"
#include "lib/math/Interpolate.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"
#include "ui/dc/TextLayout.h"
#include "ui/window/GuiScript.h"
#include "ui/window/RegExp.h"
#include "ui/window/RegisterList.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/WinVar.h"

class kaDemoFile;
class kaDeviceContext; // opaque until the device context lands
class kaDict;
class kaFile;
class kaMaterial;
class kaParser;
class kaToken;
class kaUserInterfaceLocal;
class kaWindow;
struct sysEvent_s;

// Window flags.
const unsigned int WINFLAG_BORDER = 0x00000004;
const unsigned int WINFLAG_MOVABLE = 0x00000010;
const unsigned int WINFLAG_FOCUS = 0x00000020;
const unsigned int WINFLAG_CAPTURE = 0x00000040;
const unsigned int WINFLAG_HCENTER = 0x00000080;
const unsigned int WINFLAG_VCENTER = 0x00000100;
const unsigned int WINFLAG_MODAL = 0x00000200;
const unsigned int WINFLAG_INTRANSITION = 0x00000400;
const unsigned int WINFLAG_CANFOCUS = 0x00000800;
const unsigned int WINFLAG_SELECTED = 0x00001000;
const unsigned int WINFLAG_TRANSFORM = 0x00002000;
const unsigned int WINFLAG_HOLDCAPTURE = 0x00004000;
const unsigned int WINFLAG_NOWRAP = 0x00008000;
const unsigned int WINFLAG_NOCLIP = 0x00010000;
const unsigned int WINFLAG_INVERTRECT = 0x00020000;
const unsigned int WINFLAG_NATURALMAT = 0x00040000;
const unsigned int WINFLAG_NOCURSOR = 0x00080000;
const unsigned int WINFLAG_MENUGUI = 0x00100000;
const unsigned int WINFLAG_SHOWCOORDS = 0x00400000;
const unsigned int WINFLAG_SHOWTIME = 0x00800000;
const unsigned int WINFLAG_WANTENTER = 0x01000000;
const unsigned int WINFLAG_MATCOVER = 0x02000000;
const unsigned int WINFLAG_MATFIT = 0x04000000;
const unsigned int WINFLAG_MATCANVASFILL = 0x08000000;
const unsigned int WINFLAG_DESKTOP = 0x10000000;
const unsigned int WINFLAG_NATIVESCREENOVERLAY = 0x20000000;
const unsigned int WINFLAG_CHATWINDOW = 0x40000000;

// How deep a file may nest window bodies, and script blocks or parenthesised expressions;
// deeper input is a parse error rather than a stack overflow.
const int MAX_WINDOW_NESTING = 1024;
const int MAX_SCRIPT_NESTING = 256;
const int MAX_EXPRESSION_NESTING = 256;
// Most windows one GUI file may make, and the longest text a window takes: as long a text as a
// saved game carries.
const int MAX_GUI_WINDOWS = 16384;
const int MAX_WINDOW_TEXT = WINVAR_MAX_SAVED_STRING;

// One entry of a window's draw order: exactly one of the two is set.
struct drawWin_t {
	kaWindow *win = nullptr;
	kaSimpleWindow *simp = nullptr;
};

// An "onTime" event of the time line.
struct timeLineEvent_t {
	int time = 0;
	kaGuiScriptList *event = nullptr; // owned
	bool pending = true;

	timeLineEvent_t() = default;
	~timeLineEvent_t() { delete event; }
	timeLineEvent_t(const timeLineEvent_t &) = delete;
	timeLineEvent_t &operator=(const timeLineEvent_t &) = delete;
	int Size() const { return static_cast<int>(sizeof(*this)) + (event != nullptr ? event->Size() : 0); }
};

// An "onNamedEvent" event.
class moNamedEvent {
public:
	kaStr name;
	kaGuiScriptList *event = nullptr; // owned

	moNamedEvent() = default;
	explicit moNamedEvent(const char *n) : name(n) {}
	~moNamedEvent() { delete event; }
	moNamedEvent(const moNamedEvent &) = delete;
	moNamedEvent &operator=(const moNamedEvent &) = delete;
	int Size() const { return static_cast<int>(sizeof(*this)) + (event != nullptr ? event->Size() : 0); }
};

// A running transition of a variable; a restore fills the saved target code.
struct kaTransitionData {
	kaWinVar *target = nullptr; // not owned
	int savedTargetCode = 0;
	kaInterpolateAccelDecelLinear<kaVec4> interp;
	// The target window's name a restore carries until FixupTransitions resolves it.
	kaStr savedTargetName;
	bool hasSavedTarget = false;
};

// Trace output of GUI scripts and time lines, by level.
extern kaCVar gui_debugScript;

/*
==============================================================
	kaWindow: one node of a legacy GUI's window tree. It owns its children,
	its defined variables and its event scripts; the owning interface owns
	the desktop at the top.
==============================================================
*/
class kaWindow {
public:
	// Event kinds, the index into scripts and ScriptNames.
	enum {
		ON_MOUSEENTER = 0,
		ON_MOUSEEXIT,
		ON_ACTION,
		ON_ACTIVATE,
		ON_DEACTIVATE,
		ON_ESC,
		ON_FRAME,
		ON_TRIGGER,
		ON_ACTIONRELEASE,
		ON_ENTER,
		ON_ENTERRELEASE,
		ON_BACKACTION,
		ON_TABRELEASE,
		ON_GAINFOCUS,
		ON_LOSEFOCUS,
		ON_SELCHANGE,
		ON_INIT,
		ON_JOYSTART,
		ON_JOYSELECT,
		ON_JOYBACK,
		ON_JOYLSHOULDER,
		ON_JOYRSHOULDER,
		ON_JOYUP,
		ON_JOYDOWN,
		ON_JOYLEFT,
		ON_JOYRIGHT,
		ON_JOYBUTTON1,
		ON_JOYBUTTON2,
		ON_JOYBACKBUTTON,
		SCRIPT_COUNT
	};
	static const char *ScriptNames[SCRIPT_COUNT];

	// Ops and registers of one window.
	static constexpr int MAX_EXPRESSION_OPS = 4096;
	static constexpr int MAX_EXPRESSION_REGISTERS = 4096;

	static kaCVar gui_edit;
	static kaCVar gui_debug;

	explicit kaWindow(kaUserInterfaceLocal *gui);
	kaWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	virtual ~kaWindow();

	kaWindow(const kaWindow &) = delete;
	kaWindow &operator=(const kaWindow &) = delete;

	// ---- virtual operations, in slot order ----
	virtual int Allocated();
	virtual kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr);
	virtual bool Parse(kaParser *src, bool rebuild = true);
	virtual const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals);
	virtual void Redraw(float x, float y);
	virtual void ArchiveToDictionary(kaDict *dict, bool useNames = true);
	virtual void InitFromDictionary(kaDict *dict, bool byName = true);
	virtual void PostParse();
	virtual void Init();
	virtual void Activate(bool activate, kaStr &act);
	virtual void Trigger();
	virtual void GainFocus();
	virtual void LoseFocus();
	virtual void GainCapture();
	virtual void LoseCapture();
	virtual void Sized();
	virtual void Moved();
	virtual void Draw(int time, float x, float y);
	virtual void MouseExit();
	virtual void MouseEnter();
	virtual void DrawBackground(const kaRectangle &drawRect);
	// Either delta at -2000 means no position.
	virtual const char *RouteMouseCoords(float xd, float yd);
	virtual void SetBuddy(kaWindow * /*buddy*/) {}
	virtual void HandleBuddyUpdate(kaWindow * /*buddy*/) {}
	virtual void StateChanged(bool redraw);
	virtual void ReadFromDemoFile(kaDemoFile * /*f*/, bool /*rebuild*/ = true) {}
	virtual void WriteToDemoFile(kaDemoFile * /*f*/) {}
	// Looks the tree's materials and tables up again after a level load purged them (WindowLevelLoad.cpp).
	virtual void RefreshForLevelLoad();
	// The window's record and, through its draw list, its whole subtree (WindowSave.cpp). Any
	// failure is a common error; what was written so far is the caller's to discard.
	virtual void WriteToSaveGame(kaFile *savefile);
	// Reads the record onto this freshly parsed window and, through its draw list, its subtree
	// (WindowRestore.cpp). Any mismatch with the parse is a common error: the stream cannot be read
	// on out of step.
	virtual void ReadFromSaveGame(kaFile *savefile);
	virtual bool HasAction() { return false; }
	virtual bool HasScripts() { return false; }
	virtual void RunNamedEvent(const char *eventName);
	virtual bool ParseInternalVar(const char *name, kaParser *src);

	// ---- construction and reset ----
	// A plain window whose text is held to the window text budget (WindowParse.cpp).
	static kaWindow *NewTextWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	void CommonInit();
	void SetDefaults();
	void SetInitialState(const char *windowName);
	void SetupFromState();
	void CleanUp();

	// ---- tree ----
	void AddChild(kaWindow *win);
	bool InsertChild(kaWindow *win, kaWindow *before);
	void RemoveChild(kaWindow *win);
	int GetChildCount() const { return drawWindows.Num(); }
	kaWindow *GetChild(int index) const;
	int GetChildIndex(kaWindow *win) const;
	void SetParent(kaWindow *p);
	kaWindow *GetParent() const { return parent; }
	// Depth first in draw order, this window included. A match of this window itself is returned
	// in one record shared by every call: a caller that keeps two results copies the first.
	drawWin_t *FindChildByName(const char *childName);
	// The name scripts write one of this window's own registers under; false for any other variable.
	bool BuiltInVarName(const kaWinVar *var, kaStr &varName);
	kaSimpleWindow *FindSimpleWinByName(const char *simpleName);
	void SetFlag(unsigned int bits) { flags |= bits; }
	void ClearFlag(unsigned int bits) { flags &= ~bits; }
	unsigned int GetFlags() const { return flags; }
	// Forgets win wherever this subtree tracks it as focused, capture or hovered child.
	void ClearTrackedWindowReference(kaWindow *win);

	// ---- queries and utilities ----
	bool IsSimple() const { return false; }
	bool UsesSimpleWindowClipBehavior() const;
	bool Interactive() const;
	bool ContainsStateVars() const;
	void AddCommand(const char *cmd);
	// Once per variable object; a parse that binds many variables stays linear.
	void AddUpdateVar(kaWinVar *var);
	void SetChildWinVarVal(const char *childName, const char *varName, const char *value);
	bool UpdateFromDictionary(kaDict &dict);
	int Size();

	// ---- time line and transitions (WindowTime.cpp) ----
	// One time step of this window and its subtree at GUI time `time` (ms); false when skipped.
	bool RunTimeEvents(int time);
	void Time();
	void ResetTime(int t);
	bool RunScriptList(kaGuiScriptList *src);
	void AddTransition(kaWinVar *dest, const kaVec4 &from, const kaVec4 &to, int time, float accelTime,
		float decelTime);
	void StartTransition();
	void Transition();
	int NumTransitions();
	// The legacy target code of a transitionable field by table index, and back; -1 outside the tables.
	static int TransitionFieldOffset(bool simple, int index);
	static int TransitionFieldIndex(bool simple, int code);

	// ---- drawing and layout (WindowDraw.cpp) ----
	void DrawBorderAndCaption(const kaRectangle &drawRect);
	void DebugDraw(int time, float x, float y);
	void CalcClientRect(float xofs, float yofs);
	void CalcRects(float x, float y);
	void SetupTransforms(float x, float y);
	void MeasureText();
	int HudGroupAnchorX() const;
	int HudGroupAnchorY() const;
	bool Contains(float x, float y) const;
	bool Contains(const kaRectangle &sr, float x, float y) const;
	void ScreenToClient(kaRectangle *r) const;
	void ClientToScreen(kaRectangle *r) const;
	void Move(float x, float y);
	void Size(float x, float y, float w, float h);
	void SetFont();
	float GetMaxCharHeight();
	float GetMaxCharWidth();
	void SetupBackground();
	void ResetCinematics();
	void AdvanceCinematics();
	bool IsBackgroundCinematicComplete() const;

	// Gives w the keyboard focus of the desktop; the window focused before, or null when nothing changed.
	kaWindow *SetFocus(kaWindow *w, bool scripts = true);

	// ---- events, hover and capture (WindowEvents.cpp) ----
	kaWindow *SetCapture(kaWindow *w);
	void ClearMouseHover();
	void BringToTop(kaWindow *w);
	kaWindow *FindChildByPoint(float x, float y, kaWindow **below);
	bool HasNamedEvent(const char *eventName) const;
	bool RunScript(int kind);
	void UpdateWinVars();
	// Drops a focus, capture or hover pointer that no longer names a window of the tree.
	void ValidateTrackedWindowPointers();
	// Forgets the script nesting the interface's scripts are at; called as it goes.
	static void ForgetScriptNesting(const kaUserInterfaceLocal *gui);
	// A new call into the interface from outside its scripts starts a fresh script budget.
	static void BeginScriptBudget(const kaUserInterfaceLocal *gui);

	// ---- save stream (WindowSave.cpp) ----
	bool WriteSaveGameString(const char *text, kaFile *savefile);
	bool WriteSaveGameChildReference(kaWindow *child, kaFile *savefile, const char *label = "child reference",
		bool allowDescendant = false);
	// The children of the child list sorted by child id, checked; shared with the reader.
	bool BuildSaveGameChildOrder(kaList<kaWindow *> &list, const char *caller);
	static int SaveGameChildIDCompare(kaWindow *const *a, kaWindow *const *b);
	// Pre-order search below this window; counter numbers the descendants visited so far.
	bool FindSaveGameDescendantOrdinal(const kaWindow *target, int &counter, int &ordinal, int depth);
	bool WriteSaveGameTransition(kaTransitionData &transition, kaFile *savefile);

	// ---- save stream, reader side (WindowRestore.cpp) ----
	bool ReadSaveGameString(kaStr &text, kaFile *savefile);
	kaWindow *ReadSaveGameChildReference(kaFile *savefile, const char *label = "child reference",
		bool allowDescendant = false, bool *present = nullptr, bool *resolved = nullptr);
	kaWindow *FindSaveGameDescendantByOrdinal(int ordinal, int &counter, int depth);
	// Counts the descendants whose flags share a bit with mask, keeping the last in found.
	bool FindSaveGameFlaggedDescendants(unsigned int mask, kaWindow *&found, int &count, int &counter, int depth);
	bool ValidateRestoredTrackedWindowPointers(bool focusPresent, bool capturePresent);
	bool ReadSaveGameTransition(kaTransitionData &transition, kaFile *savefile);
	bool HasDirectChildReference(const kaWindow *window) const;
	bool HasDescendantReference(const kaWindow *window) const;

	// ---- level load (WindowLevelLoad.cpp) ----
	bool CanKeepForLevelLoad() const;
	void CaptureForLevelLoad();

	// ---- definition parse ----
	static constexpr int NumRegisterVars = 77;
	static const struct regVarDef_t {
		const char *name;
		int type;
	} RegisterVars[NumRegisterVars];
	bool ParseRegEntry(const char *name, kaParser *src);
	bool ParseScriptEntry(const char *name, kaParser *src);
	bool ParseScript(kaParser *src, kaGuiScriptList &list, int *timeParm = nullptr, bool elseBlock = false);
	void ParseString(kaParser *src, kaStr &out);
	void ParseVec4(kaParser *src, kaVec4 &out);
	static bool ParseScreenAlignXToken(const char *token, unsigned char &out);
	static bool ParseScreenAlignYToken(const char *token, unsigned char &out);
	// The transition target code of var in this subtree, or -1.
	int GetWinVarOffset(kaWinVar *wv, drawWin_t *owner);
	// The 28 codes of a full window and the 7 of a simple one, by index.
	static const int fullWindowTargetCodes[28];
	static const int simpleWindowTargetCodes[7];

	// ---- expressions and registers ----
	int ParseExpression(kaParser *src, kaWinVar *var = nullptr, intptr_t component = 0);
	int ParseExpressionPriority(kaParser *src, int priority, kaWinVar *var = nullptr, intptr_t component = 0);
	int ParseTerm(kaParser *src, kaWinVar *var = nullptr, intptr_t component = 0);
	int EmitOp(intptr_t a, intptr_t b, wexpOpType_t opType, wexpOp_t **opp = nullptr);
	int ParseEmitOp(kaParser *src, intptr_t a, wexpOpType_t opType, int priority, wexpOp_t **opp = nullptr);
	wexpOp_t *ExpressionOp();
	int ExpressionConstant(float f);
	int ExpressionTemporary();
	void SaveExpressionParseState();
	void RestoreExpressionParseState();
	void DisableRegister(const char *regName);
	void KeepConstantRegisterValue(const char *regName);
	void EvaluateRegisters(float *registers);
	// Evaluates the registers and returns register test (0 when out of range).
	float EvalRegs(int test = -1, bool force = false);
	void FixupParms();
	bool FixupTransitions(bool useIndexCodes);
	// Points the ops of this window, and of its subtree, that name a variable destroyed during the
	// read at nothing.
	void DropDestroyedVarRefs(bool subtree = true);
	// Frees the name texts of unresolved ops, then empties the ops.
	void ClearOps();

	// True for the registers of the window being parsed that are temporaries.
	static bool registerIsTemporary[MAX_EXPRESSION_REGISTERS];

	const char *GetName() const { return name.c_str(); }
	void SetName(const char *n) { name = n; }
	kaUserInterfaceLocal *GetGui() const { return gui; }
	kaDeviceContext *GetDC() const { return dc; }
	// Gives the device context to this window and its whole subtree.
	void SetDC(kaDeviceContext *d);
	kaWindow *GetFocusedChild() const { return focusedChild; }
	kaWindow *GetCaptureChild() const { return captureChild; }
	kaWindow *GetHoveredChild() const { return hoveredChild; }
	void SetFocusedChild(kaWindow *w) { focusedChild = w; }
	void SetCaptureChild(kaWindow *w) { captureChild = w; }
	void SetHoveredChild(kaWindow *w) { hoveredChild = w; }
	kaGuiScriptList *GetScript(int kind) const { return kind >= 0 && kind < SCRIPT_COUNT ? scripts[kind] : nullptr; }
	void SetScript(int kind, kaGuiScriptList *list);

	// Fields, in the record's order.
	kaStr commandText;
	float actualX;
	float actualY;
	int childID;
	unsigned int flags;
	int lastTimeRun;
	kaRectangle drawRect;
	kaRectangle clientRect;
	kaVec2 origin;
	int timeLine;
	float xOffset;
	float yOffset;
	float forceAspectWidth;
	float forceAspectHeight;
	float matScaleX;
	float matScaleY;
	float borderSize;
	float textAlignX;
	float textAlignY;
	unsigned char screenAlignX;
	unsigned char screenAlignY;
	unsigned char hudAnchorX;
	unsigned char hudAnchorY;
	kaStr name;
	kaStr comment;
	kaVec2 shear;
	signed char textShadow;
	unsigned char fontNum;
	unsigned char cursor;
	signed char textAlign;
	kaWinBool noTime;
	kaWinBool visible;
	kaWinBool noEvents;
	bool alwaysThink;
	kaWinRectangle rect;
	kaWinVec4 backColor;
	kaWinFloatPtr backColorX, backColorY, backColorZ, backColorW;
	kaWinVec4 matColor;
	kaWinFloatPtr matColorX, matColorY, matColorZ, matColorW;
	kaWinVec4 foreColor;
	kaWinFloatPtr foreColorX, foreColorY, foreColorZ, foreColorW;
	kaWinVec4 hoverColor;
	kaWinFloatPtr hoverColorX, hoverColorY, hoverColorZ, hoverColorW;
	kaWinVec4 borderColor;
	kaWinFloatPtr borderColorX, borderColorY, borderColorZ, borderColorW;
	kaWinFloat textScale;
	kaWinFloat rotate;
	kaWinStr text;
	kaWinFloat textWidth;
	kaWinFloat textLines;
	bool textMetricsWanted;
	bool ellipsis;
	bool keyNames;
	bool oneLine;
	bool measuredLegacyEdges;
	kaStr measuredText;
	kaStr displayText;
	float measuredScale;
	float measuredSpacing;
	float measuredRectWidth;
	float measuredWidth;
	float measuredLines;
	int measuredFont;
	bool displayTextValid;
	// The text generation last measured, a count of the changes of displayText, and the layout
	// of the text last drawn.
	unsigned int measuredGeneration = ~0u;
	unsigned int displayGeneration = 0;
	kaTextLayout textLayout;
	kaWinBackground backGroundName;
	kaWinFloat textSpacing;
	kaWinFloat textStyle;
	kaWinInt itemHeight;
	kaWinInt scrollbar;
	kaWinStr backgroundHover;
	kaWinStr backgroundFocus;
	kaWinStr backgroundLine;
	kaWinStr backgroundGreyed;
	kaWinStr tabTextScales;
	kaWinInt cvarMin;
	kaWinStr model1;
	kaWinStr skin;
	kaList<kaWinVar *> definedVars;
	kaList<kaWinVar *> updateVars;
	kaRectangle textRect;
	const kaMaterial *capturedBackground;
	const kaMaterial *background;
	kaWindow *parent;
	kaList<kaWindow *> children;
	kaList<drawWin_t> drawWindows;
	kaWindow *focusedChild;
	kaWindow *captureChild;
	kaWindow *hoveredChild;
	bool hover;
	kaDeviceContext *dc;
	kaUserInterfaceLocal *gui;
	kaGuiScriptList *scripts[SCRIPT_COUNT];
	bool *saveTemps;
	kaList<timeLineEvent_t *> timeLineEvents;
	kaList<kaTransitionData> transitions;
	kaWindowOps ops;
	kaList<float> expressionRegisters;
	kaList<moNamedEvent *> namedEvents;
	kaRegisterList regList;
	kaWinBool hideCursor;
	// Handed out when the ops are exhausted, so the caller's writes change no existing op.
	wexpOp_t scratchOp;

private:
	const char *HandleKeyEvent(const sysEvent_s &ev, int direction, bool *updateVisuals);
	void CollectSubtree(std::unordered_set<const kaWindow *> &out) const;
	// Adds w and its subtree, depth first in draw order, to names under their lower-case names,
	// keeping the first window of each name.
	static void IndexNames(kaWindow *w, std::unordered_map<std::string, kaWindow *> &names);
	// Forgets every window of the set wherever this subtree tracks it.
	void ClearTrackedWindowReferences(const std::unordered_set<const kaWindow *> &windows);
	kaWindow *CreateChildFor(const char *keyword);
	static bool ParseScreenAlign(const char *token, const char *low, const char *high, unsigned char &out);
	kaWinVar *BuiltInVarByName(const char *varName);
	kaWinVar *BuiltInVar(const char *varName, const kaWinVar *wanted, kaStr *nameOut);
	// The first defined variable of that name, through an index kept as the list grows.
	kaWinVar *FindDefinedVar(const char *varName);
	bool ParseOnTime(kaParser *src, int &time);
	void ParseDefineIcon(kaParser *src);
	bool ParseBody(kaParser *src, bool rebuild);
	bool ParseScriptBlock(kaParser *src, kaGuiScriptList &list, bool elseBlock);
	int ParseExpressionDepth(kaParser *src, int priority, kaWinVar *var, intptr_t component);

	// Counts one level of nesting for as long as it lives, so an exception out of a parse leaves
	// the count as it found it.
	struct nestingLevel_t {
		explicit nestingLevel_t(int &d) : depth(d) { depth++; }
		~nestingLevel_t() { depth--; }
		nestingLevel_t(const nestingLevel_t &) = delete;
		nestingLevel_t &operator=(const nestingLevel_t &) = delete;
		int &depth;
	};
	// Parse-time nesting, shared by the windows of one parse on the main thread.
	static int parseWindowDepth;
	static int parseScriptDepth;
	static int parseExpressionDepth;
	// Set when nesting ran too deep: every enclosing body stops as at an unexpected end.
	static bool parseAborted;
	// The limits the expression being parsed has reported already.
	static int expressionWarnings;
	// True the first time the expression being parsed runs into limit.
	static bool FirstExpressionWarning(int limit);

	// Set while CleanUp runs, so the windows under a desktop that goes skip the walks for
	// pointers nothing reads again.
	bool tearingDown = false;
	// The members of updateVars, rebuilt when someone changed the list behind its back.
	std::unordered_set<const kaWinVar *> updateVarSet;
	std::unordered_map<std::string, int> definedIndex;
	int definedIndexed = 0;

	void WireColorAliases();
};
