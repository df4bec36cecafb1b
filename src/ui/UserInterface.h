#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/dict/Dict.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/retained/text/TextRecords.h"

struct sysEvent_s;
class kaFile;
class kaDemoFile;
class kaRectangle;
struct wrapInfo_t;
struct uiClipboardRequest_t;
struct uiNumberEditorSnapshot_t;
struct uiNumberEditorTarget_t;

// One user interface as the engine, the renderer module and the game module see it: a legacy
// GUI script, a retained document, or a deferred GUI that does not know yet which. The order of
// the virtual operations is part of the interface tables the two modules share: never reorder,
// insert or remove one.
class kaUserInterface {
public:
	virtual ~kaUserInterface() {}

	// Its source path.
	virtual const char *Name() const = 0;
	// The comment of its top-level window.
	virtual const char *Comment() const = 0;
	// It takes input (a world surface's GUI is pointed at only then).
	virtual bool IsInteractive() const = 0;
	virtual void SetInteractive(bool interactive) = 0;
	// It must not be shared by FindGui.
	virtual bool IsUniqued() const = 0;
	virtual void SetUniqued(bool uniqued) = 0;
	// Loads or reloads it from a file; false on failure.
	virtual bool InitFromFile(const char *path, bool rebuild = true, bool cache = true) = 0;
	// Feeds an input event; the command text it returns, empty for none. updateVisuals, when
	// given, reports whether it needs drawing again.
	virtual const char *HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals = nullptr) = 0;
	virtual void HandleNamedEvent(const char *name) = 0;
	// Draws it at the time; screen is true for a screen overlay, false on a world surface.
	virtual void Redraw(int time, bool screen) = 0;
	virtual void DrawCursor() = 0;
	// Its state dictionary.
	virtual const kaDict &State() const = 0;
	virtual void DeleteStateVar(const char *name) = 0;
	virtual void SetStateString(const char *name, const char *value) = 0;
	virtual void SetStateBool(const char *name, bool value) = 0;
	virtual void SetStateInt(const char *name, int value) = 0;
	virtual void SetStateFloat(const char *name, float value) = 0;
	virtual void SetStateVec4(const char * /*name*/, const kaVec4 & /*value*/) {}
	// The colour of its light, for GUIs on lit surfaces.
	virtual kaVec4 GetLightColor() { return kaVec4(0.0f, 0.0f, 0.0f, 0.0f); }
	virtual const char *GetStateString(const char *name, const char *defaultValue = "") const = 0;
	virtual bool GetStateBool(const char *name, const char *defaultValue = "0") const = 0;
	virtual int GetStateInt(const char *name, const char *defaultValue = "0") const = 0;
	virtual float GetStateFloat(const char *name, const char *defaultValue = "0") const = 0;
	// A value it presents (such as a retained page's current desktop); false when the name is not one.
	virtual bool GetPresentationValue(const char *name, kaStr &value) const = 0;
	virtual bool SetPresentationValue(const char *name, const char *value, bool freeze) = 0;
	// The focused text field's rectangle and the caret's offset in it; false when none.
	virtual bool GetTextInputState(kaRectangle &rect, float &caretX) const = 0;
	// The state dictionary changed; with redraw it is drawn again at once.
	virtual void StateChanged(int time, bool redraw = false) = 0;
	// Activates or deactivates it; the activation's command text.
	virtual const char *Activate(bool activate, int time) = 0;
	virtual void Trigger(int time) = 0;
	virtual bool WriteToSaveGame(kaFile *f) const = 0;
	virtual bool ReadFromSaveGame(kaFile *f) = 0;
	// Refreshes the key-binding texts it shows.
	virtual void SetKeyBindingNames() = 0;
	virtual void SetCursor(float x, float y) = 0;
	virtual float CursorX() = 0;
	virtual float CursorY() = 0;
	// Text layout of a named window.
	virtual int GetMaxTextIndex(const char *window, const char *text, wrapInfo_t &info) const = 0;
	// Reads a save game that the GUI file savedPath wrote into this GUI, whose file may differ.
	virtual bool ReadFromSaveGameWithLayout(kaFile * /*f*/, const char * /*savedPath*/, int &count) {
		count = 0;
		return false;
	}
	// The path and time stamp of the loaded file.
	virtual const char *GetSourceFile() const = 0;
	virtual long GetTimeStamp() const = 0;
	virtual bool Active() const = 0;
	// SetInteractive has been called.
	virtual bool HasInteractiveOverride() const = 0;
	// A menu keeps its references over a level load.
	virtual bool IsMenuGui() const = 0;
	// It runs its time events every frame even when not drawn.
	virtual bool AlwaysThink() const = 0;
	virtual void RunTimeEvents(int time) = 0;
	// Memory estimate in bytes.
	virtual size_t Size() = 0;
	virtual int NumTransitions() = 0;

	// ---- application actions, clipboard and text input ----
	virtual bool DispatchApplicationActions(const char *actions, bool &dismissed) = 0;
	virtual const char *PendingApplicationCommand() const = 0;
	virtual bool TakeSessionRequest(const char *command, kaStr &request) = 0;
	// It need not be reloaded at a level load.
	virtual bool KeepForLevelLoad() = 0;
	virtual velmor::ui::TextBrokerContext QueryTextContext(uint64_t allocation, uint64_t first, uint64_t second) = 0;
	virtual bool ApplyTextInput(const velmor::ui::TextBrokerContext &context, const velmor::ui::TextInputEvent &event,
	                            std::string &error) = 0;
	virtual bool TakeClipboardRequest(const char *command, uiClipboardRequest_t &request) = 0;
	virtual bool QueryClipboardEditor(uiNumberEditorSnapshot_t &snapshot, std::string &error) = 0;
	virtual bool ReplaceClipboardSelection(const uiNumberEditorTarget_t &target, std::string_view text,
	                                       std::string &error) = 0;
	virtual bool SetClipboardNotice(const uiNumberEditorTarget_t &target, velmor::ui::NumberEditNotice notice,
	                                std::string &error) = 0;

	// ---- native text ----
	virtual bool PrepareNativeText(const velmor::ui::TextEditorIdentity &editor) = 0;
	virtual bool AttachNativeText(const velmor::ui::TextEditorIdentity &editor, velmor::ui::NativeTextIdentity identity,
	                              velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) = 0;
	virtual bool RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                               velmor::ui::NativeTextEditorView &view, std::string &error) = 0;
	virtual bool CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &barrier) const = 0;
	virtual bool BeginNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                             const velmor::ui::NativeTextCollection &collection,
	                             velmor::ui::NativeTextEditorBarrier &next, std::string &error) = 0;
	virtual bool ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                             const velmor::ui::NativeTextOffer &offer, velmor::ui::NativeTextEditorReceipt &receipt,
	                             std::string &error) = 0;
	virtual bool CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                                const velmor::ui::NativeTextCollection &collection,
	                                velmor::ui::NativeTextEditorBarrier &next, std::string &error) = 0;
	virtual velmor::ui::Interaction::NativeSettlementHandle
	PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) = 0;
	virtual bool PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &settlement,
	                                         velmor::ui::NativeTextEditorReceipt &receipt) = 0;
	// 0 absent, 1 unknown, 2 present.
	virtual int QueryNativeTextPresence(velmor::ui::NativeTextIdentity identity,
	                                    const velmor::ui::TextEditorIdentity &editor) const = 0;
	virtual bool RetireNativeTextExact(velmor::ui::NativeTextIdentity identity,
	                                   const velmor::ui::TextEditorIdentity &editor) = 0;

	// ---- demo streams, legacy GUIs only ----
	virtual void ReadFromDemoFile(kaDemoFile *f) = 0;
	virtual void WriteToDemoFile(kaDemoFile *f) = 0;
};

// A list of texts with ids that code outside the GUI mirrors into a list window's state. The order
// of the virtual operations is part of the interface table shared with the game module.
class kaListGUI {
public:
	virtual ~kaListGUI() {}
	// Binds the list to the GUI under the name; publishes nothing.
	virtual void Config(kaUserInterface *gui, const char *name) = 0;
	// Removes the first item with the id; false when there is none.
	virtual bool Del(int id) = 0;
	virtual void Clear() = 0;
	virtual int Num() = 0;
	// The id of selection number sel (-1 for none), its text copied into s when s holds a byte.
	virtual int GetSelection(char *s, int size, int sel = 0) const = 0;
	virtual void SetSelection(int sel) = 0;
	virtual int GetNumSelections() = 0;
	// A GUI is bound.
	virtual bool IsConfigured() const = 0;
	// While on, every change is published into the GUI's state; switching it on publishes at once.
	virtual void SetStateChanges(bool enable) = 0;
	// Unbinds the GUI, forgets the name and clears the items.
	virtual void Shutdown() = 0;
};

// A retained document rather than a legacy GUI script: the path's last four characters are ".rui"
// in any case.
bool UI_IsRetainedPath(const char *path);
