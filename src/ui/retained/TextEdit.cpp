/*
 * Turns one edit command into a selection change or a splice, after a chain of checks in which
 * later steps index with offsets that earlier ones have proved. The check of the caret table also
 * fills an inverse table from byte offset to visual index. Movement then works on visual indices
 * and converts back to bytes, while deletion searches the logical boundaries directly.
 */
#include "ui/retained/TextEdit.h"

#include <algorithm>

#include "ui/retained/text/TextInput.h"

namespace velmor::ui {

namespace {

bool Refuse(std::string &error, const char *text) {
	error = text;
	return false;
}

// Relies on the movements being numbered first: WordRight is 5, so SelectAll at 6 already falls
// outside.
bool MovementCommand(TextEditCommand command) {
	return static_cast<uint32_t>(command) <= static_cast<uint32_t>(TextEditCommand::WordRight);
}

} // namespace

bool EvaluateTextEditCommand(const TextEditState &state, const TextEditBoundaryMap &map, TextEditCommand command,
                             bool extend, TextEditOperation &operation, std::string &error) {
	// 1.
	if (static_cast<uint32_t>(command) > static_cast<uint32_t>(TextEditCommand::Delete)) {
		return Refuse(error, "Unknown text edit command");
	}
	if (extend && !MovementCommand(command)) {
		return Refuse(error, "Selection extension is unsupported for this edit command");
	}
	// 2. The text is bounded here, so the index table below is too.
	if (!ValidateTextInputUtf8(state.text, error)) {
		return false;
	}
	const std::string &text = state.text;
	const uint64_t size = text.size();
	// 3.
	if (map.text != text) {
		return Refuse(error, "Text boundaries belong to another buffer revision");
	}
	// 4.
	if (map.carets.empty() || map.carets.size() > size + 1 || map.deletions.empty() ||
	    map.deletions.size() > map.carets.size()) {
		// A text of 4 bytes has only the offsets 0 to 4, so a sixth caret would have to be a
		// duplicate. Deletion boundaries are a subset of the carets, hence their limit.
		return Refuse(error, "Missing or oversized text boundary table");
	}
	// 5. Each offset's visual index, -1 for an offset that is no caret stop.
	std::vector<int64_t> visual(size + 1, -1);
	for (size_t i = 0; i < map.carets.size(); i++) {
		const uint64_t stop = map.carets[i];
		// The boundary test comes first, so an offset it refuses is never used as an index. An
		// entry already filled means a repeated stop: carets 0, 2, 2 fail at the second 2.
		if (!TextInputScalarBoundary(text, stop) || visual[stop] >= 0) {
			return Refuse(error, "Invalid or duplicate visual caret boundary");
		}
		visual[stop] = static_cast<int64_t>(i);
	}
	// 6.
	if (visual[0] < 0 || visual[size] < 0 || map.deletions.front() != 0 || map.deletions.back() != size) {
		return Refuse(error, "Text boundary tables omit a logical buffer endpoint");
	}
	// 7.
	for (size_t i = 0; i < map.deletions.size(); i++) {
		const uint64_t boundary = map.deletions[i];
		// Strictly rising order is what the binary searches for Backspace and Delete depend on.
		if (!TextInputScalarBoundary(text, boundary) || visual[boundary] < 0 ||
		    (i > 0 && boundary <= map.deletions[i - 1])) {
			return Refuse(error, "Invalid or unordered logical deletion boundary");
		}
	}
	// 8.
	const auto legal = [&](uint64_t offset) { return TextInputScalarBoundary(text, offset) && visual[offset] >= 0; };
	if (!legal(state.anchor) || !legal(state.caret)) {
		return Refuse(error, "Current selection is outside the legal caret boundaries");
	}
	// 9.
	if (map.words.has_value()) {
		const std::vector<uint64_t> &words = *map.words;
		// Words must span the visual ends, which need not be byte 0 and the text's size: carets 4,
		// 2, 0 require words that start at 4 and end at 0.
		if (words.empty() || words.size() > map.carets.size() || words.front() != map.carets.front() ||
		    words.back() != map.carets.back()) {
			return Refuse(error, "Invalid or incomplete visual word boundary table");
		}
		for (size_t i = 0; i < words.size(); i++) {
			if (!legal(words[i]) || (i > 0 && visual[words[i]] <= visual[words[i - 1]])) {
				return Refuse(error, "Invalid or unordered visual word boundary");
			}
		}
	} else if (command == TextEditCommand::WordLeft || command == TextEditCommand::WordRight) {
		// From here on a word movement has a table to read.
		return Refuse(error, "Word movement requires explicit word boundaries");
	}

	// Starts as the current selection, unchanged. A command with nothing to do, such as Backspace
	// at offset 0, therefore succeeds with changed false.
	TextEditOperation result;
	result.first = state.anchor;
	result.second = state.caret;
	if (command == TextEditCommand::SelectAll) {
		result.first = 0;
		result.second = size;
		result.changed = state.anchor != 0 || state.caret != size;
	} else if (MovementCommand(command)) {
		const int64_t n = static_cast<int64_t>(map.carets.size());
		const int64_t c = visual[state.caret];
		const int64_t a = visual[state.anchor];
		const bool forward = command == TextEditCommand::Right || command == TextEditCommand::WordRight;
		// Home and End skip the collapse and go straight to the visual edge. With carets 0, 1, 2,
		// 3, anchor 1 and caret 3, Left gives 1, Right gives 3 and Home gives 0.
		if (command != TextEditCommand::Home && command != TextEditCommand::End && state.anchor != state.caret &&
		    !extend) {
			// A selection collapses on its end in the direction of travel; nothing else moves.
			const uint64_t end = map.carets[forward ? std::max(a, c) : std::min(a, c)];
			result.first = end;
			result.second = end;
		} else {
			int64_t target = c;
			switch (command) {
			case TextEditCommand::Home:
				target = 0;
				break;
			case TextEditCommand::End:
				target = n - 1;
				break;
			case TextEditCommand::Right:
				target = c + 1 < n ? c + 1 : c;
				break;
			case TextEditCommand::Left:
				target = c > 0 ? c - 1 : c;
				break;
			case TextEditCommand::WordRight:
				// The stops rise visually, so the first one past the caret is the nearest: with
				// stops at indices 0, 3 and 7 and the caret at 5, the target is 7.
				for (const uint64_t word : *map.words) {
					if (visual[word] > c) {
						target = visual[word];
						break;
					}
				}
				break;
			case TextEditCommand::WordLeft:
				// Runs on without a break so that the last stop before the caret wins: 3 in the
				// same example.
				for (const uint64_t word : *map.words) {
					if (visual[word] < c) {
						target = visual[word];
					}
				}
				break;
			default:
				break;
			}
			result.second = map.carets[target];
			result.first = extend ? state.anchor : result.second;
		}
		result.changed = result.first != state.anchor || result.second != state.caret;
	} else {
		const uint64_t low = std::min(state.anchor, state.caret);
		const uint64_t high = std::max(state.anchor, state.caret);
		const auto deletion = [&](uint64_t offset) {
			return std::binary_search(map.deletions.begin(), map.deletions.end(), offset);
		};
		// This holds for a bare caret too. With deletions 0 and 2, a caret at 1 is refused for
		// both Backspace and Delete.
		if (!deletion(low) || !deletion(high)) {
			return Refuse(error, "Deletion selection splits a supplied deletion unit");
		}
		if (low != high) {
			result = {TextEditOperation::Splice, low, high, std::string(), true};
		} else if (command == TextEditCommand::Backspace) {
			// The caret is known to be in the table, so this finds its own entry and the one
			// before it starts the unit. With deletions 0, 3, 5 and the caret at 3, bytes 0 to 3
			// go.
			const auto next = std::lower_bound(map.deletions.begin(), map.deletions.end(), low);
			if (next != map.deletions.begin()) {
				result = {TextEditOperation::Splice, *(next - 1), low, std::string(), true};
			}
		} else {
			// Finds the entry after the caret's own: in the same example bytes 3 to 5 go. At the
			// end of the text there is none and the result stays unchanged.
			const auto next = std::upper_bound(map.deletions.begin(), map.deletions.end(), low);
			if (next != map.deletions.end()) {
				result = {TextEditOperation::Splice, low, *next, std::string(), true};
			}
		}
	}
	operation = std::move(result);
	error.clear();
	return true;
}

} // namespace velmor::ui
