#pragma once

// The fixed layout of an image-recovery frame, shared by the record's writer and reader and the
// frame check. The frame check and the envelope are built into the engine as well as the renderer:
// the settings journal keeps envelopes and checks them without a renderer.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmor::imageRecovery {

inline constexpr char recordMagic[8] = {'V', 'L', 'Q', 'I', 'M', 'G', '0', '1'};
constexpr size_t RECORD_SIZE_OFFSET = 12;
constexpr size_t RECORD_ATTEMPT_OFFSET = 16;
constexpr size_t RECORD_COUNTS_OFFSET = 48;

inline uint32_t LoadNumber(const uint8_t *p) {
	return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
	       (static_cast<uint32_t>(p[3]) << 24);
}

// 32 lower-case hexadecimal digits, not all "0".
bool FrameAttemptValid(std::string_view attempt);

} // namespace velmor::imageRecovery
