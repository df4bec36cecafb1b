// A legacy GUI driven by name from outside its scripts: window variables read and written as
// presentation values, a window's action scripts run, the keyboard focus stepped and described.

#include <cstdio>
#include <cstring>

#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "ui/hud/RetainedHud.h"
#include "ui/manager/LegacyWindowActions.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace {

// Every window from this one up to the root is visible and takes events.
bool ShownAndLive(const kaWindow *window) {
	// The window itself is tested first, then each ancestor, so one hidden or event-refusing
	// parent is enough to refuse a visible child. A null window skips the loop and answers true,
	// which is why the callers below test for null first.
	for (const kaWindow *w = window; w != nullptr; w = w->GetParent()) {
		if (!static_cast<bool>(w->visible) || static_cast<bool>(w->noEvents)) {
			return false;
		}
	}
	return true;
}

// Searches depth-first, the window before its children, and stops at the first match. The null
// test also covers a null child.
bool TreeHasNamedEvent(const kaWindow *window, const char *name) {
	if (window == nullptr) {
		return false;
	}
	if (window->HasNamedEvent(name)) {
		return true;
	}
	for (int i = 0; i < window->GetChildCount(); i++) {
		if (TreeHasNamedEvent(const_cast<kaWindow *>(window)->GetChild(i), name)) {
			return true;
		}
	}
	return false;
}

// The cast gives null both for a null interface and for one of another class, so the UI_ functions
// below need a single test.
kaUserInterfaceLocal *Legacy(kaUserInterface *gui) { return dynamic_cast<kaUserInterfaceLocal *>(gui); }

} // namespace

// Splits "W::V" at the first "::": "info::text" looks up window "info" and then its variable
// "text". A name without "::" is asked of the given window itself. "::text", "info::" and
// "a::b::c" are all refused.
kaWinVar *kaUserInterfaceLocal::FindPresentationVariable(kaWindow *window, const char *name) const {
	if (window == nullptr || name == nullptr || name[0] == '\0') {
		return nullptr;
	}
	const char *separator = std::strstr(name, "::");
	if (separator == nullptr) {
		return window->GetWinVarByName(name);
	}
	const char *variable = separator + 2;
	if (separator == name || variable[0] == '\0' || std::strstr(variable, "::") != nullptr) {
		return nullptr;
	}
	const kaStr windowName = kaStr(name).Mid(0, static_cast<int>(separator - name));
	drawWin_t *found = window->FindChildByName(windowName.c_str());
	if (found == nullptr) {
		return nullptr;
	}
	// An entry holds a full window or a simple one; the full window is asked first, and an entry
	// with neither gives null.
	if (found->win != nullptr) {
		return found->win->GetWinVarByName(variable);
	}
	return found->simp != nullptr ? found->simp->GetWinVarByName(variable) : nullptr;
}

bool kaUserInterfaceLocal::GetPresentationValue(const char *name, kaStr &out) const {
	if (name == nullptr) {
		return false;
	}
	// The two reserved names are answered before the window lookup, so they work without a desktop
	// and hide any window variable spelled the same.
	if (kaStr::Icmp(name, "__retained::hudDrawSucceeded") == 0) {
		out = retainedHud != nullptr && retainedHud->DrawSucceeded() ? "1" : "0";
		return true;
	}
	if (kaStr::Icmp(name, "__remastered::active") == 0) {
		out = RemasteredActive() ? "1" : "0";
		return true;
	}
	const kaWinVar *var = FindPresentationVariable(desktop, name);
	if (var == nullptr) {
		return false;
	}
	out = var->c_str();
	return true;
}

bool kaUserInterfaceLocal::SetPresentationValue(const char *name, const char *value, bool freeze) {
	// Cleared before the arguments are checked, so a refused call drops the snapshot too.
	snapshotValid = false;
	if (value == nullptr) {
		return false;
	}
	kaWinVar *var = FindPresentationVariable(desktop, name);
	if (var == nullptr) {
		return false;
	}
	var->Set(value);
	// Freezing only turns evaluation off; no line of this method turns it on again when freeze is
	// false.
	if (freeze) {
		var->SetEval(false);
	}
	return true;
}

bool kaUserInterfaceLocal::RunWindowAction(const char *windowName, bool back, kaStr &command) {
	snapshotValid = false;
	command.Empty();
	if (windowName == nullptr || windowName[0] == '\0' || desktop == nullptr) {
		return false;
	}
	drawWin_t *found = desktop->FindChildByName(windowName);
	// A simple window leaves this null, so only full windows can run an action.
	kaWindow *window = found != nullptr ? found->win : nullptr;
	if (window == nullptr || !ShownAndLive(window)) {
		return false;
	}
	// Emptied before the script runs, so the text copied below comes from this run and not from an
	// earlier event.
	window->commandText.Empty();
	if (!window->RunScript(back ? kaWindow::ON_BACKACTION : kaWindow::ON_ACTION)) {
		return false;
	}
	// The command is moved out rather than copied and left, so the window does not still hold it
	// after the caller has received it.
	command = window->commandText;
	window->commandText.Empty();
	return true;
}

bool kaUserInterfaceLocal::StepFocus(int direction, kaStr &description) {
	description.Empty();
	if (desktop == nullptr) {
		return false;
	}
	// A direction of 0 sends no key and only describes the present focus.
	if (direction != 0) {
		const int key = direction > 0 ? K_DOWNARROW : K_UPARROW;
		// Sends the press and then the release, so the key is not left down after the step.
		for (const int down : {1, 0}) {
			sysEvent_s event = {};
			event.evType = SE_KEY;
			event.evValue = key;
			event.evValue2 = down;
			HandleEvent(&event, time, nullptr);
			// A script of the key may have loaded another file over this GUI.
			if (desktop == nullptr) {
				return false;
			}
		}
	}
	const kaWindow *focused = desktop->GetFocusedChild();
	// Having no focus counts as success; the text then carries "-" in place of a name.
	if (focused == nullptr) {
		description = "focus=- ";
		return true;
	}
	const kaRectangle &r = focused->rect;
	char line[512];
	// A window "play" at 10,20 sized 100 by 24 gives "focus=play rect=10,20,100,24 shown=1". The
	// numbers are rounded to whole units, and a text longer than the buffer is cut.
	snprintf(line, sizeof(line), "focus=%s rect=%.0f,%.0f,%.0f,%.0f shown=%d", focused->GetName(),
		static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w), static_cast<double>(r.h),
		ShownAndLive(focused) ? 1 : 0);
	description = line;
	return true;
}

bool kaUserInterfaceLocal::FocusWithin(const char *containerName, kaStr &name, kaRectangle &rect, float &height) const {
	if (containerName == nullptr || containerName[0] == '\0' || desktop == nullptr) {
		return false;
	}
	const kaWindow *focused = desktop->GetFocusedChild();
	if (focused == nullptr) {
		return false;
	}
	drawWin_t *found = desktop->FindChildByName(containerName);
	const kaWindow *container = found != nullptr ? found->win : nullptr;
	// The height comes from the container's parent, so the root window, which has none, cannot be
	// the container.
	if (container == nullptr || container->GetParent() == nullptr) {
		return false;
	}
	// Starts relative to the focused window's parent and gains the offset of each ancestor below
	// the container. A button at y 10 in a group at y 200 inside the container ends at y 210.
	rect = focused->rect;
	const kaWindow *w = focused->GetParent();
	for (; w != nullptr && w != container; w = w->GetParent()) {
		rect.x += w->rect.x();
		rect.y += w->rect.y();
	}
	// The root was passed without meeting the container, so the focus lies outside it or is the
	// container itself. The rectangle has been written by now, so it means something only when the
	// answer is true.
	if (w == nullptr) {
		return false;
	}
	name = focused->GetName();
	height = container->GetParent()->rect.h();
	return true;
}

bool kaUserInterfaceLocal::HasWindow(const char *name) const {
	if (desktop == nullptr || name == nullptr || name[0] == '\0') {
		return false;
	}
	const drawWin_t *found = desktop->FindChildByName(name);
	// Simple windows count here, although RunWindowAction cannot run them.
	return found != nullptr && (found->win != nullptr || found->simp != nullptr);
}

bool kaUserInterfaceLocal::HasNamedEvent(const char *name) const {
	return desktop != nullptr && name != nullptr && name[0] != '\0' && TreeHasNamedEvent(desktop, name);
}

bool UI_RunLegacyWindowAction(kaUserInterface *gui, const char *window, bool back, kaStr &command) {
	kaUserInterfaceLocal *legacy = Legacy(gui);
	if (legacy == nullptr) {
		// Cleared here because RunWindowAction, which otherwise does it, is not reached.
		command.Empty();
		return false;
	}
	return legacy->RunWindowAction(window, back, command);
}

bool UI_StepLegacyFocus(kaUserInterface *gui, int direction, kaStr &description) {
	kaUserInterfaceLocal *legacy = Legacy(gui);
	if (legacy == nullptr) {
		description.Empty();
		return false;
	}
	return legacy->StepFocus(direction, description);
}

bool UI_LegacyFocusWithin(kaUserInterface *gui, const char *container, kaStr &name, kaRectangle &rect, float &height) {
	const kaUserInterfaceLocal *legacy = Legacy(gui);
	// For an interface of another class the outputs stay as the caller left them.
	return legacy != nullptr && legacy->FocusWithin(container, name, rect, height);
}

bool UI_LegacyWindowExists(kaUserInterface *gui, const char *name) {
	const kaUserInterfaceLocal *legacy = Legacy(gui);
	return legacy != nullptr && legacy->HasWindow(name);
}

bool UI_LegacyNamedEventExists(kaUserInterface *gui, const char *name) {
	const kaUserInterfaceLocal *legacy = Legacy(gui);
	return legacy != nullptr && legacy->HasNamedEvent(name);
}
