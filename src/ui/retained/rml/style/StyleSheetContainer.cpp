/*
 * Turns the text of a style sheet into rules and finds the rules that match an element. Loading
 * reads the stream into one string, blanks its comments, then walks it statement by statement. A
 * selector group that parses gives one rule per selector, and all of them share one property
 * dictionary. Each rule is filed under a single key (id, first class, type or none), so matching
 * gathers candidates from a few lists, sorts them, and checks the whole selector before importing.
 * Faults inside the sheet are logged with their line and skipped, and the load still succeeds.
 */
#include "ui/retained/rml/style/StyleSheetContainer.h"

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/style/StreamMemory.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/rml/style/StyleText.h"

#include <algorithm>
#include <atomic>

namespace velmor::rml {

namespace {

using styletext::Trim;

// Atomic, so containers made on different threads still get different serials. Counting starts at
// 1, which leaves 0 unused.
std::atomic<uint64_t> nextSheetSerial{1};

bool IsNameChar(char c) {
	// Bytes from 0x80 up are accepted, so UTF-8 names pass whole. The cast is needed because a
	// plain char may be signed and such bytes would then compare as negative.
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
	       static_cast<unsigned char>(c) >= 0x80;
}

// One compound selector: [type | *] then any of #id and .class. Anything else (a blank, a
// combinator, ':' or '[') is a selector this reader does not take.
bool ParseSelector(StringView text, StyleSheetRule &rule) {
	text = Trim(text);
	if (text.empty()) {
		return false;
	}
	size_t i = 0;
	// Reads a name from i and moves i past it. False means no name character stood there, which is
	// how a lone '#' or '.' is refused.
	auto name = [&](String &out) {
		const size_t begin = i;
		while (i < text.size() && IsNameChar(text[i])) {
			i++;
		}
		out.assign(text.substr(begin, i - begin));
		return i > begin;
	};
	int ids = 0, classes = 0, types = 0;
	// "*" leaves the tag empty and adds nothing to the specificity, just like a selector that
	// names no type.
	if (text[0] == '*') {
		i = 1;
	} else if (IsNameChar(text[0])) {
		name(rule.tag);
		// MatchElement looks types up by their lower-case name, so the key must be stored that
		// way. Ids and classes keep their case.
		rule.tag = styletext::ToLower(rule.tag);
		types = 1;
	}
	while (i < text.size()) {
		const char c = text[i++];
		String part;
		if (c == '#' && name(part)) {
			if (!rule.id.empty() && rule.id != part) {
				// Two different ids match nothing; keep the rule out rather than have it match one.
				return false;
			}
			rule.id = part;
			ids++;
		} else if (c == '.' && name(part)) {
			rule.classes.push_back(part);
			classes++;
		} else {
			return false;
		}
	}
	// Each kind has its own three decimal digits, and the caps stop one kind from carrying into
	// the next: "button#ok.big.red" gives 1002001. The largest result, 999999001, fits a 32-bit
	// int.
	rule.specificity = std::min(ids, 999) * 1000000 + std::min(classes, 999) * 1000 + types;
	return true;
}

// Holds one sheet's text while its rules are read. Positions are offsets into text, and the
// selectors and blocks are views into it, so text must not change once the constructor has blanked
// the comments.
class SheetReader {
public:
	SheetReader(String text_, const String &url_, int first_line) : text(std::move(text_)), url(url_), line(first_line) {
		BlankComments();
	}

	template <typename AddRule>
	void Read(AddRule &&add) {
		size_t pos = 0;
		while (true) {
			while (pos < text.size() && styletext::IsSpace(text[pos])) {
				pos++;
			}
			if (pos >= text.size()) {
				return;
			}
			const size_t start = pos;
			if (text[pos] == '@') {
				Warn(start, "at-rules are not supported; skipped");
				pos = SkipStatement(pos);
				continue;
			}
			if (text[pos] == '}') {
				Warn(start, "a '}' closes no rule; skipped");
				pos++;
				continue;
			}
			const size_t brace = FindOutsideQuotes(pos, '{');
			if (brace == String::npos) {
				Warn(start, "a selector has no declaration block; the rest of the sheet is skipped");
				return;
			}
			const size_t end = BlockEnd(brace);
			const StringView selectors = StringView(text).substr(start, brace - start);
			// When the block is never closed, end is npos and the block reaches the end of the
			// text. For "a{b:c}" brace is 1 and end is 5, so the block is the 3 characters from 2
			// and reading resumes at 6.
			const size_t blockEnd = std::min(end, text.size());
			const StringView block = StringView(text).substr(brace + 1, blockEnd - brace - 1);
			// Moved on before the checks below, so each of their continue statements resumes after
			// this block.
			pos = end == String::npos ? text.size() : end + 1;

			Vector<StringView> group;
			Vector<StyleSheetRule> parsed;
			// One selector that fails drops the whole group, as in CSS: "h1, a:hover" gives no
			// rule for h1 either.
			bool good = styletext::SplitTopLevel(selectors, ',', group);
			for (size_t i = 0; good && i < group.size(); i++) {
				StyleSheetRule rule;
				good = ParseSelector(group[i], rule);
				parsed.push_back(std::move(rule));
			}
			if (!good) {
				Warn(start, "selector '" + detail::LogSafe(Trim(selectors)) + "' is not supported; its rule is skipped");
				continue;
			}
			if (block.find('{') != StringView::npos) {
				Warn(start, "a declaration block holds a nested block; its rule is skipped");
				continue;
			}
			// The dictionary is filled before it is shared, since the rules hold it as const.
			// Rules are added even when none of their declarations parsed.
			auto properties = std::make_shared<PropertyDictionary>();
			ReadDeclarations(block, brace + 1, *properties);
			for (StyleSheetRule &rule : parsed) {
				rule.properties = properties;
				add(std::move(rule));
			}
		}
	}

private:
	// Comments become blanks, their line breaks kept, so positions and lines stay where they were.
	void BlankComments() {
		char quote = 0;
		for (size_t i = 0; i < text.size(); i++) {
			const char c = text[i];
			if (quote != 0) {
				if (c == quote || c == '\n') {
					quote = 0;
				}
			} else if (c == '"' || c == '\'') {
				quote = c;
			} else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
				size_t close = i + 2;
				while (close + 1 < text.size() && !(text[close] == '*' && text[close + 1] == '/')) {
					close++;
				}
				// An unclosed comment runs to the end.
				const size_t end = close + 1 < text.size() ? close + 2 : text.size();
				for (size_t k = i; k < end; k++) {
					if (text[k] != '\n') {
						text[k] = ' ';
					}
				}
				i = end - 1;
			}
		}
	}

	size_t FindOutsideQuotes(size_t from, char wanted) const {
		char quote = 0;
		for (size_t i = from; i < text.size(); i++) {
			const char c = text[i];
			if (quote != 0) {
				quote = c == quote || c == '\n' ? 0 : quote;
			} else if (c == '"' || c == '\'') {
				quote = c;
			} else if (c == wanted) {
				return i;
			}
		}
		return String::npos;
	}

	// The '}' that closes the block opened at open, nested blocks counted; npos when the text ends
	// first (the block then runs to the end, as CSS has it).
	size_t BlockEnd(size_t open) const {
		// open must be the position of a '{': it raises depth to 1 first, which keeps the
		// decrement below from wrapping. In "{a{b}c}" the depth goes 1, 2, 1, 0 and the result is
		// 6.
		size_t depth = 0;
		char quote = 0;
		for (size_t i = open; i < text.size(); i++) {
			const char c = text[i];
			if (quote != 0) {
				quote = c == quote || c == '\n' ? 0 : quote;
			} else if (c == '"' || c == '\'') {
				quote = c;
			} else if (c == '{') {
				depth++;
			} else if (c == '}' && --depth == 0) {
				return i;
			}
		}
		return String::npos;
	}

	// Past an at-rule: its ';', or its block.
	size_t SkipStatement(size_t pos) const {
		for (size_t i = pos; i < text.size(); i++) {
			if (text[i] == ';') {
				return i + 1;
			}
			if (text[i] == '{') {
				const size_t end = BlockEnd(i);
				return end == String::npos ? text.size() : end + 1;
			}
		}
		return text.size();
	}

	void ReadDeclarations(StringView block, size_t offset, PropertyDictionary &properties) {
		Vector<StringView> declarations;
		if (!styletext::SplitTopLevel(block, ';', declarations)) {
			Warn(offset, "a declaration block leaves a parenthesis or quote open; its declarations are skipped");
			return;
		}
		for (StringView declaration : declarations) {
			if (declaration.empty()) {
				continue;
			}
			// The pieces are views into text, so the pointer difference is the position that Warn
			// needs.
			const size_t at = size_t(declaration.data() - text.data());
			// The first colon divides name from value; later ones stay in the value.
			const size_t colon = declaration.find(':');
			const StringView name = colon == StringView::npos ? declaration : Trim(declaration.substr(0, colon));
			if (colon == StringView::npos || name.empty()) {
				Warn(at, "'" + detail::LogSafe(declaration) + "' is not a declaration; skipped");
				continue;
			}
			const StringView value = Trim(declaration.substr(colon + 1));
			if (!detail::ParseStyleDeclaration(properties, String(name), String(value))) {
				Warn(at, "the declaration '" + detail::LogSafe(name) + ": " + detail::LogSafe(value) +
				             "' is not understood; skipped");
			}
		}
	}

	int LineAt(size_t pos) {
		// Warnings come in the order of the text, so lines are counted forward only.
		for (; counted < pos && counted < text.size(); counted++) {
			if (text[counted] == '\n') {
				line++;
			}
		}
		return line;
	}

	void Warn(size_t pos, const String &what) {
		// Counting goes on past the limit because ReportSuppressed needs the total: 70 faults give
		// 64 messages and then "6 more". Callers pass sheet text through LogSafe before putting it
		// in what.
		if (++warnings > maxWarnings) {
			return;
		}
		const int at = LineAt(pos);
		Log::Message(Log::LT_WARNING, "%s:%d: %s", detail::LogSafe(url).c_str(), at, what.c_str());
	}

public:
	// A sheet of nothing but faults says so a bounded number of times, then once how many more.
	void ReportSuppressed() const {
		if (warnings > maxWarnings) {
			Log::Message(Log::LT_WARNING, "%s: %zu more problems not reported", detail::LogSafe(url).c_str(),
			             warnings - maxWarnings);
		}
	}

private:
	static constexpr size_t maxWarnings = 64;
	size_t warnings = 0;

	String text;
	String url;
	int line;
	size_t counted = 0;
};

} // namespace

StyleSheetContainer::StyleSheetContainer() : serial(nextSheetSerial.fetch_add(1)) {}

bool StyleSheetContainer::LoadStyleSheetContainer(Stream *stream, int first_line) {
	if (stream == nullptr) {
		Log::Message(Log::LT_ERROR, "A style sheet was loaded from no stream");
		return false;
	}
	String text;
	char buffer[65536];
	while (size_t count = stream->Read(buffer, sizeof(buffer))) {
		// Checked before appending, so text never exceeds the limit. Nothing has been parsed yet,
		// so a refused sheet adds no rules.
		if (text.size() + count > FileInterface::maxLoadFileBytes) {
			Log::Message(Log::LT_ERROR, "Style sheet '%s' is larger than %zu bytes; not loaded",
			             detail::LogSafe(stream->GetSourceURL()).c_str(), FileInterface::maxLoadFileBytes);
			return false;
		}
		text.append(buffer, count);
	}
	SheetReader reader(std::move(text), stream->GetSourceURL(), first_line);
	// Rules are appended to those the container already holds, so a second load's rules come later
	// in the order.
	reader.Read([this](StyleSheetRule rule) { AddRule(std::move(rule)); });
	reader.ReportSuppressed();
	return true;
}

void StyleSheetContainer::AddRule(StyleSheetRule rule) {
	// The lists hold indices, not pointers, so they stay right when the rules vector grows.
	// "p#a.b" is filed under id "a" alone, and MatchElement checks its type and class.
	const size_t index = rules.size();
	rule.order = index;
	if (!rule.id.empty()) {
		by_id[rule.id].push_back(index);
	} else if (!rule.classes.empty()) {
		by_class[rule.classes.front()].push_back(index);
	} else if (!rule.tag.empty()) {
		by_tag[rule.tag].push_back(index);
	} else {
		universal.push_back(index);
	}
	rules.push_back(std::move(rule));
}

void StyleSheetContainer::MatchElement(const Element &element, PropertyDictionary &out) const {
	Vector<size_t> candidates;
	auto take = [&](const std::unordered_map<String, Vector<size_t>> &map, const String &key) {
		auto found = map.find(key);
		if (found != map.end()) {
			candidates.insert(candidates.end(), found->second.begin(), found->second.end());
		}
	};
	// A document may name one class many times: each rule sits in one list, so taking each name's
	// list once gives every candidate once instead of once per repetition.
	Vector<StringView> classes(element.class_names.begin(), element.class_names.end());
	std::sort(classes.begin(), classes.end());
	classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
	if (!element.GetId().empty()) {
		take(by_id, element.GetId());
	}
	for (const StringView name : classes) {
		take(by_class, String(name));
	}
	take(by_tag, styletext::ToLower(element.GetTagName()));
	candidates.insert(candidates.end(), universal.begin(), universal.end());
	// Order of application: specificity, then the order the rules were written (their index).
	std::sort(candidates.begin(), candidates.end(), [this](size_t a, size_t b) {
		return rules[a].specificity != rules[b].specificity ? rules[a].specificity < rules[b].specificity : a < b;
	});
	candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
	for (size_t index : candidates) {
		const StyleSheetRule &rule = rules[index];
		// A list vouches for one part of the selector at most, so the type, the id and the classes
		// are all checked here. A part the rule leaves empty matches any element.
		if (!rule.tag.empty() && !styletext::EqualsNoCase(rule.tag, element.GetTagName())) {
			continue;
		}
		if (!rule.id.empty() && rule.id != element.GetId()) {
			continue;
		}
		bool all = true;
		for (const String &name : rule.classes) {
			// The binary search relies on the sort of classes above. A rule without classes leaves
			// all true.
			all = all && std::binary_search(classes.begin(), classes.end(), StringView(name));
		}
		if (all) {
			out.Import(*rule.properties, rule.specificity);
		}
	}
}

} // namespace velmor::rml
