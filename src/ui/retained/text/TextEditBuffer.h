#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"

// The model behind an editable text: one strict UTF-8 text under a field policy, a selection of two
// byte offsets, an optional IME composition shown over the selection without touching the text, and
// a bounded undo/redo history of whole states. Every operation checks its input completely before it
// changes anything; a refusal leaves the buffer exactly as it was and says why in the error text,
// success empties it.
namespace velmor::ui {

// The history's bounds (the largest field, TEXT_EDIT_MAX_BYTES, is beside the policy).
constexpr size_t TEXT_EDIT_HISTORY_ENTRIES = 64;
constexpr uint64_t TEXT_EDIT_HISTORY_BYTES = 1048576;

bool TextEditPolicyValid(const TextEditPolicy &policy);
// Whether text may be stored under the policy: strict UTF-8, within maxBytes, no control bytes but
// a line feed in multi-line fields and a tab where allowed, no Unicode line separators on one line.
bool TextEditFieldText(std::string_view text, const TextEditPolicy &policy, std::string &error);

class TextEditBuffer {
public:
	TextEditBuffer() = default;
	TextEditBuffer(const TextEditBuffer &) = default;
	TextEditBuffer &operator=(const TextEditBuffer &) = default;
	// A moved-from buffer is left empty, with a history sum that matches its (empty) history.
	TextEditBuffer(TextEditBuffer &&other) noexcept;
	TextEditBuffer &operator=(TextEditBuffer &&other) noexcept;
	~TextEditBuffer() = default;

	bool Reset(std::string_view text, const TextEditPolicy &policy, std::string &error);
	bool SetSelection(uint64_t anchor, uint64_t caret, std::string &error);
	void CancelComposition();
	// The text as shown: the composition in place of the selection while composing.
	std::string PresentedText() const;
	bool ReplaceRange(uint64_t start, uint64_t end, std::string_view replacement, std::string &error);
	bool ReplaceSelection(std::string_view replacement, std::string &error);
	bool Replace(std::string_view replacement, bool allowWhileComposing, std::string &error);
	bool Apply(const TextInputEvent &event, std::string &error);
	bool Undo(std::string &error);
	bool Redo(std::string &error);
	TextEditHistory CaptureHistory() const { return history; }
	bool RestoreHistory(const TextEditState &state, const TextEditHistory &restored, const TextEditPolicy &policy,
	                    std::string &error);
	uint64_t HistoryTextBytes() const { return historyBytes; }
	void TrimHistory();

	const TextEditPolicy &Policy() const { return policy; }
	const TextEditState &State() const { return state; }
	const std::string &Text() const { return state.text; }
	const std::optional<TextInputEvent> &Composition() const { return composition; }
	const TextEditHistory &History() const { return history; }

	bool operator==(const TextEditBuffer &) const = default;

private:
	bool ReplaceAt(uint64_t start, uint64_t end, std::string_view replacement, bool allowWhileComposing,
	               std::string &error);
	bool Step(std::vector<TextEditState> &from, std::vector<TextEditState> &to, const char *composing,
	          const char *empty, std::string &error);
	void Clear();

	TextEditPolicy policy;
	TextEditState state;
	std::optional<TextInputEvent> composition; // always a preedit with text
	TextEditHistory history;
	uint64_t historyBytes = 0; // the text bytes of every undo and redo entry, kept as edits go
};

} // namespace velmor::ui
