#include "ui/manager/UserInterfaceLocal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyInput.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "platform/EventQueue.h"
#include "lib/dict/LangDict.h"
#include "renderer/system/RenderSystem.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/hud/LegacyHudLayout.h"
#include "ui/hud/RetainedHud.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/widgets/EditWindow.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace {

// The last redraw trace of any GUI, so a frame of many GUIs prints one line at most per interval.
int lastRedrawTraceTime = -10000;

int CVarInteger(const char *name) { return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(name) : 0; }

// The manager's device context, once the renderer has made it ready.
kaDeviceContext *ManagerDC() {
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	return dc != nullptr && dc->IsInitialized() ? dc : nullptr;
}

// Truncation toward zero that a huge or non-finite value cannot turn into undefined behaviour.
int TruncateToInt(float value) {
	if (!(value == value)) {
		return 0;
	}
	if (value >= 2147483520.0f) {
		return INT_MAX;
	}
	if (value <= -2147483648.0f) {
		return INT_MIN;
	}
	return static_cast<int>(value);
}

bool IsPadButton(int key) { return key >= 197 && key <= 229; }

} // namespace

const char *SetGuiDictionaryValue(kaDict &dict, const char *key, const char *value) {
	if (key == nullptr) {
		return "";
	}
	if (value == nullptr) {
		value = "";
	}
	const kaKeyValue *kv = dict.FindKey(key);
	if (kv != nullptr && kv->Value().Cmp(value) == 0) {
		return kv->Value().c_str();
	}
	dict.Set(key, value);
	kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

kaUserInterfaceLocal::kaUserInterfaceLocal(bool managed) : kaUserInterfaceManaged(managed) {}

void kaUserInterfaceLocal::DeleteHudPeers() {
	delete retainedHud;
	retainedHud = nullptr;
	delete remasteredHud;
	remasteredHud = nullptr;
	delete essentialHud;
	essentialHud = nullptr;
}

kaUserInterfaceLocal::~kaUserInterfaceLocal() {
	MarkNativeInputClosing();
	DeleteHudPeers();
	// The tree's clean-up asks for the desktop, so it goes while the pointer is still set.
	kaWindow *top = desktop;
	delete top;
	desktop = nullptr;
	chatWindow = nullptr;
	bindHandler = nullptr;
	delete levelLoadCache;
	levelLoadCache = nullptr;
	kaWindow::ForgetScriptNesting(this);
}

void kaUserInterfaceLocal::SetDesktop(kaWindow *win) {
	if (desktop != nullptr && desktop != win) {
		kaWindow *old = desktop;
		desktop = nullptr;
		chatWindow = nullptr;
		bindHandler = nullptr;
		delete old;
	}
	desktop = win;
	if (win != nullptr) {
		win->SetFlag(WINFLAG_DESKTOP);
	}
}

const char *kaUserInterfaceLocal::Comment() const { return desktop != nullptr ? desktop->comment.c_str() : ""; }

bool kaUserInterfaceLocal::IsMenuGui() const { return desktop != nullptr && (desktop->GetFlags() & WINFLAG_MENUGUI) != 0; }

bool kaUserInterfaceLocal::GetTextInputState(kaRectangle &rect, float &caretX) const {
	kaEditWindow *edit = desktop != nullptr ? dynamic_cast<kaEditWindow *>(desktop->GetFocusedChild()) : nullptr;
	return edit != nullptr && edit->GetTextInputState(rect, caretX);
}

bool kaUserInterfaceLocal::AlwaysThink() const { return desktop != nullptr && desktop->alwaysThink; }

void kaUserInterfaceLocal::ResetHudPresentation(bool full) {
	snapshotValid = false;
	publishedLayoutValid = false;
	hudPublished = false;
	for (PickupSlot &slot : pickupSlots) {
		slot.text.Empty();
		slot.count = 0;
		slot.time = 0;
		slot.valid = false;
	}
	pickupNewest = 0;
	if (full) {
		hudRoute = HudRoute();
	}
}

// ---- loading ----

void kaUserInterfaceLocal::LoadPlaceholder(const char *path, bool warn) {
	desktop->SetDC(ManagerDC());
	desktop->SetFlag(WINFLAG_DESKTOP);
	desktop->name = "Desktop";
	desktop->text = va("Invalid GUI: %s", path);
	desktop->rect = kaRectangle(0.0f, 0.0f, 640.0f, 480.0f);
	desktop->drawRect = kaRectangle(0.0f, 0.0f, 640.0f, 480.0f);
	desktop->foreColor = kaVec4(1.0f, 1.0f, 1.0f, 1.0f);
	desktop->backColor = kaVec4(0.0f, 0.0f, 0.0f, 1.0f);
	desktop->SetupFromState();
	if (warn) {
		common->Warning("Couldn't load gui: '%s'", path);
	}
}

bool kaUserInterfaceLocal::CountParsedWindow() {
	// The budget is a file's: windows made outside a load (a dictionary update) are not counted.
	if (!loading) {
		return true;
	}
	if (windowsRefused) {
		return false;
	}
	if (parsedWindows >= MAX_GUI_WINDOWS) {
		windowsRefused = true;
		common->Warning("GUI %s: more than %d windows, refused", sourcePath.c_str(), MAX_GUI_WINDOWS);
		return false;
	}
	parsedWindows++;
	return true;
}

bool kaUserInterfaceLocal::InitFromFile(const char *path, bool rebuild, bool /*cache*/) {
	ResetHudPresentation(true);
	snapshot.Clear();
	DeleteHudPeers();
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	// Copied first: the path may be this GUI's own source text, which the load replaces.
	const kaStr loadPath = path;
	path = loadPath.c_str();

	// An error out of the parse ends the load, but must not leave the GUI loading for ever: a
	// loading GUI never draws and never takes the state shortcut again.
	struct loadingScope_t {
		bool &flag;
		explicit loadingScope_t(bool &f) : flag(f) { flag = true; }
		~loadingScope_t() { flag = false; }
	} loadingScope(loading);

	delete levelLoadCache;
	levelLoadCache = new LegacyLevelLoadCache();
	const kaDeclReferenceObserver declObserver(levelLoadCache, LegacyLevelLoadCache::Referenced);

	if (rebuild) {
		SetDesktop(nullptr);
		SetDesktop(kaWindow::NewTextWindow(nullptr, this));
	} else if (desktop == nullptr) {
		SetDesktop(kaWindow::NewTextWindow(nullptr, this));
	}
	sourcePath = path;
	parsedWindows = 0;
	windowsRefused = false;
	layoutPath = layoutOverride ? path : kaLegacyHudLayout::DefinitionFor(path);
	SetGuiDictionaryValue(state, "text", "Test Text!");

	// The script's text outlives the parser that reads it in place.
	struct fileText_t {
		void *data = nullptr;
		~fileText_t() {
			if (data != nullptr && fileSystem != nullptr) {
				fileSystem->FreeFile(data);
			}
		}
	} fileText;
	kaParser parser(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
		LEXER_BACKSLASH_STRING_CONCAT);
	struct sourceObserverScope_t {
		kaParserSourceObserver observer;
		sourceObserverScope_t(kaParser *parser, void *data) {
			observer.parser = parser;
			observer.userData = data;
			observer.callback = LegacyLevelLoadCache::SourceRead;
			observer.previous = kaParserSourceObserver::current;
			kaParserSourceObserver::current = &observer;
		}
		~sourceObserverScope_t() { kaParserSourceObserver::current = observer.previous; }
	} sourceObserver(&parser, levelLoadCache);

	long stamp = 0;
	if (UI_FileSystemReady()) {
		fileSystem->ReadFile(path, nullptr, &stamp);
	}
	timeStamp = stamp;
	if (!UI_LegacyObservationLoad(this, &parser, path) && UI_FileSystemReady()) {
		const int length = fileSystem->ReadFile(layoutPath.c_str(), &fileText.data, nullptr);
		// The parser reads the main file from memory, which it does not report as it does includes.
		LegacyLevelLoadCache::SourceRead(levelLoadCache, layoutPath.c_str(),
			length >= 0 ? static_cast<const char *>(fileText.data) : nullptr, length >= 0 ? length : -1);
		if (length > 0 && fileText.data != nullptr) {
			parser.LoadMemory(static_cast<const char *>(fileText.data), length, layoutPath.c_str());
		}
	}

	bool sourceLoaded = false;
	bool allParsed = true;
	bool damaged = false;
	kaToken token;
	if (parser.IsLoaded() && parser.ReadToken(&token)) {
		sourceLoaded = true;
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
		do {
			if (token.Icmp("windowDef") != 0) {
				// A damaged file (a stray brace, what a nesting guard left unread) must not end the
				// program: the GUI loads as the default one instead.
				common->Warning("Parsing gui %s invalid token %s", path, token.c_str());
				damaged = true;
				break;
			}
			desktop->SetDC(ManagerDC());
			if (desktop->Parse(&parser, rebuild)) {
				desktop->SetFlag(WINFLAG_DESKTOP);
			} else {
				allParsed = false;
			}
			if (windowsRefused) {
				// Said once already; the rest of the file is not read.
				damaged = true;
				break;
			}
			// A failed parse keeps what it read; its names are resolved all the same, so no op
			// is left holding a name where a variable belongs.
			desktop->FixupParms();
		} while (parser.ReadToken(&token));
		if (!damaged) {
			SetGuiDictionaryValue(state, "name", path);
			// What a level load that keeps the GUI saves: the parses of a run, counted in the log.
			common->DPrintf("GUI: parsed %s\n", path);
		}
	} else {
		LoadPlaceholder(path);
	}
	if (damaged) {
		// Nothing of the damaged tree is kept: what it read so far may be any part of it.
		SetDesktop(nullptr);
		SetDesktop(kaWindow::NewTextWindow(nullptr, this));
		LoadPlaceholder(path, false);
		sourceLoaded = false;
		allParsed = false;
	}

	summaryExitCode = kaStr::Icmp(path, "guis/summary.gui") == 0 ? -1 : -2;
	AddChatWindow(path);
	// A remastered document is made ready only when its prefetch is there, so the load never waits
	// for a parse; the air document of the essential HUD is small and loads at once.
	if (sourceLoaded && allParsed) {
		const char *document = kaRemasteredHud::DocumentFor(sourcePath.c_str());
		const char *airDocument = kaRemasteredHud::AirDocumentFor(sourcePath.c_str());
		if (document != nullptr && kaRemasteredHud::Enabled() && UI_RetainedPrefetched(document)) {
			remasteredHud = new kaRemasteredHud(document);
			remasteredHud->Preload(sourcePath.c_str());
		}
		if (airDocument != nullptr && !kaRemasteredHud::Enabled()) {
			essentialHud = new kaRemasteredHud(airDocument);
			essentialHud->Preload(sourcePath.c_str());
		}
	}
	UI_LegacyObservationLoaded(this, sourceLoaded);
	FinishLevelLoadCache(sourceLoaded, allParsed, rebuild);

	interactive = desktop->Interactive();
	RegisterLoaded();

	lightColor = nullptr;
	desktopInitialized = false;
	return true;
}

// ---- state ----

void kaUserInterfaceLocal::ForwardState(const char *key, const char *value) {
	if (remasteredHud != nullptr) {
		remasteredHud->ForwardState(key, value);
	}
	if (essentialHud != nullptr) {
		essentialHud->ForwardState(key, value);
	}
}

void kaUserInterfaceLocal::DeleteStateVar(const char *name) {
	state.Delete(name);
	if (remasteredHud != nullptr) {
		remasteredHud->ForwardDelete(name);
	}
	if (essentialHud != nullptr) {
		essentialHud->ForwardDelete(name);
	}
}

void kaUserInterfaceLocal::SetStateString(const char *name, const char *value) {
	if (gui_debugScript.GetInteger() > 3) {
		const kaKeyValue *kv = name != nullptr ? state.FindKey(name) : nullptr;
		const char *old = kv != nullptr ? kv->Value().c_str() : "";
		const char *next = value != nullptr ? value : "";
		if (kaStr::Icmp(old, next) != 0) {
			common->Printf("GUI: state %s = \"%s\" (was \"%s\") gui=%s\n", name != nullptr ? name : "", next, old,
				sourcePath.c_str());
		}
	}
	ForwardState(name, SetGuiDictionaryValue(state, name, value));
}

void kaUserInterfaceLocal::SetStateBool(const char *name, bool value) {
	if (gui_debugScript.GetInteger() > 3) {
		const bool old = GetStateInt(name, "0") != 0;
		if (old != value) {
			common->Printf("GUI: state %s = %d (was %d) gui=%s\n", name != nullptr ? name : "", value ? 1 : 0,
				old ? 1 : 0, sourcePath.c_str());
		}
	}
	ForwardState(name, SetGuiDictionaryValue(state, name, value ? "1" : "0"));
}

void kaUserInterfaceLocal::SetStateInt(const char *name, int value) {
	if (gui_debugScript.GetInteger() > 3) {
		const int old = GetStateInt(name, "0");
		if (old != value) {
			common->Printf("GUI: state %s = %d (was %d) gui=%s\n", name != nullptr ? name : "", value, old,
				sourcePath.c_str());
		}
	}
	char text[16];
	snprintf(text, sizeof(text), "%d", value);
	ForwardState(name, SetGuiDictionaryValue(state, name, text));
}

void kaUserInterfaceLocal::SetStateFloat(const char *name, float value) {
	if (gui_debugScript.GetInteger() > 3) {
		const float old = GetStateFloat(name, "0");
		if (old != value) {
			common->Printf("GUI: state %s = %.4f (was %.4f) gui=%s\n", name != nullptr ? name : "",
				static_cast<double>(value), static_cast<double>(old), sourcePath.c_str());
		}
	}
	char text[64];
	// Whole numbers, the usual case of the per-frame writes, skip the general formatter.
	if (value >= -2147483648.0f && value < 2147483648.0f && value == std::trunc(value)) {
		const long long whole = static_cast<long long>(value);
		snprintf(text, sizeof(text), "%s%lld.000000", whole == 0 && std::signbit(value) ? "-" : "", whole);
	} else {
		snprintf(text, sizeof(text), "%f", static_cast<double>(value));
	}
	ForwardState(name, SetGuiDictionaryValue(state, name, text));
}

void kaUserInterfaceLocal::SetStateVec4(const char *name, const kaVec4 &value) {
	SetStateString(name, value.ToString(2));
}

kaVec4 kaUserInterfaceLocal::GetLightColor() const {
	return lightColor != nullptr ? lightColor->ToVec4() : kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
}

kaVec4 kaUserInterfaceLocal::GetLightColor() {
	return static_cast<const kaUserInterfaceLocal *>(this)->GetLightColor();
}

const char *kaUserInterfaceLocal::GetStateString(const char *name, const char *defaultValue) const {
	const kaKeyValue *kv = name != nullptr ? state.FindKey(name) : nullptr;
	return kv != nullptr ? kv->Value().c_str() : (defaultValue != nullptr ? defaultValue : "");
}

bool kaUserInterfaceLocal::GetStateBool(const char *name, const char *defaultValue) const {
	return GetStateInt(name, defaultValue) != 0;
}

int kaUserInterfaceLocal::GetStateInt(const char *name, const char *defaultValue) const {
	return static_cast<int>(strtol(GetStateString(name, defaultValue), nullptr, 10));
}

float kaUserInterfaceLocal::GetStateFloat(const char *name, const char *defaultValue) const {
	return static_cast<float>(strtod(GetStateString(name, defaultValue), nullptr));
}

void kaUserInterfaceLocal::StateChanged(int ms, bool redraw) {
	time = ms;
	kaWindow::BeginScriptBudget(this);
	bool reuse = false;
	if (redraw) {
		snapshotValid = false;
		if (desktop != nullptr) {
			desktop->StateChanged(true);
		}
	} else if (desktop == nullptr) {
		snapshotValid = false;
	} else if (loading || remasteredHud == nullptr || remasteredHud->Failed()) {
		snapshotValid = false;
		desktop->StateChanged(false);
	} else {
		reuse = kaRemasteredHud::Enabled() && CVarInteger("ui_retainedHudStateCache") != 0 &&
			CVarInteger("gui_edit") == 0 && gui_debugScript.GetInteger() == 0;
		if (reuse && snapshotValid && snapshotTime == ms && snapshot.GetNumKeyVals() == state.GetNumKeyVals()) {
			bool same = true;
			for (int i = 0; i < state.GetNumKeyVals() && same; i++) {
				same = *state.GetKeyVal(i) == *snapshot.GetKeyVal(i);
			}
			if (same) {
				return;
			}
		}
		snapshotValid = false;
		desktop->StateChanged(false);
	}
	interactive = desktop != nullptr && GetStateInt("noninteractive", "0") == 0 && desktop->Interactive();
	if (reuse) {
		snapshot.Copy(state);
		snapshotTime = ms;
		snapshotValid = true;
	}
}

// ---- events ----

const char *kaUserInterfaceLocal::HandleEvent(const sysEvent_s *event, int ms, bool *updateVisuals) {
	snapshotValid = false;
	time = ms;
	kaWindow::BeginScriptBudget(this);
	if (updateVisuals != nullptr) {
		*updateVisuals = false;
	}
	if (event == nullptr) {
		return "";
	}
	// Only a chat window in message mode on an active GUI takes the events; none is made yet.
	const bool chatTakes = chatWindow != nullptr && chatMessageMode && active;
	if (event->evType == SE_KEY) {
		if (!IsPadButton(event->evValue) && chatTakes) {
			return chatWindow->HandleEvent(event, updateVisuals);
		}
		if (bindHandler != nullptr && event->evValue2 != 0) {
			kaWindow *handler = bindHandler;
			const char *answer = handler->HandleEvent(event, updateVisuals);
			bindHandler = nullptr;
			return answer;
		}
	} else {
		if (chatTakes) {
			return chatWindow->HandleEvent(event, updateVisuals);
		}
		if (event->evType == SE_MOUSE) {
			float unitsX = 1.0f;
			float unitsY = 1.0f;
			PointerUnits(unitsX, unitsY);
			SetCursor(cursorX + static_cast<float>(event->evValue) * unitsX,
			          cursorY + static_cast<float>(event->evValue2) * unitsY);
		}
	}
	return desktop != nullptr ? desktop->HandleEvent(event, updateVisuals) : "";
}

// The motion comes in window pixels and the cursor lives in the desktop's virtual units: each
// pixel moves it by the units one window pixel covers, so the drawn cursor follows the pointer
// whatever the window's size (1:1 only at 640 x 480 before).
void kaUserInterfaceLocal::PointerUnits(float &unitsX, float &unitsY) const {
	unitsX = unitsY = 1.0f;
	float vw = 0.0f;
	float vh = 0.0f;
	if (desktop == nullptr || !kaDeviceContext::ViewportSize(vw, vh)) {
		return;
	}
	const tzVirtualScreenTransform_t t =
	    velMor_CalcVirtualScreenTransform(desktop->forceAspectWidth, desktop->forceAspectHeight, vw, vh,
	                                      CVarInteger("ui_aspectCorrection") != 0);
	// Window pixels per virtual unit: the context's scale into 640 x 480, then the screen's.
	const float pixelsX = t.scaleX * vw / 640.0f;
	const float pixelsY = t.scaleY * vh / 480.0f;
	if (pixelsX > 0.0f && pixelsY > 0.0f && std::isfinite(pixelsX) && std::isfinite(pixelsY)) {
		unitsX = 1.0f / pixelsX;
		unitsY = 1.0f / pixelsY;
	}
}

void kaUserInterfaceLocal::HandleNamedEvent(const char *name) {
	snapshotValid = false;
	kaWindow::BeginScriptBudget(this);
	if (name != nullptr && kaStr::Icmp(name, "itemPickup") == 0) {
		PublishLegacyPickup();
	}
	if (desktop != nullptr && name != nullptr) {
		desktop->RunNamedEvent(name);
	}
	if (remasteredHud == nullptr && hudRoute.resolved && hudRoute.remasteredDocument != nullptr &&
		kaRemasteredHud::Enabled()) {
		remasteredHud = new kaRemasteredHud(hudRoute.remasteredDocument);
	}
	if (remasteredHud != nullptr) {
		remasteredHud->ForwardEvent(name);
	}
	if (essentialHud != nullptr) {
		essentialHud->ForwardEvent(name);
	}
}

const char *kaUserInterfaceLocal::Activate(bool activate, int ms) {
	snapshotValid = false;
	time = ms;
	active = activate;
	kaWindow::BeginScriptBudget(this);
	if (desktop == nullptr) {
		return "";
	}
	activateStr.Empty();
	desktop->Activate(activate, activateStr);
	if (activate && chatWindow != nullptr && chatMessageMode) {
		desktop->SetFocus(chatWindow);
	}
	return activateStr.c_str();
}

void kaUserInterfaceLocal::Trigger(int ms) {
	time = ms;
	snapshotValid = false;
	kaWindow::BeginScriptBudget(this);
	if (desktop != nullptr) {
		desktop->Trigger();
	}
}

void kaUserInterfaceLocal::RunTimeEvents(int ms) {
	time = ms;
	kaWindow::BeginScriptBudget(this);
	if (desktop != nullptr && desktop->RunTimeEvents(ms)) {
		snapshotValid = false;
	}
}

int kaUserInterfaceLocal::NumTransitions() { return desktop != nullptr ? desktop->NumTransitions() : 0; }

// ---- cursor ----

void kaUserInterfaceLocal::SetCursor(float x, float y) {
	cursorX = x;
	cursorY = y;
	ClampCursor();
}

void kaUserInterfaceLocal::ClampCursor() {
	if (!std::isfinite(cursorX)) {
		cursorX = 0.0f;
	}
	if (!std::isfinite(cursorY)) {
		cursorY = 0.0f;
	}
	float w = 640.0f;
	float h = 480.0f;
	if (desktop != nullptr) {
		if (std::isfinite(desktop->forceAspectWidth) && desktop->forceAspectWidth > 0.0f) {
			w = desktop->forceAspectWidth;
		}
		if (std::isfinite(desktop->forceAspectHeight) && desktop->forceAspectHeight > 0.0f) {
			h = desktop->forceAspectHeight;
		}
	}
	float minX = 0.0f;
	float maxX = w;
	float minY = 0.0f;
	float maxY = h;
	kaDeviceContext *dc = uiManagerLocal.GetDC();
	if (IsMenuGui() && CVarInteger("ui_aspectCorrection") != 0 && dc != nullptr) {
		float ex = 0.0f;
		float ey = 0.0f;
		dc->GetAspectCorrectedScreenExpansion(w, h, ex, ey);
		if (std::isfinite(ex) && ex >= 0.0f) {
			minX = -ex;
			maxX = w + ex;
		}
		if (std::isfinite(ey) && ey >= 0.0f) {
			minY = -ey;
			maxY = h + ey;
		}
	}
	cursorX = cursorX < minX ? minX : std::min(cursorX, maxX);
	cursorY = cursorY < minY ? minY : std::min(cursorY, maxY);
}

void kaUserInterfaceLocal::DrawCursor() {
	// An open console takes the pointer and draws its own: a second one under it would be a
	// pointer that does not move.
	if (pointerHidden || kaKeyInput::LastPointerWasTouch() || (console != nullptr && console->Active())) {
		return;
	}
	kaDeviceContext *dc = ManagerDC();
	if (dc == nullptr) {
		return;
	}
	float x = cursorX;
	float y = cursorY;
	dc->DrawCursor(&x, &y, desktop == nullptr || IsMenuGui() ? 32.0f : 64.0f);
}

// ---- drawing ----

void kaUserInterfaceLocal::DrawDesktop(kaDeviceContext *dc, float opacity) {
	hudAnchorX = 0;
	hudAnchorY = 0;
	if (desktop->GetDC() != dc) {
		desktop->SetDC(dc);
	}
	dc->groupAlpha = opacity;
	dc->PushClipRect(uiManagerLocal.ScreenRect());
	desktop->Redraw(0.0f, 0.0f);
	dc->PopClipRect();
	dc->groupPivot[0] = 0.0f;
	dc->groupPivot[1] = 0.0f;
	dc->groupScale = 1.0f;
	dc->groupAlpha = 1.0f;
}

void kaUserInterfaceLocal::Redraw(int ms, bool screen) {
	SetStateInt("mousex", TruncateToInt(CursorX()));
	SetStateInt("mousey", TruncateToInt(CursorY()));
	if (CVarInteger("r_skipGuiShaders") > 5 || loading || desktop == nullptr) {
		return;
	}
	time = ms;
	if (renderSystem != nullptr) {
		renderSystem->SetFrameShaderTime(ms);
	}
	kaWindow::BeginScriptBudget(this);
	if (!desktopInitialized) {
		desktopInitialized = true;
		desktop->Init();
		// The init scripts may have written the state: the windows that read it follow.
		desktop->StateChanged(false);
	}
	kaDeviceContext *dc = ManagerDC();
	if (dc == nullptr) {
		// Without a renderer nothing draws; the time line still runs through RunTimeEvents.
		return;
	}
	dc->SetAspectCorrection(screen && CVarInteger("ui_aspectCorrection") != 0);
	const float w = desktop->forceAspectWidth;
	const float h = desktop->forceAspectHeight;
	// The manager keeps its screen rectangle for sizes that make one; the context falls back to
	// 640 x 480 for the rest.
	uiManagerLocal.SetSize(w, h);

	float ex = 0.0f;
	float ey = 0.0f;
	dc->GetVirtualScreenExpansion(w, h, ex, ey);
	PublishLegacyHud(ex, ey);

	if (summaryExitCode != -2) {
		const int code = kaKeyInput::LastInputWasController() ? 200 : 27;
		if (code != summaryExitCode) {
			summaryExitCode = code;
			char icon[16];
			snprintf(icon, sizeof(icon), "^ik%02X", code);
			// The prompt comes from a language file: its "%s" is replaced as text, never handed
			// to a formatter.
			const kaLangDict *lang = common != nullptr ? common->GetLanguageDict() : nullptr;
			kaStr prompt = lang != nullptr ? lang->GetString("#str_231257") : "#str_231257";
			const int at = prompt.Find("%s");
			if (at >= 0) {
				kaStr text = prompt.Mid(0, at);
				text += icon;
				text += prompt.c_str() + at + 2;
				prompt = text;
			}
			SetStateString("vlq_summary_exit", prompt.c_str());
		}
	}

	kaRectangle bars[5];
	dc->GetCinematic16x9Bars(w, h, bars[0], bars[1], bars[2], bars[3], bars[4]);
	float layout[23];
	layout[0] = ex;
	layout[1] = ey;
	layout[2] = dc->GetCanvasAspect();
	for (int i = 0; i < 5; i++) {
		layout[3 + i * 4] = bars[i].x;
		layout[4 + i * 4] = bars[i].y;
		layout[5 + i * 4] = bars[i].w;
		layout[6 + i * 4] = bars[i].h;
	}
	if (!publishedLayoutValid || memcmp(layout, publishedLayout, sizeof(layout)) != 0) {
		memcpy(publishedLayout, layout, sizeof(layout));
		publishedLayoutValid = true;
		SetStateFloat("virtual_screen_x_expand", ex);
		SetStateFloat("virtual_screen_y_expand", ey);
		SetStateFloat("virtual_screen_aspect", dc->GetCanvasAspect());
		static const char *const names[5] = {"cinematic_bar_top", "cinematic_bar_bottom", "cinematic_bar_left",
			"cinematic_bar_right", "cinematic_visible_area"};
		static const char *const parts[4] = {"x", "y", "w", "h"};
		for (int i = 0; i < 5; i++) {
			for (int j = 0; j < 4; j++) {
				SetStateFloat(va("%s_%s", names[i], parts[j]), layout[3 + i * 4 + j]);
			}
		}
	}

	if (gui_debugScript.GetInteger() > 4 && ms - lastRedrawTraceTime >= 250) {
		common->Printf("GUI: redraw gui=%s time=%d active=%d interactive=%d visible=%d r_skipGuiShaders=%d "
			"cursor=%.1f,%.1f\n", sourcePath.c_str(), ms, active ? 1 : 0, interactive ? 1 : 0,
			static_cast<bool>(desktop->visible) ? 1 : 0, CVarInteger("r_skipGuiShaders"),
			static_cast<double>(cursorX), static_cast<double>(cursorY));
		lastRedrawTraceTime = ms;
	}

	if (screen) {
		if (DrawRemasteredHud(ms)) {
			return;
		}
		snapshotValid = false;
		if (!DrawRetainedHud()) {
			DrawDesktop(dc, hudOpacity);
		}
		DrawEssentialHud(ms);
	} else {
		snapshotValid = false;
		DrawDesktop(dc, 1.0f);
	}
}

// ---- key bindings and text ----

void kaUserInterfaceLocal::SetKeyBindingNames() {
	snapshotValid = false;
	if (desktop != nullptr) {
		RecurseSetKeyBindingNames(desktop);
	}
}

void kaUserInterfaceLocal::RecurseSetKeyBindingNames(kaWindow *window) {
	if (window == nullptr) {
		return;
	}
	kaWinVar *bind = window->GetWinVarByName("bind");
	if (bind != nullptr && bind->GetName() != nullptr) {
		const kaStr key = bind->ResolvedKey();
		if (key.Length() > 0) {
			SetStateString(key.c_str(), kaKeyInput::KeysFromBindingForMenu(key.c_str()));
		}
	}
	for (int i = 0; i < window->GetChildCount(); i++) {
		RecurseSetKeyBindingNames(window->GetChild(i));
	}
}

int kaUserInterfaceLocal::GetMaxTextIndex(const char *windowName, const char *text, wrapInfo_t &info) const {
	if (desktop == nullptr || windowName == nullptr || text == nullptr) {
		return 0;
	}
	drawWin_t *found = desktop->FindChildByName(windowName);
	if (found == nullptr || (found->win == nullptr && found->simp == nullptr)) {
		return 0;
	}
	kaDeviceContext *dc = found->win != nullptr ? found->win->GetDC() : found->simp->dc;
	if (dc == nullptr) {
		return 0;
	}
	float width = 0.0f;
	float scale = 0.0f;
	if (found->win != nullptr) {
		found->win->SetFont();
		width = found->win->textRect.w;
		scale = found->win->textScale;
	} else {
		dc->SetFont(found->simp->fontNum);
		width = found->simp->textRect.w;
		scale = found->simp->textScale;
	}
	return dc->GetMaxTextIndex(text, static_cast<float>(TruncateToInt(width)), scale, info) ? 1 : 0;
}

size_t kaUserInterfaceLocal::Size() {
	size_t size = 928 + state.Allocated() + snapshot.Allocated() + sourcePath.HeapAllocated();
	if (levelLoadCache != nullptr) {
		size += 144 + levelLoadCache->Allocated();
	}
	if (desktop != nullptr) {
		size += static_cast<size_t>(std::max(0, desktop->Size()));
	}
	return size;
}
