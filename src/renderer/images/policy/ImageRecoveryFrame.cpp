/*
 * Checks that bytes form a whole frame for one direction and attempt, without parsing the entries
 * in it. Frame tests its arguments and the size before it reads any bytes, then compares the fixed
 * header fields, and runs CRC last, so the pass over the full contents is reached only when the
 * header already fits. Nothing is allocated or kept.
 */
#include "renderer/images/policy/ImageRecoveryFrame.h"

#include <climits>
#include <cstring>

#include "lib/hash/CRC32.h"
#include "renderer/images/policy/ImageRecoveryRecord.h"

namespace velmor::imageRecovery {

bool FrameAttemptValid(std::string_view attempt) {
	if (attempt.size() != ATTEMPT_LENGTH) {
		return false;
	}
	bool nonZero = false;
	for (char c : attempt) {
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
			return false;
		}
		nonZero |= c != '0';
	}
	return nonZero;
}

bool Frame(std::string_view bytes, uint32_t direction, std::string_view attempt) {
	if ((direction != 1 && direction != 2) || !FrameAttemptValid(attempt) || bytes.size() < MIN_FRAMED_SIZE ||
	    bytes.size() > MAX_RECORD_SIZE || std::memcmp(bytes.data(), recordMagic, sizeof(recordMagic)) != 0) {
		return false;
	}
	const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
	if (LoadNumber(raw + 8) != direction || LoadNumber(raw + RECORD_SIZE_OFFSET) != bytes.size() ||
	    std::memcmp(raw + RECORD_ATTEMPT_OFFSET, attempt.data(), ATTEMPT_LENGTH) != 0 ||
	    LoadNumber(raw + RECORD_COUNTS_OFFSET) > MAX_IMAGES || LoadNumber(raw + RECORD_COUNTS_OFFSET + 4) > MAX_MATERIALS) {
		return false;
	}
	// The last four bytes hold the checksum and are not covered by it.
	return CRC(bytes.substr(0, bytes.size() - 4)) == LoadNumber(raw + bytes.size() - 4);
}

uint32_t CRC(std::string_view bytes) {
	uint32_t crc = 0;
	CRC32_InitChecksum(crc);
	while (!bytes.empty()) {
		// The update call takes an int length, so longer input goes in pieces of at most INT_MAX
		// bytes.
		const size_t chunk = bytes.size() < static_cast<size_t>(INT_MAX) ? bytes.size() : static_cast<size_t>(INT_MAX);
		CRC32_UpdateChecksum(crc, bytes.data(), static_cast<int>(chunk));
		bytes.remove_prefix(chunk);
	}
	CRC32_FinishChecksum(crc);
	return crc;
}

} // namespace velmor::imageRecovery
