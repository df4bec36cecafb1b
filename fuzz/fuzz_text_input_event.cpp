// Text events as a native input front end or a peer hands them over: the bytes split into a kind, a
// selection and a text, checked by the validator and built by the commit and preedit constructors
// in all three index units. Every event accepted must validate again, and a preedit built from byte
// offsets must carry offsets that are scalar boundaries of its text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "ui/retained/text/TextInput.h"

namespace {

using velmor::ui::TextIndexUnit;
using velmor::ui::TextInputEvent;

int64_t Signed(FuzzBytes &in) {
	// Mostly small values, with -1 (unknown) and out-of-range ones common.
	const uint8_t mode = in.Byte();
	const uint32_t word = in.Word();
	switch (mode & 3) {
	case 0:
		return -1;
	case 1:
		return static_cast<int64_t>(word & 0x3F) - (mode & 4 ? 2 : 0);
	case 2:
		return static_cast<int64_t>(int32_t(word));
	default:
		return static_cast<int64_t>((uint64_t(word) << 32) | in.Word());
	}
}

void Accepted(const TextInputEvent &event) {
	std::string error;
	Check(velmor::ui::ValidateTextInputEvent(event, error));
	Check(error.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 18)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	FuzzBytes in{data, size};
	const int kind = static_cast<int>(static_cast<int8_t>(in.Byte()));
	const uint8_t flags = in.Byte();
	const uint64_t start = in.Word() & (flags & 4 ? 0xFFFFFFFFu : 0x3Fu);
	const uint64_t length = in.Word() & (flags & 8 ? 0xFFFFFFFFu : 0x3Fu);
	const int64_t unitStart = Signed(in);
	const int64_t unitLength = Signed(in);
	const std::string_view text(reinterpret_cast<const char *>(data) + in.at, size - std::min(in.at, size));

	TextInputEvent event;
	event.kind = kind;
	event.text.assign(text);
	if (flags & 1) {
		event.selectionStart = start;
	}
	if (flags & 2) {
		event.selectionLength = length;
	}
	std::string error;
	if (velmor::ui::ValidateTextInputEvent(event, error)) {
		Check(error.empty());
		if (event.kind == TextInputEvent::Preedit && event.selectionStart) {
			Check(velmor::ui::TextInputScalarBoundary(event.text, *event.selectionStart));
		}
	} else {
		Check(!error.empty());
	}

	TextInputEvent commit;
	if (velmor::ui::MakeTextInputCommit(text, commit, error)) {
		Accepted(commit);
		Check(commit.text == text);
	}

	for (uint32_t unit = 0; unit <= 3; unit++) {
		TextInputEvent preedit;
		if (!velmor::ui::MakeTextInputPreedit(text, static_cast<TextIndexUnit>(unit), unitStart, unitLength, preedit,
		                                      error)) {
			Check(!error.empty());
			continue;
		}
		Check(unit <= 2);
		Accepted(preedit);
		if (preedit.selectionStart) {
			const uint64_t begin = *preedit.selectionStart;
			Check(velmor::ui::TextInputScalarBoundary(preedit.text, begin));
			if (preedit.selectionLength) {
				Check(velmor::ui::TextInputScalarBoundary(preedit.text, begin + *preedit.selectionLength));
			}
			// Counted in bytes, the offsets are exactly what was asked for.
			if (unit == 0) {
				Check(begin == static_cast<uint64_t>(unitStart));
				Check(!preedit.selectionLength || *preedit.selectionLength == static_cast<uint64_t>(unitLength));
			}
		}
	}
	TextInputEvent cancel;
	velmor::ui::MakeTextInputCancel(cancel);
	Accepted(cancel);
	return 0;
}
