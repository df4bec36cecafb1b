// A sequence of edit buffer operations with texts and offsets taken from the input, any bytes: each
// refusal must leave the buffer equal to its copy, the text must stay UTF-8 within the field policy,
// the presented text must be the text with the composition over the selection, the history must stay
// within its bounds (but for the last entry of a list) with its byte sum exact, and an undo followed
// by a redo must give back the text it started from. Preedits are built from unit indices as native
// input sends them, commits arrive while composing, and boundary lookups run over lists decoded from
// the input and over the buffer's own text. Fields stay within 40 bytes, so the history's byte bound
// is left to the unit tests: reaching it takes a megabyte of edits, each checked byte by byte, far
// too slow for every input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzBytes.h"
#include "ui/retained/text/TextEditBuffer.h"
#include "ui/retained/text/TextInput.h"

namespace {

using namespace velmor::ui;

struct Reader : FuzzBytes {
	uint64_t Offset(uint64_t around) {
		const uint8_t b = Byte();
		return b == 0xFF ? around + 1 : b % (around + 1);
	}
	// A unit index for a preedit: unknown (-1), invalid (-2), or one of 0 to a little past the end.
	int64_t Index(uint64_t around) {
		const uint8_t b = Byte();
		if (b == 0xFF) {
			return -1;
		}
		if (b == 0xFE) {
			return -2;
		}
		return static_cast<int64_t>(b % (around + 2));
	}
	std::string Text() {
		const size_t length = Byte() % 24;
		std::string text;
		for (size_t i = 0; i < length && size > 0; ++i) {
			text.push_back(static_cast<char>(Byte()));
		}
		return text;
	}
};

[[noreturn]] void Fault() {
	std::abort();
}

// The scalar boundaries of a strict text with their UTF-16 positions.
std::vector<NativeTextBoundary> BoundariesOf(const std::string &text) {
	std::vector<NativeTextBoundary> list{{0, 0}};
	uint32_t acp = 0;
	for (size_t i = 0; i < text.size(); ++i) {
		const auto byte = static_cast<unsigned char>(text[i]);
		if ((byte & 0xC0) != 0x80) {
			acp += byte >= 0xF0 ? 2 : 1;
		}
		if (i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
			list.push_back({i + 1, acp});
		}
	}
	return list;
}

// Find against a plain scan: the first entry not below the position answers, and only exactly.
void CheckFind(const std::vector<NativeTextBoundary> &list, uint32_t position) {
	const auto at = std::find_if(list.begin(), list.end(),
	                             [position](const NativeTextBoundary &entry) { return entry.acp >= position; });
	const bool expected = at != list.end() && at->acp == position;
	uint64_t offset = 0x5A5A5A5A5A5A5A5Aull;
	if (Find(list, position, offset) != expected || offset != (expected ? at->byte : 0x5A5A5A5A5A5A5A5Aull)) {
		Fault();
	}
}

// An ascending list from the input: steps of 0 to 3 in ACP (0 makes equal entries), any byte offsets,
// from 0, across 2^31 or up to the top of the unsigned range.
void FindOnDecodedList(Reader &in) {
	std::vector<NativeTextBoundary> list;
	const size_t count = in.Byte() % 17;
	const uint32_t starts[] = {0, 0x7FFFFFF0u, 0xFFFFFFFFu - 48};
	uint32_t acp = starts[in.Byte() % 3];
	for (size_t i = 0; i < count; ++i) {
		acp += in.Byte() % 4;
		list.push_back({in.Byte(), acp});
	}
	const uint8_t pick = in.Byte();
	uint32_t position = pick;
	if (!list.empty() && (pick & 0x80)) {
		position = list[pick % list.size()].acp + (pick & 0x40 ? 1 : 0);
	}
	CheckFind(list, position);
}

// Over the buffer's own text, Find and the UTF-16 preedit conversion must agree.
void FindOnText(const std::string &text, uint8_t pick) {
	const std::vector<NativeTextBoundary> list = BoundariesOf(text);
	const uint32_t position = pick % (list.back().acp + 2);
	CheckFind(list, position);
	uint64_t offset = 0;
	const bool found = Find(list, position, offset);
	TextInputEvent event;
	std::string error;
	const bool converted = MakeTextInputPreedit(text, TextIndexUnit::Utf16, position, -1, event, error);
	if (found != converted || (found && event.selectionStart != offset)) {
		Fault();
	}
}

// A preedit built from unit indices: a refusal leaves the event alone, an event built is valid.
bool MadePreedit(Reader &in, TextInputEvent &event) {
	const std::string text = in.Text();
	const uint32_t unit = in.Byte() % 4;
	const int64_t start = in.Index(text.size());
	const int64_t length = in.Index(text.size());
	TextInputEvent untouched;
	untouched.text = "kept";
	event = untouched;
	std::string error;
	if (!MakeTextInputPreedit(text, static_cast<TextIndexUnit>(unit), start, length, event, error)) {
		if (error.empty() || event != untouched) {
			Fault();
		}
		return false;
	}
	std::string again;
	if (!error.empty() || event.kind != TextInputEvent::Preedit || event.text != text ||
	    !ValidateTextInputEvent(event, again) || unit > 2 || start < -1 || length < -1) {
		Fault();
	}
	return true;
}

uint64_t Recount(const TextEditHistory &history) {
	uint64_t bytes = 0;
	for (const auto *list : {&history.undo, &history.redo}) {
		for (const TextEditState &entry : *list) {
			bytes += entry.text.size();
		}
	}
	return bytes;
}

void Check(const TextEditBuffer &buffer) {
	std::string error;
	const auto &state = buffer.State();
	const TextEditHistory &history = buffer.History();
	if (!TextEditFieldText(state.text, buffer.Policy(), error) || !TextInputScalarBoundary(state.text, state.anchor) ||
	    !TextInputScalarBoundary(state.text, state.caret) ||
	    history.undo.size() + history.redo.size() > TEXT_EDIT_HISTORY_ENTRIES) {
		Fault();
	}
	// Over the byte bound only when no list has an entry left that trimming may drop.
	const uint64_t bytes = Recount(history);
	if (bytes != buffer.HistoryTextBytes() ||
	    (bytes > TEXT_EDIT_HISTORY_BYTES && (history.undo.size() > 1 || history.redo.size() > 1))) {
		Fault();
	}
	const std::string shown = buffer.PresentedText();
	if (!buffer.Composition()) {
		if (shown != state.text) {
			Fault();
		}
		return;
	}
	const uint64_t lo = std::min(state.anchor, state.caret);
	const uint64_t hi = std::max(state.anchor, state.caret);
	if (shown != state.text.substr(0, lo) + buffer.Composition()->text + state.text.substr(hi) ||
	    shown.size() > buffer.Policy().maxBytes || !ValidateTextInputUtf8(shown, error)) {
		Fault();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Reader in{{data, size}};
	TextEditBuffer buffer;
	std::string error;
	const uint8_t flags = in.Byte();
	const TextEditPolicy policy{uint64_t(in.Byte() % 40) + (flags & 8 ? 0 : 1), (flags & 1) != 0, (flags & 2) != 0};
	if (!buffer.Reset(in.Text(), policy, error)) {
		buffer = TextEditBuffer();
	}
	for (int step = 0; step < 64 && in.Left() > 0; ++step) {
		const TextEditBuffer before = buffer;
		error.clear(); // CancelComposition says nothing
		const uint64_t length = buffer.Text().size();
		bool done = false;
		switch (in.Byte() % 12) {
		case 0: done = buffer.SetSelection(in.Offset(length), in.Offset(length), error); break;
		case 1: done = buffer.ReplaceSelection(in.Text(), error); break;
		case 2: {
			const uint64_t start = in.Offset(length);
			done = buffer.ReplaceRange(start, in.Offset(length), in.Text(), error);
			break;
		}
		case 3: {
			TextInputEvent event;
			event.kind = in.Byte() % 4;
			event.text = in.Text();
			if (in.Byte() & 1) {
				event.selectionStart = in.Offset(event.text.size());
			}
			done = buffer.Apply(event, error);
			break;
		}
		case 4: {
			done = buffer.Undo(error);
			if (done) {
				const std::string undone = buffer.Text();
				std::string again;
				if (!buffer.Redo(again) || buffer.Text() != before.Text() || !buffer.Undo(again) ||
				    buffer.Text() != undone) {
					Fault();
				}
			}
			break;
		}
		case 5: done = buffer.Redo(error); break;
		case 6: buffer.CancelComposition(); done = true; break;
		case 7: {
			TextInputEvent event;
			if (!MadePreedit(in, event)) {
				done = true; // nothing reached the buffer
				break;
			}
			done = buffer.Apply(event, error);
			if (done && (event.text.empty() ? buffer.Composition().has_value() : buffer.Composition() != event)) {
				Fault();
			}
			break;
		}
		case 8: {
			// A commit while composing replaces the selection, not the composition, and ends it.
			TextInputEvent commit;
			std::string text = in.Text();
			if (!MakeTextInputCommit(text, commit, error)) {
				done = true;
				error.clear();
				break;
			}
			done = buffer.Apply(commit, error);
			if (done) {
				const auto &old = before.State();
				const uint64_t lo = std::min(old.anchor, old.caret);
				const uint64_t hi = std::max(old.anchor, old.caret);
				if (buffer.Composition() ||
				    (!policy.multiline && !text.empty() &&
				     buffer.Text() != old.text.substr(0, lo) + text + old.text.substr(hi)) ||
				    (text.empty() && buffer.State() != old)) {
					Fault();
				}
			}
			break;
		}
		case 9: {
			// A burst of up to sixteen one-letter texts in place of the whole text, each an undo step:
			// past 64 entries the oldest go. Once the first is taken the others cannot be refused.
			const int count = 1 + in.Byte() % 16;
			for (int i = 0; i < count; ++i) {
				std::string letter(1, static_cast<char>('a' + (in.Byte() + i) % 26));
				if (buffer.Text() == letter) {
					letter[0] = letter[0] == 'z' ? 'a' : static_cast<char>(letter[0] + 1);
				}
				const size_t entries = buffer.History().undo.size();
				done = buffer.ReplaceRange(0, buffer.Text().size(), letter, error);
				if (!done) {
					if (i > 0) {
						Fault();
					}
					break;
				}
				if (buffer.History().undo.size() != std::min(entries + 1, TEXT_EDIT_HISTORY_ENTRIES)) {
					Fault();
				}
				Check(buffer);
			}
			break;
		}
		case 10:
			FindOnDecodedList(in);
			FindOnText(buffer.PresentedText(), in.Byte());
			done = true;
			break;
		default:
			// A buffer's own state and history always restore, to the same text and history.
			if (!buffer.RestoreHistory(before.State(), before.CaptureHistory(), before.Policy(), error) ||
			    buffer.State() != before.State() || buffer.History() != before.History() ||
			    buffer.HistoryTextBytes() != before.HistoryTextBytes()) {
				Fault();
			}
			done = true;
			break;
		}
		if (!done && (buffer != before || error.empty())) {
			Fault();
		}
		if (done && !error.empty()) {
			Fault();
		}
		Check(buffer);
	}
	return 0;
}
