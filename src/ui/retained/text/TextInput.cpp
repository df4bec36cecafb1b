/*
 * Checks text input events and builds them from platform input, converting preedit selections from
 * the caller's index unit to UTF-8 byte offsets. The Make functions validate their text before
 * touching the event, so a refusal leaves it unchanged. ValidateTextInputEvent checks a finished
 * event, whoever filled it in. Find separately maps a position to a byte offset through a boundary
 * table.
 */
#include "ui/retained/text/TextInput.h"

#include "ui/retained/document/Validator.h"

namespace velmor::ui {

namespace {

const char *const UTF8_LIMIT = "Text exceeds the UTF-8 transport limit";
const char *const UTF8_FORM = "Text is not NUL-free scalar UTF-8";

// Turns an index counted in the unit into a byte offset of strict text; false when it falls inside a
// scalar (or between the halves of a surrogate pair) or beyond the end.
bool UnitToOffset(std::string_view text, TextIndexUnit unit, uint64_t index, uint64_t &offset) {
	// Index 0 is valid even in empty text, where the loop below would never run.
	if (index == 0) {
		offset = 0;
		return true;
	}
	uint64_t count = 0;
	size_t i = 0;
	while (i < text.size()) {
		const size_t length = Utf8ScalarLength(text, i);
		if (length == 0) {
			return false;
		}
		switch (unit) {
		case TextIndexUnit::Utf8:
			count += length;
			break;
		case TextIndexUnit::Scalar:
			count += 1;
			break;
		case TextIndexUnit::Utf16:
			// A four-byte scalar lies above U+FFFF and takes two UTF-16 units; shorter ones take
			// one.
			count += length == 4 ? 2 : 1;
			break;
		}
		i += length;
		if (count >= index) {
			// Stepping over the index means it pointed inside a scalar. For a lone four-byte
			// scalar, UTF-16 index 1 fails because the count jumps from 0 to 2, while index 2
			// gives offset 4.
			if (count != index) {
				return false;
			}
			offset = i;
			return true;
		}
	}
	return false;
}

bool Fail(std::string &error, const char *text) {
	error = text;
	return false;
}

} // namespace

bool ValidateTextInputUtf8(std::string_view text, std::string &error) {
	// The size decides before any byte is read: a hostile text costs nothing more than its length.
	if (text.size() > TEXT_INPUT_UTF8_LIMIT) {
		return Fail(error, UTF8_LIMIT);
	}
	size_t at = 0;
	if (!Utf8(text, at)) {
		return Fail(error, UTF8_FORM);
	}
	error.clear();
	return true;
}

bool ValidateTextInputEvent(const TextInputEvent &event, std::string &error) {
	if (!ValidateTextInputUtf8(event.text, error)) {
		return false;
	}
	const uint64_t size = event.text.size();
	switch (event.kind) {
	case TextInputEvent::Preedit:
		if (event.selectionStart) {
			const uint64_t start = *event.selectionStart;
			if (start > size) {
				return Fail(error, "Preedit selection start is out of range");
			}
			if (!TextInputScalarBoundary(event.text, start)) {
				return Fail(error, "Preedit selection start splits a Unicode scalar");
			}
			if (event.selectionLength) {
				const uint64_t length = *event.selectionLength;
				// Comparing with the remaining size avoids adding first, so a huge length cannot
				// wrap around; start is already known not to exceed size.
				if (length > size - start) {
					return Fail(error, "Preedit selection length is out of range");
				}
				if (!TextInputScalarBoundary(event.text, start + length)) {
					return Fail(error, "Preedit selection end splits a Unicode scalar");
				}
			}
		} else if (event.selectionLength) {
			return Fail(error, "A preedit selection length requires a known start");
		}
		break;
	case TextInputEvent::Cancellation:
		if (!event.text.empty() || event.selectionStart || event.selectionLength) {
			return Fail(error, "Composition cancellation cannot carry text or selection");
		}
		break;
	case TextInputEvent::Commit:
		if (event.selectionStart || event.selectionLength) {
			return Fail(error, "Committed text cannot carry a preedit selection");
		}
		break;
	default:
		return Fail(error, "Unknown text input kind");
	}
	error.clear();
	return true;
}

// Text and selection are cleared because ValidateTextInputEvent refuses a cancellation that
// carries either.
void MakeTextInputCancel(TextInputEvent &event) {
	event.kind = TextInputEvent::Cancellation;
	event.text.clear();
	event.selectionStart.reset();
	event.selectionLength.reset();
}

bool MakeTextInputCommit(std::string_view text, TextInputEvent &event, std::string &error) {
	if (!ValidateTextInputUtf8(text, error)) {
		return false;
	}
	event.text.assign(text);
	event.kind = TextInputEvent::Commit;
	event.selectionStart.reset();
	event.selectionLength.reset();
	return true;
}

bool MakeTextInputPreedit(std::string_view text, TextIndexUnit unit, int64_t start, int64_t length,
                          TextInputEvent &event, std::string &error) {
	// UnitToOffset has no case for other values and would count nothing, so they are refused up
	// front.
	if (static_cast<uint32_t>(unit) > 2) {
		return Fail(error, "Unknown preedit index unit");
	}
	if (!ValidateTextInputUtf8(text, error)) {
		return false;
	}
	// -1 means unknown. A known start may have an unknown length, as in (3, -1), but (-1, 2) is
	// refused because a length needs a start.
	if (start < -1 || length < -1 || (start == -1 && length != -1)) {
		return Fail(error, "Invalid or incoherent unknown preedit selection");
	}
	std::optional<uint64_t> byteStart;
	std::optional<uint64_t> byteLength;
	if (start != -1) {
		const uint64_t size = text.size();
		const uint64_t unitStart = static_cast<uint64_t>(start);
		// No unit counts more than one per byte, so an index above the byte size cannot be valid
		// in any of them. With the same test on the length, the sum of both stays within size.
		if (unitStart > size) {
			return Fail(error, "Preedit selection exceeds the source text");
		}
		uint64_t startOffset = 0;
		if (!UnitToOffset(text, unit, unitStart, startOffset)) {
			return Fail(error, "Preedit start is not an in-range scalar boundary");
		}
		byteStart = startOffset;
		if (length != -1) {
			const uint64_t unitLength = static_cast<uint64_t>(length);
			if (unitLength > size - unitStart) {
				return Fail(error, "Preedit selection exceeds the source text");
			}
			uint64_t endOffset = 0;
			if (!UnitToOffset(text, unit, unitStart + unitLength, endOffset)) {
				return Fail(error, "Preedit end is not an in-range scalar boundary");
			}
			// Both ends are converted separately and then subtracted. For a two-byte scalar
			// followed by a four-byte one, UTF-16 start 1 and length 2 become offsets 2 and 6, so
			// the byte length is 4.
			byteLength = endOffset - startOffset;
		}
	}
	event.text.assign(text);
	event.kind = TextInputEvent::Preedit;
	event.selectionStart = byteStart;
	event.selectionLength = byteLength;
	error.clear();
	return true;
}

// Needs boundaries sorted by ascending acp; with duplicates the first one wins. Only exact matches
// count: among acp values 0, 2 and 5, position 2 is found, while 3 stops at the entry for 5 and
// returns false with offset untouched.
bool Find(const std::vector<NativeTextBoundary> &boundaries, uint32_t position, uint64_t &offset) {
	// Lower bound: the first entry whose ACP is not below position.
	size_t first = 0;
	size_t count = boundaries.size();
	while (count > 0) {
		const size_t half = count / 2;
		if (boundaries[first + half].acp < position) {
			first += half + 1;
			count -= half + 1;
		} else {
			count = half;
		}
	}
	if (first == boundaries.size() || boundaries[first].acp != position) {
		return false;
	}
	offset = boundaries[first].byte;
	return true;
}

} // namespace velmor::ui
