#pragma once

// Caret movement, selection and deletion over boundary tables the caller supplies for the exact text
// being edited: the caret stops in visual order, the logical deletion boundaries and, optionally, the
// word stops. Nothing here guesses where a character, cluster or word begins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

// Movements (0-5) may extend the selection; the others may not. The numbers are the commands'.
enum class TextEditCommand : uint32_t {
	Left = 0,
	Right = 1,
	Home = 2,
	End = 3,
	WordLeft = 4,
	WordRight = 5,
	SelectAll = 6,
	Backspace = 7,
	Delete = 8,
};

// The caret and deletion boundaries of one text, with optional word boundaries; byte offsets.
struct TextEditBoundaryMap {
	std::string text;
	std::vector<uint64_t> carets;    // visual order, left to right
	std::vector<uint64_t> deletions; // ascending logical order
	std::optional<std::vector<uint64_t>> words; // visual order
};

// What a command does to the buffer: a selection change (anchor first, caret second) or the
// replacement of the bytes first..second with text.
struct TextEditOperation {
	enum Kind : uint32_t { Select = 0, Splice = 1 };

	Kind kind = Select;
	uint64_t first = 0;
	uint64_t second = 0;
	std::string text; // always empty from these commands: deletions only remove
	bool changed = false;

	bool operator==(const TextEditOperation &) const = default;
};

// Checks the tables against the text and the selection, then computes the command's operation
// without changing anything. On failure the operation is left as it was and the error says why;
// on success the error is emptied.
bool EvaluateTextEditCommand(const TextEditState &state, const TextEditBoundaryMap &map, TextEditCommand command,
                             bool extend, TextEditOperation &operation, std::string &error);

} // namespace velmor::ui
