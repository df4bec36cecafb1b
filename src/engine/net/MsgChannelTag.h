#pragma once

#include <cstdint>

// The connection tag of a channel datagram: 16 bits derived from the connection's shared seed and
// the sequence word as sent. Every build that must talk to another uses these two values; the
// tests read them from this header.
const uint32_t MSG_CHANNEL_TAG_K1 = 0x9E3779B1u;    // odd multiplier
const uint32_t MSG_CHANNEL_TAG_K2 = 0x7F4A7C15u;    // addend

inline uint16_t MsgChannel_ConnectionTag(uint32_t seed, uint32_t sequenceWord) {
	const uint32_t m = seed * MSG_CHANNEL_TAG_K1;
	uint32_t v = m ^ (sequenceWord + MSG_CHANNEL_TAG_K2 + (m << 6) + (m >> 2));
	// MurmurHash3's 32-bit finaliser without its opening shift.
	v *= 0x85EBCA6Bu;
	v ^= v >> 13;
	v *= 0xC2B2AE35u;
	v ^= v >> 16;
	return static_cast<uint16_t>(v & 0xFFFFu);
}
