/*
 * Times the kaCrypto digests, HMAC, PBKDF2 and Ed25519 verification beside OpenSSL, and for
 * Ed25519 also beside libsodium. Each pair works on the same kind of input, and results are
 * checked against the other library, or against a good and a tampered signature, so that a fast
 * wrong answer is not reported as a speed. Most checks run once before the timed loop; calls that
 * can fail are also checked inside it. Where OpenSSL objects are held, every way out of the
 * function passes through their release.
 */
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sodium.h>

#include "BenchCheck.h"
#include "lib/crypto/Crypto.h"

namespace {

// The fixed seed gives the same bytes on every call, so two benchmarks that each make their own
// buffer still process equal data. A shorter buffer is a prefix of a longer one.
std::vector<unsigned char> RandomData(size_t n) {
	std::mt19937 rng(11);
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

// The digests' input: one buffer per size, 64-byte aligned, that ours and the baseline share, so
// both read the same bytes at the same alignment from the same cache lines.
const unsigned char *SharedData(size_t n) {
	// Adding a size to a std::map leaves its other elements in place, so pointers handed out
	// earlier stay valid until the program ends.
	static std::map<size_t, std::vector<unsigned char>> buffers;
	std::vector<unsigned char> &buffer = buffers[n];
	// Empty means this size is asked for the first time. The 64 spare bytes keep a filled buffer
	// from ever being empty, even for n = 0, and leave room for the shift below.
	if (buffer.empty()) {
		buffer = RandomData(n + 64);
	}
	// An address 16 past a multiple of 64 is moved on by 48. The shift is at most 63, so n bytes
	// still fit behind it.
	const size_t misalign = reinterpret_cast<uintptr_t>(buffer.data()) % 64;
	return buffer.data() + (misalign == 0 ? 0 : 64 - misalign);
}

// The output length is not passed, so the caller must supply a buffer large enough for the digest.
typedef void (*digest_t)(const void *, uint64_t, unsigned char *);

// Ours must give OpenSSL's one-shot digest of the same bytes.
bool SameAsOpenSSL(digest_t ours, const EVP_MD *md, const unsigned char *data, size_t length, unsigned int size) {
	// EVP_MAX_MD_SIZE is enough for the largest digest here, the 64 bytes of SHA-512.
	unsigned char expected[EVP_MAX_MD_SIZE];
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	ours(data, length, out);
	// The length is compared before the bytes, so memcmp reads only what both digests have
	// written.
	return EVP_Digest(data, length, expected, &len, md, nullptr) == 1 && len == size && memcmp(out, expected, size) == 0;
}

void SHA256_Ours(benchmark::State &state) {
	const size_t size = static_cast<size_t>(state.range(0));
	const unsigned char *data = SharedData(size);
	unsigned char out[32];
	if (!BenchRequire(state, SameAsOpenSSL(kaCrypto::SHA256, EVP_sha256(), data, size, 32), "our SHA-256 differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		kaCrypto::SHA256(data, size, out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
	// Shows which implementation the timed call reports using, since the speed depends on it.
	state.SetLabel(kaCrypto::SHA256Implementation());
}

void SHA256_OursPortable(benchmark::State &state) {
	const size_t size = static_cast<size_t>(state.range(0));
	const unsigned char *data = SharedData(size);
	unsigned char out[32];
	if (!BenchRequire(state, SameAsOpenSSL(kaCrypto::SHA256Portable, EVP_sha256(), data, size, 32),
					  "our portable SHA-256 differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		kaCrypto::SHA256Portable(data, size, out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The digest is fetched once and the context reused, as a caller hashing many messages would. The
// first digest must equal ours, and every call must succeed.
void Digest_OpenSSL(benchmark::State &state, const char *name, digest_t ours, unsigned int size) {
	const size_t length = static_cast<size_t>(state.range(0));
	const unsigned char *data = SharedData(length);
	// The fetch can fail and give null, which the chain below tests before anything uses md or
	// ctx.
	EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned char expected[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	ours(data, length, expected);
	// The && chain stops at the first failure, so out is compared only after a digest of the right
	// length has been written to it.
	const bool ok = md != nullptr && ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) == 1 &&
					EVP_DigestUpdate(ctx, data, length) == 1 && EVP_DigestFinal_ex(ctx, out, &len) == 1 &&
					len == size && memcmp(out, expected, size) == 0;
	if (BenchRequire(state, ok, "OpenSSL's digest failed or differs from ours")) {
		for (auto _ : state) {
			// Each call returns 1 on success, so r stays 1 only if all three succeed: 1, 1 and 0
			// combine to 0. Initializing again with the same md resets the context for the next
			// message.
			int r = EVP_DigestInit_ex(ctx, md, nullptr);
			r &= EVP_DigestUpdate(ctx, data, length);
			r &= EVP_DigestFinal_ex(ctx, out, &len);
			benchmark::DoNotOptimize(out);
			if (!BenchRequire(state, r == 1, "OpenSSL's digest failed")) {
				break;
			}
		}
	}
	// Reached after a failed check and after a break too. Both functions accept null, so a failed
	// fetch or allocation needs no case of its own.
	EVP_MD_CTX_free(ctx);
	EVP_MD_free(md);
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SHA256_OpenSSL(benchmark::State &state) {
	Digest_OpenSSL(state, "SHA256", kaCrypto::SHA256, 32);
}

void SHA512_Ours(benchmark::State &state) {
	const size_t size = static_cast<size_t>(state.range(0));
	const unsigned char *data = SharedData(size);
	unsigned char out[64];
	if (!BenchRequire(state, SameAsOpenSSL(kaCrypto::SHA512, EVP_sha512(), data, size, 64), "our SHA-512 differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		kaCrypto::SHA512(data, size, out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void SHA512_OpenSSL(benchmark::State &state) {
	Digest_OpenSSL(state, "SHA512", kaCrypto::SHA512, 64);
}

// The text has 31 characters and the terminating zero fills the last place. sizeof passes all 32
// bytes, so that zero is part of the key on both sides.
const unsigned char hmacKey[32] = "thirty-one bytes of shared key!";

void HMACSHA256_Ours(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	unsigned char out[32];
	unsigned char expected[32];
	unsigned int expectedLength = 0;
	kaCrypto::HMACSHA256(hmacKey, sizeof(hmacKey), data.data(), data.size(), out);
	// HMAC returns null on failure, and only after success are the length and the bytes looked at.
	if (!BenchRequire(state, HMAC(EVP_sha256(), hmacKey, sizeof(hmacKey), data.data(), data.size(), expected, &expectedLength) != nullptr &&
								 expectedLength == sizeof(expected) && memcmp(out, expected, sizeof(out)) == 0,
					  "our HMAC differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		kaCrypto::HMACSHA256(hmacKey, sizeof(hmacKey), data.data(), data.size(), out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The MAC is fetched once and its context reused; each message still starts from the key.
void HMACSHA256_OpenSSL(benchmark::State &state) {
	const auto data = RandomData(static_cast<size_t>(state.range(0)));
	EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
	EVP_MAC_CTX *ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
	// The parameter keeps a pointer to this array, so it must live as long as params is used. The
	// size of 0 given below makes OpenSSL measure the string itself.
	char digest[] = "SHA256";
	const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
	unsigned char out[32];
	unsigned char expected[32];
	size_t len = 0;
	kaCrypto::HMACSHA256(hmacKey, sizeof(hmacKey), data.data(), data.size(), expected);
	const bool ok = ctx != nullptr && EVP_MAC_init(ctx, hmacKey, sizeof(hmacKey), params) == 1 &&
					EVP_MAC_update(ctx, data.data(), data.size()) == 1 && EVP_MAC_final(ctx, out, &len, sizeof(out)) == 1 &&
					len == sizeof(out) && memcmp(out, expected, sizeof(out)) == 0;
	if (BenchRequire(state, ok, "OpenSSL's HMAC failed or differs from ours")) {
		for (auto _ : state) {
			// Passing the key again puts the key setup inside the timing, matching our function,
			// which is given the key on every call.
			int r = EVP_MAC_init(ctx, hmacKey, sizeof(hmacKey), params);
			r &= EVP_MAC_update(ctx, data.data(), data.size());
			r &= EVP_MAC_final(ctx, out, &len, sizeof(out));
			benchmark::DoNotOptimize(out);
			if (!BenchRequire(state, r == 1, "OpenSSL's HMAC failed")) {
				break;
			}
		}
	}
	EVP_MAC_CTX_free(ctx);
	EVP_MAC_free(mac);
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both sides must use the same count, since the time grows in proportion to it. The 32-byte output
// is a single SHA-256 block, so the iterations run once; asking for 33 bytes would double the
// work.
const uint32_t pbkdf2Iterations = 10000;

void PBKDF2_Ours(benchmark::State &state) {
	unsigned char out[32];
	unsigned char expected[32];
	// The lengths 13 and 14 count the characters of the two strings without their terminating
	// zeros.
	const bool same = kaCrypto::PBKDF2HMACSHA256("correct horse", 13, "battery staple", 14, pbkdf2Iterations, out, sizeof(out)) &&
					  PKCS5_PBKDF2_HMAC("correct horse", 13, reinterpret_cast<const unsigned char *>("battery staple"), 14,
										static_cast<int>(pbkdf2Iterations), EVP_sha256(), sizeof(expected), expected) == 1 &&
					  memcmp(out, expected, sizeof(out)) == 0;
	if (!BenchRequire(state, same, "our PBKDF2 failed or differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		const bool ok = kaCrypto::PBKDF2HMACSHA256("correct horse", 13, "battery staple", 14, pbkdf2Iterations, out, sizeof(out));
		benchmark::DoNotOptimize(out);
		if (!BenchRequire(state, ok, "our PBKDF2 failed")) {
			break;
		}
	}
}

// A digest OpenSSL cannot fetch makes PBKDF2 return at once: every call is checked, and the key
// must equal ours.
void PBKDF2_OpenSSL(benchmark::State &state) {
	unsigned char out[32];
	unsigned char expected[32];
	// Our key is derived here, ahead of the loop, so that it adds nothing to OpenSSL's time.
	kaCrypto::PBKDF2HMACSHA256("correct horse", 13, "battery staple", 14, pbkdf2Iterations, expected, sizeof(expected));
	// Only the first iteration compares the key; the input does not change, so later ones check
	// the return value alone.
	bool first = true;
	for (auto _ : state) {
		const int r = PKCS5_PBKDF2_HMAC("correct horse", 13, reinterpret_cast<const unsigned char *>("battery staple"), 14,
										static_cast<int>(pbkdf2Iterations), EVP_sha256(), sizeof(out), out);
		benchmark::DoNotOptimize(out);
		if (!BenchRequire(state, r == 1 && (!first || memcmp(out, expected, sizeof(out)) == 0),
						  "OpenSSL's PBKDF2 failed or differs from ours")) {
			break;
		}
		first = false;
	}
}

// A message with its Ed25519 public key and signature, made by OpenSSL for the verifiers to check.
// The message is the same every time, but each object generates a new key pair, so key and
// signature differ. It owns pkey until it is destroyed.
struct SignedMessage {
	std::vector<unsigned char> message = RandomData(256);
	unsigned char key[32];
	unsigned char signature[64];
	EVP_PKEY *pkey = nullptr;

	SignedMessage() {
		pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
		// Both lengths go in as the capacity of the buffer and come back as the bytes written.
		size_t keyLength = sizeof(key), sigLength = sizeof(signature);
		EVP_PKEY_get_raw_public_key(pkey, key, &keyLength);
		EVP_MD_CTX *md = EVP_MD_CTX_new();
		// No digest is named because Ed25519 does its own hashing; for the same reason the whole
		// message is signed in one call instead of through updates.
		EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey);
		EVP_DigestSign(md, signature, &sigLength, message.data(), message.size());
		EVP_MD_CTX_free(md);
	}
	~SignedMessage() { EVP_PKEY_free(pkey); }

	// The same signature with one bit flipped, which every verifier must reject.
	void Tampered(unsigned char out[64]) const {
		// The caller must provide 64 bytes, as an array parameter carries no size. Byte 5 lies in
		// the first half of the signature, the encoded point, so the scalar in the second half
		// stays intact. The flip turns 0xA3, for example, into 0xB3.
		memcpy(out, signature, 64);
		out[5] ^= 0x10;
	}
};

void Ed25519Verify_Ours(benchmark::State &state) {
	const SignedMessage s;
	unsigned char bad[64];
	s.Tampered(bad);
	// Testing both signatures catches a verifier that gives the same answer to everything.
	if (!BenchRequire(state, kaCrypto::Ed25519Verify(s.signature, s.message.data(), s.message.size(), s.key) &&
								 !kaCrypto::Ed25519Verify(bad, s.message.data(), s.message.size(), s.key),
					  "our verification rejected a good signature or accepted a bad one")) {
		return;
	}
	for (auto _ : state) {
		const bool ok = kaCrypto::Ed25519Verify(s.signature, s.message.data(), s.message.size(), s.key);
		benchmark::DoNotOptimize(ok);
		if (!BenchRequire(state, ok, "our verification rejected a good signature")) {
			break;
		}
	}
}

void Ed25519Verify_OpenSSL(benchmark::State &state) {
	const SignedMessage s;
	EVP_PKEY *pub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, s.key, sizeof(s.key));
	unsigned char bad[64];
	s.Tampered(bad);
	EVP_MD_CTX *check = EVP_MD_CTX_new();
	// Only a result of exactly 0 counts as a rejection. A negative result signals another error,
	// and a failed setup also makes this false, so neither passes for a working verifier.
	const bool rejects = pub != nullptr && check != nullptr && EVP_DigestVerifyInit(check, nullptr, nullptr, nullptr, pub) == 1 &&
						 EVP_DigestVerify(check, bad, sizeof(bad), s.message.data(), s.message.size()) == 0;
	EVP_MD_CTX_free(check);
	if (!BenchRequire(state, rejects, "OpenSSL accepted a bad signature")) {
		EVP_PKEY_free(pub);
		return;
	}
	// The good signature is first tried here, and every iteration must accept it.
	for (auto _ : state) {
		// A context is created and freed for each verification, so that cost is included. Freeing
		// it before the check means the break leaves nothing behind.
		EVP_MD_CTX *md = EVP_MD_CTX_new();
		int r = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pub);
		r &= EVP_DigestVerify(md, s.signature, sizeof(s.signature), s.message.data(), s.message.size());
		benchmark::DoNotOptimize(r);
		EVP_MD_CTX_free(md);
		if (!BenchRequire(state, r == 1, "OpenSSL rejected a good signature")) {
			break;
		}
	}
	EVP_PKEY_free(pub);
}

void Ed25519Verify_Sodium(benchmark::State &state) {
	// A return of 1 means the library was already initialized, which is fine when this function is
	// entered more than once; only negative values are failures.
	if (sodium_init() < 0) {
		state.SkipWithError("sodium_init failed");
		return;
	}
	const SignedMessage s;
	unsigned char bad[64];
	s.Tampered(bad);
	if (!BenchRequire(state, crypto_sign_ed25519_verify_detached(bad, s.message.data(), s.message.size(), s.key) != 0,
					  "libsodium accepted a bad signature")) {
		return;
	}
	for (auto _ : state) {
		// Zero means valid here, the reverse of the other two verifiers, so the checks in this
		// function test against 0.
		const int r = crypto_sign_ed25519_verify_detached(s.signature, s.message.data(), s.message.size(), s.key);
		benchmark::DoNotOptimize(r);
		if (!BenchRequire(state, r == 0, "libsodium rejected a good signature")) {
			break;
		}
	}
}

} // namespace

// The short message mostly shows the cost per call, the megabyte the bulk rate. With padding, 64
// bytes take two SHA-256 blocks (64 + 1 + 8 exceeds 64) but a single 128-byte SHA-512 block.
BENCHMARK(SHA256_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(SHA256_OursPortable)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(SHA256_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(SHA512_Ours)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(SHA512_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(HMACSHA256_Ours)->Arg(64)->Arg(4096);
BENCHMARK(HMACSHA256_OpenSSL)->Arg(64)->Arg(4096);
// From here on the inputs have a fixed size, so there are no arguments and the time per call is
// the figure to compare.
BENCHMARK(PBKDF2_Ours);
BENCHMARK(PBKDF2_OpenSSL);
BENCHMARK(Ed25519Verify_Ours);
BENCHMARK(Ed25519Verify_OpenSSL);
BENCHMARK(Ed25519Verify_Sodium);
