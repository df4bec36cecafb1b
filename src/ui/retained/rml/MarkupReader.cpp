/*
 * Turns markup into an element tree in one forward pass, either as a whole document or as content
 * below an existing element. Run scans from pos and hands each piece to ReadCharacters,
 * ReadStartTag or ReadEndTag, while the stack holds the open elements and the kind of the top one
 * decides what may follow. Text gathers in pending_text until a tag, a comment or the end turns it
 * into one node. Fail logs a place and ends the read, whereas Warn logs and lets it go on. Neither
 * entry point resets pos or the flags, so a reader serves a single read.
 */
#include "ui/retained/rml/MarkupReader.h"

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/StringUtilities.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"
#include "ui/retained/rml/style/StreamMemory.h"
#include "ui/retained/rml/style/StyleSheetContainer.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/StyleText.h"

#include <cstring>
#include <unordered_set>

namespace velmor::rml {

namespace {

// Warnings past this count are still counted but not logged; ReportSuppressed gives their number
// at the end.
constexpr size_t maxMarkupWarnings = 64;
// A small file that links one large sheet many times must not cost that sheet's size each time.
constexpr size_t maxLinkedSheets = 64;

bool IsMarkupBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through whole without being
// decoded.
bool IsMarkupNameStart(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
	       static_cast<unsigned char>(c) >= 0x80;
}

// Digits, '-' and '.' may follow but not lead: "h1" is a name, "1h" is not.
bool IsMarkupNameChar(char c) {
	return IsMarkupNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool AllBlank(StringView text) {
	for (const char c : text) {
		if (!IsMarkupBlank(c)) {
			return false;
		}
	}
	return true;
}

// Needs at <= text.size(), because the unsigned subtraction would wrap otherwise.
bool StartsWith(StringView text, size_t at, StringView prefix) {
	return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

} // namespace

MarkupReader::MarkupReader(StringView markup, const String &source_url) : text(markup), url(source_url) {}

ElementPtr MarkupReader::ReadDocument() {
	mode = Mode::Document;
	// The document goes directly below a context's root, which is the first level.
	base_depth = 1;
	if (!Run(nullptr)) {
		document.reset();
		return nullptr;
	}
	// MakeElement accepts a body only when its is_document flag is set, and this cast rests on
	// that check. The head is read before the body creates the document, so the title and sheets
	// wait in the reader until now.
	auto *result = static_cast<ElementDocument *>(document.get());
	result->SetSourceURL(url);
	result->SetTitle(title);
	if (sheets != nullptr) {
		result->SetStyleSheetContainer(sheets);
	}
	return std::move(document);
}

bool MarkupReader::ReadContent(Element &parent) {
	mode = Mode::Content;
	base_depth = parent.Depth();
	// On failure the children added by this read are taken off from the end until the old count is
	// reached, so the earlier ones stay. With 2 children before and 3 added, indexes 4, 3 and 2
	// go.
	const int kept = parent.GetNumChildren();
	if (Run(&parent)) {
		return true;
	}
	while (parent.GetNumChildren() > kept) {
		parent.RemoveChild(parent.GetChild(parent.GetNumChildren() - 1));
	}
	return false;
}

bool MarkupReader::Run(Element *content_parent) {
	if (text.size() > maxMarkupBytes) {
		return Fail(0, "the markup is " + std::to_string(text.size()) + " bytes, more than the " +
		                   std::to_string(maxMarkupBytes) + " a document may hold");
	}
	// In content mode the caller's element is the bottom entry, with an empty tag, so top-level
	// nodes find their parent the same way as nested ones.
	if (content_parent != nullptr) {
		stack.push_back({String(), content_parent, Open::Node, 0});
	} else if (StartsWith(text, 0, "\xef\xbb\xbf")) {
		pos = 3;
	}
	while (pos < text.size()) {
		if (text[pos] != '<') {
			const void *next = std::memchr(text.data() + pos, '<', text.size() - pos);
			const size_t end = next != nullptr ? size_t(static_cast<const char *>(next) - text.data()) : text.size();
			if (!ReadCharacters(pos, end)) {
				return false;
			}
			pos = end;
			continue;
		}
		const size_t at = pos;
		// The longer prefixes are tested before "<!", since a comment or CDATA section would
		// otherwise land in the doctype branch and fail.
		if (StartsWith(text, at, "<!--")) {
			const size_t close = text.find("-->", at + 4);
			if (close == StringView::npos) {
				return Fail(at, "a comment is not closed");
			}
			// A comment ends a run of text.
			if (!FlushText()) {
				return false;
			}
			pos = close + 3;
		} else if (StartsWith(text, at, "<![CDATA[")) {
			const size_t close = text.find("]]>", at + 9);
			if (close == StringView::npos) {
				return Fail(at, "a CDATA section is not closed");
			}
			// CDATA joins the pending text undecoded and does not flush it, so "a&lt;" followed by
			// a section holding "&lt;" gives the single text "a<&lt;". In a skipped element the
			// section is dropped; elsewhere outside the body it is an error.
			const bool in_content = !stack.empty() && (stack.back().kind == Open::Body || stack.back().kind == Open::Node);
			if (!in_content) {
				if (stack.empty() || stack.back().kind != Open::Skip) {
					return Fail(at, "a CDATA section outside the body");
				}
			} else {
				if (!has_pending_text) {
					has_pending_text = true;
					pending_at = at;
				}
				pending_text.append(text.substr(at + 9, close - at - 9));
			}
			pos = close + 3;
		} else if (StartsWith(text, at, "<?")) {
			if (mode != Mode::Document || seen_root) {
				return Fail(at, "a processing instruction after the root element starts");
			}
			const size_t close = text.find("?>", at + 2);
			if (close == StringView::npos) {
				return Fail(at, "a processing instruction is not closed");
			}
			pos = close + 2;
		} else if (StartsWith(text, at, "<!")) {
			if (mode != Mode::Document || seen_root || seen_doctype || text.size() - at < 9 ||
			    !styletext::EqualsNoCase(text.substr(at + 2, 7), "DOCTYPE")) {
				return Fail(at, "a '<!' that starts no comment, CDATA section or doctype before the root");
			}
			// A doctype's internal subset may hold '>' in brackets and quotes.
			size_t i = at + 9;
			// In "<!DOCTYPE rml [<!ENTITY a "x>y">]>" the first '>' is in quotes and the second
			// stands at bracket depth 1, so only the last one ends the doctype.
			int brackets = 0;
			char quote = 0;
			for (; i < text.size(); i++) {
				const char c = text[i];
				if (quote != 0) {
					quote = c == quote ? 0 : quote;
				} else if (c == '"' || c == '\'') {
					quote = c;
				} else if (c == '[') {
					brackets++;
				} else if (c == ']') {
					brackets--;
				} else if (c == '>' && brackets <= 0) {
					break;
				}
			}
			if (i >= text.size()) {
				return Fail(at, "the doctype is not closed");
			}
			seen_doctype = true;
			pos = i + 1;
		} else if (StartsWith(text, at, "</")) {
			// Pending text is flushed before the tag is handled, because its parent is whatever is
			// on top of the stack, and the tag may change that.
			if (!FlushText() || !ReadEndTag(at)) {
				return false;
			}
		} else if (at + 1 < text.size() && IsMarkupNameStart(text[at + 1])) {
			if (!FlushText() || !ReadStartTag(at)) {
				return false;
			}
		} else {
			return Fail(at, "a '<' that starts no tag (write &lt; for the character)");
		}
	}
	if (!FlushText()) {
		return false;
	}
	// Balanced content leaves just the caller's entry on the stack, while a balanced document
	// leaves none.
	if (mode == Mode::Content) {
		if (stack.size() > 1) {
			const Open &open = stack.back();
			return Fail(text.size(), "element '" + detail::LogSafe(open.tag) + "' opened at " + Where(open.at) +
			                             " has no end tag");
		}
		ReportSuppressed();
		return true;
	}
	if (!stack.empty()) {
		const Open &open = stack.back();
		return Fail(text.size(), "element '" + detail::LogSafe(open.tag) + "' opened at " + Where(open.at) +
		                             " has no end tag");
	}
	if (!seen_root) {
		return Fail(text.size(), "the markup has no rml root element");
	}
	if (document == nullptr) {
		return Fail(text.size(), "the rml element has no body");
	}
	ReportSuppressed();
	return true;
}

bool MarkupReader::ReadCharacters(size_t at, size_t end) {
	const StringView raw = text.substr(at, end - at);
	if (stack.empty()) {
		if (AllBlank(raw)) {
			return true;
		}
		return Fail(at, seen_root ? "text after the root element's end tag" : "text before the rml root element");
	}
	// The text of a title or style element never gets here, since ReadRawText consumes it together
	// with the end tag.
	switch (stack.back().kind) {
	case Open::Skip: return true;
	case Open::Rml:
	case Open::Head:
		if (!AllBlank(raw)) {
			Warn(at, "text outside the body is left out");
		}
		return true;
	default: break;
	}
	if (!has_pending_text) {
		has_pending_text = true;
		// Later pieces join the same run, so errors about the node point to where its first piece
		// began.
		pending_at = at;
	}
	DecodeInto(raw, at, pending_text);
	return true;
}

// Appends raw to out with its references replaced; at is the place of raw in the markup and serves
// the warnings only. For a decoded reference the helper has written to out itself, so just the
// position moves on. A refused one is copied as written, and a lone '&' stays an '&'.
void MarkupReader::DecodeInto(StringView raw, size_t at, String &out) {
	size_t i = 0;
	while (i < raw.size()) {
		const size_t amp = raw.find('&', i);
		if (amp == StringView::npos) {
			out.append(raw.substr(i));
			return;
		}
		out.append(raw.substr(i, amp - i));
		size_t length = 0;
		switch (detail::ReadMarkupReference(raw, amp, out, length)) {
		case detail::MarkupReference::Decoded: i = amp + length; break;
		case detail::MarkupReference::Refused:
			Warn(at + amp, "the reference '" + detail::LogSafe(raw.substr(amp, length)) + "' is not one the reader takes; kept as written");
			out.append(raw.substr(amp, length));
			i = amp + length;
			break;
		case detail::MarkupReference::None:
			out += '&';
			i = amp + 1;
			break;
		}
	}
}

bool MarkupReader::FlushText() {
	if (!has_pending_text) {
		return true;
	}
	has_pending_text = false;
	String raw;
	raw.swap(pending_text);
	// Text is only gathered under a body or node entry and flushed before the stack changes, so
	// the top entry exists and has an element.
	Element *parent = stack.back().element;
	// The answer is shown as it is: a translation is text, never markup.
	String translated = raw;
	if (SystemInterface *system = GetSystemInterface()) {
		system->TranslateString(translated, raw);
	}
	if (base_depth + int(stack.size()) > Element::maxTreeDepth) {
		return Fail(pending_at, "the text is nested deeper than " + std::to_string(Element::maxTreeDepth) + " levels");
	}
	if (!Budget(pending_at)) {
		return false;
	}
	ElementPtr node = Factory::InstanceElement(parent, "#text", "#text", XMLAttributes());
	// Another instancer may be registered for "#text", so the type is checked before SetText is
	// called.
	ElementText *text_node = dynamic_cast<ElementText *>(node.get());
	if (text_node == nullptr) {
		return Fail(pending_at, "the instancer of text nodes made no text node");
	}
	text_node->SetText(translated);
	if (parent->AppendChild(std::move(node)) == nullptr) {
		return Fail(pending_at, "a text node could not be added");
	}
	return true;
}

// Expects '<' at this place with a name start after it, as Run has checked, so the tag is never
// empty. The attributes are collected in a map, and their written order is kept separately for
// OrderAttributes.
bool MarkupReader::ReadStartTag(size_t at) {
	size_t i = at + 1;
	while (i < text.size() && IsMarkupNameChar(text[i])) {
		i++;
	}
	const String tag(text.substr(at + 1, i - at - 1));
	XMLAttributes attributes;
	Vector<String> order;
	PropertyDictionary style;
	bool self_closing = false;
	for (;;) {
		while (i < text.size() && IsMarkupBlank(text[i])) {
			i++;
		}
		if (i >= text.size()) {
			return Fail(at, "the tag '" + detail::LogSafe(tag) + "' is not closed");
		}
		if (text[i] == '>') {
			i++;
			break;
		}
		if (text[i] == '/') {
			if (i + 1 < text.size() && text[i + 1] == '>') {
				self_closing = true;
				i += 2;
				break;
			}
			return Fail(i, "a '/' inside the tag '" + detail::LogSafe(tag) + "'");
		}
		if (!IsMarkupNameStart(text[i])) {
			return Fail(i, "an unexpected character inside the tag '" + detail::LogSafe(tag) + "'");
		}
		const size_t name_at = i;
		while (i < text.size() && IsMarkupNameChar(text[i])) {
			i++;
		}
		const String name(text.substr(name_at, i - name_at));
		// j looks ahead for '=' while i stays behind the name. In "<input disabled>" no '='
		// follows, so the attribute gets an empty value and the scan resumes at i.
		size_t j = i;
		while (j < text.size() && IsMarkupBlank(text[j])) {
			j++;
		}
		String value;
		size_t value_at = name_at;
		if (j < text.size() && text[j] == '=') {
			j++;
			while (j < text.size() && IsMarkupBlank(text[j])) {
				j++;
			}
			if (j >= text.size()) {
				return Fail(at, "the tag '" + detail::LogSafe(tag) + "' is not closed");
			}
			const char quote = text[j];
			if (quote != '"' && quote != '\'') {
				return Fail(j, "the value of attribute '" + detail::LogSafe(name) + "' is not in quotes");
			}
			// The value runs to the next quote of the same kind, so '>' and the other quote may
			// stand inside it.
			const size_t close = text.find(quote, j + 1);
			if (close == StringView::npos) {
				return Fail(j, "the value of attribute '" + detail::LogSafe(name) + "' is not closed");
			}
			value_at = j + 1;
			const StringView raw = text.substr(j + 1, close - j - 1);
			// A repeated attribute is skipped over but not decoded, so bad references in it raise
			// no warning of their own.
			if (attributes.count(name) == 0) {
				DecodeInto(raw, value_at, value);
			}
			i = close + 1;
		}
		if (attributes.count(name) != 0) {
			Warn(name_at, "attribute '" + detail::LogSafe(name) + "' is given again; the first is kept");
			continue;
		}
		// Must come before the value is moved into the attribute map below.
		if (name == "style") {
			ReadStyleAttribute(value, value_at, style);
		}
		order.push_back(name);
		attributes.emplace(name, Variant(std::move(value)));
	}
	// MakeElement reads the content of title and style from pos, so pos has to be past the start
	// tag first.
	pos = i;
	return MakeElement(tag, std::move(attributes), std::move(order), std::move(style), self_closing, at);
}

void MarkupReader::ReadStyleAttribute(StringView value, size_t at, PropertyDictionary &out) {
	Vector<StringView> declarations;
	if (!styletext::SplitTopLevel(value, ';', declarations)) {
		Warn(at, "the style attribute leaves a parenthesis or quote open; its declarations are left out");
		return;
	}
	for (const StringView declaration : declarations) {
		if (declaration.empty()) {
			continue;
		}
		// The pieces are views into value, so the pointer difference gives the offset of the
		// declaration within it.
		const size_t offset = at + size_t(declaration.data() - value.data());
		const size_t colon = declaration.find(':');
		// Only the first colon divides name from value, so later ones, as in a path, stay in the
		// value. Without a colon the name is empty and the loop moves on before colon + 1 is used.
		const StringView name = colon == StringView::npos ? StringView() : styletext::Trim(declaration.substr(0, colon));
		if (name.empty()) {
			Warn(offset, "'" + detail::LogSafe(declaration) + "' is not a declaration; left out");
			continue;
		}
		const StringView property_value = styletext::Trim(declaration.substr(colon + 1));
		if (!detail::ParseStyleDeclaration(out, String(name), String(property_value))) {
			Warn(offset, "the declaration '" + detail::LogSafe(name) + ": " + detail::LogSafe(property_value) +
			                 "' is not understood; left out");
		}
	}
}

// What a start tag does depends on the entry it stands in: the root, a skipped element, rml, head,
// or real content. Only the body and real content produce elements; the other entries are there to
// match end tags.
bool MarkupReader::MakeElement(const String &tag, XMLAttributes &&attributes, Vector<String> &&order,
                               PropertyDictionary &&style, bool self_closing, size_t at) {
	const Open::Kind parent_kind = stack.empty() ? Open::Rml : stack.back().kind;
	auto push = [&](Element *element, Open::Kind kind) {
		// A self-closing tag has no end tag to wait for, so it leaves no entry. "<rml/>" therefore
		// passes here and fails later for having no body.
		if (!self_closing) {
			stack.push_back({tag, element, kind, at});
		}
	};
	// Limits the stack itself, so skipped elements count too, although they never reach the tree
	// depth check below.
	if (stack.size() >= size_t(Element::maxTreeDepth)) {
		return Fail(at, "elements are nested deeper than " + std::to_string(Element::maxTreeDepth) + " levels");
	}
	if (mode == Mode::Document && stack.empty()) {
		if (seen_root) {
			return Fail(at, "a second root element '" + detail::LogSafe(tag) + "'");
		}
		if (tag != "rml") {
			return Fail(at, "the root element is '" + detail::LogSafe(tag) + "', not 'rml'");
		}
		seen_root = true;
		push(nullptr, Open::Rml);
		return true;
	}
	if (parent_kind == Open::Skip) {
		// Nested skipped elements are still pushed, so their end tags match and the skipping ends
		// at the right one.
		push(nullptr, Open::Skip);
		return true;
	}
	const bool reserved = tag == "rml" || tag == "head" || tag == "body";
	if (parent_kind == Open::Rml) {
		if (tag == "head" && !seen_head && document == nullptr) {
			seen_head = true;
			push(nullptr, Open::Head);
		} else if (tag == "body") {
			if (document != nullptr) {
				return Fail(at, "the rml element has a second body");
			}
			ElementPtr made = Factory::InstanceElement(nullptr, "body", "body", attributes);
			if (made == nullptr || !made->is_document) {
				return Fail(at, "the instancer of 'body' made no document");
			}
			made->OrderAttributes(order);
			for (const auto &[id, property] : style.GetProperties()) {
				made->SetProperty(id, property);
			}
			document = std::move(made);
			if (self_closing) {
				return true;
			}
			stack.push_back({tag, document.get(), Open::Body, at});
		} else {
			Warn(at, "element '" + detail::LogSafe(tag) + "' is not head or body; left out with its content");
			push(nullptr, Open::Skip);
		}
		return true;
	}
	if (parent_kind == Open::Head) {
		// Title and style are read whole up to their end tag and never go on the stack, so a '<'
		// in a sheet starts no tag. References are decoded in a title but not in a sheet, and a
		// later title replaces an earlier one.
		if (tag == "title" || tag == "style") {
			String content;
			size_t content_at = pos;
			if (!self_closing) {
				size_t next = pos;
				if (!ReadRawText(pos, tag, content, next)) {
					return false;
				}
				pos = next;
			}
			if (tag == "title") {
				title.clear();
				DecodeInto(content, content_at, title);
			} else {
				// Lines of the sheet count from the line its text starts on.
				Where(content_at);
				// The call to Where is made for its side effect: it leaves located_line at the
				// line of content_at.
				LoadSheet(content, url, located_line);
			}
		} else if (tag == "link") {
			ReadLink(attributes, at);
			push(nullptr, Open::Skip);
		} else {
			Warn(at, "element '" + detail::LogSafe(tag) + "' in the head is left out with its content");
			push(nullptr, Open::Skip);
		}
		return true;
	}
	if (reserved) {
		return Fail(at, "'" + detail::LogSafe(tag) + "' may not stand inside " + (mode == Mode::Content ? "element content" : "the body"));
	}
	// The sum is the level the new element would have. Directly in the body it is 1 + 2 = 3, for
	// the context's root, the document and the element; in content mode a parent at depth 5 gives
	// 5 + 1 = 6.
	if (base_depth + int(stack.size()) > Element::maxTreeDepth) {
		return Fail(at, "elements are nested deeper than " + std::to_string(Element::maxTreeDepth) + " levels");
	}
	Element *parent = stack.back().element;
	if (!Budget(at)) {
		return false;
	}
	ElementPtr made = Factory::InstanceElement(parent, tag, tag, attributes);
	if (made == nullptr) {
		return Fail(at, "the instancer of '" + detail::LogSafe(tag) + "' made no element");
	}
	made->OrderAttributes(order);
	for (const auto &[id, property] : style.GetProperties()) {
		made->SetProperty(id, property);
	}
	// The parent takes ownership here, and the stack keeps a plain pointer for the children to
	// come.
	Element *element = parent->AppendChild(std::move(made));
	if (element == nullptr) {
		return Fail(at, "element '" + detail::LogSafe(tag) + "' could not be added");
	}
	push(element, Open::Node);
	return true;
}

// Finds the end tag by its exact letters, followed by optional blanks and '>'. For "style", the
// text "</styles>" has an 's' where '>' is needed, so the search goes on after it. out gets the
// text before the end tag, and next the place after it.
bool MarkupReader::ReadRawText(size_t at, const String &tag, String &out, size_t &next) {
	const String close = "</" + tag;
	size_t from = at;
	for (;;) {
		const size_t found = text.find(close, from);
		if (found == StringView::npos) {
			return Fail(at, "element '" + tag + "' has no end tag");
		}
		size_t i = found + close.size();
		while (i < text.size() && IsMarkupBlank(text[i])) {
			i++;
		}
		if (i < text.size() && text[i] == '>') {
			out.assign(text.substr(at, found - at));
			next = i + 1;
			return true;
		}
		from = found + close.size();
	}
}

// Every problem here is a warning, so a bad link costs the document that sheet and nothing more.
void MarkupReader::ReadLink(const XMLAttributes &attributes, size_t at) {
	const auto type = attributes.find("type");
	const auto href = attributes.find("href");
	if (type == attributes.end() || type->second.Get<String>() != "text/rcss") {
		Warn(at, "a link that is not of type text/rcss is left out");
		return;
	}
	const String wanted = href != attributes.end() ? href->second.Get<String>() : String();
	if (wanted.empty()) {
		Warn(at, "a style sheet link without an href is left out");
		return;
	}
	// Counted before the file is loaded, so links that cannot be read use up the limit as well.
	if (++linked_sheets > maxLinkedSheets) {
		Warn(at, "more than " + std::to_string(maxLinkedSheets) + " linked style sheets; this one is left out");
		return;
	}
	String path = wanted;
	if (SystemInterface *system = GetSystemInterface()) {
		system->JoinPath(path, url, wanted);
	}
	FileInterface *files = GetFileInterface();
	String content;
	if (files == nullptr || !files->LoadFile(path, content)) {
		Warn(at, "style sheet '" + detail::LogSafe(path) + "' could not be read; the document goes on without it");
		return;
	}
	// The limit covers all linked sheets together. With 10 bytes left, a sheet of 10 is taken and
	// one of 11 is not. The min keeps the unsigned subtraction from wrapping.
	if (content.size() > maxMarkupBytes - std::min(linked_bytes, maxMarkupBytes)) {
		Warn(at, "style sheet '" + detail::LogSafe(path) + "' would take the linked sheets past " +
		             std::to_string(maxMarkupBytes) + " bytes; left out");
		return;
	}
	linked_bytes += content.size();
	LoadSheet(content, path, 1);
}

void MarkupReader::LoadSheet(const String &content, const String &sheet_url, int first_line) {
	// Created with the first sheet, so ReadDocument sees null when there was none.
	if (sheets == nullptr) {
		sheets = std::make_shared<StyleSheetContainer>();
	}
	// Each sheet's rules follow those before it, so they combine in document order.
	StreamMemory stream(reinterpret_cast<const byte *>(content.data()), content.size());
	stream.SetSourceURL(sheet_url);
	sheets->LoadStyleSheetContainer(&stream, first_line);
}

bool MarkupReader::ReadEndTag(size_t at) {
	size_t i = at + 2;
	while (i < text.size() && IsMarkupNameChar(text[i])) {
		i++;
	}
	const String tag(text.substr(at + 2, i - at - 2));
	while (i < text.size() && IsMarkupBlank(text[i])) {
		i++;
	}
	if (i >= text.size() || text[i] != '>') {
		return Fail(at, "the end tag '" + detail::LogSafe(tag) + "' is not closed");
	}
	pos = i + 1;
	// Protects the caller's entry in content mode. Its tag is empty, so "</>" would match and pop
	// it without this floor.
	const size_t floor = mode == Mode::Content ? 1 : 0;
	if (stack.size() <= floor) {
		return Fail(at, "the end tag '" + detail::LogSafe(tag) + "' closes no element");
	}
	const Open &open = stack.back();
	if (open.tag != tag) {
		return Fail(at, "the end tag '" + detail::LogSafe(tag) + "' does not match element '" +
		                    detail::LogSafe(open.tag) + "' opened at " + Where(open.at));
	}
	stack.pop_back();
	return true;
}

// Gives "line:column", both counted from 1 and the column in bytes: in "ab\ncd", place 4 is "2:2".
// The last line found is remembered, so messages that move forward scan only the text in between.
String MarkupReader::Where(size_t at) {
	at = std::min(at, text.size());
	if (at < located_line_start) {
		// Back before the line of the last message: count from the start again.
		located_pos = 0;
		located_line_start = 0;
		located_line = 1;
	}
	for (size_t i = located_pos; i < at;) {
		const void *newline = std::memchr(text.data() + i, '\n', at - i);
		if (newline == nullptr) {
			break;
		}
		i = size_t(static_cast<const char *>(newline) - text.data()) + 1;
		located_line++;
		located_line_start = i;
	}
	// An earlier place on the same line needs no count.
	located_pos = std::max(located_pos, at);
	return std::to_string(located_line) + ":" + std::to_string(at - located_line_start + 1);
}

bool MarkupReader::Budget(size_t at) {
	// Elements and text nodes share this count. Exactly maxElements may be made, and the next one
	// fails.
	if (++elements > maxElements) {
		return Fail(at, "Document exceeds its element budget");
	}
	return true;
}

// Returns false in every case, so callers can log and give up in one return statement.
bool MarkupReader::Fail(size_t at, const String &what) {
	const String message = detail::LogSafe(url) + ":" + Where(at) + ": " + what;
	Log::Message(mode == Mode::Document ? Log::LT_ERROR : Log::LT_WARNING, message);
	return false;
}

void MarkupReader::Warn(size_t at, const String &what) {
	// Counting goes on past the limit: after 70 warnings, 64 are logged and ReportSuppressed tells
	// of 6 more. Run calls that only when a read succeeds.
	if (++warnings > maxMarkupWarnings) {
		return;
	}
	Log::Message(Log::LT_WARNING, detail::LogSafe(url) + ":" + Where(at) + ": " + what);
}

void MarkupReader::ReportSuppressed() {
	if (warnings > maxMarkupWarnings) {
		Log::Message(Log::LT_WARNING, "%s: %zu more problems not reported", detail::LogSafe(url).c_str(),
		             warnings - maxMarkupWarnings);
	}
}

} // namespace velmor::rml
