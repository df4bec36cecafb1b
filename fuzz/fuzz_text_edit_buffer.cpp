// A sequence of edit buffer operations with texts and offsets taken from the input, any bytes: each
// refusal must leave the buffer equal to its copy, the text must stay UTF-8 within the field policy,
// and an undo followed by a redo must give back the text it started from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/retained/text/TextEditBuffer.h"

namespace {

struct Reader {
	const uint8_t *data;
	size_t size;

	uint8_t Byte() {
		if (size == 0) {
			return 0;
		}
		--size;
		return *data++;
	}
	uint64_t Offset(uint64_t around) {
		const uint8_t b = Byte();
		return b == 0xFF ? around + 1 : b % (around + 1);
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

void Check(const velmor::ui::TextEditBuffer &buffer) {
	std::string error;
	const auto &state = buffer.State();
	if (!velmor::ui::TextEditFieldText(state.text, buffer.Policy(), error) ||
	    !velmor::ui::TextInputScalarBoundary(state.text, state.anchor) ||
	    !velmor::ui::TextInputScalarBoundary(state.text, state.caret) ||
	    buffer.History().undo.size() + buffer.History().redo.size() > velmor::ui::TEXT_EDIT_HISTORY_ENTRIES) {
		std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace velmor::ui;
	Reader in{data, size};
	TextEditBuffer buffer;
	std::string error;
	const uint8_t flags = in.Byte();
	const TextEditPolicy policy{uint64_t(in.Byte() % 40) + (flags & 8 ? 0 : 1), (flags & 1) != 0, (flags & 2) != 0};
	if (!buffer.Reset(in.Text(), policy, error)) {
		buffer = TextEditBuffer();
	}
	for (int step = 0; step < 64 && in.size > 0; ++step) {
		const TextEditBuffer before = buffer;
		error.clear(); // CancelComposition says nothing
		const uint64_t length = buffer.Text().size();
		bool done = false;
		switch (in.Byte() % 8) {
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
					std::abort();
				}
			}
			break;
		}
		case 5: done = buffer.Redo(error); break;
		case 6: buffer.CancelComposition(); done = true; break;
		default:
			// A buffer's own state and history always restore, to the same text and history.
			if (!buffer.RestoreHistory(before.State(), before.CaptureHistory(), before.Policy(), error) ||
			    buffer.State() != before.State() || buffer.History() != before.History()) {
				std::abort();
			}
			done = true;
			break;
		}
		if (!done && (buffer != before || error.empty())) {
			std::abort();
		}
		if (done && !error.empty()) {
			std::abort();
		}
		Check(buffer);
	}
	return 0;
}
