// A page's clipboard requests as the manager serves them: a GUI whose editor snapshots, selection
// ends, no-copy flag, clipboard contents and replacement answers all come from the bytes, driven
// through the manager's dispatch. Whatever the GUI reports, the dispatch ends, nothing but valid
// committed text reaches the field or the clipboard, and every notice is one of the five.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "support/FakeRetainedGui.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/retained/text/TextInput.h"

namespace {

bool Committed(std::string_view text) {
	std::string error;
	return velmor::ui::ValidateTextInputUtf8(text, error);
}

std::string Text(FuzzBytes &in) {
	// A length byte, with long texts now and then to reach the size limit.
	const uint8_t code = in.Byte();
	size_t length = code & 0x1F;
	if (code == 0xFF) {
		length = 65536 + (in.Byte() & 3);
		return std::string(length, static_cast<char>('0' + (in.Byte() & 7)));
	}
	std::string text;
	for (size_t i = 0; i < length && in.at < in.size; i++) {
		text.push_back(static_cast<char>(in.Byte()));
	}
	return text;
}

uiNumberEditorTarget_t Target(FuzzBytes &in) {
	uiNumberEditorTarget_t target;
	const uint8_t zeros = in.Byte();
	for (int i = 0; i < 3; i++) {
		target.owner[i] = zeros & (1 << i) ? 0 : uint64_t(i + 1);
	}
	target.control = zeros & 8 ? "" : "field";
	target.edit = {zeros & 16 ? 0u : 7u, zeros & 32 ? 0u : 9u};
	return target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	FuzzBytes in{data, size};
	FakeTextClipboard clipboard;
	clipboard.text = Text(in);
	const uint8_t clipboardFlags = in.Byte();
	clipboard.writable = clipboardFlags & 1;
	clipboard.readable = clipboardFlags & 2;
	FakeRetainedGui *gui = new FakeRetainedGui;
	const uint64_t allocation = gui->allocationId;
	gui->acceptReplacement = clipboardFlags & 4;
	const uiNumberEditorTarget_t requested = Target(in);

	gui->onTakeClipboard = [&](uiClipboardRequest_t &request) {
		if (in.at >= in.size) {
			return false;
		}
		request.operation = static_cast<int8_t>(in.Byte()) % 4;
		request.target = in.Byte() & 1 ? Target(in) : requested;
		return true;
	};
	gui->onQueryEditor = [&](uiNumberEditorSnapshot_t &snapshot, std::string &) {
		const uint8_t flags = in.Byte();
		if (flags == 0xFE) {
			return false;
		}
		snapshot.target = flags & 1 ? Target(in) : requested;
		snapshot.view.noCopy = flags & 2;
		snapshot.view.present = !(flags & 4);
		snapshot.view.composing = flags & 8;
		snapshot.view.identity = snapshot.target.edit;
		snapshot.view.text = Text(in);
		snapshot.view.selectionAnchor = in.Byte() & 0x3F;
		snapshot.view.selectionCaret = flags & 16 ? in.Word() : in.Byte() & 0x3F;
		return true;
	};
	bool dismissed = true;
	Guarded([&] { UI_DispatchApplicationActions(gui, "velmor-retained-actions", dismissed); });
	Check(!dismissed);
	Check(uiManagerLocal.GuiWorkIdleForTests());
	Check(gui->dispatches <= 257 && gui->takes <= 256);
	for (const std::string &replacement : gui->replacements) {
		Check(Committed(replacement));
	}
	for (int notice : gui->notices) {
		Check(notice >= 0 && notice <= 4);
	}
	if (clipboard.writable && clipboard.writes > 0) {
		Check(Committed(clipboard.text));
	}
	Check(gui->allocationId == allocation);
	delete gui;
	return 0;
}
