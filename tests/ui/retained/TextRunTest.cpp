// Text runs and their cache: measurement, caret stops, hit tests, the cache's key, limits and
// eviction, with Python's UTF-8 encoder as the oracle for the characters' byte ranges.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/text/TextRun.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Glyph;
using velmor::ui::GlyphLookup;
using velmor::ui::MeasureTextRun;
using velmor::ui::TextRun;
using velmor::ui::TextRunCache;
using velmor::ui::TextRunGlyph;
using velmor::ui::WalkTextRun;

// Answers a zero font key, an empty lookup and a NaN spacing alike; the other message is for
// advances whose sum cannot be stored.
const char *const INVALID_FONT = "Invalid text run font or spacing";
const char *const NOT_REPRESENTABLE = "Text run metrics or rounded width are not representable";

// One advance for all codepoints keeps the expected positions easy to work out. The counter, when
// given, shows whether a run was measured again or came from the cache. The lookup keeps the bare
// pointer, so the counter has to outlive it.
GlyphLookup Advance(float advance, int *calls = nullptr) {
	return [advance, calls](uint32_t) {
		if (calls != nullptr) {
			(*calls)++;
		}
		Glyph glyph;
		glyph.advance = advance;
		glyph.material = "font";
		return glyph;
	};
}

// Spacing and advance do not matter here, because only the byte range of each glyph is kept.
std::vector<std::pair<uint64_t, uint64_t>> Ranges(const std::string &text) {
	std::vector<std::pair<uint64_t, uint64_t>> ranges;
	WalkTextRun(text, 0.0f, Advance(1.0f), [&](const TextRunGlyph &glyph) { ranges.emplace_back(glyph.begin, glyph.end); });
	return ranges;
}

// The spacing follows each character, the last one included: 3 x (10 + 1) = 33. A glyph's x is the
// stop before it, so the third one sits at 22.
TEST(TextRun, MeasuresStopsWidthAndRounding) {
	std::string error = "stale";
	std::shared_ptr<const TextRun> run = MeasureTextRun("abc", 1.0f, Advance(10.0f), error);
	ASSERT_NE(run, nullptr) << error;
	EXPECT_EQ(error, "");
	const std::vector<std::pair<uint64_t, float>> stops = {{0, 0.0f}, {1, 11.0f}, {2, 22.0f}, {3, 33.0f}};
	EXPECT_EQ(run->stops, stops);
	EXPECT_EQ(run->width, 33.0f);
	EXPECT_EQ(run->roundedWidth, 33);
	ASSERT_EQ(run->glyphs.size(), 3u);
	EXPECT_EQ(run->glyphs[2].x, 22.0f);
	EXPECT_EQ(run->glyphs[1].codepoint, uint32_t('b'));

	// An empty text is a valid run with a single stop at 0, which still gives a caret a place.
	run = MeasureTextRun("", 1.0f, Advance(10.0f), error);
	ASSERT_NE(run, nullptr);
	EXPECT_EQ(run->stops, (std::vector<std::pair<uint64_t, float>>{{0, 0.0f}}));
	EXPECT_TRUE(run->glyphs.empty());
	EXPECT_EQ(run->width, 0.0f);
	EXPECT_EQ(run->roundedWidth, 0);

	// Halves round away from zero; rounding to even would give 2 and -2.
	EXPECT_EQ(MeasureTextRun("a", 0.0f, Advance(2.5f), error)->roundedWidth, 3);
	EXPECT_EQ(MeasureTextRun("a", 0.0f, Advance(-2.5f), error)->roundedWidth, -3);
}

TEST(TextRun, RefusesWhatCannotBeMeasured) {
	struct Case {
		const char *name;
		std::string text;
		float spacing;
		GlyphLookup lookup;
		const char *error;
	};
	const float inf = std::numeric_limits<float>::infinity();
	// In the width row each advance of 2e9 fits a signed 32-bit integer, but their sum of 4e9
	// passes 2147483647, so the total has to be checked and not just each glyph.
	const Case cases[] = {
	    {"empty lookup", "a", 0.0f, GlyphLookup(), INVALID_FONT},
	    {"NaN spacing", "a", std::nanf(""), Advance(1.0f), INVALID_FONT},
	    {"infinite advance", "ab", 0.0f, Advance(inf), NOT_REPRESENTABLE},
	    {"width past 32 bits", "ab", 0.0f, Advance(2e9f), NOT_REPRESENTABLE},
	    {"not UTF-8", "a\xff", 0.0f, Advance(1.0f), "Text is not NUL-free scalar UTF-8"},
	};
	for (const Case &c : cases) {
		std::string error;
		EXPECT_EQ(MeasureTextRun(c.text, c.spacing, c.lookup, error), nullptr) << c.name;
		EXPECT_EQ(error, c.error) << c.name;
	}
}

TEST(TextRun, CaretAndHitTest) {
	std::string error;
	// The é fills bytes 1 and 2, so the stops are bytes 0, 1, 3 and 4 at x 0, 10, 20 and 30.
	std::shared_ptr<const TextRun> run = MeasureTextRun("a\xc3\xa9z", 0.0f, Advance(10.0f), error);
	ASSERT_NE(run, nullptr);
	float x = -1.0f;
	EXPECT_TRUE(run->CaretPosition(3, x));
	EXPECT_EQ(x, 20.0f);
	EXPECT_FALSE(run->CaretPosition(2, x)); // inside "é"
	EXPECT_EQ(run->HitTestLtr(5.0f), 1u);   // halfway goes right
	EXPECT_EQ(run->HitTestLtr(4.9f), 0u);
	// Positions beyond either end clamp to the first or last stop, while NaN has no nearest stop
	// and gives no answer.
	EXPECT_EQ(run->HitTestLtr(-3.0f), 0u);
	EXPECT_EQ(run->HitTestLtr(99.0f), 4u);
	EXPECT_EQ(run->HitTestLtr(std::nanf("")), std::nullopt);

	// Each character moves by -3 + 1 = -2, so the stops run 0, -2, -4. Such a run is not ltr and
	// refuses hit tests, but caret positions can still be looked up.
	std::shared_ptr<const TextRun> back = MeasureTextRun("ab", 1.0f, Advance(-3.0f), error);
	ASSERT_NE(back, nullptr);
	EXPECT_FALSE(back->ltr);
	EXPECT_EQ(back->HitTestLtr(0.0f), std::nullopt);
	EXPECT_TRUE(back->CaretPosition(1, x));
	EXPECT_EQ(x, -2.0f);
}

// A combining accent draws no advance: its stop shares the x of the letter's, and a hit on either
// side of that x lands after the accent, not between it and its letter.
TEST(TextRun, HitTestTakesTheLastStopAtASharedX) {
	const GlyphLookup lookup = [](uint32_t codepoint) {
		Glyph glyph;
		glyph.advance = codepoint == 0x301 ? 0.0f : 10.0f;
		return glyph;
	};
	std::string error;
	// The literal is split because a hex escape swallows each hex digit after it, and "b" is one.
	// The stops are byte 0 at x 0, bytes 1 and 3 both at 10, and byte 4 at 20.
	std::shared_ptr<const TextRun> run = MeasureTextRun("e\xcc\x81" "b", 0.0f, lookup, error);
	ASSERT_NE(run, nullptr) << error;
	ASSERT_TRUE(run->ltr);
	// All three lie nearest to 10, where bytes 1 and 3 tie and the later one has to win.
	for (const float x : {6.0f, 10.0f, 12.0f}) {
		EXPECT_EQ(run->HitTestLtr(x), 3u) << x;
	}
	EXPECT_EQ(run->HitTestLtr(4.0f), 0u);
	EXPECT_EQ(run->HitTestLtr(16.0f), 4u);
}

TEST(TextRun, WalkGivesEachCharactersBytes) {
	const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 1}, {1, 3}, {3, 6}};
	EXPECT_EQ(Ranges("a\xc3\xa9\xe2\x82\xac"), expected);
}

TEST(TextRun, WalkAgreesWithPythonsEncoder) {
	const std::string command =
	    "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/ui/retained/text_oracle.py") + " runs";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[4096];
	int cases = 0;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		char hex[2048];
		char ranges[2048];
		if (sscanf(line, "%2047s %2047s", hex, ranges) != 2) {
			continue;
		}
		std::string text;
		// A dash stands for an empty text and yields no bytes.
		for (size_t i = 0; strcmp(hex, "-") != 0 && hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
			unsigned value = 0;
			sscanf(hex + i, "%2x", &value);
			text.push_back(static_cast<char>(value));
		}
		// Rebuilds the script's notation: "aé" gives 0-1,1-3, and a text without characters gives
		// a dash.
		std::string walked;
		for (const auto &[begin, end] : Ranges(text)) {
			walked += (walked.empty() ? "" : ",") + std::to_string(begin) + "-" + std::to_string(end);
		}
		EXPECT_EQ(walked.empty() ? "-" : walked, ranges) << hex;
		cases++;
	}
	ASSERT_EQ(pclose(pipe), 0);
	// An exact count, so a line that was lost or could not be parsed fails the test too.
	EXPECT_EQ(cases, 200);
}

TEST(TextRunCache, KeyLookupAndRefusals) {
	TextRunCache cache(128, 4194304);
	std::string error;
	int calls = 0;
	const GlyphLookup lookup = Advance(4.0f, &calls);
	EXPECT_EQ(cache.Get(0, "a", 0.0f, lookup, error), nullptr);
	EXPECT_EQ(error, INVALID_FONT);
	EXPECT_EQ(cache.Get(1, "a", 0.0f, GlyphLookup(), error), nullptr);
	EXPECT_EQ(error, INVALID_FONT);
	EXPECT_EQ(cache.Get(1, "a", std::nanf(""), lookup, error), nullptr);
	EXPECT_EQ(error, INVALID_FONT);
	EXPECT_EQ(cache.Get(1, "a", 0.0f, Advance(std::numeric_limits<float>::infinity()), error), nullptr);
	EXPECT_EQ(error, NOT_REPRESENTABLE);
	// Neither bad arguments nor a failed measurement may leave an entry behind.
	EXPECT_EQ(cache.ResidentEntries(), 0u);

	std::shared_ptr<const TextRun> first = cache.Get(1, "ab", 0.0f, lookup, error);
	ASSERT_NE(first, nullptr);
	// Two characters took two lookups; the count stays at 2 below because the hit returns the same
	// run without measuring.
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(cache.Get(1, "ab", 0.0f, lookup, error), first);
	EXPECT_EQ(calls, 2);
	// Another key, a spacing of another bit pattern (even one that compares equal) or other bytes miss.
	EXPECT_NE(cache.Get(2, "ab", 0.0f, lookup, error), first);
	EXPECT_NE(cache.Get(1, "ab", -0.0f, lookup, error), first);
	EXPECT_NE(cache.Get(1, "ac", 0.0f, lookup, error), first);
	EXPECT_EQ(cache.ResidentEntries(), 4u);
	// The four runs have two characters each and so the same cost, which lets one stand for all.
	EXPECT_EQ(cache.ResidentBytes(), 4 * TextRunCache::Cost(*first));
	cache.Clear();
	EXPECT_EQ(cache.ResidentEntries(), 0u);
	EXPECT_EQ(cache.ResidentBytes(), 0u);
	EXPECT_EQ(first->text, "ab"); // a caller's run outlives the cache's entry
}

TEST(TextRunCache, EvictsTheLeastRecentlyUsed) {
	std::string error;
	int calls = 0;
	const GlyphLookup lookup = Advance(1.0f, &calls);
	TextRunCache cache(128, 4194304);
	std::shared_ptr<const TextRun> oldest = cache.Get(1, "run 0", 0.0f, lookup, error);
	// Together with run 0 this makes 129 runs for 128 places, so the last insertion pushes run 0
	// out.
	for (int i = 1; i < 129; i++) {
		ASSERT_NE(cache.Get(1, "run " + std::to_string(i), 0.0f, lookup, error), nullptr);
	}
	EXPECT_EQ(cache.ResidentEntries(), 128u);
	calls = 0;
	cache.Get(1, "run 1", 0.0f, lookup, error);
	EXPECT_EQ(calls, 0); // kept
	// The test still holds the old run, so its address cannot be reused, and a different pointer
	// proves that a new run was made.
	EXPECT_NE(cache.Get(1, "run 0", 0.0f, lookup, error), oldest);
	EXPECT_GT(calls, 0); // evicted first, measured again

	// With two entries, a hit on the oldest makes the middle one the victim.
	TextRunCache small(2, 4194304);
	small.Get(1, "a", 0.0f, lookup, error);
	small.Get(1, "b", 0.0f, lookup, error);
	// After this hit b is the least recently used, so c evicts b. Asking for a then needs no
	// lookup, and b needs one for its single character.
	small.Get(1, "a", 0.0f, lookup, error);
	small.Get(1, "c", 0.0f, lookup, error);
	calls = 0;
	small.Get(1, "a", 0.0f, lookup, error);
	EXPECT_EQ(calls, 0);
	small.Get(1, "b", 0.0f, lookup, error);
	EXPECT_EQ(calls, 1);
}

TEST(TextRunCache, KeepsNoRunLargerThanItsByteLimit) {
	std::string error;
	TextRunCache cache(128, 4194304);
	cache.Get(1, "small", 0.0f, Advance(1.0f), error);
	const uint64_t bytes = cache.ResidentBytes();
	// The longest text taken costs more than 4,194,304 bytes once its glyphs and stops are counted.
	const std::string large(65536, 'x');
	// The run is returned to the caller but not stored, and the small entry has to stay: nothing
	// is evicted for a run that could not fit anyway.
	std::shared_ptr<const TextRun> run = cache.Get(1, large, 0.0f, Advance(1.0f), error);
	ASSERT_NE(run, nullptr) << error;
	EXPECT_EQ(run->glyphs.size(), large.size());
	EXPECT_GT(TextRunCache::Cost(*run), 4194304u);
	EXPECT_EQ(cache.ResidentEntries(), 1u);
	EXPECT_EQ(cache.ResidentBytes(), bytes);
	// With room for no entries, Get still measures and returns the run.
	TextRunCache none(0, 4194304);
	EXPECT_NE(none.Get(1, "a", 0.0f, Advance(1.0f), error), nullptr);
	EXPECT_EQ(none.ResidentEntries(), 0u);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
