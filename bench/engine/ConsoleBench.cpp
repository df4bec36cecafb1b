// Printing typical log text into the console beside appending the same bytes to a std::string, and
// re-laying a full scroll-back text when the console's width changes beside copying those bytes.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/console/ConsoleLocal.h"
#include "renderer/system/RenderSystem.h"
#include "support/NullRenderSystem.h"

namespace {

class ShapedRenderSystem : public NullRenderSystem {
public:
	int GetScreenWidth() const override { return width; }
	int GetScreenHeight() const override { return 1080; }
	int width = 1440;
};

// Lines like the ones start-up prints: words, numbers, a path, a tab and a colour escape now and then.
std::string LogLines(size_t bytes) {
	static const char *const lines[] = {
	    "Loading declaration file 'materials/base_wall.mtr' (1834 bytes)\n",
	    "^3WARNING: ^1couldn't find image 'textures/base/panel_04_local' - using default\n",
	    "Job system initialized: mode=threaded workers=7 queueCapacity=64\n",
	    "----- Initializing File System -----\n",
	    "\tentities: 412\tbrushes: 1893\tpatches: 211\n",
	    "game module phase: game->Init() took 41 msec for 12 classes and 3480 spawn args\n",
	};
	std::string text;
	for (size_t i = 0; text.size() < bytes; i++) {
		text += lines[i % (sizeof(lines) / sizeof(lines[0]))];
	}
	return text;
}

const std::string &Text() {
	static const std::string text = LogLines(64 * 1024);
	return text;
}

void BM_ConsolePrint(benchmark::State &state) {
	auto con = std::make_unique<kaConsoleLocal>();
	const std::string &text = Text();
	{
		// A fresh console keeps the printed text as it came.
		auto fresh = std::make_unique<kaConsoleLocal>();
		fresh->Print(text.c_str());
		if (!BenchRequire(state, text == fresh->GetPrintedText().c_str(), "the console kept other text")) {
			return;
		}
	}
	for (auto _ : state) {
		con->Print(text.c_str());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConsolePrint);

void BM_StringAppendBaseline(benchmark::State &state) {
	const std::string &text = Text();
	std::string kept;
	kept.reserve(0x1B1000);
	kept.append(text);
	if (!BenchRequire(state, kept == text, "the string kept other text")) {
		return;
	}
	kept.clear();
	for (auto _ : state) {
		if (kept.size() + text.size() > 0x1B0000) {
			kept.clear();
		}
		kept.append(text);
		benchmark::DoNotOptimize(kept.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StringAppendBaseline);

void BM_ConsoleRewrap(benchmark::State &state) {
	auto con = std::make_unique<kaConsoleLocal>();
	ShapedRenderSystem shaped;
	kaRenderSystem *saved = renderSystem;
	renderSystem = &shaped;
	const std::string full = LogLines(0x180000);
	con->Print(full.c_str());
	// A new width re-lays the lines and keeps the text: wider columns take fewer lines.
	const std::string printed = con->GetPrintedText().c_str();
	shaped.width = 1920;
	con->UpdateLayoutMetrics(false);
	const int wide = con->GetLineWidth();
	shaped.width = 1440;
	con->UpdateLayoutMetrics(false);
	const int narrow = con->GetLineWidth();
	const bool kept = !printed.empty() && full.size() >= printed.size() &&
	                  full.compare(full.size() - printed.size(), printed.size(), printed) == 0 &&
	                  printed == con->GetPrintedText().c_str() && wide > narrow && narrow > 0;
	if (!BenchRequire(state, kept, "the re-laid console lost its text or its width")) {
		renderSystem = saved;
		return;
	}
	int64_t bytes = 0;
	for (auto _ : state) {
		// Alternate between 16:9 and 4:3 so every call changes the column count.
		shaped.width = shaped.width == 1920 ? 1440 : 1920;
		con->UpdateLayoutMetrics(false);
		bytes += con->GetPrintedText().Length();
	}
	renderSystem = saved;
	state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ConsoleRewrap)->Unit(benchmark::kMillisecond);

void BM_RewrapCopyBaseline(benchmark::State &state) {
	const std::string full = LogLines(0x180000);
	if (!BenchRequire(state, std::string(full) == full, "the copy differs")) {
		return;
	}
	for (auto _ : state) {
		std::string copy(full);
		benchmark::DoNotOptimize(copy.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * full.size()));
}
BENCHMARK(BM_RewrapCopyBaseline)->Unit(benchmark::kMillisecond);

} // namespace
