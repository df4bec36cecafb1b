#pragma once

// The caret rows of the fields test page's one client start (ClientRetainedFieldsProcessTest.cpp),
// checked by tests/fixtures/ui/retained/fields_caret_check.py: 40 characters typed into the text
// field scroll it with the caret kept inside, Home then shift+End select all of it, a click
// between the 3rd and 4th glyph puts the caret there, and idle dumps show it blinking. The caret
// blinks, so each check takes a bounded run of dumps and looks for what it needs among them.

#include <string>
#include <vector>

namespace retainedFieldCaret {

// Letters of the x-height only: a column inked from the line's top to its bottom is the caret's.
inline std::string LongText() {
	const std::string letters = "acemnorsuvwxz";
	std::string text;
	while (text.size() < 40) {
		text += letters[text.size() % letters.size()];
	}
	return text;
}

// count dumps named prefix-0.xwd .. prefix-(count-1).xwd, frames apart.
inline std::string Dumps(const std::string &dir, const std::string &prefix, int count, int frames) {
	std::string steps;
	for (int i = 0; i < count; i++) {
		steps += "dump " + dir + "/" + prefix + "-" + std::to_string(i) + ".xwd\nframes " + std::to_string(frames) + "\n";
	}
	return steps;
}

// settled(control) proves every key before it was read; click(control, x, y) focuses a field.
template <typename Settled, typename Click>
std::vector<std::string> Rows(const std::string &dir, Settled settled, Click click) {
	return {
	    click("name", 100, 176) + "type " + LongText() + "\n" + settled("name") + Dumps(dir, "long", 4, 8),
	    "key Home\nchord Shift_L End\n" + settled("name") + Dumps(dir, "all", 1, 1),
	    // About 3 px right of the 3rd glyph's end ("ace" is 42.4 px of DejaVu Sans at 24 px):
	    // nearer it than the 4th's.
	    "key Home\n" + click("name", 85, 176) + Dumps(dir, "click", 4, 8),
	    // Idle: the caret is on for the first half of each second and off for the second.
	    Dumps(dir, "idle", 16, 12),
	};
}

} // namespace retainedFieldCaret
