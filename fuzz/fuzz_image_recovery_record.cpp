// Image-recovery records as a crash journal would hand them back. The first byte picks the mode:
// even bytes go through the framing and the decoder as they are; odd ones first get the size and
// CRC the framing expects, and the expected direction and attempt of their own header when those
// are valid, so that mutations reach the policy, dependency and entry readers. A record that
// decodes must re-encode to its own bytes; a refused one leaves the record and keeps a message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer/images/policy/ImageRecoveryRecord.h"

namespace {

using velmor::imageRecovery::CRC;
using velmor::imageRecovery::Record;

const std::string fallbackAttempt = "0123456789abcdef0123456789abcdef";

void Check(bool condition) {
	if (!condition) {
		std::abort();
	}
}

uint32_t Load32(const std::string &bytes, size_t at) {
	uint32_t v = 0;
	std::memcpy(&v, bytes.data() + at, 4);
	return v;
}

void Store32(std::string &bytes, size_t at, uint32_t v) {
	std::memcpy(&bytes[at], &v, 4);
}

bool AttemptText(const std::string &attempt) {
	if (attempt == std::string(32, '0')) {
		return false;
	}
	for (char c : attempt) {
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > velmor::imageRecovery::MAX_RECORD_SIZE + 2) {
		return 0;
	}
	const bool patched = (data[0] & 1) != 0;
	std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
	uint32_t direction = 1;
	std::string attempt = fallbackAttempt;
	if (patched && bytes.size() >= velmor::imageRecovery::MIN_FRAMED_SIZE) {
		Store32(bytes, 12, static_cast<uint32_t>(bytes.size()));
		Store32(bytes, bytes.size() - 4, CRC(std::string_view(bytes).substr(0, bytes.size() - 4)));
	}
	if (bytes.size() >= 48) {
		const uint32_t stored = Load32(bytes, 8);
		direction = stored == 1 || stored == 2 ? stored : 1 + (data[0] >> 1 & 1);
		if (const std::string own = bytes.substr(16, 32); AttemptText(own)) {
			attempt = own;
		}
	}

	const bool framed = velmor::imageRecovery::Frame(bytes, direction, attempt);
	Record record;
	std::string error;
	const bool decoded = velmor::imageRecovery::Decode(bytes, direction, attempt, record, error);
	Check(!decoded || framed);
	if (!decoded) {
		Check(!error.empty() && !record.Valid());
		return 0;
	}
	Check(error.empty() && record.Valid());
	std::string again;
	Check(velmor::imageRecovery::Encode(*record.Get(), again, error));
	Check(again == bytes);
	// A second decode replaces the first.
	const auto *first = record.Get();
	Check(velmor::imageRecovery::Decode(bytes, direction, attempt, record, error) && record.Get() != first);
	return 0;
}
