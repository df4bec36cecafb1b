#include "ui/host/RetainedApplication.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyCodes.h"
#include "engine/jobs/JobSystem.h"
#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "sound/SoundSystem.h"
#include "ui/RetainedCVars.h"
#include "ui/host/EngineHost.h"
#include "ui/host/RetainedPlayerSetup.h"
#include "ui/retained/RetainedUI.h"
#include "ui/retained/RetainedView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/StateValueText.h"
#include "ui/retained/input/Input.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/vector/VectorCompileBatch.h"

kaCVar ui_retainedScale("ui_retainedScale", "1", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE,
                        "retained UI density multiplier", 0.75f, 2.0f);
kaCVar ui_retainedTextScale("ui_retainedTextScale", "1", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE,
                            "retained UI text size multiplier, independent of furniture", 1.0f, 2.0f);
kaCVar ui_retainedDensity("ui_retainedDensity", "0", CVAR_FLOAT | CVAR_GUI | CVAR_NOCHEAT,
                          "retained UI test density override; zero uses the window display scale", 0.0f, 8.0f);
kaCVar ui_retainedSafeArea("ui_retainedSafeArea", "", CVAR_GUI | CVAR_NOCHEAT,
                           "retained UI test safe area: 'left top right bottom' pixel insets the menus keep clear, "
                           "at least the window's own");

namespace {

// Prints the HUD element's line for each live HUD view of that name; false when there is none.
bool PrintHudState(const std::string &name);

// A keyboard event kept for later: the event loop frees its metadata once it returns, so the
// metadata is copied.
struct HeldKey {
	sysEvent_s event{};
	velmor::KeyEventMetadata meta{};
};

// More held than a player can type in a few frames is a stuck field; the rest is dropped.
constexpr size_t MAX_HELD_KEYS = 256;

struct Application {
	std::unique_ptr<velmor::ui::Runtime> runtime;
	std::string path;
	bool open = false;
	// The page's vector paths are compiled ahead on the job workers before its first frame.
	bool warmPending = false;
	// Presented values applied since the page opened: a frame's own count is mostly 0 once its
	// timelines have settled.
	unsigned long long presentedValuesApplied = 0;
	// Frames drawn again from their recording since the document opened.
	unsigned long long framesReplayed = 0;
	// Paths the visible frames compiled since the document opened (the warm-up's are its own).
	unsigned long long pathsCompiled = 0;
	// The pointer in window coordinates. The session grabs the mouse, so SDL reports motion only:
	// the position is integrated from it and kept in the window, as the legacy user interface does.
	float cursor[2] = {0.0f, 0.0f};
	// Session requests the page's actions raised, waiting for the end of the drain that raised them.
	std::vector<std::string> sessionRequests;
	// What Tab's press stood for, so its release lets go of the same input whatever Shift does.
	velmor::ui::MenuInput tab = velmor::ui::MenuInput::Next;
	// Keys and the button go through the router, which repeats held directions on the page's own
	// clock and lets go of everything when the input changes hands.
	velmor::ui::Input input;
	// What the input last saw of its owners: a modal opening or closing, the console taking the
	// keys and the window losing the focus each let go of what was held.
	bool modalOpen = false;
	bool consoleHeld = false;
	bool windowFocused = true;
	// The last "ui_retainedCheckpoint save", in memory only.
	std::string checkpoint;
	bool checkpointSaved = false;
	// Keys and characters typed while the focused number field cannot take them yet (its Enter
	// still held, or its commit waiting for the frame's drain), kept in order and handed to it
	// once it can, so fast typing is not lost.
	std::deque<HeldKey> heldKeys;
	bool numberEnterHeld = false;
	// The control focused when keys began to wait: they were typed for it and no other.
	std::string heldFor;
	bool heldKeysWarned = false;
};

Application &App() {
	static Application application;
	return application;
}

float FiniteOrZero(float value) {
	return std::isfinite(value) ? value : 0.0f;
}

// The insets ui_retainedSafeArea asks for: exactly four numbers, else none.
void RequestedInsets(float insets[4]) {
	insets[0] = insets[1] = insets[2] = insets[3] = 0.0f;
	const char *text = ui_retainedSafeArea.GetString();
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	float read[4] = {};
	char rest = 0;
	if (std::sscanf(text, "%f %f %f %f %c", &read[0], &read[1], &read[2], &read[3], &rest) != 4) {
		return;
	}
	for (int i = 0; i < 4; i++) {
		insets[i] = FiniteOrZero(read[i]);
	}
}

// Seconds of the monotonic clock: Sys_Milliseconds is an int that wraps after 24.8 days, and a
// view's clock that went back would stop.
double PresentationTime() {
	return Sys_GetClockTicks() / Sys_ClockTicksPerSecond();
}

// Hands what the router let through to the view.
void DispatchRouted(Application &app, double now) {
	for (const velmor::ui::RoutedInput &routed : app.input.Take()) {
		switch (routed.kind) {
			case velmor::ui::RoutedInput::Kind::Menu:
				app.runtime->MenuAction(routed.input, routed.pressed, now);
				break;
			case velmor::ui::RoutedInput::Kind::Pointer:
				app.runtime->SetTouchPointer(false);
				app.runtime->PointerButton(routed.pressed, now);
				break;
			case velmor::ui::RoutedInput::Kind::Cancel:
				// Let go without firing: the releases that follow must not activate what was held.
				app.runtime->CancelInput(now);
				app.runtime->ReleaseInputSources();
				break;
		}
	}
}

// Lets go of what the router holds when the input changes hands. With nothing held there is
// nothing to let go of, and the page's hover and gestures are left as they are.
void CancelRouted(Application &app, bool forget, double now) {
	// What waited for a field was typed for the page as it was; the keys changed hands.
	app.numberEnterHeld = false;
	app.heldKeys.clear();
	if (app.input.HeldSources() == 0) {
		return;
	}
	app.input.Cancel(forget);
	if (app.runtime != nullptr) {
		DispatchRouted(app, now);
	}
}

// Lets go of everything when a modal opened or closed since the last look, so a held direction
// does not run on into it.
void CheckModal(Application &app, double now) {
	const bool modal = app.runtime->ModalOpen();
	if (modal != app.modalOpen) {
		app.modalOpen = modal;
		CancelRouted(app, false, now);
	}
}

void RouteInput(Application &app, double now) {
	CheckModal(app, now);
	DispatchRouted(app, now);
	CheckModal(app, now);
}

// The console or the window taking the keys: their releases may never reach the page.
void CheckInputOwners(Application &app, double now) {
	const bool consoleActive = console != nullptr && console->Active();
	const bool focused = Sys_SDL_IsGameWindowFocused();
	if ((consoleActive && !app.consoleHeld) || (!focused && app.windowFocused)) {
		CancelRouted(app, false, now);
	}
	app.consoleHeld = consoleActive;
	app.windowFocused = focused;
}

void PrintDiagnostics(const std::string &path, const std::vector<velmor::ui::Diagnostic> &diagnostics) {
	for (const velmor::ui::Diagnostic &diagnostic : diagnostics) {
		common->Printf("%s:%llu:%llu: %s: %s\n", path.c_str(), static_cast<unsigned long long>(diagnostic.line),
		               static_cast<unsigned long long>(diagnostic.column), diagnostic.path.c_str(),
		               diagnostic.message.c_str());
	}
}

bool EndsWithRui(const std::string &path) {
	if (path.size() < 4) {
		return false;
	}
	std::string tail = path.substr(path.size() - 4);
	for (char &c : tail) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return tail == ".rui";
}

void Open_f(const kaCmdArgs &args) {
	if (args.Argc() != 2 || !EndsWithRui(args.Argv(1))) {
		common->Printf("usage: ui_retainedOpen <VFS path.rui>\n");
		return;
	}
	if (RetainedUI_OpenApplication(args.Argv(1)) && console != nullptr) {
		console->Close();
	}
}

// Prints the last frame's statistics on one line first, for the tests, with the values applied, the
// frames replayed and the paths compiled since the document opened.
void Close_f(const kaCmdArgs &) {
	Application &app = App();
	if (app.open && app.runtime != nullptr) {
		const velmor::ui::RuntimeStatistics s = app.runtime->Statistics();
		common->Printf("Retained UI statistics: frame %.3f ms update %.3f ms render %.3f ms layout %.3f ms "
		               "layoutUpdates %llu draws %llu vertices %llu indices %llu presentedValuesApplied %llu "
		               "layersMaterialised %llu layerComposites %llu compositesWithoutLayer %llu cachedLayersUsed %llu "
		               "vectorElements %llu pathsCompiled %llu cacheHits %llu uploads %llu pathsCompiledSinceOpen %llu "
		               "framesReplayed %llu lastFrameReplayed %llu backdropFallbacks %llu\n",
		               s.frameMs, s.updateMs, s.renderMs, s.layoutMs, static_cast<unsigned long long>(s.layoutUpdates),
		               static_cast<unsigned long long>(s.draws), static_cast<unsigned long long>(s.verticesDrawn),
		               static_cast<unsigned long long>(s.indicesDrawn), app.presentedValuesApplied,
		               static_cast<unsigned long long>(s.layersMaterialised),
		               static_cast<unsigned long long>(s.layerComposites),
		               static_cast<unsigned long long>(s.compositesWithoutLayer),
		               static_cast<unsigned long long>(s.cachedLayersUsed),
		               static_cast<unsigned long long>(s.vectorElements),
		               static_cast<unsigned long long>(s.pathsCompiled), static_cast<unsigned long long>(s.cacheHits),
		               static_cast<unsigned long long>(s.uploads), app.pathsCompiled, app.framesReplayed,
		               static_cast<unsigned long long>(s.framesReplayed),
		               static_cast<unsigned long long>(s.backdropFallbacks));
	}
	RetainedUI_CloseApplication();
}

void Play_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: ui_retainedPlay <timeline ID>\n");
		return;
	}
	Application &app = App();
	const std::string timeline = args.Argv(1);
	if (!app.open || app.runtime == nullptr) {
		common->Warning("retained UI: unknown timeline %s", timeline.c_str());
		return;
	}
	const double now = PresentationTime();
	app.runtime->SetReducedMotion(ui_retainedReducedMotion.GetBool(), now);
	if (!app.runtime->PlayTimeline(timeline, now)) {
		common->Warning("retained UI: unknown timeline %s", timeline.c_str());
		return;
	}
	common->Printf("Retained UI timeline played: %s\n", timeline.c_str());
}

// The application's queue of resolved actions waits for the end of the frame's drain.
constexpr size_t MAX_APPLICATION_ACTIONS = 256;

// The sound shader the menus play when the light moves to another control, on the first channel of
// the menus' sound world (where the classic GUIs play theirs), so a quick run over several controls
// restarts it.
const char *const POINTER_OVER_SOUND = "main_menu_mouseover";
constexpr int MENU_SOUND_WORLD = 2;

// A state value as the console shows it: numbers to ten significant digits, or as many more as
// reading the text back to the same number takes.
std::string ArgumentText(const velmor::ui::StateValue &value) {
	if (const double *number = std::get_if<double>(&value)) {
		// Ten digits read best; more only where ten would print another number than the one held,
		// so a value that missed its tick (0.30000000000000004) is not shown as the tick.
		char text[64];
		for (int precision = 10; precision <= 17; precision++) {
			std::snprintf(text, sizeof(text), "%.*g", precision, *number);
			if (std::strtod(text, nullptr) == *number) {
				break;
			}
		}
		return text;
	}
	if (const bool *flag = std::get_if<bool>(&value)) {
		return *flag ? "true" : "false";
	}
	return std::get<std::string>(value);
}

// What the engine does with one invocation. The drain runs inside a frame being drawn, so quitting
// waits at the tail of the command buffer.
void Perform(Application &app, const velmor::ui::ActionInvocation &invocation) {
	const auto command = invocation.arguments.find("command");
	const std::string *name = command != invocation.arguments.end() ? std::get_if<std::string>(&command->second)
	                                                                 : nullptr;
	if (invocation.operation == "session.menu" && name != nullptr && *name == "quit") {
		if (cmdSystem != nullptr) {
			cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "quit\n");
		}
		return;
	}
	if (invocation.operation == "session.menu" && name != nullptr && *name == "resume") {
		app.open = false;
		return;
	}
	if (invocation.operation == "player.setup.apply") {
		std::string request;
		if (RetainedUI_PlayerSetupRequest(invocation, request)) {
			app.sessionRequests.push_back(std::move(request));
		}
		return;
	}
	std::string line = invocation.operation;
	for (const auto &[key, value] : invocation.arguments) {
		line += " " + key + "=" + ArgumentText(value);
	}
	common->Printf("Retained UI action: %s\n", line.c_str());
}

// The session takes a page's requests once the frame's drain or the event that raised them is done,
// in the order they were raised; a page closed by its own actions still has its earlier ones taken.
void HandSessionRequests(Application &app) {
	std::vector<std::string> requests = std::move(app.sessionRequests);
	app.sessionRequests.clear();
	for (const std::string &request : requests) {
		sessLocal.HandleRetainedSessionRequest(nullptr, request.c_str());
	}
}

// Runs what the view's controls raised and carries out the invocations, unless there were too many.
void DrainActions(Application &app, double now) {
	std::vector<velmor::ui::ActionInvocation> invocations;
	if (!RetainedUI_CollectInvocations(*app.runtime, now, invocations)) {
		common->Warning("Application action queue exceeded 256 requests");
		RetainedUI_CloseApplication();
		return;
	}
	for (const velmor::ui::ActionInvocation &invocation : invocations) {
		Perform(app, invocation);
		if (!app.open) {
			RetainedUI_CloseApplication();
			return;
		}
	}
}

// The name the document declares a gesture event under, when it does: the recogniser's names are
// camel case and documents write theirs in lower case.
std::string DeclaredEvent(const velmor::ui::Runtime &runtime, const std::string &name) {
	if (runtime.HasEvent(name)) {
		return name;
	}
	std::string lower = name;
	for (char &c : lower) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return runtime.HasEvent(lower) ? lower : std::string();
}

void RunGestures(Application &app, double now) {
	for (const std::string &gesture : app.runtime->TakeGestureEvents()) {
		const std::string name = DeclaredEvent(*app.runtime, gesture);
		if (name.empty()) {
			continue;
		}
		velmor::ui::Runtime::EventEffects effects;
		std::string error;
		if (!app.runtime->RunEvent(name, now, effects, error, {}, {}, static_cast<uint32_t>(MAX_APPLICATION_ACTIONS))) {
			common->Warning("Retained UI event '%s' failed: %s", name.c_str(), error.c_str());
			continue;
		}
		for (const velmor::ui::ActionInvocation &invocation : effects.actions) {
			Perform(app, invocation);
			if (!app.open) {
				RetainedUI_CloseApplication();
				return;
			}
		}
	}
}

// The window in window coordinates, the space the cursor moves in.
void CursorLimits(float &width, float &height) {
	const sdlWindowState_t &window = engineWindowState;
	const float ratioX = window.pixelRatioX > 0.0f ? window.pixelRatioX : 1.0f;
	const float ratioY = window.pixelRatioY > 0.0f ? window.pixelRatioY : 1.0f;
	width = std::max(0.0f, static_cast<float>(window.windowWidth) / ratioX - 1.0f);
	height = std::max(0.0f, static_cast<float>(window.windowHeight) / ratioY - 1.0f);
}

// The menu input a key stands for on the page; false for a key the page leaves alone.
bool MenuKey(int key, bool shift, velmor::ui::MenuInput &input) {
	using velmor::ui::MenuInput;
	switch (key) {
		case K_UPARROW:
			input = MenuInput::Up;
			return true;
		case K_DOWNARROW:
			input = MenuInput::Down;
			return true;
		case K_LEFTARROW:
			input = MenuInput::Left;
			return true;
		case K_RIGHTARROW:
			input = MenuInput::Right;
			return true;
		case K_TAB:
			input = shift ? MenuInput::Previous : MenuInput::Next;
			return true;
		case K_ENTER:
		case K_KP_ENTER:
			input = MenuInput::Accept;
			return true;
		case K_ESCAPE:
			input = MenuInput::Back;
			return true;
		case K_HOME:
			input = MenuInput::Home;
			return true;
		case K_END:
			input = MenuInput::End;
			return true;
		case K_PGUP:
			input = MenuInput::PageUp;
			return true;
		case K_PGDN:
			input = MenuInput::PageDown;
			return true;
		default:
			return false;
	}
}

// The modifiers and auto-repeat mark of a key event; none when it carries no valid metadata.
void KeyMetadata(const sysEvent_s &event, bool &shift, bool &repeat) {
	shift = false;
	repeat = false;
	velmor::KeyEventMetadata meta;
	if (event.evPtr == nullptr || event.evPtrLength != static_cast<int>(sizeof(meta))) {
		return;
	}
	std::memcpy(&meta, event.evPtr, sizeof(meta));
	if (std::memcmp(meta.magic, "TZK1", 4) != 0) {
		return;
	}
	shift = (meta.modifiers & velmor::KeyEventMetadata::MODIFIER_SHIFT) != 0;
	repeat = meta.autoRepeat == 1;
}

// A menu key of the page; true when it was one. The key number is the router's source, so two
// keys on one input press once and the operating system's repeat of a held key adds nothing.
bool ProcessMenuKey(Application &app, const sysEvent_s &event, double now) {
	velmor::ui::MenuInput input;
	if (RetainedUI_MenuKeyInput(event, app.tab, input) != RETAINED_KEY_INPUT) {
		return false;
	}
	app.input.Menu(static_cast<uint32_t>(event.evValue), input, event.evValue2 != 0, false, now);
	RouteInput(app, now);
	return true;
}

// The focused field's open edit as its widget view reports it; false when no edit is open.
bool OpenNumberEdit(const velmor::ui::Runtime &runtime, std::string &control, velmor::ui::NumberClipboardView &edit) {
	control = runtime.FocusedControl();
	const std::optional<velmor::ui::WidgetHostView> widget = runtime.GetWidgetState(control);
	if (control.empty() || !widget.has_value() || !widget->numberOpen || !widget->number.has_value() ||
	    !widget->number->present) {
		return false;
	}
	edit = *widget->number;
	return true;
}

// The byte offset one code point before (or after) offset in UTF-8 text.
uint64_t NumberTextStep(const std::string &text, uint64_t offset, bool forward) {
	const auto continuation = [&text](uint64_t at) {
		return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
	};
	if (forward) {
		if (offset >= text.size()) {
			return text.size();
		}
		offset++;
		while (continuation(offset)) {
			offset++;
		}
		return offset;
	}
	if (offset == 0) {
		return 0;
	}
	offset = std::min<uint64_t>(offset, text.size()) - 1;
	while (offset > 0 && continuation(offset)) {
		offset--;
	}
	return offset;
}

// A Latin-1 character of a text event as UTF-8.
std::string Latin1Utf8(int code) {
	if (code < 0x80) {
		return std::string(1, static_cast<char>(code));
	}
	return std::string{static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

// Typed text and the editing keys while the focused number or text field has an open edit; true
// when the event was the edit's. Backspace and Enter post a character as well as a key, so those
// characters are ignored and the keys do the work; Escape, Tab and Up/Down stay menu keys.
bool ProcessNumberKey(Application &app, const sysEvent_s &event, double now) {
	velmor::ui::Runtime &runtime = *app.runtime;
	std::string control;
	velmor::ui::NumberClipboardView edit;
	if ((event.evType != SE_KEY && event.evType != SE_CHAR) || !OpenNumberEdit(runtime, control, edit)) {
		return false;
	}
	std::string error;
	bool refused = false;
	if (event.evType == SE_CHAR) {
		if (event.evValue < 32 || event.evValue > 255 || event.evValue == 127) {
			return event.evValue == 8 || event.evValue == 13;
		}
		velmor::ui::TextInputEvent input;
		input.kind = velmor::ui::TextInputEvent::Commit;
		input.text = Latin1Utf8(event.evValue);
		refused = !runtime.ApplyNumberInput(control, edit.identity, input, error, now);
	} else {
		bool ctrl = false;
		bool shift = false;
		{
			velmor::KeyEventMetadata meta;
			if (event.evPtr != nullptr && event.evPtrLength == static_cast<int>(sizeof(meta))) {
				std::memcpy(&meta, event.evPtr, sizeof(meta));
				const bool tagged = std::memcmp(meta.magic, "TZK1", 4) == 0;
				ctrl = tagged && (meta.modifiers & velmor::KeyEventMetadata::MODIFIER_CONTROL) != 0;
				shift = tagged && (meta.modifiers & velmor::KeyEventMetadata::MODIFIER_SHIFT) != 0;
			}
		}
		const int key = event.evValue;
		const bool editing = key == K_BACKSPACE || key == K_DEL || key == K_LEFTARROW || key == K_RIGHTARROW ||
		                     key == K_HOME || key == K_END || key == K_ENTER || key == K_KP_ENTER ||
		                     (key >= 32 && key < 127);
		if (!editing) {
			return false;
		}
		if (event.evValue2 == 0) {
			return true; // the press did the work
		}
		const uint64_t start = std::min(edit.selectionAnchor, edit.selectionCaret);
		const uint64_t end = std::max(edit.selectionAnchor, edit.selectionCaret);
		const auto select = [&](uint64_t anchor, uint64_t caret) {
			return runtime.SetNumberSelection(control, edit.identity, anchor, caret, error, now);
		};
		// Deletes the selection, or the code point beside the caret when nothing is selected.
		const auto erase = [&](bool forward) {
			if (start == end) {
				const uint64_t other = NumberTextStep(edit.text, edit.selectionCaret, forward);
				if (other == edit.selectionCaret) {
					return true;
				}
				if (!select(std::min(other, edit.selectionCaret), std::max(other, edit.selectionCaret)) ||
				    !OpenNumberEdit(runtime, control, edit)) {
					return false;
				}
			}
			return runtime.ReplaceNumberSelection(control, edit.identity, "", error, now);
		};
		if (ctrl && (key == 'z' || key == 'y')) {
			refused = !runtime.UndoNumberEdit(control, edit.identity, key == 'y', error, now);
		} else if (key == K_ENTER || key == K_KP_ENTER) {
			refused = !runtime.CommitNumberEdit(control, edit.identity, error, now);
		} else if (key == K_BACKSPACE || key == K_DEL) {
			refused = !erase(key == K_DEL);
		} else if (key == K_LEFTARROW) {
			refused = !select(start == end ? NumberTextStep(edit.text, start, false) : start,
			                  start == end ? NumberTextStep(edit.text, start, false) : start);
		} else if (key == K_RIGHTARROW) {
			refused = !select(start == end ? NumberTextStep(edit.text, end, true) : end,
			                  start == end ? NumberTextStep(edit.text, end, true) : end);
		} else if (key == K_HOME) {
			// With shift the selection grows from where it was anchored.
			refused = !select(shift ? edit.selectionAnchor : 0, 0);
		} else if (key == K_END) {
			refused = !select(shift ? edit.selectionAnchor : edit.text.size(), edit.text.size());
		}
		// Printable keys arrive again as characters; the key itself is only consumed.
	}
	if (refused && !error.empty()) {
		common->Warning("retained UI: %s", error.c_str());
	}
	RunGestures(app, now);
	HandSessionRequests(app);
	return true;
}

bool IsEnter(const sysEvent_s &event) {
	return event.evType == SE_KEY && (event.evValue == K_ENTER || event.evValue == K_KP_ENTER);
}

// The focused control is a number or text field, open for editing or not.
bool FocusedNumberField(const velmor::ui::Runtime &runtime) {
	const std::optional<velmor::ui::WidgetHostView> widget = runtime.GetWidgetState(runtime.FocusedControl());
	return widget.has_value() && widget->role == static_cast<int>(velmor::ui::ControlRole::Number);
}

// The focused field's edit is open but waits for its commit to be answered.
bool NumberCommitPending(const velmor::ui::Runtime &runtime) {
	const std::optional<velmor::ui::WidgetHostView> widget = runtime.GetWidgetState(runtime.FocusedControl());
	return widget.has_value() && widget->numberOpen && widget->number.has_value() && widget->number->committing;
}

// Whether a keyboard event must wait behind the focused field: once anything waits, every key and
// character does, so they reach the field in the order they were typed.
bool HoldsKey(const Application &app, const sysEvent_s &event) {
	if (event.evType != SE_KEY && event.evType != SE_CHAR) {
		return false;
	}
	// The mouse's buttons and wheel are the pointer's, which the field's edit does not wait for.
	if (event.evType == SE_KEY && event.evValue >= K_MOUSE1 && event.evValue <= K_MWHEELUP) {
		return false;
	}
	// The release of the Enter that begins an edit is what the waiting keys wait for; its repeats
	// go on to the router, which drops them.
	if (app.numberEnterHeld && IsEnter(event)) {
		return false;
	}
	if (!app.heldKeys.empty() || app.numberEnterHeld) {
		return true;
	}
	return NumberCommitPending(*app.runtime);
}

// Keys that waited for a field the focus has since left (a click elsewhere passes them) would drive
// whatever holds the focus now: they are dropped.
void DropStrandedKeys(Application &app) {
	if ((app.heldKeys.empty() && !app.numberEnterHeld) || app.runtime->FocusedControl() == app.heldFor) {
		return;
	}
	app.heldKeys.clear();
	app.numberEnterHeld = false;
}

void HoldKey(Application &app, const sysEvent_s &event) {
	if (app.heldKeys.empty() && !app.numberEnterHeld) {
		app.heldFor = app.runtime->FocusedControl();
	}
	// A release still gets in past the limit: the press it ends may already wait, and without it
	// the key would stay held after the queue is handed on. Releases come one per physical press,
	// so a second bound is only a backstop.
	const bool release = event.evType == SE_KEY && event.evValue2 == 0;
	if (app.heldKeys.size() >= (release ? 2 * MAX_HELD_KEYS : MAX_HELD_KEYS)) {
		if (!app.heldKeysWarned) {
			common->Warning("retained UI: typed input dropped while the number field was busy");
			app.heldKeysWarned = true;
		}
		return;
	}
	HeldKey held;
	held.event = event;
	held.event.evPtr = nullptr;
	held.event.evPtrLength = 0;
	if (event.evType == SE_KEY && event.evPtr != nullptr && event.evPtrLength == static_cast<int>(sizeof(held.meta))) {
		std::memcpy(&held.meta, event.evPtr, sizeof(held.meta));
		held.event.evPtrLength = static_cast<int>(sizeof(held.meta));
	}
	app.heldKeys.push_back(held);
}

bool ProcessEvent(const sysEvent_s *event);

// Hands the waiting keys on in order; those that still cannot reach the field wait again.
void ReleaseHeldKeys(Application &app) {
	if (app.open && app.runtime != nullptr) {
		DropStrandedKeys(app);
	}
	if (app.numberEnterHeld || app.heldKeys.empty()) {
		return;
	}
	std::deque<HeldKey> held = std::move(app.heldKeys);
	app.heldKeys.clear();
	app.heldKeysWarned = false;
	while (!held.empty()) {
		HeldKey key = held.front();
		held.pop_front();
		if (key.event.evPtrLength != 0) {
			key.event.evPtr = &key.meta;
		}
		if (!app.open || app.runtime == nullptr) {
			return;
		}
		// A commit or an Enter among them holds what follows again, in order.
		ProcessEvent(&key.event);
	}
}

bool ProcessPageEvent(Application &app, const sysEvent_s *event);

// What the page takes, once nothing typed waits ahead of it.
bool ProcessEvent(const sysEvent_s *event) {
	Application &app = App();
	if (event == nullptr || !app.open || app.runtime == nullptr) {
		return false;
	}
	DropStrandedKeys(app);
	if (HoldsKey(app, *event)) {
		HoldKey(app, *event);
		return true;
	}
	if (IsEnter(*event) && event->evValue2 == 0 && app.numberEnterHeld) {
		app.numberEnterHeld = false;
		const bool handled = ProcessPageEvent(app, event);
		ReleaseHeldKeys(app);
		return handled;
	}
	return ProcessPageEvent(app, event);
}

// The mouse while the page is open: motion moves the cursor, button 1 presses, each wheel notch
// scrolls one step; the menu keys drive the focus. Other events are not the page's.
bool ProcessPageEvent(Application &app, const sysEvent_s *event) {
	const double now = PresentationTime();
	CheckInputOwners(app, now);
	// Every release, the page's or not: a key held when the input was cancelled ends here.
	if (event->evType == SE_KEY && event->evValue2 == 0) {
		app.input.ReleaseQuarantined(static_cast<uint32_t>(event->evValue));
	}
	if (ProcessNumberKey(app, *event, now)) {
		return true;
	}
	// An Enter pressed on a field that is not open yet begins its edit when it is let go: what is
	// typed before then is the edit's, not lost ahead of it.
	const bool beginsEdit = IsEnter(*event) && event->evValue2 != 0 && FocusedNumberField(*app.runtime);
	if (event->evType == SE_KEY && ProcessMenuKey(app, *event, now)) {
		if (beginsEdit && app.input.HeldSources() != 0) {
			if (app.heldKeys.empty()) {
				app.heldFor = app.runtime->FocusedControl();
			}
			app.numberEnterHeld = true;
		}
		return true;
	}
	if (event->evType == SE_MOUSE) {
		float width = 0.0f;
		float height = 0.0f;
		CursorLimits(width, height);
		app.cursor[0] = std::clamp(app.cursor[0] + static_cast<float>(event->evValue), 0.0f, width);
		app.cursor[1] = std::clamp(app.cursor[1] + static_cast<float>(event->evValue2), 0.0f, height);
		app.runtime->SetTouchPointer(false);
		app.runtime->PointerMove(app.cursor[0], app.cursor[1], now);
	} else if (event->evType == SE_KEY && event->evValue == K_MOUSE1) {
		app.input.Pointer(static_cast<uint32_t>(event->evValue), event->evValue2 != 0, now);
		RouteInput(app, now);
	} else if (event->evType == SE_KEY && (event->evValue == K_MWHEELDOWN || event->evValue == K_MWHEELUP)) {
		if (event->evValue2 != 0) {
			app.runtime->SetTouchPointer(false);
			app.runtime->PointerWheel(event->evValue == K_MWHEELDOWN ? 1 : -1, now);
		}
	} else {
		return false;
	}
	RunGestures(app, now);
	HandSessionRequests(app);
	return true;
}

// A small white arrow at the cursor, so the screen shows where the pointer is.
void DrawCursor(const Application &app, const velmor::ui::Viewport &viewport) {
	const float x = app.cursor[0] * (viewport.windowScaleX > 0.0f ? viewport.windowScaleX : 1.0f);
	const float y = app.cursor[1] * (viewport.windowScaleY > 0.0f ? viewport.windowScaleY : 1.0f);
	const float size = 16.0f * std::max(1.0f, viewport.density);
	std::vector<velmor::ui::Vertex> vertices(4);
	vertices[0].x = x;
	vertices[0].y = y;
	vertices[1].x = x;
	vertices[1].y = y + size;
	vertices[2].x = x + size * 0.3f;
	vertices[2].y = y + size * 0.7f;
	vertices[3].x = x + size * 0.7f;
	vertices[3].y = y + size * 0.7f;
	// Wound as the page's own quads are: the 2D path culls triangles wound the other way.
	RetainedUI_EngineHost().Draw(vertices, {0, 2, 1, 0, 3, 2}, 0);
}

// Moves the focus as the keys would, without a device.
void Focus_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: ui_retainedFocus <control ID>\n");
		return;
	}
	Application &app = App();
	if (!app.open || app.runtime == nullptr || !app.runtime->FocusControl(args.Argv(1), PresentationTime())) {
		common->Warning("retained UI: cannot focus %s", args.Argv(1));
	}
}

// One menu input pressed or released, as a key or pad button would give it.
void Menu_f(const kaCmdArgs &args) {
	velmor::ui::MenuInput input;
	const std::string pressed = args.Argc() == 3 ? args.Argv(2) : "";
	if (args.Argc() != 3 || !velmor::ui::MenuInputFromWord(args.Argv(1), input) ||
	    static_cast<uint32_t>(input) > static_cast<uint32_t>(velmor::ui::MenuInput::Back) ||
	    (pressed != "0" && pressed != "1")) {
		common->Printf("usage: ui_retainedMenu <next|previous|up|down|left|right|accept|back> <0|1>\n");
		return;
	}
	Application &app = App();
	if (app.open && app.runtime != nullptr) {
		app.runtime->MenuAction(input, pressed == "1", PresentationTime());
	}
}

// The shown page's state value, for the tests and for authors checking a source.
void StateValue_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: ui_retainedStateValue <state name>\n");
		return;
	}
	Application &app = App();
	const std::string name = args.Argv(1);
	velmor::ui::StateValue value;
	if (!app.open || app.runtime == nullptr || !app.runtime->GetStateValue(name, value)) {
		common->Warning("retained UI: unknown state %s", name.c_str());
		return;
	}
	const std::string *string = std::get_if<std::string>(&value);
	const std::string text = string != nullptr ? "\"" + *string + "\"" : ArgumentText(value);
	common->Printf("Retained UI state %s: %s\n", name.c_str(), text.c_str());
}

// A control's look, the focus and the control's laid-out box, for tests that find it on screen.
void State_f(const kaCmdArgs &args) {
	// A HUD's GUI names no control of a page: asked about it, the command tells what its HUD
	// element holds and has compiled.
	if (args.Argc() == 2 && PrintHudState(args.Argv(1))) {
		return;
	}
	Application &app = App();
	if (args.Argc() != 2 || !app.open || app.runtime == nullptr) {
		common->Printf("usage: ui_retainedState <control ID>\n");
		return;
	}
	const std::string control = args.Argv(1);
	const std::optional<velmor::ui::ControlState> state = app.runtime->GetControlState(control);
	if (!state.has_value()) {
		common->Warning("retained UI: unknown control %s", control.c_str());
		return;
	}
	static const char *const NAMES[] = {"default", "hover", "focus", "pressed", "disabled"};
	const uint32_t index = static_cast<uint32_t>(*state);
	velmor::ui::Bounds bounds;
	if (!app.runtime->GetBounds(control, bounds)) {
		bounds = velmor::ui::Bounds();
	}
	// A scroll bar also tells how far its viewport is scrolled, in dp.
	const std::optional<double> scroll = app.runtime->GetScrollOffsetDp(control);
	char scrolled[64] = "";
	if (scroll.has_value()) {
		std::snprintf(scrolled, sizeof(scrolled), " scrollDp=%.3f", *scroll);
	}
	common->Printf("Retained UI control: %s state=%s focus=%s bounds=%.3f,%.3f,%.3f,%.3f%s\n", control.c_str(),
	               index < 5 ? NAMES[index] : "default", app.runtime->FocusedControl().c_str(), bounds.x, bounds.y,
	               bounds.width, bounds.height, scrolled);
}

// Sets a control's instance enabled flag, as the application would.
void Enabled_f(const kaCmdArgs &args) {
	const std::string flag = args.Argc() == 3 ? args.Argv(2) : "";
	if (args.Argc() != 3 || (flag != "0" && flag != "1")) {
		common->Printf("usage: ui_retainedEnabled <control ID> <0|1>\n");
		return;
	}
	Application &app = App();
	if (!app.open || app.runtime == nullptr ||
	    !app.runtime->SetControlEnabled(args.Argv(1), flag == "1", PresentationTime())) {
		common->Warning("retained UI: unknown control %s", args.Argv(1));
	}
}

// Reads, or with a value writes, a presentation alias of the shown page by its public name; the
// words after the name are the value, so a rectangle's four numbers need no quotes.
void Value_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("usage: ui_retainedValue <alias> [value]\n");
		return;
	}
	Application &app = App();
	const std::string alias = args.Argv(1);
	if (!app.open || app.runtime == nullptr) {
		common->Warning("retained UI: unavailable presentation alias %s", alias.c_str());
		return;
	}
	std::string text;
	if (args.Argc() > 2) {
		std::string error;
		if (!app.runtime->SetPresentationAlias(alias, args.Args(2), true, error)) {
			common->Warning("retained UI: %s", error.c_str());
			return;
		}
	}
	if (!app.runtime->GetPresentationAlias(alias, text)) {
		common->Warning("retained UI: unavailable presentation alias %s", alias.c_str());
		return;
	}
	common->Printf("Retained UI value %s: %s\n", alias.c_str(), text.c_str());
}

// A batch of state values from a VFS file, applied to the shown page all or nothing.
void Data_f(const kaCmdArgs &args) {
	Application &app = App();
	if (args.Argc() != 2 || !app.open || app.runtime == nullptr) {
		common->Printf("usage: ui_retainedData <VFS state.json>\n");
		return;
	}
	const std::string path = args.Argv(1);
	std::string text;
	if (!RetainedUI_EngineHost().ReadFileWithin(path, text, RETAINED_DOCUMENT_SOURCE_LIMIT)) {
		common->Warning("retained UI: cannot read state data %s", path.c_str());
		return;
	}
	velmor::ui::StateValues values;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	if (!velmor::ui::ParseStateValues(text, values, diagnostics)) {
		for (const velmor::ui::Diagnostic &d : diagnostics) {
			common->Warning("retained UI: state %s:%u:%u %s: %s", path.c_str(), static_cast<unsigned>(d.line),
			                static_cast<unsigned>(d.column), d.path.c_str(), d.message.c_str());
		}
		return;
	}
	std::string error;
	if (!app.runtime->SetState(values, error, PresentationTime())) {
		common->Warning("retained UI: %s", error.c_str());
		return;
	}
	common->Printf("Retained UI data: %s revision=%llu keys=%u\n", path.c_str(),
	               static_cast<unsigned long long>(app.runtime->StateRevision()), static_cast<unsigned>(values.size()));
}

// Keeps the shown page's whole live state in memory, or puts it back all or nothing.
void Checkpoint_f(const kaCmdArgs &args) {
	const std::string verb = args.Argc() == 2 ? args.Argv(1) : "";
	if (verb != "save" && verb != "restore") {
		common->Printf("usage: ui_retainedCheckpoint <save|restore>\n");
		return;
	}
	Application &app = App();
	if (!app.open || app.runtime == nullptr) {
		common->Warning("retained UI: no page is open");
		return;
	}
	std::string error;
	if (verb == "save") {
		if (!app.runtime->SaveSnapshot(app.checkpoint, error, PresentationTime())) {
			common->Printf("Retained UI checkpoint not saved: %s\n", error.c_str());
			return;
		}
		app.checkpointSaved = true;
		common->Printf("Retained UI checkpoint saved: %zu bytes\n", app.checkpoint.size());
		return;
	}
	if (!app.checkpointSaved) {
		common->Printf("Retained UI checkpoint not restored: no checkpoint saved\n");
		return;
	}
	if (!app.runtime->RestoreSnapshot(app.checkpoint, error, PresentationTime())) {
		common->Printf("Retained UI checkpoint not restored: %s\n",
		               error.empty() ? "the view refused the change" : error.c_str());
		return;
	}
	common->Printf("Retained UI checkpoint restored\n");
}

// The console took a key while the page is open.
void FrameInput() {
	Application &app = App();
	if (app.open && app.runtime != nullptr) {
		CheckInputOwners(app, PresentationTime());
	}
}

void HostInit() {
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("ui_retainedOpen", Open_f, CMD_FL_SYSTEM,
		                      "open a canonical retained document with application input ownership");
		cmdSystem->AddCommand("ui_retainedClose", Close_f, CMD_FL_SYSTEM, "close the retained UI integration preview");
		cmdSystem->AddCommand("ui_retainedPlay", Play_f, CMD_FL_SYSTEM, "play a canonical retained UI timeline");
		cmdSystem->AddCommand("ui_retainedFocus", Focus_f, CMD_FL_SYSTEM,
		                      "focus a semantic retained control without reading or moving a device");
		cmdSystem->AddCommand("ui_retainedMenu", Menu_f, CMD_FL_SYSTEM,
		                      "submit a semantic menu action to the retained preview");
		cmdSystem->AddCommand("ui_retainedEnabled", Enabled_f, CMD_FL_SYSTEM,
		                      "set a retained control's instance enabled state");
		cmdSystem->AddCommand("ui_retainedState", State_f, CMD_FL_SYSTEM, "inspect retained control feedback and focus");
		cmdSystem->AddCommand("ui_retainedStateValue", StateValue_f, CMD_FL_SYSTEM,
		                      "print a state value of the shown page");
		cmdSystem->AddCommand("ui_retainedData", Data_f, CMD_FL_SYSTEM,
		                      "apply a validated retained state batch from VFS JSON");
		cmdSystem->AddCommand("ui_retainedValue", Value_f, CMD_FL_SYSTEM,
		                      "print, or set and print, a presentation alias of the shown page");
		cmdSystem->AddCommand("ui_retainedCheckpoint", Checkpoint_f, CMD_FL_SYSTEM,
		                      "save the shown page's live state in memory, or restore it");
	}
	// Read with the interface, as the classic GUIs ask for their sounds, so the first focus cue
	// neither loads a declaration mid-menu nor waits for it.
	if (declManager != nullptr) {
		declManager->FindSound(POINTER_OVER_SOUND);
	}
}

void HostShutdown() {
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("ui_retainedOpen");
		cmdSystem->RemoveCommand("ui_retainedClose");
		cmdSystem->RemoveCommand("ui_retainedPlay");
		cmdSystem->RemoveCommand("ui_retainedFocus");
		cmdSystem->RemoveCommand("ui_retainedMenu");
		cmdSystem->RemoveCommand("ui_retainedEnabled");
		cmdSystem->RemoveCommand("ui_retainedState");
		cmdSystem->RemoveCommand("ui_retainedStateValue");
		cmdSystem->RemoveCommand("ui_retainedData");
		cmdSystem->RemoveCommand("ui_retainedValue");
		cmdSystem->RemoveCommand("ui_retainedCheckpoint");
	}
	Application &app = App();
	app.runtime.reset();
	app.checkpoint.clear();
	app.checkpointSaved = false;
	app.heldKeys.clear();
	app.numberEnterHeld = false;
	app.open = false;
	app.path.clear();
}


// One warm-up job: rows start, start + stride, ... of the batch, until cancelled.
struct WarmSlice {
	velmor::ui::VectorCompileBatch *batch = nullptr;
	uint64_t start = 0;
	uint64_t stride = 1;
};

void CompileWarmSlice(const kaJobContext &context) {
	const WarmSlice &slice = *static_cast<const WarmSlice *>(context.data);
	for (uint64_t row = slice.start; row < slice.batch->Size(); row += slice.stride) {
		if (context.cancellationToken.IsCancellationRequested()) {
			return;
		}
		slice.batch->Run(row);
	}
}

// Gathers the page's compilations in a hidden draw, tessellates them on the job workers (on this
// thread when the job system cannot take them) and installs them before the first visible frame.
void WarmUp(Application &app, const velmor::ui::Viewport &viewport, double now) {
	velmor::ui::VectorCompileBatch batch;
	const auto start = std::chrono::steady_clock::now();
	RetainedUI_GatherViewCompilations(*app.runtime, viewport, batch, now);
	// The hidden frame applied values and may have replayed like any other.
	app.presentedValuesApplied += app.runtime->Statistics().presentedValuesApplied;
	app.framesReplayed += app.runtime->Statistics().framesReplayed;
	const uint64_t requests = batch.Size();
	common->DPrintf("retained GUI %s preparing: gathered %u compilations (%u paths) in %.1f ms\n", app.path.c_str(),
	                static_cast<unsigned>(requests), static_cast<unsigned>(batch.Paths()),
	                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
	if (requests == 0) {
		return;
	}
	const uint64_t workers = jobSystem.IsInitialized() ? std::max(1u, jobSystem.GetWorkerThreadCount()) : 1;
	const uint64_t stride = std::min<uint64_t>(workers, requests);
	std::vector<WarmSlice> slices(stride);
	bool queued = false;
	if (jobSystem.IsInitialized()) {
		kaJobList list = jobSystem.CreateJobList("retained-vector-compile", stride, 0, 0);
		queued = true;
		for (uint64_t i = 0; i < stride && queued; i++) {
			slices[i] = {&batch, i, stride};
			queued = list.AddJob(CompileWarmSlice, &slices[i]);
		}
		queued = queued && list.Submit() <= JOBSUBMIT_EXECUTED_SYNCHRONOUSLY;
		if (queued) {
			// The batch lives on this stack: every admitted job ends before it goes.
			list.Wait();
			queued = list.GetStatus() == JOBLIST_COMPLETED;
		}
	}
	if (!queued) {
		// Rows already run are run again into fresh outputs, so a partial run loses nothing.
		for (velmor::ui::VectorCompileBatch::Request &request : batch.requests) {
			request.meshes.clear();
			request.blends.clear();
			request.errors.clear();
			request.done = false;
		}
		for (uint64_t row = 0; row < requests; row++) {
			batch.Run(row);
		}
	}
	const uint64_t installed = batch.Install();
	common->DPrintf("retained GUI %s prepared: installed %u compilations\n", app.path.c_str(),
	                static_cast<unsigned>(installed));
}

} // namespace

int RetainedUI_MenuKeyInput(const sysEvent_s &event, velmor::ui::MenuInput &tab, velmor::ui::MenuInput &input) {
	bool shift = false;
	bool repeat = false;
	KeyMetadata(event, shift, repeat);
	if (event.evType != SE_KEY || !MenuKey(event.evValue, shift, input)) {
		return RETAINED_KEY_OTHER;
	}
	const bool pressed = event.evValue2 != 0;
	if (event.evValue == K_TAB) {
		if (pressed && !repeat) {
			tab = input;
		}
		input = tab;
	}
	// The operating system's repeats go on as presses: the router drops those of a held key.
	return RETAINED_KEY_INPUT;
}

namespace {

// One dispatched control action as the console shows it; a value proposal adds its value and serial.
void PrintControlAction(const velmor::ui::ControlAction &action) {
	std::string line = "Retained UI action: " + std::string(action.kind == 1 ? "back" : "activate") +
	                   " document=" + action.document + " node=" + action.control + " action=" + action.action;
	if (action.value.has_value()) {
		line += " value=" + ArgumentText(*action.value) + " serial=" + std::to_string(action.serial);
	}
	common->Printf("%s\n", line.c_str());
}

// A field state write: exactly "key" (a declared state of the value's type), "value" and
// optionally "event", each of its kind. The event to run afterwards is left in event.
bool WriteFieldState(velmor::ui::Runtime &runtime, const velmor::ui::ActionInvocation &invocation, double now,
                     std::string &event, std::string &error) {
	event.clear();
	const auto key = invocation.arguments.find("key");
	const auto value = invocation.arguments.find("value");
	const auto named = invocation.arguments.find("event");
	const size_t expected = named != invocation.arguments.end() ? 3 : 2;
	if (key == invocation.arguments.end() || value == invocation.arguments.end() ||
	    invocation.arguments.size() != expected || !std::holds_alternative<std::string>(key->second) ||
	    !velmor::ui::ValidStateValue(value->second) ||
	    (named != invocation.arguments.end() && !std::holds_alternative<std::string>(named->second))) {
		error = "Unsupported field state write: " + invocation.action;
		return false;
	}
	const std::string &name = std::get<std::string>(key->second);
	velmor::ui::StateValue current;
	if (!runtime.GetStateValue(name, current) || current.index() != value->second.index() ||
	    !runtime.SetState({{name, value->second}}, error, now)) {
		if (error.empty()) {
			error = "Field state write was not applied: " + name;
		}
		return false;
	}
	if (named != invocation.arguments.end()) {
		event = std::get<std::string>(named->second);
	}
	return true;
}

} // namespace

bool RetainedUI_CollectInvocations(velmor::ui::Runtime &runtime, double now,
                                   std::vector<velmor::ui::ActionInvocation> &invocations) {
	invocations.clear();
	bool exceeded = false;
	const auto append = [&](velmor::ui::ActionInvocation invocation) {
		if (invocations.size() >= MAX_APPLICATION_ACTIONS) {
			exceeded = true;
			return;
		}
		invocations.push_back(std::move(invocation));
	};
	// The events and actions of one drain share one work bound: a page that queues many costly
	// ones must not spend one event's whole bound on each in a single frame. What is left once it
	// is spent is dropped.
	velmor::ui::ExpressionMeter meter;
	size_t dropped = 0;
	// Runs a document event and hands on what it raised; false (warned) when it failed.
	const auto runEvent = [&](const std::string &event) {
		velmor::ui::Runtime::EventEffects effects;
		std::string error;
		if (!runtime.RunEvent(event, now, effects, error, {}, {}, static_cast<uint32_t>(MAX_APPLICATION_ACTIONS),
		                      &meter)) {
			common->Warning("Retained UI event '%s' failed: %s", event.c_str(), error.c_str());
			return false;
		}
		for (velmor::ui::ActionInvocation &invocation : effects.actions) {
			append(std::move(invocation));
		}
		return true;
	};
	for (const velmor::ui::ControlAction &action : runtime.TakeActions()) {
		// A proposal the host does not carry out is answered, so the control stops waiting for it.
		const auto settle = [&](bool accepted) {
			if (action.kind == 0 && action.serial != 0) {
				runtime.AcknowledgeControlProposal(action.control, action.serial, accepted);
			}
		};
		// Past the queue's limit the view is closed: running the rest would be wasted work.
		if (exceeded) {
			settle(false);
			continue;
		}
		if (meter.used > meter.limit) {
			dropped++;
			settle(false);
			continue;
		}
		std::string error;
		// An action raised in a scope that has since closed, or by a control that may no longer be
		// activated, is dropped.
		if (action.kind == 1) {
			if (!runtime.CanDispatchModalBack(action, now)) {
				continue;
			}
			PrintControlAction(action);
			if (!action.event.empty()) {
				runEvent(action.event);
			} else if (!runtime.PopModal(now)) {
				// A Back with no scope of the page's own to close leaves the page, as resuming does.
				velmor::ui::ActionInvocation resume;
				resume.operation = "session.menu";
				resume.arguments["command"] = std::string("resume");
				append(std::move(resume));
			}
			continue;
		}
		if (!runtime.CanDispatchControlAction(action, now)) {
			settle(false);
			continue;
		}
		PrintControlAction(action);
		if (!action.event.empty() && runtime.HasEvent(action.event)) {
			runEvent(action.event);
			settle(false);
			continue;
		}
		velmor::ui::ActionInvocation invocation;
		if (!runtime.ResolveAction(action.action, invocation, error,
		                           action.value.has_value() ? &*action.value : nullptr, &meter)) {
			common->Warning("%s", error.c_str());
			settle(false);
			continue;
		}
		if (invocation.operation == "ui.state.set") {
			std::string event;
			const bool written = WriteFieldState(runtime, invocation, now, event, error);
			if (!written) {
				common->Warning("%s", error.c_str());
			}
			settle(written);
			if (written && !event.empty()) {
				runEvent(event);
			}
			continue;
		}
		append(std::move(invocation));
		settle(false);
	}
	if (dropped != 0) {
		common->Warning("Retained UI dropped %zu actions past this frame's work bound", dropped);
	}
	if (exceeded) {
		invocations.clear();
	}
	// Taken with the actions, so they do not pile up click after click while a page stays open. A
	// focus cue sounds the menus' pointer-over sound; without a sound output it is logged instead,
	// where a player would have heard it.
	for (const velmor::ui::InteractionCue &cue : runtime.TakeCues()) {
		if (cue.kind != 0) {
			continue;
		}
		if (Sound_OutputState() != 2) {
			common->Printf("Retained UI cue: focus %s\n", cue.control.c_str());
		} else if (kaSoundWorld *world = soundSystem->GetSoundWorldFromId(MENU_SOUND_WORLD)) {
			world->PlayShaderDirectly(POINTER_OVER_SOUND, 1);
		}
	}
	return !exceeded;
}

bool RetainedUI_WindowViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	const sdlWindowState_t &window = engineWindowState;
	viewport.width = window.windowWidth;
	viewport.height = window.windowHeight;
	const float density = ui_retainedDensity.GetFloat();
	viewport.density = density > 0.0f ? density : window.displayScale;
	viewport.scale = ui_retainedScale.GetFloat();
	viewport.textRatio = ui_retainedTextScale.GetFloat();
	viewport.FitToMinimum(640.0f, 480.0f);
	viewport.windowScaleX = window.pixelRatioX;
	viewport.windowScaleY = window.pixelRatioY;
	float requested[4];
	RequestedInsets(requested);
	const float own[4] = {static_cast<float>(window.safeAreaInsetLeft), static_cast<float>(window.safeAreaInsetTop),
	                      static_cast<float>(window.safeAreaInsetRight),
	                      static_cast<float>(window.safeAreaInsetBottom)};
	float insets[4];
	for (int i = 0; i < 4; i++) {
		insets[i] = std::fmax(0.0f, std::fmax(requested[i], own[i]));
	}
	viewport.safeLeft = insets[0];
	viewport.safeTop = insets[1];
	viewport.safeRight = insets[2];
	viewport.safeBottom = insets[3];
	return viewport.width > 0 && viewport.height > 0;
}

void RetainedUI_GatherViewCompilations(velmor::ui::Runtime &view, const velmor::ui::Viewport &viewport,
                                       velmor::ui::VectorCompileBatch &batch, double time) {
	EngineHost &host = RetainedUI_EngineHost();
	host.viewWidth = viewport.width;
	host.viewHeight = viewport.height;
	host.hidden = true;
	velmor::ui::DeferVectorCompilations(&batch);
	view.Frame(viewport, time);
	velmor::ui::DeferVectorCompilations(nullptr);
	host.hidden = false;
	// The hidden frame drew no vectors: it must not be replayed.
	view.InvalidatePaint();
}

bool RetainedUI_OpenApplication(const std::string &path) {
	EngineHost &host = RetainedUI_EngineHost();
	// A page opened again says again what it cannot do.
	host.ResetRepeatedWarning();
	std::string text;
	if (!host.ReadFileWithin(path, text, RETAINED_DOCUMENT_SOURCE_LIMIT)) {
		common->Printf(host.LastReadTooLarge() ? "%s:1:1: : Document exceeds the 16 MiB source limit\n"
		                                       : "%s:1:1: : Retained UI document not found\n",
		               path.c_str());
		return false;
	}
	std::vector<velmor::ui::Diagnostic> diagnostics;
	// A document that does not read, or that declares a Player Setup proposal badly, leaves the
	// shown one as it was.
	velmor::ui::Document document;
	if (!document.Load(text, diagnostics) || !RetainedUI_CheckPlayerSetupActions(document, diagnostics)) {
		PrintDiagnostics(path, diagnostics);
		return false;
	}
	Application &app = App();
	if (app.runtime == nullptr) {
		app.runtime = std::make_unique<velmor::ui::Runtime>(host);
	}
	if (!app.runtime->LoadDocument(document, path, diagnostics)) {
		PrintDiagnostics(path, diagnostics);
		if (diagnostics.empty()) {
			common->Printf("%s:1:1: : Retained UI document could not be shown\n", path.c_str());
		}
		return false;
	}
	app.path = path;
	app.open = true;
	app.warmPending = true;
	app.heldKeys.clear();
	app.numberEnterHeld = false;
	// Keys held while the page opens are not its own: their releases do nothing here.
	app.modalOpen = app.runtime->ModalOpen();
	CancelRouted(app, false, PresentationTime());
	app.presentedValuesApplied = 0;
	app.framesReplayed = 0;
	app.pathsCompiled = 0;
	app.cursor[0] = app.cursor[1] = 0.0f;
	common->Printf("Retained UI application opened: %s\n", path.c_str());
	return true;
}

void RetainedUI_CloseApplication() {
	Application &app = App();
	// Nothing held is owed to the next page.
	app.input.Cancel(true);
	app.input.Take();
	if (app.runtime != nullptr) {
		app.runtime->CloseDocument();
	}
	app.open = false;
	app.path.clear();
}

bool RetainedUI_ApplicationOpen() {
	return App().open;
}

void RetainedUI_DrawApplication() {
	Application &app = App();
	if (!app.open || app.runtime == nullptr) {
		return;
	}
	velmor::ui::Viewport viewport;
	if (!RetainedUI_WindowViewport(viewport)) {
		return;
	}
	EngineHost &host = RetainedUI_EngineHost();
	host.viewWidth = viewport.width;
	host.viewHeight = viewport.height;
	const double now = PresentationTime();
	if (app.warmPending) {
		app.warmPending = false;
		WarmUp(app, viewport, now);
	}
	CheckInputOwners(app, now);
	// A modal the last frame's actions opened is checked before the repeat can reach it.
	CheckModal(app, now);
	app.input.Advance(now);
	RouteInput(app, now);
	// The setting takes effect in the frame it changes, running fades included, not at the next play.
	app.runtime->SetReducedMotion(ui_retainedReducedMotion.GetBool(), now);
	app.runtime->Frame(viewport, now);
	DrawCursor(app, viewport);
	app.presentedValuesApplied += app.runtime->Statistics().presentedValuesApplied;
	app.framesReplayed += app.runtime->Statistics().framesReplayed;
	app.pathsCompiled += app.runtime->Statistics().pathsCompiled;
	DrainActions(app, now);
	HandSessionRequests(app);
	// The drain answered the commits that held typed keys back.
	ReleaseHeldKeys(app);
}

// A retained view of a HUD route: a runtime of its own on the engine host.
struct retainedUIView_t {
	velmor::ui::Runtime runtime{RetainedUI_EngineHost()};
	std::string name;
};

namespace {

// The live HUD views, in the order they were made.
std::vector<retainedUIView_t *> &HudViews() {
	static std::vector<retainedUIView_t *> views;
	return views;
}

bool PrintHudState(const std::string &name) {
	bool found = false;
	for (const retainedUIView_t *view : HudViews()) {
		uint64_t entries = 0, paths = 0;
		if (view->name != name || !view->runtime.HudCounts(entries, paths)) {
			continue;
		}
		common->Printf("Retained UI HUD: %s entries=%llu pathsCompiled=%llu\n", name.c_str(),
		               static_cast<unsigned long long>(entries), static_cast<unsigned long long>(paths));
		found = true;
	}
	return found;
}

retainedUIView_t *CreateView(retainedViewCallback_t, void *) {
	retainedUIView_t *view = new retainedUIView_t();
	HudViews().push_back(view);
	return view;
}

void DestroyView(retainedUIView_t *view) {
	std::vector<retainedUIView_t *> &views = HudViews();
	views.erase(std::remove(views.begin(), views.end(), view), views.end());
	delete view;
}

void NameView(retainedUIView_t *view, const char *name) {
	view->name = name;
}

bool LoadParsedView(retainedUIView_t *view, const velmor::ui::Document &document, const char *path,
                    std::vector<velmor::ui::Diagnostic> &diagnostics) {
	return RetainedUI_CheckPlayerSetupActions(document, diagnostics) &&
	       view->runtime.LoadDocument(document, path != nullptr ? path : "", diagnostics);
}

bool PrepareView(retainedUIView_t *view) {
	return view->runtime.IsLoaded();
}

bool DrawViewRoot(retainedUIView_t *view, const velmor::ui::Viewport &viewport) {
	// The host maps pixels onto the virtual screen by the size of the view it draws; a HUD view
	// drawn before any page would otherwise be mapped by the last page's size, or the default one.
	EngineHost &host = RetainedUI_EngineHost();
	host.viewWidth = viewport.width;
	host.viewHeight = viewport.height;
	return view->runtime.Frame(viewport, PresentationTime());
}

bool SetHudPresentation(retainedUIView_t *view, std::vector<velmor::ui::HudPrimitive> &&primitives,
                        const velmor::ui::Viewport &viewport, std::string &error) {
	return view->runtime.SetHudPresentation(primitives, viewport, error);
}

} // namespace

void RetainedUI_InstallEngineHost() {
	// The HUD routes' views; nothing is prefetched for them, so their catalog is parsed where read.
	retainedViewServices_t &views = RetainedUI_ViewServices();
	views.createView = CreateView;
	views.destroyView = DestroyView;
	views.loadParsedView = LoadParsedView;
	views.prepareView = PrepareView;
	views.drawViewRoot = DrawViewRoot;
	views.setHudPresentation = SetHudPresentation;
	views.nameView = NameView;
	retainedHostServices_t &services = RetainedUI_HostServices();
	services.init = HostInit;
	services.shutdown = HostShutdown;
	services.draw = RetainedUI_DrawApplication;
	services.processEvent = ProcessEvent;
	services.frameInput = FrameInput;
	services.close = RetainedUI_CloseApplication;
	services.isOpen = RetainedUI_ApplicationOpen;
}
