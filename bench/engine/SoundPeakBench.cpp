// The HUD's waveform meter reads an emitter's amplitude about forty times a frame; with a huge
// frequency shift each window covers the whole of a long looping sample. The block peaks a sample
// gets when it decodes, beside the frame-by-frame scan of the same windows (the same sample
// without block peaks).

#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "sound/SoundSample.h"

namespace {

// A minute of stereo noise at 44.1 kHz.
soundDecoded_t LongLoop(bool blocks) {
	soundDecoded_t d;
	d.channels = 2;
	d.rate = 44100;
	d.frames = int64_t(44100) * 60;
	d.pcm.resize(size_t(d.frames * 2));
	uint32_t state = 1;
	for (int16_t &v : d.pcm) {
		state = state * 1664525u + 1013904223u;
		v = int16_t(state >> 16);
	}
	if (blocks) {
		Sound_BuildBlockPeaks(d);
	}
	return d;
}

// Forty windows a frame, each as long as the sample less one frame, at offsets that wrap.
int Frame(const soundDecoded_t &d) {
	int peak = 0;
	for (int64_t i = 0; i < 40; i++) {
		const int64_t begin = i * 7919 + d.frames / 3;
		peak = std::max(peak, Sound_LoopedPeakBetween(d, begin, begin + d.frames - 1));
	}
	return peak;
}

// Both answers are checked against each other before either is timed.
void Run(benchmark::State &state, bool blocks) {
	const soundDecoded_t d = LongLoop(blocks);
	const soundDecoded_t other = LongLoop(!blocks);
	if (!BenchRequire(state, Frame(d) == Frame(other), "block peaks and the plain scan answer differently")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(Frame(d));
	}
}

void BM_SoundAmplitudeFrame_Ours(benchmark::State &state) {
	Run(state, true);
}
BENCHMARK(BM_SoundAmplitudeFrame_Ours)->Unit(benchmark::kMillisecond);

void BM_SoundAmplitudeFrame_PlainScan(benchmark::State &state) {
	Run(state, false);
}
BENCHMARK(BM_SoundAmplitudeFrame_PlainScan)->Unit(benchmark::kMillisecond);

} // namespace
