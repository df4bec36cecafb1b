/*
 * Checks, edits and rewinds one field's text. Edits of the text meet in ReplaceAt, which refuses
 * or normalises the new bytes, pushes the previous whole state onto the undo list and ends any
 * composition. Apply feeds input events into that path, or parks a preedit beside the text without
 * storing it. Undo and Redo move whole states between two lists through Step. historyBytes must
 * follow each change of those lists, because TrimHistory relies on it to bound memory.
 */
#include "ui/retained/text/TextEditBuffer.h"

#include <algorithm>

namespace velmor::ui {

namespace {

bool Fail(std::string &error, const char *text) {
	error = text;
	return false;
}

const char *const SELECTION_RESTORED = "Restored text selection splits a scalar or exceeds the buffer";

bool Boundaries(std::string_view text, uint64_t anchor, uint64_t caret) {
	return TextInputScalarBoundary(text, anchor) && TextInputScalarBoundary(text, caret);
}

// A restored state must be storable text with its selection on scalar boundaries.
bool RestoredState(const TextEditState &state, const TextEditPolicy &policy, std::string &error) {
	if (!TextEditFieldText(state.text, policy, error)) {
		return false;
	}
	// The offsets are checked against the text of the same entry, since undo later makes text and
	// selection current together.
	if (!Boundaries(state.text, state.anchor, state.caret)) {
		return Fail(error, SELECTION_RESTORED);
	}
	return true;
}

} // namespace

bool TextEditPolicyValid(const TextEditPolicy &policy) {
	// Tabs are accepted only together with multiline, so a single-line policy that allows them is
	// invalid.
	return policy.maxBytes >= 1 && policy.maxBytes <= TEXT_EDIT_MAX_BYTES && (!policy.allowTab || policy.multiline);
}

bool TextEditFieldText(std::string_view text, const TextEditPolicy &policy, std::string &error) {
	if (!ValidateTextInputUtf8(text, error)) {
		return false;
	}
	if (text.size() > policy.maxBytes) {
		return Fail(error, "Text exceeds the field limit");
	}
	for (size_t i = 0; i < text.size(); ++i) {
		// The unsigned cast matters: where char is signed, the bytes of a multi-byte scalar would
		// be negative, fall below 0x20 and be refused as control characters.
		const auto byte = static_cast<unsigned char>(text[i]);
		if (byte < 0x20 || byte == 0x7F) {
			if ((byte == '\n' && policy.multiline) || (byte == '\t' && policy.allowTab)) {
				continue;
			}
			return Fail(error, "Text contains a disallowed field control character");
		}
		if (policy.multiline) {
			continue;
		}
		// U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The text is strict, so the
		// lead byte is enough to know the continuation bytes are there.
		const bool nel = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) == 0x85;
		const bool separator = byte == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
		                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
		                        static_cast<unsigned char>(text[i + 2]) == 0xA9);
		if (nel || separator) {
			return Fail(error, "Single-line text contains a Unicode line separator");
		}
	}
	error.clear();
	return true;
}

TextEditBuffer::TextEditBuffer(TextEditBuffer &&other) noexcept
    : policy(other.policy), state(std::move(other.state)), composition(std::move(other.composition)),
      history(std::move(other.history)), historyBytes(other.historyBytes) {
	// Moving the lists out does not reset the copied number historyBytes, so the source has to be
	// cleared explicitly to keep sum and lists in agreement.
	other.Clear();
}

TextEditBuffer &TextEditBuffer::operator=(TextEditBuffer &&other) noexcept {
	// Without this test a self-move would end in Clear and wipe the buffer.
	if (this != &other) {
		policy = other.policy;
		state = std::move(other.state);
		composition = std::move(other.composition);
		history = std::move(other.history);
		historyBytes = other.historyBytes;
		other.Clear();
	}
	return *this;
}

void TextEditBuffer::Clear() {
	policy = TextEditPolicy();
	state = TextEditState();
	composition.reset();
	history = TextEditHistory();
	historyBytes = 0;
}

// Starts a fresh field with the caret at the end and no undo past this point. Unlike ReplaceAt it
// does not normalise line endings, so a carriage return is refused even in a multi-line field.
bool TextEditBuffer::Reset(std::string_view text, const TextEditPolicy &newPolicy, std::string &error) {
	if (!TextEditPolicyValid(newPolicy)) {
		return Fail(error, "Invalid text field policy");
	}
	if (!TextEditFieldText(text, newPolicy, error)) {
		return false;
	}
	policy = newPolicy;
	state.text.assign(text);
	state.anchor = state.caret = state.text.size();
	history = {};
	historyBytes = 0;
	composition.reset();
	error.clear();
	return true;
}

bool TextEditBuffer::SetSelection(uint64_t anchor, uint64_t caret, std::string &error) {
	// The composition is shown over the current selection, and Apply measured its size against
	// that selection, so the selection must stay put until the composition ends.
	if (composition) {
		return Fail(error, "Cancel composition before changing the selection");
	}
	if (!Boundaries(state.text, anchor, caret)) {
		return Fail(error, "Selection splits a scalar or exceeds the buffer");
	}
	state.anchor = anchor;
	state.caret = caret;
	error.clear();
	return true;
}

void TextEditBuffer::CancelComposition() {
	composition.reset();
}

std::string TextEditBuffer::PresentedText() const {
	if (!composition) {
		return state.text;
	}
	// The anchor may lie after the caret, so the range is ordered first. With text "hello", anchor
	// 4, caret 1 and composition "XY", lo is 1, hi is 4 and the result is "hXYo".
	const uint64_t lo = std::min(state.anchor, state.caret);
	const uint64_t hi = std::max(state.anchor, state.caret);
	std::string shown;
	shown.reserve(state.text.size() - (hi - lo) + composition->text.size());
	shown.append(state.text, 0, lo);
	shown.append(composition->text);
	shown.append(state.text, hi);
	return shown;
}

bool TextEditBuffer::ReplaceRange(uint64_t start, uint64_t end, std::string_view replacement, std::string &error) {
	return ReplaceAt(start, end, replacement, false, error);
}

bool TextEditBuffer::ReplaceSelection(std::string_view replacement, std::string &error) {
	return Replace(replacement, false, error);
}

bool TextEditBuffer::Replace(std::string_view replacement, bool allowWhileComposing, std::string &error) {
	return ReplaceAt(state.anchor, state.caret, replacement, allowWhileComposing, error);
}

// Replaces the bytes between start and end, given in either order, and leaves the caret after the
// inserted text. Putting "X" over 2 to 4 in "abcdef" gives "abXef" with the caret at 3. Everything
// that can refuse runs before the first member changes.
bool TextEditBuffer::ReplaceAt(uint64_t start, uint64_t end, std::string_view replacement, bool allowWhileComposing,
                               std::string &error) {
	if (composition && !allowWhileComposing) {
		return Fail(error, "Cancel composition before editing the buffer");
	}
	if (!Boundaries(state.text, start, end)) {
		return Fail(error, "Replacement range splits a scalar or exceeds the buffer");
	}
	const uint64_t lo = std::min(start, end);
	const uint64_t hi = std::max(start, end);
	if (!ValidateTextInputUtf8(replacement, error)) {
		return false;
	}
	// A multi-line field stores line feeds only: CR LF and a lone CR both become one LF. A single-line
	// field keeps the CR, which the field rules then refuse.
	std::string normalised;
	normalised.reserve(replacement.size());
	for (size_t i = 0; i < replacement.size(); ++i) {
		if (policy.multiline && replacement[i] == '\r') {
			normalised.push_back('\n');
			if (i + 1 < replacement.size() && replacement[i + 1] == '\n') {
				++i;
			}
			continue;
		}
		normalised.push_back(replacement[i]);
	}
	// The rules are applied to the normalised text, because the raw replacement may still hold
	// carriage returns that a multi-line field would refuse.
	if (!TextEditFieldText(normalised, policy, error)) {
		return false;
	}
	// The replaced bytes are given back before the new ones count: with a limit of 10, a full
	// field with 4 bytes selected takes 4 new bytes but not 5.
	if (state.text.size() - (hi - lo) + normalised.size() > policy.maxBytes) {
		return Fail(error, "Replacement exceeds the field limit");
	}
	std::string next;
	next.reserve(state.text.size() - (hi - lo) + normalised.size());
	next.append(state.text, 0, lo);
	next.append(normalised);
	next.append(state.text, hi);
	// An edit that leaves the text identical records no undo step and keeps the redo list, though
	// it still moves the caret and ends the composition.
	if (next != state.text) {
		history.undo.push_back(state);
		historyBytes += state.text.size();
		// A real edit makes the redo states unreachable, and their bytes must leave the sum before
		// the list is cleared.
		for (const TextEditState &entry : history.redo) {
			historyBytes -= entry.text.size();
		}
		history.redo.clear();
	}
	state.text = std::move(next);
	state.anchor = state.caret = lo + normalised.size();
	composition.reset();
	TrimHistory();
	error.clear();
	return true;
}

bool TextEditBuffer::Apply(const TextInputEvent &event, std::string &error) {
	if (!ValidateTextInputEvent(event, error)) {
		return false;
	}
	// A commit normally arrives while its own preedit is still shown, so it may replace during
	// composition. If it is refused, the composition stays.
	if (event.kind == TextInputEvent::Commit && !event.text.empty()) {
		return Replace(event.text, true, error);
	}
	if (event.kind == TextInputEvent::Preedit && !event.text.empty()) {
		if (!TextEditFieldText(event.text, policy, error)) {
			return false;
		}
		// The preedit would take the place of the selection, so selected bytes do not count. This
		// keeps PresentedText within maxBytes.
		const uint64_t selected = std::max(state.anchor, state.caret) - std::min(state.anchor, state.caret);
		if (state.text.size() - selected + event.text.size() > policy.maxBytes) {
			return Fail(error, "Composition exceeds the field limit");
		}
		composition = event;
		error.clear();
		return true;
	}
	// Reached by a cancellation and by an empty preedit or commit: the composition goes, while
	// text, selection and history stay as they were.
	composition.reset();
	error.clear();
	return true;
}

bool TextEditBuffer::Undo(std::string &error) {
	return Step(history.undo, history.redo, "Cancel composition before undo", "No text edit to undo", error);
}

bool TextEditBuffer::Redo(std::string &error) {
	return Step(history.redo, history.undo, "Cancel composition before redo", "No text edit to redo", error);
}

// The current state goes to the other list and the newest entry of from becomes current.
bool TextEditBuffer::Step(std::vector<TextEditState> &from, std::vector<TextEditState> &to, const char *composing,
                          const char *empty, std::string &error) {
	if (composition) {
		return Fail(error, composing);
	}
	if (from.empty()) {
		return Fail(error, empty);
	}
	// The current state enters the history and the newest entry leaves it, so the sum changes by
	// the difference: going from a 5-byte text to a 3-byte one adds 2. Both sizes must be read
	// before the moves below empty the strings.
	historyBytes += state.text.size();
	historyBytes -= from.back().text.size();
	to.push_back(std::move(state));
	state = std::move(from.back());
	from.pop_back();
	// The number of entries is unchanged by a step, but the byte sum can grow past its bound when
	// the state put away is longer than the one taken.
	TrimHistory();
	error.clear();
	return true;
}

// Drops the oldest undo entries, then the farthest redo entries, until both bounds hold, but never the
// last entry of either list.
void TextEditBuffer::TrimHistory() {
	while (history.undo.size() + history.redo.size() > TEXT_EDIT_HISTORY_ENTRIES ||
	       historyBytes > TEXT_EDIT_HISTORY_BYTES) {
		std::vector<TextEditState> *list = nullptr;
		if (history.undo.size() >= 2) {
			list = &history.undo;
		} else if (history.redo.size() >= 2) {
			list = &history.redo;
		} else {
			// With at most one entry in each list nothing more may be dropped, so the loop has to
			// stop here even if the byte bound is still exceeded.
			return;
		}
		historyBytes -= list->front().text.size();
		list->erase(list->begin());
	}
}

bool TextEditBuffer::RestoreHistory(const TextEditState &restoredState, const TextEditHistory &restored,
                                    const TextEditPolicy &newPolicy, std::string &error) {
	if (!TextEditPolicyValid(newPolicy)) {
		return Fail(error, "Invalid text field policy");
	}
	if (restored.undo.size() > TEXT_EDIT_HISTORY_ENTRIES ||
	    restored.undo.size() + restored.redo.size() > TEXT_EDIT_HISTORY_ENTRIES) {
		return Fail(error, "Restored text history exceeds the entry limit");
	}
	if (!RestoredState(restoredState, newPolicy, error)) {
		return false;
	}
	uint64_t bytes = 0;
	for (const std::vector<TextEditState> *list : {&restored.undo, &restored.redo}) {
		for (const TextEditState &entry : *list) {
			// Each entry must satisfy the new policy, otherwise a later undo could bring back text
			// the field does not accept.
			if (!RestoredState(entry, newPolicy, error)) {
				return false;
			}
			bytes += entry.text.size();
			if (bytes > TEXT_EDIT_HISTORY_BYTES) {
				return Fail(error, "Restored text history exceeds the byte limit");
			}
		}
	}
	// All checks are done and the byte sum was counted afresh from the entries, so the members can
	// now be replaced together.
	policy = newPolicy;
	state = restoredState;
	history = restored;
	historyBytes = bytes;
	composition.reset();
	error.clear();
	return true;
}

} // namespace velmor::ui
