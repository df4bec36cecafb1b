// Declarations whose size a file sets, each at three sizes so the growth shows: an entityDef of
// many keys and a playback of many samples, each beside a baseline that reads the same text
// with the declaration lexer alone (every token, nothing kept). Parsing should cost a constant
// multiple of that baseline at every size.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchArchive.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManagerLocal.h"
#include "BenchCheck.h"
#include "engine/decls/DeclPlayback.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "BenchFixture.h"

namespace {

std::string EntityDefText(int numKeys) {
	std::string text = "{\n";
	char line[64];
	for (int i = 0; i < numKeys; i++) {
		std::snprintf(line, sizeof(line), "\t\"key_%d\" \"value %d\"\n", i, i);
		text += line;
	}
	return text + "}\n";
}

std::string PlaybackText(int numSamples) {
	std::string text = "{\n\tsequence\n\t{\n\t\tframeRate 60\n\t}\n\tdata\n\t{\n";
	char line[96];
	for (int i = 0; i < numSamples; i++) {
		std::snprintf(line, sizeof(line), "\t\t{ pos %d.5,%d.0,1.0 ang %d.0,%d.5 }\n", i % 997, i % 1009, i % 89, i % 360);
		text += line;
	}
	return text + "\t}\n}\n";
}

// Tokens the texts hold: the braces and a key and a value a line; or the header's ten and twelve a
// sample ("{ pos x , y , z ang p , y }").
int EntityDefTokens(int numKeys) {
	return 2 + 2 * numKeys;
}
int PlaybackTokens(int numSamples) {
	return 10 + 12 * numSamples;
}

void LexOnly(benchmark::State &state, const std::string &text, int expectedTokens) {
	BenchReleaseFixture();
	BenchStartLibrary();
	const auto lex = [&] {
		kaLexer src;
		src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "bench", 1);
		src.SetFlags(DECL_LEXER_FLAGS);
		kaToken token;
		int tokens = 0;
		while (src.ReadToken(&token)) {
			tokens++;
		}
		return tokens;
	};
	if (!BenchRequire(state, lex() == expectedTokens, "the lexer read another count of tokens")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(lex());
	}
}

// What the parsed declaration holds: every key with its value, or every sample.
bool HoldsText(const kaDeclEntityDef &decl, int count) {
	// The keys, and the class name the declaration adds for itself.
	if (decl.dict.GetNumKeyVals() != count + 1 || decl.dict.FindKey("classname") == nullptr) {
		return false;
	}
	char key[32], value[32];
	for (int i : {0, count / 2, count - 1}) {
		std::snprintf(key, sizeof(key), "key_%d", i);
		std::snprintf(value, sizeof(value), "value %d", i);
		const kaKeyValue *pair = decl.dict.FindKey(key);
		if (pair == nullptr || std::string(pair->Value().c_str()) != value) {
			return false;
		}
	}
	return true;
}
bool HoldsText(const moDeclPlayback &decl, int count) {
	if (decl.GetPositionCurve().GetNumValues() != count || decl.GetAngleCurve().GetNumValues() != count) {
		return false;
	}
	for (int i : {0, count / 2, count - 1}) {
		const kaVec3 &p = decl.GetPositionCurve().GetValue(i);
		// Stored relative to the first sample, (0.5, 0, 1).
		if (p.x != float(i % 997) || p.y != float(i % 1009) || p.z != 0.0f) {
			return false;
		}
	}
	return true;
}

template<class Decl>
void ParseDecl(benchmark::State &state, const std::string &text) {
	BenchReleaseFixture();
	BenchStartLibrary();
	{
		kaDeclLocal record;
		Decl decl;
		decl.base = &record;
		const bool parsed = decl.Parse(text.c_str(), static_cast<int>(text.size()), true);
		if (!BenchRequire(state, parsed && HoldsText(decl, static_cast<int>(state.range(0))),
		                  "the declaration does not hold what its text says")) {
			return;
		}
	}
	for (auto _ : state) {
		kaDeclLocal record;
		Decl decl;
		decl.base = &record;
		if (!decl.Parse(text.c_str(), static_cast<int>(text.size()), true)) {
			state.SkipWithError("the declaration did not parse");
			return;
		}
		benchmark::DoNotOptimize(decl);
	}
}

void BM_EntityDefKeys(benchmark::State &state) {
	const std::string text = EntityDefText(static_cast<int>(state.range(0)));
	ParseDecl<kaDeclEntityDef>(state, text);
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityDefKeys)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_EntityDefKeysLexOnly(benchmark::State &state) {
	LexOnly(state, EntityDefText(static_cast<int>(state.range(0))), EntityDefTokens(static_cast<int>(state.range(0))));
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EntityDefKeysLexOnly)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_PlaybackSamples(benchmark::State &state) {
	const std::string text = PlaybackText(static_cast<int>(state.range(0)));
	ParseDecl<moDeclPlayback>(state, text);
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaybackSamples)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_PlaybackSamplesLexOnly(benchmark::State &state) {
	LexOnly(state, PlaybackText(static_cast<int>(state.range(0))), PlaybackTokens(static_cast<int>(state.range(0))));
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlaybackSamplesLexOnly)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);

} // namespace
