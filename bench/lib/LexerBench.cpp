// Number values of tokens beside std::from_chars, and lexing a large generated declaration text
// (the compiled-token reader is measured against the same text beside it).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DeclText.h"
#include "lib/text/Lexer.h"

namespace {

std::vector<std::string> FloatTexts() {
	std::mt19937 rng(7);
	std::uniform_real_distribution<double> value(-1000.0, 1000.0);
	std::vector<std::string> texts;
	char buf[64];
	for (int i = 0; i < 1024; i++) {
		std::snprintf(buf, sizeof(buf), "%.*f", 1 + i % 6, std::abs(value(rng)));
		texts.emplace_back(buf);
	}
	return texts;
}

std::vector<std::string> IntegerTexts() {
	std::mt19937 rng(8);
	std::vector<std::string> texts;
	for (int i = 0; i < 1024; i++) {
		texts.push_back(std::to_string(rng() >> (i % 24)));
	}
	return texts;
}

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
	for (auto _ : state) {
		double sum = 0.0;
		for (kaToken &t : tokens) {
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
	for (auto _ : state) {
		uint32_t sum = 0;
		for (kaToken &t : tokens) {
			t.subtype &= ~NUMBER_VALUES_VALID;
			t.NumberValue();
			sum += t.intValue;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(NumberValue_Integer);

void FromChars_Integer(benchmark::State &state) {
	const std::vector<std::string> texts = IntegerTexts();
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
	for (auto _ : state) {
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
