// Number and text fields edited as text. Each field keeps an optional editor: the text in an edit
// buffer, the baseline it started from and the tokens naming the edit and every revision of it.
// Every call that changes an edit names it by its identity and is refused once the identity is
// stale, so a keystroke meant for an older state of the field never lands on a newer one. Every
// refusal leaves the editor, the proposals and the action queue as they were.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ui/retained/TextEdit.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/interaction/NumberEditing.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

namespace {

// Text fields pass here too: they have the Number role and a NumberSpec with textField set.
const NumberSpec *Spec(const Control &control) {
	return control.role == ControlRole::Number ? std::get_if<NumberSpec>(&control.spec) : nullptr;
}

TextEditPolicy BufferPolicy(const NumberSpec &spec) {
	return TextEditPolicy{spec.maxBytes, false, false};
}

bool Composing(const Interaction::NumberEditor &editor) {
	return editor.buffer->Composition().has_value();
}

// The order counts as well as the content. SummariseDrafts walks controls in order, so an
// unchanged set of fields gives equal lists.
bool SameStamps(const std::vector<NumberDraftStamp> &a, const std::vector<NumberDraftStamp> &b) {
	return a == b;
}

} // namespace

// Holds a TextEditBuffer by pointer but behaves like a value. Copying allocates a second buffer,
// which lets a copied NumberEditor be changed and thrown away without touching the live one.
Interaction::NumberBuffer::NumberBuffer() : buffer(std::make_unique<TextEditBuffer>()) {}

Interaction::NumberBuffer::NumberBuffer(const NumberBuffer &other)
    : buffer(std::make_unique<TextEditBuffer>(*other.buffer)) {}

// Moves the contents and leaves the source its own buffer object. Every constructor allocates and
// both assignments write through the pointer, so it is never null and the code uses it without a
// test.
Interaction::NumberBuffer::NumberBuffer(NumberBuffer &&other) noexcept
    : buffer(std::make_unique<TextEditBuffer>(std::move(*other.buffer))) {}

Interaction::NumberBuffer &Interaction::NumberBuffer::operator=(const NumberBuffer &other) {
	*buffer = *other.buffer;
	return *this;
}

Interaction::NumberBuffer &Interaction::NumberBuffer::operator=(NumberBuffer &&other) noexcept {
	*buffer = std::move(*other.buffer);
	return *this;
}

// Defined here, where TextEditBuffer is a complete type, as unique_ptr needs in order to delete
// it.
Interaction::NumberBuffer::~NumberBuffer() = default;

int32_t Interaction::ParseDraft(const Control &control, const std::string &text) {
	StateValue value;
	return ParseDraft(control, text, value);
}

// Returns 0 when the text is acceptable and otherwise the number of the reason; value is written
// only with 0. CommitNumberEdit tests for 0, and SummariseDrafts passes the code on in its
// statuses.
int32_t Interaction::ParseDraft(const Control &control, const std::string &text, StateValue &value) {
	const NumberSpec *spec = std::get_if<NumberSpec>(&control.spec);
	if (spec == nullptr) {
		return static_cast<int32_t>(TextNumberResult::InvalidPolicy);
	}
	if (spec->textField) {
		// An empty text field gives 1 unless the spec allows it, in which case the empty string is
		// a proper value and gives 0.
		if (text.empty() && !spec->allowEmpty) {
			return 1;
		}
		value = StateValue(text);
		return 0;
	}
	double number = 0.0;
	const TextNumberResult result = ParseTextNumber(text, NumberTextPolicy(*spec), number);
	// A value-initialised enum is its zero value, so this is the same success that callers see as
	// 0 after the cast.
	if (result == TextNumberResult{}) {
		value = StateValue(number);
	}
	return static_cast<int32_t>(result);
}

// The way back from a value to editable text, used for every new baseline. The value must have the
// type the field edits: a string for a text field, a double otherwise.
bool Interaction::FormatDraft(const Control &control, const StateValue &value, std::string &text,
                              std::string &error) {
	const NumberSpec *spec = std::get_if<NumberSpec>(&control.spec);
	if (spec == nullptr) {
		error = NUMBER_NOT_EDITABLE;
		return false;
	}
	if (spec->textField) {
		const std::string *string = std::get_if<std::string>(&value);
		// The limit counts bytes, so characters encoded in several bytes use up more of it.
		if (string == nullptr || string->size() > spec->maxBytes) {
			error = "Text field value must be a string within its size";
			return false;
		}
		text = *string;
		return true;
	}
	if (!std::holds_alternative<double>(value)) {
		error = "Number field value must be numeric";
		return false;
	}
	return FormatTextNumber(std::get<double>(value), NumberTextPolicy(*spec), text, error);
}

// Starts the field's editor over from the value last read back, with all text selected. Everything
// is built in a local editor first, and item changes only from step 6 on. An open edit stays open
// but gets new tokens, so identities handed out before are refused; a field without an editor gets
// an idle one.
bool Interaction::RebaseNumber(Item &item, std::string &error) {
	const NumberSpec *spec = Spec(item.control);
	if (spec == nullptr || !item.readback.has_value() || !ValidNumberPolicy(item.control)) {
		error = NUMBER_NOT_EDITABLE;
		return false;
	}
	// 1.
	const uint64_t draftToken = DrawToken();
	if (draftToken == 0) {
		error = NUMBER_DRAFT_EXHAUSTED;
		return false;
	}
	// 2.
	const StateValue &value = item.readback->value;
	NumberEditor editor;
	// A text field's value is no double, so its baseValue is 0.0 and its baseline text is what
	// counts.
	editor.baseValue = std::holds_alternative<double>(value) ? std::get<double>(value) : 0.0;
	editor.idle = !item.numberEditor.has_value() || item.numberEditor->idle;
	// 3.
	if (!FormatDraft(item.control, value, editor.baseline, error)) {
		return false;
	}
	// 4. The buffer's own checks decide what text a field can hold.
	if (!editor.buffer->Reset(editor.baseline, BufferPolicy(*spec), error) ||
	    !editor.buffer->SetSelection(0, editor.baseline.size(), error)) {
		return false;
	}
	// 5.
	if (!editor.idle) {
		editor.editToken = DrawToken();
		editor.revision = DrawToken();
		if (editor.editToken == 0 || editor.revision == 0) {
			error = NUMBER_IDENTITY_EXHAUSTED;
			return false;
		}
	}
	// 6. A bound native editor names the old text and is not carried over.
	if (item.numberEditor.has_value() && item.numberEditor->nativeView != nullptr) {
		// Only the entry stored in items under nativeControl owns the shared native editor. For
		// any other Item the empty name makes DropNumberNative release the view and leave that
		// editor alone. The name is passed as a copy because the call clears nativeControl.
		const auto bound = items.find(nativeControl);
		DropNumberNative(bound != items.end() && &bound->second == &item ? std::string(nativeControl) : std::string(),
		                 item);
	}
	// 7.
	editor.draftToken = draftToken;
	// Draft token and stamp start out equal. Later changes renew the stamp, while the draft token
	// stays for as long as this baseline's editor lives or is resolved.
	editor.stamp = draftToken;
	item.numberEditor = std::move(editor);
	error.clear();
	return true;
}

// Removes only commits that carry an edit's tokens. Other queued actions on the same control have
// both tokens at 0 and stay.
void Interaction::DropNumberActions(const std::string &control) {
	std::erase_if(actions, [&control](const ControlAction &action) {
		return action.kind == 0 && action.control == control && (action.editToken != 0 || action.editRevision != 0);
	});
}

// Works in two stages. While a native editor is bound, the call only unbinds it and keeps the
// draft; without one it discards the draft, its proposal and its queued commits. Getting rid of a
// bound draft thus takes two calls.
void Interaction::RetireNumber(const std::string &control, Item &item) {
	if (item.control.role != ControlRole::Number || !item.numberEditor.has_value()) {
		return;
	}
	NumberEditor &editor = *item.numberEditor;
	if (editor.nativeView != nullptr) {
		const uint64_t token = DrawToken();
		DropNumberNative(control, item);
		editor.stamp = token;
		// An idle edit has no live revision, so only its stamp is renewed.
		if (!editor.idle) {
			editor.revision = token;
		}
		return;
	}
	// The field drops out of the stamp list, and the new epoch makes earlier draft barriers stale
	// as well.
	draftEpoch = DrawToken();
	item.numberEditor.reset();
	item.proposed.reset();
	item.rejected.reset();
	item.proposalSerial = 0;
	// The edit's queued commits name an edit that no longer exists.
	DropNumberActions(control);
}

// Closes the edit but keeps its text, baseline and conflict mark, so BeginNumberEdit can take the
// draft up again. ModalChanged does this to each field, which is why dialogs do not cost the
// player what was typed.
void Interaction::DetachNumber(const std::string &control, Item &item) {
	if (!item.numberEditor.has_value()) {
		return;
	}
	NumberEditor &editor = *item.numberEditor;
	// Has to be found out before DropNumberActions empties the queue below.
	const bool queued = std::any_of(actions.begin(), actions.end(), [&control](const ControlAction &action) {
		return action.kind == 0 && action.control == control && (action.editToken != 0 || action.editRevision != 0);
	});
	DropNumberNative(control, item);
	// The stamp is renewed only if there is something to close. A draft that is already at rest
	// keeps its stamp, so a mere change of scope does not make a draft barrier stale on its
	// account.
	if (!editor.idle || Composing(editor) || item.proposed.has_value() || queued) {
		editor.stamp = DrawToken();
	}
	editor.buffer->CancelComposition();
	editor.idle = true;
	editor.notice = NumberEditNotice{};
	// EditableNumber refuses zero tokens, so no identity can reach the edit until it is begun
	// again.
	editor.editToken = 0;
	editor.revision = 0;
	item.proposed.reset();
	item.rejected.reset();
	item.proposalSerial = 0;
	DropNumberActions(control);
}

// True when the field has nothing to lose. Being idle is not enough: a detached draft with
// baseline "5" and text "57" is idle and still holds unsaved input.
bool Interaction::IdleNumber(const Item &item) const {
	if (!item.numberEditor.has_value()) {
		return true;
	}
	const NumberEditor &editor = *item.numberEditor;
	return editor.idle && editor.nativeView == nullptr && !Composing(editor) && !editor.conflict &&
	       !item.proposed.has_value() && editor.buffer->Text() == editor.baseline;
}

// Opens the focused field for editing, or confirms that it is open. An edit already under way
// keeps its tokens, so calling this again does not disturb the caller's identity. A detached draft
// resumes with its old text under new tokens.
bool Interaction::BeginNumberEdit(const std::string &control, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->BeginNumberEdit(control, error);
	}
	const auto found = items.find(control);
	// 1.
	if (found == items.end() || Spec(found->second.control) == nullptr || !ValidNumberPolicy(found->second.control) ||
	    focusPending || focused != control || !Eligible(control) || !found->second.readback.has_value() ||
	    found->second.proposed.has_value()) {
		error = NUMBER_NOT_EDITABLE;
		return false;
	}
	Item &item = found->second;
	// 2.
	std::optional<NumberEditor> editor = item.numberEditor;
	if (!editor.has_value()) {
		// The first editor is built on a scratch Item, so a refusal leaves the field without one.
		// The scratch has no editor before, so the new one comes out idle and gets its edit tokens
		// in step 3.
		Item copy;
		copy.control = item.control;
		copy.readback = item.readback;
		if (!RebaseNumber(copy, error)) {
			return false;
		}
		editor = std::move(copy.numberEditor);
	}
	// 3.
	if (editor->idle) {
		const uint64_t editToken = DrawToken();
		const uint64_t revision = DrawToken();
		if (editToken == 0 || revision == 0) {
			error = NUMBER_IDENTITY_EXHAUSTED;
			return false;
		}
		// With 60 and 61 drawn, the edit is named {60, 61} and its stamp is 61.
		editor->editToken = editToken;
		editor->revision = revision;
		editor->stamp = revision;
		editor->idle = false;
	}
	// 4.
	item.numberEditor = std::move(editor);
	item.rejected.reset();
	return true;
}

// The gate for local changes: it returns the item only if the identity is the live one and the
// field is focused, eligible and free of conflict, proposal and native binding.
// ResolveNumberConflict and CancelNumberEdit do their own checks, since they must reach edits that
// this refuses.
Interaction::Item *Interaction::EditableNumber(const std::string &control, const NumberEditIdentity &identity,
                                               std::string &error) {
	const auto found = items.find(control);
	if (found == items.end() || identity.field == 0 || identity.edit == 0 ||
	    !found->second.numberEditor.has_value()) {
		error = NUMBER_IDENTITY_STALE;
		return nullptr;
	}
	Item &item = found->second;
	const NumberEditor &editor = *item.numberEditor;
	if (editor.idle || identity.field != editor.editToken || identity.edit != editor.revision || focused != control ||
	    focusPending || !Eligible(control) || editor.conflict || item.proposed.has_value()) {
		error = NUMBER_IDENTITY_STALE;
		return nullptr;
	}
	// Tested after the identity, so a stale caller hears that it is stale, and only the holder of
	// the live identity hears of the binding.
	if (editor.nativeView != nullptr) {
		error = NUMBER_NATIVE_BOUND;
		return nullptr;
	}
	return &item;
}

// Runs one change on a copy of the buffer and puts it in place only when both the change and the
// token draw succeed. Each success gives a new revision, even if the text stays the same: after
// {41, 42} is accepted under token 50, the edit is {41, 50} and a second call with {41, 42} is
// refused. The new identity is not returned, so callers read it from the editor.
template <typename Change>
bool Interaction::ChangeNumber(const std::string &control, const NumberEditIdentity &identity, std::string &error,
                               Change &&change) {
	// 1.
	Item *item = EditableNumber(control, identity, error);
	if (item == nullptr) {
		return false;
	}
	// 2.
	TextEditBuffer buffer = *item->numberEditor->buffer;
	// Asked before the token is drawn, so a refused change uses up no token.
	if (!change(buffer, error)) {
		return false;
	}
	// 3.
	const uint64_t token = DrawToken();
	if (token == 0) {
		error = NUMBER_IDENTITY_EXHAUSTED;
		return false;
	}
	// 4.
	NumberEditor &editor = *item->numberEditor;
	*editor.buffer = std::move(buffer);
	editor.revision = token;
	editor.stamp = token;
	editor.notice = NumberEditNotice{};
	item->rejected.reset();
	error.clear();
	return true;
}

// Moving the caret counts as a change too: the revision advances just as it does for typed text.
bool Interaction::SetNumberSelection(const std::string &control, const NumberEditIdentity &identity,
                                     uint64_t anchor, uint64_t caret, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->SetNumberSelection(control, identity, anchor, caret, error);
	}
	return ChangeNumber(control, identity, error, [&](TextEditBuffer &buffer, std::string &message) {
		return buffer.SetSelection(anchor, caret, message);
	});
}

bool Interaction::ApplyNumberInput(const std::string &control, const NumberEditIdentity &identity,
                                   const TextInputEvent &event, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->ApplyNumberInput(control, identity, event, error);
	}
	return ChangeNumber(control, identity, error, [&](TextEditBuffer &buffer, std::string &message) {
		return buffer.Apply(event, message);
	});
}

bool Interaction::ReplaceNumberSelection(const std::string &control, const NumberEditIdentity &identity,
                                         const std::string &text, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->ReplaceNumberSelection(control, identity, text, error);
	}
	return ChangeNumber(control, identity, error, [&](TextEditBuffer &buffer, std::string &message) {
		return buffer.ReplaceSelection(text, message);
	});
}

bool Interaction::UndoNumberEdit(const std::string &control, const NumberEditIdentity &identity, bool redo,
                                 std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->UndoNumberEdit(control, identity, redo, error);
	}
	return ChangeNumber(control, identity, error, [&](TextEditBuffer &buffer, std::string &message) {
		return redo ? buffer.Redo(message) : buffer.Undo(message);
	});
}

// A notice is no edit: revision and stamp stay, and the caller's identity remains good. The next
// accepted change clears the notice.
bool Interaction::SetNumberNotice(const std::string &control, const NumberEditIdentity &identity,
                                  NumberEditNotice notice, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->SetNumberNotice(control, identity, notice, error);
	}
	Item *item = EditableNumber(control, identity, error);
	if (item == nullptr) {
		return false;
	}
	if (!NumberEditNoticeValid(notice) || Composing(*item->numberEditor)) {
		error = "Number clipboard notice is invalid or composing";
		return false;
	}
	item->numberEditor->notice = notice;
	return true;
}

// Carries out a command worked out by the caller as a selection or a deletion. The caller also
// states whether it changes anything, and a statement that does not match the result is refused,
// since the command was then worked out for another state.
bool Interaction::ApplyNumberOperation(const std::string &control, const NumberEditIdentity &identity,
                                       const TextEditOperation &operation, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->ApplyNumberOperation(control, identity, operation, error);
	}
	// 1.
	Item *item = EditableNumber(control, identity, error);
	if (item == nullptr) {
		return false;
	}
	NumberEditor &editor = *item->numberEditor;
	if (Composing(editor)) {
		error = "Number command is unavailable during composition";
		return false;
	}
	if (!operation.text.empty()) {
		error = "Number commands cannot insert replacement text";
		return false;
	}
	// 2.
	TextEditBuffer buffer = *editor.buffer;
	if (operation.kind == TextEditOperation::Select) {
		if (!buffer.SetSelection(operation.first, operation.second, error)) {
			return false;
		}
	} else if (operation.kind == TextEditOperation::Splice) {
		// The end is exclusive, so 2 to 5 removes three bytes while 3 to 3 and 5 to 2 are refused.
		if (operation.first >= operation.second) {
			error = "Number command has an invalid deletion range";
			return false;
		}
		if (!buffer.ReplaceRange(operation.first, operation.second, "", error)) {
			return false;
		}
	} else {
		error = "Unknown number command operation";
		return false;
	}
	// 3.
	const bool changed = buffer.State() != editor.buffer->State();
	if (changed != operation.changed) {
		error = "Number command change flag does not match its operation";
		return false;
	}
	// Unlike ChangeNumber, a command without effect keeps the revision, so the caller's identity
	// stays valid.
	if (!changed) {
		editor.notice = NumberEditNotice{};
		return true;
	}
	const uint64_t token = DrawToken();
	if (token == 0) {
		error = NUMBER_IDENTITY_EXHAUSTED;
		return false;
	}
	*editor.buffer = std::move(buffer);
	editor.revision = token;
	editor.stamp = token;
	editor.notice = NumberEditNotice{};
	item->rejected.reset();
	return true;
}

// Turns the text into a queued proposal. The edit stays open with its tokens unchanged, but while
// the proposal stands EditableNumber refuses further changes to it.
bool Interaction::CommitNumberEdit(const std::string &control, const NumberEditIdentity &identity,
                                   std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->CommitNumberEdit(control, identity, error);
	}
	// 1.
	Item *item = EditableNumber(control, identity, error);
	if (item == nullptr) {
		return false;
	}
	// 2.
	StateValue value;
	// Text the input method is still composing is not final, so it is refused even if it would
	// parse.
	if (Composing(*item->numberEditor) || ParseDraft(item->control, item->numberEditor->buffer->Text(), value) != 0) {
		error = NUMBER_TEXT_INCOMPLETE;
		return false;
	}
	// 3. Propose changes the item only when it queues; an overflow mark it leaves is the queue's.
	const size_t before = actions.size();
	// Exactly one action must have been added, because the next step writes this edit's tokens
	// into the last one in the queue; otherwise they could end up on an action of another control.
	if (scopeToken == 0 || !Propose(control, value) || actions.size() != before + 1) {
		error = "Number proposal could not be queued";
		return false;
	}
	// 4.
	ControlAction &queued = actions.back();
	// These tokens mark the action as an edit's commit, by which DropNumberActions finds it when
	// the edit goes away.
	queued.editToken = identity.field;
	queued.editRevision = identity.edit;
	item->numberEditor->notice = NumberEditNotice{};
	return true;
}

// An all-zero identity cancels whatever edit the field has, including a detached one; otherwise
// both tokens must match. It goes through RetireNumber, so with a native editor bound this only
// unbinds and the draft survives.
bool Interaction::CancelNumberEdit(const std::string &control, const NumberEditIdentity &identity) {
	if (script != nullptr) {
		return script->CancelNumberEdit(control, identity);
	}
	const auto found = items.find(control);
	if (found == items.end() || !found->second.numberEditor.has_value()) {
		return false;
	}
	const NumberEditor &editor = *found->second.numberEditor;
	if (!(identity == NumberEditIdentity{}) &&
	    (identity.field != editor.editToken || identity.edit != editor.revision)) {
		return false;
	}
	RetireNumber(control, found->second);
	return true;
}

// Settles an edit whose field changed underneath it. Either way the value read back becomes the
// new baseline, and keepLocal decides about the text. With baseline "5", text "57" and a new value
// shown as "8", keeping gives "57" against "8", still a modified draft; otherwise the text becomes
// "8", fully selected.
bool Interaction::ResolveNumberConflict(const std::string &control, const NumberEditIdentity &identity,
                                        bool keepLocal, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->ResolveNumberConflict(control, identity, keepLocal, error);
	}
	// 1.
	const auto found = items.find(control);
	// EditableNumber cannot serve here, as it refuses edits in conflict, so its other conditions
	// are repeated.
	if (found == items.end() || !found->second.numberEditor.has_value() || !found->second.numberEditor->conflict ||
	    identity.field == 0 || identity.edit == 0 || identity.field != found->second.numberEditor->editToken ||
	    identity.edit != found->second.numberEditor->revision || found->second.numberEditor->idle ||
	    focused != control || !Eligible(control) || focusPending || found->second.proposed.has_value() ||
	    !found->second.readback.has_value()) {
		error = "Numeric conflict identity is stale or unavailable";
		return false;
	}
	Item &item = found->second;
	const NumberSpec *spec = Spec(item.control);
	if (spec == nullptr) {
		error = "Numeric conflict identity is stale or unavailable";
		return false;
	}
	// 2.
	NumberEditor copy = *item.numberEditor;
	const StateValue &value = item.readback->value;
	copy.baseValue = std::holds_alternative<double>(value) ? std::get<double>(value) : 0.0;
	if (!FormatDraft(item.control, value, copy.baseline, error)) {
		return false;
	}
	// Built even when the local text is kept, so a baseline that the buffer would not accept is
	// refused in both cases.
	TextEditBuffer fresh;
	if (!fresh.Reset(copy.baseline, BufferPolicy(*spec), error) ||
	    !fresh.SetSelection(0, copy.baseline.size(), error)) {
		return false;
	}
	// 3.
	if (keepLocal) {
		copy.buffer->CancelComposition();
	} else {
		*copy.buffer = std::move(fresh);
	}
	// 4.
	const uint64_t token = DrawToken();
	if (token == 0) {
		error = NUMBER_IDENTITY_EXHAUSTED;
		return false;
	}
	// Only the revision moves on; the edit token stays, so this is still the same edit.
	copy.revision = token;
	copy.stamp = token;
	copy.conflict = false;
	copy.notice = NumberEditNotice{};
	item.numberEditor = std::move(copy);
	// 5.
	item.proposed.reset();
	item.rejected.reset();
	item.proposalSerial = 0;
	// A queued commit was made against the old baseline and must not go out after the conflict is
	// resolved.
	DropNumberActions(control);
	return true;
}

bool Interaction::QueryNumberDrafts(NumberDraftSummary &summary, std::string &error) const {
	error.clear();
	return script != nullptr ? script->QueryNumberDrafts(summary, error) : SummariseDrafts(summary, error);
}

// Collects two lists: stamps for each field that has an editor, which together with the epoch form
// the barrier, and statuses only for fields with something that could be lost. summary is written
// only when the whole walk succeeds.
bool Interaction::SummariseDrafts(NumberDraftSummary &summary, std::string &error) const {
	// 1.
	if (draftEpoch == 0) {
		error = "Number draft barrier is unavailable";
		return false;
	}
	// 2.
	NumberDraftSummary drafts;
	for (const std::string &control : controls) {
		const Item &item = items.at(control);
		if (!item.numberEditor.has_value()) {
			continue;
		}
		const NumberEditor &editor = *item.numberEditor;
		// A zero token cannot tell one state from another, and a list cut short would hide drafts,
		// so either case fails the summary as a whole.
		if (editor.draftToken == 0 || editor.stamp == 0 || drafts.stamps.size() >= MAX_DRAFT_STAMPS) {
			error = "Number draft barrier exceeds its identity or count budget";
			return false;
		}
		drafts.stamps.push_back(NumberDraftStamp{control, editor.draftToken, editor.stamp});
		const NativeTextEditorView *native = editor.nativeView.get();
		const std::string &text = editor.buffer->Text();
		// For a bound field the player sees the native text, which the buffer takes over only on
		// settlement, so the parse code is worked out from the presented text.
		const std::string &source = native != nullptr ? native->presented.text : text;
		const bool composing = Composing(editor) || (native != nullptr && !native->compositions.empty());
		const bool nativeBusy = native != nullptr && NativeTextBusy(*native);
		// Both texts are compared with the baseline. With baseline and buffer at "5" and "57" on
		// screen, only the second comparison shows the unsaved input.
		const bool modified = text != editor.baseline || source != editor.baseline || composing;
		if (!modified && !editor.conflict && !item.proposed.has_value() && !nativeBusy) {
			continue;
		}
		drafts.statuses.push_back(NumberDraftStatus{control, ParseDraft(item.control, source), modified,
		                                            editor.conflict, item.proposed.has_value(), composing,
		                                            !editor.idle, nativeBusy});
	}
	// 3.
	drafts.epoch = draftEpoch;
	summary = std::move(drafts);
	return true;
}

// Throws away all drafts at once, provided the barrier matches the present state exactly. A field
// edited since the caller's summary has a new stamp, so its input is not lost to an answer the
// player gave earlier.
bool Interaction::DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->DiscardNumberDrafts(barrier, error);
	}
	// 1.
	NumberDraftSummary summary;
	if (!SummariseDrafts(summary, error)) {
		return false;
	}
	// 2.
	if (barrier.epoch != summary.epoch || !SameStamps(barrier.stamps, summary.stamps)) {
		error = NUMBER_DRAFT_BARRIER_STALE;
		return false;
	}
	// 3.
	const uint64_t token = DrawToken();
	// Checked before anything is cleared, so running out of tokens discards nothing.
	if (token == 0) {
		error = NUMBER_DRAFT_EXHAUSTED;
		return false;
	}
	// 4.
	for (auto &[id, item] : items) {
		item.numberEditor.reset();
		item.proposed.reset();
		item.rejected.reset();
		item.proposalSerial = 0;
	}
	nativeEditor.reset();
	nativeControl.clear();
	std::erase_if(actions, [](const ControlAction &action) {
		return action.kind == 0 && (action.editToken != 0 || action.editRevision != 0);
	});
	// No field has an editor now and the stamp list is empty. Only the new epoch tells this state
	// from an earlier one whose list was empty too.
	draftEpoch = token;
	return true;
}

// Takes the player to a draft listed in the summary and opens it for editing. The barrier must
// match, so the caller's list is still the true one.
bool Interaction::FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &control,
                                   std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->FocusNumberDraft(barrier, control, error);
	}
	// 1.
	NumberDraftSummary summary;
	if (!SummariseDrafts(summary, error)) {
		return false;
	}
	if (barrier.epoch != summary.epoch || !SameStamps(barrier.stamps, summary.stamps)) {
		error = NUMBER_DRAFT_BARRIER_STALE;
		return false;
	}
	// 2.
	if (std::none_of(summary.statuses.begin(), summary.statuses.end(),
	                 [&control](const NumberDraftStatus &status) { return status.control == control; })) {
		error = "Number control has no blocking local draft";
		return false;
	}
	// 4.
	const Item &item = items.at(control);
	// A status exists only for a field with an editor, so the optional can be read here. A bound
	// field is left as it is: the call succeeds only if the focus is already there.
	if (item.numberEditor->nativeView != nullptr) {
		if (focused == control && Eligible(control) && !focusPending) {
			return true;
		}
		error = "Retire the native Number binding before changing its focus";
		return false;
	}
	// 3. All on a candidate, so a step that fails leaves this interaction untouched.
	std::optional<Interaction> candidate;
	if (!Candidate(*this, candidate, error)) {
		return false;
	}
	// Focus goes first because BeginNumberEdit refuses a field that is not focused.
	if (!candidate->Focus(control)) {
		error = "Number draft is not eligible for focus";
		return false;
	}
	if (!candidate->BeginNumberEdit(control, error)) {
		return false;
	}
	// Until this succeeds nothing has reached the live interaction, neither the moved focus nor
	// the new edit tokens.
	return Adopt(std::move(*candidate), error);
}

} // namespace velmor::ui
