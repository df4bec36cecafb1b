// Typing into one edit field: characters, keys, pastes, Tabs, queries and draws in any order and
// with any width, cursor and scroll. The field must keep its cursor inside its text and its text
// within 255 characters, and draw only what it holds.
//
// Each step takes an operation byte and its argument bytes from the input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/EditField.h"
#include "engine/input/KeyInput.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"

namespace {

class Reader {
public:
	Reader(const uint8_t *data, size_t size) : data(data), size(size) {}
	bool More() const { return at < size; }
	int Byte() { return at < size ? data[at++] : 0; }
	std::string Text() {
		const size_t length = static_cast<size_t>(Byte()) * 2;
		const size_t take = length < size - at ? length : size - at;
		std::string text(reinterpret_cast<const char *>(data + at), take);
		at += take;
		return text;
	}

private:
	const uint8_t *data;
	size_t size;
	size_t at = 0;
};

class FuzzClipboard : public kaClipboardHook {
public:
	const char *GetText() override { return hasText ? text.c_str() : nullptr; }
	void SetText(const char *t) override {
		text = t;
		hasText = true;
	}
	std::string text;
	bool hasText = false;
};

// Checks that what is drawn is a piece of a line, never more.
class CheckingRenderSystem : public NullRenderSystem {
public:
	void DrawSmallStringExt(int, int, const char *text, const kaVec4 &, bool, const kaMaterial *) override {
		Check(text != nullptr && std::strlen(text) < MAX_EDIT_LINE);
	}
	void DrawStretchPic(float, float, float w, float h, float s1, float t1, float s2, float t2,
	                    const kaMaterial *) override {
		Check(w >= 1.0f && w <= 64.0f && h == 16.0f);
		Check(s1 >= 0.0f && t1 >= 0.0f && s2 <= 1.0f && t2 <= 1.0f);
	}
};

void Nothing_f(const kaCmdArgs &) {
}

bool CountCandidate(const char *text, void *context) {
	Check(text != nullptr);
	int *count = static_cast<int *>(context);
	(*count)++;
	// Sometimes stop early; the query must honour it.
	return (*count % 7) != 0;
}

const int interestingKeys[] = {8, 9, 13, 27, 32, 'a', 'e', 'A', 'E', 'x', 127, 129, 135, 136, 140, 141,
                               142, 143, 144, 147, 148, 175, 133, 134};

void Setup() {
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	FuzzStartConsole();
	kaKeyInput::Init();
	cmdSystem->AddCommand("con_fuzz", Nothing_f, CMD_FL_SYSTEM, "");
	cmdSystem->AddCommand("Con_Other", Nothing_f, CMD_FL_SYSTEM, "", kaCmdSystem::ArgCompletion_Integer<0, 40>);
	cvarSystem->SetCVarString("con_speed", "3");
	cvarSystem->SetCVarString("con_secret", "pw", CVAR_PRIVATE);
	cvarSystem->SetCVarString("con_flag", "1", CVAR_BOOL);
	static kaCVar level("con_level", "1", 0, "", 0, 2, kaCmdSystem::ArgCompletion_Integer<0, 2>);
	cvarSystem->Register(&level);
	static CheckingRenderSystem render;
	renderSystem = &render;
}

FuzzClipboard &Clipboard() {
	static FuzzClipboard *clipboard = nullptr;
	if (clipboard == nullptr) {
		clipboard = new FuzzClipboard;
		Sys_SetClipboardHook(clipboard);
	}
	return *clipboard;
}

void CheckField(const kaEditField &field) {
	const char *text = field.GetBuffer();
	Check(strnlen(text, MAX_EDIT_LINE) < MAX_EDIT_LINE);
	const int length = field.GetLength();
	Check(length <= MAX_EDIT_LINE - 1);
	Check(field.GetCursor() >= 0 && field.GetCursor() <= length);
	Check(field.GetAutoCompleteLength() >= 0 && field.GetAutoCompleteLength() <= MAX_EDIT_LINE - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Setup();
	FuzzClipboard &clipboard = Clipboard();
	clipboard.hasText = false;
	kaKeyInput::ClearStates();
	kaKeyInput::SetOverstrikeMode(false);
	com_ticNumber = 0;

	Reader in(data, size);
	kaEditField field;
	field.SetWidthInChars(78);
	int steps = 0;
	while (in.More() && steps++ < 2000) {
		const int op = in.Byte() % 15;
		switch (op) {
			case 0:
			case 1:
				field.CharEvent(in.Byte());
				break;
			case 2:
				field.KeyDownEvent(in.Byte());
				break;
			case 3: {
				const int k = in.Byte();
				field.KeyDownEvent(interestingKeys[k % (sizeof(interestingKeys) / sizeof(interestingKeys[0]))]);
				break;
			}
			case 4: {
				const int key = in.Byte() % 2 ? 141 : 142; // Ctrl or Shift
				kaKeyInput::PreliminaryKeyEvent(key, !kaKeyInput::IsDown(key));
				break;
			}
			case 5:
				clipboard.text = in.Text();
				clipboard.hasText = (in.Byte() & 1) != 0;
				field.CharEvent(22);
				break;
			case 6:
				Guarded([&] { field.AutoComplete(); });
				break;
			case 7: {
				const int x = in.Byte() - 128;
				const int y = in.Byte() - 64;
				const int pixelWidth = in.Byte() * 8 - 16;
				com_ticNumber = in.Byte();
				Guarded([&] { field.Draw(x, y, pixelWidth, true, nullptr); });
				break;
			}
			case 8:
				field.SetWidthInChars(in.Byte() * 2 - 32);
				break;
			case 9:
				field.SetCursor(in.Byte() - 16);
				break;
			case 10:
				field.SetScroll(in.Byte() - 16);
				break;
			case 11:
				field.SetBuffer(in.Text().c_str());
				break;
			case 12:
				field.ClearAutoComplete();
				break;
			case 13: {
				int calls = 0;
				bool single = false;
				const int matches = kaEditField::QueryCompletionMatches(field.GetBuffer(), single, CountCandidate, &calls);
				Check(matches >= 0 && calls <= matches && (!single || matches == 1));
				calls = 0;
				const int all = kaEditField::QueryCompletionCandidates(field.GetBuffer(), CountCandidate, &calls);
				Check(all == calls);
				break;
			}
			case 14:
				kaKeyInput::SetOverstrikeMode(!kaKeyInput::GetOverstrikeMode());
				break;
		}
		CheckField(field);
	}
	return 0;
}
