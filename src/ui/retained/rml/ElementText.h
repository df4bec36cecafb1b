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
	// The lines move with the scroll offset of the element holding the text; the layout writes them
	// unscrolled.
	void FollowScroll(Vector2f scroll) {
		const Vector2f delta = scroll - lines_scroll;
		if (delta.x != 0.0f || delta.y != 0.0f) {
			for (Line &line : lines) {
				line.position -= delta;
			}
			lines_scroll = scroll;
		}
	}
	// The scroll offset the lines have moved by.
	Vector2f GetLinesScroll() const { return lines_scroll; }
	void ClearLines() {
		lines.clear();
		lines_scroll = Vector2f();
	}

private:
	Vector2f lines_scroll;
	String text;
	Vector<Line> lines;
};

} // namespace velmor::rml
