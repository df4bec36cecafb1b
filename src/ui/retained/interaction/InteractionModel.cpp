// The interaction's model: construction, the rebuild from a document, the derivation of every
// control's visual state, and the candidate copies that transactional changes make and adopt.

#include <stdexcept>
#include <utility>

#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/interaction/Tokens.h"

namespace velmor::ui {

namespace {

// CanAdopt reports the first two texts and Adopt the third. In each case the adopting object keeps
// its state.
const char *const NO_MATCHING_ORIGIN = "Interaction candidate has no matching live origin";
const char *const PREDATES_DRAFTS = "Interaction candidate predates the current draft or native collection";
const char *const RETIREMENT_EXHAUSTED = "Number native retirement identity exhausted";

} // namespace

Interaction::Item::Item() = default;
Interaction::Item::Item(const Item &) = default;
Interaction::Item::Item(Item &&) noexcept = default;
Interaction::Item &Interaction::Item::operator=(const Item &) = default;
Interaction::Item &Interaction::Item::operator=(Item &&) noexcept = default;
Interaction::Item::~Item() = default;

// Draws the identity that copies inherit and CanAdopt compares. Two interactions built separately
// therefore refuse each other's candidates.
Interaction::Interaction() : originToken(DrawToken()) {}

// Makes a candidate under the source's originToken. nativeEditor is left out of the list, so the
// copy holds no editor even though nativeControl still names the control. The model is shared, not
// cloned, which its const type allows. A new field has to be added to this list and to MoveFields,
// or copies and adopted objects lose it.
Interaction::Interaction(const Interaction &other)
    : originToken(other.originToken), candidate(true), nativeControl(other.nativeControl),
      documentId(other.documentId), focused(other.focused), hovered(other.hovered), pressed(other.pressed),
      pointerHeld(other.pointerHeld), acceptHeld(other.acceptHeld), backHeld(other.backHeld),
      pointerPress(other.pointerPress), actionOverflow(other.actionOverflow), items(other.items),
      controls(other.controls), parents(other.parents), modalStack(other.modalStack), modals(other.modals),
      scopeToken(other.scopeToken), draftEpoch(other.draftEpoch), modalsBroken(other.modalsBroken),
      focusPending(other.focusPending), pointerPresentation(other.pointerPresentation),
      pendingFocus(other.pendingFocus), lostFocus(other.lostFocus), lastFocusBounds(other.lastFocusBounds),
      scrollViewports(other.scrollViewports), rememberedFocus(other.rememberedFocus), heldInputs(other.heldInputs),
      quarantinedInputs(other.quarantinedInputs), feedback(other.feedback), actions(other.actions),
      cues(other.cues), dragControl(other.dragControl), popupControl(other.popupControl),
      highlightedOption(other.highlightedOption), pointerPart(other.pointerPart),
      pressedOption(other.pressedOption), pointerPosition(other.pointerPosition), dragValue(other.dragValue),
      pressInPopup(other.pressInPopup), pointerOnThumb(other.pointerOnThumb),
      pointerOnPopupScrollbar(other.pointerOnPopupScrollbar), choiceScrollGesture(other.choiceScrollGesture),
      popupMeasured(other.popupMeasured), popupToken(other.popupToken), dragAnchor(other.dragAnchor),
      gestureToken(other.gestureToken), scrollCommands(other.scrollCommands), model(other.model),
      modalChangePending(other.modalChangePending), layoutInvalid(other.layoutInvalid), script(other.script) {
	std::string error;
	// Asks the source and not this object: the record includes the barrier of the native editor,
	// which the copy does not have. A constructor cannot return false, so the failure is thrown
	// and Candidate turns it back into an error text.
	if (!other.Drafts(currentDrafts, error)) {
		throw std::runtime_error(error);
	}
	// A copy of a copy still answers to the live object the first copy was made from.
	originDrafts = other.candidate ? other.originDrafts : currentDrafts;
}

// Carries the candidate flag and both draft records along, so a moved candidate can still be
// adopted. Adopt leaves exactly these out.
Interaction::Interaction(Interaction &&other) noexcept
    : originToken(other.originToken), candidate(other.candidate), originDrafts(std::move(other.originDrafts)),
      currentDrafts(std::move(other.currentDrafts)) {
	MoveFields(other);
}

Interaction::~Interaction() = default;

// Builds the copy in place and ends with out empty on failure, even if it held a candidate before.
// The source must not be the value inside out, because emplace destroys that value first.
// Exceptions other than runtime_error pass through to the caller.
bool Interaction::Candidate(const Interaction &source, std::optional<Interaction> &out, std::string &error) {
	try {
		out.emplace(source);
	} catch (const std::runtime_error &failure) {
		out.reset();
		error = failure.what();
		return false;
	}
	return true;
}

// Takes over everything except originToken, candidate and the two draft records. The move
// constructor sets those itself, and Adopt keeps the receiver's own so that it stays the same live
// object.
void Interaction::MoveFields(Interaction &other) {
	nativeEditor = std::move(other.nativeEditor);
	nativeControl = std::move(other.nativeControl);
	documentId = std::move(other.documentId);
	focused = std::move(other.focused);
	hovered = std::move(other.hovered);
	pressed = std::move(other.pressed);
	pointerHeld = other.pointerHeld;
	acceptHeld = other.acceptHeld;
	backHeld = other.backHeld;
	pointerPress = other.pointerPress;
	actionOverflow = other.actionOverflow;
	items = std::move(other.items);
	controls = std::move(other.controls);
	parents = std::move(other.parents);
	modalStack = std::move(other.modalStack);
	modals = std::move(other.modals);
	scopeToken = other.scopeToken;
	draftEpoch = other.draftEpoch;
	modalsBroken = other.modalsBroken;
	focusPending = other.focusPending;
	pointerPresentation = other.pointerPresentation;
	pendingFocus = std::move(other.pendingFocus);
	lostFocus = std::move(other.lostFocus);
	lastFocusBounds = other.lastFocusBounds;
	scrollViewports = std::move(other.scrollViewports);
	rememberedFocus = std::move(other.rememberedFocus);
	heldInputs = std::move(other.heldInputs);
	quarantinedInputs = std::move(other.quarantinedInputs);
	feedback = std::move(other.feedback);
	actions = std::move(other.actions);
	cues = std::move(other.cues);
	dragControl = std::move(other.dragControl);
	popupControl = std::move(other.popupControl);
	highlightedOption = std::move(other.highlightedOption);
	pointerPart = std::move(other.pointerPart);
	pressedOption = std::move(other.pressedOption);
	pointerPosition = other.pointerPosition;
	dragValue = other.dragValue;
	pressInPopup = other.pressInPopup;
	pointerOnThumb = other.pointerOnThumb;
	pointerOnPopupScrollbar = other.pointerOnPopupScrollbar;
	choiceScrollGesture = other.choiceScrollGesture;
	popupMeasured = other.popupMeasured;
	popupToken = other.popupToken;
	dragAnchor = other.dragAnchor;
	gestureToken = other.gestureToken;
	scrollCommands = std::move(other.scrollCommands);
	model = std::move(other.model);
	modalChangePending = other.modalChangePending;
	layoutInvalid = other.layoutInvalid;
	script = other.script;
}

// Drops everything tied to the old document and builds the lookup tables from the new one. The
// held-button flags and heldInputs are kept, since a reload does not release a key. originToken
// stays as well.
void Interaction::Reset(const DocumentModel &documentModel) {
	nativeEditor.reset();
	nativeControl.clear();
	documentId = documentModel.id;
	focused.clear();
	hovered.clear();
	pressed.clear();
	CancelGesture();
	pointerPart.clear();
	pointerPosition.reset();

	items.clear();
	controls.clear();
	parents.clear();
	modalStack.clear();
	feedback.clear();
	actions.clear();
	cues.clear();
	actionOverflow = false;
	modals.clear();
	modalsBroken = false;
	focusPending = false;
	pointerPresentation = false;
	pendingFocus.clear();
	lostFocus.clear();
	lastFocusBounds = ControlBounds();
	scrollViewports.clear();
	rememberedFocus.clear();

	// An action the host took before the reload keeps its old token, so both CanDispatch checks
	// refuse it even if the document id is unchanged.
	scopeToken = DrawToken();
	draftEpoch = DrawToken();
	// A key held across the reload stays ignored until it is let go.
	quarantinedInputs = heldInputs;

	// The walk below keeps pointers to nodes and ids, so it runs over this private const copy and
	// not over the caller's document.
	model = std::make_shared<const DocumentModel>(documentModel);
	modalChangePending = false;
	layoutInvalid = true;

	// Depth first on a stack of its own: a document may be far deeper than the thread's stack.
	std::vector<std::pair<const Node *, const std::string *>> stack;
	// The root gets an empty parent id. The string is static because the stack holds only its
	// address.
	static const std::string NO_PARENT;
	stack.emplace_back(&model->root, &NO_PARENT);
	while (!stack.empty()) {
		// The pair is copied out before the pop, which destroys the stack entry.
		const auto [node, parent] = stack.back();
		stack.pop_back();
		parents[node->id] = *parent;
		if (node->control.has_value()) {
			Item item;
			item.control = *node->control;
			// If an id occurs twice, the last node visited wins here, while the emplace into
			// modals keeps the first.
			items.insert_or_assign(node->id, std::move(item));
			controls.push_back(node->id);
			if (const auto *scroll = std::get_if<ScrollSpec>(&node->control->spec);
			    scroll != nullptr && node->control->role == ControlRole::Scrollbar && !scroll->viewport.empty()) {
				scrollViewports.insert(scroll->viewport);
			}
		}
		if (node->modal.has_value()) {
			modals.emplace(node->id, *node->modal);
		}
		// Pushed in reverse so that they pop in document order: children A, B, C go on as C, B, A,
		// and A's whole subtree is done before B. This gives controls its order.
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			stack.emplace_back(&*child, &node->id);
		}
	}
	Refresh();
}

// Settles gesture, focus, hover and press first, then derives each state from the settled names.
// While modalChangePending is set nothing is Eligible, so a pass in that time drops all of them.
void Interaction::Refresh() {
	if ((!dragControl.empty() && !Eligible(dragControl)) || (!popupControl.empty() && !Eligible(popupControl))) {
		CancelGesture();
	}
	if (focusPending) {
		// Focus that waits on a pending target is emptied without being noted in lostFocus.
		focused.clear();
	} else if (!focused.empty() && Eligible(focused)) {
		// The bounds are stored on each pass while the focus is still good. When the control later
		// becomes ineligible, lostFocus gets its name and lastFocusBounds still holds its last
		// good place.
		lostFocus.clear();
		lastFocusBounds = items.at(focused).bounds;
		const std::string viewport = Container(focused);
		if (!viewport.empty()) {
			rememberedFocus[viewport] = focused;
		}
	} else if (!focused.empty()) {
		lostFocus = focused;
		focused.clear();
	}
	if (!hovered.empty() && !Eligible(hovered)) {
		hovered.clear();
	}
	if (!pressed.empty() && !Eligible(pressed)) {
		pressed.clear();
	}
	for (auto &[id, item] : items) {
		// An edit that is not idle may stay attached only to the control that holds the focus and
		// is Eligible.
		if (item.numberEditor.has_value() && !item.numberEditor->idle &&
		    (id != focused || focusPending || !Eligible(id))) {
			DetachNumber(id, item);
		}
		const Control &control = item.control;
		// A scrollbar without available, usable geometry shows as Disabled even when the document
		// enables it.
		const bool usableScroll = control.role != ControlRole::Scrollbar ||
		                          (item.scroll.has_value() && item.scroll->available && item.scroll->geometry.usable);
		// The first match wins: Disabled, Pressed, Focus, Hover, Default. A control behind a modal
		// is not Disabled by that alone, because only its own enabled flag is asked.
		ControlState state = ControlState::Default;
		if (!control.enabled || !usableScroll) {
			state = ControlState::Disabled;
		} else if (id == pressed && (!pointerPress || id == hovered || id == dragControl)) {
			// A pointer press shows only while the pointer is over the control or drags it. If the
			// pointer slides off a pressed button, the button falls through to Focus or Default
			// and shows Pressed again on return. A press without the pointer needs no hover.
			state = ControlState::Pressed;
		} else if (id == focused &&
		           !(pointerPresentation && (control.role == ControlRole::Button || control.role == ControlRole::Toggle))) {
			// Under pointerPresentation a focused button or toggle falls through to Hover or
			// Default; other roles still show Focus.
			state = ControlState::Focus;
		} else if (id == hovered) {
			state = ControlState::Hover;
		}
		// An empty state differs from every value, so an item's first pass reports even Default.
		// After that only changes are queued. A state without a timeline is queued with an empty
		// name.
		if (item.state != state) {
			item.state = state;
			const auto timeline = control.states.find(state);
			feedback.push_back(ControlFeedback{id, timeline != control.states.end() ? timeline->second : std::string(),
			                                   static_cast<uint32_t>(state)});
		}
	}
}

// An unknown id gives nullopt, while a known control that has no state yet gives Default.
std::optional<ControlState> Interaction::State(const std::string &control) const {
	const auto found = items.find(control);
	if (found == items.end()) {
		return std::nullopt;
	}
	return found->second.state.value_or(ControlState::Default);
}

// Records what a candidate must still match when it is adopted. With a draftEpoch of 0 the summary
// is skipped, and only the native barrier is filled in.
bool Interaction::Drafts(DraftRecord &record, std::string &error) const {
	record = DraftRecord();
	if (draftEpoch != 0) {
		NumberDraftSummary summary;
		if (!SummariseDrafts(summary, error)) {
			return false;
		}
		record.epoch = summary.epoch;
		record.stamps = std::move(summary.stamps);
	}
	record.native = NativeBarrier();
	return true;
}

bool Interaction::CanAdopt(const Interaction &other, std::string &error) const {
	error.clear();
	// Refuses the object itself, a spent candidate whose token is 0, a copy of another
	// interaction, and an object that is no candidate.
	if (&other == this || originToken == 0 || other.originToken != originToken || !other.candidate) {
		error = NO_MATCHING_ORIGIN;
		return false;
	}
	DraftRecord present;
	if (!Drafts(present, error)) {
		return false;
	}
	// Say live L is copied to A, and A to B. L adopting B compares its drafts with B.originDrafts,
	// taken from L when A was made. A adopting B compares with B.currentDrafts, taken from A, and
	// both must also share the same originDrafts.
	if (present != (candidate ? other.currentDrafts : other.originDrafts) ||
	    (candidate && originDrafts != other.originDrafts)) {
		error = PREDATES_DRAFTS;
		return false;
	}
	return true;
}

// On success this object takes the candidate's fields under its own identity. On failure it is
// unchanged, though other may already have given up some native views.
bool Interaction::Adopt(Interaction &&other, std::string &error) {
	if (!CanAdopt(other, error)) {
		return false;
	}
	// A native binding the candidate carries is released under a fresh identity, so a native
	// step aimed at the old binding can never land on the adopted edit.
	for (auto &[id, item] : other.items) {
		if (!item.numberEditor.has_value() || item.numberEditor->nativeView == nullptr) {
			continue;
		}
		const uint64_t token = DrawToken();
		if (token == 0) {
			error = RETIREMENT_EXHAUSTED;
			return false;
		}
		NumberEditor &editor = *item.numberEditor;
		editor.nativeView.reset();
		editor.stamp = token;
		if (!editor.idle) {
			// An open edit's identity includes its revision, so an identity read before the
			// adoption no longer matches. Callers get the new one from NumberEdit.
			editor.revision = token;
		}
	}
	// Emptied before the move, so that this object ends with no native editor, whichever of the
	// two had one.
	other.nativeControl.clear();
	other.nativeEditor.reset();
	MoveFields(other);
	// A token of 0 marks the candidate as spent, and CanAdopt refuses it from now on.
	other.originToken = 0;
	return true;
}

} // namespace velmor::ui
