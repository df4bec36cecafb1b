// Loading the arena campaign's definition (read, validate, repair the stored progress) beside
// tokenising the same text with the same lexer: the load should cost little more than its tokens.

#include <benchmark/benchmark.h>

#include <string>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchArchive.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "support/ArenaFixture.h"
#include "BenchFixture.h"

namespace {

void BM_ArenaLoadCampaign(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartConsole();
	Com_SetDedicatedServer(false);
	MemoryFileSystem fs;
	fs.files[ARENA_CAMPAIGN_FILE] = ArenaDefinitionText();
	kaFileSystem *savedLib = kaLib::fileSystem;
	kaFileSystem *saved = fileSystem;
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	arenaCampaign.Init();
	for (auto _ : state) {
		if (!arenaCampaign.LoadCampaign()) {
			state.SkipWithError("the definition did not load");
			break;
		}
	}
	arenaCampaign.Shutdown();
	arenaCampaign.FreeState();
	kaLib::fileSystem = savedLib;
	fileSystem = saved;
}
BENCHMARK(BM_ArenaLoadCampaign);

// Baseline: every token of the same text, with the reader's lexer flags.
void BM_ArenaTokensBaseline(benchmark::State &state) {
	BenchReleaseFixture();
	BenchStartConsole();
	const std::string text = ArenaDefinitionText();
	for (auto _ : state) {
		kaLexer src(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES);
		src.LoadMemory(text.c_str(), static_cast<int>(text.size()), ARENA_CAMPAIGN_FILE);
		kaToken token;
		int count = 0;
		while (src.ReadToken(&token)) {
			count++;
		}
		benchmark::DoNotOptimize(count);
	}
}
BENCHMARK(BM_ArenaTokensBaseline);

} // namespace
