/*
 * Builds the 256-entry table at compile time and offers the inline step that consumes one byte.
 */
#pragma once

#include <array>

// CRC-16/IBM-3740 (CCITT-FALSE): polynomial 0x1021, initial value 0xFFFF, not reflected, no final XOR.

constexpr std::array<unsigned short, 256> CRC16_MakeTable() {
	std::array<unsigned short, 256> table{};
	for (int i = 0; i < 256; i++) {
		unsigned int c = static_cast<unsigned int>(i) << 8;
		for (int k = 0; k < 8; k++) {
			// Bits shifted above bit 15 never affect the test and are cut off by the cast. Entry 1
			// reaches 0x8000 after seven shifts, and the eighth leaves 0x1021.
			c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
		}
		table[i] = static_cast<unsigned short>(c);
	}
	return table;
}

inline constexpr std::array<unsigned short, 256> crc16_table = CRC16_MakeTable();

void CRC16_InitChecksum(unsigned short &crcvalue);
void CRC16_UpdateChecksum(unsigned short &crcvalue, const void *data, int length);
void CRC16_FinishChecksum(unsigned short &crcvalue);
unsigned short CRC16_BlockChecksum(const void *data, int length);

inline void CRC16_Update(unsigned short &crcvalue, const unsigned char data) {
	crcvalue = static_cast<unsigned short>((crcvalue << 8) ^ crc16_table[(crcvalue >> 8) ^ data]);
}
