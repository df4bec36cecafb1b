// Typed console lines through the completion popup: any text and cursor, then a run of refreshes,
// moves, choices, keys, pointer presses and drawing. The store never passes 1024 candidates, the
// cursor stays inside the text, the line inside the edit field's 255 characters.
//
// Byte 0 places the cursor, byte 1 counts the operations that follow; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/cvars/CVarSystem.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyInput.h"
#include "lib/text/CmdArgs.h"
#include "FuzzSupport.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"

namespace {

void CheckState(const kaConsoleLocal &con) {
	const char *text = con.GetInputText();
	const int length = static_cast<int>(std::strlen(text));
	Check(length <= 255);
	Check(con.GetInputCursor() >= 0 && con.GetInputCursor() <= length);
	const int count = con.GetCompletionCandidateCount();
	Check(count >= 0 && count <= kaConsoleLocal::MAX_COMPLETION_CANDIDATES);
	if (count > 0) {
		Check(con.GetSelectedCompletionCandidate() >= 0 && con.GetSelectedCompletionCandidate() < count);
		Check(con.GetCompletionScroll() >= 0 && con.GetCompletionScroll() <= count - con.GetCompletionVisibleCount());
		for (int i = 0; i < count; i++) {
			Check(std::strlen(con.GetCompletionCandidate(i)) < kaConsoleLocal::COMPLETION_TEXT_SIZE);
		}
	}
	Check(con.GetCompletionReplaceStart() >= 0 && con.GetCompletionReplaceLength() >= 0);
	Check(con.GetCompletionReplaceStart() + con.GetCompletionReplaceLength() <= length);
}

void Nothing(const kaCmdArgs &) {}

const char *presetNames[] = {"minimum", "lowpower", "low", "performance", "balanced", "quality", nullptr};

// A small set of names keeps each refresh quick: the console's own cvars, a private and an empty one,
// and commands whose arguments complete to numbers (past the 1024-candidate limit) and to words.
kaConsoleLocal &Console() {
	static std::unique_ptr<kaConsoleLocal> con;
	if (!con) {
		FuzzStartConsole();
		kaKeyInput::Init();
		for (kaCVar *cvar : {&kaConsoleLocal::con_speed, &kaConsoleLocal::con_height, &kaConsoleLocal::con_notifyTime,
		                     &kaConsoleLocal::con_noPrint, &kaConsoleLocal::con_scrollSmooth,
		                     &kaConsoleLocal::con_scrollSmoothSpeed, &kaConsoleLocal::con_completionPopup,
		                     &kaConsoleLocal::con_scrollLines}) {
			cvarSystem->Register(cvar);
		}
		cvarSystem->SetCVarString("fz_secret", "hunter2", CVAR_PRIVATE);
		cvarSystem->SetCVarString("fz_empty", "");
		for (int i = 0; i < 30; i++) {
			cvarSystem->SetCVarString(("fz_many_" + std::to_string(i)).c_str(), std::to_string(i).c_str());
		}
		cmdSystem->AddCommand("fzfps", Nothing, CMD_FL_SYSTEM, "", kaCmdSystem::ArgCompletion_Integer<0, 1100>);
		cmdSystem->AddCommand("fzpreset", Nothing, CMD_FL_SYSTEM, "", kaCmdSystem::ArgCompletion_String<presetNames>);
		con = std::make_unique<kaConsoleLocal>();
		con->Init();
		con->SetDrawnHeight(240);
	}
	return *con;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 2) {
		return 0;
	}
	kaConsoleLocal &con = Console();
	static NullRenderSystem render;
	const int cursorSeed = data[0];
	int ops = data[1] % 16;
	size_t at = 2;
	const uint8_t *opBytes = data + at;
	const int opCount = static_cast<int>(std::min<size_t>(static_cast<size_t>(ops), size - at));
	at += static_cast<size_t>(opCount);
	std::string text(reinterpret_cast<const char *>(data + at), size - at);
	text = text.substr(0, std::min<size_t>(text.find('\0'), 300));

	// The candidate-token reader against the tokenizer it stands for.
	{
		const int index = cursorSeed % 4;
		char got[kaConsoleLocal::COMPLETION_TEXT_SIZE];
		const bool found = Con_ExtractCompletionCandidateToken(text.c_str(), index, got, sizeof(got));
		kaCmdArgs args;
		args.TokenizeString(text.c_str(), false);
		std::string want;
		if (index < args.Argc()) {
			want = args.Argv(index);
		} else if (args.Argc() == 1) {
			want = args.Argv(0);
		}
		if ((index < args.Argc() ? index : 0) == 0 && want.size() > 1 && (want[0] == '/' || want[0] == '\\')) {
			want.erase(0, 1);
		}
		want = want.substr(0, sizeof(got) - 1);
		Check(found == !want.empty());
		Check(want == got);
	}

	kaKeyInput::ClearStates();
	con.SetInputLine(text.c_str(), cursorSeed - 1 > static_cast<int>(text.size()) ? -1 : cursorSeed - 1);
	CheckState(con);
	for (int i = 0; i < opCount; i++) {
		const int op = opBytes[i];
		Guarded([&] {
			switch (op % 14) {
			case 0: con.RebuildCompletionState(); break;
			case 1: con.MoveCompletionSelection(op >= 128 ? -1 : 1); break;
			case 2: con.ApplySelectedCompletion(1); break;
			case 3: con.ApplySelectedCompletion(-1); break;
			case 4: con.ApplySelectedCompletion(0); break;
			case 5: con.HandleCompletionPopupKey(145 + (op >> 7)); break; // PGDN, PGUP
			case 6: con.HandleCompletionPopupKey(op >= 128 ? 13 : 27); break; // ENTER, ESCAPE
			case 7: con.HandleCompletionPopupKey(op >= 128 ? 133 : 134); break;
			case 8: con.SetInputLine(con.GetInputText(), op / 14); break;
			case 9:
				renderSystem = &render;
				con.DrawCompletionPopup();
				renderSystem = nullptr;
				break;
			case 10:
				con.SetMousePosition(static_cast<float>((op * 37) % 640), static_cast<float>((op * 53) % 480));
				con.HandleCompletionPopupMousePress();
				break;
			case 11:
				con.SetFrameSeconds(0.01f * static_cast<float>(op % 7));
				con.UpdateCompletionScrollbarHover();
				con.HandleCompletionPopupMouseMove();
				break;
			case 12: con.SetCompletionScrollFraction(static_cast<float>(op) / 64.0f - 1.0f); break;
			default: con.HandleCompletionPopupKey(op >= 128 ? 196 : 195); break; // the wheel
			}
		});
		renderSystem = nullptr;
		CheckState(con);
	}
	return 0;
}
