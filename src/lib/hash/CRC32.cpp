#include "lib/hash/CRC32.h"

#include <cstring>
#include <mutex>

namespace {

// Table j gives the CRC contribution of a byte followed by j zero bytes.
uint32_t crc32_slice[16][256];
std::once_flag crc32_sliceOnce;

void CRC32_BuildSliceTables() {
	for (int i = 0; i < 256; i++) {
		crc32_slice[0][i] = crc32_table[i];
	}
	for (int j = 1; j < 16; j++) {
		for (int i = 0; i < 256; i++) {
			const uint32_t prev = crc32_slice[j - 1][i];
			crc32_slice[j][i] = (prev >> 8) ^ crc32_table[prev & 0xFF];
		}
	}
}

inline uint32_t LoadLittle32(const unsigned char *p) {
	uint32_t v;
	memcpy(&v, p, 4);	// the host is little-endian
	return v;
}

} // namespace

void CRC32_InitChecksum(uint32_t &crcvalue) {
	crcvalue = 0xFFFFFFFFu;
}

void CRC32_UpdateChecksum(uint32_t &crcvalue, const void *data, int length) {
	std::call_once(crc32_sliceOnce, CRC32_BuildSliceTables);
	if (length <= 0) {
		return;
	}
	const unsigned char *p = static_cast<const unsigned char *>(data);
	const uint32_t (*t)[256] = crc32_slice;
	uint32_t crc = crcvalue;

	while (length >= 16) {
		const uint32_t w0 = LoadLittle32(p) ^ crc;
		const uint32_t w1 = LoadLittle32(p + 4);
		const uint32_t w2 = LoadLittle32(p + 8);
		const uint32_t w3 = LoadLittle32(p + 12);
		crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
			  t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
			  t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
			  t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
		p += 16;
		length -= 16;
	}
	if (length >= 8) {
		const uint32_t w0 = LoadLittle32(p) ^ crc;
		const uint32_t w1 = LoadLittle32(p + 4);
		crc = t[7][w0 & 0xFF] ^ t[6][(w0 >> 8) & 0xFF] ^ t[5][(w0 >> 16) & 0xFF] ^ t[4][w0 >> 24] ^
			  t[3][w1 & 0xFF] ^ t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
		p += 8;
		length -= 8;
	}
	while (length > 0) {
		crc = (crc >> 8) ^ crc32_table[(crc ^ *p++) & 0xFF];
		length--;
	}
	crcvalue = crc;
}

void CRC32_FinishChecksum(uint32_t &crcvalue) {
	crcvalue ^= 0xFFFFFFFFu;
}

uint32_t CRC32_BlockChecksum(const void *data, int length) {
	uint32_t crc;
	CRC32_InitChecksum(crc);
	CRC32_UpdateChecksum(crc, data, length);
	CRC32_FinishChecksum(crc);
	return crc;
}
