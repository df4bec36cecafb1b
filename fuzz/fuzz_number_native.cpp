// A document with one number field handed to native text input, and the input as the platform's
// side of it: collections begun and completed, offers, settlements, retirements and prepared
// settlements, mixed with local edits, focus moves, modal changes and readback changes, each under
// the current barrier, an older one or one made up from the bytes. Whatever comes: a refused call
// leaves the field's widget, the drafts and the native presence as they were; after a publication
// no older barrier is current again; and while bound, the edit's own text is the native editor's
// published committed text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextInput.h"

#include "FuzzBytes.h"
#include "NumberFieldFuzz.h"

namespace {

using namespace velmor::ui;

const NativeTextIdentity NATIVE{10, 11};

std::string Text(FuzzBytes &in) {
	const size_t length = in.Byte() % 12;
	std::string text;
	for (size_t i = 0; i < length && in.Left() > 0; i++) {
		// Mostly the digits and signs a number field takes, sometimes any byte.
		const uint8_t b = in.Byte();
		text.push_back((b & 0x80) != 0 ? static_cast<char>(b & 0x7F) : "0123456789.-+e"[b % 14]);
	}
	return text;
}

// What a refusal must leave alone.
struct Seen {
	std::optional<NumberEditView> number;
	std::optional<StateValue> proposed;
	std::optional<NumberDraftSummary> drafts;
	int presence = 0;
	int vacancy = 0;
	std::optional<NativeTextEditorBarrier> barrier;
	std::string focused;

	bool operator==(const Seen &other) const {
		if (proposed != other.proposed || drafts != other.drafts || presence != other.presence ||
		    vacancy != other.vacancy || barrier != other.barrier || focused != other.focused ||
		    number.has_value() != other.number.has_value()) {
			return false;
		}
		if (!number.has_value()) {
			return true;
		}
		return SameNumberEdit(*number, *other.number);
	}
};

Seen See(const Interaction &interaction, const TextEditorIdentity &editor) {
	Seen seen;
	if (const std::optional<WidgetViewState> widget = interaction.Widget("sens"); widget.has_value()) {
		seen.number = widget->number;
		seen.proposed = widget->proposed;
	}
	NumberDraftSummary summary;
	std::string error;
	if (interaction.QueryNumberDrafts(summary, error)) {
		seen.drafts = summary;
	}
	seen.presence = interaction.QueryNumberNativePresence(NATIVE, editor);
	seen.vacancy = interaction.NativeDocumentVacancy();
	seen.barrier = interaction.NativeBarrier();
	seen.focused = interaction.focused;
	return seen;
}

NumberEditIdentity Identity(const Interaction &interaction) {
	const std::optional<WidgetViewState> widget = interaction.Widget("sens");
	return widget.has_value() && widget->number.has_value() ? widget->number->identity : NumberEditIdentity{};
}

NativeTextOffer Offer(FuzzBytes &in, const NativeTextEditorBarrier &barrier) {
	NativeTextOffer offer;
	offer.sequence = (in.Byte() & 7) != 0 ? barrier.sequence + 1 : in.Byte();
	offer.transaction.words[0] = (in.Byte() & 7) != 0 ? barrier.collection : in.Byte();
	const size_t entries = in.Byte() % 4;
	for (size_t i = 0; i < entries; i++) {
		NativeTextTransaction::Entry entry;
		entry.kind = in.Byte() % 4;
		entry.text = Text(in);
		entry.flags = in.Byte() % 4;
		entry.start = in.Byte() % 8;
		entry.length = in.Byte() % 4;
		offer.transaction.entries.push_back(entry);
	}
	return offer;
}

NativeTextCollection Collection(FuzzBytes &in, const NativeTextEditorBarrier &barrier, bool complete) {
	if ((in.Byte() & 3) == 0) {
		return NativeTextCollection{in.Byte(), in.Byte(), in.Byte()};
	}
	if (complete) {
		return NativeTextCollection{barrier.collection, barrier.collectionSerial, barrier.watermark};
	}
	return NativeTextCollection{barrier.collection + 1, barrier.collectionSerial + 1, barrier.sequence + in.Byte() % 4};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	DocumentModel model;
	Interaction interaction;
	std::map<std::string, ControlReadback> readbacks;
	std::string error;
	ResetOnTwoFields(interaction, model, NumberFieldNode("sens", 0.0, 100.0, false, 24),
	                 NumberFieldNode("other", 0.0, 100.0, false, 24), StateValue(1.0), StateValue(2.0), readbacks);
	if (!interaction.Focus("sens") || !interaction.BeginNumberEdit("sens", error)) {
		abort();
	}
	std::vector<NativeTextEditorBarrier> older;
	std::vector<Interaction::NativeSettlementHandle> settlements;
	TextEditorIdentity lastEditor;
	FuzzBytes in{data, size};
	for (int step = 0; step < 256 && in.Left() > 0; step++) {
		const uint8_t op = in.Byte();
		const std::optional<NativeTextEditorBarrier> live = interaction.NativeBarrier();
		NativeTextEditorBarrier barrier = live.value_or(NativeTextEditorBarrier());
		switch (in.Byte() % 4) {
			case 1:
				if (!older.empty()) {
					barrier = older[in.Byte() % older.size()];
				}
				break;
			case 2:
				barrier.sequence = in.Byte();
				barrier.collecting = (in.Byte() & 1) != 0;
				break;
			case 3:
				barrier.editor.revision = in.Byte();
				break;
			default:
				break;
		}
		const NumberEditIdentity identity = Identity(interaction);
		const TextEditorIdentity editor{1, 2, 3, interaction.scopeToken, 5, identity.field, identity.edit, "sens"};
		if (live.has_value()) {
			lastEditor = live->editor;
		}
		const Seen before = See(interaction, lastEditor);
		bool accepted = false;
		bool native = false; // a native step that publishes when accepted
		NativeTextEditorBarrier next;
		NativeTextEditorReceipt receipt;
		switch (op % 16) {
			case 0:
				accepted = interaction.AttachNumberNative("sens", identity, editor, NATIVE, next, error);
				native = true;
				break;
			case 1:
				accepted = interaction.BeginNumberNativeCollection(barrier, Collection(in, barrier, false), next, error);
				native = true;
				break;
			case 2:
			case 3:
				accepted = interaction.ApplyNumberNative(barrier, Offer(in, barrier), receipt, error);
				native = true;
				break;
			case 4:
				accepted = interaction.CompleteNumberNativeCollection(barrier, Collection(in, barrier, true), next, error);
				native = true;
				break;
			case 5:
				accepted = interaction.SettleNumberNative(barrier, receipt, error);
				native = true;
				break;
			case 6:
				accepted = interaction.RetireNumberNative(barrier, receipt, error);
				native = true;
				break;
			case 7: {
				Interaction::NativeSettlementHandle prepared = interaction.PrepareNumberNativeSettlement(barrier, error);
				// Preparing publishes nothing, whatever it answers.
				accepted = false;
				if (prepared != nullptr && settlements.size() < 8) {
					settlements.push_back(std::move(prepared));
				}
				break;
			}
			case 8:
				if (!settlements.empty()) {
					accepted = interaction.PublishNumberNativeSettlement(*settlements[in.Byte() % settlements.size()],
					                                                     receipt);
					native = true;
				}
				break;
			case 9:
				accepted = interaction.RetireNumberNativeExact((in.Byte() & 1) != 0 ? NATIVE : NativeTextIdentity{10, 12},
				                                               barrier.editor);
				break;
			case 10:
				accepted = interaction.ApplyNumberInput("sens", identity, TextInputEvent{TextInputEvent::Commit, Text(in), {}, {}},
				                                        error);
				break;
			case 11:
				accepted = interaction.Focus((in.Byte() & 1) != 0 ? "sens" : "other");
				accepted = true; // a focus call may move nothing yet still refresh
				break;
			case 12:
				accepted = interaction.BeginNumberEdit("sens", error);
				break;
			case 13:
				accepted = (in.Byte() & 1) != 0 ? interaction.PushModal("root") : interaction.PopModal();
				break;
			case 14:
				readbacks["sens"].value = StateValue(static_cast<double>(in.Byte() % 4));
				accepted = interaction.SetReadbacks(readbacks, error);
				break;
			default:
				accepted = interaction.SetNumberSelection("sens", identity, in.Byte() % 8, in.Byte() % 8, error);
				break;
		}
		if (!accepted && !(See(interaction, lastEditor) == before)) {
			abort();
		}
		const std::optional<NativeTextEditorBarrier> after = interaction.NativeBarrier();
		if (accepted && native) {
			for (const NativeTextEditorBarrier &old : older) {
				if (interaction.IsNumberNativeCurrent(old)) {
					abort();
				}
			}
		}
		if (live.has_value() && !(after == live)) {
			if (older.size() >= 64) {
				older.erase(older.begin());
			}
			older.push_back(*live);
		}
		// While bound, the edit's own text is the committed text of the published view.
		const auto item = interaction.items.find("sens");
		if (item != interaction.items.end() && item->second.numberEditor.has_value() &&
		    item->second.numberEditor->nativeView != nullptr &&
		    item->second.numberEditor->buffer->State() != item->second.numberEditor->nativeView->committed) {
			abort();
		}
		// No older barrier is current once it was replaced, whatever replaced it.
		for (const NativeTextEditorBarrier &old : older) {
			if (interaction.IsNumberNativeCurrent(old)) {
				abort();
			}
		}
	}
	return 0;
}
