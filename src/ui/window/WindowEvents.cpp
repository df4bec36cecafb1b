/*
 * Routes system events through a tree of windows and returns the command text their scripts
 * queued. HandleEvent remaps controller buttons, switches the desktop between mouse and navigation
 * mode, then sends mouse moves to RouteMouseCoords, characters to the focused window and keys to
 * HandleKeyEvent. Focus and capture are kept on the desktop, hover on each window, and these
 * pointers are checked against the tree before they are followed. Text collects in commandText and
 * leaves through a string owned by the gui. The remaining methods walk the tree for activation,
 * init, triggers, named events and state changes.
 */
#include <cstdio>
#include <unordered_set>

#include "engine/common/Common.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "engine/session/Session.h"
#include "platform/EventQueue.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/window/Window.h"
#include "ui/window/WindowFocus.h"

namespace {

// Gamepad buttons after the menu-controller mapping.
const int KEY_JOY1 = 197;
const int KEY_JOY2 = 198;
const int KEY_JOY3 = 199;
const int KEY_JOY4 = 200;
const int KEY_JOY7 = 203;
const int KEY_JOY8 = 204;
const int KEY_JOY9 = 205;
const int KEY_JOY10 = 206;
const int KEY_JOY11 = 207;
const int KEY_JOY12 = 208;

// Whether an onAction or an onActionRelease already ran during the event a desktop started.
bool actionDownRun = false;
bool actionUpRun = false;

// The parent's gui replaces the window's own; without a parent gui the window keeps what it has.
// False means there is no gui at all.
bool AdoptParentGui(kaWindow *win) {
	kaWindow *parent = win->GetParent();
	if (parent != nullptr && parent->gui != nullptr) {
		win->gui = parent->gui;
	}
	return win->gui != nullptr;
}

kaWindow *EventDesktopOf(const kaWindow *win) {
	return win->gui != nullptr ? win->gui->GetDesktop() : nullptr;
}

// Moves a child's queued text on to the desktop's action text.
void ForwardCommand(kaWindow *desktop, kaWindow *child) {
	if (child->commandText.Length() != 0) {
		if (desktop != nullptr) {
			desktop->AddCommand(child->commandText.c_str());
		}
		// Emptied even when no desktop took the text, so it can't turn up in a later result of the
		// child.
		child->commandText.Empty();
	}
}

// Up and left step back, down and right step forward, so rows and columns are walked alike. For
// another key direction is left alone, which keeps the caller's 0.
bool IsDirectionKey(int key, int *direction) {
	switch (key) {
	case K_UPARROW:
	case K_LEFTARROW:
	case K_KP_UPARROW:
	case K_KP_LEFTARROW:
		*direction = -1;
		return true;
	case K_DOWNARROW:
	case K_RIGHTARROW:
	case K_KP_RIGHTARROW:
	case K_KP_DOWNARROW:
		*direction = 1;
		return true;
	default:
		return false;
	}
}

} // namespace

// Focus and capture belong to the desktop and may name a window at any depth, while hover may only
// name a direct child, hence the two kinds of search. Called on an inner window, it checks the
// desktop's focus and capture but only the inner window's own hover.
void kaWindow::ValidateTrackedWindowPointers() {
	kaWindow *desktop = EventDesktopOf(this);
	// Without a gui the window stands in for its own desktop.
	if (desktop == nullptr) {
		desktop = this;
	}
	// The desktop itself counts as found: a script may focus it by name.
	if (desktop->focusedChild != nullptr && !desktop->HasDescendantReference(desktop->focusedChild)) {
		desktop->focusedChild = nullptr;
	}
	if (desktop->captureChild != nullptr && !desktop->HasDescendantReference(desktop->captureChild)) {
		desktop->captureChild = nullptr;
	}
	if (hoveredChild != nullptr && !HasDirectChildReference(hoveredChild)) {
		hoveredChild = nullptr;
	}
}

const char *kaWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	AdoptParentGui(this);
	if (gui == nullptr || event == nullptr) {
		return "";
	}
	kaWindow *desktop = EventDesktopOf(this);
	if (desktop != nullptr) {
		desktop->ValidateTrackedWindowPointers();
	}
	// A copy, because the mapping below rewrites evValue. Child windows are handed this copy and
	// so see the mapped key.
	sysEvent_s ev = *event;
	int direction = 0;
	bool navigation = false;
	if (ev.evType == SE_KEY) {
		const int key = kaKeyInput::MenuControllerKey(ev.evValue);
		int mapped = -1;
		// Pad buttons become ordinary keys, so the key handling needs no pad cases. Button 205,
		// for instance, turns into K_UPARROW with direction -1.
		switch (key) {
		case KEY_JOY1: mapped = K_PGUP; break;
		case KEY_JOY2: mapped = K_PGDN; break;
		case KEY_JOY3: mapped = K_ENTER; break;
		case KEY_JOY4:
		case KEY_JOY7:
		case KEY_JOY8: mapped = K_ESCAPE; break;
		case KEY_JOY9: mapped = K_UPARROW; direction = -1; break;
		case KEY_JOY10: mapped = K_DOWNARROW; direction = 1; break;
		case KEY_JOY11: mapped = K_RIGHTARROW; direction = 1; break;
		case KEY_JOY12: mapped = K_LEFTARROW; direction = -1; break;
		default: break;
		}
		if (mapped >= 0) {
			ev.evValue = mapped;
			navigation = true;
		} else if ((flags & (WINFLAG_DESKTOP | WINFLAG_MENUGUI)) == (WINFLAG_DESKTOP | WINFLAG_MENUGUI) &&
				   IsDirectionKey(key, &direction)) {
			// An arrow key moves the focus only while nothing holds the capture and the focused
			// window has no use for the key itself. Otherwise direction goes back to 0 and the key
			// reaches the focused window like any other.
			navigation = captureChild == nullptr &&
				(focusedChild == nullptr || !WindowConsumesDirectionalNavigation(focusedChild, key));
			if (!navigation) {
				direction = 0;
			}
		}
	}
	// Tells press from release for keys only; in a mouse event evValue2 is the vertical movement.
	const bool pressed = ev.evValue2 != 0;
	commandText.Empty();

	if ((flags & WINFLAG_DESKTOP) != 0) {
		// Reset here once per event. Children handle the same event in nested calls, and the flags
		// they set keep an outer window from running its onAction as well.
		actionDownRun = false;
		actionUpRun = false;
		if (expressionRegisters.Num() != 0 && ops.Num() != 0) {
			EvalRegs(-1, false);
		}
		// Timed scripts run before the layout, and the layout before the hit tests, which compare
		// the cursor with drawRect and clientRect.
		RunTimeEvents(gui->GetTime());
		CalcRects(0.0f, 0.0f);
		if (dc != nullptr) {
			dc->SetCursor(0);
		}
		// A mouse event without movement and the release of a button don't count, so neither ends
		// navigation mode.
		const bool mouseActivity = (ev.evType == SE_MOUSE && (ev.evValue != 0 || ev.evValue2 != 0)) ||
			(ev.evType == SE_KEY && pressed &&
				((ev.evValue >= K_MOUSE1 && ev.evValue <= K_MOUSE8) || ev.evValue == K_MWHEELDOWN ||
					ev.evValue == K_MWHEELUP));
		if (navigation && pressed && !gui->NavigationMode() && captureChild == nullptr) {
			// The hovered windows run their exit scripts before the focused one runs its enter
			// script.
			ClearMouseHover();
			gui->SetNavigationMode(true);
			if (focusedChild != nullptr) {
				focusedChild->MouseEnter();
			}
		} else if (gui->NavigationMode() && mouseActivity) {
			if (focusedChild != nullptr) {
				focusedChild->MouseExit();
			}
			ClearMouseHover();
			gui->SetNavigationMode(false);
			// A zero move looks up what lies under the cursor now, so hover returns without
			// waiting for the mouse to move.
			RouteMouseCoords(0.0f, 0.0f);
		}
	}

	if (visible && !noEvents) {
		if (ev.evType == SE_MOUSE) {
			if (!gui->NavigationMode()) {
				if (updateVisuals != nullptr) {
					*updateVisuals = true;
				}
				// The answer is empty on every path there; text from enter and exit scripts sits
				// in the desktop's commandText and goes out with the assembly below.
				const char *mouseRet = RouteMouseCoords(static_cast<float>(ev.evValue), static_cast<float>(ev.evValue2));
				if (mouseRet != nullptr && mouseRet[0] != '\0') {
					return mouseRet;
				}
			}
		} else if (ev.evType == SE_CHAR) {
			kaWindow *focused = desktop != nullptr ? desktop->focusedChild : nullptr;
			// The focused window looks up the same desktop and finds itself as focused. Without
			// the second test it would call itself endlessly.
			if (focused != nullptr && focused != this) {
				const char *childRet = focused->HandleEvent(&ev, updateVisuals);
				if (childRet != nullptr && childRet[0] != '\0') {
					return childRet;
				}
			}
		} else if (ev.evType == SE_KEY) {
			const char *keyRet = HandleKeyEvent(ev, direction, updateVisuals);
			if (keyRet != nullptr) {
				return keyRet;
			}
		}
	}

	AdoptParentGui(this);
	if (gui == nullptr) {
		commandText.Empty();
		return "";
	}
	// The result lives in the gui's one return string, so the pointer handed out is good only
	// until another HandleEvent on this gui assembles its answer.
	kaStr &ret = gui->GetReturnCmd();
	ret = commandText;
	kaStr &pending = gui->GetPendingCmd();
	// Only the desktop hands the pending text out: in a child's result it would make an empty
	// answer look handled and stop the desktop's own ESCAPE or ENTER script.
	if ((flags & WINFLAG_DESKTOP) != 0 && pending.Length() != 0) {
		// With "a" in commandText and "b" pending the answer is "a ; b"; with commandText empty it
		// is " ; b", which already counts as not empty.
		ret += " ; ";
		ret += pending;
		pending.Empty();
	}
	commandText.Empty();
	return ret.c_str();
}

// Key events; a non-null result is returned as it is, null goes on to the result assembly.
const char *kaWindow::HandleKeyEvent(const sysEvent_s &ev, int direction, bool *updateVisuals) {
	// Forced, because the evaluator's registers are shared and may hold the values of another
	// window that handled the key before.
	EvalRegs(-1, true);
	if (updateVisuals != nullptr) {
		*updateVisuals = true;
	}
	kaWindow *desktop = EventDesktopOf(this);
	// Focus and capture as they were when the key arrived; SetFocus and SetCapture calls further
	// down don't change these copies.
	kaWindow *focused = desktop != nullptr ? desktop->focusedChild : nullptr;
	kaWindow *capture = desktop != nullptr ? desktop->captureChild : nullptr;
	const bool pressed = ev.evValue2 != 0;
	const int key = ev.evValue;
	const float cx = gui->CursorX();
	const float cy = gui->CursorY();
	// Null means that nothing was handled: no window has the focus, this one has it, or the
	// focused one gave an empty answer. The caller then runs its own reaction.
	auto passToFocused = [&]() -> const char * {
		if (focused != nullptr && focused != this) {
			const char *r = focused->HandleEvent(&ev, updateVisuals);
			if (r != nullptr && r[0] != '\0') {
				return r;
			}
		}
		return nullptr;
	};

	// Releasing the button ends the capture and uses up the event: no child sees the release and
	// no release script runs. The empty, non-null answer makes HandleEvent return at once, and
	// pending text waits for a later event.
	if ((key == K_MOUSE1 || key == K_MOUSE2) && !pressed && capture != nullptr) {
		capture->LoseCapture();
		desktop->captureChild = nullptr;
		return "";
	}
	if (key == K_MOUSE1) {
		// From last to first, since BringToTop puts the topmost window at the end of the list.
		for (int c = children.Num() - 1; c >= 0; c--) {
			kaWindow *child = children[c];
			if (child == nullptr || !child->visible || child->noEvents || !child->Contains(child->drawRect, cx, cy)) {
				continue;
			}
			if (pressed) {
				// This may move the child to the end of the list. Only entries already visited
				// shift, so the descending index still meets the others once: with A, B, C and B
				// moved, the list is A, C, B and A comes next.
				BringToTop(child);
				SetFocus(child);
				if ((child->flags & WINFLAG_HOLDCAPTURE) != 0) {
					SetCapture(child);
				}
			}
			// Inside drawRect but outside clientRect is the window's edge. A press there can start
			// a drag and ends the event; a release goes on to the next child below.
			if (!child->Contains(child->clientRect, cx, cy)) {
				if (pressed) {
					SetFocus(child);
					if ((child->flags & WINFLAG_MOVABLE) != 0 || gui_edit.GetBool()) {
						SetCapture(child);
					}
					return "";
				}
				continue;
			}
			SetFocus(child);
			const char *childRet = child->HandleEvent(&ev, updateVisuals);
			if (childRet != nullptr && childRet[0] != '\0') {
				return childRet;
			}
			// A modal child keeps the click from the windows under it, even when it had nothing to
			// answer.
			if ((child->flags & WINFLAG_MODAL) != 0) {
				return "";
			}
		}
		if (pressed && !actionDownRun) {
			actionDownRun = RunScript(ON_ACTION);
		} else if (!actionUpRun) {
			actionUpRun = RunScript(ON_ACTIONRELEASE);
		}
		return nullptr;
	}
	// Unlike the first button, this one can capture a movable child from inside its client area.
	// It runs onBackAction, on the press alone.
	if (key == K_MOUSE2) {
		for (int c = children.Num() - 1; c >= 0; c--) {
			kaWindow *child = children[c];
			if (child == nullptr || !child->visible || child->noEvents || !child->Contains(child->drawRect, cx, cy)) {
				continue;
			}
			if (pressed) {
				BringToTop(child);
				SetFocus(child);
			}
			if (child->Contains(child->clientRect, cx, cy) || child == capture) {
				if ((child->flags & WINFLAG_MOVABLE) != 0 ||
					(gui_edit.GetBool() && (child->flags & WINFLAG_SELECTED) != 0)) {
					SetCapture(child);
				}
				const char *childRet = child->HandleEvent(&ev, updateVisuals);
				if (childRet != nullptr && childRet[0] != '\0') {
					return childRet;
				}
				if ((child->flags & WINFLAG_MODAL) != 0) {
					return "";
				}
			}
		}
		if (pressed && !actionDownRun) {
			actionDownRun = RunScript(ON_BACKACTION);
		}
		return nullptr;
	}
	if (key == K_MOUSE3) {
		if (gui_edit.GetBool()) {
			for (int c = 0; c < children.Num(); c++) {
				kaWindow *child = children[c];
				if (child == nullptr || (child->drawRect.w == 0.0f && child->drawRect.h == 0.0f) ||
					!child->Contains(child->drawRect, cx, cy) || !pressed) {
					continue;
				}
				// Selecting a child clears this window's own mark and ends the search with
				// "childsel". Deselecting one lets the loop go on to other children under the
				// cursor.
				child->flags ^= WINFLAG_SELECTED;
				if ((child->flags & WINFLAG_SELECTED) != 0) {
					flags &= ~WINFLAG_SELECTED;
					return "childsel";
				}
			}
		}
		return nullptr;
	}
	if (key == K_TAB) {
		if (const char *r = passToFocused()) {
			return r;
		}
		if (pressed) {
			NavigateFocus(this, kaKeyInput::IsDown(K_SHIFT) ? -1 : 1, false);
		}
		return nullptr;
	}
	if (key == K_ESCAPE) {
		// The focused window gets the key first, and this window's onEsc runs only if the answer
		// was empty.
		if (const char *r = passToFocused()) {
			return r;
		}
		if (pressed) {
			RunScript(ON_ESC);
		}
		return nullptr;
	}
	if (key == K_ENTER || key == K_KP_ENTER) {
		if (const char *r = passToFocused()) {
			return r;
		}
		// Bind, edit and list windows run onAction on ENTER only if WINFLAG_WANTENTER is set. For
		// other windows having an onAction script is enough.
		const bool widget = dynamic_cast<kaBindWindow *>(this) != nullptr ||
			dynamic_cast<kaEditWindow *>(this) != nullptr || dynamic_cast<kaListWindow *>(this) != nullptr;
		if ((flags & WINFLAG_WANTENTER) != 0 || (scripts[ON_ACTION] != nullptr && !widget)) {
			RunScript(pressed ? ON_ACTION : ON_ACTIONRELEASE);
		}
		return nullptr;
	}
	if (direction != 0 && pressed) {
		if (desktop == nullptr) {
			NavigateFocus(this, direction, true);
		} else if (focused == this || focused == nullptr) {
			if (!WindowConsumesDirectionalNavigation(this, key)) {
				NavigateFocus(this, direction, false);
			}
		} else {
			if (const char *r = passToFocused()) {
				return r;
			}
			// Pad buttons get their direction without the focused window being asked. If it uses
			// the key, an empty answer still counts as handled and the focus stays.
			if (WindowConsumesDirectionalNavigation(focused, key)) {
				return "";
			}
			NavigateFocus(this, direction, true);
		}
		return nullptr;
	}
	// Also the way for a released direction key, as only the press moves the focus.
	return passToFocused();
}

// Hover follows the gui's cursor position, one level per call. The movement itself is only passed
// along and tested for -2000.
const char *kaWindow::RouteMouseCoords(float xd, float yd) {
	kaWindow *desktop = EventDesktopOf(this);
	if (desktop != nullptr) {
		desktop->ValidateTrackedWindowPointers();
		// Inside the capture window the move is routed on to its children as usual: sending them
		// back to the capture window would recurse until the stack ran out.
		bool insideCapture = false;
		for (const kaWindow *w = this; w != nullptr && !insideCapture; w = w->parent) {
			insideCapture = w == desktop->captureChild;
		}
		if (desktop->captureChild != nullptr && !insideCapture) {
			return desktop->captureChild->RouteMouseCoords(xd, yd);
		}
	}
	if (xd == -2000.0f || yd == -2000.0f) {
		return "";
	}
	ValidateTrackedWindowPointers();
	const float cx = gui != nullptr ? gui->CursorX() : 0.0f;
	const float cy = gui != nullptr ? gui->CursorY() : 0.0f;
	for (int c = children.Num() - 1; c >= 0; c--) {
		kaWindow *child = children[c];
		if (child == nullptr || !child->visible || child->noEvents || !child->Contains(child->drawRect, cx, cy)) {
			continue;
		}
		if (dc != nullptr) {
			dc->SetCursor(child->cursor);
		}
		child->hover = true;
		// Exit comes before enter, so the desktop receives the two windows' commands in that
		// order.
		if (hoveredChild != child) {
			if (hoveredChild != nullptr) {
				hoveredChild->MouseExit();
				ForwardCommand(desktop, hoveredChild);
			}
			hoveredChild = child;
			child->MouseEnter();
			ForwardCommand(desktop, child);
		}
		// A window with WINFLAG_HOLDCAPTURE keeps the move to itself; nothing below it gains
		// hover.
		if ((child->flags & WINFLAG_HOLDCAPTURE) == 0) {
			child->RouteMouseCoords(xd, yd);
		}
		return "";
	}
	// Reached only when no child lies under the cursor.
	if (hoveredChild != nullptr) {
		kaWindow *old = hoveredChild;
		old->MouseExit();
		ForwardCommand(desktop, old);
		hoveredChild = nullptr;
	}
	return "";
}

// Serves mouse hover and navigation mode alike: in the latter the focused window takes the part of
// the hovered one.
void kaWindow::MouseEnter() {
	if (!noEvents) {
		RunScript(ON_MOUSEENTER);
	}
}

void kaWindow::MouseExit() {
	if (!noEvents) {
		RunScript(ON_MOUSEEXIT);
	}
}

// Goes down first, so inner windows run their exit scripts before outer ones. The text goes to the
// gui's pending command, which the desktop adds when it assembles a result.
void kaWindow::ClearMouseHover() {
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr) {
			children[c]->ClearMouseHover();
		}
	}
	hover = false;
	if (hoveredChild != nullptr) {
		kaWindow *old = hoveredChild;
		old->MouseExit();
		if (gui != nullptr) {
			kaStr &pending = gui->GetPendingCmd();
			pending += old->commandText;
			pending += " ; ";
		}
		old->commandText.Empty();
		hoveredChild = nullptr;
	}
}

// The old holder is looked for among direct children only and returned, or null if none had the
// flag. A null w just gives the capture up.
kaWindow *kaWindow::SetCapture(kaWindow *w) {
	kaWindow *previous = nullptr;
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr && (children[c]->flags & WINFLAG_CAPTURE) != 0) {
			previous = children[c];
			previous->LoseCapture();
			break;
		}
	}
	if (w != nullptr) {
		w->flags |= WINFLAG_CAPTURE;
		w->GainCapture();
	}
	kaWindow *desktop = EventDesktopOf(this);
	if (desktop != nullptr) {
		// Event routing follows this pointer, not WINFLAG_CAPTURE, so both have to be set
		// together.
		desktop->captureChild = w;
	}
	return previous;
}

// Only modal windows are reordered; for others, and for a window that is not a direct child, the
// call does nothing.
void kaWindow::BringToTop(kaWindow *w) {
	if (w == nullptr || (w->flags & WINFLAG_MODAL) == 0) {
		return;
	}
	const int index = children.FindIndex(w);
	if (index < 0) {
		return;
	}
	children.RemoveIndex(index);
	children.Append(w);
}

// Finds the topmost, deepest window at the point, or the next one beneath *below. With B over A
// and *below set to B, reaching B clears *below and yields null, after which A is accepted. While
// *below is still set, what the children find is turned down.
kaWindow *kaWindow::FindChildByPoint(float x, float y, kaWindow **below) {
	if (below != nullptr && *below == this) {
		*below = nullptr;
		return nullptr;
	}
	if (!Contains(drawRect, x, y)) {
		return nullptr;
	}
	for (int c = children.Num() - 1; c >= 0; c--) {
		if (children[c] == nullptr) {
			continue;
		}
		kaWindow *found = children[c]->FindChildByPoint(x, y, below);
		if (found != nullptr && (below == nullptr || *below == nullptr)) {
			return found;
		}
	}
	return this;
}

void kaWindow::Activate(bool activate, kaStr &act) {
	UpdateWinVars();
	RunScript(activate ? ON_ACTIVATE : ON_DEACTIVATE);
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr) {
			children[c]->Activate(activate, act);
		}
	}
	if (act.Length() != 0) {
		act += " ; ";
	}
}

void kaWindow::Init() {
	// While a saved game loads, onInit is skipped but the children are still visited. No session
	// counts as not loading.
	if (session == nullptr || !session->IsLoadingSaveGame()) {
		RunScript(ON_INIT);
	}
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr) {
			children[c]->Init();
		}
	}
}

void kaWindow::Trigger() {
	RunScript(ON_TRIGGER);
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr) {
			children[c]->Trigger();
		}
	}
	// Last, so that the refresh takes in what the triggered scripts changed.
	StateChanged(true);
}

void kaWindow::StateChanged(bool redraw) {
	UpdateWinVars();
	if (expressionRegisters.Num() != 0 && ops.Num() != 0) {
		EvalRegs(-1, false);
	}
	// Goes down the draw list rather than children, since that list also holds the simple windows.
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].win != nullptr) {
			drawWindows[i].win->StateChanged(redraw);
		} else if (drawWindows[i].simp != nullptr) {
			drawWindows[i].simp->StateChanged(redraw);
		}
	}
	// Only the desktop redraws, after the windows below it have been updated.
	if (redraw && (flags & WINFLAG_DESKTOP) != 0 && dc != nullptr) {
		Redraw(0.0f, 0.0f);
	}
	if (redraw) {
		AdvanceCinematics();
	}
}

// Looks at this window alone and ignores case, whereas RunNamedEvent goes through the whole
// subtree.
bool kaWindow::HasNamedEvent(const char *eventName) const {
	if (eventName == nullptr) {
		return false;
	}
	for (int i = 0; i < namedEvents.Num(); i++) {
		if (namedEvents[i] != nullptr && namedEvents[i]->name.Icmp(eventName) == 0) {
			return true;
		}
	}
	return false;
}

void kaWindow::RunNamedEvent(const char *eventName) {
	if (eventName == nullptr) {
		return;
	}
	// The name may live in a statement the event frees: keep a copy.
	const kaStr nameCopy = eventName;
	for (int i = 0; i < namedEvents.Num(); i++) {
		if (namedEvents[i] == nullptr || namedEvents[i]->name.Icmp(nameCopy.c_str()) != 0) {
			continue;
		}
		UpdateWinVars();
		if (expressionRegisters.Num() != 0 && ops.Num() != 0) {
			EvalRegs(-1, true);
		}
		RunScriptList(namedEvents[i]->event);
		// Only the first event of that name runs in each window. The children get the name even if
		// this window had a match.
		break;
	}
	for (int c = 0; c < children.Num(); c++) {
		if (children[c] != nullptr) {
			children[c]->RunNamedEvent(nameCopy.c_str());
		}
	}
}

bool kaWindow::RunScript(int kind) {
	if (kind < 0 || kind >= SCRIPT_COUNT) {
		return false;
	}
	return RunScriptList(scripts[kind]);
}

void kaWindow::UpdateWinVars() {
	for (int i = 0; i < updateVars.Num(); i++) {
		if (updateVars[i] != nullptr) {
			updateVars[i]->Update();
		}
	}
}
