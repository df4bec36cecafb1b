/*
 * Splits at the first "::" and has Identifier check each half before any letter is folded.
 */
#include "ui/retained/state/PresentationAliasKey.h"

#include <string_view>

#include "ui/retained/document/Validator.h"

namespace velmor::ui {

std::string PresentationAliasKey(const std::string &name) {
	const size_t separator = name.find("::");
	if (separator == std::string::npos) {
		if (!Identifier(name)) {
			return std::string();
		}
	} else {
		const std::string_view space = std::string_view(name).substr(0, separator);
		// A second "::" or a stray ':' in the name part fails the identifier rule.
		if (!Identifier(space) || !Identifier(std::string_view(name).substr(separator + 2))) {
			return std::string();
		}
		// OR with 0x20 folds case, so "GUI" ('G' 0x47 becomes 0x67) and "Gui" both match, while
		// the length test still lets "guide" through.
		if (space.size() == 3 && (space[0] | 0x20) == 'g' && (space[1] | 0x20) == 'u' && (space[2] | 0x20) == 'i') {
			return std::string();
		}
	}
	std::string key = name;
	for (char &c : key) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return key;
}

} // namespace velmor::ui
