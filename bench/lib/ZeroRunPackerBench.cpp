/*
 * Times two zero-run packers over the same synthetic payloads, for packing, unpacking and the
 * round trip. Each benchmark builds its payload from the size argument and requires the two
 * packers to agree before its loop starts, so that check stays out of the timing. Packing and
 * unpacking wrap a byte buffer in a message and a file, then initialise the packer for that
 * direction. The size that packing returns has to be handed to unpacking, because the buffer
 * itself is larger than the stream.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "engine/files/File_BitMsg.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/compress/Compressor.h"
#include "lib/compress/WordByWordZeroRun.h"

namespace {

const int WORD_BITS = 3;    // what the message channel packs with

// A snapshot-like payload: mostly zero fields, small counters and some noise.
std::vector<uint8_t> Payload(int size) {
	// Seeding with the size gives equal sizes equal bytes, so both packers are timed on identical
	// input.
	std::mt19937 rng(static_cast<uint32_t>(size));
	std::vector<uint8_t> d;
	while (static_cast<int>(d.size()) < size) {
		// Kinds 0 to 5 leave the field zero, 6 to 8 give a value below 256 and 9 gives a full
		// 32-bit one: about 60, 30 and 10 percent.
		const uint32_t kind = rng() % 10;
		uint32_t field = 0;
		if (kind >= 6 && kind < 9) {
			field = rng() % 256;
		} else if (kind == 9) {
			field = rng();
		}
		// Low byte first on any host: a counter of 200 becomes C8 00 00 00, adding three zero
		// bytes to the run.
		for (int i = 0; i < 4; i++) {
			d.push_back(static_cast<uint8_t>(field >> (8 * i)));
		}
	}
	// Whole fields can overshoot by up to three bytes: a size of 10 grows to 12 and is cut back.
	d.resize(static_cast<size_t>(size));
	return d;
}

template <class Packer>
int Pack(Packer &packer, const std::vector<uint8_t> &payload, std::vector<uint8_t> &packed) {
	kaBitMsg msg;
	// The vector's size is the room for writing, so callers must size it beforehand; a 1024-byte
	// payload gets 2112.
	msg.InitWrite(packed.data(), static_cast<int>(packed.size()));
	kaFile_BitMsg file(msg);
	packer.Init(&file, true, WORD_BITS);
	packer.Write(payload.data(), static_cast<int>(payload.size()));
	// Has to precede GetSize, so that the returned size covers whatever finishing writes.
	packer.FinishCompress();
	return msg.GetSize();
}

template <class Packer>
int Unpack(Packer &packer, const std::vector<uint8_t> &packed, int packedSize, std::vector<uint8_t> &out) {
	kaBitMsg msg;
	msg.InitRead(packed.data(), packedSize);
	const kaBitMsg &view = msg;
	kaFile_BitMsg file(view);
	packer.Init(&file, false, WORD_BITS);
	return packer.Read(out.data(), static_cast<int>(out.size()));
}

// Both packers write the same bits, and each unpacks them to the payload (a read may count a word
// past its buffer at the end of the stream, unstored).
bool PackersAgree(const std::vector<uint8_t> &payload) {
	std::vector<uint8_t> ours(payload.size() * 2 + 64), theirs(payload.size() * 2 + 64), out(payload.size());
	kaCompressor_RunLength_ZeroBased windowed;
	WordByWordZeroRun wordByWord;
	const int size = Pack(windowed, payload, ours);
	// The order matters: a size of zero or less stops here before the cast, and memcmp runs only
	// once both sizes match.
	if (size <= 0 || Pack(wordByWord, payload, theirs) != size || memcmp(ours.data(), theirs.data(), static_cast<size_t>(size)) != 0) {
		return false;
	}
	if (Unpack(windowed, ours, size, out) < static_cast<int>(out.size()) || out != payload) {
		return false;
	}
	// The buffer already holds the payload from the first unpack; without this fill, a second
	// unpack that stored nothing would still pass.
	std::fill(out.begin(), out.end(), 0xEE);
	return Unpack(wordByWord, ours, size, out) >= static_cast<int>(out.size()) && out == payload;
}

template <class Packer>
void PackUnpack(benchmark::State &state) {
	const std::vector<uint8_t> payload = Payload(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, PackersAgree(payload), "the packers' bits differ or do not unpack to the payload")) {
		return;
	}
	std::vector<uint8_t> packed(payload.size() * 2 + 64), out(payload.size());
	auto packer = std::make_unique<Packer>();
	for (auto _ : state) {
		const int size = Pack(*packer, payload, packed);
		benchmark::DoNotOptimize(Unpack(*packer, packed, size, out));
	}
	// Counts payload bytes once per iteration, although each iteration both packs and unpacks
	// them.
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

template <class Packer>
void PackOnly(benchmark::State &state) {
	const std::vector<uint8_t> payload = Payload(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, PackersAgree(payload), "the packers' bits differ or do not unpack to the payload")) {
		return;
	}
	std::vector<uint8_t> packed(payload.size() * 2 + 64);
	auto packer = std::make_unique<Packer>();
	for (auto _ : state) {
		benchmark::DoNotOptimize(Pack(*packer, payload, packed));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

template <class Packer>
void UnpackOnly(benchmark::State &state) {
	const std::vector<uint8_t> payload = Payload(static_cast<int>(state.range(0)));
	if (!BenchRequire(state, PackersAgree(payload), "the packers' bits differ or do not unpack to the payload")) {
		return;
	}
	std::vector<uint8_t> packed(payload.size() * 2 + 64), out(payload.size());
	auto packer = std::make_unique<Packer>();
	// Packed once outside the loop, so only the unpacking is timed.
	const int size = Pack(*packer, payload, packed);
	for (auto _ : state) {
		benchmark::DoNotOptimize(Unpack(*packer, packed, size, out));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

} // namespace

BENCHMARK_TEMPLATE(PackUnpack, kaCompressor_RunLength_ZeroBased)->Name("ZeroRunPacker/PackUnpack")->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(PackUnpack, WordByWordZeroRun)->Name("ZeroRunPacker/PackUnpack_wordByWord")->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(PackOnly, kaCompressor_RunLength_ZeroBased)->Name("ZeroRunPacker/Pack")->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(PackOnly, WordByWordZeroRun)->Name("ZeroRunPacker/Pack_wordByWord")->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(UnpackOnly, kaCompressor_RunLength_ZeroBased)->Name("ZeroRunPacker/Unpack")->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(UnpackOnly, WordByWordZeroRun)->Name("ZeroRunPacker/Unpack_wordByWord")->Arg(1024)->Arg(16384);
