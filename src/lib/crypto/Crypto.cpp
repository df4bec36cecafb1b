#include <cstring>

#include "lib/crypto/Crypto.h"

bool kaCrypto::ConstantTimeEquals(const void *a, const void *b, uint64_t length) {
	if (length == 0) {
		return true;
	}
	if (a == nullptr || b == nullptr) {
		return false;
	}
	const volatile unsigned char *pa = static_cast<const volatile unsigned char *>(a);
	const volatile unsigned char *pb = static_cast<const volatile unsigned char *>(b);
	// Kept in memory so the compiler can neither stop at the first difference nor vectorise it away.
	volatile unsigned char diff = 0;
	for (uint64_t i = 0; i < length; i++) {
		diff = diff | (pa[i] ^ pb[i]);
	}
	return diff == 0;
}

void kaCrypto::SecureZero(void *p, uint64_t length) {
	if (length == 0) {
		return;
	}
	memset(p, 0, static_cast<size_t>(length));
	// The barrier claims to read the memory, so the stores cannot be dropped as dead.
	__asm__ __volatile__("" : : "r"(p) : "memory");
}
