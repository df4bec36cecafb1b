#include "lib/math/Random.h"

#include "platform/Sys.h"

uint32_t moRandom::mSeed = 0;

int moRandom::Init() {
	if (sys != nullptr) {
		mSeed *= static_cast<uint32_t>(sys->Milliseconds());
	}
	return static_cast<int>(mSeed);
}

float moRandom::flrand() {
	return static_cast<float>(Next()) * (1.0f / 32768.0f);
}

float moRandom::flrand(float min, float max) {
	return min + (static_cast<float>(Next()) * (max - min)) * (1.0f / 32768.0f);
}

float moRandom::flrand(const kaVec2 &range) {
	return range.x + ((range.y - range.x) * static_cast<float>(Next())) * (1.0f / 32768.0f);
}

// The span times the 15-bit draw is taken in 64 bits: the same result as a 32-bit product for
// every span where that fits, and no overflow for wider spans or reversed bounds.
int moRandom::irand(int min, int max) {
	const int64_t span = static_cast<int64_t>(max) - static_cast<int64_t>(min) + 1;
	const int64_t offset = (span * Next()) >> 15;
	return static_cast<int>(static_cast<int64_t>(min) + offset);
}
