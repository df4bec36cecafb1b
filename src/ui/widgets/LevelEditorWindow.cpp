/*
 * Connects a GUI window to the level editor, either as a view or as a splitter that resizes panes,
 * depending on splitterKind. A mouse press starts a gesture and takes the capture,
 * RouteMouseCoords feeds the movement to the editor, and a release or a lost capture ends it. The
 * gesture state and the last pointer position are shared by these steps, and the state is cleared
 * before a release is passed on, so that a view gesture is not released twice. MeasureLabels is
 * separate and reports how much room the labels of a window tree need.
 */
#include "ui/widgets/LevelEditorWindow.h"

#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/dict/Dict.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "tools/editor/LevelEditorStandIns.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/ListWindow.h"

kaLevelEditorWindow::kaLevelEditorWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {}

kaLevelEditorWindow::~kaLevelEditorWindow() = default;

bool kaLevelEditorWindow::ParseInternalVar(const char *varName, kaParser *src) {
	if (kaStr::Icmp(varName, "splitter") == 0) {
		const int v = src->ParseInt();
		// Zero makes this window a view and 1 to 3 make it a splitter; 7 is read as 3 and -2 as 0.
		splitterKind = v < 0 ? 0 : (v > 3 ? 3 : v);
		return true;
	}
	if (kaStr::Icmp(varName, "viewmode") == 0) {
		const int v = src->ParseInt();
		viewMode = v < 0 ? -1 : (v > 3 ? 3 : v);
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

void kaLevelEditorWindow::PostParse() {
	kaWindow::PostParse();
	flags |= WINFLAG_CANFOCUS;
	if (splitterKind != 0) {
		cursor = 1; // the hand pointer
	}
}

// Gives the cursor as a fraction of the window: cursor 150, left edge 100 and width 200 give 0.25.
// During a drag outside the window the result may be below 0 or above 1, and an empty rectangle
// gives 0.
void kaLevelEditorWindow::Normalized(float &nx, float &ny) const {
	const float px = gui != nullptr ? gui->CursorX() : 0.0f;
	const float py = gui != nullptr ? gui->CursorY() : 0.0f;
	nx = drawRect.w > 0.0f ? (px - actualX) / drawRect.w : 0.0f;
	ny = drawRect.h > 0.0f ? (py - actualY) / drawRect.h : 0.0f;
}

void kaLevelEditorWindow::Draw(int time, float /*x*/, float /*y*/) {
	if (splitterKind != 0) {
		return;
	}
	LevelEditor_DrawView(dc, drawRect, time, viewMode);
}

const char *kaLevelEditorWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	if (event == nullptr || event->evType != SE_KEY || !LevelEditor_UIInputEnabled()) {
		return "";
	}
	const float px = gui != nullptr ? gui->CursorX() : 0.0f;
	const float py = gui != nullptr ? gui->CursorY() : 0.0f;
	const bool inside = Contains(px, py);
	if (updateVisuals != nullptr) {
		*updateVisuals = true;
	}
	const int key = event->evValue;
	const bool down = event->evValue2 != 0;
	if (splitterKind != 0) {
		if (key == K_MOUSE1 && down && inside) {
			gestureState = GESTURE_SPLITTER;
			lastPointerX = px;
			lastPointerY = py;
			SetCapture(this);
		} else if (key == K_MOUSE1 && !down) {
			// The release counts wherever the pointer is, since a drag often ends outside the
			// narrow bar.
			gestureState = GESTURE_IDLE;
		}
		return "";
	}
	float nx, ny;
	Normalized(nx, ny);
	const bool button = key == K_MOUSE1 || key == K_MOUSE2;
	if (!down) {
		// Only a gesture that began in this view is released, so a stray button release does not
		// reach the editor.
		if (button && gestureState == GESTURE_VIEW) {
			gestureState = GESTURE_IDLE;
			LevelEditor_ViewRelease(nx, ny);
		}
		return "";
	}
	if (button) {
		// The press passes the size along and needs a rectangle with an area, or the fractions
		// would mean nothing.
		if (inside && drawRect.w > 0.0f && drawRect.h > 0.0f) {
			LevelEditor_ViewPress(viewMode, key == K_MOUSE1 ? 1 : 2, nx, ny, drawRect.w, drawRect.h,
			                      kaKeyInput::IsDown(K_SHIFT), kaKeyInput::IsDown(K_CTRL));
			gestureState = GESTURE_VIEW;
			lastPointerX = px;
			lastPointerY = py;
			SetCapture(this);
		}
		return "";
	}
	if ((key == K_MWHEELUP || key == K_MWHEELDOWN) && inside) {
		LevelEditor_ViewWheel(viewMode, nx, ny, drawRect.w, drawRect.h, key == K_MWHEELUP ? 1 : -1);
		return "";
	}
	// The remaining mouse buttons stop here, so they are not passed to the view as keys.
	if (key >= K_MOUSE3 && key <= K_MOUSE8) {
		return "";
	}
	LevelEditor_ViewKey(viewMode, key);
	return "";
}

const char *kaLevelEditorWindow::RouteMouseCoords(float /*xd*/, float /*yd*/) {
	// Movement counts only while this window holds the capture and a gesture is running.
	if ((flags & WINFLAG_CAPTURE) == 0 || gestureState == GESTURE_IDLE || !LevelEditor_UIInputEnabled()) {
		return "";
	}
	const float px = gui != nullptr ? gui->CursorX() : 0.0f;
	const float py = gui != nullptr ? gui->CursorY() : 0.0f;
	const float dx = px - lastPointerX;
	lastPointerX = px;
	lastPointerY = py;
	if (splitterKind == 0) {
		float nx, ny;
		Normalized(nx, ny);
		LevelEditor_ViewDrag(nx, ny);
	} else if (splitterKind == 3) {
		// Kind 3 sends the pointer's distance from the bar's centre: pointer 310, top 300 and
		// height 8 give 6. The other kinds send the sideways movement since the last event, so 200
		// to 205 gives 5.
		LevelEditor_ResizePane(3, py - (actualY + 0.5f * drawRect.h));
	} else {
		LevelEditor_ResizePane(splitterKind, dx);
	}
	return "";
}

void kaLevelEditorWindow::LoseCapture() {
	// Losing the capture commits a view gesture as a button release would, while Activate cancels
	// one that is still open.
	if (gestureState == GESTURE_VIEW) {
		float nx, ny;
		Normalized(nx, ny);
		// Cleared first: the session's release may reach this window again.
		gestureState = GESTURE_IDLE;
		LevelEditor_ViewRelease(nx, ny);
	}
	gestureState = GESTURE_IDLE;
	kaWindow::LoseCapture();
}

void kaLevelEditorWindow::Activate(bool activate, kaStr &act) {
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (desktop != nullptr && desktop->GetCaptureChild() == this) {
		// When this release reaches LoseCapture, the gesture is committed there and is already
		// idle at the check below.
		desktop->SetCapture(nullptr);
		if (desktop->GetCaptureChild() == this) {
			desktop->SetCaptureChild(nullptr);
		}
		// A parent other than the desktop held it, which the desktop's release did not reach: the
		// gesture is cancelled below rather than committed.
		flags &= ~WINFLAG_CAPTURE;
	}
	if (gestureState == GESTURE_VIEW) {
		LevelEditor_ViewCancel();
	}
	gestureState = GESTURE_IDLE;
	kaWindow::Activate(activate, act);
}

namespace {

// The first character of the state text a "text" variable is bound to; 0 when unbound.
char BoundTextLead(const kaWinStr &text) {
	const char *stateName = text.GetName();
	if (stateName == nullptr || stateName[0] == '\0') {
		return '\0';
	}
	// A leading star means the rest of the name is a key in the dictionary, and a missing key
	// counts as unbound. Without the star, the name's own first character is returned.
	if (stateName[0] == '*' && text.GetDict() != nullptr) {
		const kaKeyValue *kv = text.GetDict()->FindKey(stateName + 1);
		return kv != nullptr ? kv->Value().c_str()[0] : '\0';
	}
	return stateName[0];
}

} // namespace

void kaLevelEditorWindow::MeasureLabels(kaWindow *window, const labelReport_t &report) {
	if (window == nullptr) {
		return;
	}
	for (int c = 0; c < window->GetChildCount(); c++) {
		kaWindow *child = window->GetChild(c);
		// A hidden child is passed over together with everything below it.
		if (child == nullptr || !child->visible) {
			continue;
		}
		const bool bound = BoundTextLead(child->text) != '\0';
		// Bound text varies at run time, and edit, list and editor windows are not plain labels.
		// The skip covers only the window itself; its children are still measured.
		const bool skip = bound || dynamic_cast<kaEditWindow *>(child) != nullptr ||
		                  dynamic_cast<kaListWindow *>(child) != nullptr ||
		                  dynamic_cast<kaLevelEditorWindow *>(child) != nullptr;
		kaDeviceContext *cdc = child->GetDC();
		if (!skip && cdc != nullptr) {
			const char *stateName = child->text.GetName();
			// Only a starred name whose key is absent or has an empty value gets this far, since
			// any other was counted as bound.
			if (child->text.GetDict() != nullptr && stateName != nullptr && stateName[0] == '*') {
				const kaKeyValue *kv = child->text.GetDict()->FindKey(stateName + 1);
				const kaKeyValue *target = kv != nullptr ? child->text.GetDict()->FindKey(kv->Value().c_str()) : nullptr;
				child->text = target != nullptr ? target->Value().c_str() : "";
			}
			const char *label = child->text.c_str();
			if (label[0] != '\0' && child->textRect.w > 0.0f) {
				// The font must be set before measuring, as the sizes below depend on it.
				child->SetFont();
				const float scale = child->textScale;
				const float h = static_cast<float>(cdc->MaxCharHeight(scale));
				// If two lines do not fit, the label counts as one line and its width is reported:
				// height 12 in a box of 20, as 24 is more than 20. Otherwise the wrapped height is
				// reported, so 2 breaks in a box of 40 need 3 * 12 = 36.
				if ((child->GetFlags() & WINFLAG_NOWRAP) != 0 || 2.0f * h > child->textRect.h) {
					const float needed = static_cast<float>(cdc->TextWidth(label, scale, 0, child->textSpacing));
					report(child->GetName(), label, needed, child->textRect.w);
				} else {
					kaList<int> breaks;
					cdc->DrawText(label, scale, child->textAlign, child->foreColor, child->textRect, true, -1, true,
					              &breaks, 0, child->textSpacing, 0);
					report(child->GetName(), label, static_cast<float>(breaks.Num() + 1) * h, child->textRect.h);
				}
			}
		}
		MeasureLabels(child, report);
	}
}
