#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/NetAdr.h"

class kaBitMsg;
class kaPort;

/*
==============================================================
	kaRcon2: the computations both ends of the remote console share. The
	server keeps only a verifier derived from the password; a command runs
	with a proof over the verifier, both sides' nonces and the command's hash.
==============================================================
*/
class kaRcon2 {
public:
	static const int VERSION = 1;
	static const int NONCE_BYTES = 16;
	static const int SALT_BYTES = 16;
	static const int HASH_BYTES = 32;
	static const int MIN_PASSWORD_BYTES = 12;
	static const int ITERATIONS = 200000;
	static const int LABEL_BYTES = 21;
	static const int PROOF_INPUT_BYTES = 102;
	// Names the proof and its version; the same on both ends.
	static const char LABEL[LABEL_BYTES + 1];

	static void HashRequest(const char *command, uint8_t out[HASH_BYTES]);
	// False for a missing argument or a password shorter than MIN_PASSWORD_BYTES.
	static bool DeriveVerifier(const char *password, const uint8_t salt[SALT_BYTES], uint8_t out[HASH_BYTES]);
	static void ComputeProof(const uint8_t verifier[HASH_BYTES], const uint8_t clientNonce[NONCE_BYTES],
	                         const uint8_t serverNonce[NONCE_BYTES], const uint8_t serverNonce2[NONCE_BYTES],
	                         const uint8_t commandHash[HASH_BYTES], uint8_t out[HASH_BYTES]);

	// Shown every secret-bearing scratch buffer just before the function that owned it returns, so
	// a test can prove the wiping without reading freed stack. Null outside tests.
	using wipeObserver_t = void (*)(const char *what, const void *buffer, size_t length);
	static wipeObserver_t wipeObserver;
	static void ObserveWiped(const char *what, const void *buffer, size_t length) {
		if (wipeObserver != nullptr) {
			wipeObserver(what, buffer, length);
		}
	}
	// Zeroes a secret-bearing buffer so the compiler cannot drop it, then shows it to the observer.
	static void Wipe(const char *what, void *buffer, size_t length);
	// Sends a packet built in the caller's buffer, which is wiped afterwards.
	static void SendAndWipe(kaPort &port, const netadr_t &to, kaBitMsg &msg, uint8_t *buffer, size_t size);
};
