/*
 * Separates a GUI's bookkeeping from its content, so the manager can count, identify and destroy a
 * GUI whatever kind it is. The manager's lists hold pointers to the managed base and use its
 * reference count and allocation id directly, so those fields are state shared between the two.
 * The factory picks the concrete type from the path; the deferred type needs that choice only once
 * a path arrives, and then turns from a recorder into a forwarder. The order is construct, load,
 * register as loaded, refresh the thinking membership after changes, and mark native input closing
 * before teardown.
 */
#pragma once

#include <cstdint>

#include "ui/UserInterface.h"

// The base of every user interface the manager can know: its reference count, its allocation
// identity, its registration in the manager's lists, and the bodies of the optional operations that
// a GUI without application actions, clipboard or native text has.
class kaUserInterfaceManaged : public kaUserInterface {
public:
	// FindGui asks for true through UI_CreateForPath. With false the GUI stays out of the loaded
	// list, so FindGui, reloads and the level-load sweep, which all walk that list, do not see it.
	explicit kaUserInterfaceManaged(bool managed);
	// The manager deletes through this type. DestroyAllocation repairs only the allocation list
	// afterwards, so leaving the loaded, thinking and demo lists has to happen during destruction.
	~kaUserInterfaceManaged() override;

	// A copy would carry the allocation id of the original, and the manager's identity checks
	// depend on an id belonging to one GUI.
	kaUserInterfaceManaged(const kaUserInterfaceManaged &) = delete;
	kaUserInterfaceManaged &operator=(const kaUserInterfaceManaged &) = delete;

	bool HasInteractiveOverride() const override { return false; }
	bool DispatchApplicationActions(const char *actions, bool &dismissed) override;
	// Not null here, so a caller can look at the first character without a check.
	const char *PendingApplicationCommand() const override { return ""; }
	bool TakeSessionRequest(const char *command, kaStr &request) override;
	// ReloadGuis asks this during a level load and skips the GUI on true; with false its file is
	// parsed again.
	bool KeepForLevelLoad() override { return false; }
	velmor::ui::TextBrokerContext QueryTextContext(uint64_t allocation, uint64_t first, uint64_t second) override;
	bool ApplyTextInput(const velmor::ui::TextBrokerContext &context, const velmor::ui::TextInputEvent &event,
	                    std::string &error) override;
	bool TakeClipboardRequest(const char *command, uiClipboardRequest_t &request) override;
	bool QueryClipboardEditor(uiNumberEditorSnapshot_t &snapshot, std::string &error) override;
	bool ReplaceClipboardSelection(const uiNumberEditorTarget_t &target, std::string_view text,
	                               std::string &error) override;
	bool SetClipboardNotice(const uiNumberEditorTarget_t &target, velmor::ui::NumberEditNotice notice,
	                        std::string &error) override;
	bool PrepareNativeText(const velmor::ui::TextEditorIdentity &editor) override;
	// Fills the barrier that the later native-text calls take as their proof of which editor state
	// they mean.
	bool AttachNativeText(const velmor::ui::TextEditorIdentity &editor, velmor::ui::NativeTextIdentity identity,
	                      velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) override;
	bool RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
	                       std::string &error) override;
	bool CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &barrier) const override;
	// The barrier passed in stays unchanged and its successor comes back in next;
	// CompleteNativeText follows the same pattern.
	bool BeginNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                     const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
	                     std::string &error) override;
	bool ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, const velmor::ui::NativeTextOffer &offer,
	                     velmor::ui::NativeTextEditorReceipt &receipt, std::string &error) override;
	bool CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                        const velmor::ui::NativeTextCollection &collection,
	                        velmor::ui::NativeTextEditorBarrier &next, std::string &error) override;
	// First half of a two-step settlement. PublishNativeTextSettlement has no error string, so a
	// reason for refusing can be reported only here.
	velmor::ui::Interaction::NativeSettlementHandle
	PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) override;
	bool PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &settlement,
	                                 velmor::ui::NativeTextEditorReceipt &receipt) override;
	int QueryNativeTextPresence(velmor::ui::NativeTextIdentity identity,
	                            const velmor::ui::TextEditorIdentity &editor) const override;
	bool RetireNativeTextExact(velmor::ui::NativeTextIdentity identity,
	                           const velmor::ui::TextEditorIdentity &editor) override;

	// Native input is told the allocation is about to change, then the GUI is marked closing.
	// Destructors of derived GUIs call it before they tear anything down.
	void MarkNativeInputClosing();
	void SetNativeInputChanging(bool changing);
	// Enters the loaded list after a successful load (managed GUIs only).
	void RegisterLoaded();
	// Demo GUIs sit in a list of their own: FindDemoGui searches it, while FindGui and the reloads
	// look only at the loaded list.
	void RegisterDemo();
	// Refreshes the always-think membership after anything that can change it.
	void RefreshThinking();

	// FindGui adds one for each reuse. BeginLevelLoad sets it to 0 except on menu GUIs, and
	// EndLevelLoad destroys what is still 0 unless a material names it. A GUI at 3 before the load
	// that is found twice during it ends at 2 and survives.
	int refs;
	// Taken from a counter that is raised before use, so the first GUI gets 1 and 0 never names a
	// registered one. Ids are not reused, which lets the manager tell a new GUI from a destroyed
	// one at the same address.
	uint64_t allocationId;
	bool managed;
	bool nativeInputClosing;
	bool nativeInputChanging;
};

// A GUI the manager hands out before its file is known: it records state, cursor and flags until
// InitFromFile names the file, then builds the legacy or retained GUI, copies the record into it
// and forwards every operation to it.
class kaUserInterfaceDeferred : public kaUserInterfaceManaged {
public:
	kaUserInterfaceDeferred();
	~kaUserInterfaceDeferred() override;

	const char *Name() const override;
	const char *Comment() const override;
	bool IsInteractive() const override;
	void SetInteractive(bool interactive) override;
	bool IsUniqued() const override;
	// A uniqued GUI is not shared by FindGui unless the caller forces it, just like an interactive
	// one.
	void SetUniqued(bool uniqued) override;
	// Setters called before this go into the record, later ones to the real GUI. On false the
	// caller still owns this object and has to delete it, as Touch does.
	bool InitFromFile(const char *path, bool rebuild = true, bool cache = true) override;
	const char *HandleEvent(const sysEvent_s *event, int time, bool *updateVisuals = nullptr) override;
	void HandleNamedEvent(const char *name) override;
	void Redraw(int time, bool screen) override;
	void DrawCursor() override;
	// While recording this can only be the pending dictionary, so a reference taken before
	// InitFromFile should not be kept across it.
	const kaDict &State() const override;
	void DeleteStateVar(const char *name) override;
	void SetStateString(const char *name, const char *value) override;
	void SetStateBool(const char *name, bool value) override;
	void SetStateInt(const char *name, int value) override;
	void SetStateFloat(const char *name, float value) override;
	void SetStateVec4(const char *name, const kaVec4 &value) override;
	kaVec4 GetLightColor() override;
	// The typed getters below take their default as text too: a missing integer is asked for with
	// "0", not 0.
	const char *GetStateString(const char *name, const char *defaultValue = "") const override;
	bool GetStateBool(const char *name, const char *defaultValue = "0") const override;
	int GetStateInt(const char *name, const char *defaultValue = "0") const override;
	float GetStateFloat(const char *name, const char *defaultValue = "0") const override;
	bool GetPresentationValue(const char *name, kaStr &value) const override;
	bool SetPresentationValue(const char *name, const char *value, bool freeze) override;
	bool GetTextInputState(kaRectangle &rect, float &caretX) const override;
	void StateChanged(int time, bool redraw = false) override;
	const char *Activate(bool activate, int time) override;
	void Trigger(int time) override;
	bool WriteToSaveGame(kaFile *f) const override;
	bool ReadFromSaveGame(kaFile *f) override;
	void SetKeyBindingNames() override;
	void SetCursor(float x, float y) override;
	float CursorX() override;
	float CursorY() override;
	int GetMaxTextIndex(const char *window, const char *text, wrapInfo_t &info) const override;
	bool ReadFromSaveGameWithLayout(kaFile *f, const char *savedPath, int &count) override;
	// FindGui compares this with the requested path, ignoring case, so it is the key under which a
	// loaded GUI is shared.
	const char *GetSourceFile() const override;
	// Compared with the stamp of the file on disk to decide whether a partial reload has to parse
	// the GUI again.
	long GetTimeStamp() const override;
	// ReloadGuis reads this before parsing the file again and reactivates the GUI afterwards if it
	// was true.
	bool Active() const override;
	bool HasInteractiveOverride() const override;
	// True keeps the reference count through BeginLevelLoad, so a menu in use is not swept away by
	// the level load.
	bool IsMenuGui() const override;
	// The answer may change during the GUI's life, so a change has to be followed by
	// RefreshThinking; the per-frame run only drops GUIs that stopped, it does not find ones that
	// started.
	bool AlwaysThink() const override;
	void RunTimeEvents(int time) override;
	// In bytes: ListGuis divides by 1024 for its size column.
	size_t Size() override;
	int NumTransitions() override;
	// From here on the optional operations are overridden although the base already has bodies for
	// them. One added to the base later needs an override here as well; without it the build still
	// succeeds, but the call ends in the base's body and never reaches the real GUI.
	bool DispatchApplicationActions(const char *actions, bool &dismissed) override;
	const char *PendingApplicationCommand() const override;
	bool TakeSessionRequest(const char *command, kaStr &request) override;
	bool KeepForLevelLoad() override;
	velmor::ui::TextBrokerContext QueryTextContext(uint64_t allocation, uint64_t first, uint64_t second) override;
	bool ApplyTextInput(const velmor::ui::TextBrokerContext &context, const velmor::ui::TextInputEvent &event,
	                    std::string &error) override;
	bool TakeClipboardRequest(const char *command, uiClipboardRequest_t &request) override;
	bool QueryClipboardEditor(uiNumberEditorSnapshot_t &snapshot, std::string &error) override;
	bool ReplaceClipboardSelection(const uiNumberEditorTarget_t &target, std::string_view text,
	                               std::string &error) override;
	bool SetClipboardNotice(const uiNumberEditorTarget_t &target, velmor::ui::NumberEditNotice notice,
	                        std::string &error) override;
	bool PrepareNativeText(const velmor::ui::TextEditorIdentity &editor) override;
	bool AttachNativeText(const velmor::ui::TextEditorIdentity &editor, velmor::ui::NativeTextIdentity identity,
	                      velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) override;
	bool RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
	                       std::string &error) override;
	bool CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &barrier) const override;
	bool BeginNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                     const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
	                     std::string &error) override;
	bool ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, const velmor::ui::NativeTextOffer &offer,
	                     velmor::ui::NativeTextEditorReceipt &receipt, std::string &error) override;
	bool CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                        const velmor::ui::NativeTextCollection &collection,
	                        velmor::ui::NativeTextEditorBarrier &next, std::string &error) override;
	velmor::ui::Interaction::NativeSettlementHandle
	PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) override;
	bool PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &settlement,
	                                 velmor::ui::NativeTextEditorReceipt &receipt) override;
	int QueryNativeTextPresence(velmor::ui::NativeTextIdentity identity,
	                            const velmor::ui::TextEditorIdentity &editor) const override;
	bool RetireNativeTextExact(velmor::ui::NativeTextIdentity identity,
	                           const velmor::ui::TextEditorIdentity &editor) override;
	void ReadFromDemoFile(kaDemoFile *f) override;
	void WriteToDemoFile(kaDemoFile *f) override;

	// The real GUI once a file loaded; null while recording.
	kaUserInterface *RealGui() const { return realGui; }

private:
	// Null or not is what separates recording from forwarding. The type is the plain interface, so
	// a legacy and a retained GUI fit alike.
	kaUserInterface *realGui;
	// The part of the record that UI_CopyDeferredState transfers, with "name" left out.
	kaDict pendingState;
	// This and the fields below are not dictionary entries, so UI_CopyDeferredState cannot carry
	// them; InitFromFile has to hand them to the real GUI separately.
	bool interactive;
	bool interactiveOverride;
	bool uniqued;
	bool active;
	int activationTime;
	float cursorX;
	float cursorY;
};

// A new GUI for the path, not loaded: retained for a ".rui" path, legacy otherwise.
kaUserInterfaceManaged *UI_CreateForPath(const char *path, bool managed);
// Sets every pair of the state on the GUI, except "name".
void UI_CopyDeferredState(kaUserInterface *gui, const kaDict &state);
