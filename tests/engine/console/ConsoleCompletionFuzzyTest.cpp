// The popup's fuzzy ranking: the edit-distance stage against an independent Python optimal string
// alignment, the record order and the rule that keeps the best 64 records.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/console/ConsoleLocal.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Match = kaConsoleLocal::completionFuzzyMatch_t;
using List = kaConsoleLocal::completionFuzzyList_t;

struct Slice {
	int start, length, distance;
};

void Accepted(int start, int length, int distance, void *context) {
	static_cast<std::vector<Slice> *>(context)->push_back({start, length, distance});
}

// Console-like names: lower-case words joined by '_' or run together, a digit now and then.
std::string MakeName(std::mt19937 &rng) {
	static const char *const parts[] = {"con", "speed", "scroll", "smooth", "com", "max", "fps", "net", "server",
	                                    "r", "shadow", "map", "sv", "cl", "timeout", "g", "gravity", "lines",
	                                    "show", "debug", "s", "volume", "in", "mouse", "jobs", "queue"};
	const int count = 1 + static_cast<int>(rng() % 3);
	std::string name;
	for (int i = 0; i < count; i++) {
		if (i > 0 && rng() % 3 != 0) {
			name += '_';
		}
		name += parts[rng() % (sizeof(parts) / sizeof(parts[0]))];
		if (rng() % 6 == 0) {
			name += static_cast<char>('0' + rng() % 10);
		}
	}
	return name;
}

// A piece of the name with up to three typing slips: swapped, dropped, doubled or wrong letters.
std::string Misspell(const std::string &name, std::mt19937 &rng) {
	const size_t start = rng() % name.size();
	const size_t length = std::min(name.size() - start, 3 + static_cast<size_t>(rng() % 9));
	std::string w = name.substr(start, length);
	const int slips = static_cast<int>(rng() % 4);
	for (int i = 0; i < slips && w.size() > 1; i++) {
		const size_t at = rng() % (w.size() - 1);
		switch (rng() % 4) {
		case 0: std::swap(w[at], w[at + 1]); break;
		case 1: w.erase(at, 1); break;
		case 2: w.insert(at, 1, w[at]); break;
		default: w[at] = static_cast<char>('a' + rng() % 26); break;
		}
	}
	return w;
}

TEST(ConsoleCompletionFuzzyTest, AcceptedSlicesMatchAnIndependentOptimalStringAlignment) {
	std::mt19937 rng(20261218);
	std::string lines;
	int pairs = 0;
	int withSlices = 0;
	int replaced = 0;
	for (int i = 0; i < 4000; i++) {
		const std::string name = MakeName(rng);
		const std::string word = (i % 5 == 0) ? MakeName(rng) : Misspell(name, rng);
		if (word.size() < 3 || word.size() > 40) {
			continue;
		}
		std::vector<Slice> slices;
		int bestStart = -1;
		const int best = Con_FuzzyEditDistanceStage(word.c_str(), static_cast<int>(word.size()), name.c_str(),
		                                            static_cast<int>(name.size()), bestStart, Accepted, &slices);
		if (slices.empty()) {
			EXPECT_EQ(best, -1) << word << " " << name;
		} else {
			EXPECT_EQ(best, slices.back().distance) << word << " " << name;
			EXPECT_EQ(bestStart, slices.back().start) << word << " " << name;
			withSlices++;
			replaced += slices.size() > 1 ? 1 : 0;
		}
		lines += word + "\t" + name + "\t";
		for (const Slice &s : slices) {
			lines += std::to_string(s.start) + "," + std::to_string(s.length) + "," + std::to_string(s.distance) + ";";
		}
		lines += "\n";
		pairs++;
	}
	// The list reaches both outcomes and slices that replace earlier ones.
	ASSERT_GT(withSlices, 1000);
	ASSERT_GT(pairs - withSlices, 300);
	ASSERT_GT(replaced, 100);

	ScopedTempDir dir("osa");
	const std::string path = dir.Write("slices.txt", lines);
	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/console/osa.py", {path});
	EXPECT_EQ(run.status, 0) << run.out;
}

TEST(ConsoleCompletionFuzzyTest, TheBitParallelPassGivesTheSameBestSliceAsTheSliceBySliceStage) {
	std::mt19937 rng(7);
	int found = 0;
	for (int i = 0; i < 60000; i++) {
		std::string name;
		std::string word;
		if (i % 3 == 0) {
			// Any bytes from a small alphabet, so swaps, repeats and word starts are frequent.
			const int m = 1 + static_cast<int>(rng() % 40);
			const int q = 3 + static_cast<int>(rng() % 62);
			for (int k = 0; k < m; k++) {
				name += "ab_c1"[rng() % 5];
			}
			for (int k = 0; k < q; k++) {
				word += "ab_c1"[rng() % 5];
			}
		} else {
			name = MakeName(rng);
			word = Misspell(name, rng);
			if (i % 7 == 0) {
				name = name + "_" + name + "_" + MakeName(rng);
			}
		}
		if (word.size() < 3 || word.size() > 64 || name.size() > 255) {
			continue;
		}
		uint64_t masks[256];
		Con_BuildFuzzyWordMasks(word.c_str(), static_cast<int>(word.size()), masks);
		int slowStart = -1;
		int fastStart = -1;
		const int slow = Con_FuzzyEditDistanceStage(word.c_str(), static_cast<int>(word.size()), name.c_str(),
		                                            static_cast<int>(name.size()), slowStart);
		const int fast = Con_FuzzyEditDistanceBest(masks, static_cast<int>(word.size()), name.c_str(),
		                                           static_cast<int>(name.size()), fastStart);
		ASSERT_EQ(fast, slow) << word << " " << name;
		ASSERT_EQ(fastStart, slowStart) << word << " " << name;
		found += slow >= 0 ? 1 : 0;
	}
	EXPECT_GT(found, 10000);
}

TEST(ConsoleCompletionFuzzyTest, ASliceTyingTheBestAtAWordStartMustReallyTieIt) {
	// "spede" is one swap from "speed" at position 2, which is no word start. Position 8 starts a word
	// after '_' but "sxxxx" is four edits away: a bound of best - 1 must not let it pass as a tie.
	const char *word = "spede";
	const char *name = "xxspeed_sxxxx";
	std::vector<Slice> slices;
	int bestStart = -1;
	const int best = Con_FuzzyEditDistanceStage(word, 5, name, static_cast<int>(std::strlen(name)), bestStart,
	                                            Accepted, &slices);
	EXPECT_EQ(best, 1);
	EXPECT_EQ(bestStart, 2);
	for (const Slice &s : slices) {
		EXPECT_NE(s.start, 8);
	}
	// A true tie at a word start does replace a best that is not at one.
	const char *tied = "xxspeed_spede";
	slices.clear();
	EXPECT_EQ(Con_FuzzyEditDistanceStage(word, 5, tied, 13, bestStart, Accepted, &slices), 0);
	EXPECT_EQ(bestStart, 8);
}

TEST(ConsoleCompletionFuzzyTest, RecordsOrderByKindMetricLengthPositionThenName) {
	auto make = [](const char *name, int kind, int metric, int length, int position) {
		Match m{};
		kaStr::Copynz(m.name, name, sizeof(m.name));
		m.matchKind = kind;
		m.matchMetric = metric;
		m.matchLength = length;
		m.matchPosition = position;
		return m;
	};
	const struct {
		Match first, second;
	} cases[] = {
	    {make("zz", 0, 9, 9, 9), make("aa", 1, 0, 0, 0)},  // kind decides first
	    {make("zz", 2, 1, 9, 9), make("aa", 2, 2, 0, 0)},  // then the metric
	    {make("zz", 2, 1, 3, 9), make("aa", 2, 1, 4, 0)},  // then the length
	    {make("zz", 2, 1, 3, 1), make("aa", 2, 1, 3, 2)},  // then the position
	    {make("Abc", 2, 1, 3, 1), make("abd", 2, 1, 3, 1)}, // then the name without case
	};
	for (const auto &c : cases) {
		EXPECT_LT(Con_CompareFuzzyCompletionMatches(c.first, c.second), 0) << c.first.name;
		EXPECT_GT(Con_CompareFuzzyCompletionMatches(c.second, c.first), 0) << c.first.name;
	}
	EXPECT_EQ(Con_CompareFuzzyCompletionMatches(make("ABC", 1, 1, 1, 1), make("abc", 1, 1, 1, 1)), 0);
}

class ConsoleCompletionFuzzyListTest : public LibTest {
protected:
	static void Feed(List &list, const std::string &name) {
		Con_CollectFuzzyCompletionMatchCallback(name.c_str(), &list);
	}
	static List Fresh(const char *query) {
		List list;
		list.query = query;
		list.tokenIndex = 0;
		list.count = 0;
		list.wordMasksReady = false;
		return list;
	}
};

TEST_F(ConsoleCompletionFuzzyListTest, StagesDecideKindMetricAndPosition) {
	const struct {
		const char *query, *name;
		int kind, metric, position;
	} cases[] = {
	    {"speed", "con_speed", 0, 4, 4},          // at a word start
	    {"peed", "con_speed", 1, 5, 5},           // inside a word
	    {"scroll", "scrollx_scroll", 0, 0, 0},    // at 0 the scan ends
	    {"roll", "xroll_roll", 0, 6, 6},          // a later word start wins over the first
	    {"conspeed", "con_speed", 2, 1, 0},       // letters in order, one gap
	    {"spd", "con_speed", 2, 2, 4},            // gaps e, e
	    {"oee", "con_speed", 3, 4, 1},            // first letter inside a word: gaps n, _, s, p and none
	    {"con_spede", "con_speed", 4, 1, 0},      // one swap
	    {"sepd", "con_xspeed", 5, 2, 5},          // two edits from "sp", not at a word start
	};
	for (const auto &c : cases) {
		List list = Fresh(c.query);
		Feed(list, c.name);
		ASSERT_EQ(list.count, 1) << c.query;
		EXPECT_EQ(list.matches[0].matchKind, c.kind) << c.query;
		EXPECT_EQ(list.matches[0].matchMetric, c.metric) << c.query;
		EXPECT_EQ(list.matches[0].matchPosition, c.position) << c.query;
		EXPECT_EQ(list.matches[0].matchLength, static_cast<int>(std::strlen(c.name))) << c.query;
	}
	// Nothing close: skipped; a one-letter word has no substring or subsequence stage.
	for (const char *query : {"zzzz", "q"}) {
		List list = Fresh(query);
		Feed(list, "con_speed");
		Feed(list, "qqq");
		EXPECT_EQ(list.count, 0) << query;
	}
}

TEST_F(ConsoleCompletionFuzzyListTest, TheBestSixtyFourRecordsStayWhateverTheOrder) {
	std::mt19937 rng(64);
	std::vector<std::string> names;
	for (int i = 0; i < 1500; i++) {
		std::string name = MakeName(rng);
		if (i % 7 == 0) {
			// The same name in another case is one record.
			for (char &ch : name) {
				ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
			}
		}
		names.push_back(name);
	}
	const char *query = "sped";

	// Every record alone, then the 64 that order first among distinct names.
	std::vector<Match> all;
	for (const std::string &name : names) {
		List one = Fresh(query);
		Feed(one, name);
		if (one.count == 0) {
			continue;
		}
		bool seen = false;
		for (Match &m : all) {
			if (kaStr::Icmp(m.name, one.matches[0].name) == 0) {
				seen = true;
				if (Con_CompareFuzzyCompletionMatches(one.matches[0], m) < 0) {
					m = one.matches[0];
				}
			}
		}
		if (!seen) {
			all.push_back(one.matches[0]);
		}
	}
	ASSERT_GT(all.size(), 100u);
	auto before = [](const Match &a, const Match &b) { return Con_CompareFuzzyCompletionMatches(a, b) < 0; };
	std::sort(all.begin(), all.end(), before);
	all.resize(kaConsoleLocal::MAX_FUZZY_COMPLETION_MATCHES);

	for (int round = 0; round < 3; round++) {
		std::shuffle(names.begin(), names.end(), rng);
		List list = Fresh(query);
		for (const std::string &name : names) {
			Feed(list, name);
		}
		ASSERT_EQ(list.count, kaConsoleLocal::MAX_FUZZY_COMPLETION_MATCHES);
		std::sort(list.matches, list.matches + list.count, before);
		for (int i = 0; i < list.count; i++) {
			EXPECT_EQ(Con_CompareFuzzyCompletionMatches(list.matches[i], all[i]), 0)
				<< i << " " << list.matches[i].name << " " << all[i].name;
		}
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
