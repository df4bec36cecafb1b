/*
 * Runs a GUI script as a tree of windows under one owned desktop window. A file is parsed into
 * that tree, and events, activation, time steps and drawing are then passed down to it, each after
 * a new script budget is begun. The GUI itself keeps what the windows share: the clock, the cursor
 * in 640 x 480 units, and a state dictionary that holds every value as text. The desktop may be
 * missing, before a load or after a failed one, so the forwarding calls test for it. The same tree
 * can be streamed to a save game or to an in-memory snapshot of its defaults.
 */
#include "ui/UserInterfaceLocal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVar.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "platform/EventQueue.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

kaCVar ui_hudLayout("ui_hudLayout", "1", CVAR_GUI | CVAR_INTEGER | CVAR_ARCHIVE,
	"HUD layout: 0 Classic (the stock rectangles), 1 Remastered (anchored to the safe area), 2 Minimal (health, "
	"armor, ammunition and the crosshair), 3 Competitive (multiplayer: the match bar, team status and network "
	"quality; elsewhere Remastered)");

// The cursor starts at the centre of the 640 x 480 screen, and mouse events move it from there by
// relative steps.
kaUserInterfaceLocal::kaUserInterfaceLocal(bool managed)
    : kaUserInterfaceManaged(managed), timeStamp(0), interactive(false), interactiveOverride(false), uniqued(false),
      active(false), menu(false), time(0), cursorX(320.0f), cursorY(240.0f) {}

kaUserInterfaceLocal::~kaUserInterfaceLocal() {
	MarkNativeInputClosing();
	// The tree's clean-up asks for the desktop, so it goes while the pointer is still set.
	kaWindow *top = desktop;
	delete top;
	desktop = nullptr;
	kaWindow::ForgetScriptNesting(this);
}

// Takes ownership of the window. The member is cleared before the old tree is deleted, so code
// reached from that deletion finds no desktop here. Passing the current window again deletes
// nothing, and passing null just drops the tree.
void kaUserInterfaceLocal::SetDesktop(kaWindow *win) {
	if (desktop != nullptr && desktop != win) {
		kaWindow *old = desktop;
		desktop = nullptr;
		delete old;
	}
	desktop = win;
	if (win != nullptr) {
		win->SetFlag(WINFLAG_DESKTOP);
	}
}

void kaUserInterfaceLocal::StateChanged(int ms, bool redraw) {
	time = ms;
	kaWindow::BeginScriptBudget(this);
	if (desktop != nullptr) {
		desktop->StateChanged(redraw);
	}
}

// No time is passed in, so the event runs at the clock left by the last call that set one.
void kaUserInterfaceLocal::HandleNamedEvent(const char *name) {
	kaWindow::BeginScriptBudget(this);
	if (desktop != nullptr) {
		desktop->RunNamedEvent(name);
	}
}

kaVec4 kaUserInterfaceLocal::GetLightColor() const {
	return lightColor != nullptr ? lightColor->ToVec4() : kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
}

bool kaUserInterfaceLocal::InitFromFile(const char *path, bool rebuild, bool cache) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	source = path;
	// Cleared before the read, so a reload that fails cannot leave the previous file's defaults
	// behind.
	levelLoadSnapshot.clear();
	state.Set("text", "Test Text!");
	long stamp = -1;
	void *buffer = nullptr;
	// Before the file system is up the length is -1 and the stamp stays -1, which skips the parse
	// and leaves only the manager's check below to decide the result.
	const int length = UI_FileSystemReady() ? fileSystem->ReadFile(path, &buffer, &stamp) : -1;
	timeStamp = stamp;
	menu = false;
	if (length > 0 && buffer != nullptr) {
		// Declared before the scrub object because locals are destroyed in reverse order: tracking
		// must still be on when the scrub's destructor drops the references.
		const kaWinVar::DestroyedTracking tracking;
		// However the read ends, an error included, no op is left pointing at a freed variable.
		struct scrub_t {
			kaUserInterfaceLocal *gui;
			~scrub_t() {
				if (gui->desktop != nullptr) {
					gui->desktop->DropDestroyedVarRefs();
				}
			}
		} scrub{this};
		// Parser errors print as warnings and the parse goes on where it can.
		kaParser src(static_cast<const char *>(buffer), length, path,
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		while (src.ReadToken(&token)) {
			if (token.Icmp("windowDef") != 0) {
				// Freed here because the error leaves the function and the release at the end is
				// not reached. The message can still use the token, which holds its own copy of
				// the text.
				fileSystem->FreeFile(buffer);
				common->Error("Parsing gui %s invalid token %s\n", path, token.c_str());
			}
			if (desktop == nullptr) {
				kaDeviceContext *dc = uiManagerLocal.GetDC();
				// A tree may be built before the renderer is up; its device context is then null
				// until the first Redraw that finds an initialized one.
				SetDesktop(new kaWindow(dc != nullptr && dc->IsInitialized() ? dc : nullptr, this));
			}
			const bool parsed = desktop->Parse(&src, rebuild);
			desktop->SetFlag(WINFLAG_DESKTOP);
			// A failed parse keeps what it read; its names are still resolved, and the rest of
			// the file, read from the middle of a body, would only add noise.
			desktop->FixupParms();
			// A failed parse ends the reading but does not change the return value: a partly read
			// GUI still counts as loaded if the manager accepts its path.
			if (!parsed) {
				break;
			}
		}
		if (desktop != nullptr) {
			menu = (desktop->GetFlags() & WINFLAG_MENUGUI) != 0;
		}
		state.Set("name", path);
		if (cache) {
			// Taken straight after the parse, before later events or activation can change the
			// windows, so it holds the values the file gave them.
			WriteLevelLoadSnapshot();
		}
	}
	if (buffer != nullptr) {
		fileSystem->FreeFile(buffer);
	}
	// Until scripts run, only a file that exists counts as loaded.
	if (!uiManagerLocal.CheckGui(path)) {
		return false;
	}
	RegisterLoaded();
	return true;
}

const char *kaUserInterfaceLocal::HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals) {
	// The desktop's time step at the start of the event reads this clock.
	this->time = time;
	kaWindow::BeginScriptBudget(this);
	if (updateVisuals != nullptr) {
		*updateVisuals = false;
	}
	if (event == nullptr || desktop == nullptr) {
		return "";
	}
	if (event->evType == SE_MOUSE) {
		// The virtual screen is 640 x 480 whatever the window's size.
		const float vw = renderSystem != nullptr && renderSystem->GetScreenWidth() > 0 ? renderSystem->GetScreenWidth() : 640.0f;
		const float vh = renderSystem != nullptr && renderSystem->GetScreenHeight() > 0 ? renderSystem->GetScreenHeight() : 480.0f;
		// The event carries a movement in window pixels, scaled to virtual units: 10 pixels in a
		// window 1280 wide move the cursor 10 * (640 / 1280) = 5. The cursor moves before the
		// desktop gets the event, which is therefore handled at the new position.
		SetCursor(cursorX + static_cast<float>(event->evValue) * (640.0f / vw),
			cursorY + static_cast<float>(event->evValue2) * 480.0f / vh);
	}
	// The desktop's answer, not the return command: an event the desktop ends early ("" for a
	// border press or a capture release, "childsel") leaves the command of an earlier event there.
	const char *result = desktop->HandleEvent(event, updateVisuals);
	return result != nullptr ? result : "";
}

const char *kaUserInterfaceLocal::Activate(bool activate, int time) {
	active = activate;
	this->time = time;
	kaWindow::BeginScriptBudget(this);
	if (desktop == nullptr) {
		return "";
	}
	// The desktop fills this member and the caller gets a pointer into it, so the text holds only
	// until the next activation. Emptying it first keeps an earlier command from being returned
	// again.
	activateStr.Empty();
	desktop->Activate(activate, activateStr);
	return activateStr.c_str();
}

void kaUserInterfaceLocal::SetCursor(float x, float y) {
	// Clamping alone would let NaN through, so a value that is not finite becomes 0, infinity
	// included; 700 becomes 640 and -5 becomes 0.
	cursorX = std::isfinite(x) ? std::clamp(x, 0.0f, 640.0f) : 0.0f;
	cursorY = std::isfinite(y) ? std::clamp(y, 0.0f, 480.0f) : 0.0f;
}

void kaUserInterfaceLocal::SetStateInt(const char *name, int value) {
	char text[16];
	// The longest int, "-2147483648", needs 12 bytes with its terminator.
	snprintf(text, sizeof(text), "%i", value);
	state.Set(name, text);
}

void kaUserInterfaceLocal::SetStateFloat(const char *name, float value) {
	char text[64];
	// The largest float prints 39 digits before the point, so with sign, point, six decimals and
	// terminator it needs 48 bytes. Only six decimals survive: 0.0000001 is stored as "0.000000".
	snprintf(text, sizeof(text), "%f", static_cast<double>(value));
	state.Set(name, text);
}

const char *kaUserInterfaceLocal::GetStateString(const char *name, const char *defaultValue) const {
	// The result points into the dictionary or at the caller's default, so copy it before changing
	// the state.
	const kaKeyValue *kv = state.FindKey(name);
	return kv != nullptr ? kv->Value().c_str() : (defaultValue != nullptr ? defaultValue : "");
}

bool kaUserInterfaceLocal::GetStateBool(const char *name, const char *defaultValue) const {
	// Truth is the leading decimal integer: "2" is true, while "0.5" and "true" both read as 0 and
	// are false.
	return GetStateInt(name, defaultValue) != 0;
}

int kaUserInterfaceLocal::GetStateInt(const char *name, const char *defaultValue) const {
	return static_cast<int>(strtol(GetStateString(name, defaultValue), nullptr, 10));
}

float kaUserInterfaceLocal::GetStateFloat(const char *name, const char *defaultValue) const {
	return strtof(GetStateString(name, defaultValue), nullptr);
}

void kaUserInterfaceLocal::RunTimeEvents(int ms) {
	time = ms;
	kaWindow::BeginScriptBudget(this);
	if (desktop != nullptr) {
		desktop->RunTimeEvents(ms);
	}
}

int kaUserInterfaceLocal::NumTransitions() {
	return desktop != nullptr ? desktop->NumTransitions() : 0;
}

void kaUserInterfaceLocal::Redraw(int ms, bool /*screen*/) {
	time = ms;
	kaWindow::BeginScriptBudget(this);
	if (desktop == nullptr) {
		return;
	}
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	if (dc == nullptr || !dc->IsInitialized()) {
		// Without a renderer nothing draws; the time line still runs through RunTimeEvents.
		return;
	}
	if (desktop->GetDC() != dc) {
		desktop->SetDC(dc);
	}
	// The device context is shared through the manager, so the group values are put back to
	// neutral after drawing; otherwise this GUI's alpha or pivot would carry over to whatever
	// draws next.
	dc->groupAlpha = alpha;
	desktop->Redraw(0.0f, 0.0f);
	dc->groupPivot[0] = 0.0f;
	dc->groupPivot[1] = 0.0f;
	dc->groupScale = 1.0f;
	dc->groupAlpha = 1.0f;
}

void kaUserInterfaceLocal::DrawCursor() {
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	// Keys or a pad drive the focus: there is no pointer to show.
	if (dc == nullptr || !dc->IsInitialized() || navigationMode) {
		return;
	}
	const bool menuGui = desktop == nullptr || (desktop->GetFlags() & WINFLAG_MENUGUI) != 0;
	dc->DrawCursor(&cursorX, &cursorY, menuGui ? 32.0f : 64.0f);
}

bool kaUserInterfaceLocal::LegacyEdges(float *edges) const {
	// On false the caller's array is untouched, so defaults placed there beforehand stay in force.
	if (!legacyEdgesSet || edges == nullptr) {
		return false;
	}
	for (int i = 0; i < 4; i++) {
		edges[i] = legacyEdges[i];
	}
	return true;
}

void kaUserInterfaceLocal::PublishLegacyEdges(const float edges[4]) {
	for (int i = 0; i < 4; i++) {
		legacyEdges[i] = edges[i];
	}
	legacyEdgesSet = true;
}

// A scope guard: it sets the group's anchors, pivot and scale, and its destructor restores them.
// At scale 1 it changes nothing, anchors included. The GUI and the device context must outlive it.
kaLegacyHudGroup::kaLegacyHudGroup(kaUserInterfaceLocal *owner, kaDeviceContext *context, int anchorX, int anchorY) {
	if (owner == nullptr || context == nullptr || owner->HudGroupScale() == 1.0f) {
		return;
	}
	gui = owner;
	dc = context;
	applied = true;
	savedAnchorX = gui->GroupAnchorX();
	savedAnchorY = gui->GroupAnchorY();
	savedPivot[0] = dc->groupPivot[0];
	savedPivot[1] = dc->groupPivot[1];
	savedScale = dc->groupScale;
	// A negative anchor keeps the enclosing group's value on that axis, so a nested group can
	// override just one.
	gui->SetGroupAnchors(anchorX >= 0 ? anchorX : savedAnchorX, anchorY >= 0 ? anchorY : savedAnchorY);
	const int ax = gui->GroupAnchorX();
	const int ay = gui->GroupAnchorY();
	// Anchor 3 on either axis turns scaling off for the whole group, even inside a scaled one; the
	// destructor still restores the outer values.
	if (ax == 3 || ay == 3) {
		dc->groupPivot[0] = 0.0f;
		dc->groupPivot[1] = 0.0f;
		dc->groupScale = 1.0f;
		return;
	}
	float edges[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	gui->LegacyEdges(edges);
	// Anchor 1 pivots on the left edge, 2 on the right, anything else on the centre at 320. With
	// edges of 80 on both sides the pivots are -80 and 720; without published edges they are 0 and
	// 640. The vertical axis works alike.
	dc->groupPivot[0] = ax == 1 ? -edges[0] : (ax == 2 ? 640.0f + edges[2] : 320.0f);
	dc->groupPivot[1] = ay == 1 ? -edges[1] : (ay == 2 ? 480.0f + edges[3] : 240.0f);
	dc->groupScale = gui->HudGroupScale();
}

kaLegacyHudGroup::~kaLegacyHudGroup() {
	if (!applied) {
		return;
	}
	gui->SetGroupAnchors(savedAnchorX, savedAnchorY);
	dc->groupPivot[0] = savedPivot[0];
	dc->groupPivot[1] = savedPivot[1];
	dc->groupScale = savedScale;
}

/*
==============================================================
	Save games
==============================================================
*/

namespace {

void UI_SaveGameCheck(bool written, const char *what, const kaUserInterfaceLocal *gui) {
	if (!written) {
		common->Error("kaUserInterfaceLocal::WriteToSaveGame: failed to write %s for gui '%s'", what,
			gui->GetSourceFile());
	}
}

// kaFile::WriteString writes a length and the bytes; a short write of either is caught by the size.
bool UI_WriteSaveString(kaFile *f, const char *text) {
	// "abc" must move the position by 4 + 3 = 7 bytes, and an empty string by 4.
	const int before = f->Tell();
	f->WriteString(text);
	return f->Tell() - before == 4 + static_cast<int>(std::strlen(text));
}

} // namespace

bool kaUserInterfaceLocal::WriteToSaveGame(kaFile *savefile) const {
	if (savefile == nullptr) {
		common->Error("kaUserInterfaceLocal::WriteToSaveGame: NULL output file for gui '%s'", source.c_str());
	}
	// The stream has no field names, so a reader must take the values in exactly this order; the
	// count comes first to tell it how many pairs follow.
	UI_SaveGameCheck(savefile->WriteInt(state.GetNumKeyVals()) == 4, "state count", this);
	for (int i = 0; i < state.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = state.GetKeyVal(i);
		UI_SaveGameCheck(UI_WriteSaveString(savefile, kv->Key().c_str()), "state key", this);
		UI_SaveGameCheck(UI_WriteSaveString(savefile, kv->Value().c_str()), "state value", this);
	}
	UI_SaveGameCheck(savefile->WriteBool(active) == 1, "active flag", this);
	UI_SaveGameCheck(savefile->WriteBool(interactive) == 1, "interactive flag", this);
	UI_SaveGameCheck(savefile->WriteBool(uniqued) == 1, "unique flag", this);
	UI_SaveGameCheck(savefile->WriteInt(time) == 4, "time", this);
	UI_SaveGameCheck(UI_WriteSaveString(savefile, activateStr.c_str()), "activate command", this);
	UI_SaveGameCheck(UI_WriteSaveString(savefile, pendingCmd.c_str()), "pending command", this);
	UI_SaveGameCheck(UI_WriteSaveString(savefile, returnCmd.c_str()), "return command", this);
	UI_SaveGameCheck(savefile->WriteFloat(cursorX) == 4, "cursor x", this);
	UI_SaveGameCheck(savefile->WriteFloat(cursorY) == 4, "cursor y", this);
	// A GUI whose file did not load has no tree; its restore parses the same file and finds none.
	if (desktop != nullptr) {
		// Nothing in the stream marks whether a tree follows, so the restoring GUI must agree on
		// having a desktop or later reads go out of step.
		desktop->WriteToSaveGame(savefile);
	}
	return true;
}

void kaUserInterfaceLocal::WriteLevelLoadSnapshot() {
	levelLoadSnapshot.clear();
	if (desktop == nullptr) {
		return;
	}
	// A tree that cannot be streamed is still a usable GUI; it only goes without its snapshot.
	kaFile_Memory snapshot("GUI level-load defaults");
	try {
		kaRecoverableLibErrors recover;
		desktop->WriteToSaveGame(&snapshot);
	} catch (const kaException &error) {
		common->Warning("GUI '%s' keeps no level-load snapshot: %s", source.c_str(), error.GetError());
		// The snapshot was emptied on entry and is assigned only after a complete write, so a
		// failure leaves it empty, never partial.
		return;
	}
	// The length is given explicitly because the stream is binary and may contain zero bytes. It
	// holds the window tree only, not the state dictionary or the cursor.
	levelLoadSnapshot.assign(snapshot.GetDataPtr(), static_cast<size_t>(snapshot.Length()));
}
