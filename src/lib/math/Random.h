#pragma once

#include <cstdint>

#include "lib/math/Vector.h"

// The effects' shared generator: one process-wide seed, advanced by every draw. Callers that
// need a repeatable run save mSeed, set their own, draw, and put the saved seed back.
class moRandom {
public:
	static uint32_t mSeed;

	// Multiplies the seed by the platform's millisecond clock; returns the new seed.
	static int Init();

	static float flrand();										// [0, 1)
	static float flrand(float min, float max);					// [min, max)
	static float flrand(const kaVec2 &range);					// [range.x, range.y)
	static int irand(int min, int max);							// [min, max]

private:
	// Advances the seed and returns its top 15 bits.
	static int Next() {
		mSeed = mSeed * 214013u + 2531011u;
		return static_cast<int>(mSeed >> 17);
	}
};

// A small generator with its own seed: seed = 69069 * seed + 1, draws the low 15 bits.
class kaRandom {
public:
	static const int MAX_RAND = 0x7FFF;

	explicit kaRandom(int seed = 0) : seed(seed) {}

	void SetSeed(int newSeed) { seed = newSeed; }
	int GetSeed() const { return seed; }

	// 0 .. MAX_RAND.
	int RandomInt() {
		seed = static_cast<int>(69069u * static_cast<uint32_t>(seed) + 1u);
		return seed & MAX_RAND;
	}
	// 0 .. max - 1; 0 for max 0, without advancing the seed.
	int RandomInt(int max) {
		if (max == 0) {
			return 0;
		}
		return RandomInt() % max;
	}
	// [0, 1).
	float RandomFloat() {
		return static_cast<float>(RandomInt()) / static_cast<float>(MAX_RAND + 1);
	}

private:
	int seed;
};
