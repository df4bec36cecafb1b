// The WAV sample reader on arbitrary bytes, under a small budget: it either fails with a reason or
// gives mono or stereo frames within the budget, at a rate it accepts, and never reads past the input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "sound/SoundSample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	for (size_t budget : {size_t(1) << 16, size_t(1) << 22}) {
		soundDecoded_t out;
		std::string error;
		if (Sound_DecodeWav(data, size, budget, out, error)) {
			Check(out.channels == 1 || out.channels == 2);
			Check(out.rate > 0 && out.rate <= SOUND_MAX_SAMPLE_RATE);
			Check(out.Bytes() <= budget);
			Check(out.pcm.size() == size_t(out.frames) * size_t(out.channels));
			// 8-bit frames decode to at most twice their bytes, 16-bit ones to as many.
			Check(out.Bytes() <= 2 * size);
		} else {
			Check(!error.empty() && out.pcm.empty());
		}
	}
	return 0;
}
