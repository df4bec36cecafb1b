#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The input as little-endian bytes, words and float bit patterns; past its end every byte is 0.
struct FuzzBytes {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	size_t Left() const { return size - at; }
	uint32_t Word() {
		uint32_t w = 0;
		for (int i = 0; i < 4; i++) {
			w |= uint32_t(Byte()) << (8 * i);
		}
		return w;
	}
	float Float() {
		const uint32_t w = Word();
		float f;
		std::memcpy(&f, &w, 4);
		return f;
	}
};

