#pragma once

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class ElementDocument;
class StyleSheetContainer;

// Reads RML markup in one pass with an explicit stack of open elements, so no input can make it
// recurse. Its failures and warnings name the source URL, line and byte column.
class MarkupReader {
public:
	// Longer markup is refused unread.
	static constexpr size_t maxMarkupBytes = size_t(16) << 20;
	// More elements (text nodes too) than one read may make: 16 MiB of empty elements would
	// otherwise take gigabytes.
	static constexpr size_t maxElements = 262144;

	MarkupReader(StringView markup, const String &source_url);

	// The whole text as a document, detached, to go directly below a context's root; null after
	// one error.
	ElementPtr ReadDocument();
	// The text as the content of parent, after its last DOM child; false after one warning, with
	// the DOM children that were added removed again.
	bool ReadContent(Element &parent);

private:
	enum class Mode { Document, Content };
	struct Open {
		enum Kind { Rml, Head, Body, Node, Skip };
		String tag;
		Element *element;
		Kind kind;
		size_t at;
	};

	bool Run(Element *content_parent);
	bool ReadStartTag(size_t at);
	bool ReadEndTag(size_t at);
	bool ReadCharacters(size_t at, size_t end);
	bool ReadRawText(size_t at, const String &tag, String &out, size_t &next);
	bool FlushText();
	bool MakeElement(const String &tag, XMLAttributes &&attributes, Vector<String> &&order,
	                 PropertyDictionary &&style, bool self_closing, size_t at);
	void ReadStyleAttribute(StringView value, size_t at, PropertyDictionary &out);
	void ReadLink(const XMLAttributes &attributes, size_t at);
	void LoadSheet(const String &text, const String &url, int first_line);
	void DecodeInto(StringView raw, size_t at, String &out);

	bool Fail(size_t at, const String &what);
	void Warn(size_t at, const String &what);
	String Where(size_t at);
	void ReportSuppressed();

	StringView text;
	String url;
	Mode mode = Mode::Document;
	size_t pos = 0;
	int base_depth = 0;
	Vector<Open> stack;
	String pending_text;
	size_t pending_at = 0;
	bool has_pending_text = false;
	bool seen_root = false;
	bool seen_head = false;
	bool seen_doctype = false;
	ElementPtr document;
	SharedPtr<StyleSheetContainer> sheets;
	String title;
	size_t linked_sheets = 0;
	size_t linked_bytes = 0;

	// Where the last message pointed: line numbers and line starts are found forward from there.
	size_t located_pos = 0;
	size_t located_line_start = 0;
	int located_line = 1;
	size_t warnings = 0;
	size_t elements = 0;
	bool Budget(size_t at);
};

} // namespace velmor::rml
