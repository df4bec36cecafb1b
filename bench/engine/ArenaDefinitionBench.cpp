// Loading the arena campaign's definition (read, validate, repair the stored progress) beside
// tokenising the same text with the same lexer: the load should cost little more than its tokens.

#include <benchmark/benchmark.h>

#include <string>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "support/ArenaFixture.h"
#include "BenchFixture.h"

namespace {

// The ladder as the fixture writes it: five tiers of four matches on their own maps, with three,
// one, three and one bots.
bool LoadedTheLadder() {
	const arenaCampaignState_t *s = arenaCampaign.State();
	if (s == nullptr || s->tiers.Num() != 5) {
		return false;
	}
	static const int bots[4] = {3, 1, 3, 1};
	for (int t = 0; t < 5; t++) {
		if (s->tiers[t].matches.Num() != 4) {
			return false;
		}
		for (int m = 0; m < 4; m++) {
			const arenaMatch_t &match = s->tiers[t].matches[m];
			const std::string map = "mp/arena" + std::to_string(t) + "_" + std::to_string(m);
			if (map != match.map.c_str() || match.bots.Num() != bots[m]) {
				return false;
			}
		}
	}
	return true;
}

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
	const bool loaded = arenaCampaign.LoadCampaign() && LoadedTheLadder();
	if (BenchRequire(state, loaded, "the definition did not load as written")) {
		for (auto _ : state) {
			if (!arenaCampaign.LoadCampaign()) {
				state.SkipWithError("the definition did not load");
				break;
			}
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
	bool clean = false;
	const auto tokens = [&] {
		kaLexer src(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES);
		src.LoadMemory(text.c_str(), static_cast<int>(text.size()), ARENA_CAMPAIGN_FILE);
		kaToken token;
		int count = 0;
		while (src.ReadToken(&token)) {
			count++;
		}
		clean = !src.HadError() && src.EndOfFile();
		return count;
	};
	// The whole text read without an error, at least a word for each of the twenty maps.
	if (!BenchRequire(state, tokens() > 20 * 2 && clean, "the lexer did not read the whole definition")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(tokens());
	}
}
BENCHMARK(BM_ArenaTokensBaseline);

} // namespace
