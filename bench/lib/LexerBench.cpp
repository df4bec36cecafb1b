// Number values of tokens beside std::from_chars, and lexing a large generated declaration text
// (the compiled-token reader is measured against the same text beside it).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "DeclText.h"
#include "lib/text/Lexer.h"

namespace {

// Makes the same 1024 texts on every call, so callers may call it twice and match the results by
// index. The values are made non-negative because the lexer treats a minus sign as a token of its
// own.
std::vector<std::string> FloatTexts() {
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> value(-1000.0, 1000.0);
	std::vector<std::string> texts;
	char buf[64];
	for (int i = 0; i < 1024; i++) {
		// The precision comes from the argument and cycles through 1 to 6 decimals: i = 7 gives 1
		// + 1 = 2, as in "123.46".
		std::snprintf(buf, sizeof(buf), "%.*f", 1 + i % 6, std::abs(value(rng)));
		texts.emplace_back(buf);
	}
	return texts;
}

std::vector<std::string> IntegerTexts() {
	std::mt19937 rng(8);
	std::vector<std::string> texts;
	for (int i = 0; i < 1024; i++) {
		// The shift runs from 0 to 23, leaving 32 down to 9 bits, so the texts range from ten
		// digits to three or fewer and all fit a uint32_t.
		texts.push_back(std::to_string(rng() >> (i % 24)));
	}
	return texts;
}

// Every text's value through the standard library's correctly rounded reader.
template <class T> std::vector<T> FromChars(const std::vector<std::string> &texts) {
	// The elements start at zero, and from_chars leaves its target alone on failure, so an
	// unreadable text would give 0.
	std::vector<T> values(texts.size());
	for (size_t i = 0; i < texts.size(); i++) {
		std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), values[i]);
	}
	return values;
}

// Builds number tokens by hand, without a lexer. The caller's subtype has to describe the form of
// the texts, since nothing here derives it from them.
std::vector<kaToken> Tokens(const std::vector<std::string> &texts, int subtype) {
	std::vector<kaToken> tokens(texts.size());
	for (size_t i = 0; i < texts.size(); i++) {
		tokens[i] = texts[i].c_str();
		tokens[i].type = TOKEN_NUMBER;
		tokens[i].subtype = subtype;
	}
	return tokens;
}

void NumberValue_Float(benchmark::State &state) {
	std::vector<kaToken> tokens = Tokens(FloatTexts(), NUMBER_FLOAT | NUMBER_DECIMAL | NUMBER_DOUBLE);
	const std::vector<double> expected = FromChars<double>(FloatTexts());
	bool ok = true;
	for (size_t i = 0; i < tokens.size(); i++) {
		tokens[i].NumberValue();
		// The tolerance is relative: about 1e-9 for a value near 1000, and none at all for zero,
		// which must match exactly.
		ok = ok && std::fabs(tokens[i].floatValue - expected[i]) <= 1e-12 * std::fabs(expected[i]);
	}
	if (!BenchRequire(state, ok, "the token values differ from from_chars")) {
		return;
	}
	for (auto _ : state) {
		double sum = 0.0;
		for (kaToken &t : tokens) {
			// Clears the mark of an earlier conversion and leaves the other subtype bits, so every
			// pass begins with tokens not marked as converted.
			t.subtype &= ~NUMBER_VALUES_VALID;
			t.NumberValue();
			sum += t.floatValue;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(NumberValue_Float);

void FromChars_Float(benchmark::State &state) {
	const std::vector<std::string> texts = FloatTexts();
	bool ok = true;
	for (const std::string &t : texts) {
		double v = 0.0;
		// The returned pointer must be the end of the text, which proves that all of it was read.
		// The value is compared exactly, as both readers are expected to round to the nearest
		// double.
		ok = ok && std::from_chars(t.data(), t.data() + t.size(), v).ptr == t.data() + t.size() && v == std::strtod(t.c_str(), nullptr);
	}
	if (!BenchRequire(state, ok, "from_chars did not read the whole texts or differs from strtod")) {
		return;
	}
	for (auto _ : state) {
		double sum = 0.0;
		for (const std::string &t : texts) {
			double v = 0.0;
			std::from_chars(t.data(), t.data() + t.size(), v);
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(FromChars_Float);

void NumberValue_Integer(benchmark::State &state) {
	std::vector<kaToken> tokens = Tokens(IntegerTexts(), NUMBER_INTEGER | NUMBER_DECIMAL);
	const std::vector<uint32_t> expected = FromChars<uint32_t>(IntegerTexts());
	bool ok = true;
	for (size_t i = 0; i < tokens.size(); i++) {
		tokens[i].NumberValue();
		// Integers allow no tolerance, unlike the floating-point check.
		ok = ok && tokens[i].intValue == expected[i];
	}
	if (!BenchRequire(state, ok, "the token values differ from from_chars")) {
		return;
	}
	for (auto _ : state) {
		uint32_t sum = 0;
		for (kaToken &t : tokens) {
			t.subtype &= ~NUMBER_VALUES_VALID;
			t.NumberValue();
			// May wrap round, which is well defined for unsigned values; the sum only serves to
			// keep the conversions from being optimised away.
			sum += t.intValue;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(NumberValue_Integer);

void FromChars_Integer(benchmark::State &state) {
	const std::vector<std::string> texts = IntegerTexts();
	bool ok = true;
	for (const std::string &t : texts) {
		uint32_t v = 0;
		// stoul returns an unsigned long, so where that is 64 bits wide a value too big for v
		// would show up as a difference.
		ok = ok && std::from_chars(t.data(), t.data() + t.size(), v).ptr == t.data() + t.size() && v == std::stoul(t);
	}
	if (!BenchRequire(state, ok, "from_chars did not read the whole texts or differs from stoul")) {
		return;
	}
	for (auto _ : state) {
		uint32_t sum = 0;
		for (const std::string &t : texts) {
			uint32_t v = 0;
			std::from_chars(t.data(), t.data() + t.size(), v);
			sum += v;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(FromChars_Integer);

void LexDeclarations(benchmark::State &state) {
	const std::string text = DeclarationText();
	{
		kaLexer lexer(text.c_str(), static_cast<int>(text.size()), "bench", LEXER_NO_FATAL_ERRORS);
		kaToken token;
		int numbers = 0;
		uint32_t sum = 0;
		while (lexer.ReadToken(&token)) {
			// Digits inside names and quoted paths, such as panel_0005, must not arrive as number
			// tokens, or the count would exceed seven per declaration.
			if (token.type == TOKEN_NUMBER) {
				numbers++;
				sum += token.GetUnsignedIntValue();
			}
		}
		int expectedNumbers = 0;
		uint32_t expectedSum = 0;
		// For declaration 5 the numbers are 1.005, 0.6, 0x5, 5, 5.5, 5 and 1. Cut to integers they
		// add 1 + 0 + 5 + 5 + 5 + 5 + 1 = 22 to the expected sum.
		DeclarationNumbers(expectedNumbers, expectedSum);
		if (!BenchRequire(state, !lexer.HadError() && numbers == expectedNumbers && sum == expectedSum,
						  "the lexer's numbers differ from the declarations'")) {
			return;
		}
	}
	for (auto _ : state) {
		// A lexer that has reached the end has nothing left to read, so each iteration makes a new
		// one and its construction is part of the time. It is given a pointer into text, which
		// outlives it.
		kaLexer lexer(text.c_str(), static_cast<int>(text.size()), "bench", LEXER_NO_FATAL_ERRORS);
		kaToken token;
		int count = 0;
		while (lexer.ReadToken(&token)) {
			count++;
		}
		benchmark::DoNotOptimize(count);
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(LexDeclarations)->Unit(benchmark::kMillisecond);

} // namespace
