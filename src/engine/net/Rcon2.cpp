/*
 * Computes the hashes, keys and proofs of the remote console and sends its packets. The password
 * becomes a verifier, the verifier keys an HMAC over the label, the nonces and the command's hash,
 * and each end gets the same proof from the same inputs. Scratch memory is zeroed first and shown
 * to the observer afterwards.
 */
#include "engine/net/Rcon2.h"

#include <cstring>

#include "lib/bitmsg/BitMsg.h"
#include "lib/crypto/Crypto.h"
#include "platform/Port.h"

const char kaRcon2::LABEL[kaRcon2::LABEL_BYTES + 1] = "velmor-rcon2-proof-v1";
// sizeof counts the terminating zero, 22 in all, while ComputeProof copies just the 21 characters.
static_assert(sizeof(kaRcon2::LABEL) == kaRcon2::LABEL_BYTES + 1, "the label is 21 characters");

kaRcon2::wipeObserver_t kaRcon2::wipeObserver = nullptr;

void kaRcon2::HashRequest(const char *command, uint8_t out[HASH_BYTES]) {
	// A null command hashes the same as an empty one.
	const char *text = command != nullptr ? command : "";
	kaCrypto::SHA256(text, strlen(text), out);
}

bool kaRcon2::DeriveVerifier(const char *password, const uint8_t salt[SALT_BYTES], uint8_t out[HASH_BYTES]) {
	if (password == nullptr || salt == nullptr || out == nullptr) {
		return false;
	}
	const size_t length = strlen(password);
	if (length < static_cast<size_t>(MIN_PASSWORD_BYTES)) {
		return false;
	}
	return kaCrypto::PBKDF2HMACSHA256(password, length, salt, SALT_BYTES, ITERATIONS, out, HASH_BYTES);
}

void kaRcon2::ComputeProof(const uint8_t verifier[HASH_BYTES], const uint8_t clientNonce[NONCE_BYTES],
                           const uint8_t serverNonce[NONCE_BYTES], const uint8_t serverNonce2[NONCE_BYTES],
                           const uint8_t commandHash[HASH_BYTES], uint8_t out[HASH_BYTES]) {
	// 21 label bytes, one version byte, three nonces of 16 and a hash of 32 make 102; a changed
	// field must change PROOF_INPUT_BYTES too.
	uint8_t input[PROOF_INPUT_BYTES];
	uint8_t *at = input;
	memcpy(at, LABEL, LABEL_BYTES);
	at += LABEL_BYTES;
	*at++ = 1;
	memcpy(at, clientNonce, NONCE_BYTES);
	at += NONCE_BYTES;
	memcpy(at, serverNonce, NONCE_BYTES);
	at += NONCE_BYTES;
	memcpy(at, serverNonce2, NONCE_BYTES);
	at += NONCE_BYTES;
	memcpy(at, commandHash, HASH_BYTES);
	kaCrypto::HMACSHA256(verifier, HASH_BYTES, input, sizeof(input), out);
	kaCrypto::SecureZero(input, sizeof(input));
	ObserveWiped("proof input", input, sizeof(input));
}

void kaRcon2::Wipe(const char *what, void *buffer, size_t length) {
	kaCrypto::SecureZero(buffer, length);
	ObserveWiped(what, buffer, length);
}

void kaRcon2::SendAndWipe(kaPort &port, const netadr_t &to, kaBitMsg &msg, uint8_t *buffer, size_t size) {
	// An overflowed message is incomplete and isn't sent, but its buffer is wiped all the same.
	if (!msg.IsOverflowed()) {
		port.SendPacket(to, msg.GetReadData(), msg.GetSize());
	}
	Wipe("packet", buffer, size);
}
