#pragma once

// A text form of an element tree for comparing trees: tag, id, classes, inline properties (by name,
// in name order) and text, children in brackets.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

namespace rmlTest {

inline std::string DumpTree(const velmor::rml::Element &element) {
	namespace Rml = velmor::rml;
	if (const auto *text = dynamic_cast<const Rml::ElementText *>(&element)) {
		return "\"" + text->GetText() + "\"";
	}
	std::string out = element.GetTagName();
	if (!element.GetId().empty()) {
		out += "#" + element.GetId();
	}
	if (const Rml::Variant *classes = element.GetAttribute("class")) {
		out += "." + classes->Get<std::string>();
	}
	std::vector<std::pair<std::string, std::string>> properties;
	for (const auto &[id, property] : element.GetLocalStyleProperties()) {
		properties.emplace_back(Rml::StyleSheetSpecification::GetPropertyName(id), property.ToString());
	}
	std::sort(properties.begin(), properties.end());
	if (!properties.empty()) {
		out += "{";
		for (const auto &[name, value] : properties) {
			out += name + ":" + value + ";";
		}
		out += "}";
	}
	if (element.GetNumChildren() > 0) {
		out += "[";
		for (int i = 0; i < element.GetNumChildren(); i++) {
			out += (i > 0 ? " " : "") + DumpTree(*element.GetChild(i));
		}
		out += "]";
	}
	return out;
}

} // namespace rmlTest
