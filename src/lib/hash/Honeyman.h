/*
 * Builds a 128-entry table at compile time and offers the inline step that consumes one byte.
 */
#pragma once

#include <array>
#include <cstdint>

// Honeyman checksum: only the low 7 bits of each byte take part.

constexpr std::array<uint32_t, 128> Honeyman_MakeTable() {
	std::array<uint32_t, 128> table{};
	for (int i = 0; i < 128; i++) {
		uint32_t c = 0;
		for (int k = 0; k < 7; k++) {
			if (i & (1 << k)) {
				// Each set bit adds its own shifted constant, so entry 3 is 0x48000000 ^
				// 0x24000000 = 0x6C000000.
				c ^= 0x48000000u >> k;
			}
		}
		table[i] = c;
	}
	return table;
}

inline constexpr std::array<uint32_t, 128> honeyman_table = Honeyman_MakeTable();

void Honeyman_InitChecksum(uint32_t &crcvalue);
void Honeyman_UpdateChecksum(uint32_t &crcvalue, const void *data, int length);
void Honeyman_FinishChecksum(uint32_t &crcvalue);
uint32_t Honeyman_BlockChecksum(const void *data, int length);

inline void Honeyman_Update(uint32_t &crcvalue, const unsigned char data) {
	crcvalue = (crcvalue >> 7) ^ honeyman_table[(crcvalue ^ data) & 0x7F];
}
