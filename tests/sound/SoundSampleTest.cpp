// The sample readers against real tools: WAV files made by sox (lengths from soxi, samples from
// sox's raw output), Ogg Vorbis files made by oggenc (lengths from ogginfo, PCM from oggdec, which
// is libvorbis, the reference decoder); and what they refuse, with the cache's budget.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/SoundSample.h"
#include "support/ChildPeakMemory.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Writes the low bytes of value, least significant first: Le(22050, 4) is 0x5622 and gives 22 56
// 00 00. Ask for at most 4 bytes, since shifting a 32-bit value by 32 or more is undefined; wider
// fields are built from two calls.
std::string Le(unsigned value, int bytes) {
	std::string out;
	for (int i = 0; i < bytes; i++) {
		out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
	}
	return out;
}

// The size word is given apart from the body so that a case can state a size that disagrees with
// it. No pad byte is added after an odd body; the caller appends it.
std::string Chunk(const char *id, const std::string &body, unsigned sizeWord) {
	return std::string(id, 4) + Le(sizeWord, 4) + body;
}

// Two channels of 16 bits give an align of 4 and, at 22050 Hz, a byte rate of 88200. The six
// fields add up to the 16 bytes stated as the chunk's size.
std::string Format(unsigned format, unsigned channels, unsigned rate, unsigned bits) {
	const unsigned align = channels * bits / 8;
	return Chunk("fmt ",
	             Le(format, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) + Le(align, 2) + Le(bits, 2), 16);
}

std::string Riff(const std::string &chunks) {
	// The stated size covers the word "WAVE" as well as the chunks, hence the 4.
	return "RIFF" + Le(static_cast<unsigned>(chunks.size() + 4), 4) + "WAVE" + chunks;
}

// The name counts as well as the bytes: the last check of RefusesWhatItCannotTrust expects WAV
// bytes named t.mp3 to be refused.
bool Decode(const std::string &name, const std::string &bytes, size_t budget, soundDecoded_t &out, std::string &error) {
	return Sound_DecodeSample(name.c_str(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), budget, out,
	                          error);
}

// Makes the fixtures once: 12 WAV files (8/16-bit, mono/stereo, 8,000 to 48,000 Hz) and 4 Ogg
// files, with what the tools say of each.
class SoundSampleTools : public ::testing::Test {
public:
	static void SetUpTestSuite() {
		dir = new ScopedTempDir("soundsamples");
		// File names carry the parameters (w_bits_channels_rate, o_channels_rate) and the tests
		// rebuild them, so both must change together. For 2:44100 the shell's ${spec%:*} gives 2
		// and ${spec#*:} gives 44100. The -R of sox and the fixed --serial keep the fixtures the
		// same from run to run, and set -e turns a failing command into a failing script.
		const std::string script =
		    "set -e; cd " + ShellQuote(dir->Path()) +
		    "\n"
		    "for bits in 8 16; do for ch in 1 2; do for rate in 8000 11025 48000; do\n"
		    "  f=w_${bits}_${ch}_${rate}\n"
		    "  if [ $ch = 1 ]; then tones='sine 440'; else tones='sine 440 square 660'; fi\n"
		    "  sox -R -n -r $rate -b $bits -c $ch $f.wav synth 0.37 $tones gain -3\n"
		    "  soxi -D $f.wav > $f.len\n"
		    "  if [ $bits = 8 ]; then sox $f.wav -t raw -e unsigned-integer -b 8 $f.raw;\n"
		    "  else sox $f.wav -t raw -e signed-integer -b 16 -L $f.raw; fi\n"
		    "done; done; done\n"
		    "for spec in 1:22050 2:44100 1:48000 2:11025; do\n"
		    "  ch=${spec%:*}; rate=${spec#*:}; f=o_${ch}_${rate}\n"
		    "  if [ $ch = 1 ]; then tones='pluck A4'; else tones='pluck A4 pluck E5'; fi\n"
		    "  sox -R -n -r $rate -b 16 -c $ch $f.wav synth 0.53 $tones gain -3\n"
		    "  oggenc -Q -q 3 --serial 7 -o $f.ogg $f.wav\n"
		    "  ogginfo $f.ogg | sed -n 's/.*Playback length: \\([0-9]*\\)m:\\([0-9.]*\\)s.*/\\1 \\2/p' > $f.len\n"
		    "  oggdec -Q -R -b 16 -e 0 -s 1 -o $f.raw $f.ogg\n"
		    "done\n";
		WriteFile(dir->Path() + "/make.sh", script);
		// Only records whether the script succeeded; each test asserts it first, so a machine
		// without the tools gets a message saying what is needed.
		made = std::system(("bash " + ShellQuote(dir->Path() + "/make.sh") + " > /dev/null 2>&1").c_str()) == 0;
	}
	static void TearDownTestSuite() {
		delete dir;
		dir = nullptr;
	}

protected:
	static std::string File(const std::string &name) { return ReadFileBytes(dir->Path() + "/" + name); }

	// GoogleTest makes a new fixture object for each test, so what the suite shares has to be
	// static. The directory is held by pointer so that it lives from SetUpTestSuite to
	// TearDownTestSuite.
	static ScopedTempDir *dir;
	static bool made;
};
ScopedTempDir *SoundSampleTools::dir = nullptr;
bool SoundSampleTools::made = false;

TEST_F(SoundSampleTools, WavLengthsAgreeWithSoxiAndSamplesAreTheFilesOwn) {
	ASSERT_TRUE(made) << "sox and soxi (Debian's sox) are needed";
	int checked = 0;
	for (int bits : {8, 16}) {
		for (int channels : {1, 2}) {
			for (int rate : {8000, 11025, 48000}) {
				const std::string base = "w_" + std::to_string(bits) + "_" + std::to_string(channels) + "_" +
				                         std::to_string(rate);
				SCOPED_TRACE(base);
				soundDecoded_t out;
				std::string error;
				ASSERT_TRUE(Decode(base + ".wav", File(base + ".wav"), kaSoundSampleCache::DEFAULT_BUDGET, out, error))
				    << error;
				EXPECT_EQ(out.channels, channels);
				EXPECT_EQ(out.rate, rate);
				// The length is compared with soxi's and not with 0.37, which is rarely a whole
				// number of frames: at 11025 Hz it would be 4079.25.
				EXPECT_NEAR(out.Seconds(), std::atof(File(base + ".len").c_str()), 1e-6);
				const std::string raw = File(base + ".raw");
				std::vector<int16_t> expected;
				if (bits == 8) {
					for (unsigned char c : raw) {
						// 8-bit WAV samples are unsigned around 128. Scaled to 16 bits, 0 becomes
						// -32768, 128 becomes 0 and 255 becomes 32512.
						expected.push_back(static_cast<int16_t>((c - 128) * 256));
					}
				} else {
					for (size_t i = 0; i + 1 < raw.size(); i += 2) {
						// The casts to unsigned char stop sign extension: without them a low byte
						// of 0x80 would set all the bits above it and spoil the high byte.
						expected.push_back(static_cast<int16_t>(static_cast<unsigned char>(raw[i]) |
						                                        static_cast<unsigned char>(raw[i + 1]) << 8));
					}
				}
				EXPECT_EQ(out.pcm, expected);
				checked++;
			}
		}
	}
	// 2 depths by 2 channel counts by 3 rates, so an emptied list cannot pass unnoticed.
	EXPECT_EQ(checked, 12);
}

TEST_F(SoundSampleTools, OggLengthsAgreeWithOgginfoAndPcmWithOggdec) {
	ASSERT_TRUE(made) << "sox and vorbis-tools are needed";
	for (const char *spec : {"1_22050", "2_44100", "1_48000", "2_11025"}) {
		const std::string base = std::string("o_") + spec;
		SCOPED_TRACE(base);
		soundDecoded_t out;
		std::string error;
		ASSERT_TRUE(Decode(base + ".ogg", File(base + ".ogg"), kaSoundSampleCache::DEFAULT_BUDGET, out, error)) << error;
		// The spec's first character is the channel count, and the rate starts at index 2, after
		// the underscore.
		EXPECT_EQ(out.channels, spec[0] - '0');
		EXPECT_EQ(out.rate, std::atoi(spec + 2));
		int minutes = 0;
		double seconds = 0.0;
		// The script's sed left minutes and seconds on one line. If it found no playback length
		// the file is empty, and this stops the test before zeros are compared.
		ASSERT_EQ(std::sscanf(File(base + ".len").c_str(), "%d %lf", &minutes, &seconds), 2);
		// ogginfo prints whole milliseconds.
		EXPECT_NEAR(out.Seconds(), minutes * 60 + seconds, 0.0011);

		const std::string raw = File(base + ".raw");
		// Must hold before the loop below, which reads two bytes of raw for each decoded sample.
		ASSERT_EQ(raw.size(), out.Bytes()) << "the same number of frames as libvorbis";
		double sum = 0.0;
		for (size_t i = 0; i < out.pcm.size(); i++) {
			const int16_t reference = static_cast<int16_t>(static_cast<unsigned char>(raw[2 * i]) |
			                                               static_cast<unsigned char>(raw[2 * i + 1]) << 8);
			// Scaled so that full scale is 1 and one 16-bit step is 1/32768.
			const double d = (static_cast<double>(out.pcm[i]) - reference) / 32768.0;
			sum += d * d;
		}
		// The root mean square error may be at most one step: every sample off by one just passes,
		// while a shift by a frame or swapped channels would be far over.
		EXPECT_LE(std::sqrt(sum / out.pcm.size()), 1.0 / 32768.0);
	}
}

TEST_F(SoundSampleTools, OggOverTheBudgetDecodesToNothing) {
	ASSERT_TRUE(made);
	soundDecoded_t out;
	std::string error;
	const std::string ogg = File("o_2_44100.ogg");
	// 4096 bytes hold 1024 stereo frames; 0.53 seconds at 44100 Hz need about 23373.
	EXPECT_FALSE(Decode("x.ogg", ogg, 4096, out, error));
	EXPECT_EQ(error, "its decoded length is over the sample cache's budget");
	EXPECT_TRUE(out.pcm.empty());
	// 40 bytes end inside the first page: its header takes 28 and the identification packet the
	// next 30.
	EXPECT_FALSE(Decode("x.ogg", ogg.substr(0, 40), 1 << 20, out, error)) << "a cut header";
	EXPECT_FALSE(Decode("x.ogg", "OggS" + std::string(200, '\0'), 1 << 20, out, error));
}

// Where each Ogg page of a file begins, and where its body does.
struct oggPage_t {
	size_t start;
	size_t body;
	// One past the page's last byte, where the next page starts. The first page here has start 0,
	// body 28 and end 58.
	size_t end;
};

std::vector<oggPage_t> OggPages(const std::string &file) {
	std::vector<oggPage_t> pages;
	size_t at = 0;
	// The fixed part of a page header is 27 bytes. The subtraction is unsigned, so at must not
	// pass the end of the file: give this function whole pages only. It stops at the first bytes
	// that do not open a page.
	while (file.size() - at >= 27 && file.compare(at, 4, "OggS") == 0) {
		const size_t segments = static_cast<unsigned char>(file[at + 26]);
		size_t end = at + 27 + segments;
		// Byte 26 counts the segments, and the table after it holds one length byte for each. The
		// body is as long as their sum.
		for (size_t i = 0; i < segments; i++) {
			end += static_cast<unsigned char>(file[at + 27 + i]);
		}
		pages.push_back({at, at + 27 + segments, end});
		at = end;
	}
	return pages;
}

// Gives every page the checksum its bytes now need, as a hostile file's maker would.
std::string WithChecksums(std::string file) {
	for (const oggPage_t &page : OggPages(file)) {
		// The checksum is defined over the page with its own field, bytes 22 to 25, set to zero.
		// The replacement has the same length, so the page offsets found beforehand stay right.
		file.replace(page.start + 22, 4, 4, '\0');
		uint32_t crc = 0;
		for (size_t i = page.start; i < page.end; i++) {
			// Ogg's CRC-32 takes the highest bit first, starts at 0 and has no final inversion, so
			// a usual zlib-style CRC would not match.
			crc ^= uint32_t(static_cast<unsigned char>(file[i])) << 24;
			for (int k = 0; k < 8; k++) {
				crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
			}
		}
		file.replace(page.start + 22, 4, Le(crc, 4));
	}
	return file;
}

// The last page's granule position states the stream's length; a lie sizes nothing the sample keeps.
TEST_F(SoundSampleTools, AnOggStatingAHugeLengthHoldsOnlyWhatItDecodes) {
	ASSERT_TRUE(made);
	const std::string ogg = File("o_1_22050.ogg");
	soundDecoded_t plain;
	std::string error;
	ASSERT_TRUE(Decode("x.ogg", ogg, kaSoundSampleCache::DEFAULT_BUDGET, plain, error)) << error;
	const std::vector<oggPage_t> pages = OggPages(ogg);
	ASSERT_FALSE(pages.empty());
	std::string lying = ogg;
	// The granule position is the 64-bit little-endian field at byte 6 of the page header, written
	// here as two halves. 0x40000000 claims 1,073,741,824 frames, or 2 GiB of mono 16-bit PCM, for
	// about half a second of sound.
	lying.replace(pages.back().start + 6, 8, Le(0x40000000u, 4) + Le(0, 4));
	soundDecoded_t out;
	ASSERT_TRUE(Decode("x.ogg", WithChecksums(lying), kaSoundSampleCache::DEFAULT_BUDGET, out, error)) << error;
	// A true final position may trim the end of the last block; a huge one trims nothing, so the
	// result may be a little longer than the plain one.
	EXPECT_GE(out.pcm.size(), plain.pcm.size());
	// Equal capacity and size mean that no spare memory stays with the sample.
	EXPECT_EQ(out.pcm.capacity(), out.pcm.size());
	EXPECT_EQ(plain.pcm.capacity(), plain.pcm.size());
	// Nor does it size the buffer while decoding: the lie would reserve the whole budget, which a
	// child whose address space has 64 MiB to spare cannot have.
	if (!AddressSpaceCanBeCapped()) {
		GTEST_SKIP() << "the address sanitizer's shadow leaves no room for a cap";
	}
	const std::string hostile = WithChecksums(lying);
	// This style runs the test binary again for the child instead of continuing from a fork, so
	// the child goes through this test from its start, fixtures included.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The exit code tells the outcomes apart: 0 decoded under the cap, 3 refused, 4 the cap could
	// not be set.
	EXPECT_EXIT(
	    {
		    if (!CapChildAddressSpace(64 * 1024)) {
			    std::_Exit(4);
		    }
		    soundDecoded_t capped;
		    std::string why;
		    std::_Exit(Decode("x.ogg", hostile, kaSoundSampleCache::DEFAULT_BUDGET, capped, why) ? 0 : 3);
	    },
	    ::testing::ExitedWithCode(0), "");
}

// The decoder trusts its input; a damaged file is refused before it reaches it.
TEST_F(SoundSampleTools, DamagedOggFilesAreRefusedBeforeDecoding) {
	ASSERT_TRUE(made);
	const std::string ogg = File("o_1_22050.ogg");
	// Recomputing an untouched file must give back oggenc's own checksums. Otherwise the edited
	// cases below could fail on the checksum and never reach the header checks they are for.
	ASSERT_EQ(WithChecksums(ogg), ogg);
	const std::vector<oggPage_t> pages = OggPages(ogg);
	ASSERT_GE(pages.size(), 2u);
	// The identification header fills the first page; the comment header opens the second.
	const size_t id = pages[0].body;
	// The comment packet holds a type byte and "vorbis" (7 bytes), a 4-byte vendor length at 7,
	// the vendor text from 11, then the 4-byte comment count and the first comment's length.
	const size_t comments = pages[1].body;
	ASSERT_EQ(ogg.compare(comments, 7, "\x03vorbis"), 0);
	// Overwrites bytes in place, so page and packet lengths stay as they were, and mends the
	// checksums so that only the edited field is wrong.
	const auto edited = [&ogg](size_t at, const std::string &bytes) {
		std::string file = ogg;
		file.replace(at, bytes.size(), bytes);
		return WithChecksums(file);
	};
	// Reads the low two of the length's four bytes, enough for a vendor text under 65536 bytes.
	const uint32_t vendor = static_cast<unsigned char>(ogg[comments + 7]) | static_cast<unsigned char>(ogg[comments + 8]) << 8;
	const size_t count = comments + 11 + vendor;
	std::string flipped = ogg;
	flipped[ogg.size() / 2] ^= 0x40;
	std::string otherStream = ogg;
	// Bytes 14 to 17 hold the serial. The script set it to 7, so this page now says 6 while the
	// later pages still say 7.
	otherStream[14] ^= 1; // the first page's serial
	// Within the identification packet the channel count is at 11, the rate at 12 and the two
	// block size exponents share byte 28, so 0xff makes both 15. The lengths near 2^32 would wrap
	// to small offsets if added in 32 bits. Flipped, cut and extended files keep their old
	// checksums on purpose.
	const struct {
		const char *what;
		std::string file;
		const char *error;
	} cases[] = {
	    {"a flipped bit", flipped, "an Ogg page's checksum is wrong"},
	    {"a cut page", ogg.substr(0, ogg.size() - 10), "its last Ogg page is cut"},
	    {"trailing bytes", ogg + "junk", "it is not a sequence of Ogg pages"},
	    {"a first page of another stream", otherStream, "an Ogg page's checksum is wrong"},
	    {"a first page of another stream, its checksum right", WithChecksums(otherStream),
	     "it holds more than one Ogg stream"},
	    {"no channels", edited(id + 11, std::string(1, '\0')), "its Vorbis identification header is malformed"},
	    {"sample rate 0", edited(id + 12, Le(0, 4)), "its Vorbis identification header is malformed"},
	    {"block sizes of 2^15", edited(id + 28, std::string(1, '\xff')), "its Vorbis identification header is malformed"},
	    {"a vendor length past its packet", edited(comments + 7, Le(0xffffffffu, 4)),
	     "its Vorbis comment header is malformed"},
	    {"a comment count past its packet", edited(count, Le(0x40000000u, 4)), "its Vorbis comment header is malformed"},
	    {"a comment length past its packet", edited(count, Le(1, 4) + Le(0xfffffff0u, 4)),
	     "its Vorbis comment header is malformed"},
	    {"only the first page", ogg.substr(0, 58), "its Vorbis headers are incomplete"},
	    {"no Ogg at all", std::string(100, 'x'), "it is not a sequence of Ogg pages"},
	};
	for (const auto &c : cases) {
		soundDecoded_t out;
		std::string error;
		// 16 MiB is far above what this file decodes to, so no refusal here comes from the budget.
		EXPECT_FALSE(Decode("x.ogg", c.file, 1 << 24, out, error)) << c.what;
		EXPECT_EQ(error, c.error) << c.what;
	}
}

TEST(SoundWavReader, RefusesWhatItCannotTrust) {
	// One second of 16-bit stereo at 22050 Hz: 22050 * 4 bytes.
	const std::string second16(88200, '\1');
	// Seven data bytes at 4 per frame make one frame with 3 left over. The 3-byte LIST body is
	// followed by a pad byte that its size does not count. In the extensible case, substr(8) drops
	// the inner chunk's id and size; 16 + 2 + 2 + 4 + 2 + 14 makes the 40 bytes stated, and the
	// Le(1, 2) that opens the subformat marks PCM.
	const struct {
		const char *what;
		std::string file;
		const char *error; // null: decodes
		// Compared only when the file decodes; refused cases leave it at 0.
		int frames;
	} cases[] = {
	    {"16-bit stereo", Riff(Format(1, 2, 22050, 16) + Chunk("data", second16, 88200)), nullptr, 22050},
	    {"a chunk before the format, padded", Riff(Chunk("LIST", "abc", 3) + std::string(1, '\0') + Format(1, 1, 8000, 8) +
	                                               Chunk("data", std::string(80, '\x80'), 80)),
	     nullptr, 80},
	    {"a partial last frame is left out", Riff(Format(1, 2, 8000, 16) + Chunk("data", std::string(7, '\0'), 7)),
	     nullptr, 1},
	    {"extensible PCM", Riff(Chunk("fmt ", Format(0xFFFE, 1, 8000, 16).substr(8) + Le(22, 2) + Le(16, 2) + Le(4, 4) +
	                                              Le(1, 2) + std::string(14, '\0'), 40) +
	                            Chunk("data", std::string(4, '\0'), 4)),
	     nullptr, 2},
	    {"a data size past the end", Riff(Format(1, 2, 22050, 16) + Chunk("data", second16, 0xffffffffu)),
	     "its \"data\" chunk runs past the end of the file", 0},
	    {"a cut data chunk", Riff(Format(1, 2, 22050, 16) + Chunk("data", second16.substr(0, 100), 88200)),
	     "its \"data\" chunk runs past the end of the file", 0},
	    {"a format size past the end", Riff(Chunk("fmt ", std::string(16, '\0'), 1000)),
	     "its \"fmt \" chunk runs past the end of the file", 0},
	    {"no channels", Riff(Format(1, 0, 22050, 16) + Chunk("data", "", 0)), "it has no channels", 0},
	    {"rate 0", Riff(Format(1, 1, 0, 16) + Chunk("data", "", 0)), "its sample rate is 0", 0},
	    {"rate over 192000", Riff(Format(1, 1, 192001, 16) + Chunk("data", "", 0)), "its sample rate is over 192000 Hz", 0},
	    {"rate 192000", Riff(Format(1, 1, 192000, 16) + Chunk("data", "", 0)), nullptr, 0},
	    {"three channels", Riff(Format(1, 3, 8000, 16) + Chunk("data", "", 0)), "it has more than two channels", 0},
	    {"24-bit", Riff(Format(1, 1, 8000, 24) + Chunk("data", "", 0)), "it is neither 8- nor 16-bit", 0},
	    {"ADPCM", Riff(Format(0x11, 1, 8000, 4) + Chunk("data", "", 0)), "it is not PCM", 0},
	    {"a short format", Riff(Chunk("fmt ", Le(1, 2), 2) + Chunk("data", "", 0)), "its \"fmt \" chunk is too short", 0},
	    {"data before format", Riff(Chunk("data", "", 0) + Format(1, 1, 8000, 16)),
	     "its \"data\" chunk comes before its \"fmt \" chunk", 0},
	    {"no data", Riff(Format(1, 1, 8000, 16)), "it has no \"data\" chunk", 0},
	    {"a chunk size that skips everything", Riff(Chunk("junk", "", 0xfffffff0u) + Format(1, 1, 8000, 16)),
	     "it has no \"fmt \" chunk", 0},
	    {"not RIFF", "RIFX" + Riff(Format(1, 1, 8000, 16)).substr(4), "not a RIFF WAVE file", 0},
	    {"empty", "", "not a RIFF WAVE file", 0},
	    {"over the budget", Riff(Format(1, 2, 22050, 16) + Chunk("data", std::string(200000, '\0'), 200000)),
	     "its decoded length is over the sample cache's budget", 0},
	};
	for (const auto &c : cases) {
		soundDecoded_t out;
		std::string error;
		// The budget of 131072 bytes admits the 88200-byte second and refuses the 200000-byte
		// sample.
		const bool ok = Decode("t.wav", c.file, 131072, out, error);
		EXPECT_EQ(ok, c.error == nullptr) << c.what << ": " << error;
		if (c.error != nullptr) {
			EXPECT_EQ(error, c.error) << c.what;
			EXPECT_TRUE(out.pcm.empty()) << c.what;
		} else {
			EXPECT_EQ(out.frames, c.frames) << c.what;
		}
	}
	soundDecoded_t out;
	std::string error;
	// Called directly, because Decode passes a string's data pointer, which is never null.
	EXPECT_FALSE(Sound_DecodeWav(nullptr, 0, 1 << 20, out, error));
	// The "rate 192000" case shows that a WAV with an empty data chunk decodes, so it is the name
	// that gets this one refused.
	EXPECT_FALSE(Decode("t.mp3", Riff(Format(1, 1, 8000, 16) + Chunk("data", "", 0)), 1 << 20, out, error));
}

// The frame-by-frame scan the block peaks stand in for.
int ScannedPeak(const soundDecoded_t &d, int64_t begin, int64_t end) {
	// Takes frames from begin up to but not including end, and gives 0 when there are none.
	int peak = 0;
	for (int64_t f = begin; f < end; f++) {
		for (int ch = 0; ch < d.channels; ch++) {
			// The modulo wraps past the last frame, so one scan serves looped and plain windows.
			// Widening to int before std::abs lets -32768 give 32768.
			peak = std::max(peak, std::abs(int(d.pcm[size_t((f % d.frames) * d.channels + ch)])));
		}
	}
	return peak;
}

TEST(SoundPeakTest, BlockPeaksGiveTheScannedPeakOfEveryWindow) {
	// Stereo noise of a length no block divides, quiet but for a few spikes where blocks meet, with
	// the one value whose magnitude a 16-bit signed number cannot hold.
	soundDecoded_t d;
	d.channels = 2;
	d.rate = 22050;
	d.frames = 7 * SOUND_PEAK_BLOCK + 77;
	d.pcm.resize(size_t(d.frames * 2));
	uint32_t state = 12345;
	for (int16_t &v : d.pcm) {
		// A generator with a fixed seed, so each run sees the same noise. The top 12 bits, 0 to
		// 4095, less 2048 give -2048 to 2047, well below the spikes.
		state = state * 1664525u + 1013904223u;
		v = int16_t(int(state >> 20) - 2048);
	}
	const int64_t spikes[] = {0, SOUND_PEAK_BLOCK - 1, SOUND_PEAK_BLOCK, 3 * SOUND_PEAK_BLOCK + 5, d.frames - 1};
	int16_t level = 9000;
	for (int64_t at : spikes) {
		// Levels run 9000, 12001, 15002, 18003, 21004. The step is odd, so they alternate: even
		// ones go negative into channel 0, odd ones positive into channel 1. Each differs, so a
		// peak taken from the wrong block shows.
		d.pcm[size_t(at * 2 + (level & 1))] = int16_t(level % 2 ? level : -level);
		level = int16_t(level + 3001);
	}
	d.pcm[size_t(5 * SOUND_PEAK_BLOCK * 2 + 1)] = -32768;
	// Comes after the last write to pcm, since the block peaks summarise its contents.
	Sound_BuildBlockPeaks(d);
	// Seven whole blocks and one of the 77 frames left over.
	ASSERT_EQ(d.blockPeaks.size(), 8u);
	// Windows as an emitter places them: a sixtieth of a second at a table of shifts, at offsets
	// around the blocks' edges and past the end, so that looping ones wrap.
	const double shifts[] = {0.01, 0.5, 1.0, 1.7, 3.0, 12.5, 40.0, 1e30};
	const int64_t offsets[] = {0, 1, SOUND_PEAK_BLOCK - 1, SOUND_PEAK_BLOCK, 2 * SOUND_PEAK_BLOCK + 3,
	                           5 * SOUND_PEAK_BLOCK, d.frames - 300, d.frames - 1, d.frames, 3 * d.frames + 41};
	// The same sample without block peaks must give the same answers.
	soundDecoded_t plain = d;
	plain.blockPeaks.clear();
	for (double shift : shifts) {
		// 22050 / 60 is 367.5 frames, so a shift of 0.01 gives 3 and 40 gives 14700. The cap keeps
		// 1e30 within what int64_t can hold, as converting a larger double is undefined.
		const double window = std::min(1e12, std::floor(d.rate / 60.0 * shift));
		for (int64_t begin : offsets) {
			const int64_t end = begin + std::max<int64_t>(1, int64_t(window));
			const int64_t clipped = std::min(end, d.frames);
			// A window as long as the sample or longer meets every frame in one lap, so the scan
			// stops there; otherwise the longest would take 1e12 steps.
			const int64_t scanEnd = end - begin >= d.frames ? begin + d.frames : end;
			EXPECT_EQ(Sound_LoopedPeakBetween(d, begin, end), ScannedPeak(d, begin, scanEnd)) << shift << " " << begin;
			EXPECT_EQ(Sound_LoopedPeakBetween(plain, begin, end), ScannedPeak(d, begin, scanEnd)) << shift << " " << begin;
			// Sound_PeakBetween does not loop, so starts at or past the end are left to the looped
			// checks.
			if (begin < d.frames) {
				EXPECT_EQ(Sound_PeakBetween(d, begin, clipped), ScannedPeak(d, begin, clipped)) << shift << " " << begin;
			}
		}
	}
	EXPECT_EQ(Sound_PeakBetween(d, 0, d.frames), 32768);
	// Empty and reversed windows have a peak of 0.
	EXPECT_EQ(Sound_PeakBetween(d, 4, 4), 0);
	EXPECT_EQ(Sound_LoopedPeakBetween(d, 9, 3), 0);
	// Block peaks that do not fit the sample are not used.
	soundDecoded_t stale = d;
	// Three entries where eight are needed, all zero: had they been used, the peak would come out
	// too low.
	stale.blockPeaks.assign(3, 0);
	EXPECT_EQ(Sound_PeakBetween(stale, 0, d.frames), 32768);
}

// One loud frame in a quiet sample: a window that starts just past it inside its block, or wraps
// onto it by a single frame, must see exactly what the scan sees.
TEST(SoundPeakTest, AWindowBesideTheOneLoudFrameSeesWhatTheScanSees) {
	soundDecoded_t d;
	d.channels = 1;
	d.rate = 22050;
	d.frames = 4 * SOUND_PEAK_BLOCK + 9;
	// The first and last frames, both sides of a block edge, and a place inside a block.
	for (const int64_t loud : {int64_t(0), SOUND_PEAK_BLOCK - 1, SOUND_PEAK_BLOCK, 2 * SOUND_PEAK_BLOCK + 7, d.frames - 1}) {
		// With all the other frames at 1, the answer is 30000 or 1, so a window wrong by a single
		// frame is caught.
		d.pcm.assign(size_t(d.frames), 1);
		d.pcm[size_t(loud)] = 30000;
		// Needed for each position: the peaks of the previous one would have the right count but
		// point to the old loud frame.
		Sound_BuildBlockPeaks(d);
		for (const int64_t begin : {loud - 1, loud, loud + 1, d.frames - 2, d.frames - 1}) {
			for (const int64_t length : {int64_t(1), int64_t(2), int64_t(3), SOUND_PEAK_BLOCK, SOUND_PEAK_BLOCK + 1}) {
				// When the loud frame is frame 0, the start before it would be -1.
				if (begin < 0) {
					continue;
				}
				// The longest window is one block and a frame, less than a lap, so the scan needs
				// no limit here. From d.frames - 2, a length of 3 wraps onto frame 0 alone.
				const int64_t end = begin + length;
				EXPECT_EQ(Sound_LoopedPeakBetween(d, begin, end), ScannedPeak(d, begin, end))
				    << loud << " " << begin << " " << length;
				if (end <= d.frames) {
					EXPECT_EQ(Sound_PeakBetween(d, begin, end), ScannedPeak(d, begin, end))
					    << loud << " " << begin << " " << length;
				}
			}
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
