/*
 * Checks the sound kernels of kaSIMD_Generic against short hand-worked tables: turning mixed
 * floats into shorts, raising PCM and OGG input to the 44100 rate, and mixing mono or stereo
 * blocks into two or six speakers. Buffers are interleaved by frame, except for the OGG input,
 * which has one array per channel. The mixing kernels add into their output, so a test has to
 * refill a buffer before reusing it. In the upsampling tests a 99 after the expected output shows
 * a kernel that writes too far.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD_Generic.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The ramp test writes the same number as 4096.0f in its step, so the two have to change together.
const int BLOCK = 4096;

class SIMDGenericSoundTest : public ::testing::Test {
protected:
	kaSIMD_Generic generic;
	kaSIMDProcessor &simd = generic;
};

TEST_F(SIMDGenericSoundTest, MixedSoundToSamplesClampsAndTruncates) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float mix[] = { 40000.0f, -40000.0f, 1.9f, -1.9f, 32767.0f, -32768.0f, 32766.9f, -32767.9f, nan, -0.5f };
	// Casting NaN or an out-of-range float to an integer type is undefined in C++, so those
	// entries need a test before the cast. The rest drop their fraction towards zero: -1.9 gives
	// -1, not -2.
	const short expected[] = { 32767, -32768, 1, -1, 32767, -32768, 32766, -32767, 0, 0 };
	const int n = static_cast<int>(std::size(mix));
	std::unique_ptr<short[]> out(new short[n]);
	simd.MixedSoundToSamples(out.get(), mix, n);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(out[i], expected[i]) << i;
	}
}

// numSamples counts single shorts over both channels, and an empty expected list means that
// nothing may be written.
struct UpSampleCase {
	int rate;
	int channels;
	int numSamples;
	std::vector<float> expected;
};

TEST_F(SIMDGenericSoundTest, UpSamplePCM) {
	const short pcm[4] = { 1, -2, 3, -32768 };
	// Each frame is repeated 44100 / rate times with its values unscaled: at 11025 it appears four
	// times, and a stereo pair is repeated as a pair.
	const UpSampleCase cases[] = {
		{ 11025, 1, 2, { 1, 1, 1, 1, -2, -2, -2, -2 } },
		{ 11025, 2, 4, { 1, -2, 1, -2, 1, -2, 1, -2, 3, -32768, 3, -32768, 3, -32768, 3, -32768 } },
		{ 22050, 1, 3, { 1, 1, -2, -2, 3, 3 } },
		{ 22050, 2, 4, { 1, -2, 1, -2, 3, -32768, 3, -32768 } },
		{ 44100, 2, 4, { 1, -2, 3, -32768 } },
		// An odd stereo count converts whole pairs only.
		{ 22050, 2, 3, { 1, -2, 1, -2 } },
		{ 8000, 1, 4, {} },
	};
	for (const UpSampleCase &c : cases) {
		std::vector<float> out(c.expected.size() + 2, 99.0f);
		simd.UpSamplePCMTo44kHz(out.data(), pcm, c.numSamples, c.rate, c.channels);
		for (size_t i = 0; i < c.expected.size(); i++) {
			EXPECT_EQ(out[i], c.expected[i]) << c.rate << " " << c.channels << " " << i;
		}
		EXPECT_EQ(out[c.expected.size()], 99.0f) << c.rate << " " << c.channels;
	}
}

TEST_F(SIMDGenericSoundTest, UpSampleOGG) {
	// Exact-size channel arrays: stereo with 7 samples reads 3 frames from each channel.
	std::unique_ptr<float[]> left(new float[3] { 0.5f, -1.0f, 0.25f });
	std::unique_ptr<float[]> right(new float[3] { -0.5f, 1.0f, 0.0f });
	const float *const channels[2] = { left.get(), right.get() };
	std::vector<float> out(25, 99.0f);
	simd.UpSampleOGGTo44kHz(out.data(), channels, 7, 22050, 2);
	// Seven samples over two channels give 3 whole frames, doubled to 12 floats. Values are scaled
	// by 32768 and not clamped, so 1.0 gives 32768, one more than a short can hold.
	const float expected[12] = { 16384, -16384, 16384, -16384, -32768, 32768, -32768, 32768, 8192, 0, 8192, 0 };
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(out[i], expected[i]) << i;
	}
	EXPECT_EQ(out[12], 99.0f);

	std::fill(out.begin(), out.end(), 99.0f);
	simd.UpSampleOGGTo44kHz(out.data(), channels, 3, 11025, 1);
	for (int i = 0; i < 12; i++) {
		// (i / 4) * 4 picks entries 0, 4 and 8, the left values of the three frames, each expected
		// four times in mono.
		EXPECT_EQ(out[i], expected[(i / 4) * 4]) << i;
	}
	EXPECT_EQ(out[12], 99.0f);

	std::fill(out.begin(), out.end(), 99.0f);
	simd.UpSampleOGGTo44kHz(out.data(), channels, 6, 44100, 2);
	EXPECT_EQ(out[0], 16384.0f);
	EXPECT_EQ(out[5], 0.0f);
	EXPECT_EQ(out[6], 99.0f);
	simd.UpSampleOGGTo44kHz(out.data(), channels, 3, 48000, 1);
	EXPECT_EQ(out[6], 99.0f);
}

// The ramp applies the start gain to frame 0 and adds one step per frame; the target gain
// itself is never applied in the block.
TEST_F(SIMDGenericSoundTest, RampedMixAccumulatesSteps) {
	std::vector<float> samples(BLOCK, 1.0f);
	std::vector<float> mix(BLOCK * 2, 0.0f);
	const float last[2] = { 0.0f, 2.0f };
	const float current[2] = { 1.0f, 2.0f };
	simd.MixSoundTwoSpeakerMono(mix.data(), samples.data(), BLOCK, last, current);
	float g = 0.0f;
	for (int j = 0; j < BLOCK - 1; j++) {
		// The step (1 - 0) / 4096 is 2^-12 and these additions are exact, so g ends at 4095/4096,
		// one step short of the target gain.
		g += 1.0f / 4096.0f;
	}
	EXPECT_EQ(mix[0], 0.0f);
	EXPECT_EQ(mix[1], 2.0f);
	EXPECT_EQ(mix[2 * (BLOCK - 1)], g);
	EXPECT_LT(mix[2 * (BLOCK - 1)], 1.0f);
	EXPECT_EQ(mix[2 * BLOCK - 1], 2.0f);
}

TEST_F(SIMDGenericSoundTest, ChannelRouting) {
	// Stereo block: left samples 1, right samples 100; constant gains c + 1 on channel c.
	std::vector<float> stereo(BLOCK * 2);
	for (int j = 0; j < BLOCK; j++) {
		stereo[2 * j] = 1.0f;
		stereo[2 * j + 1] = 100.0f;
	}
	const float gains[6] = { 1, 2, 3, 4, 5, 6 };
	std::vector<float> mix6(BLOCK * 6, 0.5f);
	// Passing gains twice makes the step zero. Left feeds channels 0, 2, 3 and 4, right feeds 1
	// and 5: channel 5 is 0.5 + 100 * 6 = 600.5, the 0.5 being what the buffer held before.
	simd.MixSoundSixSpeakerStereo(mix6.data(), stereo.data(), BLOCK, gains, gains);
	const float expected6[6] = { 1.5f, 200.5f, 3.5f, 4.5f, 5.5f, 600.5f };
	for (int c = 0; c < 6; c++) {
		EXPECT_EQ(mix6[c], expected6[c]) << c;
		EXPECT_EQ(mix6[6 * (BLOCK - 1) + c], expected6[c]) << c;
	}

	std::vector<float> mix2(BLOCK * 2, 0.0f);
	simd.MixSoundTwoSpeakerStereo(mix2.data(), stereo.data(), BLOCK, gains, gains);
	EXPECT_EQ(mix2[0], 1.0f);
	EXPECT_EQ(mix2[2 * BLOCK - 1], 200.0f);

	std::vector<float> mono(BLOCK, 3.0f);
	std::fill(mix6.begin(), mix6.end(), 0.5f);
	simd.MixSoundSixSpeakerMono(mix6.data(), mono.data(), BLOCK, gains, gains);
	for (int c = 0; c < 6; c++) {
		EXPECT_EQ(mix6[6 * 7 + c], 0.5f + 3.0f * gains[c]) << c;
	}

	// The simple forms add unscaled; the six-speaker one leaves channels 2 to 5 alone.
	std::fill(mix6.begin(), mix6.end(), 0.5f);
	simd.MixSoundSixSpeakerMonoSimple(mix6.data(), mono.data(), BLOCK);
	for (int j : { 0, BLOCK - 1 }) {
		EXPECT_EQ(mix6[6 * j + 0], 3.5f);
		EXPECT_EQ(mix6[6 * j + 1], 3.5f);
		for (int c = 2; c < 6; c++) {
			EXPECT_EQ(mix6[6 * j + c], 0.5f) << c;
		}
	}
	std::fill(mix2.begin(), mix2.end(), 0.0f);
	simd.MixSoundTwoSpeakerMonoSimple(mix2.data(), mono.data(), BLOCK);
	EXPECT_EQ(mix2[0], 3.0f);
	EXPECT_EQ(mix2[2 * BLOCK - 1], 3.0f);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
