#pragma once

#include "ui/retained/rml/Element.h"

namespace velmor::rml {

// A run of text in a document: tag "#text", no children, no id.
class ElementText : public Element {
public:
	// One laid-out line of the text.
	struct Line {
		String text;
		Vector2f position;
		int width = 0;
	};

	explicit ElementText(const String &tag);
	~ElementText() override;

	const String &GetText() const { return text; }
	// Marks the layout dirty when the text changes.
	void SetText(const String &new_text);
	// As of the last layout.
	const Vector<Line> &GetLines() const { return lines; }
	Vector<Line> &GetLines() { return lines; }

private:
	String text;
	Vector<Line> lines;
};

} // namespace velmor::rml
