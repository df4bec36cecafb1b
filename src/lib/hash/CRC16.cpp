/*
 * Runs buffers through the table step of the header in the order init, update, finish; the running
 * value is the only state, so data may be split over several updates.
 */
#include "lib/hash/CRC16.h"

void CRC16_InitChecksum(unsigned short &crcvalue) {
	crcvalue = 0xFFFF;
}

// A negative length is no data, as for CRC-32.
void CRC16_UpdateChecksum(unsigned short &crcvalue, const void *data, int length) {
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (int i = 0; i < length; i++) {
		CRC16_Update(crcvalue, bytes[i]);
	}
}

void CRC16_FinishChecksum(unsigned short &) {
}

unsigned short CRC16_BlockChecksum(const void *data, int length) {
	unsigned short crc;
	CRC16_InitChecksum(crc);
	CRC16_UpdateChecksum(crc, data, length);
	CRC16_FinishChecksum(crc);
	return crc;
}
