// The Ogg Vorbis sample path (stb_vorbis and our checks around it) on arbitrary bytes, under a
// small budget: a failure with a reason, or mono or stereo frames within the budget.
//
// A mutated page almost never keeps its checksum, and the page check refuses it before the decoder
// sees it; so each input is also tried with every whole page's checksum made right, which is what a
// hostile file would carry, and the decoder's own header and packet code is reached.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sound/SoundSample.h"

namespace {

uint32_t OggCrc(uint32_t crc, const uint8_t *p, size_t n) {
	for (size_t i = 0; i < n; i++) {
		crc ^= uint32_t(p[i]) << 24;
		for (int k = 0; k < 8; k++) {
			crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
		}
	}
	return crc;
}

// Sets the checksum of every whole page that starts where the previous one ended; false when
// nothing changed.
bool MendChecksums(std::vector<uint8_t> &bytes) {
	bool changed = false;
	size_t offset = 0;
	while (bytes.size() - offset >= 27 && std::memcmp(bytes.data() + offset, "OggS", 4) == 0) {
		uint8_t *p = bytes.data() + offset;
		const size_t segments = p[26];
		if (bytes.size() - offset < 27 + segments) {
			break;
		}
		size_t size = 27 + segments;
		for (size_t i = 0; i < segments; i++) {
			size += p[27 + i];
		}
		if (bytes.size() - offset < size) {
			break;
		}
		uint8_t stated[4];
		std::memcpy(stated, p + 22, 4);
		std::memset(p + 22, 0, 4);
		const uint32_t crc = OggCrc(0, p, size);
		const uint8_t right[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
		std::memcpy(p + 22, right, 4);
		changed = changed || std::memcmp(stated, right, 4) != 0;
		offset += size;
	}
	return changed;
}

void Decode(const uint8_t *data, size_t size) {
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 18)) {
		return 0;
	}
	Decode(data, size);
	// Exactly the input's size, so a read past its end is caught.
	std::vector<uint8_t> mended(data, data + size);
	if (MendChecksums(mended)) {
		Decode(mended.data(), mended.size());
	}
	return 0;
}
