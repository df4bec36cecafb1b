#include "ui/retained/rml/ElementDocument.h"

#include "ui/retained/rml/Context.h"

namespace velmor::rml {

ElementDocument::ElementDocument(const String &tag) : Element(tag) {
	is_document = true;
}

// The children go while the document is still whole, so one that asks for its document as it goes
// finds one.
ElementDocument::~ElementDocument() {
	Vector<ElementPtr> leaving;
	leaving.swap(children);
	num_non_dom_children = 0;
	leaving.clear();
}

void ElementDocument::UpdateDocument() {
	if (closed) {
		return;
	}
	if (Context *owner = GetContext()) {
		owner->Update();
	}
}

void ElementDocument::Show(ModalFlag modal_flag, FocusFlag /*focus_flag*/, ScrollFlag /*scroll_flag*/) {
	if (closed) {
		return;
	}
	visible = true;
	if (modal_flag != ModalFlag::Keep) {
		modal = modal_flag == ModalFlag::Modal;
	}
}

void ElementDocument::Hide() {
	visible = false;
	modal = false;
}

void ElementDocument::Close() {
	if (closed) {
		return;
	}
	if (Context *owner = GetContext(); owner != nullptr && GetParentNode() == owner->GetRootElement()) {
		owner->UnloadDocument(this);
	} else {
		closed = true;
		visible = false;
		modal = false;
	}
}

void ElementDocument::SetStyleSheetContainer(SharedPtr<StyleSheetContainer> style_sheet_container) {
	style_sheet = std::move(style_sheet_container);
	MarkStyleDirty();
}

} // namespace velmor::rml
