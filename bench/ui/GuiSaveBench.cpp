// Writing the save stream of a 2000-window GUI into a memory file, and reading it back onto the
// tree, beside a plain memcpy of a buffer of the same size: the bound no field-by-field writer or
// reader can beat.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "lib/text/Parser.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

QuietCommon quietSave;

struct saveFixture_t {
	kaUserInterfaceLocal gui;
	kaWindow *desktop = nullptr;
	int windows = 0;

	saveFixture_t() {
		common = &quietSave;
		kaLib::common = &quietSave;
		gui.SetSourceFile("guis/bench_save.gui");
		desktop = new kaWindow(&gui);
		gui.SetDesktop(desktop);
		// 40 panels of 49 buttons each, with the scripts, time line and registers a menu has.
		std::string text = "Desktop {\n rect 0, 0, 640, 480\n";
		for (int p = 0; p < 40; p++) {
			text += " windowDef panel" + std::to_string(p) + " {\n  rect " + std::to_string(p * 16) +
				", 0, 16, 480\n  onTime 0 { set \"cmd\" \"open\" ; }\n";
			for (int b = 0; b < 49; b++) {
				const std::string n = std::to_string(p * 49 + b);
				text += "  windowDef b" + n + " { rect " + std::to_string(p * 16) + ", " + std::to_string(b * 9) +
					", 16, 9 text \"button " + n + "\" backcolor 0.2, 0.2, 0.3, 1\n   onAction { set \"cmd\" \"b" + n +
					"\" ; }\n   onMouseEnter { set \"backcolor\" \"0.3 0.3 0.5 1\" ; } }\n";
			}
			text += " }\n";
		}
		text += "}\n";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/bench_save.gui", LEXER_NO_FATAL_ERRORS);
		desktop->Parse(&src, true);
		desktop->SetFlag(WINFLAG_DESKTOP);
		desktop->FixupParms();
		windows = 1 + Count(desktop);
	}
	static int Count(kaWindow *w) {
		int n = 0;
		for (int i = 0; i < w->children.Num(); i++) {
			n += 1 + Count(w->children[i]);
		}
		return n;
	}
};

saveFixture_t &SaveFixture() {
	static saveFixture_t f;
	return f;
}

// The stream as written once, to size the baseline and to compare its copy against.
std::string StreamOnce(saveFixture_t &f) {
	kaFile_Memory file("bench");
	f.desktop->WriteToSaveGame(&file);
	return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
}

void BM_GuiSaveStream_Ours(benchmark::State &state) {
	saveFixture_t &f = SaveFixture();
	const std::string once = StreamOnce(f);
	kaFile_Memory file("bench");
	f.desktop->WriteToSaveGame(&file);
	const bool same = file.Length() == static_cast<int>(once.size()) &&
		std::memcmp(file.GetDataPtr(), once.data(), once.size()) == 0;
	if (!BenchRequire(state, f.windows == 2001, "the GUI does not hold 2000 windows under its desktop") ||
		!BenchRequire(state, same, "a second write differs from the first")) {
		return;
	}
	for (auto _ : state) {
		file.Clear(false);
		f.desktop->WriteToSaveGame(&file);
		benchmark::DoNotOptimize(file.GetDataPtr());
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(once.size()));
}
BENCHMARK(BM_GuiSaveStream_Ours);

void BM_GuiSaveStream_Memcpy(benchmark::State &state) {
	saveFixture_t &f = SaveFixture();
	const std::string once = StreamOnce(f);
	std::vector<char> out(once.size());
	std::memcpy(out.data(), once.data(), once.size());
	if (!BenchRequire(state, std::memcmp(out.data(), once.data(), once.size()) == 0, "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		std::memcpy(out.data(), once.data(), once.size());
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(once.size()));
}
BENCHMARK(BM_GuiSaveStream_Memcpy);

// Reading the same stream back onto the parsed tree, every field checked against the parse, beside
// the same memcpy: a restore answers for the bytes it read with the stream it writes again.
void BM_GuiRestoreStream_Ours(benchmark::State &state) {
	saveFixture_t &f = SaveFixture();
	const std::string once = StreamOnce(f);
	kaFile_Memory in("bench", once.data(), static_cast<int>(once.size()));
	f.desktop->ReadFromSaveGame(&in);
	const std::string again = StreamOnce(f);
	if (!BenchRequire(state, in.Tell() == in.Length(), "the restore did not read the whole stream") ||
		!BenchRequire(state, again == once, "the restored tree writes another stream")) {
		return;
	}
	for (auto _ : state) {
		in.Rewind();
		f.desktop->ReadFromSaveGame(&in);
		benchmark::DoNotOptimize(f.desktop->actualX);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(once.size()));
}
BENCHMARK(BM_GuiRestoreStream_Ours);

} // namespace
