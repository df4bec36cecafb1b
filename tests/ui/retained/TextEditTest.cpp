// Text edit commands over caller-supplied boundary tables: every table check in its order, caret
// movement in visual order, deletion in logical order, and the untouched operation of a refusal.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/retained/TextEdit.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::EvaluateTextEditCommand;
using velmor::ui::TextEditBoundaryMap;
using velmor::ui::TextEditCommand;
using velmor::ui::TextEditOperation;
using velmor::ui::TextEditState;

using Offsets = std::vector<uint64_t>;
using C = TextEditCommand;

// For a selection, first is the anchor and second the caret, so second may be the smaller:
// extending Home from anchor 1 gives 1, 0.
constexpr TextEditOperation::Kind SELECT = TextEditOperation::Select;
// For a splice, first and second bound the removed bytes in ascending order, whichever way the
// selection ran: anchor 3 and caret 1 give 1, 3.
constexpr TextEditOperation::Kind SPLICE = TextEditOperation::Splice;

// Hebrew alef and bet, two bytes each: shown right to left, so the visual order of the caret stops
// runs from the logical end to the start.
const std::string ALEF_BET = "\xD7\x90\xD7\x91";
// "e" and a combining acute accent: one deletion unit of three bytes.
const std::string E_ACUTE = "e\xCC\x81";

// One call and its expected outcome. The members after error have defaults, so a row that expects
// a refusal can end with its message.
struct Case {
	const char *name;
	// Offsets in the tables and in the state count bytes of this text, not characters.
	std::string text;
	// Caret stops in visual order from left to right, so the offsets fall in right-to-left text.
	// Both 0 and the text's length must appear, and no stop may repeat or lie inside a scalar.
	Offsets carets;
	// Edges of the deletion units in ascending logical order, from 0 to the text's length. They
	// must be caret stops as well, but a caret stop need not be a deletion edge.
	Offsets deletions;
	// Word stops in the same visual order as the carets. Absent and empty differ: without a table
	// only word movement is refused, while an empty table is refused even for a plain Right.
	std::optional<Offsets> words;
	// The fixed end of the selection. It may lie after the caret, and the two are equal when
	// nothing is selected.
	uint64_t anchor;
	uint64_t caret;
	TextEditCommand command;
	// Keeps the anchor in place while the caret moves. SelectAll and Delete refuse it.
	bool extend;
	const char *error; // null: succeeds with the operation below
	TextEditOperation::Kind kind = SELECT;
	uint64_t first = 0;
	uint64_t second = 0;
	// False when the command succeeds but leaves things as they were, such as Left at the start or
	// a second SelectAll.
	bool changed = false;
	std::string mapText = "\x01"; // "\x01": the state's text
};

// Right from 4 in the Hebrew text steps to the next table entry, 2, and Home goes to the first, 4,
// but Backspace at 2 removes bytes 0 to 2. Left and Right on a selection go to its visual edge
// without a further step. Some refused rows break two rules to pin the order of the checks: the
// carets 0, 1, 2, 2 for "ab" repeat a stop, but four exceed the three that two bytes allow, so the
// size message comes first.
const Case CASES[] = {
    // Movement in visual order.
    {"right", "ab", {0, 1, 2}, {0, 1, 2}, {}, 1, 1, C::Right, false, nullptr, SELECT, 2, 2, true},
    {"right extends", "ab", {0, 1, 2}, {0, 1, 2}, {}, 1, 1, C::Right, true, nullptr, SELECT, 1, 2, true},
    {"home extends back", "ab", {0, 1, 2}, {0, 1, 2}, {}, 1, 2, C::Home, true, nullptr, SELECT, 1, 0, true},
    {"end collapses to the end", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 1, C::End, false, nullptr, SELECT, 2, 2, true},
    {"left collapses", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 2, C::Left, false, nullptr, SELECT, 0, 0, true},
    {"right collapses", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 2, C::Right, false, nullptr, SELECT, 2, 2, true},
    {"right collapses a backward selection", "ab", {0, 1, 2}, {0, 1, 2}, {}, 2, 0, C::Right, false, nullptr, SELECT,
     2, 2, true},
    {"left at the start", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::Left, false, nullptr, SELECT, 0, 0, false},
    {"right at the end", "ab", {0, 1, 2}, {0, 1, 2}, {}, 2, 2, C::Right, false, nullptr, SELECT, 2, 2, false},
    {"right to left follows the visual order", ALEF_BET, {4, 2, 0}, {0, 2, 4}, {}, 4, 4, C::Right, false, nullptr,
     SELECT, 2, 2, true},
    {"right to left home is the logical end", ALEF_BET, {4, 2, 0}, {0, 2, 4}, {}, 0, 0, C::Home, false, nullptr,
     SELECT, 4, 4, true},
    {"select all", "ab", {0, 1, 2}, {0, 1, 2}, {}, 1, 1, C::SelectAll, false, nullptr, SELECT, 0, 2, true},
    {"select all again", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 2, C::SelectAll, false, nullptr, SELECT, 0, 2, false},
    // Words.
    {"word right", "ab cd", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, Offsets{0, 3, 5}, 0, 0, C::WordRight, false,
     nullptr, SELECT, 3, 3, true},
    {"word left", "ab cd", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, Offsets{0, 3, 5}, 4, 4, C::WordLeft, true,
     nullptr, SELECT, 4, 3, true},
    {"word left from a stop", "ab cd", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, Offsets{0, 3, 5}, 3, 3, C::WordLeft,
     false, nullptr, SELECT, 0, 0, true},
    {"word right at the end", "ab cd", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, Offsets{0, 3, 5}, 5, 5, C::WordRight,
     false, nullptr, SELECT, 5, 5, false},
    {"word right without words", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::WordRight, false,
     "Word movement requires explicit word boundaries"},
    // Deletion in logical order.
    {"backspace", "ab", {0, 1, 2}, {0, 1, 2}, {}, 2, 2, C::Backspace, false, nullptr, SPLICE, 1, 2, true},
    {"delete", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::Delete, false, nullptr, SPLICE, 0, 1, true},
    {"delete a selection", "abc", {0, 1, 2, 3}, {0, 1, 2, 3}, {}, 3, 1, C::Delete, false, nullptr, SPLICE, 1, 3, true},
    {"backspace at the start", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::Backspace, false, nullptr, SELECT, 0, 0,
     false},
    {"delete at the end", "ab", {0, 1, 2}, {0, 1, 2}, {}, 2, 2, C::Delete, false, nullptr, SELECT, 2, 2, false},
    {"right to left backspace is logical", ALEF_BET, {4, 2, 0}, {0, 2, 4}, {}, 2, 2, C::Backspace, false, nullptr,
     SPLICE, 0, 2, true},
    {"a combining unit goes whole", E_ACUTE, {0, 3}, {0, 3}, {}, 3, 3, C::Backspace, false, nullptr, SPLICE, 0, 3,
     true},
    {"a caret inside a unit", E_ACUTE, {0, 1, 3}, {0, 3}, {}, 1, 1, C::Backspace, false,
     "Deletion selection splits a supplied deletion unit"},
    // The checks, in their order.
    {"unknown command", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, static_cast<C>(9), false, "Unknown text edit command"},
    {"extended select all", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::SelectAll, true,
     "Selection extension is unsupported for this edit command"},
    {"extended delete", "ab", {0, 1, 2}, {0, 1, 2}, {}, 0, 0, C::Delete, true,
     "Selection extension is unsupported for this edit command"},
    {"text not strict", "a\xC0\x80", {0, 1, 3}, {0, 1, 3}, {}, 0, 0, C::Right, false,
     "Text is not NUL-free scalar UTF-8"},
    {"one byte of another revision", "12.5", {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {}, 0, 0, C::Right, false,
     "Text boundaries belong to another buffer revision", SELECT, 0, 0, false, "12.6"},
    {"no carets", "ab", {}, {0, 2}, {}, 0, 0, C::Right, false, "Missing or oversized text boundary table"},
    {"too many carets", "ab", {0, 1, 2, 2}, {0, 2}, {}, 0, 0, C::Right, false,
     "Missing or oversized text boundary table"},
    {"more deletions than carets", "ab", {0, 2}, {0, 1, 2}, {}, 0, 0, C::Right, false,
     "Missing or oversized text boundary table"},
    {"a caret inside a scalar", "\xC3\xA9", {0, 1, 2}, {0, 2}, {}, 0, 0, C::Right, false,
     "Invalid or duplicate visual caret boundary"},
    {"a caret twice", "abc", {0, 1, 1, 3}, {0, 3}, {}, 0, 0, C::Right, false,
     "Invalid or duplicate visual caret boundary"},
    {"a caret beyond the text", "ab", {0, 2, 3}, {0, 2}, {}, 0, 0, C::Right, false,
     "Invalid or duplicate visual caret boundary"},
    {"no caret at the end", "ab", {0, 1}, {0, 2}, {}, 0, 0, C::Right, false,
     "Text boundary tables omit a logical buffer endpoint"},
    {"deletions skip the start", "ab", {0, 1, 2}, {1, 2}, {}, 0, 0, C::Right, false,
     "Text boundary tables omit a logical buffer endpoint"},
    {"a deletion off the carets", "abc", {0, 2, 3}, {0, 1, 3}, {}, 0, 0, C::Right, false,
     "Invalid or unordered logical deletion boundary"},
    {"deletions out of order", "abc", {0, 1, 2, 3}, {0, 2, 1, 3}, {}, 0, 0, C::Right, false,
     "Invalid or unordered logical deletion boundary"},
    {"a caret off the stops", "abc", {0, 2, 3}, {0, 3}, {}, 1, 1, C::Right, false,
     "Current selection is outside the legal caret boundaries"},
    {"an anchor beyond the text", "ab", {0, 1, 2}, {0, 2}, {}, 5, 1, C::Right, false,
     "Current selection is outside the legal caret boundaries"},
    {"empty words", "ab", {0, 1, 2}, {0, 2}, Offsets{}, 0, 0, C::Right, false,
     "Invalid or incomplete visual word boundary table"},
    {"words short of the last stop", "ab", {0, 1, 2}, {0, 2}, Offsets{0, 1}, 0, 0, C::Right, false,
     "Invalid or incomplete visual word boundary table"},
    {"words out of visual order", "abc", {0, 1, 2, 3}, {0, 3}, Offsets{0, 2, 1, 3}, 0, 0, C::Right, false,
     "Invalid or unordered visual word boundary"},
    {"a word off the stops", "abc", {0, 1, 3}, {0, 3}, Offsets{0, 2, 3}, 0, 0, C::Right, false,
     "Invalid or unordered visual word boundary"},
};

// The rows are independent: state, tables and operation are built anew for each, so rows can be
// added or reordered freely.
TEST(TextEditCommandTest, Table) {
	for (const Case &c : CASES) {
		SCOPED_TRACE(c.name);
		const TextEditState state{c.text, c.anchor, c.caret};
		// The map carries its own copy of the text it was made for, and a single differing byte,
		// as in 12.5 against 12.6, makes it belong to another revision.
		const TextEditBoundaryMap map{c.mapText == "\x01" ? c.text : c.mapText, c.carets, c.deletions, c.words};
		// A sentinel that a refusal must leave as it was.
		TextEditOperation operation{SPLICE, 77, 78, "kept", true};
		const TextEditOperation before = operation;
		// Starts non-empty so that a success must clear it and a refusal must overwrite it.
		std::string error = "stale";
		const bool ok = EvaluateTextEditCommand(state, map, c.command, c.extend, operation, error);
		if (c.error != nullptr) {
			EXPECT_FALSE(ok);
			EXPECT_EQ(error, c.error);
			// Compares the whole operation, so a refusal that had already written one member would
			// show.
			EXPECT_EQ(operation, before);
			// The remaining members of a refused row are only defaults and say nothing about the
			// outcome.
			continue;
		}
		// Ends the whole test at the first row wrongly refused, unlike the checks above, which let
		// later rows run.
		ASSERT_TRUE(ok) << error;
		EXPECT_EQ(error, "");
		// The replacement text is expected to be empty in every row, as these commands select or
		// delete but insert nothing. The sentinel's "kept" must therefore be cleared even when the
		// result is a selection.
		EXPECT_EQ(operation, (TextEditOperation{c.kind, c.first, c.second, std::string(), c.changed}));
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
