// A parse and fix-up of the demo's largest GUI with the observation hooks idle, as every load runs,
// beside the same parse while an observation records that GUI: the idle hooks must cost nothing
// next to the work they sit in, and the recording run bounds what they can cost at all.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "QuietCommon.h"
#include "lib/Lib.h"
#include "lib/text/Parser.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

QuietCommon quiet;

std::string DemoMenu() {
	const std::string path = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo_menu.gui";
	std::string text;
	if (FILE *f = std::fopen(path.c_str(), "rb")) {
		char buffer[4096];
		size_t n;
		while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
			text.append(buffer, n);
		}
		std::fclose(f);
	}
	return text;
}

// One parse of the whole file into a fresh desktop, as the loader does it; the ops it made.
int ParseOnce(kaUserInterfaceLocal &gui, const std::string &text) {
	gui.SetDesktop(new kaWindow(&gui));
	kaParser src(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
	             LEXER_BACKSLASH_STRING_CONCAT);
	src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "guis/demo_menu.gui");
	kaToken token;
	int ops = 0;
	while (src.ReadToken(&token)) {
		gui.GetDesktop()->Parse(&src, true);
		gui.GetDesktop()->FixupParms();
		ops += gui.GetDesktop()->ops.Num();
	}
	return ops + gui.GetDesktop()->GetChildCount();
}

struct Recording {
	LegacyObservation observation;
	explicit Recording(kaUserInterfaceLocal &gui) {
		observation.gui = &gui;
		observation.windows.reserve(LegacyObservation::MAX_WINDOWS);
		observation.terms.reserve(LegacyObservation::MAX_TERMS);
		observation.evaluations.reserve(LegacyObservation::MAX_EVALUATIONS);
	}
	void Reset() {
		observation.windows.clear();
		observation.terms.clear();
		observation.evaluations.clear();
		observation.evaluationCache = nullptr;
		observation.fault = false;
	}
};

void BM_LegacyParse_HooksIdle(benchmark::State &state) {
	common = &quiet;
	kaLib::common = &quiet;
	const std::string text = DemoMenu();
	kaUserInterfaceLocal gui(false);
	const int idle = ParseOnce(gui, text);
	int recorded = 0;
	{
		Recording recording(gui);
		legacyObservation = &recording.observation;
		recorded = ParseOnce(gui, text);
		legacyObservation = nullptr;
		recording.Reset();
	}
	if (!BenchRequire(state, !text.empty() && idle > 0, "the demo menu did not parse") ||
	    !BenchRequire(state, idle == recorded, "recording changed the parse")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(ParseOnce(gui, text));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LegacyParse_HooksIdle);

void BM_LegacyParse_Recording(benchmark::State &state) {
	common = &quiet;
	kaLib::common = &quiet;
	const std::string text = DemoMenu();
	kaUserInterfaceLocal gui(false);
	const int idle = ParseOnce(gui, text);
	Recording recording(gui);
	legacyObservation = &recording.observation;
	const int recorded = ParseOnce(gui, text);
	const bool listed = !recording.observation.windows.empty();
	recording.Reset();
	if (!BenchRequire(state, idle > 0 && idle == recorded, "recording changed the parse") ||
	    !BenchRequire(state, listed, "no window was recorded")) {
		legacyObservation = nullptr;
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(ParseOnce(gui, text));
		recording.Reset();
	}
	legacyObservation = nullptr;
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LegacyParse_Recording);

} // namespace
