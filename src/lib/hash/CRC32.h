#pragma once

#include <array>
#include <cstdint>

// CRC-32/ISO-HDLC (the zlib and PNG CRC): reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF.

constexpr std::array<uint32_t, 256> CRC32_MakeTable() {
	std::array<uint32_t, 256> table{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++) {
			c = (c & 1) ? ((c >> 1) ^ 0xEDB88320u) : (c >> 1);
		}
		table[i] = c;
	}
	return table;
}

inline constexpr std::array<uint32_t, 256> crc32_table = CRC32_MakeTable();

void CRC32_InitChecksum(uint32_t &crcvalue);
// Carry-less-multiply folding over the bulk of the data where the CPU has PCLMULQDQ and SSE4.1,
// slicing-by-16 otherwise and for short inputs and tails; a negative length is no data.
void CRC32_UpdateChecksum(uint32_t &crcvalue, const void *data, int length);
void CRC32_FinishChecksum(uint32_t &crcvalue);
uint32_t CRC32_BlockChecksum(const void *data, int length);

// Whether updates take the folding path on this CPU.
bool CRC32_UsesFolding();
// Keeps every update on the slicing path (for tests and benchmarks that compare the two).
void CRC32_ForceSlicing(bool force);

inline void CRC32_Update(uint32_t &crcvalue, const unsigned char data) {
	crcvalue = (crcvalue >> 8) ^ crc32_table[(crcvalue ^ data) & 0xFF];
}
