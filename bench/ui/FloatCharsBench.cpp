// The retained UI's exact decimal text beside libstdc++'s std::to_chars and std::from_chars on the
// same 1,000,000 doubles (random finite bit patterns, so exponents across the whole range) and on
// the same shortest texts. Every answer is compared first: a mismatch stops the benchmark.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "ui/retained/FloatChars.h"

namespace {

using velmor::ui::float_chars_detail::Parse;
using velmor::ui::float_chars_detail::Precise;
using velmor::ui::float_chars_detail::Shortest;
using velmor::ui::float_chars_detail::Style;

// ReadAll and WriteAll multiply by this to report items, so it must stay the number of doubles and
// texts gone through in one iteration.
constexpr size_t COUNT = 1000000;
// Far more than these texts take: a shortest double needs at most 24 characters, as in
// -2.2250738585072014e-308. No conversion fails for want of space.
constexpr size_t ROOM = 1200;

// Made on the first call and kept, and the fixed seed makes them the same in every run.
const std::vector<double> &Doubles() {
	static const std::vector<double> values = [] {
		std::vector<double> out;
		std::mt19937_64 random(321);
		while (out.size() < COUNT) {
			const uint64_t bits = random();
			double x;
			std::memcpy(&x, &bits, sizeof(x));
			// About one pattern in 2048 has all exponent bits set and is an infinity or a NaN. It
			// is skipped and another drawn, so the list still reaches its full count.
			if (std::isfinite(x)) {
				out.push_back(x);
			}
		}
		return out;
	}();
	return values;
}

// The doubles' shortest texts, each ended by the next one's start.
struct Texts {
	std::string all;
	std::vector<size_t> starts;
};

// Joins the texts without separators. The texts 1.5 and 20 would give "1.520" with starts 0, 3 and
// 5. std::to_chars writes them, so the parsing check does not depend on Shortest.
const Texts &ShortestTexts() {
	static const Texts texts = [] {
		Texts out;
		char buffer[ROOM];
		for (double x : Doubles()) {
			const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), x);
			out.starts.push_back(out.all.size());
			out.all.append(buffer, r.ptr);
		}
		// One more start than there are texts, so the last text has an end too. Loops over the
		// texts therefore run while i + 1 is below the size.
		out.starts.push_back(out.all.size());
		return out;
	}();
	return texts;
}

// Both conversions must succeed and have equal lengths before the bytes are compared, so memcmp
// reads only characters that were written. Neither text ends in a null.
bool SameText(std::to_chars_result a, const char *aFirst, std::to_chars_result b, const char *bFirst) {
	return a.ec == std::errc() && b.ec == std::errc() && a.ptr - aFirst == b.ptr - bFirst &&
	       std::memcmp(aFirst, bFirst, static_cast<size_t>(a.ptr - aFirst)) == 0;
}

// The comparison of all the doubles runs once, for whichever benchmark asks first, and the answer
// is kept for the other.
bool ShortestChecked() {
	static const bool same = [] {
		char ours[ROOM];
		char theirs[ROOM];
		for (double x : Doubles()) {
			if (!SameText(Shortest(ours, ours + ROOM, x, Style::Plain), ours, std::to_chars(theirs, theirs + ROOM, x),
			              theirs)) {
				return false;
			}
		}
		return true;
	}();
	return same;
}

bool PreciseChecked() {
	// Seventeen significant digits are enough to tell any two doubles apart, and they show digits
	// the shortest form leaves out: 0.1 is written as 0.10000000000000001.
	static const bool same = [] {
		char ours[ROOM];
		char theirs[ROOM];
		for (double x : Doubles()) {
			if (!SameText(Precise(ours, ours + ROOM, x, Style::General, 17), ours,
			              std::to_chars(theirs, theirs + ROOM, x, std::chars_format::general, 17), theirs)) {
				return false;
			}
		}
		return true;
	}();
	return same;
}

bool ParseChecked() {
	static const bool same = [] {
		const Texts &texts = ShortestTexts();
		for (size_t i = 0; i + 1 < texts.starts.size(); ++i) {
			const char *first = texts.all.data() + texts.starts[i];
			const char *last = texts.all.data() + texts.starts[i + 1];
			double ours = 0;
			double theirs = 0;
			const std::from_chars_result a = Parse(first, last, ours);
			const std::from_chars_result b = std::from_chars(first, last, theirs);
			// The results are compared by their bits, which is stricter than ==: 0.0 and -0.0
			// count as different. Both parsers must also stop at the same character.
			if (a.ec != std::errc() || a.ec != b.ec || a.ptr != b.ptr || std::memcmp(&ours, &theirs, sizeof(ours)) != 0) {
				return false;
			}
		}
		return true;
	}();
	return same;
}

// Every double through write, once per iteration.
template <typename Write>
void WriteAll(benchmark::State &state, bool checked, const char *mismatch, Write write) {
	// The caller works out checked as an argument, so the comparison is over, and the doubles
	// made, before the timed loop starts.
	if (!BenchRequire(state, checked, mismatch)) {
		return;
	}
	char buffer[ROOM];
	for (auto _ : state) {
		for (double x : Doubles()) {
			// Each text overwrites the one before in the same buffer. Using the returned end
			// pointer keeps the call from being removed.
			benchmark::DoNotOptimize(write(buffer, buffer + ROOM, x).ptr);
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * COUNT));
}

// Every shortest text through read, once per iteration.
template <typename Read>
void ReadAll(benchmark::State &state, Read read) {
	if (!BenchRequire(state, ParseChecked(), "Parse and std::from_chars differ")) {
		return;
	}
	// Fetched before the loop, so building the texts is not timed.
	const Texts &texts = ShortestTexts();
	for (auto _ : state) {
		for (size_t i = 0; i + 1 < texts.starts.size(); ++i) {
			double value = 0;
			// The error code can be ignored here, since ParseChecked has already seen every one of
			// these texts parse without error.
			read(texts.all.data() + texts.starts[i], texts.all.data() + texts.starts[i + 1], value);
			benchmark::DoNotOptimize(value);
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * COUNT));
}

void BM_FloatShortest_Ours(benchmark::State &state) {
	// The conversion is passed as a lambda of its own type, so the template calls it directly and
	// both sides go through the same loop with no indirect call added.
	WriteAll(state, ShortestChecked(), "Shortest and std::to_chars differ",
	         [](char *first, char *last, double x) { return Shortest(first, last, x, Style::Plain); });
}
BENCHMARK(BM_FloatShortest_Ours)->Unit(benchmark::kMillisecond);

void BM_FloatShortest_ToChars(benchmark::State &state) {
	WriteAll(state, ShortestChecked(), "Shortest and std::to_chars differ",
	         [](char *first, char *last, double x) { return std::to_chars(first, last, x); });
}
BENCHMARK(BM_FloatShortest_ToChars)->Unit(benchmark::kMillisecond);

void BM_FloatPreciseGeneral17_Ours(benchmark::State &state) {
	WriteAll(state, PreciseChecked(), "Precise and std::to_chars differ",
	         [](char *first, char *last, double x) { return Precise(first, last, x, Style::General, 17); });
}
BENCHMARK(BM_FloatPreciseGeneral17_Ours)->Unit(benchmark::kMillisecond);

void BM_FloatPreciseGeneral17_ToChars(benchmark::State &state) {
	// The same format and precision as in PreciseChecked, so what is timed is what was compared.
	WriteAll(state, PreciseChecked(), "Precise and std::to_chars differ", [](char *first, char *last, double x) {
		return std::to_chars(first, last, x, std::chars_format::general, 17);
	});
}
BENCHMARK(BM_FloatPreciseGeneral17_ToChars)->Unit(benchmark::kMillisecond);

void BM_FloatParse_Ours(benchmark::State &state) {
	// The lambda drops the parser's result and hands back only the value, which ReadAll then uses.
	ReadAll(state, [](const char *first, const char *last, double &value) { Parse(first, last, value); });
}
BENCHMARK(BM_FloatParse_Ours)->Unit(benchmark::kMillisecond);

void BM_FloatParse_FromChars(benchmark::State &state) {
	ReadAll(state, [](const char *first, const char *last, double &value) { std::from_chars(first, last, value); });
}
BENCHMARK(BM_FloatParse_FromChars)->Unit(benchmark::kMillisecond);

} // namespace
