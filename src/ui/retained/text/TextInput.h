#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text as the retained UI accepts it: strict scalar UTF-8 of at most 65,536 bytes without NUL, and
// the typed, composed and cancelled text events built from it. Every function is pure; a failure
// leaves its out event untouched and says why in the error text, success empties it.
namespace velmor::ui {

// The largest text in bytes any text event may carry.
constexpr size_t TEXT_INPUT_UTF8_LIMIT = 65536;

enum class TextIndexUnit : uint32_t {
	Utf8 = 0,   // bytes
	Scalar = 1, // Unicode scalar values
	Utf16 = 2,  // UTF-16 code units: a scalar above U+FFFF counts 2
};

// A committed text carries no selection; a preedit may carry a start alone or a start and a length
// (in bytes); a cancellation carries neither text nor selection. The kind is kept as a plain number
// so that an event from elsewhere with an unknown kind can be refused.
struct TextInputEvent {
	enum Kind : int { Commit = 0, Preedit = 1, Cancellation = 2 };

	int kind = Commit;
	std::string text;
	std::optional<uint64_t> selectionStart;
	std::optional<uint64_t> selectionLength;

	bool operator==(const TextInputEvent &) const = default;
};

bool ValidateTextInputUtf8(std::string_view text, std::string &error);
bool ValidateTextInputEvent(const TextInputEvent &event, std::string &error);
void MakeTextInputCancel(TextInputEvent &event);
bool MakeTextInputCommit(std::string_view text, TextInputEvent &event, std::string &error);
// start and length are counted in unit; -1 means unknown.
bool MakeTextInputPreedit(std::string_view text, TextIndexUnit unit, int64_t start, int64_t length,
                          TextInputEvent &event, std::string &error);

// The offset is a scalar boundary of the text: its end, or a byte that is not a continuation byte.
inline bool TextInputScalarBoundary(std::string_view text, uint64_t offset) {
	if (offset > text.size()) {
		return false;
	}
	return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// One scalar boundary of a UTF-8 text: its byte offset and the same position in UTF-16 code units
// (its ACP). A text's boundary list runs from 0/0 to the text's length, both fields rising strictly.
struct NativeTextBoundary {
	uint64_t byte = 0;
	uint32_t acp = 0;

	bool operator==(const NativeTextBoundary &) const = default;
};

// The byte offset of the boundary at ACP position in a list sorted by ACP: true only when an entry
// has exactly that ACP (the first such entry); otherwise false with offset untouched, as for a
// position between the halves of a surrogate pair or past the end.
bool Find(const std::vector<NativeTextBoundary> &boundaries, uint32_t position, uint64_t &offset);

} // namespace velmor::ui
