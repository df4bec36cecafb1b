// The sound shader's stand-in services the effects read: the length of its first sample, from the
// WAV file's header, and whether it loops.

#include <string>

#include <gtest/gtest.h>

#include "sound/SoundShader.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Low byte first, as RIFF stores its numbers: Le(88200, 4) gives 88 58 01 00 in hex.
std::string Le(unsigned value, int bytes) {
	std::string out;
	for (int i = 0; i < bytes; i++) {
		out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
	}
	return out;
}

// The declared size is passed apart from the body so that a case can make the two disagree. No pad
// byte is added, so a caller with an odd body appends its own.
std::string Chunk(const char *id, const std::string &body, unsigned sizeWord) {
	return std::string(id, 4) + Le(sizeWord, 4) + body;
}

// The fields add up to the declared 16 bytes (2+2+4+4+2+2), and the sample width is fixed at 16
// bits. Nothing checks that the rates agree with each other.
std::string Format(unsigned format, unsigned channels, unsigned rate, unsigned byteRate, unsigned blockAlign) {
	return Chunk("fmt ", Le(format, 2) + Le(channels, 2) + Le(rate, 4) + Le(byteRate, 4) + Le(blockAlign, 2) + Le(16, 2),
	             16);
}

// The size word counts the "WAVE" tag as well as the chunks, hence the 4.
std::string Riff(const std::string &chunks) {
	return "RIFF" + Le(static_cast<unsigned>(chunks.size() + 4), 4) + "WAVE" + chunks;
}

float Duration(const std::string &file) {
	return Sound_WavDuration(reinterpret_cast<const unsigned char *>(file.data()), static_cast<int>(file.size()),
	                         static_cast<int>(file.size()));
}

TEST(SoundWavDuration, ReadsTheHeaderAndTrustsNoSize) {
	// 22050 frames of 4 bytes make 88200 bytes a second, so the body below lasts exactly one
	// second, and the cut file's 44100 bytes last 0.5.
	const std::string pcm = Format(1, 2, 22050, 88200, 4);
	const std::string second(88200, '\0');
	const struct {
		const char *what;
		std::string file;
		float seconds;
	} cases[] = {
	    {"one second of 16-bit stereo", Riff(pcm + Chunk("data", second, 88200)), 1.0f},
	    {"a chunk before the format, padded to an even size", Riff(Chunk("LIST", "abc", 3) + std::string(1, '\0') + pcm +
	                                                              Chunk("data", second, 88200)),
	     1.0f},
	    {"a data size past the end counts what is there", Riff(pcm + Chunk("data", second, 0xffffffffu)), 1.0f},
	    {"a cut file", Riff(pcm + Chunk("data", second.substr(0, 44100), 88200)), 0.5f},
	    {"a compressed format goes by its byte rate", Riff(Format(2, 1, 22050, 11100, 512) + Chunk("data", std::string(11100, 'x'), 11100)),
	     1.0f},
	    {"no format before the data", Riff(Chunk("data", second, 88200) + pcm), 0.0f},
	    {"a rate of 0", Riff(Format(1, 2, 0, 0, 4) + Chunk("data", second, 88200)), 0.0f},
	    {"a short format chunk", Riff(Chunk("fmt ", Le(1, 2), 2) + Chunk("data", second, 88200)), 0.0f},
	    {"a chunk size that skips everything", Riff(Chunk("junk", "", 0xfffffff0u) + pcm + Chunk("data", second, 88200)),
	     0.0f},
	    {"no data chunk", Riff(pcm), 0.0f},
	    {"not RIFF", "RIFX" + Riff(pcm).substr(4), 0.0f},
	    {"empty", "", 0.0f},
	};
	// EXPECT rather than ASSERT lets the remaining cases run after a failure.
	for (const auto &c : cases) {
		EXPECT_FLOAT_EQ(Duration(c.file), c.seconds) << c.what;
	}
	EXPECT_EQ(Sound_WavDuration(nullptr, 0, 0), 0.0f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
