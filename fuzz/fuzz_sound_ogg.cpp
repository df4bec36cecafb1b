// The Ogg Vorbis sample path (stb_vorbis and our checks around it) on arbitrary bytes, under a
// small budget: a failure with a reason, or mono or stereo frames within the budget.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "sound/SoundSample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 18)) {
		return 0;
	}
	const size_t budget = size_t(1) << 22;
	soundDecoded_t out;
	std::string error;
	if (Sound_DecodeSample("fuzz.ogg", data, size, budget, out, error)) {
		Check(out.channels == 1 || out.channels == 2);
		Check(out.rate > 0 && out.rate <= SOUND_MAX_SAMPLE_RATE);
		Check(out.Bytes() <= budget);
		Check(out.pcm.size() == size_t(out.frames) * size_t(out.channels));
	} else {
		Check(!error.empty() && out.pcm.empty());
	}
	return 0;
}
