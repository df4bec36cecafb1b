/*
 * Gives GUIs a shared base that reports them to the GUI manager, and a wrapper that can be used
 * before its file is loaded. The wrapper records state, cursor and flags until InitFromFile builds
 * a real GUI, chosen by the path's ending, and hands the record over to it. From then on calls go
 * to that inner GUI, which the wrapper owns and may swap for another when a different path is
 * loaded. Only the wrapper is known to the manager, so after forwarding a call that may change the
 * inner GUI it tells the manager itself. Native text input is notified before a GUI is swapped or
 * destroyed.
 */
#include "ui/manager/UserInterfaceManaged.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/strings/Str.h"
#include "platform/NativeInput.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/RetainedStandIn.h"

// ---- the managed base ----

kaUserInterfaceManaged::kaUserInterfaceManaged(bool managed)
    : refs(1), allocationId(0), managed(managed), nativeInputClosing(false), nativeInputChanging(false) {
	// An unmanaged GUI, such as the one inside the deferred wrapper, is never announced to the
	// manager. For a managed one this runs while only the base part is constructed, so the manager
	// gets a pointer whose derived overrides are not yet in effect.
	if (managed) {
		uiManagerLocal.RegisterAllocation(this);
	}
}

kaUserInterfaceManaged::~kaUserInterfaceManaged() {
	// By now the derived part is already destroyed. A derived class whose own members matter to
	// native input has to call this at the start of its own destructor, as the deferred GUI does;
	// the second call just repeats the notice.
	MarkNativeInputClosing();
	if (managed) {
		uiManagerLocal.UnregisterGui(this);
	}
}

void kaUserInterfaceManaged::MarkNativeInputClosing() {
	// The notice goes out before the flag changes, so native input still meets the GUI in its
	// earlier condition. Nothing in these methods clears the closing flag again.
	velmor::NativeInputBeforeUiChange(allocationId, 0);
	nativeInputClosing = true;
}

// Called in pairs, true before a change and false after it. Both calls send the notice first, so
// native input hears of the end of the change as well as its start.
void kaUserInterfaceManaged::SetNativeInputChanging(bool changing) {
	velmor::NativeInputBeforeUiChange(allocationId, 0);
	nativeInputChanging = changing;
}

void kaUserInterfaceManaged::RegisterLoaded() {
	if (managed) {
		uiManagerLocal.RegisterGui(this);
	}
}

void kaUserInterfaceManaged::RegisterDemo() {
	if (managed) {
		uiManagerLocal.RegisterDemoGui(this);
	}
}

void kaUserInterfaceManaged::RefreshThinking() {
	// The managed test lets an inner GUI call this freely without effect; its wrapper has to make
	// the call on its behalf.
	if (managed) {
		uiManagerLocal.UpdateAlwaysThinkGui(this);
	}
}

// From here to RetireNativeTextExact are the answers of a GUI without these features. They refuse
// and leave the output arguments as they were, so a caller must look at the result before reading
// them.
bool kaUserInterfaceManaged::DispatchApplicationActions(const char *, bool &) {
	return false;
}
bool kaUserInterfaceManaged::TakeSessionRequest(const char *, kaStr &) {
	return false;
}
// The allocation argument is not used. The two keys are handed back as given, and kind depends
// only on whether the GUI is active.
velmor::ui::TextBrokerContext kaUserInterfaceManaged::QueryTextContext(uint64_t, uint64_t first, uint64_t second) {
	velmor::ui::TextBrokerContext context;
	context.kind = Active() ? 1 : 0;
	context.firstKey = first;
	context.secondKey = second;
	return context;
}
bool kaUserInterfaceManaged::ApplyTextInput(const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &,
                                            std::string &) {
	return false;
}
bool kaUserInterfaceManaged::TakeClipboardRequest(const char *, uiClipboardRequest_t &) {
	return false;
}
bool kaUserInterfaceManaged::QueryClipboardEditor(uiNumberEditorSnapshot_t &, std::string &) {
	return false;
}
bool kaUserInterfaceManaged::ReplaceClipboardSelection(const uiNumberEditorTarget_t &, std::string_view,
                                                       std::string &) {
	return false;
}
bool kaUserInterfaceManaged::SetClipboardNotice(const uiNumberEditorTarget_t &, velmor::ui::NumberEditNotice,
                                                std::string &) {
	return false;
}
bool kaUserInterfaceManaged::PrepareNativeText(const velmor::ui::TextEditorIdentity &) {
	return false;
}
bool kaUserInterfaceManaged::AttachNativeText(const velmor::ui::TextEditorIdentity &, velmor::ui::NativeTextIdentity,
                                              velmor::ui::NativeTextEditorBarrier &, std::string &) {
	return false;
}
bool kaUserInterfaceManaged::RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &,
                                               velmor::ui::NativeTextEditorView &, std::string &) {
	return false;
}
bool kaUserInterfaceManaged::CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &) const {
	return false;
}
bool kaUserInterfaceManaged::BeginNativeText(const velmor::ui::NativeTextEditorBarrier &,
                                             const velmor::ui::NativeTextCollection &,
                                             velmor::ui::NativeTextEditorBarrier &, std::string &) {
	return false;
}
bool kaUserInterfaceManaged::ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &,
                                             const velmor::ui::NativeTextOffer &,
                                             velmor::ui::NativeTextEditorReceipt &, std::string &) {
	return false;
}
bool kaUserInterfaceManaged::CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &,
                                                const velmor::ui::NativeTextCollection &,
                                                velmor::ui::NativeTextEditorBarrier &, std::string &) {
	return false;
}
velmor::ui::Interaction::NativeSettlementHandle
kaUserInterfaceManaged::PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &, std::string &) {
	return nullptr;
}
bool kaUserInterfaceManaged::PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &,
                                                         velmor::ui::NativeTextEditorReceipt &) {
	return false;
}
int kaUserInterfaceManaged::QueryNativeTextPresence(velmor::ui::NativeTextIdentity,
                                                    const velmor::ui::TextEditorIdentity &) const {
	// Differs from the 1 that a deferred GUI gives while it has nothing loaded, so the two cases
	// can be told apart.
	return 2;
}
bool kaUserInterfaceManaged::RetireNativeTextExact(velmor::ui::NativeTextIdentity,
                                                   const velmor::ui::TextEditorIdentity &) {
	return false;
}

// ---- free functions ----

bool UI_IsRetainedPath(const char *path) {
	if (path == nullptr) {
		return false;
	}
	const size_t length = strlen(path);
	// The length test keeps the pointer from landing before the start of a short path. For
	// "menu.rui" the length is 8, so the comparison starts at offset 4, on ".rui"; a path of three
	// characters is rejected before any pointer is formed.
	return length > 3 && kaStr::Icmp(path + length - 4, ".rui") == 0;
}

// The GUI returned is empty: the caller still has to load it with InitFromFile, and owns it. A
// null, empty or otherwise unrecognised path does not fail here but yields a kaUserInterfaceLocal,
// leaving it to the load to report a bad file.
kaUserInterfaceManaged *UI_CreateForPath(const char *path, bool managed) {
	if (path != nullptr && path[0] != '\0' && UI_IsRetainedPath(path)) {
		return new kaUserInterfaceRetained(managed);
	}
	return new kaUserInterfaceLocal(managed);
}

// Merges rather than replaces: keys the target has and the given state lacks stay as they are. The
// "name" key is left out, so the target keeps its own value for it.
void UI_CopyDeferredState(kaUserInterface *gui, const kaDict &state) {
	if (gui == nullptr) {
		return;
	}
	// The real GUI may change the dictionary it is given from: copy the pairs first.
	const kaDict copy(state);
	for (int i = 0; i < copy.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = copy.GetKeyVal(i);
		if (kaStr::Icmp(kv->Key().c_str(), "name") == 0) {
			continue;
		}
		gui->SetStateString(kv->Key().c_str(), kv->Value().c_str());
	}
}

// ---- the deferred GUI ----

kaUserInterfaceDeferred::kaUserInterfaceDeferred()
    : kaUserInterfaceManaged(true), realGui(nullptr), interactive(false), interactiveOverride(false),
      uniqued(false), active(false), activationTime(0), cursorX(0.0f), cursorY(0.0f) {}

// The closing notice must come first, while the inner GUI still exists. The base destructor runs
// afterwards, sends it again and takes the wrapper off the manager.
kaUserInterfaceDeferred::~kaUserInterfaceDeferred() {
	MarkNativeInputClosing();
	delete realGui;
	realGui = nullptr;
	pendingState.Clear();
}

// Loading the path already shown reloads the inner GUI in place. Any other path builds a
// replacement on the side, and the wrapper is changed only once that has loaded, so after a failed
// load or a parse error the earlier GUI, or the recorded state, is still there. A null or empty
// path returns false and changes nothing.
bool kaUserInterfaceDeferred::InitFromFile(const char *path, bool rebuild, bool cache) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	if (realGui != nullptr && kaStr::Icmp(realGui->GetSourceFile(), path) == 0) {
		// A failed reload keeps the inner GUI, in whatever condition its own InitFromFile left it.
		// Thinking is refreshed in either case, since even a failed reload may have altered it.
		const bool loaded = realGui->InitFromFile(path, rebuild, cache);
		if (loaded) {
			RegisterLoaded();
		}
		RefreshThinking();
		return loaded;
	}

	// What the GUI shows now, carried over into the replacement.
	const kaDict state(State());
	// Read through the accessors, so the values come from the loaded GUI if there is one and from
	// the recorded fields otherwise.
	const float x = CursorX();
	const float y = CursorY();
	const bool wasUniqued = IsUniqued();
	const bool wasActive = Active();
	const bool hadOverride = realGui != nullptr ? realGui->HasInteractiveOverride() : interactiveOverride;
	const bool wasInteractive = IsInteractive();

	// Unmanaged, because the wrapper is what the manager knows; registering the replacement too
	// would list the same GUI twice.
	kaUserInterface *replacement = UI_CreateForPath(path, false);
	// Copied once before the load, so the values are present while the file is read, and again
	// afterwards, because the load may overwrite them. The uniqued flag is set twice for the same
	// reason.
	UI_CopyDeferredState(replacement, state);
	replacement->SetUniqued(wasUniqued);
	bool loaded = false;
	try {
		loaded = replacement->InitFromFile(path, rebuild, cache);
	} catch (...) {
		// A parse error ends the operation, but the half-built replacement must not outlive it.
		delete replacement;
		throw;
	}
	if (!loaded) {
		delete replacement;
		return false;
	}
	// What was recorded wins over the defaults the file set.
	UI_CopyDeferredState(replacement, state);
	// The time is the latest one passed to the wrapper, or 0 if none has been.
	replacement->StateChanged(activationTime, false);
	replacement->SetCursor(x, y);
	replacement->SetUniqued(wasUniqued);
	// Only an explicit SetInteractive call is carried over. Without one, the new file's own choice
	// stands.
	if (hadOverride) {
		replacement->SetInteractive(wasInteractive);
	}
	// Replays an activation made before the load: after Activate(true, 500) and no later timed
	// call, the replacement is activated here with time 500. An inactive wrapper sends nothing.
	if (wasActive) {
		replacement->Activate(true, activationTime);
	}

	// Opens the bracket around the swap. Between the delete and the assignment realGui points at a
	// destroyed object, so nothing placed there may call through the wrapper.
	SetNativeInputChanging(true);
	delete realGui;
	realGui = replacement;
	// State() now reads from the inner GUI, which has received these pairs, so the record is no
	// longer needed.
	pendingState.Clear();
	// Has to follow the swap, so that whatever the manager asks of the wrapper is answered by the
	// new GUI.
	RegisterLoaded();
	SetNativeInputChanging(false);
	return true;
}

// Gives an empty string, never null, while nothing is loaded. A string obtained from the inner GUI
// belongs to it and must not be kept across a load that replaces it.
const char *kaUserInterfaceDeferred::Name() const {
	return realGui != nullptr ? realGui->Name() : "";
}
const char *kaUserInterfaceDeferred::Comment() const {
	return realGui != nullptr ? realGui->Comment() : "";
}
const char *kaUserInterfaceDeferred::GetSourceFile() const {
	return realGui != nullptr ? realGui->GetSourceFile() : "";
}
long kaUserInterfaceDeferred::GetTimeStamp() const {
	return realGui != nullptr ? realGui->GetTimeStamp() : 0;
}
bool kaUserInterfaceDeferred::IsInteractive() const {
	return realGui != nullptr ? realGui->IsInteractive() : interactive;
}
void kaUserInterfaceDeferred::SetInteractive(bool value) {
	// Recorded even when a GUI is loaded, but the getters then trust the inner GUI and ignore the
	// recorded value.
	interactive = value;
	interactiveOverride = true;
	if (realGui != nullptr) {
		realGui->SetInteractive(value);
	}
}
bool kaUserInterfaceDeferred::HasInteractiveOverride() const {
	return realGui != nullptr ? realGui->HasInteractiveOverride() : interactiveOverride;
}
bool kaUserInterfaceDeferred::IsUniqued() const {
	return realGui != nullptr ? realGui->IsUniqued() : uniqued;
}
void kaUserInterfaceDeferred::SetUniqued(bool value) {
	uniqued = value;
	if (realGui != nullptr) {
		realGui->SetUniqued(value);
	}
}
bool kaUserInterfaceDeferred::Active() const {
	return realGui != nullptr ? realGui->Active() : active;
}
const char *kaUserInterfaceDeferred::Activate(bool activate, int time) {
	active = activate;
	// Despite its name this holds the latest time seen, not just that of an activation: the event,
	// trigger, redraw and state calls below overwrite it too.
	activationTime = time;
	const char *command = realGui != nullptr ? realGui->Activate(activate, time) : "";
	// The forwarded call may change whether the inner GUI wants to think constantly, and that GUI
	// is unmanaged and cannot report it. The command is kept in a local so that this can run
	// before returning.
	RefreshThinking();
	return command;
}
const char *kaUserInterfaceDeferred::HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals) {
	activationTime = time;
	if (realGui == nullptr) {
		// The caller's flag is written even with nothing loaded, so it never reads a leftover
		// value. The pointer itself is optional.
		if (updateVisuals != nullptr) {
			*updateVisuals = false;
		}
		RefreshThinking();
		return "";
	}
	const char *command = realGui->HandleEvent(event, time, updateVisuals);
	RefreshThinking();
	return command;
}
void kaUserInterfaceDeferred::Trigger(int time) {
	activationTime = time;
	if (realGui != nullptr) {
		realGui->Trigger(time);
	}
	RefreshThinking();
}
void kaUserInterfaceDeferred::StateChanged(int time, bool redraw) {
	activationTime = time;
	if (realGui != nullptr) {
		realGui->StateChanged(time, redraw);
	}
	RefreshThinking();
}
void kaUserInterfaceDeferred::Redraw(int time, bool screen) {
	activationTime = time;
	if (realGui != nullptr) {
		realGui->Redraw(time, screen);
	}
	RefreshThinking();
}
void kaUserInterfaceDeferred::RunTimeEvents(int time) {
	// Records the time like the other timed calls, but is the one among them that does not refresh
	// the manager's thinking record.
	activationTime = time;
	if (realGui != nullptr) {
		realGui->RunTimeEvents(time);
	}
}
void kaUserInterfaceDeferred::HandleNamedEvent(const char *name) {
	if (realGui != nullptr) {
		realGui->HandleNamedEvent(name);
	}
	RefreshThinking();
}
bool kaUserInterfaceDeferred::SetPresentationValue(const char *name, const char *value, bool freeze) {
	const bool result = realGui != nullptr && realGui->SetPresentationValue(name, value, freeze);
	RefreshThinking();
	return result;
}
// With nothing loaded the file is not read at all, so its position does not move and the result is
// false.
bool kaUserInterfaceDeferred::ReadFromSaveGame(kaFile *f) {
	const bool result = realGui != nullptr && realGui->ReadFromSaveGame(f);
	RefreshThinking();
	return result;
}
bool kaUserInterfaceDeferred::ReadFromSaveGameWithLayout(kaFile *f, const char *savedPath, int &count) {
	if (realGui == nullptr) {
		// Sets the count on this path as well, so a caller that reads it after a failure finds
		// zero rather than an old number.
		count = 0;
		return false;
	}
	const bool result = realGui->ReadFromSaveGameWithLayout(f, savedPath, count);
	RefreshThinking();
	return result;
}

// Once a GUI is loaded the recorded position is no longer updated, which is why InitFromFile reads
// it through CursorX and CursorY. Before that, it is held to a 640 by 480 area: (700, -5) is
// stored as (640, 0), while an infinite or NaN coordinate becomes 0 rather than the nearest edge.
void kaUserInterfaceDeferred::SetCursor(float x, float y) {
	if (realGui != nullptr) {
		realGui->SetCursor(x, y);
		return;
	}
	// A cursor that is not finite would poison every later clamp.
	cursorX = std::isfinite(x) ? std::clamp(x, 0.0f, 640.0f) : 0.0f;
	cursorY = std::isfinite(y) ? std::clamp(y, 0.0f, 480.0f) : 0.0f;
}
float kaUserInterfaceDeferred::CursorX() {
	return realGui != nullptr ? realGui->CursorX() : cursorX;
}
float kaUserInterfaceDeferred::CursorY() {
	return realGui != nullptr ? realGui->CursorY() : cursorY;
}

// The reference is to the inner GUI's dictionary or to the recorded one, and a load can destroy
// the first or clear the second. Copy it, as InitFromFile does, if it has to outlast a load.
const kaDict &kaUserInterfaceDeferred::State() const {
	return realGui != nullptr ? realGui->State() : pendingState;
}
void kaUserInterfaceDeferred::DeleteStateVar(const char *name) {
	if (realGui != nullptr) {
		realGui->DeleteStateVar(name);
	} else {
		pendingState.Delete(name);
	}
}
void kaUserInterfaceDeferred::SetStateString(const char *name, const char *value) {
	if (realGui != nullptr) {
		realGui->SetStateString(name, value);
	} else {
		pendingState.Set(name, value);
	}
}
void kaUserInterfaceDeferred::SetStateBool(const char *name, bool value) {
	if (realGui != nullptr) {
		realGui->SetStateBool(name, value);
	} else {
		// Written as a digit because GetStateBool reads through GetStateInt, which would turn the
		// word "true" into 0.
		pendingState.Set(name, value ? "1" : "0");
	}
}
void kaUserInterfaceDeferred::SetStateInt(const char *name, int value) {
	if (realGui != nullptr) {
		realGui->SetStateInt(name, value);
	} else {
		// Large enough for the longest 32-bit value: "-2147483648" takes 11 characters and the
		// terminator.
		char text[16];
		snprintf(text, sizeof(text), "%i", value);
		pendingState.Set(name, text);
	}
}
void kaUserInterfaceDeferred::SetStateFloat(const char *name, float value) {
	if (realGui != nullptr) {
		realGui->SetStateFloat(name, value);
	} else {
		// The largest finite float prints 39 digits before the point; with sign, point, six
		// decimals and terminator that makes 48. Six decimals also mean that a tiny value such as
		// 0.0000001 is recorded as "0.000000" and reads back as zero.
		char text[64];
		snprintf(text, sizeof(text), "%f", static_cast<double>(value));
		pendingState.Set(name, text);
	}
}
void kaUserInterfaceDeferred::SetStateVec4(const char *name, const kaVec4 &value) {
	if (realGui != nullptr) {
		realGui->SetStateVec4(name, value);
	} else {
		pendingState.Set(name, value.ToString(2));
	}
}

// The readers look into whichever dictionary State() gives and never ask the real GUI, so that
// recorded and loaded state read alike.
const char *kaUserInterfaceDeferred::GetStateString(const char *name, const char *defaultValue) const {
	// The pointer returned for a found key lies inside the dictionary, so it lasts only until that
	// pair is changed or removed or the GUI is replaced. A missing key gives the caller's own
	// default pointer, or an empty string if that is null.
	const kaKeyValue *kv = State().FindKey(name);
	if (kv != nullptr) {
		return kv->Value().c_str();
	}
	return defaultValue != nullptr ? defaultValue : "";
}
bool kaUserInterfaceDeferred::GetStateBool(const char *name, const char *defaultValue) const {
	// Goes by the leading whole number: "2" is true, while "0.5" and "yes" both parse to 0 and are
	// false.
	return GetStateInt(name, defaultValue) != 0;
}
int kaUserInterfaceDeferred::GetStateInt(const char *name, const char *defaultValue) const {
	// The default is text and is parsed just like a stored value. Parsing stops at the first
	// character that does not fit, so "12abc" gives 12 and text without a leading number gives 0.
	return static_cast<int>(strtol(GetStateString(name, defaultValue), nullptr, 10));
}
float kaUserInterfaceDeferred::GetStateFloat(const char *name, const char *defaultValue) const {
	return strtof(GetStateString(name, defaultValue), nullptr);
}

kaVec4 kaUserInterfaceDeferred::GetLightColor() {
	return realGui != nullptr ? realGui->GetLightColor() : kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
}
size_t kaUserInterfaceDeferred::Size() {
	// Allocated() is added because sizeof covers only the dictionary object, not the storage it
	// holds. The inner GUI is a separate allocation and counts itself.
	size_t size = sizeof(*this) + pendingState.Allocated();
	if (realGui != nullptr) {
		size += realGui->Size();
	}
	return size;
}
int kaUserInterfaceDeferred::NumTransitions() {
	return realGui != nullptr ? realGui->NumTransitions() : 0;
}
bool kaUserInterfaceDeferred::IsMenuGui() const {
	return realGui != nullptr && realGui->IsMenuGui();
}
// False while nothing is loaded; a later load can change the answer.
bool kaUserInterfaceDeferred::AlwaysThink() const {
	return realGui != nullptr && realGui->AlwaysThink();
}
bool kaUserInterfaceDeferred::KeepForLevelLoad() {
	return realGui != nullptr && realGui->KeepForLevelLoad();
}
void kaUserInterfaceDeferred::DrawCursor() {
	if (realGui != nullptr) {
		realGui->DrawCursor();
	}
}
void kaUserInterfaceDeferred::SetKeyBindingNames() {
	if (realGui != nullptr) {
		realGui->SetKeyBindingNames();
	}
}
bool kaUserInterfaceDeferred::WriteToSaveGame(kaFile *f) const {
	return realGui != nullptr && realGui->WriteToSaveGame(f);
}
bool kaUserInterfaceDeferred::GetPresentationValue(const char *name, kaStr &value) const {
	return realGui != nullptr && realGui->GetPresentationValue(name, value);
}
bool kaUserInterfaceDeferred::GetTextInputState(kaRectangle &rect, float &caretX) const {
	return realGui != nullptr && realGui->GetTextInputState(rect, caretX);
}
// With nothing loaded, info is left as the caller passed it and only the 0 is returned.
int kaUserInterfaceDeferred::GetMaxTextIndex(const char *window, const char *text, wrapInfo_t &info) const {
	return realGui != nullptr ? realGui->GetMaxTextIndex(window, text, info) : 0;
}
bool kaUserInterfaceDeferred::DispatchApplicationActions(const char *actions, bool &dismissed) {
	return realGui != nullptr && realGui->DispatchApplicationActions(actions, dismissed);
}
const char *kaUserInterfaceDeferred::PendingApplicationCommand() const {
	return realGui != nullptr ? realGui->PendingApplicationCommand() : "";
}
bool kaUserInterfaceDeferred::TakeSessionRequest(const char *command, kaStr &request) {
	return realGui != nullptr && realGui->TakeSessionRequest(command, request);
}
velmor::ui::TextBrokerContext kaUserInterfaceDeferred::QueryTextContext(uint64_t allocation, uint64_t first,
                                                                        uint64_t second) {
	// With nothing loaded this is a default context: unlike the base version, it does not hand the
	// two keys back.
	return realGui != nullptr ? realGui->QueryTextContext(allocation, first, second) : velmor::ui::TextBrokerContext();
}
bool kaUserInterfaceDeferred::ApplyTextInput(const velmor::ui::TextBrokerContext &context,
                                             const velmor::ui::TextInputEvent &event, std::string &error) {
	// When no GUI is loaded the call is refused without writing to error, so a false result can
	// come with an unchanged message. The clipboard and native text calls below behave the same
	// way.
	return realGui != nullptr && realGui->ApplyTextInput(context, event, error);
}
bool kaUserInterfaceDeferred::TakeClipboardRequest(const char *command, uiClipboardRequest_t &request) {
	return realGui != nullptr && realGui->TakeClipboardRequest(command, request);
}
bool kaUserInterfaceDeferred::QueryClipboardEditor(uiNumberEditorSnapshot_t &snapshot, std::string &error) {
	return realGui != nullptr && realGui->QueryClipboardEditor(snapshot, error);
}
bool kaUserInterfaceDeferred::ReplaceClipboardSelection(const uiNumberEditorTarget_t &target, std::string_view text,
                                                        std::string &error) {
	return realGui != nullptr && realGui->ReplaceClipboardSelection(target, text, error);
}
bool kaUserInterfaceDeferred::SetClipboardNotice(const uiNumberEditorTarget_t &target,
                                                 velmor::ui::NumberEditNotice notice, std::string &error) {
	return realGui != nullptr && realGui->SetClipboardNotice(target, notice, error);
}
bool kaUserInterfaceDeferred::PrepareNativeText(const velmor::ui::TextEditorIdentity &editor) {
	return realGui != nullptr && realGui->PrepareNativeText(editor);
}
bool kaUserInterfaceDeferred::AttachNativeText(const velmor::ui::TextEditorIdentity &editor,
                                               velmor::ui::NativeTextIdentity identity,
                                               velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) {
	return realGui != nullptr && realGui->AttachNativeText(editor, identity, barrier, error);
}
bool kaUserInterfaceDeferred::RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
                                                velmor::ui::NativeTextEditorView &view, std::string &error) {
	return realGui != nullptr && realGui->RefreshNativeText(barrier, view, error);
}
bool kaUserInterfaceDeferred::CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &barrier) const {
	return realGui != nullptr && realGui->CurrentNativeText(barrier);
}
bool kaUserInterfaceDeferred::BeginNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
                                              const velmor::ui::NativeTextCollection &collection,
                                              velmor::ui::NativeTextEditorBarrier &next, std::string &error) {
	return realGui != nullptr && realGui->BeginNativeText(barrier, collection, next, error);
}
bool kaUserInterfaceDeferred::ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
                                              const velmor::ui::NativeTextOffer &offer,
                                              velmor::ui::NativeTextEditorReceipt &receipt, std::string &error) {
	return realGui != nullptr && realGui->ApplyNativeText(barrier, offer, receipt, error);
}
bool kaUserInterfaceDeferred::CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
                                                 const velmor::ui::NativeTextCollection &collection,
                                                 velmor::ui::NativeTextEditorBarrier &next, std::string &error) {
	return realGui != nullptr && realGui->CompleteNativeText(barrier, collection, next, error);
}
velmor::ui::Interaction::NativeSettlementHandle
kaUserInterfaceDeferred::PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &barrier,
                                                     std::string &error) {
	// A null handle means nothing was prepared, either because no GUI is loaded or because the
	// inner GUI returned one.
	return realGui != nullptr ? realGui->PrepareNativeTextSettlement(barrier, error) : nullptr;
}
bool kaUserInterfaceDeferred::PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &settlement,
                                                          velmor::ui::NativeTextEditorReceipt &receipt) {
	return realGui != nullptr && realGui->PublishNativeTextSettlement(settlement, receipt);
}
int kaUserInterfaceDeferred::QueryNativeTextPresence(velmor::ui::NativeTextIdentity identity,
                                                     const velmor::ui::TextEditorIdentity &editor) const {
	return realGui != nullptr ? realGui->QueryNativeTextPresence(identity, editor) : 1;
}
bool kaUserInterfaceDeferred::RetireNativeTextExact(velmor::ui::NativeTextIdentity identity,
                                                    const velmor::ui::TextEditorIdentity &editor) {
	return realGui != nullptr && realGui->RetireNativeTextExact(identity, editor);
}
void kaUserInterfaceDeferred::ReadFromDemoFile(kaDemoFile *f) {
	// With nothing loaded no bytes are read, and WriteToDemoFile likewise writes none.
	if (realGui != nullptr) {
		realGui->ReadFromDemoFile(f);
	}
}
void kaUserInterfaceDeferred::WriteToDemoFile(kaDemoFile *f) {
	if (realGui != nullptr) {
		realGui->WriteToDemoFile(f);
	}
}
