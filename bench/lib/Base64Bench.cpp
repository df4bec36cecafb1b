// Base64 encoding and decoding beside OpenSSL's block coder.

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "BenchCheck.h"
#include "lib/strings/Base64.h"

namespace {

// The generator is seeded with a constant, so equal sizes give equal bytes on each call. The
// encode and decode benchmarks of one size therefore work on the same input, run after run.
std::vector<unsigned char> RandomBytes(const size_t n) {
	std::mt19937 rng(5);
	std::vector<unsigned char> v(n);
	for (auto &b : v) {
		b = static_cast<unsigned char>(rng());
	}
	return v;
}

// OpenSSL's block coder writes the same standard alphabet with padding.
bool SameAsOpenSSL(const std::vector<unsigned char> &data, const kaBase64 &ours) {
	// Each started group of 3 bytes becomes 4 characters, and one more byte holds the terminating
	// zero that EVP_EncodeBlock writes. For 4096 bytes that is 1366 groups, so 5464 + 1.
	std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
	const int length = EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size()));
	// The returned length leaves out the terminating zero, so it can be set against strlen.
	// Lengths are compared first, which keeps memcmp within both texts.
	return length == static_cast<int>(strlen(ours.c_str())) && memcmp(out.data(), ours.c_str(), static_cast<size_t>(length)) == 0;
}

void Base64Encode_Ours(benchmark::State &state) {
	const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
	kaBase64 b64;
	b64.Encode(data.data(), static_cast<int>(data.size()));
	// The check runs once on an untimed encoding. When it fails, the function returns before the
	// loop and no throughput is set.
	if (!BenchRequire(state, SameAsOpenSSL(data, b64), "our encoding differs from OpenSSL's")) {
		return;
	}
	for (auto _ : state) {
		b64.Encode(data.data(), static_cast<int>(data.size()));
		benchmark::DoNotOptimize(b64.c_str());
	}
	// Throughput counts the raw input bytes, not the longer text, in the encoders and decoders
	// alike, so their rates can be compared directly.
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Encode_OpenSSL(benchmark::State &state) {
	const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
	std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
	kaBase64 ours;
	ours.Encode(data.data(), static_cast<int>(data.size()));
	if (!BenchRequire(state, SameAsOpenSSL(data, ours), "OpenSSL's encoding differs from ours")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size())));
		// The call returns just a length while the text goes to out. The clobber makes the
		// compiler treat memory as observed, so the stored text counts as used.
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_Ours(benchmark::State &state) {
	const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
	kaBase64 b64;
	b64.Encode(data.data(), static_cast<int>(data.size()));
	std::vector<unsigned char> out(static_cast<size_t>(b64.DecodeLength()));
	const int decoded = b64.Decode(out.data());
	// The decoded length and the buffer size are tested before memcmp, so the comparison reads no
	// further than out reaches.
	if (!BenchRequire(state, decoded == static_cast<int>(data.size()) && out.size() >= data.size() &&
										 memcmp(out.data(), data.data(), data.size()) == 0,
					  "our decoding does not give back the input")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(b64.Decode(out.data()));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_OpenSSL(benchmark::State &state) {
	const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
	std::vector<unsigned char> text(4 * ((data.size() + 2) / 3) + 1);
	const int textLength = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
	// Four characters give three bytes, padding included: 4096 input bytes make 5464 characters
	// and a 4098-byte buffer, two more than the input.
	std::vector<unsigned char> out(3 * static_cast<size_t>(textLength) / 4);
	// The block decoder keeps the padding's zero bytes; everything before them must be the input.
	const int decoded = EVP_DecodeBlock(out.data(), text.data(), textLength);
	if (!BenchRequire(state, decoded >= static_cast<int>(data.size()) && memcmp(out.data(), data.data(), data.size()) == 0,
					  "OpenSSL's decoding differs from the input")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), textLength));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

// 48 divides by 3 and encodes without padding, while 4096 and 1 << 20 both leave a remainder of 1
// and end in two padding characters.
BENCHMARK(Base64Encode_Ours)->Arg(48)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Base64Encode_OpenSSL)->Arg(48)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Base64Decode_Ours)->Arg(48)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Base64Decode_OpenSSL)->Arg(48)->Arg(4096)->Arg(1 << 20);
