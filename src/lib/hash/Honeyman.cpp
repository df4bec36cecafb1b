/*
 * Runs buffers through the table step of the header in the order init, update, finish; the finish
 * step changes nothing, so the running value is already the result.
 */
#include "lib/hash/Honeyman.h"

void Honeyman_InitChecksum(uint32_t &crcvalue) {
	crcvalue = 0;
}

// A negative length is no data, as for CRC-32.
void Honeyman_UpdateChecksum(uint32_t &crcvalue, const void *data, int length) {
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (int i = 0; i < length; i++) {
		Honeyman_Update(crcvalue, bytes[i]);
	}
}

void Honeyman_FinishChecksum(uint32_t &) {
}

uint32_t Honeyman_BlockChecksum(const void *data, int length) {
	uint32_t crc;
	Honeyman_InitChecksum(crc);
	Honeyman_UpdateChecksum(crc, data, length);
	Honeyman_FinishChecksum(crc);
	return crc;
}
