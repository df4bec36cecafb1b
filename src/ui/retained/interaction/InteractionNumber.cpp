// An interaction's number editing. Number editors are not built yet, so each operation is the least
// answer (a refusal with NUMBER_EDITING_UNAVAILABLE) unless a script stands in for the missing
// subsystem; rebasing an editor on a changed value is real, as readbacks need it.

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/interaction/NativeEditor.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

namespace {

bool Unavailable(std::string &error) {
	error = NUMBER_EDITING_UNAVAILABLE;
	return false;
}

// What a binding could carry at all: both native numbers, every editor number and a control id of
// 1 to 128 bytes without a zero byte.
bool BindableIdentities(const NativeTextIdentity &native, const TextEditorIdentity &editor) {
	if (native.lifetime == 0 || native.serial == 0) {
		return false;
	}
	for (const uint64_t part : {editor.allocation, editor.owner, editor.document, editor.control, editor.route,
	                            editor.session, editor.revision}) {
		if (part == 0) {
			return false;
		}
	}
	return !editor.name.empty() && editor.name.size() <= 128 && editor.name.find('\0') == std::string::npos;
}

} // namespace

std::optional<OpenNumberEdit> Interaction::NumberEdit() const {
	return script != nullptr ? script->NumberEdit() : std::nullopt;
}

bool Interaction::EditableNumberWidget(const WidgetHostView &widget) {
	if (!widget.number.has_value() || !widget.numberOpen) {
		return false;
	}
	const NumberClipboardView &view = *widget.number;
	return view.present && !view.composing && !view.committing && view.identity.field != 0 &&
	       view.identity.edit != 0;
}

bool Interaction::QueryNumberDrafts(NumberDraftSummary &summary, std::string &error) const {
	error.clear();
	return script != nullptr ? script->QueryNumberDrafts(summary, error) : SummariseDrafts(summary, error);
}

bool Interaction::SummariseDrafts(NumberDraftSummary &summary, std::string &error) const {
	if (draftEpoch == 0) {
		error = "Number draft barrier is unavailable";
		return false;
	}
	// No editor holds text of its own yet, so none blocks: each contributes its stamp only.
	NumberDraftSummary drafts;
	for (const std::string &control : controls) {
		const Item &item = items.at(control);
		if (!item.numberEditor.has_value()) {
			continue;
		}
		const NumberEditor &editor = *item.numberEditor;
		if (editor.draftToken == 0 || editor.stamp == 0 || drafts.stamps.size() >= MAX_DRAFT_STAMPS) {
			error = "Number draft barrier exceeds its identity or count budget";
			return false;
		}
		drafts.stamps.push_back(NumberDraftStamp{control, editor.draftToken, editor.stamp});
	}
	drafts.epoch = draftEpoch;
	summary = std::move(drafts);
	return true;
}

void Interaction::DetachNumber(const std::string &, Item &) {
	// Editors never begin an edit yet, so there is never an active one to detach.
}

bool Interaction::RebaseNumber(Item &item, std::string &error) {
	const NumberSpec *spec = std::get_if<NumberSpec>(&item.control.spec);
	if (item.control.role != ControlRole::Number || spec == nullptr || !item.readback.has_value() ||
	    !ValidNumberPolicy(item.control)) {
		error = "Number control is not available for editing";
		return false;
	}
	const uint64_t draftToken = DrawToken();
	if (draftToken == 0) {
		error = "Number draft identity exhausted";
		return false;
	}
	const StateValue &value = item.readback->value;
	const bool idle = !item.numberEditor.has_value() || item.numberEditor->idle;
	NumberEditor editor;
	editor.baseValue = std::holds_alternative<double>(value) ? std::get<double>(value) : 0.0;
	if (spec->textField) {
		const std::string *text = std::get_if<std::string>(&value);
		if (text == nullptr || text->size() > spec->maxBytes) {
			error = "Text field value must be a string within its size";
			return false;
		}
		editor.baseline = *text;
	} else {
		if (!std::holds_alternative<double>(value)) {
			error = "Number field value must be numeric";
			return false;
		}
		const TextNumberPolicy policy{spec->minimum, spec->maximum, spec->exponent, spec->integer, spec->decimals};
		if (!FormatTextNumber(std::get<double>(value), policy, editor.baseline, error)) {
			return false;
		}
	}
	// The buffer's own checks decide what text a field can hold.
	TextEditBuffer buffer;
	if (!buffer.Reset(editor.baseline, TextEditPolicy{spec->maxBytes, false, false}, error)) {
		return false;
	}
	editor.buffer = TextEditState{editor.baseline, 0, editor.baseline.size()};
	editor.idle = idle;
	if (!idle) {
		editor.editToken = DrawToken();
		editor.revision = DrawToken();
		if (editor.editToken == 0 || editor.revision == 0) {
			error = "Number edit identity exhausted";
			return false;
		}
	}
	editor.draftToken = draftToken;
	editor.stamp = draftToken;
	item.numberEditor = std::move(editor);
	error.clear();
	return true;
}

void Interaction::RetireNumber(const std::string &control, Item &item) {
	if (item.control.role != ControlRole::Number || !item.numberEditor.has_value()) {
		return;
	}
	NumberEditor &editor = *item.numberEditor;
	if (editor.nativeView != nullptr) {
		const uint64_t token = DrawToken();
		editor.nativeView.reset();
		editor.stamp = token;
		if (!editor.idle) {
			editor.revision = token;
		}
		return;
	}
	draftEpoch = DrawToken();
	item.numberEditor.reset();
	item.proposed.reset();
	item.rejected.reset();
	item.proposalSerial = 0;
	// The edit's queued commits name an edit that no longer exists.
	std::erase_if(actions, [&control](const ControlAction &action) {
		return action.control == control && (action.editToken != 0 || action.editRevision != 0);
	});
}

std::optional<NativeTextEditorBarrier> Interaction::NativeBarrier() const {
	if (nativeEditor == nullptr) {
		return std::nullopt;
	}
	return nativeEditor->Barrier();
}

bool Interaction::SetNumberNotice(const std::string &control, const NumberEditIdentity &identity,
                                  NumberEditNotice notice, std::string &error) {
	error.clear();
	return script != nullptr ? script->SetNumberNotice(control, identity, notice, error) : Unavailable(error);
}

bool Interaction::BeginNumberEdit(const std::string &control, std::string &error) {
	error.clear();
	return script != nullptr ? script->BeginNumberEdit(control, error) : Unavailable(error);
}

bool Interaction::DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error) {
	error.clear();
	return script != nullptr ? script->DiscardNumberDrafts(barrier, error) : Unavailable(error);
}

bool Interaction::CommitNumberEdit(const std::string &control, const NumberEditIdentity &identity,
                                   std::string &error) {
	error.clear();
	return script != nullptr ? script->CommitNumberEdit(control, identity, error) : Unavailable(error);
}

bool Interaction::ApplyNumberInput(const std::string &control, const NumberEditIdentity &identity,
                                   const TextInputEvent &event, std::string &error) {
	error.clear();
	return script != nullptr ? script->ApplyNumberInput(control, identity, event, error) : Unavailable(error);
}

bool Interaction::ResolveNumberConflict(const std::string &control, const NumberEditIdentity &identity,
                                        bool keepLocal, std::string &error) {
	error.clear();
	return script != nullptr ? script->ResolveNumberConflict(control, identity, keepLocal, error)
	                         : Unavailable(error);
}

bool Interaction::UndoNumberEdit(const std::string &control, const NumberEditIdentity &identity, bool redo,
                                 std::string &error) {
	error.clear();
	return script != nullptr ? script->UndoNumberEdit(control, identity, redo, error) : Unavailable(error);
}

bool Interaction::ReplaceNumberSelection(const std::string &control, const NumberEditIdentity &identity,
                                         const std::string &text, std::string &error) {
	error.clear();
	return script != nullptr ? script->ReplaceNumberSelection(control, identity, text, error) : Unavailable(error);
}

bool Interaction::SetNumberSelection(const std::string &control, const NumberEditIdentity &identity,
                                     uint64_t anchor, uint64_t caret, std::string &error) {
	error.clear();
	return script != nullptr ? script->SetNumberSelection(control, identity, anchor, caret, error)
	                         : Unavailable(error);
}

bool Interaction::CancelNumberEdit(const std::string &control, const NumberEditIdentity &identity) {
	return script != nullptr && script->CancelNumberEdit(control, identity);
}

bool Interaction::ApplyNumberOperation(const std::string &control, const NumberEditIdentity &identity,
                                       const TextEditOperation &operation, std::string &error) {
	error.clear();
	return script != nullptr ? script->ApplyNumberOperation(control, identity, operation, error)
	                         : Unavailable(error);
}

bool Interaction::FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &control,
                                   std::string &error) {
	error.clear();
	return script != nullptr ? script->FocusNumberDraft(barrier, control, error) : Unavailable(error);
}

bool Interaction::BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                              const NativeTextCollection &collection, NativeTextEditorBarrier &next,
                                              std::string &error) {
	error.clear();
	return script != nullptr ? script->BeginNumberNativeCollection(barrier, collection, next, error)
	                         : Unavailable(error);
}

bool Interaction::CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
                                                 const NativeTextCollection &collection,
                                                 NativeTextEditorBarrier &next, std::string &error) {
	error.clear();
	return script != nullptr ? script->CompleteNumberNativeCollection(barrier, collection, next, error)
	                         : Unavailable(error);
}

bool Interaction::ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
                                    NativeTextEditorReceipt &receipt, std::string &error) {
	error.clear();
	return script != nullptr ? script->ApplyNumberNative(barrier, offer, receipt, error) : Unavailable(error);
}

bool Interaction::SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                     std::string &error) {
	error.clear();
	return script != nullptr ? script->SettleNumberNative(barrier, receipt, error) : Unavailable(error);
}

bool Interaction::RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
                                     std::string &error) {
	error.clear();
	return script != nullptr ? script->RetireNumberNative(barrier, receipt, error) : Unavailable(error);
}

Interaction::NativeSettlementHandle Interaction::PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier,
                                                                               std::string &error) {
	error.clear();
	if (script != nullptr) {
		return script->PrepareNumberNativeSettlement(barrier, error);
	}
	Unavailable(error);
	return nullptr;
}

bool Interaction::PublishNumberNativeSettlement(NativeSettlement &settlement, NativeTextEditorReceipt &receipt) {
	return script != nullptr && script->PublishNumberNativeSettlement(settlement, receipt);
}

bool Interaction::RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor) {
	return script != nullptr && script->RetireNumberNativeExact(native, editor);
}

bool Interaction::IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const {
	return script != nullptr && script->IsNumberNativeCurrent(barrier);
}

int Interaction::QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const {
	if (script != nullptr) {
		return script->QueryNumberNativePresence(native, editor);
	}
	// Nothing can attach yet: a binding that could exist is absent.
	return model == nullptr || !BindableIdentities(native, editor) ? 2 : 1;
}

bool Interaction::QueryNumberNative(const std::string &control, const TextEditorIdentity &editor,
                                    NativeTextEditorView &view, std::string &error) const {
	error.clear();
	return script != nullptr ? script->QueryNumberNative(control, editor, view, error) : Unavailable(error);
}

bool Interaction::AttachNumberNative(const std::string &control, const NumberEditIdentity &identity,
                                     const TextEditorIdentity &editor, const NativeTextIdentity &native,
                                     NativeTextEditorBarrier &barrier, std::string &error) {
	error.clear();
	return script != nullptr ? script->AttachNumberNative(control, identity, editor, native, barrier, error)
	                         : Unavailable(error);
}

} // namespace velmor::ui
