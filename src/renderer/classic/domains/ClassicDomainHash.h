#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/*
	The record hashes of the classic render domains. Every domain but the interaction domain seals
	its records with byte-wise 64-bit FNV-1a from the domains' own start value; the interaction
	domain mixes whole values instead; the special-frame domain folds view hashes by hash_combine.
	Hashes are compared only within one run, never stored. Fields are fed one at a time at their
	declared width in little-endian order: a record's padding must never enter a hash.
*/

static const uint64_t CLASSIC_DOMAIN_HASH_START = 0x14650fb0739d0383ULL;
static const uint64_t CLASSIC_DOMAIN_HASH_PRIME = 0x100000001b3ULL;

struct classicDomainHash_s {
	uint64_t value = CLASSIC_DOMAIN_HASH_START;

	void Byte(uint8_t b) {
		value ^= b;
		value *= CLASSIC_DOMAIN_HASH_PRIME;
	}
	void Bytes(const void *data, size_t size) {
		const uint8_t *p = static_cast<const uint8_t *>(data);
		for (size_t i = 0; i < size; i++) {
			Byte(p[i]);
		}
	}
	void Bool(bool v) { Byte(v ? 1 : 0); }
	void Uint32(uint32_t v) {
		for (int i = 0; i < 4; i++) {
			Byte(uint8_t(v >> (8 * i)));
		}
	}
	void Int32(int32_t v) { Uint32(uint32_t(v)); }
	void Uint64(uint64_t v) {
		for (int i = 0; i < 8; i++) {
			Byte(uint8_t(v >> (8 * i)));
		}
	}
	void Int64(int64_t v) { Uint64(uint64_t(v)); }
	void Pointer(const void *p) { Uint64(uint64_t(reinterpret_cast<uintptr_t>(p))); }
	void Float(float f) {
		uint32_t bits;
		std::memcpy(&bits, &f, sizeof(bits));
		Uint32(bits);
	}
	// The characters without the terminator; a null string adds nothing.
	void String(const char *s) {
		if (s != nullptr) {
			Bytes(s, std::strlen(s));
		}
	}
};

// The interaction domain's form: one xor and one multiplication per 32- or 64-bit value, or per
// boolean byte.
struct classicDomainValueHash_s {
	uint64_t value = CLASSIC_DOMAIN_HASH_START;

	void Value(uint64_t v) {
		value ^= v;
		value *= CLASSIC_DOMAIN_HASH_PRIME;
	}
	void Bool(bool v) { Value(v ? 1u : 0u); }
	void Uint32(uint32_t v) { Value(v); }
	void Int32(int32_t v) { Value(uint32_t(v)); }
	void Uint64(uint64_t v) { Value(v); }
	void Int64(int64_t v) { Value(uint64_t(v)); }
	void Float(float f) {
		uint32_t bits;
		std::memcpy(&bits, &f, sizeof(bits));
		Value(bits);
	}
};

// The special-frame domain's fold of a committed view hash into its frame hash.
inline uint64_t ClassicDomain_HashCombine(uint64_t frameHash, uint64_t viewHash) {
	return frameHash ^ (viewHash + 0x9e3779b97f4a7c15ULL + (frameHash << 6) + (frameHash >> 2));
}
