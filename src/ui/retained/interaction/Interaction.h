#pragma once

// The control interaction model of one retained view: every control of its document with the
// visual state it shows, the focus, hover and press, the modal scopes that confine the focus, the
// pointer gestures and the queues the runtime takes from it (actions, cues, feedback and scroll
// commands). It reads laid-out bounds and readbacks the runtime hands it and never touches
// elements or evaluates expressions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/retained/text/TextRecords.h"
#include "ui/retained/controls/ScrollGeometry.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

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

// A control's laid-out border box in layout pixels of the view, transforms applied; visible holds
// whether the box can take input at all.
struct ControlBounds {
	float x = 0.0f;
	float y = 0.0f;
	float width = 0.0f;
	float height = 0.0f;
	bool visible = false;

	bool operator==(const ControlBounds &) const = default;
};

// A control's visual state changed: the timeline its "states" map names for the new state.
struct ControlFeedback {
	std::string control;
	std::string part;
	uint32_t state = 0; // a ControlState

	bool operator==(const ControlFeedback &) const = default;
};

// A scroll step or thumb drag for the runtime's scrollbar view, stamped with what it was meant
// for so a stale one is refused.
struct ScrollCommand {
	std::string control;
	uint64_t scopeToken = 0;
	uint64_t identity = 0;
	uint64_t gestureToken = 0;
	ScrollStep step = ScrollStep::LineBack;
	bool drag = false;
	double position = 0.0; // for a drag, the pointer along the track in pixels
	double anchor = 0.0;   // for a drag, where in the thumb (0..1) it was grabbed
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
	uint32_t version = 2; // 3 when an entry has a scroll offset; 1 (read only) carries no drafts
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

// A number field's edit as its view draws it.
struct NumberEditView {
	NumberEditNotice notice{};
	bool masked = false;
	std::string text; // UTF-8
	uint64_t anchor = 0;
	uint64_t caret = 0;
	std::optional<TextInputEvent> composition; // the active preedit, as the edit buffer keeps it
	NumberEditIdentity identity;               // (edit token, revision)
	int32_t status = 0;                        // the text's draft parse result, 0 a complete value
	bool dirty = false;                        // the text left its baseline, or is composing
	bool conflict = false;
	bool canUndo = false;
	bool canRedo = false;
	bool active = false;
	std::optional<NativeTextEditorView> native; // while a native editor is bound
	bool nativeBusy = false;
};

// A scroll bar's geometry, or a choice popup's scroll state as its view needs it to ask for a
// scroll that the interaction will take.
struct WidgetScroll {
	std::optional<ScrollReadback> readback;
	uint64_t scrollRevision = 0;
	uint64_t revealToken = 0;
	double offset = 0.0; // dp: the pending restore, else the current offset
	uint64_t popupToken = 0;
};

// What one value control or scroll bar draws this frame.
struct WidgetViewState {
	ControlRole role = ControlRole::Toggle;
	StateValue value;
	bool mixed = false;
	std::optional<StateValue> dragValue;
	std::optional<StateValue> proposed;
	std::optional<StateValue> rejected;
	uint64_t proposalSerial = 0;
	bool popupOpen = false;
	std::string highlightedOption; // empty unless popupOpen
	uint32_t firstRow = 0;
	std::optional<NumberEditView> number;
	WidgetScroll scroll;
};

// What a field shows of a native edit: the presented text with its selection and the composition
// boundaries.
struct NativeTextPresentation {
	TextEditState presented;
	std::map<uint64_t, NativeTextRange> compositions;

	bool operator==(const NativeTextPresentation &) const = default;
};

struct TextEditOperation;
class TextEditBuffer;
class InteractionScript;
class NativeTextEditor;

class Interaction {
public:
	// A settlement of a native edit computed in advance, handed out through an owning handle and
	// published at most once, only while nothing changed since it was prepared. A default-built one
	// never publishes.
	class NativeSettlement {
	public:
		struct Record;
		NativeSettlement();
		explicit NativeSettlement(std::unique_ptr<Record> record);
		NativeSettlement(const NativeSettlement &) = delete;
		NativeSettlement &operator=(const NativeSettlement &) = delete;
		// Inline, and the record shared rather than uniquely owned: the manager holds and drops
		// settlements without linking the interaction's code.
		~NativeSettlement() = default;
		// The settle receipt, whose first barrier names the native state it was prepared at.
		const NativeTextEditorReceipt &Receipt() const { return receipt; }
		// What the field shows once the settlement is published.
		NativeTextPresentation Presentation() const;

	private:
		friend class Interaction;
		std::shared_ptr<Record> record;
		NativeTextEditorReceipt receipt;
	};
	using NativeSettlementHandle = std::unique_ptr<NativeSettlement>;

	// The number drafts and native collection an interaction had when a copy was made of it.
	struct DraftRecord {
		uint64_t epoch = 0;
		std::vector<NumberDraftStamp> stamps;
		std::optional<NativeTextEditorBarrier> native;

		bool operator==(const DraftRecord &) const = default;
	};

	// A text edit buffer held by value (copies are deep) that headers can name before the buffer's
	// own header is complete.
	class NumberBuffer {
	public:
		NumberBuffer();
		NumberBuffer(const NumberBuffer &other);
		NumberBuffer(NumberBuffer &&other) noexcept;
		NumberBuffer &operator=(const NumberBuffer &other);
		NumberBuffer &operator=(NumberBuffer &&other) noexcept;
		~NumberBuffer();
		TextEditBuffer &operator*() { return *buffer; }
		const TextEditBuffer &operator*() const { return *buffer; }
		TextEditBuffer *operator->() { return buffer.get(); }
		const TextEditBuffer *operator->() const { return buffer.get(); }

	private:
		std::unique_ptr<TextEditBuffer> buffer;
	};

	// A number field's edit: its text, what it was based on and the tokens naming it.
	struct NumberEditor {
		NumberEditNotice notice{};
		NumberBuffer buffer;
		std::string baseline;
		double baseValue = 0.0;
		uint64_t editToken = 0; // 0 while idle
		uint64_t revision = 0;  // 0 while idle
		uint64_t draftToken = 0;
		uint64_t stamp = 0;
		bool conflict = false;
		bool idle = true;
		std::shared_ptr<const NativeTextEditorView> nativeView; // set while a native editor is bound
	};

	struct Item {
		Item();
		Item(const Item &);
		Item(Item &&) noexcept;
		Item &operator=(const Item &);
		Item &operator=(Item &&) noexcept;
		~Item();

		velmor::ui::Control control; // enabled is changed by SetEnabled
		ControlBounds bounds;        // visible: usable for input, as SetBounds found it
		std::optional<ControlState> state; // the state last reported as feedback
		std::optional<ControlReadback> readback;
		std::optional<ScrollReadback> scroll;
		std::optional<double> restoreOffset;
		double scrollOffset = 0.0; // dp
		uint64_t scrollRevision = 0;
		uint64_t revealToken = 0;
		uint64_t acknowledgedRevision = 0;
		std::optional<StateValue> proposed;
		std::optional<StateValue> rejected;
		uint64_t proposalSerial = 0;
		uint64_t baseSerial = 0;
		uint64_t contextToken = 0;
		uint32_t firstRow = 0;
		std::optional<NumberEditor> numberEditor;
	};

	struct ModalScope {
		std::string modal;
		std::string returnFocus;
		bool authored = false; // opened by the document's modals rather than PushModal
	};

	// Empty, with an origin of its own.
	Interaction();
	// A candidate for adoption into the source's origin; throws std::runtime_error when the
	// source's drafts cannot be summarised.
	Interaction(const Interaction &other);
	Interaction(Interaction &&other) noexcept;
	// The same copy made in out, with the summary's message in error instead of the exception.
	static bool Candidate(const Interaction &source, std::optional<Interaction> &out, std::string &error);
	// The candidate a restore writes into, under a draft epoch of its own so that no draft of the
	// view as it was matches it.
	static bool RestoreCandidate(const Interaction &source, std::optional<Interaction> &out, std::string &error);
	Interaction &operator=(const Interaction &) = delete;
	Interaction &operator=(Interaction &&) = delete;
	~Interaction();

	// Rebuilds every control, parent and modal of the document; held inputs stay held but are
	// ignored until released.
	void Reset(const DocumentModel &model);
	// Revalidates the focus and the pointer and reports each changed visual state as feedback.
	void Refresh();
	// The control's current visual state; none for an id that names no control.
	std::optional<ControlState> State(const std::string &control) const;
	// Whether the candidate may replace this object: the same origin, and no number draft or
	// native collection changed since the copy was made.
	bool CanAdopt(const Interaction &candidate, std::string &error) const;
	// Replaces this object's state with the candidate's and spends the candidate.
	bool Adopt(Interaction &&candidate, std::string &error);
	// Takes every field but the identity and the two draft records.
	void MoveFields(Interaction &other);

	// Whether the control can be focused, pressed and activated now: modals intact, enabled, usable
	// bounds, inside the innermost scope, and what its role needs (a button's context, a
	// scrollbar's usable scroll, a value control's readback).
	bool Eligible(const std::string &control) const;
	// Ends the press, drag and popup in progress and renews the gesture token.
	void CancelGesture();
	// The next (Next) or previous (Previous) control in document order that can take the focus,
	// wrapping round; from itself last.
	std::string Following(const std::string &from, MenuInput input) const;
	// The control nearest the centre of fromBounds in a direction (Up, Down, Left, Right): primary
	// offset squared plus four times the secondary squared, ties to document order.
	std::string Toward(const ControlBounds &fromBounds, const std::string &from, MenuInput input) const;
	// The first control that can take the focus along the control's authored links in a direction
	// ("next" .. "right"), skipping those that cannot; empty when none.
	std::string Authored(const std::string &control, const std::string &direction) const;
	// The control last focused in the scroll viewport a move enters, else the control itself.
	std::string Remembered(const std::string &control) const;
	// Moves the focus for Next, Previous and the four directions; ignores other inputs.
	bool Navigate(MenuInput input);
	// A pending focus settles on its control, else the first; it stays pending while none can.
	void ResolvePendingFocus();
	// The scroll viewport the node lies in; empty when none.
	std::string Container(const std::string &node) const;
	// The number drafts of the view; fails when they cannot be reported.
	bool QueryNumberDrafts(NumberDraftSummary &summary, std::string &error) const;
	// Returns an active number edit to idle, keeping its text.
	void DetachNumber(const std::string &control, Item &item);
	// The barrier of the native editor bound to a number field; none when none is bound.
	std::optional<NativeTextEditorBarrier> NativeBarrier() const;

	// What follows mixes menu and pointer input (MenuInput.cpp), focus (Focus.cpp), the modal scopes
	// (Modals.cpp) and the native number bindings (NativeNumber.cpp).

	// 2 for a candidate copy or without an origin, 1 while a native editor is bound or its control
	// still named, else 0 (NativeNumber.cpp).
	int NativeDocumentVacancy() const;
	// Whether the focused number edit can be handed to native input now; a masked field never is.
	bool ObserveNumberNativeCandidate(NumberNativeCandidate &candidate) const;
	// Forgets every bound until the next layout, which gives the focus back.
	void InvalidateLayout();
	// Ends hover, press, gesture and number edits without firing anything.
	void Cancel();
	// False for a control that cannot take the focus, and for any while the focus is pending; an
	// empty id clears the focus.
	bool Focus(const std::string &control);
	// One press or release of a menu input (MenuInput.cpp). A directional press goes to the
	// focused scrollbar, slider or choice when it takes it, else moves the focus; it does nothing
	// while quarantined, while the focus is pending or the modals are broken. Accept presses the
	// focused control and activates it on release only if it still has the focus; Back cancels the
	// gesture, retires a number edit, or queues the innermost modal's back.
	void Input(MenuInput input, bool pressed);
	// A wheel step: a press and release of a directional input that leaves its held and
	// quarantined state as it was.
	void NavigationPulse(MenuInput input);
	// Records a press or release without acting on it, while the view cannot take input yet.
	void QuarantineInput(MenuInput input, bool pressed);
	// A host modal inside the top one, not authored: focus moves to its first control and comes
	// back when it is popped. Refused while the chain is broken.
	bool PushModal(const std::string &id);
	// Closes the innermost scope when it was pushed; authored scopes close only by the presentation.
	bool PopModal();
	// Makes the authored scopes exactly the visible chain, outermost first; focus is resolved again
	// at the next layout pass. A chain that is not one nested ancestry of authored modals keeps the
	// stack and shuts out focus and input until a consistent call.
	bool SyncAuthoredModals(const std::vector<std::string> &visible, std::string &error);
	// A Back of the current scope naming its innermost modal and, when authored, its back event.
	bool CanDispatchModalBack(const ControlAction &action) const;
	// Whether the host may still carry out the action: the same scope and context, an eligible
	// control, and for a value its proposal run with the state caught up to the value it replaces.
	bool CanDispatchControlAction(const ControlAction &action) const;
	// Eligible and able to take the focus.
	bool Focusable(const std::string &control) const;
	// The first control in document order that can take the focus; empty when none.
	std::string First() const;
	void SetPointerPresentation(bool on);
	// The pointer button: a press focuses and presses the hovered control, starts a slider or
	// scrollbar drag or pages a scrollbar; a release activates only over the pressed control and
	// ends a slider drag with one proposal of its last value.
	void Pointer(bool pressed);
	// No button or menu input stays held or quarantined; the press in progress stays.
	void ReleaseInputSources();
	// False for a control the model does not have.
	bool SetEnabled(const std::string &control, bool enabled);
	// The feedback queued, in order; the queue is left empty.
	std::vector<ControlFeedback> TakeFeedback();
	// Replaces every control's bounds; a control missing from the map, or with a box that is not
	// finite and positive, has none. With resolve set a pending focus is resolved.
	void SetBounds(const std::map<std::string, ControlBounds> &bounds, bool resolve);
	// The pointer is over a control (empty for none) at a position along its track (0..1), over a
	// part of it (in a popup, an option ID), on the thumb, on a popup's scrollbar.
	void PointerPart(const std::string &control, std::optional<double> position, const std::string &part,
	                 bool onThumb, bool onPopupScrollbar);
	// True when the ancestor is empty or the node or one of its ancestors is the ancestor.
	bool Within(const std::string &node, const std::string &ancestor) const;
	// False for every node outside the top modal, and for all while a modal change waits.
	bool AllowsNode(const std::string &id) const;

	// Readbacks and widget views (Readbacks.cpp).

	// Replaces the readbacks of the view: the whole map is checked against the document's controls
	// first, and a refusal changes nothing. Then the context identities, proposals, the press, an
	// open popup and number edits are reconciled with the new values.
	bool SetReadbacks(const std::map<std::string, ControlReadback> &readbacks, std::string &error);
	// What the control draws; none for an unknown control, a button, or a value control without a
	// readback yet.
	std::optional<WidgetViewState> Widget(const std::string &control) const;
	// A number field's spec can be edited: bounds, integer range, the binding's type and maxBytes.
	static bool ValidNumberPolicy(const Control &control);
	// The draft parse result of a number field's text (0 a complete, valid value).
	static int32_t ParseDraft(const Control &control, const std::string &text);
	// The same, with the value a complete text stands for (a number, or a text field's string).
	static int32_t ParseDraft(const Control &control, const std::string &text, StateValue &value);
	// A value as a field's edit text; fails with a message for a value the field cannot hold.
	static bool FormatDraft(const Control &control, const StateValue &value, std::string &text, std::string &error);

	// Number editing (NumberEditing.cpp; the native bindings in NativeNumber.cpp). A script, when a
	// test sets one, answers in place of the editors. Native work is computed on a clone of the native
	// editor and a copy of the number editor and published in one step, only against the exact
	// barrier of the live published state; a refusal changes nothing.

	// The widget as the runtime's popup-scroll, lit-cue and clipboard paths read it: the script's
	// answer while one stands in, else drawn from Widget.
	std::optional<WidgetHostView> HostWidget(const std::string &control) const;
	// The open number edit; none while no edit is open.
	std::optional<OpenNumberEdit> NumberEdit() const;
	// Whether a number widget's edit may be handed to an editor: present, open, not composing or
	// committing, with an identity.
	static bool EditableNumberWidget(const WidgetHostView &widget);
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
	// Refused while a native binding is attached, unless the draft is focused already.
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
	// False, changing nothing, unless the state the settlement was prepared at is still the live one.
	bool PublishNumberNativeSettlement(NativeSettlement &settlement, NativeTextEditorReceipt &receipt);
	// Drops the binding that carries exactly these identities (any revision); the edit keeps its text.
	bool RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor);
	// The barrier names the live published state of a focused, eligible, bound edit of this scope.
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
	// Past MAX_ACTIONS waiting, or without a scope token, the action is dropped and the queue
	// marked overflowed. The action is stamped with the current modal scope and its control's
	// context, and cued unless a slider raised it.
	void Queue(const ControlAction &action);
	// Moves the queue out and clears the overflow mark.
	std::vector<ControlAction> TakeActions();
	std::vector<InteractionCue> TakeCues();
	// Settles the proposal in flight with that serial; false for a stale, zero or unknown one.
	bool AcknowledgeProposal(const std::string &control, uint64_t token, bool accepted);

	// Activation, value proposals and value keys (Actions.cpp).

	// Queues a value for an eligible control with a readback of the same kind; false when refused
	// or when the queue is full or the tokens are spent (then actionOverflow is set).
	bool Propose(const std::string &control, const StateValue &value);
	// A key on the focused slider: Home and End go to the bounds, the others one tick (ten for
	// the page keys) from the nearest tick.
	void SliderKey(MenuInput input);
	// Left or Right on the focused choice proposes the previous or next offered option, wrapping.
	bool ChoiceKey(MenuInput input);
	// Whether option index of the choice is offered now.
	static bool OptionEligible(const Item &item, size_t index);
	// The proposal in flight, else the readback's value; none without either.
	static std::optional<StateValue> EditingValue(const Item &item);
	// The value at a position along the track (0..1), on the nearest tick.
	static double SliderValue(const SliderSpec &spec, double position);
	// The value of tick index, read back through decimal text so 0 + 3 x 0.1 is 0.3.
	static double SliderTickValue(const SliderSpec &spec, long double index);
	// The decimals the shortest text of x needs: 2 for 0.25, 5 for 1e-05, 0 for 100.
	static int SliderDecimalPlaces(double x);
	// Where a slider key takes the value; none when it stays or the input moves no slider.
	static std::optional<double> SliderKeyTarget(const SliderSpec &spec, double value, MenuInput input);

	// Snapshots (InteractionSnapshot.cpp). The capture is taken with no input in progress.
	InteractionSnapshot Capture() const;
	// Every control but the buttons: list row, scroll offset and number draft with its history.
	bool CaptureWidgets(ValueWidgetSnapshot &table, std::string &error) const;
	// The same; throws std::runtime_error with the message on failure.
	ValueWidgetSnapshot CaptureWidgets() const;
	// All or nothing, on a candidate copy adopted only when every check passed: the tables must
	// cover exactly the model's controls and the scopes must form the document's nesting.
	bool Restore(const InteractionSnapshot &snapshot, std::string &error);
	// All or nothing as well; drafts come back idle, without identity, rebased when untouched and
	// the value moved, in conflict when typed.
	bool RestoreWidgets(const ValueWidgetSnapshot &table, std::string &error);
	// What Capture reports for a control: its ControlState number, from the flags themselves, so a
	// capture right after a cancel does not report the look of a press that was dropped.
	uint32_t Presented(const std::string &control) const;

	// Menu and pointer input hands these on (the number edits' are in NumberEditing.cpp, the value
	// operations in Actions.cpp).
	// The pointer over a control with no position or part.
	void Hover(const std::string &control);
	// Whether a number field has nothing an edit would lose.
	bool IdleNumber(const Item &item) const;
	// Ends a number field's edit, dropping its proposal and its queued commits.
	void RetireNumber(const std::string &control, Item &item);

	// Choice popups (ChoicePopups.cpp). Every host request names the opening by its popup token
	// and is refused, changing nothing, for another control, an older opening or while input is
	// in progress.

	// Opens the focused choice's popup on its current value; false when refused.
	bool OpenChoicePopup(const std::string &control);
	bool CloseChoicePopup(const std::string &control, uint64_t popupToken);
	// Drops the open popup whatever input is in progress.
	bool InvalidateChoicePopup(const std::string &control, uint64_t popupToken);
	// One step of the open popup's scroll bar; identity names the readback the step was meant for.
	bool ScrollChoicePopup(const std::string &control, uint64_t popupToken, uint64_t identity, ScrollStep step);
	bool ChoicePopupMeasured(const std::string &control) const;
	// An option can be chosen only while the popup's placement is measured; losing the
	// measurement drops every press and drag in the popup.
	bool SetChoicePopupMeasured(const std::string &control, uint64_t popupToken, bool measured);
	// No press, drag, held input or popup gesture is in progress.
	bool PopupInputIdle() const;
	// Up, Down, Home, End and the page keys (by visible rows) move the highlight over the offered
	// options.
	void PopupNavigate(MenuInput input);
	// Asks the view to reveal the highlighted row, or for inline rows moves firstRow to show it.
	void KeepHighlightVisible();
	// The view's geometry of the open popup's scroll area, answering request revision.
	bool SetChoiceScrollReadback(const std::string &control, uint64_t popupToken, uint64_t revision,
	                             const ScrollReadback &readback, bool revealed);
	// The last request was answered and the popup's scroll geometry is usable.
	bool ChoiceScrollReady(const std::string &control) const;
	// Asks for a new popup offset by a step or, with drag, by the thumb under the pointer.
	bool MoveChoiceScroll(const std::string &control, ScrollStep step, bool drag);
	// A wheel or held-key step; false during a popup scroll gesture or a drag.
	bool ChoiceScrollPulse(const std::string &control, ScrollStep step);
	void EndChoiceScrollGesture();

	// Authored scroll bars (Scrolling.cpp).

	// All or nothing: one valid entry for every scroll bar and for nothing else, each identity
	// newer than the stored one or naming exactly the same readback.
	bool SetScrollReadbacks(const std::map<std::string, ScrollReadback> &readbacks, std::string &error,
	                        bool deferRefresh);
	// Queues a step or a thumb drag for an eligible scroll bar; past MAX_SCROLL_COMMANDS it is
	// dropped and actionOverflow set.
	void QueueScroll(const std::string &control, ScrollStep step, bool drag);
	// A wheel step; false during a drag, while a popup is open or for an unknown step.
	bool ScrollPulse(const std::string &control, ScrollStep step);
	// Home, End, the page keys and the arrows on the focused scroll bar.
	void ScrollKey(MenuInput input);
	std::vector<ScrollCommand> TakeScrollCommands();
	// The command's scope, gesture and geometry are still the current ones.
	bool CanDispatchScrollCommand(const ScrollCommand &command) const;
	// The restored offset the view has not applied yet; none for an unknown control.
	std::optional<double> PendingScrollOffset(const std::string &control) const;
	// The view applied exactly the pending offset.
	bool AcknowledgeScrollRestore(const std::string &control, double offset);

	static constexpr size_t MAX_ACTIONS = 256;
	static constexpr size_t MAX_SCROLL_COMMANDS = 256;
	// The most number drafts a summary names.
	static constexpr size_t MAX_DRAFT_STAMPS = 256;
	// Past this many waiting cues a new one is dropped.
	static constexpr size_t MAX_CUES = 64;

private:
	// A pointer press while a popup is open.
	void PopupPointerPress();
	// Picks an offered option of the open popup: closes it and proposes the option's value.
	void ChooseOption(const std::string &control, const std::string &option);
	// What activating the control does by its role: an input button's press and release, a
	// button's action, a toggle's proposal, a choice's popup or a number field's edit.
	void Activate(const std::string &control);
	// Opens the choice's popup on its editing value, or on nothing once tokens are spent.
	void OpenPopup(const std::string &control);
	// The popup token and control name the popup that is open.
	bool OwnsPopup(const std::string &control, uint64_t popupToken) const;
	bool IsScrollbar(const std::string &control) const;
	// Bases a number editor on the current readback: a new draft token, the value's text as the
	// baseline and the whole text selected; an editor that was begun gets a new identity. On
	// failure the editor stays as it was.
	bool RebaseNumber(Item &item, std::string &error);
	// The item of the live, focused, eligible, conflict-free edit the identity names; null with the
	// refusal in error otherwise.
	Item *EditableNumber(const std::string &control, const NumberEditIdentity &identity, std::string &error);
	// Selection, input, replacement, undo and redo: applied to a copy of the buffer, and on success
	// the edit gets a new revision.
	template <typename Change>
	bool ChangeNumber(const std::string &control, const NumberEditIdentity &identity, std::string &error,
	                  Change &&change);
	// Drops the control's queued actions that carry a number edit identity.
	void DropNumberActions(const std::string &control);
	// The item a current barrier serves; null with the stale-barrier refusal otherwise.
	Item *NativeNumber(const NativeTextEditorBarrier &barrier, std::string &error);
	// The one way native results reach a number editor: the candidate editor and view must be the
	// clone's, and the live editor must still be at barrier.
	bool PublishNumberNative(const NativeTextEditorBarrier &barrier, std::unique_ptr<NativeTextEditor> editor,
	                         std::shared_ptr<const NativeTextEditorView> view, NumberEditor number,
	                         std::string &error);
	bool NativeCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                      NativeTextEditorBarrier &next, std::string &error, bool complete);
	bool NativeCompletion(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                      std::string &error, bool settle);
	// The item's editor loses its native view; the native editor goes too when it served control.
	void DropNumberNative(const std::string &control, Item &item);
	void Cue(const InteractionCue &cue);
	void ModalChanged();
	// The summary a copy records and an adoption compares: drafts while the epoch is set, and the
	// bound native editor's barrier.
	bool Drafts(DraftRecord &record, std::string &error) const;
	// The drafts of the number editors, in document order.
	bool SummariseDrafts(NumberDraftSummary &summary, std::string &error) const;

public:
	uint64_t originToken = 0; // 0 once adopted
	bool candidate = false;
	DraftRecord originDrafts;
	DraftRecord currentDrafts;
	std::unique_ptr<NativeTextEditor> nativeEditor;
	std::string nativeControl;
	std::string documentId;
	std::string focused;
	std::string hovered;
	std::string pressed;
	bool pointerHeld = false;
	bool acceptHeld = false;
	bool backHeld = false;
	bool pointerPress = false; // the latest press came from the pointer
	bool actionOverflow = false;
	std::map<std::string, Item> items;
	std::vector<std::string> controls; // document order
	std::map<std::string, std::string> parents; // the root maps to ""
	std::vector<ModalScope> modalStack; // innermost last
	std::map<std::string, ModalSpec> modals;
	uint64_t scopeToken = 0;
	uint64_t draftEpoch = 0;
	bool modalsBroken = false;
	bool focusPending = false;
	bool pointerPresentation = false; // hides the focus look of buttons and toggles
	std::string pendingFocus;
	std::string lostFocus;
	ControlBounds lastFocusBounds;
	std::set<std::string> scrollViewports;
	std::map<std::string, std::string> rememberedFocus; // viewport to control
	std::set<MenuInput> heldInputs;
	std::set<MenuInput> quarantinedInputs;
	std::vector<ControlFeedback> feedback;
	std::vector<ControlAction> actions;
	std::vector<InteractionCue> cues;
	std::string dragControl;
	std::string popupControl;
	std::string highlightedOption;
	std::string pointerPart;
	std::string pressedOption;
	std::optional<double> pointerPosition;
	std::optional<double> dragValue;
	bool pressInPopup = false;
	bool pointerOnThumb = false;
	bool pointerOnPopupScrollbar = false;
	bool choiceScrollGesture = false;
	bool popupMeasured = true;
	uint64_t popupToken = 0;
	double dragAnchor = 0.0;
	uint64_t gestureToken = 0;
	std::vector<ScrollCommand> scrollCommands;

	// Held by the operations above until they are built over the fields of the model.
	std::shared_ptr<const DocumentModel> model;
	// A modal change waits for the next layout pass; nothing is eligible until then.
	bool modalChangePending = false;
	bool layoutInvalid = true;
	// Answers the number and popup operations in place of the missing subsystem; tests set it, a
	// reset keeps it.
	InteractionScript *script = nullptr;
};

} // namespace velmor::ui
