// Reading the tokens of a large generated declaration file: lexing its text beside reading its
// compiled token file, both loaded through the file system as the engine loads them.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "BenchCheck.h"
#include "DeclText.h"
#include "lib/text/Lexer.h"
#include "lib/text/LexerFactory.h"

namespace {

const int DECL_FLAGS = LEXER_NO_FATAL_ERRORS | LEXER_PATH_NAMES;

// The declaration file and its compiled form, made once.
MemoryFileSystem &Files() {
	static MemoryFileSystem fs;
	static bool made = false;
	if (!made) {
		made = true;
		kaLib::fileSystem = &fs;
		fs.files["decl.txt"] = DeclarationText();
		kaLexer compiler("decl.txt", DECL_FLAGS | LEXER_WRITE_BINARY);
		kaToken token;
		while (compiler.ReadToken(&token)) {
		}
	}
	kaLib::fileSystem = &fs;
	return fs;
}

void ReadAll(benchmark::State &state, int readerFlags) {
	MemoryFileSystem &fs = Files();
	const int64_t textBytes = static_cast<int64_t>(fs.files["decl.txt"].size());
	// Text and compiled form give the same tokens, and their numbers are the declarations'.
	{
		int counts[2] = {0, 0};
		uint32_t sums[2] = {0, 0};
		int numbers = 0;
		const int flags[2] = {readerFlags, readerFlags == 0 ? LEXER_READ_BINARY : 0};
		for (int k = 0; k < 2; k++) {
			Lexer lexer("decl.txt", DECL_FLAGS | flags[k]);
			kaToken token;
			while (lexer.ReadToken(&token)) {
				if (token.type == TOKEN_NUMBER) {
					sums[k] += token.GetUnsignedIntValue();
					numbers += k == 0;
				}
				counts[k]++;
			}
		}
		int expectedNumbers = 0;
		uint32_t expectedSum = 0;
		DeclarationNumbers(expectedNumbers, expectedSum);
		if (!BenchRequire(state, fs.files.count("decl.txtc") == 1 && counts[0] == counts[1] && sums[0] == sums[1] &&
									 numbers == expectedNumbers && sums[0] == expectedSum,
						  "the text and compiled readers differ, or their numbers are not the declarations'")) {
			return;
		}
	}
	for (auto _ : state) {
		Lexer lexer("decl.txt", DECL_FLAGS | readerFlags);
		kaToken token;
		int count = 0;
		uint32_t sum = 0;
		while (lexer.ReadToken(&token)) {
			if (token.type == TOKEN_NUMBER) {
				sum += token.GetUnsignedIntValue();
			}
			count++;
		}
		benchmark::DoNotOptimize(count);
		benchmark::DoNotOptimize(sum);
	}
	// Counted against the text either way, so the two rates compare directly.
	state.SetBytesProcessed(state.iterations() * textBytes);
	state.counters["compiled_bytes"] = static_cast<double>(fs.files["decl.txtc"].size());
}

void TokenFile_LexText(benchmark::State &state) {
	ReadAll(state, 0);
}
BENCHMARK(TokenFile_LexText)->Unit(benchmark::kMillisecond);

void TokenFile_ReadCompiled(benchmark::State &state) {
	ReadAll(state, LEXER_READ_BINARY);
}
BENCHMARK(TokenFile_ReadCompiled)->Unit(benchmark::kMillisecond);

} // namespace
