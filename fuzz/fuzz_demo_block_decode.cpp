// Demo block payloads as a reader meets them in a damaged or hostile file. The input is a run of
// blocks, each a control byte (bit 0 reset, bits 1-2 codec), a 24-bit raw length and a 16-bit stored
// length (little-endian), then the stored bytes; they go through one decoder in order, so the
// history window and the repeat distance carry over as they do in a file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/save/DemoBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace kaDemoBlock;
	static decoder_t decoder; // reused like a reader's, so buffers carry over between inputs
	decoder.Reset();
	std::vector<uint8_t> out;
	size_t at = 0;
	while (at + 6 <= size) {
		const uint8_t control = data[at];
		const uint32_t rawLength = data[at + 1] | (data[at + 2] << 8) | (uint32_t(data[at + 3]) << 16);
		size_t storedLength = data[at + 4] | (data[at + 5] << 8);
		at += 6;
		storedLength = std::min(storedLength, size - at);
		if ((control & 1) != 0) {
			decoder.Reset();
		}
		const uint64_t fill = decoder.fill;
		const uint64_t repeat = decoder.repeatDistance;
		out.assign(std::min<uint32_t>(rawLength, MAX_RAW_SIZE) + 1, 0);
		const bool ok = decoder.Unpack((control >> 1) & 3, data + at, storedLength, out.data(), rawLength);
		if (ok) {
			// What was delivered is exactly what the window now ends with.
			if (decoder.fill < rawLength || decoder.fill > decoder.window.size() ||
			    memcmp(decoder.window.data() + decoder.fill - rawLength, out.data(), rawLength) != 0) {
				abort();
			}
		} else if (decoder.fill > fill || (decoder.fill == fill && decoder.repeatDistance != repeat)) {
			abort(); // a failed block must not advance the history or change the distance
		}
		at += storedLength;
	}
	return 0;
}
