/*
 * Builds the 256-entry table at compile time and offers the inline step that consumes one byte.
 */
#pragma once

#include <array>

// CRC-8/SMBUS: polynomial 0x07, initial value 0, not reflected, no final XOR.

constexpr std::array<unsigned char, 256> CRC8_MakeTable() {
	std::array<unsigned char, 256> table{};
	for (int i = 0; i < 256; i++) {
		unsigned int c = static_cast<unsigned int>(i);
		for (int k = 0; k < 8; k++) {
			// Bits above bit 7 are cut off by the cast. Entry 1 reaches 0x80 after seven shifts,
			// and the eighth leaves 0x07.
			c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
		}
		table[i] = static_cast<unsigned char>(c);
	}
	return table;
}

inline constexpr std::array<unsigned char, 256> crc8_table = CRC8_MakeTable();

void CRC8_InitChecksum(unsigned char &crcvalue);
void CRC8_UpdateChecksum(unsigned char &crcvalue, const void *data, int length);
void CRC8_FinishChecksum(unsigned char &crcvalue);
unsigned char CRC8_BlockChecksum(const void *data, int length);

inline void CRC8_Update(unsigned char &crcvalue, const unsigned char data) {
	crcvalue = crc8_table[crcvalue ^ data];
}
