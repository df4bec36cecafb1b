// A level load meeting a loaded 2000-window GUI whose file did not change: kept (the file read and
// compared, the tree put back from its post-parse stream) beside what the manager does without the
// cache, parsing the file again. Both must leave the tree as the parse left it.

#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "QuietCommon.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "lib/Lib.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

QuietCommon quietKeep;

// Whole-file reads as the GUI loader makes them, handing out copies it frees.
class KeepFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (timestamp != nullptr) {
			*timestamp = 1;
		}
		auto it = files.find(name);
		if (it == files.end()) {
			if (buffer != nullptr) {
				*buffer = nullptr;
			}
			return -1;
		}
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(std::malloc(it->second.size() + 1));
			std::memcpy(copy, it->second.data(), it->second.size());
			copy[it->second.size()] = '\0';
			*buffer = copy;
		}
		return static_cast<int>(it->second.size());
	}
	void FreeFile(void *buffer) override { std::free(buffer); }
};

struct keepFixture_t {
	KeepFileSystem files;
	kaUserInterfaceLocal gui{false};
	bool loaded = false;

	keepFixture_t() {
		common = &quietKeep;
		kaLib::common = &quietKeep;
		fileSystem = &files;
		declManager = nullptr;
		// 40 panels of 49 buttons each, with the scripts and time line a menu has.
		std::string text = "windowDef Desktop {\n rect 0, 0, 640, 480\n";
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
		files.files["guis/bench_keep.gui"] = text;
		loaded = gui.InitFromFile("guis/bench_keep.gui", true, true);
	}
	std::string Tree() {
		kaFile_Memory file("tree");
		gui.GetDesktop()->WriteToSaveGame(&file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}
	// What a frame of play changes before the level load.
	void Play() {
		gui.GetDesktop()->RunTimeEvents(10);
		gui.HandleNamedEvent("none");
		gui.GetDesktop()->FindChildByName("b100")->win->text.Set("pressed");
	}
};

keepFixture_t &KeepFixture() {
	static keepFixture_t f;
	return f;
}

void BM_LegacyGuiLevelLoad_Keep(benchmark::State &state) {
	keepFixture_t &f = KeepFixture();
	if (!BenchRequire(state, f.loaded && !f.gui.LevelLoadSnapshot().empty(), "the GUI has no level-load cache")) {
		return;
	}
	f.Play();
	const bool kept = f.gui.KeepForLevelLoad();
	if (!BenchRequire(state, kept && f.Tree() == f.gui.LevelLoadSnapshot(), "the kept tree is not the parse")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.gui.KeepForLevelLoad());
	}
}
BENCHMARK(BM_LegacyGuiLevelLoad_Keep)->Unit(benchmark::kMicrosecond);

void BM_LegacyGuiLevelLoad_Reparse(benchmark::State &state) {
	keepFixture_t &f = KeepFixture();
	if (!BenchRequire(state, f.loaded && !f.gui.LevelLoadSnapshot().empty(), "the GUI has no level-load cache")) {
		return;
	}
	const std::string parsed = f.gui.LevelLoadSnapshot();
	f.Play();
	const bool again = f.gui.InitFromFile("guis/bench_keep.gui", true, true);
	if (!BenchRequire(state, again && f.Tree() == parsed, "the parsed tree differs from the first parse")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(f.gui.InitFromFile("guis/bench_keep.gui", true, true));
	}
}
BENCHMARK(BM_LegacyGuiLevelLoad_Reparse)->Unit(benchmark::kMicrosecond);

} // namespace
