/*
 * Writes image files into a scratch game folder, loads them through R_LoadImage and checks the
 * pixels, the size, the time stamp and the warnings that result. Expected pixels come from Pillow
 * by way of two Python scripts, from a plain decoder inside a test, or from bytes worked out by
 * hand. Small builders put TGA and PNG files together byte by byte, so that a single field can be
 * wrong. The fixture points the global fileSystem at its own while a test runs, and the tests for
 * damaged files also bound the memory a refused picture may take, so they clear warnings and heap
 * statistics before each load.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "lib/memory/Heap.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "support/ChildPeakMemory.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The text of these scripts is handed to PythonLines. The first argument picks the mode
// ("variants", "write" or "expect") and the second names the folder to work in.
const std::string fixtureScript = std::string(VELMOR_FIXTURES_DIR) + "/images/tga_fixtures.py";
const std::string codecScript = std::string(VELMOR_FIXTURES_DIR) + "/images/codec_fixtures.py";

// The loader over a scratch game folder "base" of a local file system.
class ImageLoadTest : public LocalFileSystemTest {
protected:
	ImageLoadTest() : LocalFileSystemTest("images") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		// The loader reaches files through the global pointer, so it has to point at the scratch
		// file system before the first Load. The old value is kept for TearDown, since the
		// fixture's own file system goes away with the test.
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override { fileSystem = savedFileSystem; }

	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }

	// The starting values differ from what a failed load leaves, which is a width and height of 0,
	// so a test can tell that the loader wrote its outputs. A missing file gives a stamp of -1.
	struct Loaded {
		std::string pixels; // RGBA, or empty when the loader gave null
		int width = -1;
		int height = -1;
		int64_t stamp = 0;
	};
	Loaded Load(const char *name) {
		Loaded out;
		// Starts as a non-null pointer that must not be read, so a null afterwards can only have
		// been stored by the loader.
		uint8_t *pixels = reinterpret_cast<uint8_t *>(1);
		R_LoadImage(name, &pixels, &out.width, &out.height, &out.stamp, false);
		if (pixels != nullptr) {
			// The cast comes first so that the product is formed in size_t and not in int.
			out.pixels.assign(reinterpret_cast<const char *>(pixels), static_cast<size_t>(out.width) * out.height * 4);
			R_StaticFree(pixels);
		}
		return out;
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ImageLoadTest, GivesPillowsPixelsForEveryKind) {
	const std::string folder = save + "/base/images";
	const std::vector<std::string> names = PythonLines(ReadFileBytes(fixtureScript), {"variants", folder});
	int seen = 0;
	for (const std::string &name : names) {
		const std::string expected = ReadFileBytes(folder + "/" + name + ".rgba");
		// 37 * 23 * 4 = 3404 bytes. Checking the reference first keeps a broken fixture from
		// passing as a loader fault.
		ASSERT_EQ(expected.size(), 37u * 23u * 4u) << name;
		// With and without the extension: ".tga" is the first one tried.
		for (const std::string &asked : {"images/" + name, "images/" + name + ".tga"}) {
			const Loaded got = Load(asked.c_str());
			EXPECT_EQ(got.width, 37) << asked;
			EXPECT_EQ(got.height, 23) << asked;
			EXPECT_GT(got.stamp, 0) << asked;
			// Compared inside EXPECT_TRUE, so a mismatch prints the name asked for and not
			// thousands of raw bytes.
			EXPECT_TRUE(got.pixels == expected) << asked;
		}
		seen++;
	}
	// Without this count, a script that printed no names would let the test pass with nothing
	// loaded.
	EXPECT_EQ(seen, 12);
	EXPECT_TRUE(Common().warnings.empty());
}

// A TGA file put together byte by byte: header, id field, colour map, then body as given.
std::string Tga(int type, int width, int height, int bits, int descriptor, const std::string &body, int idLength = 0,
                int colorMapType = 0, int colorMapLength = 0, int colorMapBits = 0) {
	// Bytes not set below stay zero: the colour map's first entry index and the picture's origin.
	// Two-byte fields are stored low byte first, so a width of 300 becomes 0x2C, 0x01. Nothing
	// checks that the body fits the header, which lets the damaged cases claim more than they
	// hold.
	std::string header(18, '\0');
	header[0] = static_cast<char>(idLength);
	header[1] = static_cast<char>(colorMapType);
	header[2] = static_cast<char>(type);
	header[5] = static_cast<char>(colorMapLength & 0xFF);
	header[6] = static_cast<char>(colorMapLength >> 8);
	header[7] = static_cast<char>(colorMapBits);
	header[12] = static_cast<char>(width & 0xFF);
	header[13] = static_cast<char>(width >> 8);
	header[14] = static_cast<char>(height & 0xFF);
	header[15] = static_cast<char>(height >> 8);
	header[16] = static_cast<char>(bits);
	// Bit 0x20 means the first stored row is the top one, bit 0x10 that rows run right to left,
	// and the low four bits count alpha bits. 0x28 is therefore top first with 8 bits of alpha.
	header[17] = static_cast<char>(descriptor);
	return header + body;
}

TEST_F(ImageLoadTest, ReadsWhatPillowDoesNotWrite) {
	// Pixels are stored blue, green, red, so 01 02 03 is expected as 03 02 01 ff. In the third
	// case 0x83 is a run of four texels and 0x01 a raw packet of two: the bottom row takes three
	// of the run, and the top row takes the fourth and then both raw ones. In the last, 0x84
	// stands for five texels where the picture has four.
	const struct {
		const char *what;
		std::string file;
		int width, height;
		std::string rgba;
	} cases[] = {
	    // Stored right to left and from the top: the first stored pixel is the top right one.
	    {"right to left", Tga(2, 2, 2, 24, 0x30, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12)),
	     2, 2, std::string("\x06\x05\x04\xff\x03\x02\x01\xff\x0c\x0b\x0a\xff\x09\x08\x07\xff", 16)},
	    // An id field and a colour map ahead of the pixels are skipped.
	    {"id and colour map", Tga(2, 1, 1, 32, 0x28, "idid!" + std::string(9, '\x55') + "\x10\x20\x30\x40", 5, 1, 3, 24),
	     1, 1, "\x30\x20\x10\x40"},
	    // Stored from the bottom, with a run and a raw packet each crossing from one row into the next.
	    {"packets across rows", Tga(10, 3, 2, 24, 0x00, std::string("\x83\x01\x02\x03\x01\x04\x05\x06\x07\x08\x09", 11)),
	     3, 2,
	     std::string("\x03\x02\x01\xff\x06\x05\x04\xff\x09\x08\x07\xff\x03\x02\x01\xff\x03\x02\x01\xff\x03\x02\x01\xff", 24)},
	    // A run reaching past the last pixel is cut there.
	    {"long run", Tga(10, 2, 2, 32, 0x28, "\x84\x01\x02\x03\x04"), 2, 2,
	     "\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01\x04\x03\x02\x01\x04"},
	};
	for (const auto &c : cases) {
		Put("odd/file.tga", c.file);
		const Loaded got = Load("odd/file");
		const std::string &expected = c.rgba;
		EXPECT_EQ(got.width, c.width) << c.what;
		EXPECT_EQ(got.height, c.height) << c.what;
		EXPECT_TRUE(got.pixels == expected) << c.what;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// Run-length streams of every packet length from one texel to 128, most of them short, crossing
// rows or not, ending exactly at a row's end or one texel before it, in every orientation and pixel
// size, against a plain decode: each packet texel by texel in file order, then each texel to its
// place.
TEST_F(ImageLoadTest, RunLengthStreamsDecodeAsAPlainDecoderReadsThem) {
	// The fixed seed gives the same streams on every run, so a failure can be repeated.
	std::mt19937 random(146);
	for (const int bits : {8, 24, 32}) {
		const size_t bpp = static_cast<size_t>(bits / 8);
		for (const int width : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 130}) {
			for (const int descriptor : {0x00, 0x20, 0x10, 0x30}) {
				const int height = 1 + static_cast<int>(random() % 4);
				const size_t total = static_cast<size_t>(width) * height;
				std::string body;
				std::vector<uint32_t> texels; // file order, as the stored bytes
				// The last packet may reach past the picture. The surplus stays in the stream but
				// is left out of the expected pixels, which use only the first total texels.
				while (texels.size() < total) {
					const size_t count = random() % 4 == 0 ? 1 + random() % 128 : 1 + random() % 9;
					const bool run = random() % 2 == 0;
					// The high bit marks a run and the low seven hold the count less one: 128
					// texels are 0xFF as a run and 0x7F as a raw packet.
					body += static_cast<char>((run ? 0x80 : 0) | (count - 1));
					// A run stores one texel and repeats it count times; a raw packet stores count
					// texels, each used once. The two loop bounds swap roles to cover both.
					for (size_t i = 0; i < (run ? 1 : count); i++) {
						const uint32_t texel = static_cast<uint32_t>(random());
						body.append(reinterpret_cast<const char *>(&texel), bpp);
						for (size_t k = 0; k < (run ? count : 1); k++) {
							texels.push_back(texel);
						}
					}
				}
				std::string expected(total * 4, '\0');
				for (size_t k = 0; k < total; k++) {
					const size_t fx = k % width;
					const size_t fy = k / width;
					// Turns file order into a place counted from the top left. With descriptor
					// 0x00 and a 3 by 2 picture, k = 4 gives fx = 1 and fy = 1, so it lands at x =
					// 1, y = 0, in the top row.
					const size_t x = (descriptor & 0x10) != 0 ? width - 1 - fx : fx;
					const size_t y = (descriptor & 0x20) != 0 ? fy : height - 1 - fy;
					const uint8_t *b = reinterpret_cast<const uint8_t *>(&texels[k]);
					// Grey repeats its single byte in red, green and blue. At 24 bits the fourth
					// byte of the texel is random and was never stored, so alpha has to be 255
					// here.
					const uint8_t rgba[4] = {bpp == 1 ? b[0] : b[2], bpp == 1 ? b[0] : b[1], b[0],
					                         bpp == 4 ? b[3] : static_cast<uint8_t>(255)};
					expected.replace((y * width + x) * 4, 4, reinterpret_cast<const char *>(rgba), 4);
				}
				Put("runs/file.tga", Tga(bits == 8 ? 11 : 10, width, height, bits, descriptor, body));
				const Loaded got = Load("runs/file");
				ASSERT_EQ(got.width, width) << bits << " bits, " << width << " wide, descriptor " << descriptor;
				EXPECT_TRUE(got.pixels == expected) << bits << " bits, " << width << " wide, descriptor " << descriptor;
			}
		}
	}
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
}

TEST_F(ImageLoadTest, DamagedFilesAreWarnedAboutAndAllocateNothingLarge) {
	const std::string rgb(3, '\x7f');
	// Enough run bytes for a 300-pixel row by size, but their packets hold three pixels.
	std::string runsFor8192x8193;
	// 8192 * 8193 texels divide into exactly 524352 packets of 128, about 2 MiB of file. Decoded
	// at four bytes each they would take 256 MiB and one row of 32768 bytes more.
	for (size_t i = 0; i < (8192u * 8193u + 127u) / 128u; i++) {
		runsFor8192x8193 += "\xff\x10\x20\x30";
	}
	// A 300-pixel row needs at least three packets, since 128 is the longest, and three run
	// packets take 12 bytes. These three raw packets are also 12 bytes but carry one pixel each,
	// so only decoding them shows that the row is short.
	const std::string threePixels = std::string("\x00", 1) + rgb + std::string("\x00", 1) + rgb + std::string("\x00", 1) + rgb;
	// Most cases miss a rule by a little. The short raw file has 47 of its 4 * 4 * 3 = 48 bytes.
	// The cut packet announces two 4-byte texels but holds 6 bytes, and none of it counts, hence
	// "0 of 2". The picture 32769 wide has all its bytes and is refused for its width. 65535 by
	// 65535 at four bytes a pixel no longer fits in 32 bits.
	const struct {
		const char *what;
		std::string file;
		const char *warning;
	} cases[] = {
	    {"empty", "", "truncated"},
	    {"short header", std::string(17, '\0'), "truncated"},
	    {"colour mapped", Tga(1, 1, 1, 8, 0, "x", 0, 1, 1, 24), "type 1"},
	    {"grey with alpha", Tga(3, 1, 1, 16, 0, "xx"), "16 bits"},
	    {"grey run of 24 bits", Tga(11, 1, 1, 24, 0, "\x80xyz"), "24 bits"},
	    {"huge grey run", Tga(11, 20000, 20000, 8, 0, std::string(64, '\xff')), "too large"},
	    {"16 bits", Tga(2, 1, 1, 16, 0, "xx"), "16 bits"},
	    {"no width", Tga(2, 0, 5, 24, 0, ""), "no pixels"},
	    {"no height", Tga(10, 5, 0, 32, 0, ""), "no pixels"},
	    {"huge raw", Tga(2, 20000, 20000, 32, 0, std::string(64, 'x')), "too large (20000x20000)"},
	    {"huge run", Tga(10, 20000, 20000, 24, 0, std::string(64, '\xff')), "too large (20000x20000)"},
	    // Enough run packets for every pixel, yet a picture past 256 MiB.
	    {"runs past the limit", Tga(10, 8192, 8193, 24, 0, runsFor8192x8193), "too large (8192x8193)"},
	    {"wider than the limit", Tga(2, 32769, 1, 24, 0, std::string(32769 * 3, 'x')), "too large (32769x1)"},
	    {"short raw", Tga(2, 4, 4, 24, 0, std::string(47, 'x')), "truncated"},
	    {"id past the end", Tga(2, 1, 1, 24, 0, rgb, 255), "truncated"},
	    {"colour map past the end", Tga(2, 1, 1, 24, 0, rgb, 0, 1, 65535, 32), "truncated"},
	    {"runs end early", Tga(10, 300, 1, 24, 0, threePixels), "ends after 3 of 300"},
	    {"packet cut", Tga(10, 2, 1, 32, 0, std::string("\x01\x01\x02\x03\x04\x05\x06", 7)), "ends after 0 of 2"},
	    {"too large", Tga(2, 65535, 65535, 32, 0, ""), "too large (65535x65535)"},
	};
	for (const auto &c : cases) {
		// Exactly one warning is expected for each case, so those of the case before must go
		// first.
		Common().Clear();
		Put("bad/file.tga", c.file);
		// Cleared after the file is written and just before the load, so that the largest block
		// seen belongs to the load.
		Mem_ClearFrameStats();
		const Loaded got = Load("bad/file");
		memoryStats_t allocs{};
		memoryStats_t frees{};
		// The bound below is 1 MiB, or the file's size and 4096 bytes where that is more, as for
		// the 2 MiB run file. A pixel buffer for 20000 by 20000 would take 1.6 GB and stand out at
		// once.
		Mem_GetFrameStats(allocs, frees);
		EXPECT_TRUE(got.pixels.empty()) << c.what;
		EXPECT_EQ(got.width, 0) << c.what;
		EXPECT_EQ(got.height, 0) << c.what;
		// Nothing beyond the file's own buffer, which the file system reads.
		EXPECT_LT(allocs.largestBlock, std::max<size_t>(1 << 20, c.file.size() + 4096)) << c.what;
		// Must stop the test when it fails, because the next checks index the first warning.
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find("bad/file.tga"), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << c.what << ": " << Common().warnings[0];
	}
}

TEST_F(ImageLoadTest, MissingImagesGiveNullQuietly) {
	Put("pics/there.tga", Tga(2, 1, 1, 24, 0, "abc"));
	Put("pics/other.bmp", "BM");
	// Besides names with no file, this asks for a file that exists with an extension the loader
	// does not read, for an empty name and for a folder. None of them counts as damage, so no
	// warning may appear.
	for (const char *name : {"pics/missing", "pics/missing.tga", "pics/missing.png", "pics/other.bmp", "", "pics"}) {
		const Loaded got = Load(name);
		EXPECT_TRUE(got.pixels.empty()) << name;
		EXPECT_EQ(got.width, 0) << name;
		EXPECT_EQ(got.stamp, -1) << name;
	}
	EXPECT_TRUE(Common().warnings.empty());
	// Only the pixels are required of the caller.
	uint8_t *pixels = nullptr;
	// Width, height and stamp are passed as null here, which the loader has to accept.
	R_LoadImage("pics/there", &pixels, nullptr, nullptr, nullptr, true);
	ASSERT_NE(pixels, nullptr);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(pixels), 4), "cba\xff");
	R_StaticFree(pixels);
}


// A PNG written by libpng's own writer: the kinds Pillow cannot write.
std::string WritePngWithLibpng(int width, int height, int bitDepth, int colorType, int interlace, bool gamma) {
	// The pixels are a fixed pseudo-random pattern, the same on each call, so what matters is that
	// two readers agree on them. Colour types other than RGB and RGBA count as one channel.
	std::string out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png_create_info_struct(png);
	// Sends libpng's output to the string: the address of out travels as the I/O pointer and the
	// callback appends each piece to it.
	png_set_write_fn(
	    png, &out,
	    [](png_structp p, png_bytep data, png_size_t n) {
		    static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), n);
	    },
	    nullptr);
	png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
	             PNG_FILTER_TYPE_DEFAULT);
	if (gamma) {
		// Has to be set before png_write_info, which writes the chunks that stand ahead of the
		// pixels.
		png_set_gAMA(png, info, 1.0 / 2.2);
	}
	png_write_info(png, info);
	const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : (colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1);
	// Exact for the depths used here, 8 and 16: a 29-pixel RGB row at 16 bits is 29 * 3 * 16 / 8 =
	// 174 bytes.
	const int rowBytes = width * channels * bitDepth / 8;
	std::vector<std::string> rows(height, std::string(rowBytes, '\0'));
	std::vector<png_bytep> pointers;
	uint32_t seed = 12345;
	for (std::string &row : rows) {
		for (char &c : row) {
			seed = seed * 1103515245u + 12345u;
			c = static_cast<char>(seed >> 16);
		}
		// These pointers lead into the strings in rows, which must not be resized until
		// png_write_image has read them.
		pointers.push_back(reinterpret_cast<png_bytep>(row.data()));
	}
	// Takes the whole picture at once, so for Adam7 libpng makes all the passes from the same
	// rows.
	png_write_image(png, pointers.data());
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return out;
}

TEST_F(ImageLoadTest, PngAndJpegGivePillowsPixels) {
	const std::string folder = save + "/base/codec";
	// "write" makes the sample files and prints their names. After the libpng files have joined
	// the list, "expect" leaves a .rgba beside each and prints its name, width and height.
	std::vector<std::string> files = PythonLines(ReadFileBytes(codecScript), {"write", folder});
	tmp.Write("save/base/codec/rgb16_gama.png", WritePngWithLibpng(29, 17, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, true));
	tmp.Write("save/base/codec/adam7_rgba.png", WritePngWithLibpng(29, 17, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, false));
	tmp.Write("save/base/codec/grey16.png", WritePngWithLibpng(29, 17, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, false));
	files.insert(files.end(), {"rgb16_gama.png", "adam7_rgba.png", "grey16.png"});
	std::vector<std::string> args = {"expect", folder};
	args.insert(args.end(), files.begin(), files.end());
	const std::vector<std::string> sizes = PythonLines(ReadFileBytes(codecScript), args);
	ASSERT_EQ(sizes.size(), files.size());
	for (const std::string &line : sizes) {
		char name[64];
		int width = 0;
		int height = 0;
		// The 63 in the format leaves room in name for the closing zero.
		ASSERT_EQ(std::sscanf(line.c_str(), "%63s %d %d", name, &width, &height), 3) << line;
		const std::string expected = ReadFileBytes(folder + "/" + name + ".rgba");
		const Loaded got = Load(("codec/" + std::string(name)).c_str());
		EXPECT_EQ(got.width, width) << name;
		EXPECT_EQ(got.height, height) << name;
		EXPECT_GT(got.stamp, 0) << name;
		EXPECT_TRUE(got.pixels == expected) << name;
	}
	EXPECT_TRUE(Common().warnings.empty()) << Common().warnings[0];
}

TEST_F(ImageLoadTest, TriesTheNamedFileThenTgaPngJpg) {
	// The two pictures differ in width, so the width loaded tells which file answered.
	const std::string tga = Tga(2, 1, 1, 24, 0, "\x01\x02\x03");
	const std::string png = WritePngWithLibpng(2, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, false);
	// A named file that exists wins, even over a TGA of the same stem, as the first case shows.
	// Otherwise TGA comes before PNG, whichever extension was asked for, and a backslash works as
	// a slash. Each case has its own letter, so files left by earlier ones cannot answer.
	const struct {
		std::vector<std::string> present;
		const char *asked;
		int width; // 1: the TGA, 2: the PNG, 0: nothing
	} cases[] = {
	    {{"a.tga", "a.png"}, "pics/a.png", 2},
	    {{"b.tga", "b.png"}, "pics/b", 1},
	    {{"c.png"}, "pics/c", 2},
	    {{"d.tga"}, "pics/d.jpg", 1},
	    {{"e.png"}, "pics/e.tga", 2},
	    {{"f.png"}, "pics\\f.jpg", 2},
	    {{}, "pics/g.png", 0},
	};
	int i = 0;
	for (const auto &c : cases) {
		for (const std::string &file : c.present) {
			Put("pics/" + file, file.substr(file.size() - 3) == "tga" ? tga : png);
		}
		const Loaded got = Load(c.asked);
		EXPECT_EQ(got.width, c.width) << c.asked << " " << i++;
		EXPECT_EQ(got.stamp > 0, c.width > 0) << c.asked;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// A PNG chunk with its length and CRC.
std::string Chunk(const char *type, const std::string &data, bool goodCrc = true) {
	std::string out;
	const uint32_t n = static_cast<uint32_t>(data.size());
	// PNG numbers are stored high byte first, and the length counts the data alone, without type
	// and CRC.
	out += static_cast<char>(n >> 24);
	out += static_cast<char>(n >> 16);
	out += static_cast<char>(n >> 8);
	out += static_cast<char>(n);
	out += type;
	out += data;
	// The CRC covers the type and the data but not the length.
	uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
	crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
	if (!goodCrc) {
		crc ^= 1;
	}
	for (int shift = 24; shift >= 0; shift -= 8) {
		out += static_cast<char>((crc >> shift) & 0xFF);
	}
	return out;
}

// After the sizes come 8 bits per channel, colour type 6 (RGBA) and three zeros for compression,
// filter and no interlacing, 13 bytes in all. The explicit length of 5 keeps those zeros in the
// string.
std::string Ihdr(uint32_t width, uint32_t height) {
	std::string d;
	for (uint32_t v : {width, height}) {
		for (int shift = 24; shift >= 0; shift -= 8) {
			d += static_cast<char>((v >> shift) & 0xFF);
		}
	}
	d += std::string("\x08\x06\x00\x00\x00", 5);
	return Chunk("IHDR", d);
}

TEST_F(ImageLoadTest, DamagedPngAndJpegFilesWarnOnceAndAllocateNothingLarge) {
	const std::string folder = save + "/base/codec";
	PythonLines(ReadFileBytes(codecScript), {"write", folder});
	const std::string png = ReadFileBytes(folder + "/rgba8.png");
	const std::string jpg = ReadFileBytes(folder + "/baseline.jpg");
	// The edits below work at offsets from the start and end of these files, so both must be long
	// enough for them.
	ASSERT_GT(png.size(), 100u);
	ASSERT_GT(jpg.size(), 300u);
	const std::string signature("\x89PNG\r\n\x1a\n", 8);
	std::string idat;
	{
		// One filter byte, zero for none, and 16 bytes of pixels. compress takes the buffer's room
		// in n and leaves the packed size there, so the string is sized twice.
		uLongf n = compressBound(1 + 16);
		std::string raw(1 + 16, '\x10');
		raw[0] = 0;
		idat.resize(n);
		compress(reinterpret_cast<Bytef *>(idat.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
		idat.resize(n);
	}
	const std::string iend = Chunk("IEND", "");
	// The first IDAT's data byte, for a damaged CRC.
	std::string badCrc = png;
	// Ten bytes on from the type is the seventh byte of the chunk's data. One flipped bit there no
	// longer matches the CRC stored in the file.
	badCrc[png.find("IDAT") + 10] ^= 0x40;
	// A restart marker no header asked for, in the middle of the scan.
	std::string badScan = jpg;
	// Replaces 40 bytes with 40, so the file keeps its length and its end and only the scan is
	// damaged.
	badScan.replace(jpg.size() - 120, 40, std::string("\xff\xd3") + std::string(38, '\x55'));
	std::string hugeJpg = jpg;
	// Finds the baseline frame header. After the two marker bytes come two of length and one of
	// precision, so height and width start at offset 5.
	const size_t sof = jpg.find("\xff\xc0");
	ASSERT_NE(sof, std::string::npos);
	hugeJpg.replace(sof + 5, 4, std::string("\xea\x60\xea\x60", 4)); // 60000 by 60000
	// An IEND chunk has no data and takes 12 bytes, which is what the second case cuts off. For
	// the bad header CRC, substr(8, 13) lifts the data out from behind length and type and wraps
	// it again with a wrong checksum. 30000 by 30000 at four bytes a pixel is 3.6 GB.
	const struct {
		const char *what;
		const char *file;
		std::string bytes;
		const char *warning;
	} cases[] = {
	    {"png cut short", "bad.png", png.substr(0, png.size() / 2), "LoadPNG"},
	    {"png without IEND", "bad.png", png.substr(0, png.size() - 12), "LoadPNG"},
	    {"png signature only", "bad.png", signature, "LoadPNG"},
	    {"not a png", "bad.png", "GIF89a", "not a PNG"},
	    {"png 100000 square", "bad.png", signature + Ihdr(100000, 100000) + Chunk("IDAT", idat) + iend, "LoadPNG"},
	    {"png over 256 MiB", "bad.png", signature + Ihdr(30000, 30000) + Chunk("IDAT", idat) + iend, "too large"},
	    {"png bad crc", "bad.png", badCrc, "LoadPNG"},
	    {"png bad ihdr crc", "bad.png", signature + Chunk("IHDR", Ihdr(2, 2).substr(8, 13), false) + iend, "LoadPNG"},
	    {"png corrupt data", "bad.png", signature + Ihdr(2, 2) + Chunk("IDAT", std::string(20, '\x37')) + iend, "LoadPNG"},
	    {"jpeg cut short", "bad.jpg", jpg.substr(0, jpg.size() / 2), "LoadJPG"},
	    {"jpeg header only", "bad.jpg", jpg.substr(0, 4), "LoadJPG"},
	    {"not a jpeg", "bad.jpg", "JFIF", "not a JPEG"},
	    {"jpeg 60000 square", "bad.jpg", hugeJpg, "too large"},
	    {"jpeg corrupt scan", "bad.jpg", badScan, "LoadJPG"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		Put(std::string("bad/") + c.file, c.bytes);
		Mem_ClearFrameStats();
		const Loaded got = Load((std::string("bad/") + c.file).c_str());
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_TRUE(got.pixels.empty()) << c.what;
		EXPECT_EQ(got.width, 0) << c.what;
		EXPECT_LT(allocs.largestBlock, 1 << 20) << c.what;
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find(std::string("bad/") + c.file), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << c.what << ": " << Common().warnings[0];
		// Removed so that a JPEG case does not find the bad.png of an earlier one among the names
		// tried.
		std::remove((save + "/base/bad/" + c.file).c_str());
	}
}

// libpng allocates an ancillary chunk's claimed length before reading it, with malloc, so the bound
// is measured on the process, not on the engine's heap.
TEST_F(ImageLoadTest, AChunkClaimingMoreThanTheFileHoldsIsRefusedBeforeAnythingIsAllocated) {
	const std::string signature("\x89PNG\r\n\x1a\n", 8);
	std::string idat;
	{
		// Two rows of one filter byte and two RGBA pixels, 18 bytes, which is what a 2 by 2
		// picture needs.
		uLongf n = compressBound(2 * (1 + 8));
		const std::string raw(2 * (1 + 8), '\0');
		idat.resize(n);
		compress(reinterpret_cast<Bytef *>(idat.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
		idat.resize(n);
	}
	const std::string good = signature + Ihdr(2, 2) + Chunk("IDAT", idat) + Chunk("IEND", "");
	// A chunk header claiming 2^31-1 bytes, then a few bytes of it: about 120 bytes in all.
	const auto claim = [&](const char *type) {
		// The claimed length is the largest that PNG allows. The chunks that follow are whole, so
		// the claim alone makes the file bad.
		return signature + Ihdr(2, 2) + std::string("\x7f\xff\xff\xff", 4) + type + std::string(60, 'k') +
		       Chunk("IDAT", idat) + Chunk("IEND", "");
	};
	// The last two cases guard against refusing too much: a text chunk whose length is honest must
	// load, and so must a file with an oversized claim after IEND, where the picture is already
	// complete.
	const struct {
		const char *what;
		std::string bytes;
		bool loads;
	} cases[] = {
	    {"tEXt", claim("tEXt"), false},
	    {"zTXt", claim("zTXt"), false},
	    {"iTXt", claim("iTXt"), false},
	    {"sPLT", claim("sPLT"), false},
	    {"iCCP", claim("iCCP"), false},
	    {"an unknown chunk", claim("vpAg"), false},
	    {"IDAT", signature + Ihdr(2, 2) + std::string("\x7f\xff\xff\xffIDAT", 8) + idat, false},
	    {"a text chunk that fits", signature + Ihdr(2, 2) + Chunk("tEXt", std::string("Comment\0fits", 12)) +
	                                   Chunk("IDAT", idat) + Chunk("IEND", ""),
	     true},
	    {"bytes after IEND", good + std::string("\x7f\xff\xff\xfftEXt", 8), true},
	};
	for (const auto &c : cases) {
		// Keeps the files tiny, so a large growth can only come from a claimed length.
		ASSERT_LT(c.bytes.size(), 160u) << c.what;
		int width = 0;
		int height = 0;
		bool loaded = false;
		// This decode is only for its memory use. The one below, after the warnings are cleared,
		// supplies the result and the warning count that are checked.
		const long growth = ChildPeakGrowthKiB([&] {
			uint8_t *pixels = R_DecodePNG("claim.png", reinterpret_cast<const uint8_t *>(c.bytes.data()),
			                              c.bytes.size(), width, height);
			loaded = pixels != nullptr;
			R_StaticFree(pixels);
		});
		// A negative figure would also pass the upper bound, so it is ruled out first.
		ASSERT_GE(growth, 0) << c.what;
		// The unit is KiB, so the bound is 64 MiB, far below the 2 GiB claimed.
		EXPECT_LT(growth, 64 * 1024) << c.what;
		Common().Clear();
		uint8_t *pixels = R_DecodePNG("claim.png", reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(),
		                              width, height);
		loaded = pixels != nullptr;
		R_StaticFree(pixels);
		EXPECT_EQ(loaded, c.loads) << c.what;
		EXPECT_EQ(Common().warnings.size(), c.loads ? 0u : 1u) << c.what << "\n" << Common().WarningLines();
	}
}

TEST_F(ImageLoadTest, TheDemoTexturesLoadAsPillowReadsThem) {
	const std::string demo = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/";
	const std::string folder = save + "/base";
	std::vector<std::string> args = {"expect", folder};
	for (const char *file : {"textures/demo/floor_d.tga", "textures/demo/floor_n.png", "textures/demo/wall_d.jpg",
	                         "textures/demo/wall_n.png", "textures/demo/wall_s.tga", "textures/demo/ceiling_d.jpg",
	                         "textures/demo/ceiling_n.png", "textures/demo/arch_d.tga", "textures/demo/arch_glow.jpg",
	                         "lights/round.tga", "lights/squarelight1a.png"}) {
		// Copied under the same relative path, so that the script and the loader work on the same
		// file.
		Put(file, ReadFileBytes(demo + file));
		args.push_back(file);
	}
	const std::vector<std::string> sizes = PythonLines(ReadFileBytes(codecScript), args);
	// One line for each file listed above; this changes with the list.
	ASSERT_EQ(sizes.size(), 11u);
	for (const std::string &line : sizes) {
		char name[128];
		int width = 0;
		int height = 0;
		ASSERT_EQ(std::sscanf(line.c_str(), "%127s %d %d", name, &width, &height), 3) << line;
		// Materials name them without the extension.
		std::string stem = name;
		// Drops the dot and three letters, which holds for each name listed. The loader then has
		// to find the file by trying extensions, so wall_d.jpg is reached only after .tga and
		// .png.
		stem.resize(stem.size() - 4);
		const Loaded got = Load(stem.c_str());
		EXPECT_GE(got.width, 64) << name;
		EXPECT_LE(got.width, 256) << name;
		EXPECT_EQ(got.width, width) << name;
		EXPECT_EQ(got.height, height) << name;
		EXPECT_TRUE(got.pixels == ReadFileBytes(folder + "/" + name + ".rgba")) << name;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
