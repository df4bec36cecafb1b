// The RoQ decoder against ffmpeg: clips its encoder wrote, decoded by ffmpeg and converted with the
// decoder's table arithmetic (tests/fixtures/cinematic/roq_ref.py), must come out bit for bit;
// patched copies of them end or go on as the chunk rules say.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/grid/CinematicLocal.h"
#include "sound/SoundSystem.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

struct Clip {
	int width = 0;
	int height = 0;
	std::vector<std::string> frames; // reference pixels, 4 bytes each
};

// The decoder's shared buffers and a file system of the test's own.
class CinematicFixture : public ::testing::Test {
protected:
	void SetUp() override {
		kaCinematic::InitCinematic();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		kaCinematic::ShutdownCinematic();
	}

	ScopedFakeCommon common;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
};

class CinematicTest : public CinematicFixture {
public:
	static void SetUpTestSuite() {
		// Encoding the clips takes ffmpeg about 25 s: the run's test processes share one copy in
		// the build folder, which the script writes once under a lock.
		const CommandResult run =
		    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/cinematic/make_roq.py") +
		               " --cache " + ShellQuote(std::string(VELMOR_BINARY_DIR) + "/tests/fixture-cache"));
		made = run.status == 0 && !run.out.empty();
		folder = made ? run.out.substr(0, run.out.find_last_not_of('\n') + 1) : "";
	}

protected:
	void SetUp() override {
		ASSERT_TRUE(made) << "make_roq.py failed";
		common.fake.developer = true;
		CinematicFixture::SetUp();
	}

	static std::string Bytes(const std::string &name) { return ReadFileBytes(folder + "/" + name); }

	// Serves fixture NAME.roq as video/NAME.roq.
	void Serve(const std::string &name) { fs.AddFile(("video/" + name + ".roq").c_str(), Bytes(name + ".roq")); }

	static Clip Reference(const std::string &name, int width, int height) {
		Clip clip{width, height, {}};
		const std::string all = Bytes(name + ".rgba");
		const size_t frame = static_cast<size_t>(width) * height * 4;
		for (size_t at = 0; frame != 0 && at + frame <= all.size(); at += frame) {
			clip.frames.push_back(all.substr(at, frame));
		}
		return clip;
	}

	static std::string Pixels(const cinematicFrame_t &f) {
		return std::string(reinterpret_cast<const char *>(f.image), static_cast<size_t>(f.imageWidth) * f.imageHeight * 4);
	}

	// The first time that aims at frame index i.
	static int TimeOf(int i, double fps) { return static_cast<int>(std::ceil(i * 1000.0 / fps)); }

	struct Walk {
		std::vector<std::string> decoded; // every frame shown, once each, in order
		size_t playing = 0;               // how many came with status playing
		cinematicFrame_t last;            // the first frame returned with another status
		std::string lastPixels;
		cinematicFrame_t after; // the call after that
	};

	// Plays a cinematic opened without looping from time 0, one decoded frame per call.
	static Walk Play(kaCinematic &c, double fps, int limit = 400) {
		Walk w;
		c.ResetTime(0);
		uint32_t serial = 0;
		for (int i = 1; i < limit; i++) {
			const cinematicFrame_t f = c.ImageForTime(TimeOf(i, fps));
			if (f.image != nullptr && f.frameSerial != serial) {
				w.decoded.push_back(Pixels(f));
				serial = f.frameSerial;
			}
			if (f.status != CINEMATIC_PLAY) {
				w.last = f;
				if (f.image != nullptr) {
					w.lastPixels = Pixels(f);
				}
				w.after = c.ImageForTime(TimeOf(i + 1, fps));
				break;
			}
			EXPECT_NE(f.image, nullptr) << i;
			if (f.image == nullptr) {
				break;
			}
			w.playing++;
		}
		return w;
	}

	// Equal pixels, or where they first differ.
	static ::testing::AssertionResult Same(const std::string &got, const std::string &want) {
		if (got == want) {
			return ::testing::AssertionSuccess();
		}
		if (got.size() != want.size()) {
			return ::testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
		}
		size_t i = 0;
		while (got[i] == want[i]) {
			i++;
		}
		i &= ~size_t(3);
		auto px = [&](const std::string &s) {
			return std::to_string(uint8_t(s[i])) + "," + std::to_string(uint8_t(s[i + 1])) + "," +
			       std::to_string(uint8_t(s[i + 2])) + "," + std::to_string(uint8_t(s[i + 3]));
		};
		return ::testing::AssertionFailure() << "pixel " << i / 4 << " is " << px(got) << ", not " << px(want);
	}

	static int FirstDifference(const std::vector<std::string> &got, const Clip &ref) {
		for (size_t i = 0; i < got.size(); i++) {
			if (i >= ref.frames.size() || got[i] != ref.frames[i]) {
				return static_cast<int>(i);
			}
		}
		return -1;
	}

	static std::string folder;
	static bool made;
};

std::string CinematicTest::folder;
bool CinematicTest::made = false;

TEST_F(CinematicTest, EveryFrameOfFfmpegClipsEqualsItsReference) {
	struct Row {
		const char *name;
		int width, height;
		double fps;
	};
	// The last chunk of testsrc is sound; of the others, their last frame.
	const Row rows[] = {
	    {"testsrc", 256, 192, 30},  {"testsrc2", 640, 480, 25}, {"mandelbrot", 320, 240, 30},
	    {"square640", 640, 640, 30}, {"noise", 320, 240, 30}};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		Serve(row.name);
		const Clip ref = Reference(row.name, row.width, row.height);
		ASSERT_GT(ref.frames.size(), 2u);
		std::unique_ptr<kaCinematic> c(kaCinematic::Alloc());
		ASSERT_TRUE(c->InitFromFile((std::string(row.name) + ".roq").c_str(), false));
		const Walk w = Play(*c, row.fps);
		EXPECT_EQ(w.decoded.size(), ref.frames.size());
		EXPECT_EQ(FirstDifference(w.decoded, ref), -1);
		// The call that reaches the end still shows the last frame, idle; later calls nothing.
		EXPECT_EQ(w.last.status, CINEMATIC_IDLE);
		EXPECT_EQ(w.last.imageWidth, row.width);
		EXPECT_EQ(w.last.imageHeight, row.height);
		EXPECT_TRUE(Same(w.lastPixels, ref.frames.back()));
		EXPECT_EQ(w.after.image, nullptr);
		EXPECT_EQ(w.after.imageWidth, 0);
	}
}

// ffmpeg's encoder leaves the 4 x 4 cells out of a codebook with argument 0 and 1536 bytes; its
// decoder, and so ours, reads 256 2 x 2 cells and nothing else from it.
TEST_F(CinematicTest, NoiseClipHasCodebooksWithoutFourByFourCells) {
	const std::string roq = Bytes("noise.roq");
	int without = 0;
	int codebooks = 0;
	for (size_t at = 8; at + 8 <= roq.size();) {
		const auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(roq[at + i])); };
		const unsigned id = u8(0) | u8(1) << 8;
		const size_t size = u8(2) | u8(3) << 8 | u8(4) << 16;
		const unsigned argument = u8(6) | u8(7) << 8;
		if (id == 0x1002) {
			codebooks++;
			without += argument == 0 && size == 1536;
		}
		at += 8 + size;
	}
	EXPECT_EQ(codebooks, 30);
	// Four of them with ffmpeg 5.1; every frame is compared with ffmpeg's decode above.
	EXPECT_GE(without, 1);
}

TEST_F(CinematicTest, MeanMotionFileEqualsTheTranscription) {
	Serve("motion");
	const Clip ref = Reference("motion", 64, 64);
	ASSERT_EQ(ref.frames.size(), 12u);
	kaCinematicLocal c;
	ASSERT_TRUE(c.InitFromFile("motion.roq", false));
	const Walk w = Play(c, 30);
	EXPECT_EQ(w.decoded.size(), 12u);
	EXPECT_EQ(FirstDifference(w.decoded, ref), -1);
}

TEST_F(CinematicTest, FrameRateByte32PlaysAt31Point25) {
	Serve("testsrc");
	Serve("fps32");
	const Clip ref = Reference("testsrc", 256, 192);
	for (const auto &[name, frame] : {std::pair<const char *, int>{"testsrc.roq", 29}, {"fps32.roq", 30}}) {
		SCOPED_TRACE(name);
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile(name, false));
		c.ResetTime(0);
		const cinematicFrame_t f = c.ImageForTime(1000);
		ASSERT_NE(f.image, nullptr);
		// The target is frame 30 (31 at 31.25 fps); reaching it shows the frame before it.
		EXPECT_TRUE(Same(Pixels(f), ref.frames[static_cast<size_t>(frame)]));
	}
}

TEST_F(CinematicTest, FramesTooLargeForTheBlockListsAreRefused) {
	Serve("wide1024");
	kaCinematicLocal c;
	c.InitFromFile("wide1024.roq", true);
	EXPECT_TRUE(common.fake.Warned("RoQ dimensions 1024x512 exceed the cinematic decoder limits"))
	    << common.fake.WarningLines();
	c.ResetTime(0);
	for (int t : {0, 40, 1000}) {
		EXPECT_EQ(c.ImageForTime(t).image, nullptr) << t;
	}
	EXPECT_EQ(c.ImageForTime(2000).imageWidth, 0);
}

// Each copy of the 256 x 192 clip, played without looping.
TEST_F(CinematicTest, PatchedStreamsEndOrGoOnAsTheChunksSay) {
	const Clip ref = Reference("testsrc", 256, 192);
	const size_t whole = ref.frames.size();
	struct Row {
		const char *name;
		size_t decoded;      // frames shown before the stream ends
		const char *message; // the developer line, or null
	};
	const Row rows[] = {
	    {"hang", whole, nullptr},
	    {"packet", whole, nullptr},
	    {"jpeg", whole, nullptr},
	    // The sixth codebook's chunk is unknown: the fifth frame is the last.
	    {"unknown", 5, nullptr},
	    // The bad header after the fifth frame is read in the call that decoded it.
	    {"repeated", 5, "roq_size>65536||roq_id==0x1084\n"},
	    {"oversize", 5, "roq_size>65536||roq_id==0x1084\n"},
	    // Cut inside the tenth frame, which is never decoded.
	    {"truncated", 9, nullptr},
	    // The fifth codebook is short of its counts: the stream ends before its frame.
	    {"short_codebook", 4, nullptr},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		common.fake.Clear();
		Serve(row.name);
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile((std::string(row.name) + ".roq").c_str(), false));
		const Walk w = Play(c, 30);
		EXPECT_EQ(w.decoded.size(), row.decoded);
		EXPECT_EQ(FirstDifference(w.decoded, ref), -1);
		EXPECT_EQ(w.last.status, CINEMATIC_IDLE);
		ASSERT_NE(w.last.image, nullptr);
		EXPECT_TRUE(Same(w.lastPixels, ref.frames[row.decoded - 1]));
		EXPECT_EQ(w.after.image, nullptr);
		if (row.message != nullptr) {
			bool printed = false;
			for (const std::string &line : common.fake.prints) {
				printed |= line == row.message;
			}
			EXPECT_TRUE(printed) << common.fake.Output();
		}
	}
	// A JPEG chunk where the first frame would be is counted as one, with a warning, and not decoded:
	// the first frame shows, from the other half.
	{
		common.fake.Clear();
		Serve("jpeg_first");
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile("jpeg_first.roq", false));
		EXPECT_TRUE(common.fake.Warned("JPEG frame")) << common.fake.WarningLines();
		const Walk w = Play(c, 30);
		ASSERT_EQ(w.decoded.size(), whole);
		EXPECT_TRUE(Same(w.decoded[0], ref.frames[0]));
	}
	// A first chunk larger than the buffer ends the stream before any frame.
	common.fake.Clear();
	Serve("oversize_first");
	kaCinematicLocal c;
	EXPECT_TRUE(c.InitFromFile("oversize_first.roq", true));
	c.ResetTime(0);
	EXPECT_EQ(c.ImageForTime(100).image, nullptr);
	EXPECT_NE(common.fake.Output().find("roq_size>65536\n"), std::string::npos) << common.fake.Output();
}

TEST_F(CinematicTest, AShortCodebookRewindsALoopingVideo) {
	Serve("short_codebook");
	const Clip ref = Reference("testsrc", 256, 192);
	kaCinematicLocal c;
	ASSERT_TRUE(c.InitFromFile("short_codebook.roq", true));
	c.ResetTime(0);
	for (int i = 1; i <= 4; i++) {
		const cinematicFrame_t f = c.ImageForTime(TimeOf(i, 30));
		ASSERT_NE(f.image, nullptr) << i;
		EXPECT_TRUE(Same(Pixels(f), ref.frames[static_cast<size_t>(i - 1)])) << i;
	}
	// The call that meets the short codebook rewinds and keeps the last image; the clock starts again
	// from it.
	const int rewound = TimeOf(5, 30);
	cinematicFrame_t f = c.ImageForTime(rewound);
	EXPECT_EQ(f.status, CINEMATIC_PLAY);
	EXPECT_TRUE(Same(Pixels(f), ref.frames[3]));
	f = c.ImageForTime(rewound + TimeOf(1, 30));
	EXPECT_EQ(f.status, CINEMATIC_PLAY);
	EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
	f = c.ImageForTime(rewound + TimeOf(3, 30));
	EXPECT_TRUE(Same(Pixels(f), ref.frames[2]));
}

TEST_F(CinematicTest, NamesOpenUnderVideoOrAsWritten) {
	const std::string clip = Bytes("motion.roq");
	fs.AddFile("video/demo.roq", clip);
	fs.AddFile("x/y.roq", clip);
	fs.AddFile("video/text.roq", "this is not a RoQ file at all");
	fs.AddFile("video/tiny.roq", std::string("\x84\x10", 2));
	struct Row {
		const char *name;
		bool opens;
		const char *path;
	};
	const Row rows[] = {{"demo.roq", true, "video/demo.roq"}, {"x/y.roq", true, "x/y.roq"},
	                    {"x\\y.roq", true, "x\\y.roq"},       {"missing.roq", false, "video/missing.roq"},
	                    {"text.roq", false, "video/text.roq"}, {"tiny.roq", false, "video/tiny.roq"}};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		kaCinematicLocal c;
		EXPECT_EQ(c.InitFromFile(row.name, true), row.opens);
		EXPECT_STREQ(c.FileName(), row.path);
		c.ResetTime(0);
		const cinematicFrame_t f = c.ImageForTime(40);
		EXPECT_EQ(f.image != nullptr, row.opens);
		if (!row.opens) {
			EXPECT_EQ(f.imageWidth, 0);
			EXPECT_EQ(c.ImageForTime(100).image, nullptr);
		}
	}
}

TEST_F(CinematicTest, Clock) {
	Serve("testsrc");
	const Clip ref = Reference("testsrc", 256, 192);
	const char *name = "testsrc.roq";
	const size_t last = ref.frames.size() - 1;

	// Without looping nothing shows until the clock is reset, then it plays from that time.
	{
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile(name, false));
		EXPECT_EQ(c.ImageForTime(0).image, nullptr);
		EXPECT_EQ(c.ImageForTime(500).status, CINEMATIC_IDLE);
		c.ResetTime(5000);
		cinematicFrame_t f = c.ImageForTime(5000);
		ASSERT_NE(f.image, nullptr);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
		f = c.ImageForTime(5000 + TimeOf(11, 30));
		EXPECT_TRUE(Same(Pixels(f), ref.frames[10]));
		// An earlier time restarts the file and shows the first frame, later calls catch up.
		f = c.ImageForTime(5000 + TimeOf(3, 30));
		EXPECT_EQ(f.status, CINEMATIC_PLAY);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
		f = c.ImageForTime(5000 + TimeOf(5, 30));
		EXPECT_TRUE(Same(Pixels(f), ref.frames[4]));
		// Past the end: the last image once, with status idle, then nothing.
		f = c.ImageForTime(100000);
		EXPECT_EQ(f.status, CINEMATIC_IDLE);
		ASSERT_NE(f.image, nullptr);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[last]));
		EXPECT_EQ(c.ImageForTime(100040).image, nullptr);
		// Close leaves it idle; a reset rewinds, which reopens the file, and plays it again.
		c.Close();
		EXPECT_EQ(c.ImageForTime(0).image, nullptr);
		c.ResetTime(0);
		f = c.ImageForTime(0);
		ASSERT_NE(f.image, nullptr);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
	}
	// Looping: past the end the first frame comes again, still playing.
	{
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile(name, true));
		cinematicFrame_t f = c.ImageForTime(0);
		EXPECT_EQ(f.status, CINEMATIC_PLAY);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
		f = c.ImageForTime(10000);
		EXPECT_EQ(f.status, CINEMATIC_PLAY);
		f = c.ImageForTime(10000 + TimeOf(1, 30));
		EXPECT_EQ(f.status, CINEMATIC_PLAY);
		ASSERT_NE(f.image, nullptr);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
		f = c.ImageForTime(10000 + TimeOf(8, 30));
		EXPECT_TRUE(Same(Pixels(f), ref.frames[7]));
		// Closed, a looping video reopens its file on the rewind.
		c.Close();
		c.ResetTime(20000);
		f = c.ImageForTime(20000);
		ASSERT_NE(f.image, nullptr);
		EXPECT_TRUE(Same(Pixels(f), ref.frames[0]));
		EXPECT_EQ(f.status, CINEMATIC_PLAY);
	}
}

TEST_F(CinematicTest, TwoCinematicsNeverShareASerial) {
	Serve("testsrc");
	Serve("motion");
	kaCinematicLocal a;
	kaCinematicLocal b;
	ASSERT_TRUE(a.InitFromFile("testsrc.roq", true));
	ASSERT_TRUE(b.InitFromFile("motion.roq", true));
	std::set<uint32_t> serials[2];
	for (int i = 0; i < 30; i++) {
		int k = 0;
		for (kaCinematicLocal *c : {&a, &b}) {
			const cinematicFrame_t f = c->ImageForTime(TimeOf(i, 30));
			ASSERT_NE(f.frameSerial, 0u);
			serials[k++].insert(f.frameSerial);
		}
	}
	// a decodes a frame per call after the first, b loops its twelve.
	EXPECT_GE(serials[0].size(), 29u);
	EXPECT_GE(serials[1].size(), 12u);
	for (uint32_t s : serials[0]) {
		EXPECT_EQ(serials[1].count(s), 0u) << s;
	}
	// The same frame asked for again keeps its serial.
	const uint32_t again = a.ImageForTime(TimeOf(29, 30)).frameSerial;
	EXPECT_EQ(a.ImageForTime(TimeOf(29, 30)).frameSerial, again);
}

class FrameSoundSystem : public kaSoundSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void Render() override {}
	kaSoundWorld *GetPlayingSoundWorld() override { return nullptr; }
	cinematicFrame_t ImageForTime(int milliseconds, bool waveform) override {
		askedTime = milliseconds;
		askedWaveform = waveform;
		cinematicFrame_t f;
		f.imageWidth = f.imageHeight = 1;
		f.image = pixel;
		f.status = CINEMATIC_PLAY;
		return f;
	}
	unsigned char pixel[4] = {1, 2, 3, 0};
	int askedTime = -1;
	bool askedWaveform = false;
};

namespace {

// A 16 x 16 RoQ written here: the info chunk, a codebook of one dark cell with a frame of it, the
// codebook under test with the frame its last entries make, and a frame that keeps the picture.
class CinematicCodebookTest : public CinematicFixture {
protected:
	// One sample as four bytes, from the conversion tables' formulas.
	static std::string Pixel(int Y, int cb, int cr) {
		const auto table = [](int i, float scale, float add) { return static_cast<int>(float(2 * i - 255) * scale + add); };
		const int y = (Y << 6) | (Y >> 2);
		const auto clamp = [](int v) { return char(v < 0 ? 0 : (v > 255 ? 255 : v)); };
		const char rgba[4] = {clamp((y + table(cr, 45.364f, 32.0f)) >> 6),
		                      clamp((y + table(cb, -11.51248f, 0.0f) + table(cr, -23.35248f, 32.0f)) >> 6),
		                      clamp((y + table(cb, 57.204f, 32.0f)) >> 6), 0};
		return std::string(rgba, 4);
	}

	static void Chunk(std::string &out, int id, const std::string &data, int argument) {
		const size_t size = data.size();
		const char header[8] = {char(id), char(id >> 8), char(size), char(size >> 8), char(size >> 16), 0,
		                        char(argument), char(argument >> 8)};
		out += std::string(header, 8) + data;
	}

	// A frame's data in the order the decoder reads it: a 16-bit word of eight 2-bit codes, top
	// first, is read where the first of its codes is wanted.
	struct FrameWriter {
		std::string out;
		size_t word = std::string::npos;
		int used = 8;
		void Code(int code) {
			if (used == 8) {
				word = out.size();
				out += std::string(2, '\0');
				used = 0;
			}
			const int shift = 14 - 2 * used++;
			const unsigned value = (uint8_t(out[word]) | (uint8_t(out[word + 1]) << 8)) | (unsigned(code) << shift);
			out[word] = char(value);
			out[word + 1] = char(value >> 8);
		}
		void Byte(int b) { out += char(b); }
	};

	// Every 8 x 8 block from 4 x 4 entry four - 1, or with no 4 x 4 entries every 2 x 2 cell from
	// cell two - 1.
	static std::string LastEntryFrame(int two, int four) {
		FrameWriter w;
		for (int block = 0; block < 4; block++) {
			if (four > 0) {
				w.Code(2);
				w.Byte(four - 1);
				continue;
			}
			w.Code(3);
			for (int sub = 0; sub < 4; sub++) {
				w.Code(3);
				for (int q = 0; q < 4; q++) {
					w.Byte(two - 1);
				}
			}
		}
		return w.out;
	}

	// two cells, the last bright unless all are dark, then four entries, the last of the last cell,
	// the others of cell 0; size bytes of it, cut or padded with zeros.
	static std::string Codebook(int two, int four, size_t size, bool dark = false) {
		std::string data;
		for (int i = 0; i < two; i++) {
			const char y = char(i == two - 1 && !dark ? 200 : 16);
			data += std::string(4, y) + char(128) + char(128);
		}
		for (int i = 0; i < four; i++) {
			data += std::string(4, char(i == four - 1 ? two - 1 : 0));
		}
		data.resize(size, '\0');
		return data;
	}

	std::string Stream(int argument, int two, int four, size_t size) {
		std::string roq("\x84\x10\xff\xff\xff\xff\x1e\x00", 8);
		Chunk(roq, 0x1001, std::string("\x10\x00\x10\x00\x00\x00\x00\x00", 8), 0);
		Chunk(roq, 0x1002, Codebook(1, 1, 10, true), 0x0101);
		Chunk(roq, 0x1011, LastEntryFrame(1, 1), 0);
		Chunk(roq, 0x1002, Codebook(two, four, size), argument);
		Chunk(roq, 0x1011, LastEntryFrame(two, four), 0);
		Chunk(roq, 0x1011, std::string(2, '\0'), 0);
		return roq;
	}
};

} // namespace

// Each row is a codebook argument (2 x 2 cells in the high byte, 0 meaning 256; 4 x 4 cells in the
// low byte), the counts it means and the chunk's size. A chunk shorter than its counts, in either
// part, ends the stream before the frame after it, which would otherwise build its entries from
// the bytes past the chunk; one long enough plays on and the frame shows its last entries.
TEST_F(CinematicCodebookTest, ACodebookShortOfItsCountsInEitherPartEndsTheStream) {
	struct Row {
		int argument, two, four;
		size_t size;
		bool plays;
	};
	const Row rows[] = {
	    {0x0101, 1, 1, 10, true},
	    {0x0101, 1, 1, 9, false}, // short by one byte of its one 4 x 4 entry
	    {0x0102, 1, 2, 14, true},
	    {0x0102, 1, 2, 13, false},
	    {0x0201, 2, 1, 16, true},
	    {0x0201, 2, 1, 15, false},
	    {0x0201, 2, 1, 11, false}, // short in the 2 x 2 cells
	    {0x0201, 2, 1, 40, true},  // longer than its counts
	    {0xffff, 255, 255, 255 * 6 + 255 * 4, true},
	    {0xffff, 255, 255, 255 * 6 + 255 * 4 - 1, false},
	    {0x0001, 256, 1, 256 * 6 + 4, true},
	    {0x0001, 256, 1, 256 * 6 + 3, false},
	    {0x0000, 256, 256, 256 * 6 + 256 * 4, true},
	    {0x0000, 256, 256, 256 * 6 + 256 * 4 - 1, false},
	    // Only the 2 x 2 cells, as encoders that leave the 4 x 4 cells out write them.
	    {0x0000, 256, 0, 256 * 6, true},
	    {0x0100, 1, 0, 6, true},
	    {0x0100, 1, 0, 5, false},
	};
	const std::string dark = Pixel(16, 128, 128), bright = Pixel(200, 128, 128);
	for (const Row &row : rows) {
		char label[64];
		std::snprintf(label, sizeof(label), "argument 0x%04x, %zu bytes", unsigned(row.argument), row.size);
		SCOPED_TRACE(label);
		fs.AddFile("video/codebook.roq", Stream(row.argument, row.two, row.four, row.size));
		kaCinematicLocal c;
		ASSERT_TRUE(c.InitFromFile("codebook.roq", false));
		c.ResetTime(0);
		// Frame indices 1, 2 and 3 at 30 per second.
		const cinematicFrame_t first = c.ImageForTime(34);
		ASSERT_NE(first.image, nullptr);
		ASSERT_EQ(first.imageWidth, 16);
		ASSERT_EQ(first.imageHeight, 16);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(first.image), 4), dark);
		const cinematicFrame_t second = c.ImageForTime(67);
		EXPECT_EQ(second.status, row.plays ? CINEMATIC_PLAY : CINEMATIC_IDLE);
		ASSERT_NE(second.image, nullptr);
		int shown = 0;
		for (int i = 0; i < 256; i++) {
			shown += std::string(reinterpret_cast<const char *>(second.image) + 4 * i, 4) == (row.plays ? bright : dark);
		}
		EXPECT_EQ(shown, 256) << "pixels of the " << (row.plays ? "new" : "first") << " frame";
		if (!row.plays) {
			EXPECT_EQ(c.ImageForTime(100).image, nullptr);
		}
	}
}

TEST(SoundWindowTest, ForwardsToTheSoundSystem) {
	kaSoundSystem *saved = soundSystem;
	soundSystem = nullptr;
	kaSndWindow window;
	EXPECT_TRUE(window.InitFromFile("WaveForm", false));
	EXPECT_TRUE(window.showWaveform);
	EXPECT_EQ(window.ImageForTime(100).image, nullptr); // no sound system, as on the server
	FrameSoundSystem sound;
	soundSystem = &sound;
	EXPECT_EQ(window.ImageForTime(250).image, sound.pixel);
	EXPECT_EQ(sound.askedTime, 250);
	EXPECT_TRUE(sound.askedWaveform);
	EXPECT_TRUE(window.InitFromFile("levels", true));
	EXPECT_FALSE(window.showWaveform);
	window.ImageForTime(300);
	EXPECT_FALSE(sound.askedWaveform);
	soundSystem = saved;

	// The sound system's own frame is empty.
	FrameSoundSystem *base = &sound;
	const cinematicFrame_t empty = base->kaSoundSystem::ImageForTime(0, true);
	EXPECT_EQ(empty.image, nullptr);
	EXPECT_EQ(empty.imageWidth, 0);
	EXPECT_EQ(empty.status, CINEMATIC_IDLE);
}

TEST(CinematicClassesTest, AnimationLengthsAndEmptyFrames) {
	kaCinematic base;
	kaSndWindow window;
	std::unique_ptr<kaCinematic> local(kaCinematic::Alloc());
	EXPECT_EQ(base.AnimationLength(), 0);
	EXPECT_EQ(window.AnimationLength(), -1);
	EXPECT_EQ(local->AnimationLength(), 100000);
	EXPECT_FALSE(base.InitFromFile("video/x.roq", true));
	EXPECT_EQ(base.ImageForTime(10).image, nullptr);
	// Before InitFromFile a decoder is at end of file and shows nothing.
	EXPECT_EQ(static_cast<kaCinematicLocal *>(local.get())->Status(), CINEMATIC_EOF);
	EXPECT_EQ(local->ImageForTime(10).image, nullptr);
	EXPECT_EQ(CINEMATIC_IDLE, 0);
	EXPECT_EQ(CINEMATIC_PLAY, 1);
	EXPECT_EQ(CINEMATIC_EOF, 2);
	EXPECT_EQ(CINEMATIC_LOOPED, 5);
}

} // namespace
