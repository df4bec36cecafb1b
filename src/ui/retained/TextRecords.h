#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/TextInput.h"
#include "ui/retained/state/State.h"

// The text-input records that pass through a user interface's text, native-text and clipboard
// operations. The manager only copies and compares them; the retained UI's text layer gives them
// meaning.
namespace velmor::ui {

// One text editor: seven numbers and a name. The first number is the owning GUI's allocation
// identity, the second a further identity native input is told about, the fifth the route token.
struct TextEditorIdentity {
	uint64_t allocation = 0;
	uint64_t owner = 0;
	uint64_t document = 0;
	uint64_t control = 0;
	uint64_t route = 0;
	uint64_t session = 0;
	uint64_t revision = 0;
	std::string name;

	bool operator==(const TextEditorIdentity &) const = default;
};

// One native text input.
struct NativeTextIdentity {
	uint64_t lifetime = 0;
	uint64_t serial = 0;

	bool operator==(const NativeTextIdentity &) const = default;
};

// Pins an editor state: native edits made against another state are refused.
struct NativeTextEditorBarrier {
	TextEditorIdentity editor;
	uint64_t revision = 0;
	uint64_t selection = 0;
	uint64_t composition = 0;
	bool composing = false;

	bool operator==(const NativeTextEditorBarrier &) const = default;
};

struct NativeTextRange {
	uint64_t start = 0;
	uint64_t end = 0;

	bool operator==(const NativeTextRange &) const = default;
};

// What native input sees of an editor.
struct NativeTextEditorView {
	NativeTextEditorBarrier barrier;
	std::string text;
	std::string preedit;
	NativeTextRange selection;
	NativeTextRange composition;
	uint64_t maxBytes = 0;
};

struct NativeTextCollection {
	uint64_t first = 0;
	uint64_t second = 0;
	uint64_t third = 0;

	bool operator==(const NativeTextCollection &) const = default;
};

// One native text transaction, copied whole.
struct NativeTextTransaction {
	struct Entry {
		uint32_t kind = 0;
		uint32_t start = 0;
		uint32_t length = 0;
		uint32_t flags = 0;
		std::string text;
		uint64_t serial = 0;

		bool operator==(const Entry &) const = default;
	};
	uint64_t words[6] = {};
	uint32_t state = 0;
	uint8_t flags = 0;
	std::vector<Entry> entries;
	std::string text;
	uint64_t before = 0;
	uint64_t after = 0;
	std::map<uint64_t, uint64_t> boundaries;

	bool operator==(const NativeTextTransaction &) const = default;
};

struct NativeTextOffer {
	NativeTextTransaction transaction;
	uint64_t sequence = 0;

	bool operator==(const NativeTextOffer &) const = default;
};

// The result of an applied native edit.
struct NativeTextEditorReceipt {
	NativeTextEditorBarrier barrier;
	uint64_t applied = 0;

	bool operator==(const NativeTextEditorReceipt &) const = default;
};

// The clipboard notice of a number field: 0 none, 1 clipboard read failed, 2 clipboard write
// failed, 3 replacement refused, 4 copying out of a no-copy field refused. 5 and above are invalid.
enum class NumberEditNotice : uint32_t {};

inline bool NumberEditNoticeValid(NumberEditNotice notice) {
	return static_cast<uint32_t>(notice) <= 4;
}

// Which edit of a number field a clipboard request or an editor view belongs to.
struct NumberEditIdentity {
	uint64_t field = 0;
	uint64_t edit = 0;

	bool operator==(const NumberEditIdentity &) const = default;
};

// A number field being edited, as the retained GUI reports it to the clipboard service. The edit is
// available only while it is present and neither composing nor committing.
struct NumberEditView {
	int mode = 0;
	bool noCopy = false;  // the text may not be copied out of the field
	std::string text;     // UTF-8
	uint64_t selectionAnchor = 0; // byte offsets, in either order
	uint64_t selectionCaret = 0;
	NumberEditIdentity identity;
	bool present = false;
	bool composing = false;
	bool committing = false;

	bool operator==(const NumberEditView &) const = default;
};

// The answer of a GUI's text-context query: kind 0 or 1 from a GUI without text editors (its
// active flag), 2 from a retained GUI; only kind 2 with an editor takes text.
struct TextBrokerContext {
	int kind = 0;
	uint64_t firstKey = 0;
	uint64_t secondKey = 0;
	std::optional<TextEditorIdentity> editor;

	bool operator==(const TextBrokerContext &) const = default;
};

// A text event for one editor, with the two values that authorise it (both non-zero).
struct TextBrokerDelivery {
	uint64_t first = 0;
	uint64_t second = 0;
	TextEditorIdentity editor;
	TextInputEvent event;
};

struct DocumentModel;
enum class ControlState : uint32_t;

// The focused number field that native (IME) number editing would attach to.
struct NumberNativeCandidate {
	std::string control;
	NumberEditIdentity identity;
	TextEditorIdentity editor;
};

// Why every number and native operation is refused until number fields are built.
constexpr const char *NUMBER_EDITING_UNAVAILABLE = "Number editing is not available yet";

// Number drafts: what a host is told of the open drafts, and the barrier it hands back to name
// exactly the set it saw.
struct NumberDraftStamp {
	std::string control;
	uint64_t draftToken = 0;
	uint64_t stamp = 0;

	bool operator==(const NumberDraftStamp &) const = default;
};

// A draft that blocks leaving the page: the parse result of its text (0 a complete, valid value)
// and what else holds it open.
struct NumberDraftStatus {
	std::string control;
	int32_t status = 0;
	bool modified = false;
	bool conflict = false;
	bool proposed = false;
	bool composing = false;
	bool active = false;
	bool nativeBusy = false;

	bool operator==(const NumberDraftStatus &) const = default;
};

struct NumberDraftSummary {
	uint64_t epoch = 0; // 0: drafts cannot be reported
	std::vector<NumberDraftStamp> stamps; // one per editor, in document order
	std::vector<NumberDraftStatus> statuses; // one per blocking draft, in the same order

	bool operator==(const NumberDraftSummary &) const = default;
};

struct NumberDraftBarrier {
	uint64_t epoch = 0;
	std::vector<NumberDraftStamp> stamps;

	bool operator==(const NumberDraftBarrier &) const = default;
};

// The number edit an interaction has open: the modal scope it belongs to, its identity, and the two
// marks that block it (a composition in progress, a commit awaiting the host's answer).
struct OpenNumberEdit {
	uint64_t scopeToken = 0;
	NumberEditIdentity identity;
	bool composing = false;
	bool committing = false;

	bool operator==(const OpenNumberEdit &) const = default;
};

// One step of a scrolled list; the numbers are the steps'.
enum class ScrollStep : uint32_t {
	LineBack = 0,
	LineForward = 1,
	PageBack = 2,
	PageForward = 3,
	Start = 4,
	End = 5,
};

// The scroll geometry of a choice's popup list as a layout measured it: popup scrolls name the
// serial, and the geometry is usable only while available.
struct ChoiceScrollGeometry {
	uint64_t serial = 0;
	bool available = false;

	bool operator==(const ChoiceScrollGeometry &) const = default;
};

// What a control's widget shows now: its value, its choice popup, its scroll position and, while a
// number edit is open on it, the edit, whose open mark is clear once the edit can take no more
// proposals.
struct WidgetViewState {
	int role = 0; // as Interaction::Control
	StateValue value;
	bool popupOpen = false;
	uint64_t popupToken = 0; // 0 names no popup
	uint32_t highlightedRow = 0;
	std::optional<ChoiceScrollGeometry> choiceScroll;
	double scrollOffsetDp = 0.0;
	std::optional<NumberEditView> number;
	bool numberOpen = false;
	bool nativeBusy = false; // a native editor bound to the edit has work in progress

	bool operator==(const WidgetViewState &) const = default;
};

struct TextEditOperation;
class InteractionScript;

// What a control raised for its host: kind 0 a control's action or event, 1 a modal's back.
struct ControlAction {
	uint32_t kind = 0;
	std::string document;
	std::string control;
	std::string action;
	std::string event;
	std::optional<StateValue> value;
	uint64_t serial = 0;
	uint64_t scopeToken = 0;
	uint64_t editToken = 0;
	uint64_t editRevision = 0;
	std::optional<StateValue> previous;
	bool mixed = false;
	uint64_t contextToken = 0;
};

// A menu input from the keyboard, a pad or the console; the numbers are the inputs' order.
enum class MenuInput : uint32_t {
	Next = 0,
	Previous = 1,
	Up = 2,
	Down = 3,
	Left = 4,
	Right = 5,
	Accept = 6,
	Back = 7,
	Home = 8,
	End = 9,
	PageUp = 10,
	PageDown = 11,
};

// A request to give a control's cue; kind 0 the focus cue, 1 the activation cue.
struct InteractionCue {
	uint32_t kind = 1;
	std::string control;
};

// A control's laid-out border box in document pixels, transforms applied.
struct ControlBounds {
	float position[2] = {0.0f, 0.0f};
	float size[2] = {0.0f, 0.0f};
	bool valid = false;
};

// What the pointer is over: a control (empty for none), its part and an optional value.
struct InteractionPointerPart {
	std::string control;
	std::optional<double> value;
	std::string part;
	bool first = false;
	bool second = false;
};

// A text being edited: its bytes and the selection's two byte offsets.
struct TextEditState {
	std::string text;
	uint64_t anchor = 0;
	uint64_t caret = 0;

	bool operator==(const TextEditState &) const = default;
};

// A number control's open draft with its history.
struct NumberEditorSnapshot {
	TextEditState state;
	std::string baselineText;
	double baselineValue = 0.0;
	std::vector<TextEditState> undo; // oldest first
	std::vector<TextEditState> redo;
	bool conflict = false;

	bool operator==(const NumberEditorSnapshot &) const = default;
};

// The controls' widget state: list positions, scroll offsets and number drafts.
struct ValueWidgetSnapshot {
	struct Widget {
		uint32_t role = 0; // 1 toggle, 2 slider, 3 choice, 4 number, 5 scrollbar
		uint64_t firstVisible = 0;
		std::optional<NumberEditorSnapshot> number;
		std::optional<double> scrollOffsetDp;

		bool operator==(const Widget &) const = default;
	};
	uint32_t version = 2; // 3 when an entry has a scroll offset
	std::map<std::string, Widget> controls;
};

// Focus, modal scopes and control overrides, as a snapshot keeps them.
struct InteractionSnapshot {
	struct Scope {
		std::string root;
		std::string restore;
		bool authored = false;
	};
	std::string focus;
	std::vector<Scope> modals; // the stack's order, the top last
	std::map<std::string, bool> enabled;
	std::map<std::string, uint32_t> presented; // a ControlState per control
	bool focusPending = false;
	std::string pendingFocus;
};

// A view's focus, modals and controls. Until the retained state subsystem is built it knows the
// model's controls (role, enabled flag and focus policy), their bounds, hover and the press and
// activation of the primary pointer, the least menu navigation (document order, authored targets,
// else the nearest control by centres; no wrap-around), accept and back, the stack of modals, and
// the queues it hands the host (state/Interaction.cpp, state/InteractionNavigation.cpp).
class Interaction {
public:
	// A prepared settlement of a native edit, handed out through an owning handle.
	class NativeSettlement {
	public:
		virtual ~NativeSettlement() {}
		const NativeTextEditorReceipt &Receipt() const { return receipt; }

	protected:
		NativeTextEditorReceipt receipt;
	};
	using NativeSettlementHandle = std::unique_ptr<NativeSettlement>;

	struct Modal {
		std::string id;
		std::string restoreFocus;
		bool authored = false;
	};
	struct Control {
		int role = 0; // 0 button, 1 toggle, 2 slider, 3 choice, 4 number, 5 scrollbar
		bool focusable = true;
	};

	// Forgets focus, hover, gestures and modals and takes the model's controls and modals.
	void Reset(const DocumentModel &model);
	// 2 without a model, else 0: no native text editor can attach yet.
	int NativeDocumentVacancy() const;
	// False: there is no number field to edit.
	bool ObserveNumberNativeCandidate(NumberNativeCandidate &candidate) const;
	// Hit areas are worked out again at the next update.
	void InvalidateLayout();
	// Ends hover, press and gesture without firing anything.
	void Cancel();
	// False for a control that is not eligible, not enabled or cannot take the focus; an empty id
	// clears the focus. The control left plays its default look, the one entered its focus look.
	bool Focus(const std::string &control);
	// One menu input. Presses move the focus (Next and Previous in document order, the directions
	// by the control's authored targets, else to the nearest control that way), hold Accept or
	// Back; Accept's release over the held control activates it, Back's press queues the top
	// modal's back. A release of a quarantined input is swallowed. Page inputs have no value
	// control to go to yet.
	void Input(MenuInput input, bool pressed);
	// One step of navigation, as a press and release would make it.
	void NavigationPulse(MenuInput input);
	// An input that came while the view had no area: its release is swallowed later.
	void QuarantineInput(MenuInput input, bool pressed);
	// A host modal inside the top one: focus moves into it and comes back when it is popped.
	bool PushModal(const std::string &id);
	bool PopModal();
	// Makes the authored scopes exactly the visible chain, outermost first; focus is resolved again
	// at the next layout pass. A broken chain keeps the stack as it was.
	bool SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error);
	bool CanDispatchModalBack(const ControlAction &action) const;
	// A control action of this scope whose control may still be activated.
	bool CanDispatchControlAction(const ControlAction &action) const;
	// Eligible and able to take the focus.
	bool Focusable(const std::string &control) const;
	// The first control in document order that can take the focus; empty when none.
	std::string First() const;
	void SetPointerPresentation(bool on);
	// The primary button over the hovered control: a press over an eligible control holds it, a
	// release over the same control activates it, a release elsewhere lets it go.
	void Pointer(bool pressed);
	// No button or menu input stays held or quarantined.
	void ReleaseInputSources();
	// Installs the state's control readbacks; refuses one for a control the model does not have.
	bool SetReadbacks(const std::map<std::string, ControlReadback> &readbacks, std::string &error);
	// False for a control the model does not have.
	bool SetEnabled(const std::string &control, bool enabled);
	// The timelines queued to play as feedback, in order; the list is left empty.
	std::vector<std::string> TakeFeedback();
	// Replaces every control's bounds; a control missing from the map has none. A layout pass
	// resolves a pending focus.
	void SetBounds(const std::map<std::string, ControlBounds> &bounds, bool layoutPass);
	// A known, enabled control with valid bounds inside the top modal, while no modal change waits.
	bool Eligible(const std::string &control) const;
	void PointerPart(const std::string &control, std::optional<double> value, const std::string &part, bool first,
	                 bool second);
	// True when the ancestor is empty or the node or one of its ancestors is the ancestor.
	bool Within(const std::string &node, const std::string &ancestor) const;
	// False for every node outside the top modal, and for all while a modal change waits.
	bool AllowsNode(const std::string &id) const;

	// Choice popups, widgets and number editing (state/InteractionNumber.cpp). No control draws a
	// widget or edits numbers yet: unless a script stands in, popups stay closed, there is no widget
	// and every number and native operation is refused with NUMBER_EDITING_UNAVAILABLE.
	// The control's presented state; none for an id that names no control.
	std::optional<ControlState> State(const std::string &control) const;
	std::optional<WidgetViewState> Widget(const std::string &control) const;
	// The open number edit; none while no edit is open.
	std::optional<OpenNumberEdit> NumberEdit() const;
	// Whether a number widget's edit may be handed to an editor: present, open, not composing or
	// committing, with an identity.
	static bool EditableNumberWidget(const WidgetViewState &widget);
	bool OpenChoicePopup(const std::string &control);
	bool CloseChoicePopup(const std::string &control, uint64_t popupToken);
	bool ScrollChoicePopup(const std::string &control, uint64_t popupToken, uint64_t serial, ScrollStep step);
	bool QueryNumberDrafts(NumberDraftSummary &summary, std::string &error) const;
	bool SetNumberNotice(const std::string &control, const NumberEditIdentity &identity, NumberEditNotice notice,
	                     std::string &error);
	bool BeginNumberEdit(const std::string &control, std::string &error);
	bool DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error);
	bool CommitNumberEdit(const std::string &control, const NumberEditIdentity &identity, std::string &error);
	bool ApplyNumberInput(const std::string &control, const NumberEditIdentity &identity, const TextInputEvent &event,
	                      std::string &error);
	bool ResolveNumberConflict(const std::string &control, const NumberEditIdentity &identity, bool keepLocal,
	                           std::string &error);
	bool UndoNumberEdit(const std::string &control, const NumberEditIdentity &identity, bool redo,
	                    std::string &error);
	bool ReplaceNumberSelection(const std::string &control, const NumberEditIdentity &identity,
	                            const std::string &text, std::string &error);
	bool SetNumberSelection(const std::string &control, const NumberEditIdentity &identity, uint64_t anchor,
	                        uint64_t caret, std::string &error);
	bool CancelNumberEdit(const std::string &control, const NumberEditIdentity &identity);
	bool ApplyNumberOperation(const std::string &control, const NumberEditIdentity &identity,
	                          const TextEditOperation &operation, std::string &error);
	// Refused while a native binding is attached.
	bool FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &control, std::string &error);
	bool BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                                 NativeTextEditorBarrier &next, std::string &error);
	bool CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
	                                    const NativeTextCollection &collection, NativeTextEditorBarrier &next,
	                                    std::string &error);
	bool ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
	                       NativeTextEditorReceipt &receipt, std::string &error);
	bool SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                        std::string &error);
	bool RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                        std::string &error);
	// Empty when refused.
	NativeSettlementHandle PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier, std::string &error);
	bool PublishNumberNativeSettlement(NativeSettlement &settlement, NativeTextEditorReceipt &receipt);
	bool RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor);
	bool IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const;
	// 0 the exact binding is attached, 1 absent, 2 undetermined (also for identities a binding
	// could never carry).
	int QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const;
	// A copy of the published view of the control's native editor.
	bool QueryNumberNative(const std::string &control, const TextEditorIdentity &editor, NativeTextEditorView &view,
	                       std::string &error) const;
	bool AttachNumberNative(const std::string &control, const NumberEditIdentity &identity,
	                        const TextEditorIdentity &editor, const NativeTextIdentity &native,
	                        NativeTextEditorBarrier &barrier, std::string &error);
	// Answers the operations above in place of the missing subsystem; tests set it, a reset keeps it.
	InteractionScript *script = nullptr;
	// Past MAX_ACTIONS waiting the action is dropped and the queue marked overflowed. The action is
	// stamped with the current modal scope.
	void Queue(const ControlAction &action);
	// Moves the queue out and clears the overflow mark.
	std::vector<ControlAction> TakeActions();
	std::vector<InteractionCue> TakeCues();
	// False: no control proposes a value yet, so there is nothing to settle. The answer is kept.
	bool AcknowledgeProposal(const std::string &control, uint64_t token, bool accepted);

	// Snapshots (state/InteractionSnapshot.cpp). The capture is taken with no input in progress.
	InteractionSnapshot Capture() const;
	// No control edits numbers yet, so no draft is captured; restored list positions and scroll
	// offsets are kept and captured again.
	bool CaptureWidgets(ValueWidgetSnapshot &table, std::string &error) const;
	// All or nothing: the tables must cover exactly the model's controls and the scopes must form
	// the document's nesting.
	bool Restore(const InteractionSnapshot &snapshot, std::string &error);
	bool RestoreWidgets(const ValueWidgetSnapshot &table, std::string &error);
	// This interaction becomes the other, which must run on the same model; unchanged on failure.
	bool Adopt(Interaction &&other, std::string &error);
	// What Capture reports for a control: its ControlState number.
	uint32_t Presented(const std::string &control) const;

	static constexpr size_t MAX_ACTIONS = 256;
	// Past this many waiting cues a new one is dropped.
	static constexpr size_t MAX_CUES = 64;

private:
	void PlayState(const std::string &control, ControlState state);
	void Activate(const std::string &control);
	void Cue(const InteractionCue &cue);
	void ModalChanged();
	bool Navigate(MenuInput input);

public:

	std::shared_ptr<const DocumentModel> model;
	std::string focused;
	std::string hovered;
	std::string pressed; // the control the held pointer pressed; empty when none
	std::vector<Modal> modals;
	std::map<std::string, Modal> modalDeclarations;
	std::map<std::string, Control> controls;
	std::map<std::string, ControlReadback> readbacks;
	std::map<std::string, bool> enabled;
	std::map<std::string, std::string> parents;
	std::string pointerGesture;
	bool pointerHeld = false;
	bool pendingFocus = false;
	std::string pendingFocusTarget;
	bool modalChangePending = false;
	bool modalsBroken = false;
	// Raised at every modal change; actions of an older scope are not dispatched.
	uint64_t scopeToken = 1;
	std::vector<MenuInput> heldInputs;
	std::vector<MenuInput> quarantinedInputs;
	std::string acceptHeld; // the control Accept's press held; empty when none
	std::vector<std::string> order; // the controls in document order
	bool layoutInvalid = true;
	bool pointerPresentation = false;
	std::vector<std::string> feedback;
	std::map<std::string, ControlBounds> bounds;
	InteractionPointerPart pointerPart;
	std::vector<ControlAction> actions;
	bool actionsOverflowed = false;
	std::vector<InteractionCue> cues;
	// The last acknowledgement's accepted flag.
	std::optional<bool> acknowledged;
	// Widget positions a snapshot restored, until the controls keep their own.
	std::map<std::string, ValueWidgetSnapshot::Widget> widgets;
};

} // namespace velmor::ui
