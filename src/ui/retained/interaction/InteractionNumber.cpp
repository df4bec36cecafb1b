// An interaction's open edit as the clipboard and native paths see it, and the barrier of its bound
// native editor (the native operations are in NativeNumber.cpp).

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/InteractionScript.h"
#include "ui/retained/text/NativeTextEditor.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextNumber.h"

namespace velmor::ui {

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

} // namespace velmor::ui
