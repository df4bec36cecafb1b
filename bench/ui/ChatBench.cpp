// One frame of the open multiplayer chat over a full history (64 lines, most wrapping): ours keeps
// the wrapped rows while the history, the width, the scale and the screen stay the same, beside the
// same frame rebuilding every row first. Both draw the same rows.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchDeviceContext.h"
#include "QuietCommon.h"
#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "lib/Lib.h"
#include "support/NullRenderSystem.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/window/Window.h"

namespace {

// The chat's settings are console variables: the console and its static cvars, once.
void StartOnce() {
	static const bool started = [] {
		static QuietCommon quiet;
		kaLib::common = &quiet;
		common = &quiet;
		if (!cvarSystem->IsInitialized()) {
			cmdSystem->Init();
			cvarSystem->Init();
			kaLib::cvarSystem = cvarSystem;
		}
		kaCVar::RegisterStaticVars();
		return true;
	}();
	(void)started;
}

struct benchChat_t {
	NullRenderSystem render;
	benchDeviceContext_t context{render};
	kaUserInterfaceLocal gui{false};
	kaChatWindow *chat = nullptr;
	benchChat_t() {
		StartOnce();
		kaChatWindow::Reset();
		kaWindow *desktop = new kaWindow(&context.dc, &gui);
		gui.SetDesktop(desktop);
		chat = new kaChatWindow(&context.dc, &gui, true);
		desktop->InsertChild(chat, nullptr);
		gui.SetActive(true);
		kaStr act;
		chat->Activate(true, act);
		for (int i = 0; i < 64; i++) {
			std::string line = "^2player" + std::to_string(i) + "^0: ";
			for (int w = 0; w < 10 + i % 30; w++) {
				line += "word" + std::to_string(w) + " ";
			}
			vlqchat::chatHistory.Append(line, i % 3 == 0);
		}
	}
	~benchChat_t() {
		gui.SetDesktop(nullptr);
		kaChatWindow::Reset();
	}
	void Frame(bool rebuild) {
		if (rebuild) {
			chat->reflowSerial = UINT64_MAX;
		}
		gui.GetDesktop()->Redraw(0.0f, 0.0f);
	}
};

std::vector<std::string> RowTexts(bool rebuild) {
	benchChat_t b;
	b.Frame(false);
	b.Frame(rebuild);
	std::vector<std::string> texts;
	for (const vlqchat::Row &row : b.chat->rows) {
		texts.push_back(row.text);
	}
	return texts;
}

bool Checked() {
	static const bool same = [] {
		const std::vector<std::string> kept = RowTexts(false);
		return kept.size() > 64 && kept == RowTexts(true);
	}();
	return same;
}

void BM_ChatFrame_Ours(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the kept and the rebuilt rows differ")) {
		return;
	}
	benchChat_t b;
	for (auto _ : state) {
		b.Frame(false);
		benchmark::DoNotOptimize(b.chat->rows.data());
	}
}
BENCHMARK(BM_ChatFrame_Ours)->Unit(benchmark::kMicrosecond);

void BM_ChatFrame_RebuildEveryFrame(benchmark::State &state) {
	if (!BenchRequire(state, Checked(), "the kept and the rebuilt rows differ")) {
		return;
	}
	benchChat_t b;
	for (auto _ : state) {
		b.Frame(true);
		benchmark::DoNotOptimize(b.chat->rows.data());
	}
}
BENCHMARK(BM_ChatFrame_RebuildEveryFrame)->Unit(benchmark::kMicrosecond);

} // namespace
