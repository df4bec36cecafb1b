// The WAV header reader the sound shaders take their lengths from, on arbitrary bytes: the first
// four bytes are the length the file claims, the rest its header. A length is never negative and
// never more than the bytes the claimed file could hold at the slowest rate.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "sound/SoundShader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 4 || size > 8192) {
		return 0;
	}
	int32_t fileLength;
	std::memcpy(&fileLength, data, 4);
	const unsigned char *header = data + 4;
	const int headerLength = static_cast<int>(size - 4);
	for (int length : {fileLength, headerLength, 0}) {
		const float seconds = Sound_WavDuration(header, headerLength, length);
		Check(std::isfinite(seconds) && seconds >= 0.0f);
		// One byte a second is the slowest any header can claim.
		Check(seconds <= static_cast<float>(length > 0 ? length : 0) + 1.0f);
	}
	return 0;
}
