#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/crypto/Crypto.h"

// Input: 64-byte signature, 32-byte public key, then the message; short inputs are zero-padded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	unsigned char head[96] = {};
	memcpy(head, data, size < sizeof(head) ? size : sizeof(head));
	const uint8_t *message = size > sizeof(head) ? data + sizeof(head) : nullptr;
	const size_t length = size > sizeof(head) ? size - sizeof(head) : 0;
	kaCrypto::Ed25519Verify(head, message, length, head + 64);
	return 0;
}
