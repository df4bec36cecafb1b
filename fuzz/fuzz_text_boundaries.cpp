// Edit commands over boundary tables built from the input. The first byte picks the command, the
// extension and how the tables are made: from raw offsets over raw text, or as a layout would make
// them for a text of whole characters, then perhaps damaged in one place. Any refusal must leave the
// operation as it was; any answer must stay inside the text, on its caret stops or deletion
// boundaries; tables made as a layout makes them must be taken.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzBytes.h"
#include "ui/retained/TextEdit.h"
#include "ui/retained/text/TextInput.h"

namespace {

struct Reader : FuzzBytes {
	// Mostly an offset near the text, now and then one far past it.
	uint64_t Offset(uint64_t around) {
		const uint8_t b = Byte();
		if (b == 0xFF) {
			return ~uint64_t(0) - Byte();
		}
		return b % (around + 2);
	}
	std::vector<uint64_t> Offsets(uint64_t around) {
		std::vector<uint64_t> out(Byte() % 40);
		for (uint64_t &offset : out) {
			offset = Offset(around);
		}
		return out;
	}
};

// Characters of one to four bytes, and a combining accent that a layout would keep with its base.
const char *const PIECES[] = {"a", "b", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xCC\x81", "\xD7\x90"};

bool Contains(const std::vector<uint64_t> &list, uint64_t offset) {
	return std::find(list.begin(), list.end(), offset) != list.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace velmor::ui;
	Reader in{{data, size}};
	const uint8_t flags = in.Byte();
	const uint8_t pick = in.Byte();
	// Now and then a value past the last command.
	const TextEditCommand command = static_cast<TextEditCommand>(pick >= 0xF0 ? pick : pick % 9);
	const bool extend = (flags & 1) != 0;
	const bool laidOut = (flags & 2) != 0;

	TextEditState state;
	TextEditBoundaryMap map;
	if (!laidOut) {
		const size_t length = in.Byte() % 48;
		for (size_t i = 0; i < length && in.Left() > 0; ++i) {
			state.text.push_back(static_cast<char>(in.Byte()));
		}
		map.text = state.text;
		if (flags & 4) {
			map.text.push_back('x');
		}
		const uint64_t around = state.text.size();
		map.carets = in.Offsets(around);
		map.deletions = in.Offsets(around);
		if (flags & 8) {
			map.words = in.Offsets(around);
		}
		state.anchor = in.Offset(around);
		state.caret = in.Offset(around);
	} else {
		const size_t count = in.Byte() % 24;
		std::vector<uint64_t> boundaries{0};
		for (size_t i = 0; i < count; ++i) {
			state.text += PIECES[in.Byte() % (sizeof(PIECES) / sizeof(PIECES[0]))];
			boundaries.push_back(state.text.size());
		}
		map.text = state.text;
		// Caret stops: both ends and any inner boundary the input keeps, shuffled into a visual order
		// that keeps 0 and the end where a layout might put them.
		std::vector<uint64_t> stops;
		for (const uint64_t boundary : boundaries) {
			if (boundary == 0 || boundary == state.text.size() || (in.Byte() & 1) != 0) {
				if (std::find(stops.begin(), stops.end(), boundary) == stops.end()) {
					stops.push_back(boundary);
				}
			}
		}
		for (size_t i = stops.size(); i > 1; --i) {
			std::swap(stops[i - 1], stops[in.Byte() % i]);
		}
		map.carets = stops;
		std::vector<uint64_t> logical = stops;
		std::sort(logical.begin(), logical.end());
		for (const uint64_t stop : logical) {
			if (stop == 0 || stop == state.text.size() || (in.Byte() & 1) != 0) {
				map.deletions.push_back(stop);
			}
		}
		if (flags & 8) {
			std::vector<uint64_t> words;
			for (size_t i = 0; i < stops.size(); ++i) {
				if (i == 0 || i + 1 == stops.size() || (in.Byte() & 1) != 0) {
					words.push_back(stops[i]);
				}
			}
			map.words = words;
		}
		state.anchor = stops[in.Byte() % stops.size()];
		state.caret = stops[in.Byte() % stops.size()];
		// One damage at most: a changed byte of the map's text, a stop repeated or moved.
		switch ((flags >> 4) & 7) {
		case 1:
			if (!map.text.empty()) {
				map.text[in.Byte() % map.text.size()] ^= static_cast<char>(1 + in.Byte() % 0x7F);
			}
			break;
		case 2:
			map.carets.push_back(map.carets[in.Byte() % map.carets.size()]);
			break;
		case 3:
			map.carets[in.Byte() % map.carets.size()] = in.Offset(state.text.size());
			break;
		case 4:
			map.deletions[in.Byte() % map.deletions.size()] = in.Offset(state.text.size());
			break;
		case 5:
			if (map.words && !map.words->empty()) {
				(*map.words)[in.Byte() % map.words->size()] = in.Offset(state.text.size());
			}
			break;
		case 6:
			state.caret = in.Offset(state.text.size());
			break;
		default:
			break;
		}
	}
	const bool damaged = !laidOut || ((flags >> 4) & 7) != 0;

	const TextEditOperation sentinel{TextEditOperation::Splice, 77, 78, "kept", true};
	TextEditOperation operation = sentinel;
	std::string error = "stale";
	const bool ok = EvaluateTextEditCommand(state, map, command, extend, operation, error);
	if (!ok) {
		if (operation != sentinel || error.empty() || error == "stale") {
			std::abort();
		}
		// Undamaged tables are refused only for what no table could make legal.
		const bool movement = static_cast<uint32_t>(command) <= static_cast<uint32_t>(TextEditCommand::WordRight);
		if (!damaged && static_cast<uint32_t>(command) <= static_cast<uint32_t>(TextEditCommand::Delete) &&
		    (movement || !extend) && error != "Deletion selection splits a supplied deletion unit" &&
		    error != "Word movement requires explicit word boundaries") {
			std::abort();
		}
		return 0;
	}
	const uint64_t length = state.text.size();
	if (!error.empty() || !operation.text.empty() || operation.first > length || operation.second > length ||
	    !TextInputScalarBoundary(state.text, operation.first) || !TextInputScalarBoundary(state.text, operation.second)) {
		std::abort();
	}
	if (operation.kind == TextEditOperation::Select) {
		const bool moved = operation.first != state.anchor || operation.second != state.caret;
		if (!Contains(map.carets, operation.first) || !Contains(map.carets, operation.second) ||
		    operation.changed != moved || (extend && operation.first != state.anchor)) {
			std::abort();
		}
	} else {
		if (operation.kind != TextEditOperation::Splice || operation.first >= operation.second || !operation.changed ||
		    (command != TextEditCommand::Backspace && command != TextEditCommand::Delete) ||
		    !Contains(map.deletions, operation.first) || !Contains(map.deletions, operation.second)) {
			std::abort();
		}
	}
	return 0;
}
