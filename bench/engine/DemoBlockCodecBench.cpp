// Demo block packing and unpacking on a recorded-like stream cut into 128 KiB blocks, packed in
// order so the long-range window spans blocks, beside zlib (level 6, each block on its own) and
// zstd (level 3, each block on its own and as one stream flushed at every block).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include "BenchCheck.h"
#include "engine/save/DemoBlock.h"

namespace {

using namespace kaDemoBlock;
// One generated stream, built on first use and then shared, is cut at the same offsets for every
// codec. Each benchmark first proves untimed that its packed form decodes back to the stream, and
// is skipped if it does not. The timed loop then packs or unpacks the whole stream per iteration,
// and Report turns the sizes into throughput and ratio. The demo encoder and decoder carry history
// from block to block, so blocks must go through one object in order, starting from a fresh or
// reset state; zlib's blocks stand alone.
typedef std::vector<uint8_t> bytes_t;

// 24 MiB is 25,165,824 bytes, exactly 192 blocks of 131,072, so the last block is a full one too.
constexpr size_t STREAM_SIZE = 24u << 20;
constexpr size_t BLOCK = 131072;

// Frames of a state table where a few fields change each frame, with bursts of noise, the odd run,
// and now and then a stretch repeated from far back (a level restart, a repeated animation).
const bytes_t &Stream() {
	static const bytes_t stream = [] {
		// The fixed seed repeats the same sequence on every run, which keeps ratios comparable. It
		// must not be zero, because shifts and xors of zero stay zero.
		uint64_t x = 0x9E3779B97F4A7C15ull;
		auto next = [&x] {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			return x;
		};
		bytes_t state(4096);
		for (uint8_t &b : state) {
			b = next() % 3 == 0 ? uint8_t(next()) : 0;
		}
		bytes_t out;
		// The longest piece a step can add is 30,000 bytes, so the overshoot past STREAM_SIZE fits
		// in the reserve and the vector does not reallocate.
		out.reserve(STREAM_SIZE + 70000);
		while (out.size() < STREAM_SIZE) {
			// Of 20 kinds, 0 is noise, 1 a run and 2 a far repeat; the other 17 add a frame. Kind
			// 2 also adds a frame until more than 1,000,000 bytes exist to copy from.
			const uint64_t kind = next() % 20;
			if (kind == 0) {
				for (uint64_t n = 1 + next() % 8000; n > 0; n--) {
					out.push_back(uint8_t(next()));
				}
			} else if (kind == 1) {
				out.insert(out.end(), 1 + next() % 2000, uint8_t(next()));
			} else if (kind == 2 && out.size() > 1000000) {
				// The distance reaches up to 2,000,000 bytes, about 15 blocks, so many repeats can
				// be matched only by a codec that remembers earlier blocks.
				const size_t back = 1 + next() % std::min<size_t>(out.size(), 2000000);
				// Capping the length at the distance keeps the source within bytes that existed
				// before the copy: 500 back copies at most 500.
				const size_t len = std::min<size_t>(back, 1 + next() % 30000);
				const size_t from = out.size() - back;
				for (size_t i = 0; i < len; i++) {
					out.push_back(out[from + i]);
				}
			} else {
				// At most 59 small additions touch the 4096-byte state, so consecutive frames stay
				// nearly equal.
				for (uint64_t n = next() % 60; n > 0; n--) {
					state[next() % state.size()] += uint8_t(1 + next() % 4);
				}
				// A few bytes of timing noise per frame.
				for (int i = 0; i < 8; i++) {
					state[i] = uint8_t(next());
				}
				out.insert(out.end(), state.begin(), state.end());
			}
		}
		out.resize(STREAM_SIZE);
		return out;
	}();
	return stream;
}

// The offset must not exceed the stream's size, or the unsigned subtraction wraps; callers step
// from 0 by BLOCK.
size_t BlockSize(size_t at) {
	return std::min(BLOCK, Stream().size() - at);
}

// The stream's blocks packed in order, and the codec of each.
void PackAll(std::vector<bytes_t> &blocks, std::vector<int> &codecs) {
	const bytes_t &stream = Stream();
	encoder_t encoder;
	for (size_t at = 0; at < stream.size(); at += BLOCK) {
		blocks.emplace_back();
		// Unpack needs the codec returned here, so both lists grow together and share an index.
		codecs.push_back(encoder.Pack(stream.data() + at, BlockSize(at), 6, blocks.back()));
	}
}

// The packed blocks unpack, in order, to the stream.
bool UnpacksToStream(const std::vector<bytes_t> &blocks, const std::vector<int> &codecs) {
	const bytes_t &stream = Stream();
	decoder_t decoder;
	// This buffer holds one block and is overwritten by the next, so history for later blocks has
	// to live in the decoder.
	bytes_t out(BLOCK);
	for (size_t i = 0; i < blocks.size(); i++) {
		const uint32_t n = uint32_t(BlockSize(i * BLOCK));
		if (!decoder.Unpack(codecs[i], blocks[i].data(), blocks[i].size(), out.data(), n) ||
		    std::memcmp(out.data(), stream.data() + i * BLOCK, n) != 0) {
			return false;
		}
	}
	// Too few blocks would otherwise pass unnoticed: 191 full ones cover less than the stream and
	// fail here, as do empty lists.
	return blocks.size() * BLOCK >= stream.size();
}

// zlib's blocks, each on its own.
std::vector<bytes_t> ZlibBlocks() {
	const bytes_t &stream = Stream();
	std::vector<bytes_t> blocks;
	for (size_t at = 0; at < stream.size(); at += BLOCK) {
		// compress2 takes the capacity in length and leaves the packed size there, which the
		// resize below uses.
		uLongf length = compressBound(BLOCK);
		blocks.emplace_back(length);
		if (compress2(blocks.back().data(), &length, stream.data() + at, uLong(BlockSize(at)), 6) != Z_OK) {
			// An empty list marks the failure, and InflatesToStream rejects it.
			return {};
		}
		blocks.back().resize(length);
	}
	return blocks;
}

bool InflatesToStream(const std::vector<bytes_t> &blocks) {
	const bytes_t &stream = Stream();
	bytes_t out(BLOCK);
	for (size_t i = 0; i < blocks.size(); i++) {
		uLongf length = BLOCK;
		if (uncompress(out.data(), &length, blocks[i].data(), uLong(blocks[i].size())) != Z_OK ||
		    length != BlockSize(i * BLOCK) || std::memcmp(out.data(), stream.data() + i * BLOCK, length) != 0) {
			return false;
		}
	}
	return !blocks.empty() && blocks.size() * BLOCK >= stream.size();
}

// zstd's frames (one a block, or one for the whole stream) decode to the stream.
bool ZstdDecodesToStream(const bytes_t &frames) {
	const bytes_t &stream = Stream();
	bytes_t out(stream.size());
	// ZSTD_decompress decodes frames laid end to end in one call, so the same check serves
	// separate frames and a single one.
	const size_t n = ZSTD_decompress(out.data(), out.size(), frames.data(), frames.size());
	return !ZSTD_isError(n) && n == stream.size() && out == stream;
}

// Throughput counts unpacked bytes in both directions. Packing 24 MiB into 8 MiB reports a ratio
// of 3.
void Report(benchmark::State &state, size_t raw, size_t packed) {
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw));
	state.counters["ratio"] = double(raw) / double(packed);
}

void BM_DemoBlockPack(benchmark::State &state) {
	const bytes_t &stream = Stream();
	{
		std::vector<bytes_t> blocks;
		std::vector<int> codecs;
		PackAll(blocks, codecs);
		if (!BenchRequire(state, UnpacksToStream(blocks, codecs), "the packed blocks do not unpack to the stream")) {
			return;
		}
	}
	encoder_t encoder;
	bytes_t out;
	size_t packed = 0;
	for (auto _ : state) {
		// Without the reset, a pass could match against the end of the previous one and no longer
		// start like the checked run.
		encoder.Reset();
		// Starting over each pass leaves the size of one pass, not the sum of all, for the ratio.
		packed = 0;
		for (size_t at = 0; at < stream.size(); at += BLOCK) {
			encoder.Pack(stream.data() + at, std::min(BLOCK, stream.size() - at), 6, out);
			packed += out.size();
		}
	}
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_DemoBlockPack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ZlibCompress6PerBlock(benchmark::State &state) {
	const bytes_t &stream = Stream();
	bytes_t out(compressBound(BLOCK));
	if (!BenchRequire(state, InflatesToStream(ZlibBlocks()), "zlib's blocks do not inflate to the stream")) {
		return;
	}
	size_t packed = 0;
	for (auto _ : state) {
		packed = 0;
		for (size_t at = 0; at < stream.size(); at += BLOCK) {
			// The call overwrites length with the packed size, so the full capacity is set again
			// for each block.
			uLongf length = uLongf(out.size());
			compress2(out.data(), &length, stream.data() + at, uLong(std::min(BLOCK, stream.size() - at)), 6);
			packed += length;
		}
	}
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_ZlibCompress6PerBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Zstd3PerBlock(benchmark::State &state) {
	const bytes_t &stream = Stream();
	bytes_t out(ZSTD_compressBound(BLOCK));
	ZSTD_CCtx *cctx = ZSTD_createCCtx();
	{
		bytes_t frames;
		for (size_t at = 0; at < stream.size(); at += BLOCK) {
			const size_t n = ZSTD_compressCCtx(cctx, out.data(), out.size(), stream.data() + at, BlockSize(at), 3);
			if (ZSTD_isError(n)) {
				// Stopping early leaves the frames short of the stream, so the check below fails
				// and the benchmark is skipped.
				break;
			}
			frames.insert(frames.end(), out.data(), out.data() + n);
		}
		if (!BenchRequire(state, ZstdDecodesToStream(frames), "zstd's frames do not decode to the stream")) {
			ZSTD_freeCCtx(cctx);
			return;
		}
	}
	size_t packed = 0;
	for (auto _ : state) {
		packed = 0;
		for (size_t at = 0; at < stream.size(); at += BLOCK) {
			packed += ZSTD_compressCCtx(cctx, out.data(), out.size(), stream.data() + at,
			                            std::min(BLOCK, stream.size() - at), 3);
		}
	}
	ZSTD_freeCCtx(cctx);
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_Zstd3PerBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Zstd3StreamFlushedPerBlock(benchmark::State &state) {
	const bytes_t &stream = Stream();
	bytes_t out(ZSTD_compressBound(BLOCK) + 1024);
	ZSTD_CCtx *cctx = ZSTD_createCCtx();
	ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
	size_t packed = 0;
	bytes_t frames;
	const auto pack = [&](bool keep) {
		// A session-only reset starts a new frame but keeps the level set above.
		ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
		packed = 0;
		for (size_t at = 0; at < stream.size(); at += BLOCK) {
			ZSTD_inBuffer in = {stream.data() + at, std::min(BLOCK, stream.size() - at), 0};
			// A flush makes the block's bytes decodable at once while the frame and its window go
			// on; only the last block ends the frame.
			const ZSTD_EndDirective mode = at + BLOCK >= stream.size() ? ZSTD_e_end : ZSTD_e_flush;
			size_t left;
			// The call returns how much is still held back, so it repeats with an emptied output
			// buffer until that is 0 or an error.
			do {
				ZSTD_outBuffer o = {out.data(), out.size(), 0};
				left = ZSTD_compressStream2(cctx, &o, &in, mode);
				packed += o.pos;
				// Only the checking pass keeps the output, so the timed passes do not pay for
				// copying it.
				if (keep) {
					frames.insert(frames.end(), out.data(), out.data() + o.pos);
				}
			} while (left != 0 && !ZSTD_isError(left));
		}
	};
	pack(true);
	if (!BenchRequire(state, ZstdDecodesToStream(frames), "zstd's stream does not decode to the stream")) {
		ZSTD_freeCCtx(cctx);
		return;
	}
	for (auto _ : state) {
		pack(false);
	}
	ZSTD_freeCCtx(cctx);
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_Zstd3StreamFlushedPerBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DemoBlockUnpack(benchmark::State &state) {
	const bytes_t &stream = Stream();
	std::vector<bytes_t> blocks;
	std::vector<int> codecs;
	PackAll(blocks, codecs);
	size_t packed = 0;
	for (const bytes_t &b : blocks) {
		packed += b.size();
	}
	if (!BenchRequire(state, UnpacksToStream(blocks, codecs), "the packed blocks do not unpack to the stream")) {
		return;
	}
	decoder_t decoder;
	bytes_t out(BLOCK);
	for (auto _ : state) {
		// The blocks were packed from a fresh encoder, so every pass has to begin with an equally
		// empty history.
		decoder.Reset();
		for (size_t i = 0; i < blocks.size(); i++) {
			const uint32_t n = uint32_t(std::min(BLOCK, stream.size() - i * BLOCK));
			if (!decoder.Unpack(codecs[i], blocks[i].data(), blocks[i].size(), out.data(), n)) {
				state.SkipWithError("a block does not decode");
				return;
			}
		}
		benchmark::DoNotOptimize(out.data());
	}
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_DemoBlockUnpack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ZlibInflatePerBlock(benchmark::State &state) {
	const bytes_t &stream = Stream();
	const std::vector<bytes_t> blocks = ZlibBlocks();
	size_t packed = 0;
	for (const bytes_t &b : blocks) {
		packed += b.size();
	}
	if (!BenchRequire(state, InflatesToStream(blocks), "zlib's blocks do not inflate to the stream")) {
		return;
	}
	bytes_t out(BLOCK);
	for (auto _ : state) {
		for (size_t i = 0; i < blocks.size(); i++) {
			// On return length holds the unpacked size, so the capacity is restored before each
			// block.
			uLongf length = BLOCK;
			uncompress(out.data(), &length, blocks[i].data(), uLong(blocks[i].size()));
		}
		benchmark::DoNotOptimize(out.data());
	}
	Report(state, stream.size(), packed);
}
BENCHMARK(BM_ZlibInflatePerBlock)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
