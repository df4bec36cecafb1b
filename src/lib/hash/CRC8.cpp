/*
 * Runs buffers through the table step of the header in the order init, update, finish; splitting
 * the data over several updates gives the same result as one call.
 */
#include "lib/hash/CRC8.h"

void CRC8_InitChecksum(unsigned char &crcvalue) {
	crcvalue = 0;
}

// A negative length is no data, as for CRC-32.
void CRC8_UpdateChecksum(unsigned char &crcvalue, const void *data, int length) {
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (int i = 0; i < length; i++) {
		CRC8_Update(crcvalue, bytes[i]);
	}
}

void CRC8_FinishChecksum(unsigned char &) {
}

unsigned char CRC8_BlockChecksum(const void *data, int length) {
	unsigned char crc;
	CRC8_InitChecksum(crc);
	CRC8_UpdateChecksum(crc, data, length);
	CRC8_FinishChecksum(crc);
	return crc;
}
