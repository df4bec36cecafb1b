// A document with one number field and one text field, and the input as a sequence of the public
// editing operations with texts and identities (current, stale or made up) taken from the bytes.
// Whatever comes: a refusal leaves the interaction as it was (its widgets, its drafts and its
// action queue), an accepted change renews the revision, and the text stays valid UTF-8 within
// the field's byte limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/TextEdit.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextInput.h"

#include "NumberFieldFuzz.h"

namespace {

using namespace velmor::ui;

// Hands out the input one byte at a time. Past the end Byte gives 0, so an operation cut off by
// the end of the input still gets defined arguments.
struct Reader {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	// Two bytes, high byte first: 1 then 2 gives 258.
	uint64_t Number() {
		uint64_t value = 0;
		for (int i = 0; i < 2; i++) {
			value = value << 8 | Byte();
		}
		return value;
	}
	// Up to 23 raw bytes, which need not be valid UTF-8 and may contain zeros; stops early when
	// the input runs out.
	std::string Text() {
		const size_t length = Byte() % 24;
		std::string text;
		for (size_t i = 0; i < length && at < size; i++) {
			text.push_back(static_cast<char>(Byte()));
		}
		return text;
	}
	bool Done() const { return at >= size; }
};

// What a refusal must leave alone.
struct Seen {
	std::vector<std::optional<NumberEditView>> numbers;
	std::vector<std::optional<StateValue>> proposed;
	std::optional<NumberDraftSummary> drafts;
	size_t actions = 0;
	std::string focused;

	// The size test comes first because the loop indexes both lists with one counter.
	// SameNumberEdit is reached only when both views are present, since an empty one must not be
	// dereferenced.
	bool operator==(const Seen &other) const {
		if (numbers.size() != other.numbers.size() || proposed != other.proposed || drafts != other.drafts ||
		    actions != other.actions || focused != other.focused) {
			return false;
		}
		for (size_t i = 0; i < numbers.size(); i++) {
			const auto &a = numbers[i];
			const auto &b = other.numbers[i];
			if (a.has_value() != b.has_value() || (a.has_value() && !SameNumberEdit(*a, *b))) {
				return false;
			}
		}
		return true;
	}
};

// Takes a snapshot of both fields in a fixed order. A missing widget and one without a number
// editor look alike here, and a failed draft query leaves drafts empty. Of the action queue only
// the length is kept.
Seen See(const Interaction &interaction) {
	Seen seen;
	for (const char *id : {"sens", "name"}) {
		const std::optional<WidgetViewState> widget = interaction.Widget(id);
		seen.numbers.push_back(widget.has_value() ? widget->number : std::nullopt);
		seen.proposed.push_back(widget.has_value() ? widget->proposed : std::nullopt);
	}
	NumberDraftSummary summary;
	std::string error;
	if (interaction.QueryNumberDrafts(summary, error)) {
		seen.drafts = summary;
	}
	seen.actions = interaction.actions.size();
	seen.focused = interaction.focused;
	return seen;
}

bool ValidUtf8(const std::string &text) {
	std::string error;
	return ValidateTextInputUtf8(text, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	DocumentModel model;
	Interaction interaction;
	std::map<std::string, ControlReadback> readbacks;
	std::string error;
	// The byte limits, 32 for sens and 16 for name, are repeated in the size check at the end of
	// the step loop, so the two places must change together.
	ResetOnTwoFields(interaction, model, NumberFieldNode("sens", 0.1, 10.0, false, 32),
	                 NumberFieldNode("name", 0.1, 10.0, true, 16), StateValue(1.0), StateValue(std::string("x")), readbacks);
	// Identities met in earlier steps, from both fields, so a reused one can be stale or belong to
	// the other field.
	std::vector<NumberEditIdentity> seenIdentities;
	std::optional<NumberDraftBarrier> barrier;
	Reader in{data, size};
	for (int step = 0; step < 512 && !in.Done(); step++) {
		// The top bit picks the field and the low four bits the operation: 0x82 is a selection
		// change on name.
		const uint8_t op = in.Byte();
		const std::string control = (op & 0x80) != 0 ? "name" : "sens";
		const std::optional<WidgetViewState> widget = interaction.Widget(control);
		const NumberEditIdentity current =
		    widget.has_value() && widget->number.has_value() ? widget->number->identity : NumberEditIdentity{};
		NumberEditIdentity identity = current;
		switch (in.Byte() % 3) {
			case 1:
				if (!seenIdentities.empty()) {
					identity = seenIdentities[in.Byte() % seenIdentities.size()];
				}
				break;
			case 2:
				identity = NumberEditIdentity{in.Number(), in.Number()};
				break;
			default:
				break;
		}
		// Added after the choice above, so that a draw from the pool sees only what earlier steps
		// recorded. Field 0 stands for no editor and is left out.
		if (current.field != 0) {
			seenIdentities.push_back(current);
		}
		const Seen before = See(interaction);
		bool accepted = false;
		bool changes = false; // an accepted call of this kind renews the revision
		switch ((op & 0x7F) % 16) {
			case 0:
				accepted = interaction.Focus(control);
				// Focus gives no error text, so one is filled in; the check after the switch
				// demands a reason for a refusal.
				error = accepted ? "" : "refused";
				break;
			case 1:
				accepted = interaction.BeginNumberEdit(control, error);
				break;
			case 2:
				accepted = interaction.SetNumberSelection(control, identity, in.Byte() % 20, in.Byte() % 20, error);
				changes = true;
				break;
			case 3: {
				TextInputEvent event;
				event.kind = in.Byte() % 3;
				event.text = in.Text();
				if (event.kind == TextInputEvent::Preedit) {
					event.selectionStart = in.Byte() % 8;
					event.selectionLength = in.Byte() % 4;
				}
				accepted = interaction.ApplyNumberInput(control, identity, event, error);
				changes = true;
				break;
			}
			case 4:
				accepted = interaction.ReplaceNumberSelection(control, identity, in.Text(), error);
				changes = true;
				break;
			case 5:
				accepted = interaction.UndoNumberEdit(control, identity, (in.Byte() & 1) != 0, error);
				changes = true;
				break;
			case 6: {
				TextEditOperation operation;
				operation.kind = static_cast<TextEditOperation::Kind>(in.Byte() % 3);
				operation.first = in.Byte() % 20;
				operation.second = in.Byte() % 20;
				operation.changed = (in.Byte() & 1) != 0;
				if ((in.Byte() & 7) == 0) {
					operation.text = "9";
				}
				accepted = interaction.ApplyNumberOperation(control, identity, operation, error);
				break;
			}
			case 7:
				accepted = interaction.SetNumberNotice(control, identity, NumberEditNotice{in.Byte() % 6u}, error);
				break;
			case 8:
				accepted = interaction.CommitNumberEdit(control, identity, error);
				break;
			case 9:
				accepted = interaction.CancelNumberEdit(control, (in.Byte() & 1) != 0 ? NumberEditIdentity{} : identity);
				error = accepted ? "" : "refused";
				break;
			case 10:
				accepted = interaction.ResolveNumberConflict(control, identity, (in.Byte() & 1) != 0, error);
				changes = true;
				break;
			case 11: {
				NumberDraftSummary summary;
				if (interaction.QueryNumberDrafts(summary, error)) {
					// The barrier is kept for later steps, so edits made in between can make it
					// outdated by the time a discard or draft focus uses it.
					barrier = NumberDraftBarrier{summary.epoch, summary.stamps};
				}
				continue;
			}
			case 12:
				// Without a barrier the interaction is not called, and the step counts as a
				// refusal with its own error text.
				accepted = barrier.has_value() && interaction.DiscardNumberDrafts(*barrier, error);
				if (!barrier.has_value()) {
					error = "no barrier";
				}
				break;
			case 13:
				accepted = barrier.has_value() && interaction.FocusNumberDraft(*barrier, control, error);
				if (!barrier.has_value()) {
					error = "no barrier";
				}
				break;
			case 14: {
				const std::vector<ControlAction> actions = interaction.TakeActions();
				for (const ControlAction &action : actions) {
					// Only kind 0 actions with a nonzero serial are answered, each with one input
					// bit as the verdict.
					if (action.kind == 0 && action.serial != 0) {
						interaction.AcknowledgeProposal(action.control, action.serial, (in.Byte() & 1) != 0);
					}
				}
				continue;
			}
			default: {
				// Works on a copy so that readbacks stays the last accepted set. For sens the
				// values run from 0 to 11, so 0 and 11 lie outside the field's 0.1 to 10.
				std::map<std::string, ControlReadback> next = readbacks;
				if (control == "sens") {
					next["sens"].value = StateValue(static_cast<double>(in.Byte() % 12));
				} else {
					next["name"].value = StateValue(in.Text());
				}
				if (interaction.SetReadbacks(next, error)) {
					readbacks = next;
				}
				continue;
			}
		}
		if (!accepted) {
			if (error.empty() || !(See(interaction) == before)) {
				abort();
			}
		} else if (changes) {
			const std::optional<WidgetViewState> after = interaction.Widget(control);
			// Compared with the identity the call was given: the field must still have an editor,
			// and its edit number must differ from the one used.
			if (!after.has_value() || !after->number.has_value() || after->number->identity.edit == identity.edit) {
				abort();
			}
		}
		for (const char *id : {"sens", "name"}) {
			const std::optional<WidgetViewState> view = interaction.Widget(id);
			// Both fields are checked, not only the one edited, and the limit counts bytes rather
			// than characters.
			if (view.has_value() && view->number.has_value() &&
			    (!ValidUtf8(view->number->text) || view->number->text.size() > (std::string(id) == "name" ? 16u : 32u))) {
				abort();
			}
		}
	}
	return 0;
}
