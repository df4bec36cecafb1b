// The render demo's joint delta coder on 200 joints over 1000 frames of generated animation,
// beside the raw words and beside zlib's compress2 of the same words, frame by frame as a
// recording writes them; bytes a frame are reported as a counter.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "BenchCheck.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/demo/DemoJoints.h"

namespace {

// Runs one generated animation through the joint coder, a plain copy and zlib, timing whole passes
// over its frames. Every benchmark proves a round trip or copy before its timed loop and returns
// untimed when that check fails. The coder keeps state: each frame is coded against a history, so
// encoder and decoder must update theirs after every frame, in the same order. Frame 0 has nothing
// before it and travels as raw words, which is why the decoding loops begin at frame 1.
constexpr int JOINTS = 200;
constexpr int FRAMES = 1000;

// A skeleton whose joints turn about z at their own rates; a quarter of them rest.
const std::vector<std::vector<uint32_t>> &Animation() {
	// Built on the first call and shared afterwards. Each benchmark calls this before its loop, so
	// the building is not timed.
	static const std::vector<std::vector<uint32_t>> frames = [] {
		std::vector<std::vector<uint32_t>> out(FRAMES, std::vector<uint32_t>(JOINTS * 12));
		for (int f = 0; f < FRAMES; f++) {
			for (int j = 0; j < JOINTS; j++) {
				// Joints 0, 4, 8 and so on keep t at zero, so their twelve words are identical in
				// every frame.
				const float t = (j % 4 == 0) ? 0.0f : static_cast<float>(f) / 60.0f;
				const float a = t * (0.5f + 0.1f * static_cast<float>(j % 7));
				const float c = std::cos(a);
				const float s = std::sin(a);
				// Three rows of four, with the translation last in each row. Joint 5 turns at 0.5
				// + 0.1 * 5 = 1 radian a second, so at frame 60 its first row is about {0.54,
				// -0.84, 0, 5} and its second {0.84, 0.54, 0, 2}.
				const float m[12] = {c, -s, 0, static_cast<float>(j), s, c, 0, 2.0f * t, 0, 0, 1, 10.0f};
				// Copies the float bits unchanged. A resting joint's -s is -0.0f, whose word
				// differs from that of 0.0f, so a coder that loses the sign of zero fails the
				// comparison.
				std::memcpy(&out[f][j * 12], m, sizeof(m));
			}
		}
		return out;
	}();
	return frames;
}

// Every frame after the first as the coder writes it against the frames before.
std::vector<std::vector<uint8_t>> EncodedFrames() {
	const auto &frames = Animation();
	std::vector<std::vector<uint8_t>> payloads(FRAMES);
	demoJointHistory_t history;
	kaList<uint8_t> payload;
	for (int f = 0; f < FRAMES; f++) {
		// Nothing is coded until the history holds a skeleton of this size, so the first frame
		// leaves its payload empty.
		if (history.numJoints == JOINTS) {
			R_EncodeDemoJointDelta(history, frames[f].data(), JOINTS, payload);
			payloads[f].assign(payload.Ptr(), payload.Ptr() + payload.Num());
		}
		// Must follow the encoding: a frame already in the history would be coded against itself,
		// which a decoder cannot repeat.
		R_UpdateDemoJointHistory(history, frames[f].data(), JOINTS, true);
	}
	return payloads;
}

// The coded frames decode to the very words recorded.
bool DecodesToAnimation(const std::vector<std::vector<uint8_t>> &payloads) {
	const auto &frames = Animation();
	std::vector<uint32_t> words(JOINTS * 12);
	demoJointHistory_t history;
	// Seeds the history with the raw first frame, as the encoding side did.
	R_UpdateDemoJointHistory(history, frames[0].data(), JOINTS, true);
	for (int f = 1; f < FRAMES; f++) {
		// A non-null result from the decoder means failure. The words are compared last, so they
		// are read only after a successful decode.
		if (payloads[f].empty() ||
		    R_DecodeDemoJointDelta(history, payloads[f].data(), static_cast<int>(payloads[f].size()), JOINTS,
		                           words.data()) != nullptr ||
		    words != frames[f]) {
			return false;
		}
		// The decoder's own output feeds the history, as in playback, where the original words are
		// not at hand.
		R_UpdateDemoJointHistory(history, words.data(), JOINTS, true);
	}
	return true;
}

void BM_DemoJointsEncode_Ours(benchmark::State &state) {
	const auto &frames = Animation();
	if (!BenchRequire(state, DecodesToAnimation(EncodedFrames()), "the coded joints do not decode to the animation")) {
		return;
	}
	kaList<uint8_t> payload;
	int64_t bytes = 0;
	for (auto _ : state) {
		// A new history for each pass makes every pass start with a raw frame again, so all passes
		// do equal work.
		demoJointHistory_t history;
		// Reset for each pass, so the value left after the loop is the total of one pass and can
		// be divided by FRAMES.
		bytes = 0;
		for (const std::vector<uint32_t> &words : frames) {
			if (history.numJoints == JOINTS) {
				R_EncodeDemoJointDelta(history, words.data(), JOINTS, payload);
				// kind, length, payload, checksum
				bytes += 1 + 4 + payload.Num() + 4;
				// The checksum is part of what a coded frame costs, so it is timed, and its result
				// is kept alive because nothing else uses it.
				benchmark::DoNotOptimize(R_DemoJointChecksum(words.data(), JOINTS * 12));
			} else {
				// A raw frame has a kind byte and 200 * 48 = 9600 bytes of words. Spread over 1000
				// frames this adds about 9.6 to bytesPerFrame.
				bytes += 1 + JOINTS * 48;
			}
			R_UpdateDemoJointHistory(history, words.data(), JOINTS, true);
		}
		benchmark::DoNotOptimize(payload.Ptr());
	}
	state.counters["bytesPerFrame"] = static_cast<double>(bytes) / FRAMES;
}
BENCHMARK(BM_DemoJointsEncode_Ours)->Unit(benchmark::kMillisecond);

void BM_DemoJointsEncode_Raw(benchmark::State &state) {
	const auto &frames = Animation();
	std::vector<uint32_t> out(JOINTS * 12);
	std::memcpy(out.data(), frames[FRAMES - 1].data(), frames[FRAMES - 1].size() * 4);
	if (!BenchRequire(state, out == frames[FRAMES - 1], "the copy differs from the frame")) {
		return;
	}
	for (auto _ : state) {
		for (const std::vector<uint32_t> &words : frames) {
			std::memcpy(out.data(), words.data(), words.size() * 4);
			benchmark::DoNotOptimize(out.data());
		}
	}
	state.counters["bytesPerFrame"] = JOINTS * 48.0;
}
BENCHMARK(BM_DemoJointsEncode_Raw)->Unit(benchmark::kMillisecond);

void BM_DemoJointsEncode_Zlib(benchmark::State &state) {
	const auto &frames = Animation();
	// compressBound gives the largest size compress2 can need for this input, so the buffer always
	// has room.
	std::vector<Bytef> out(compressBound(JOINTS * 48));
	{
		// The last frame compressed inflates to itself.
		uLongf length = out.size();
		std::vector<uint32_t> words(JOINTS * 12);
		uLongf wordBytes = JOINTS * 48;
		const bool same = compress2(out.data(), &length, reinterpret_cast<const Bytef *>(frames[FRAMES - 1].data()),
		                            JOINTS * 48, Z_DEFAULT_COMPRESSION) == Z_OK &&
		                  uncompress(reinterpret_cast<Bytef *>(words.data()), &wordBytes, out.data(), length) == Z_OK &&
		                  wordBytes == JOINTS * 48 && words == frames[FRAMES - 1];
		if (!BenchRequire(state, same, "zlib's frame does not inflate to the frame")) {
			return;
		}
	}
	int64_t bytes = 0;
	for (auto _ : state) {
		bytes = 0;
		for (const std::vector<uint32_t> &words : frames) {
			// compress2 reads the capacity from length and overwrites it with the compressed size.
			// Without this reset the next frame would be offered only the room the last one used.
			// Each frame is compressed alone, with no help from earlier ones.
			uLongf length = out.size();
			if (compress2(out.data(), &length, reinterpret_cast<const Bytef *>(words.data()), JOINTS * 48,
			              Z_DEFAULT_COMPRESSION) != Z_OK) {
				std::abort();
			}
			bytes += static_cast<int64_t>(length);
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["bytesPerFrame"] = static_cast<double>(bytes) / FRAMES;
}
BENCHMARK(BM_DemoJointsEncode_Zlib)->Unit(benchmark::kMillisecond);

// Decoding what the coder wrote, beside inflating what compress2 made.
void BM_DemoJointsDecode_Ours(benchmark::State &state) {
	const auto &frames = Animation();
	const std::vector<std::vector<uint8_t>> payloads = EncodedFrames();
	if (!BenchRequire(state, DecodesToAnimation(payloads), "the coded joints do not decode to the animation")) {
		return;
	}
	std::vector<uint32_t> words(JOINTS * 12);
	for (auto _ : state) {
		demoJointHistory_t history;
		R_UpdateDemoJointHistory(history, frames[0].data(), JOINTS, true);
		for (int f = 1; f < FRAMES; f++) {
			// The checksums are compared only once decoding has succeeded, and both are computed
			// inside the timed loop.
			if (R_DecodeDemoJointDelta(history, payloads[f].data(), static_cast<int>(payloads[f].size()), JOINTS,
			                           words.data()) != nullptr ||
			    R_DemoJointChecksum(words.data(), JOINTS * 12) != R_DemoJointChecksum(frames[f].data(), JOINTS * 12)) {
				std::abort();
			}
			R_UpdateDemoJointHistory(history, words.data(), JOINTS, true);
		}
	}
}
BENCHMARK(BM_DemoJointsDecode_Ours)->Unit(benchmark::kMillisecond);

void BM_DemoJointsDecode_Zlib(benchmark::State &state) {
	const auto &frames = Animation();
	std::vector<std::vector<Bytef>> packed(FRAMES);
	for (int f = 0; f < FRAMES; f++) {
		uLongf length = compressBound(JOINTS * 48);
		// Sized for the worst case, then cut to the length compress2 reports, because size() is
		// later passed as the compressed length.
		packed[f].resize(length);
		compress2(packed[f].data(), &length, reinterpret_cast<const Bytef *>(frames[f].data()), JOINTS * 48,
		          Z_DEFAULT_COMPRESSION);
		packed[f].resize(length);
	}
	std::vector<uint32_t> words(JOINTS * 12);
	bool same = true;
	// Starts at frame 1 to match the frames timed below, and stops at the first mismatch so that
	// same stays false.
	for (int f = 1; same && f < FRAMES; f++) {
		uLongf length = JOINTS * 48;
		same = uncompress(reinterpret_cast<Bytef *>(words.data()), &length, packed[f].data(), packed[f].size()) == Z_OK &&
		       length == JOINTS * 48 && words == frames[f];
	}
	if (!BenchRequire(state, same, "zlib's frames do not inflate to the animation")) {
		return;
	}
	for (auto _ : state) {
		for (int f = 1; f < FRAMES; f++) {
			// In and out again: the room in words going in, the inflated size coming out, so it is
			// set anew for each frame.
			uLongf length = JOINTS * 48;
			if (uncompress(reinterpret_cast<Bytef *>(words.data()), &length, packed[f].data(), packed[f].size()) !=
			    Z_OK) {
				std::abort();
			}
			benchmark::DoNotOptimize(words.data());
		}
	}
}
BENCHMARK(BM_DemoJointsDecode_Zlib)->Unit(benchmark::kMillisecond);

} // namespace
