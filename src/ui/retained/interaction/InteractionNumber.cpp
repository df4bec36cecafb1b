// An interaction's native number bindings and its open edit as the clipboard and native paths see
// it. Native editors are not built yet, so each native operation is the least answer (a refusal
// with NUMBER_EDITING_UNAVAILABLE) unless a script stands in for the missing subsystem.

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/text/NativeTextEditor.h"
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
	if (script != nullptr) {
		return script->NumberEdit();
	}
	const auto found = items.find(focused);
	if (focusPending || found == items.end() || !found->second.numberEditor.has_value() ||
	    found->second.numberEditor->idle) {
		return std::nullopt;
	}
	const NumberEditor &editor = *found->second.numberEditor;
	return OpenNumberEdit{scopeToken, NumberEditIdentity{editor.editToken, editor.revision},
	                      editor.buffer->Composition().has_value(), found->second.proposed.has_value()};
}

bool Interaction::EditableNumberWidget(const WidgetHostView &widget) {
	if (!widget.number.has_value() || !widget.numberOpen) {
		return false;
	}
	const NumberClipboardView &view = *widget.number;
	return view.present && !view.composing && !view.committing && view.identity.field != 0 &&
	       view.identity.edit != 0;
}

std::optional<NativeTextEditorBarrier> Interaction::NativeBarrier() const {
	if (nativeEditor == nullptr) {
		return std::nullopt;
	}
	return nativeEditor->Barrier();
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
