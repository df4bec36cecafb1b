/*
 * Marks the element as text, and asks for a new layout only when the stored string really changes.
 */
#include "ui/retained/rml/ElementText.h"

namespace velmor::rml {

ElementText::ElementText(const String &tag) : Element(tag) {
	is_text = true;
}

ElementText::~ElementText() = default;

void ElementText::SetText(const String &new_text) {
	if (new_text != text) {
		text = new_text;
		DirtyLayout();
	}
}

} // namespace velmor::rml
