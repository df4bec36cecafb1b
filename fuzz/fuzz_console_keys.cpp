// Key, character and pointer sequences on an open console. Each pair of bytes is one event: the
// first picks the kind (and the modifiers held for a key, or a mouse button instead of a key), the
// second its value. The clipboard holds the input's tail, so pastes bring arbitrary text. Some
// events draw a frame of the panel at a height they pick, through a render system that draws
// nothing. After every event the input line must keep its cursor inside its text and its length
// within the field, and the log selection and the dragged text their bounds.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "platform/EventQueue.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"

namespace {

class FuzzClipboard : public kaClipboardHook {
public:
	const char *GetText() override { return text.c_str(); }
	void SetText(const char *t) override { text = t; }
	std::string text;
};

const int MODIFIERS[3] = {K_SHIFT, K_CTRL, K_ALT};

class FuzzRenderSystem : public NullRenderSystem {
public:
	int GetScreenWidth() const override { return 640; }
	int GetScreenHeight() const override { return 480; }
};

void CheckLine(const kaConsoleLocal &con, const kaEditField &field) {
	const int length = field.GetLength();
	Check(length >= 0 && length <= MAX_EDIT_LINE - 1);
	Check(field.GetCursor() >= 0 && field.GetCursor() <= length);
	Check(static_cast<int>(std::strlen(field.GetBuffer())) == length);
	const int anchor = con.GetInputSelectionAnchor();
	Check(anchor >= -1);
	Check(con.GetBottomLine() >= 0 && con.GetBottomLine() <= con.GetCurrentLine());
	if (con.HasLogSelection()) {
		int startLine = 0, startColumn = 0, endLine = 0, endColumn = 0;
		con.GetLogSelectionRange(startLine, startColumn, endLine, endColumn);
		const int oldest = con.GetCurrentLine() - (kaConsoleLocal::TOTAL_LINES - 1);
		Check(startLine >= 0 && startLine >= oldest && endLine <= con.GetCurrentLine());
		Check(kaConsoleLocal::CompareLogPosition(startLine, startColumn, endLine, endColumn) < 0);
		Check(startColumn >= 0 && endColumn <= con.GetLineWidth());
	}
	Check(std::strlen(con.GetDragText()) <= 255);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	static bool started = false;
	if (!started) {
		kaKeyInput::Init();
		started = true;
	}
	static std::unique_ptr<kaConsoleLocal> con = std::make_unique<kaConsoleLocal>();
	static FuzzClipboard clipboard;
	static FuzzRenderSystem render;
	Sys_SetClipboardHook(&clipboard);
	renderSystem = &render;
	// No button stays held from the last input.
	for (int button = K_MOUSE1; button <= K_MOUSE8; button++) {
		kaKeyInput::PreliminaryKeyEvent(button, false);
	}
	const size_t events = size / 2;
	clipboard.text.assign(reinterpret_cast<const char *>(data) + events * 2, size - events * 2);
	if (size > 64) {
		clipboard.text.assign(reinterpret_cast<const char *>(data) + size - 64, 64);
	}
	con->Init();
	con->Print("one line\nanother line of the log\n\tand a third\n");
	con->OpenForInput(false);
	kaKeyInput::SetOverstrikeMode(false);

	for (size_t i = 0; i < events; i++) {
		const uint8_t kind = data[2 * i];
		const uint8_t value = data[2 * i + 1];
		if (!con->Active()) {
			con->OpenForInput((kind & 1) != 0);
		}
		sysEvent_s event{SE_NONE, 0, 0, 0, nullptr};
		switch (kind & 3) {
		case 0:
		case 1: {
			if ((kind & 0x20) != 0 && (value & 0x10) != 0) {
				// A drawn frame: the panel at one of eight heights, hovers and drags stepping on.
				con->SetFrameSeconds(static_cast<float>(value & 0x0F) / 60.0f);
				Guarded([&] {
					con->DrawSolidConsole(static_cast<float>((value >> 5) + 1) / 8.0f);
					con->DrawMouseCursor();
				});
				break;
			}
			if ((kind & 0x20) != 0) {
				// A mouse button, pressed or released.
				const int button = K_MOUSE1 + (value & 7);
				const bool down = (value & 8) == 0;
				kaKeyInput::PreliminaryKeyEvent(button, down);
				event = sysEvent_s{SE_KEY, button, down ? 1 : 0, 0, nullptr};
				Guarded([&] { con->ProcessEvent(&event, false); });
				break;
			}
			const int held = (kind >> 2) & 7;
			for (int m = 0; m < 3; m++) {
				kaKeyInput::PreliminaryKeyEvent(MODIFIERS[m], (held >> m) & 1);
			}
			// The console's key opens and closes it; everything else is handed on as a key.
			event = sysEvent_s{SE_KEY, value, 1, 0, nullptr};
			Guarded([&] { con->ProcessEvent(&event, false); });
			for (int m = 0; m < 3; m++) {
				kaKeyInput::PreliminaryKeyEvent(MODIFIERS[m], false);
			}
			break;
		}
		case 2:
			event = sysEvent_s{SE_CHAR, value, 0, 0, nullptr};
			Guarded([&] { con->ProcessEvent(&event, false); });
			break;
		default:
			event = sysEvent_s{SE_MOUSE, static_cast<int8_t>(value), static_cast<int8_t>(kind) >> 2, 0, nullptr};
			Guarded([&] { con->ProcessEvent(&event, false); });
			break;
		}
		CheckLine(*con, con->GetInputField());
	}
	Sys_SetClipboardHook(nullptr);
	renderSystem = nullptr;
	return 0;
}
