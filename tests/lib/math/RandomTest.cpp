/*
 * Checks two pseudo-random generators bit for bit against values recomputed here in 64-bit
 * arithmetic. moRandom draws from one process-wide seed and returns its top 15 bits, so its tests
 * run in a fixture that restores that seed, and they set it just before a draw they want to
 * control. SeedFor runs the generator step backwards, which lets a test force a chosen draw
 * instead of searching for it. kaRandom keeps its seed in the object and returns the low 15 bits,
 * so its tests need no fixture.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/Random.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Reference step of the shared generator, in 64-bit arithmetic cut to 32 bits.
uint32_t ReferenceStep(uint32_t seed) {
	return static_cast<uint32_t>((static_cast<uint64_t>(seed) * 214013u + 2531011u) & 0xFFFFFFFFu);
}

// The seed whose next draw is r: solves seed * 214013 + 2531011 = r << 17 modulo 2^32.
uint32_t SeedFor(int r) {
	// An odd number squared is 1 modulo 8, so the multiplier itself is its own inverse in the low
	// 3 bits. The steps raise that to 6, 12, 24 and 48 bits, past the 32 needed.
	uint32_t inverse = 214013u;
	for (int i = 0; i < 5; i++) {
		inverse *= 2u - 214013u * inverse;	// each Newton step doubles the correct low bits
	}
	// Unsigned wraparound supplies the modulo. r must lie in 0 to 32767, since the shift would
	// drop higher bits.
	return ((static_cast<uint32_t>(r) << 17) - 2531011u) * inverse;
}

// Keeps the process-wide seed as the test found it.
class MoRandom : public ::testing::Test {
protected:
	void SetUp() override { saved = moRandom::mSeed; }
	void TearDown() override { moRandom::mSeed = saved; }
	uint32_t saved = 0;
};

TEST_F(MoRandom, FirstDrawsFromSeedZero) {
	moRandom::mSeed = 0;
	// 0 * 214013 + 2531011 = 2531011, and 2531011 >> 17 = 19.
	EXPECT_EQ(moRandom::irand(0, 32767), 19);
	EXPECT_EQ(moRandom::mSeed, 2531011u);

	uint32_t seed = 2531011u;
	for (int i = 0; i < 1000; i++) {
		seed = ReferenceStep(seed);
		ASSERT_EQ(moRandom::irand(0, 32767), static_cast<int>(seed >> 17)) << i;
		ASSERT_EQ(moRandom::mSeed, seed);
	}
}

TEST_F(MoRandom, InitMultipliesSoZeroStaysZero) {
	moRandom::mSeed = 0;
	EXPECT_EQ(moRandom::Init(), 0);
	EXPECT_EQ(moRandom::mSeed, 0u);
	moRandom::mSeed = 12345u;
	const int seed = moRandom::Init();
	EXPECT_EQ(seed, static_cast<int>(moRandom::mSeed));
}

TEST_F(MoRandom, SeedForReachesEveryDraw) {
	for (const int r : { 0, 1, 19, 16384, 32767 }) {
		moRandom::mSeed = SeedFor(r);
		EXPECT_EQ(moRandom::irand(0, 32767), r);
	}
}

TEST_F(MoRandom, FloatDrawsStayBelowTheTop) {
	moRandom::mSeed = SeedFor(32767);
	const float top = moRandom::flrand();
	EXPECT_LT(top, 1.0f);
	EXPECT_EQ(top, 32767.0f / 32768.0f);
	moRandom::mSeed = SeedFor(0);
	EXPECT_EQ(moRandom::flrand(), 0.0f);

	moRandom::mSeed = SeedFor(32767);
	EXPECT_EQ(moRandom::flrand(-1.0f, 3.0f), -1.0f + 4.0f * 32767.0f / 32768.0f);
	moRandom::mSeed = SeedFor(16384);
	EXPECT_EQ(moRandom::flrand(kaVec2(10.0f, 20.0f)), 15.0f);
	moRandom::mSeed = SeedFor(32767);
	EXPECT_LT(moRandom::flrand(kaVec2(10.0f, 20.0f)), 20.0f);

	for (int i = 0; i < 1000; i++) {
		EXPECT_EQ(moRandom::flrand(2.0f, 2.0f), 2.0f);
	}
}

// Over all 32768 draws every value of a span up to 32768 comes up, and no two values differ in
// their counts by more than one.
TEST_F(MoRandom, IrandCoversSpansEvenly) {
	// Where the span does not divide 32768 the counts must differ: span 3 gives 10922 or 10923
	// each, span 12345 gives 2 or 3, and span 32768 exactly 1.
	for (const int span : { 1, 2, 3, 7, 100, 1000, 12345, 32767, 32768 }) {
		const int min = -17;
		const int max = min + span - 1;
		std::vector<int> counts(span, 0);
		for (int r = 0; r < 32768; r++) {
			moRandom::mSeed = SeedFor(r);
			const int v = moRandom::irand(min, max);
			ASSERT_GE(v, min) << span;
			ASSERT_LE(v, max) << span;
			counts[v - min]++;
		}
		int lowest = counts[0], highest = counts[0];
		for (const int c : counts) {
			lowest = std::min(lowest, c);
			highest = std::max(highest, c);
		}
		EXPECT_GE(lowest, 1) << span;
		EXPECT_LE(highest - lowest, 1) << span;
	}
	for (int i = 0; i < 100; i++) {
		EXPECT_EQ(moRandom::irand(0, 0), 0);
		EXPECT_EQ(moRandom::irand(3, 3), 3);
	}
}

TEST_F(MoRandom, IrandWideAndReversedSpansStayInRange) {
	// The largest span a 32-bit product holds: the result is that product shifted.
	moRandom::mSeed = SeedFor(32767);
	// 65538 * 32767 = 2147483646, one below the int maximum; shifted, it gives 65535.
	EXPECT_EQ(moRandom::irand(0, 65537), (65538 * 32767) >> 15);

	const int intMin = std::numeric_limits<int>::min();
	const int intMax = std::numeric_limits<int>::max();
	moRandom::mSeed = SeedFor(0);
	EXPECT_EQ(moRandom::irand(intMin, intMax), intMin);
	moRandom::mSeed = SeedFor(32767);
	// 32767 << 17 = 4294836224 does not fit an int, so the sum is formed in 64 bits before it is
	// cut back to 2147352576.
	EXPECT_EQ(moRandom::irand(intMin, intMax), static_cast<int>(static_cast<int64_t>(intMin) + (int64_t{ 32767 } << 17)));
	moRandom::mSeed = SeedFor(32767);
	EXPECT_EQ(moRandom::irand(intMax - 1, intMax), intMax);

	for (int r = 0; r < 32768; r += 97) {
		moRandom::mSeed = SeedFor(r);
		const int v = moRandom::irand(intMax, intMin);
		EXPECT_GT(v, intMin) << r;
		moRandom::mSeed = SeedFor(r);
		// The seed is set again because the call above advanced it. The reversed span is 3 - 5 + 1
		// = -1, so the result is 5 or one below it.
		const int w = moRandom::irand(5, 3);
		EXPECT_TRUE(w == 4 || w == 5) << r;
	}
}

TEST(KaRandom, KnownFloatsFromSeedZero) {
	kaRandom random(0);
	// Seed 0 steps to 1, giving 1 / 32768; then to 69070, whose low 15 bits are 3534, giving 3534
	// / 32768 = 0.10784912109375.
	const float expected[] = { 0.000030517578125f, 0.10784912109375f, 0.030975341796875f, 0.4359130859375f };
	for (const float e : expected) {
		EXPECT_EQ(random.RandomFloat(), e);
	}
}

TEST(KaRandom, FollowsTheReferenceSequenceThroughNegativeSeeds) {
	kaRandom random(-123456789);
	uint32_t seed = static_cast<uint32_t>(-123456789);
	for (int i = 0; i < 2000; i++) {
		seed = static_cast<uint32_t>((static_cast<uint64_t>(seed) * 69069u + 1u) & 0xFFFFFFFFu);
		ASSERT_EQ(random.RandomInt(), static_cast<int>(seed & 0x7FFFu)) << i;
		ASSERT_EQ(random.GetSeed(), static_cast<int>(seed));
	}
}

TEST(KaRandom, BoundedDrawsAndZeroBound) {
	kaRandom random(77);
	const int before = random.GetSeed();
	EXPECT_EQ(random.RandomInt(0), 0);
	// A zero bound must not use up a draw, or the loop below would run one step out of phase with
	// reference.
	EXPECT_EQ(random.GetSeed(), before);

	kaRandom reference(77);
	for (int i = 0; i < 500; i++) {
		const int bound = 1 + i % 640;
		const int v = random.RandomInt(bound);
		EXPECT_EQ(v, reference.RandomInt() % bound);
		EXPECT_GE(v, 0);
		EXPECT_LT(v, bound);
	}
	random.SetSeed(5);
	EXPECT_EQ(random.GetSeed(), 5);
}

}	// namespace

}  // namespace VELMOR_FILE_SCOPE
