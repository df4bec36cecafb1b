#pragma once

// An image-recovery frame as entries of a settings journal map: the codec, the attempt, the
// direction, the chunk count, the frame size and the frame's Base64 text in chunks of 4096
// characters, each prefixed with its own index. Unpacking takes only what packing writes.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/retained/state/State.h"

namespace velmor::imageRecovery {

constexpr const char *ENVELOPE_CODEC = "velmor.image-recovery.1";
constexpr size_t ENVELOPE_CHUNK_TEXT = 4096;
constexpr size_t ENVELOPE_MAX_CHUNKS = 384;
constexpr size_t BASE64_MAX_TEXT = 1572864;

// The standard alphabet with '=' padding, no line breaks.
std::string Base64(std::string_view bytes);
// Strict: 1 to 1,572,864 characters in groups of four, padding only at the end and with its unused
// bits zero. On failure bytes is unchanged.
bool Unbase64(std::string_view text, std::string &bytes);

// On success entries holds only the frame's envelope; on failure, or when memory runs out, it is
// unchanged.
bool Pack(std::string_view frame, uint32_t kind, std::string_view attempt, velmor::ui::StateValues &entries);
// On success frame receives the checked frame; on failure it is unchanged.
bool Unpack(const velmor::ui::StateValues &entries, uint32_t kind, std::string_view attempt, std::string &frame);

} // namespace velmor::imageRecovery
