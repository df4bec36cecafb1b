// The remote console's verifier derivation beside OpenSSL's PBKDF2 with the same parameters: the
// cost a server pays once per password change.

#include <cstdint>
#include <cstring>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "BenchCheck.h"
#include "engine/net/Rcon2.h"

namespace {

const char *const password = "a server admin password";
const uint8_t salt[kaRcon2::SALT_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Our verifier is OpenSSL's PBKDF2-HMAC-SHA256 of the password and salt.
bool SameAsOpenSsl() {
	uint8_t ours[kaRcon2::HASH_BYTES], theirs[kaRcon2::HASH_BYTES];
	return kaRcon2::DeriveVerifier(password, salt, ours) &&
	       PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, sizeof(salt), kaRcon2::ITERATIONS,
	                         EVP_sha256(), sizeof(theirs), theirs) == 1 &&
	       memcmp(ours, theirs, sizeof(ours)) == 0;
}

void Rcon2DeriveVerifier(benchmark::State &state) {
	if (!BenchRequire(state, SameAsOpenSsl(), "the verifier is not OpenSSL's PBKDF2")) {
		return;
	}
	uint8_t out[kaRcon2::HASH_BYTES];
	for (auto _ : state) {
		const bool ok = kaRcon2::DeriveVerifier(password, salt, out);
		benchmark::DoNotOptimize(ok);
		benchmark::ClobberMemory();
		if (!BenchRequire(state, ok, "the verifier derivation failed")) {
			break;
		}
	}
}
BENCHMARK(Rcon2DeriveVerifier)->Unit(benchmark::kMillisecond);

void OpenSslPbkdf2HmacSha256(benchmark::State &state) {
	uint8_t out[kaRcon2::HASH_BYTES];
	uint8_t expected[kaRcon2::HASH_BYTES];
	if (!BenchRequire(state, kaRcon2::DeriveVerifier(password, salt, expected), "the verifier derivation failed")) {
		return;
	}
	bool first = true;
	for (auto _ : state) {
		// An unfetchable digest makes PBKDF2 return at once, so every call is checked.
		const int r = PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), salt, sizeof(salt),
		                                kaRcon2::ITERATIONS, EVP_sha256(), sizeof(out), out);
		benchmark::DoNotOptimize(r);
		benchmark::ClobberMemory();
		if (!BenchRequire(state, r == 1 && (!first || memcmp(out, expected, sizeof(out)) == 0),
		                  "OpenSSL's PBKDF2 failed or differs from the verifier")) {
			break;
		}
		first = false;
	}
}
BENCHMARK(OpenSslPbkdf2HmacSha256)->Unit(benchmark::kMillisecond);

} // namespace
