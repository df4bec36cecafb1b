#pragma once

#include "ui/retained/rml/Element.h"

namespace velmor::rml {

class StyleSheetContainer;

// The root of one document in a context. A document starts hidden.
class ElementDocument : public Element {
public:
	explicit ElementDocument(const String &tag);
	~ElementDocument() override;

	void Show(ModalFlag modal_flag = ModalFlag::None, FocusFlag focus_flag = FocusFlag::Auto,
	          ScrollFlag scroll_flag = ScrollFlag::Auto);
	void Hide();
	bool IsModal() const { return modal; }
	// The document leaves its context at once and is destroyed at the context's next Update; until
	// then it answers no lookups.
	void Close();
	// Brings the document's style and layout up to date now, through its context's incremental
	// update, for a caller that measures between frames; nothing outside a context.
	void UpdateDocument();

	void SetStyleSheetContainer(SharedPtr<StyleSheetContainer> style_sheet_container);
	const SharedPtr<StyleSheetContainer> &GetStyleSheetContainer() const { return style_sheet; }
	void SetSourceURL(const String &url) { source_url = url; }
	const String &GetSourceURL() const { return source_url; }
	void SetTitle(const String &new_title) { title = new_title; }
	const String &GetTitle() const { return title; }

private:
	friend class Context;
	friend class Element;

	SharedPtr<StyleSheetContainer> style_sheet;
	String source_url;
	String title;
	bool visible = false;
	bool modal = false;
	bool closed = false;
};

} // namespace velmor::rml
