#pragma once

#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Element;
class Stream;

// One rule of a style sheet: a compound selector of a type (or none, for "*"), an id and classes,
// and its declarations.
struct StyleSheetRule {
	String tag;
	String id;
	Vector<String> classes;
	int specificity = 0;
	// Rules of equal specificity apply in the order they were written.
	size_t order = 0;
	SharedPtr<const PropertyDictionary> properties;
};

// A parsed style sheet. Selectors are compounds of a type, "*", ids and classes, grouped with
// commas; combinators, pseudo-classes, attribute selectors and at-rules are left out with a
// warning, as are declarations that do not parse.
class StyleSheetContainer {
public:
	StyleSheetContainer();
	StyleSheetContainer(const StyleSheetContainer &) = delete;
	StyleSheetContainer &operator=(const StyleSheetContainer &) = delete;

	// Reads the whole stream; first_line numbers its first line in warnings. False only when the
	// stream is missing or its length cannot be read into memory.
	bool LoadStyleSheetContainer(Stream *stream, int first_line = 1);

	int GetNumRules() const { return int(rules.size()); }
	// The properties of every rule that matches element, the most specific last, each with its
	// rule's specificity.
	void MatchElement(const Element &element, PropertyDictionary &out) const;
	// Different for every container made, so an element can tell a sheet it matched from a new one.
	uint64_t GetSerial() const { return serial; }

private:
	void AddRule(StyleSheetRule rule);

	Vector<StyleSheetRule> rules;
	// Rules by what selects them first: an id, else the first class, else the type; the rest for all.
	std::unordered_map<String, Vector<size_t>> by_id, by_class, by_tag;
	Vector<size_t> universal;
	uint64_t serial;
};

} // namespace velmor::rml
