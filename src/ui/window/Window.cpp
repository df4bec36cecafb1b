/*
 * Builds, resets, links and tears down the nodes of a GUI window tree, and answers lookups by name
 * over it. A window keeps two lists: children, which owns the full windows, and drawWindows, which
 * gives the draw order and mixes full windows with the simple ones it owns. Construction and
 * CleanUp both end in CommonInit, so a cleaned window can be filled again. UpdateFromDictionary
 * shows the order a refill needs: defaults, parsed entries, register evaluation, then
 * SetupFromState for what is derived from them. Focus is kept on the desktop window, so clean-up
 * has to clear pointers held elsewhere in the tree before windows are deleted.
 */
#include "ui/window/Window.h"

#include <cstring>

#include "lib/dict/Dict.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/inspect/LegacyObservation.h"

// Indexed by the ON_ enum, so both must keep the same order. The names do not always mirror the
// constants: index 6 is ON_FRAME, yet its script is written "onEvent".
const char *kaWindow::ScriptNames[kaWindow::SCRIPT_COUNT] = {
	"onMouseEnter",
	"onMouseExit",
	"onAction",
	"onActivate",
	"onDeactivate",
	"onESC",
	"onEvent",
	"onTrigger",
	"onActionRelease",
	"onEnter",
	"onEnterRelease",
	"onBackAction",
	"onTabRelease",
	"onGainFocus",
	"onLoseFocus",
	"onSelChange",
	"onInit",
	"onJoyStart",
	"onJoySelect",
	"onJoyBack",
	"onJoyLShoulder",
	"onJoyRShoulder",
	"onJoyUp",
	"onJoyDown",
	"onJoyLeft",
	"onJoyRight",
	"onJoyButton1",
	"onJoyButton2",
	"onJoyBackButton",
};

// The flags GUI files are read with.
const int GUI_PARSER_FLAGS =
	LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT;

kaCVar kaWindow::gui_edit("gui_edit", "0", CVAR_GUI | CVAR_BOOL, "");
kaCVar kaWindow::gui_debug("gui_debug", "0", CVAR_GUI | CVAR_BOOL, "");

// Leaves dc null; AddChild or SetParent fills it from the parent later.
kaWindow::kaWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(nullptr, ownerGui) {}

// CommonInit sets many of these again. The ones it leaves alone, such as hudAnchorX and hudAnchorY
// at 255, the text measuring fields and saveTemps, get their start values only here and so keep
// their current values through a CleanUp.
kaWindow::kaWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui)
	: actualX(0.0f), actualY(0.0f), childID(0), flags(0), lastTimeRun(0), origin(0.0f, 0.0f), timeLine(-1),
	  xOffset(0.0f), yOffset(0.0f), forceAspectWidth(640.0f), forceAspectHeight(480.0f), matScaleX(1.0f),
	  matScaleY(1.0f), borderSize(0.0f), textAlignX(0.0f), textAlignY(0.0f), screenAlignX(0), screenAlignY(0),
	  hudAnchorX(255), hudAnchorY(255), shear(0.0f, 0.0f), textShadow(0), fontNum(0), cursor(0), textAlign(0),
	  alwaysThink(false), textMetricsWanted(false), ellipsis(false), keyNames(false), oneLine(false),
	  measuredLegacyEdges(false), measuredScale(0.0f), measuredSpacing(0.0f), measuredRectWidth(0.0f),
	  measuredWidth(0.0f), measuredLines(0.0f), measuredFont(0), displayTextValid(false),
	  capturedBackground(nullptr), background(nullptr), parent(nullptr), focusedChild(nullptr),
	  captureChild(nullptr), hoveredChild(nullptr), hover(false), dc(context), gui(ownerGui), scripts{},
	  saveTemps(nullptr) {
	// The name register is given the address of background before CommonInit assigns to it.
	backGroundName.SetMaterialPtr(&background);
	WireColorAliases();
	CommonInit();
}

kaWindow::~kaWindow() {
	// Runs before CleanUp, while the window still has its name, parent and children.
	UI_LegacyObservationDestroyed(this);
	CleanUp();
}

// Ties each single-component register to its slot in the colour it belongs to, so both views share
// one value. The two tables must list the colours in the same order: c = 2, k = 3 ties foreColorW
// to component 3 of foreColor. The pointers lead into this very object, and CleanUp leaves them in
// place, so wiring once per object is enough.
void kaWindow::WireColorAliases() {
	kaWinVec4 *colors[5] = {&backColor, &matColor, &foreColor, &hoverColor, &borderColor};
	kaWinFloatPtr *aliases[5][4] = {
		{&backColorX, &backColorY, &backColorZ, &backColorW},
		{&matColorX, &matColorY, &matColorZ, &matColorW},
		{&foreColorX, &foreColorY, &foreColorZ, &foreColorW},
		{&hoverColorX, &hoverColorY, &hoverColorZ, &hoverColorW},
		{&borderColorX, &borderColorY, &borderColorZ, &borderColorW},
	};
	for (int c = 0; c < 5; c++) {
		for (int k = 0; k < 4; k++) {
			aliases[c][k]->SetPointer(colors[c]->Component(k), colors[c]);
		}
	}
}

// Overwrites pointers without freeing what they point to, so whatever the window owns must be gone
// already: CleanUp calls this last, and the constructor before anything is owned. The text
// register is not touched here, unlike in SetDefaults.
void kaWindow::CommonInit() {
	lastTimeRun = 0;
	actualX = 0.0f;
	actualY = 0.0f;
	childID = 0;
	flags = 0;
	origin.Zero();
	timeLine = -1;
	fontNum = 0;
	cursor = 0;
	matScaleX = 1.0f;
	matScaleY = 1.0f;
	borderSize = 0.0f;
	xOffset = 0.0f;
	yOffset = 0.0f;
	forceAspectWidth = 640.0f;
	forceAspectHeight = 480.0f;
	noTime = false;
	visible = true;
	alwaysThink = false;
	textAlign = 0;
	textAlignX = 0.0f;
	textAlignY = 0.0f;
	screenAlignX = 0;
	screenAlignY = 0;
	noEvents = false;
	rotate = 0.0f;
	shear.Zero();
	textScale = 0.35f;
	textSpacing = 0.0f;
	textStyle = 0.0f;
	backColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	foreColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	hoverColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	matColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	borderColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	background = nullptr;
	backGroundName = "";
	hoveredChild = nullptr;
	// Cuts only this side of the link; the parent's own lists still hold the window.
	parent = nullptr;
	focusedChild = nullptr;
	captureChild = nullptr;
	textShadow = 0;
	hover = false;
	// Only forgets the slots. CleanUp has deleted the lists by now; calling this with scripts
	// still set would leak them.
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		scripts[i] = nullptr;
	}
	hideCursor = false;
	ClearOps();
}

// Resets what a definition can set on the window's looks, and keeps its name, flags, scripts,
// children and place in the tree. Values shared with CommonInit, such as the 0.35 text scale, are
// written in both and have to be changed together.
void kaWindow::SetDefaults() {
	noTime = false;
	borderSize = 0.0f;
	forceAspectWidth = 640.0f;
	forceAspectHeight = 480.0f;
	matScaleX = 1.0f;
	matScaleY = 1.0f;
	visible = true;
	textAlign = 0;
	textAlignX = 0.0f;
	textAlignY = 0.0f;
	screenAlignX = 0;
	screenAlignY = 0;
	noEvents = false;
	rotate = 0.0f;
	shear.Zero();
	textScale = 0.35f;
	textSpacing = 0.0f;
	textStyle = 0.0f;
	backColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	foreColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	hoverColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	matColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	borderColor = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
	text = "";
	background = nullptr;
	backGroundName = "";
}

// Names the window and resets its flags, aspect and visibility, but leaves colours, text and
// alignment as they are.
void kaWindow::SetInitialState(const char *windowName) {
	name = windowName;
	noTime = false;
	forceAspectWidth = 640.0f;
	forceAspectHeight = 480.0f;
	matScaleX = 1.0f;
	matScaleY = 1.0f;
	visible = true;
	alwaysThink = false;
	flags = 0;
}

// Works out flags, background and client rectangle from the register values, so the registers must
// have been evaluated first. Flags are added to those already set.
void kaWindow::SetupFromState() {
	background = nullptr;
	SetupBackground();
	// A NaN border is not 0, so it draws one too.
	if (!(borderSize == 0.0f)) {
		flags |= WINFLAG_BORDER;
	}
	// The presence of a register decides, not its value: a rotate register that yields 0 at the
	// moment still sets the flag.
	if (regList.FindReg("rotate") != nullptr || regList.FindReg("shear") != nullptr) {
		flags |= WINFLAG_TRANSFORM;
	}
	CalcClientRect(0.0f, 0.0f);
	// SetFocus refuses a window without WINFLAG_CANFOCUS, so an action script is what makes a
	// window focusable here.
	if (scripts[ON_ACTION] != nullptr) {
		cursor = 1;
		flags |= WINFLAG_CANFOCUS;
	}
}

// Frees everything the window owns and returns it to its start state, ready for reuse or deletion.
// It does not take the window out of its parent's lists; when a single child goes, RemoveChild has
// to do that. The interface pointer must still be valid, since the desktop is asked for through
// it.
void kaWindow::CleanUp() {
	// While the desktop itself goes every window under it goes too: no pointer of the tree is read
	// again, and walking the whole tree for each window would make the tear-down quadratic.
	// A window that goes with an ancestor was dealt with by the ancestor's one walk, and a lone
	// window outside the tree (a child about to be read) is tracked by none of it: one walk per
	// window cleaned would make reading or rebuilding a wide tree quadratic.
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	// For a desktop holding A, and A holding B, cleaning A clears references to both A and B in
	// one walk and marks A. When B is then deleted it finds A marked above it and starts no walk
	// of its own.
	bool ancestorGoes = false;
	for (kaWindow *p = parent; p != nullptr && !ancestorGoes; p = p->parent) {
		ancestorGoes = p->tearingDown;
	}
	if (desktop != nullptr && desktop != this && !desktop->tearingDown && !ancestorGoes &&
		(parent != nullptr || children.Num() != 0)) {
		// The set has to be gathered while children is still filled, because CollectSubtree walks
		// that list.
		std::unordered_set<const kaWindow *> doomed;
		CollectSubtree(doomed);
		desktop->ClearTrackedWindowReferences(doomed);
	}
	// Must be set before the children are deleted, since their own CleanUp looks for it up the
	// parent chain.
	tearingDown = true;

	// Simple windows are owned through the draw list alone. Entries with win set are skipped here
	// because children owns those, and deleting them in both places would free them twice.
	for (int i = 0; i < drawWindows.Num(); i++) {
		delete drawWindows[i].simp;
		drawWindows[i].simp = nullptr;
	}
	regList.Reset();
	for (int i = 0; i < namedEvents.Num(); i++) {
		delete namedEvents[i];
	}
	namedEvents.Clear();
	drawWindows.Clear();
	// Each child leaves the list before it goes, so the walks its own clean-up starts never meet a
	// window already deleted.
	kaList<kaWindow *> doomed;
	doomed.Swap(children);
	for (int i = 0; i < doomed.Num(); i++) {
		delete doomed[i];
	}
	doomed.Clear();
	for (int i = 0; i < definedVars.Num(); i++) {
		delete definedVars[i];
	}
	definedVars.Clear();
	// The index describes positions in definedVars, so the map and its count are emptied together
	// with the list.
	definedIndex.clear();
	definedIndexed = 0;
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		delete timeLineEvents[i];
	}
	timeLineEvents.Clear();
	// This list only points at variables owned elsewhere, so it is emptied without deleting its
	// entries.
	updateVars.Clear();
	updateVarSet.clear();
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		delete scripts[i];
		scripts[i] = nullptr;
	}
	// Cleared because the object may live on and be parsed again; a mark left standing would make
	// its children skip their walks.
	tearingDown = false;
	CommonInit();
}

// Takes ownership of list in every case, so a kind out of range deletes it and the caller must not
// use it afterwards. Null empties the slot. The list must not be the one the slot holds already,
// because the old one is deleted first.
void kaWindow::SetScript(int kind, kaGuiScriptList *list) {
	if (kind < 0 || kind >= SCRIPT_COUNT) {
		delete list;
		return;
	}
	delete scripts[kind];
	scripts[kind] = list;
}

/*
==============================================================
	The empty hooks of the base window
==============================================================
*/

void kaWindow::PostParse() {}
void kaWindow::GainFocus() {}
void kaWindow::LoseFocus() {}
void kaWindow::GainCapture() {}
void kaWindow::Sized() {}
void kaWindow::Moved() {}

// Drops this window's flag only; a captureChild pointer that names the window is not touched.
void kaWindow::LoseCapture() {
	flags &= ~WINFLAG_CAPTURE;
}

// Asking for textwidth or textlines by name also marks the text metrics as wanted. The reverse
// lookup in BuiltInVarName goes straight to BuiltInVar and so does not set that mark.
kaWinVar *kaWindow::BuiltInVarByName(const char *varName) {
	kaWinVar *found = BuiltInVar(varName, nullptr, nullptr);
	if (found == &textWidth || found == &textLines) {
		textMetricsWanted = true;
	}
	return found;
}

bool kaWindow::BuiltInVarName(const kaWinVar *var, kaStr &varName) {
	// The null test is needed: a null wanted would switch BuiltInVar to its search by name, and
	// the name passed here is null.
	return var != nullptr && BuiltInVar(nullptr, var, &varName) != nullptr;
}

// By name, or with wanted given, the register that is wanted and the name scripts write it under.
kaWinVar *kaWindow::BuiltInVar(const char *varName, const kaWinVar *wanted, kaStr *nameOut) {
	// Built on each call because it holds addresses of this object's members. Order matters for
	// the reverse lookup, where the first match wins: backGroundName has two entries and is
	// reported as "background".
	const struct {
		const char *name;
		kaWinVar *var;
	} builtIns[] = {
		{"notime", &noTime},
		{"background", &backGroundName},
		{"backGroundName", &backGroundName},
		{"visible", &visible},
		{"rect", &rect},
		{"backColor", &backColor},
		{"matColor", &matColor},
		{"foreColor", &foreColor},
		{"hoverColor", &hoverColor},
		{"borderColor", &borderColor},
		{"textScale", &textScale},
		{"rotate", &rotate},
		{"noEvents", &noEvents},
		{"text", &text},
		{"hidecursor", &hideCursor},
		{"textspacing", &textSpacing},
		{"textstyle", &textStyle},
		{"itemheight", &itemHeight},
		{"scrollbar", &scrollbar},
		{"backgroundHover", &backgroundHover},
		{"backgroundFocus", &backgroundFocus},
		{"backgroundLine", &backgroundLine},
		{"backgroundGreyed", &backgroundGreyed},
		{"tabTextScales", &tabTextScales},
		{"cvarMin", &cvarMin},
		{"model1", &model1},
		{"skin", &skin},
		{"textwidth", &textWidth},
		{"textlines", &textLines},
	};
	kaWinVar *found = nullptr;
	for (const auto &n : builtIns) {
		// With wanted set, addresses are compared and varName is not read; otherwise names are
		// compared without regard to case.
		if (wanted != nullptr ? n.var == wanted : kaStr::Icmp(varName, n.name) == 0) {
			found = n.var;
			if (nameOut != nullptr) {
				*nameOut = n.name;
			}
			break;
		}
	}
	if (found == nullptr) {
		// The component aliases: colour name, then _r/_x, _g/_y, _b/_z or _w.
		struct Color {
			const char *name;
			kaWinFloatPtr *alias[4];
		};
		const Color colors[] = {
			{"backColor", {&backColorX, &backColorY, &backColorZ, &backColorW}},
			{"matColor", {&matColorX, &matColorY, &matColorZ, &matColorW}},
			{"foreColor", {&foreColorX, &foreColorY, &foreColorZ, &foreColorW}},
			{"hoverColor", {&hoverColorX, &hoverColorY, &hoverColorZ, &hoverColorW}},
			{"borderColor", {&borderColorX, &borderColorY, &borderColorZ, &borderColorW}},
		};
		static const char *const suffixes[4][2] = {{"_r", "_x"}, {"_g", "_y"}, {"_b", "_z"}, {"_w", "_w"}};
		// The name "backcolor_g" matches the first 9 characters of backColor, and the rest, "_g",
		// selects k = 1, so backColorY is returned. In reverse, backColorY is reported with the
		// second spelling, as "backColor_y".
		for (const Color &c : colors) {
			const int len = static_cast<int>(std::strlen(c.name));
			if (wanted == nullptr && kaStr::Icmpn(varName, c.name, len) != 0) {
				continue;
			}
			for (int k = 0; k < 4 && found == nullptr; k++) {
				if (wanted != nullptr ? c.alias[k] == wanted
				                      : kaStr::Icmp(varName + len, suffixes[k][0]) == 0 ||
				                            kaStr::Icmp(varName + len, suffixes[k][1]) == 0) {
					found = c.alias[k];
					if (nameOut != nullptr) {
						*nameOut = kaStr(c.name) + suffixes[k][1];
					}
				}
			}
		}
	}
	return found;
}

// The base window adds nothing of its own and only passes the call down to its full child windows.
void kaWindow::ArchiveToDictionary(kaDict *dict, bool /*useNames*/) {
	for (int i = 0; i < children.Num(); i++) {
		children[i]->ArchiveToDictionary(dict, true);
	}
}

void kaWindow::InitFromDictionary(kaDict *dict, bool /*byName*/) {
	for (int i = 0; i < children.Num(); i++) {
		children[i]->InitFromDictionary(dict, true);
	}
}

/*
==============================================================
	Tree
==============================================================
*/

void kaWindow::AddChild(kaWindow *win) {
	if (win == nullptr) {
		return;
	}
	// The parent and the interface are replaced, but a device context the child already has is
	// kept.
	win->parent = this;
	win->gui = gui;
	if (win->dc == nullptr) {
		win->dc = dc;
	}
	// Enters the window in children only. It is not in the draw order, and so not found by
	// GetChild or FindChildByName, until it also gets a drawWindows entry, as InsertChild gives
	// it.
	win->childID = children.Append(win);
}

// Adds win at the end of children but ahead of before in the draw order: with A and B drawn in
// that order, inserting N before B draws A, N, B. A null before, or one that is not drawn here,
// puts N last.
bool kaWindow::InsertChild(kaWindow *win, kaWindow *before) {
	if (win == nullptr) {
		return false;
	}
	AddChild(win);
	drawWin_t entry;
	entry.win = win;
	const int at = before != nullptr ? GetChildIndex(before) : -1;
	if (at >= 0) {
		drawWindows.Insert(entry, at);
	} else {
		drawWindows.Append(entry);
	}
	return true;
}

// Unlinks without deleting, so the caller owns win from here on. The window's parent pointer, and
// focus, capture or hover pointers that name it, stay as they were; ClearTrackedWindowReference
// clears the latter.
void kaWindow::RemoveChild(kaWindow *win) {
	const int child = children.FindIndex(win);
	if (child >= 0) {
		children.RemoveIndex(child);
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].win == win) {
			drawWindows.RemoveIndex(i);
			break;
		}
	}
}

// The index counts draw entries, simple windows included, so null can also mean that the entry is
// a simple window and need not mean the end of the list.
kaWindow *kaWindow::GetChild(int index) const {
	return index >= 0 && index < drawWindows.Num() ? drawWindows[index].win : nullptr;
}

// Pass no null: the entry of a simple window has a null win and would match.
int kaWindow::GetChildIndex(kaWindow *win) const {
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].win == win) {
			return i;
		}
	}
	return -1;
}

// Sets the child's side of the link only; AddChild is what enters it in the parent's list. A null
// parent leaves gui and dc unchanged.
void kaWindow::SetParent(kaWindow *p) {
	parent = p;
	if (p != nullptr) {
		gui = p->gui;
		if (dc == nullptr) {
			dc = p->dc;
		}
	}
}

// Apart from a match of this window itself, the result points into a drawWindows list, so it
// should not be kept across a change to that list. A child's own name is tested before its subtree
// is searched, and the first match wins when names repeat.
drawWin_t *kaWindow::FindChildByName(const char *childName) {
	static drawWin_t self;
	if (childName == nullptr) {
		return nullptr;
	}
	if (name.Icmp(childName) == 0) {
		self.win = this;
		self.simp = nullptr;
		return &self;
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		drawWin_t &entry = drawWindows[i];
		if (entry.win != nullptr) {
			if (entry.win->name.Icmp(childName) == 0) {
				return &entry;
			}
			if (drawWin_t *found = entry.win->FindChildByName(childName)) {
				return found;
			}
		} else if (entry.simp != nullptr && entry.simp->name.Icmp(childName) == 0) {
			return &entry;
		}
	}
	return nullptr;
}

// Focus belongs to the desktop, whichever window this is called on. Null comes back for a refused
// request but also when nothing was focused before, so it does not by itself tell failure.
kaWindow *kaWindow::SetFocus(kaWindow *w, bool /*scripts*/) {
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (desktop == nullptr || w == nullptr || (w->flags & WINFLAG_CANFOCUS) == 0) {
		return nullptr;
	}
	kaWindow *previous = desktop->focusedChild;
	// The old window loses its flag and gets LoseFocus before the new one gains anything. Focusing
	// the window that already has focus therefore runs both hooks and ends with the flag set.
	// While GainFocus runs, focusedChild still names the old window.
	if (previous != nullptr) {
		previous->flags &= ~WINFLAG_FOCUS;
		previous->LoseFocus();
	}
	w->flags |= WINFLAG_FOCUS;
	w->GainFocus();
	desktop->focusedChild = w;
	return previous;
}

// Searches this window's own entries only, unlike FindChildByName, which descends.
kaSimpleWindow *kaWindow::FindSimpleWinByName(const char *simpleName) {
	if (simpleName == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		kaSimpleWindow *simp = drawWindows[i].simp;
		if (simp != nullptr && simp->name.Icmp(simpleName) == 0) {
			return simp;
		}
	}
	return nullptr;
}

void kaWindow::CollectSubtree(std::unordered_set<const kaWindow *> &out) const {
	out.insert(this);
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr) {
			children[i]->CollectSubtree(out);
		}
	}
}

// Handles a whole set of windows in one walk of the tree, which lets CleanUp drop a subtree
// without a walk per window. CollectSubtree puts no null in the set, so pointers that are already
// null do not match.
void kaWindow::ClearTrackedWindowReferences(const std::unordered_set<const kaWindow *> &windows) {
	if (windows.count(focusedChild) != 0) {
		focusedChild = nullptr;
	}
	if (windows.count(captureChild) != 0) {
		captureChild = nullptr;
	}
	if (windows.count(hoveredChild) != 0) {
		hoveredChild = nullptr;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr) {
			children[i]->ClearTrackedWindowReferences(windows);
		}
	}
}

// Does not descend into win, so pointers held inside its own subtree are left alone, as are
// pointers to its descendants.
void kaWindow::ClearTrackedWindowReference(kaWindow *win) {
	if (win == nullptr) {
		return;
	}
	if (focusedChild == win) {
		focusedChild = nullptr;
	}
	if (captureChild == win) {
		captureChild = nullptr;
	}
	if (hoveredChild == win) {
		hoveredChild = nullptr;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] != nullptr && children[i] != win) {
			children[i]->ClearTrackedWindowReference(win);
		}
	}
}

/*
==============================================================
	Queries and utilities
==============================================================
*/

bool kaWindow::UsesSimpleWindowClipBehavior() const {
	// True only for a window that carries nothing beyond its own look: no expressions, centring,
	// children, time line, events or scripts, and the default 640 by 480 aspect. The exact float
	// comparison works because the defaults are assigned from the same literals.
	if (ops.Num() != 0 || (flags & (WINFLAG_HCENTER | WINFLAG_VCENTER)) != 0 || children.Num() != 0 ||
		drawWindows.Num() != 0 || timeLineEvents.Num() != 0 || namedEvents.Num() != 0) {
		return false;
	}
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		if (scripts[i] != nullptr) {
			return false;
		}
	}
	return forceAspectWidth == 640.0f && forceAspectHeight == 480.0f;
}

// Only an onAction script counts, here or in a full window further down; other scripts do not make
// a window interactive.
bool kaWindow::Interactive() const {
	if (scripts[ON_ACTION] != nullptr) {
		return true;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i]->Interactive()) {
			return true;
		}
	}
	return false;
}

bool kaWindow::ContainsStateVars() const {
	if (updateVars.Num() != 0) {
		return true;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i]->ContainsStateVars()) {
			return true;
		}
	}
	return false;
}

// The set mirrors updateVars to find duplicates without scanning the list. A difference in size is
// the only sign that the list was changed directly: with 3 entries in the list and an empty set,
// the set is refilled before var is tested.
void kaWindow::AddUpdateVar(kaWinVar *var) {
	if (updateVarSet.size() != static_cast<size_t>(updateVars.Num())) {
		updateVarSet.clear();
		for (int i = 0; i < updateVars.Num(); i++) {
			updateVarSet.insert(updateVars[i]);
		}
	}
	if (updateVarSet.insert(var).second) {
		updateVars.Append(var);
	}
}

// Collects commands as one text without running them: adding "a" and then "b" gives "a ; b".
void kaWindow::AddCommand(const char *cmd) {
	if (commandText.Length() == 0) {
		commandText = cmd;
	} else {
		commandText += " ; ";
		commandText += cmd;
	}
}

// The search starts with this window's own name and goes down the tree. An unknown child or
// variable is ignored without a report.
void kaWindow::SetChildWinVarVal(const char *childName, const char *varName, const char *value) {
	drawWin_t *dw = FindChildByName(childName);
	if (dw == nullptr) {
		return;
	}
	kaWinVar *var = nullptr;
	if (dw->simp != nullptr) {
		var = dw->simp->GetWinVarByName(varName);
	} else if (dw->win != nullptr) {
		var = dw->win->GetWinVarByName(varName, false, nullptr);
	}
	if (var != nullptr) {
		var->Set(value);
		var->SetEval(false);
	}
}

// Refills the window's values from key and text pairs, keeping its children and scripts. The old
// registers and ops go first, so that entries parsed below do not pile up on those of an earlier
// call. It returns true even when an entry was not understood.
bool kaWindow::UpdateFromDictionary(kaDict &dict) {
	SetDefaults();
	regList.Reset();
	expressionRegisters.Clear();
	ClearOps();
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = dict.GetKeyVal(i);
		if (kv->Key().Icmp("name") == 0) {
			name = kv->Value();
			continue;
		}
		// Each value is parsed as if it stood in a GUI file. ParseInternalVar gets the first try,
		// and only a key it turns down goes on to ParseRegEntry.
		kaParser src(kv->Value().c_str(), kv->Value().Length(), "", GUI_PARSER_FLAGS);
		if (!ParseInternalVar(kv->Key().c_str(), &src)) {
			ParseRegEntry(kv->Key().c_str(), &src);
		}
	}
	// Must come before SetupFromState, which derives flags and rectangles from the values computed
	// here.
	EvalRegs(-1, true);
	SetupFromState();
	PostParse();
	return true;
}

// Counts the object, what Allocated reports and the full windows below. Allocated is virtual, but
// sizeof here is that of kaWindow even for a derived window.
int kaWindow::Size() {
	int sz = static_cast<int>(sizeof(*this)) + Allocated();
	for (int i = 0; i < children.Num(); i++) {
		sz += children[i]->Size();
	}
	return sz;
}

// Leaves out the full child windows, which Size adds by recursion; counting them here too would
// count them twice. Simple windows have no such recursion and are added below.
int kaWindow::Allocated() {
	int sz = static_cast<int>(name.HeapAllocated());
	sz += ops.Num() * static_cast<int>(sizeof(wexpOp_t));
	sz += text.Size();
	sz += backGroundName.Size();
	for (int i = 0; i < definedVars.Num(); i++) {
		sz += definedVars[i]->Size();
	}
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		if (scripts[i] != nullptr) {
			sz += scripts[i]->Size();
		}
	}
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		sz += timeLineEvents[i]->Size();
	}
	for (int i = 0; i < namedEvents.Num(); i++) {
		sz += namedEvents[i]->Size();
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].simp != nullptr) {
			sz += drawWindows[i].simp->Size();
		}
	}
	return sz;
}
