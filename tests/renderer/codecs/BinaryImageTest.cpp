/*
 * Builds binary images from RGBA8 pixels in memory and compares the stored levels with results
 * worked out separately here. Seeded generators supply the pixels, the mip filters are run again
 * to give the expected chain, and block-compressed levels are decoded with libsquish and held to
 * an error bound set by its own encoder. Further tests follow neutral alpha recolouring, level
 * ownership through swaps, clears and rebuilds, refusal of bad input, and the per-format size
 * tables. The allocation test works through process-wide hooks and counters, so it installs and
 * zeroes them before building an image and compares them after its images are destroyed.
 */
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/memory/RenderHeap.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace imageFormatCode;

std::vector<uint8_t> Random(int width, int height, unsigned seed) {
	// The standard fixes the sequence of mt19937 for a given seed, so a failing texel can be
	// reproduced on another machine. The low 8 bits of each draw are kept.
	std::mt19937 rng(seed);
	std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
	for (uint8_t &c : out) {
		c = static_cast<uint8_t>(rng());
	}
	return out;
}

// Gradients with a little noise: what block compression is made for.
std::vector<uint8_t> Smooth(int width, int height, unsigned seed) {
	std::mt19937 rng(seed);
	std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			uint8_t *t = out.data() + (static_cast<size_t>(y) * width + x) * 4;
			const int base[4] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height), 255 - y * 3};
			for (int c = 0; c < 4; c++) {
				// The noise runs from -4 to 4, so the sum can leave the byte range: at the origin
				// red is 0 and a draw of 0 gives -4. The clamp below stores 0, where a bare cast
				// would wrap to 252.
				const int v = base[c] + static_cast<int>(rng() % 9) - 4;
				t[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
			}
		}
	}
	return out;
}

// The mip chain the filter gives, level 0 first.
std::vector<std::vector<uint8_t>> Chain(const std::vector<uint8_t> &pixels, int w, int h, int levels, bool gamma) {
	std::vector<std::vector<uint8_t>> chain = {pixels};
	for (int i = 1; i < levels; i++) {
		// The filter takes the size of the level it reads, so it has to run before w and h are
		// halved; after that they describe the level it returned.
		uint8_t *next = gamma ? R_MipMapWithGamma(chain.back().data(), w, h) : R_MipMap(chain.back().data(), w, h);
		w = w > 1 ? w / 2 : 1;
		h = h > 1 ? h / 2 : 1;
		// The filter's buffer belongs to the caller. Its texels are copied into the chain first
		// and the buffer is then given back with R_StaticFree.
		chain.emplace_back(next, next + static_cast<size_t>(w) * h * 4);
		R_StaticFree(next);
	}
	return chain;
}

// Copies the level's bytes, so that one vector comparison checks both the size and the content
// while the image keeps its own buffer.
std::vector<uint8_t> Data(const binaryImageLevel_t &level) {
	return std::vector<uint8_t>(level.data, level.data + level.dataSize);
}

TEST(BinaryImageTest, Rgba8LevelsAreTheMipFiltersChain) {
	const std::vector<uint8_t> pixels = Random(37, 23, 1);
	for (const bool gamma : {false, true}) {
		// Zero asks for the whole chain, and 40 is more than exists and is cut to it: widths 37,
		// 18, 9, 4, 2, 1 make six levels. Asking for 3 stops at 9x5.
		for (const int asked : {0, 3, 40}) {
			kaBinaryImage image("textures/a");
			int format = RGBA8;
			int color = 0;
			ASSERT_TRUE(image.Load2DFromMemory(37, 23, pixels.data(), asked, format, color, gamma, false));
			const int levels = asked == 3 ? 3 : 6; // 37x23 down to 1x1
			EXPECT_EQ(format, RGBA8);
			EXPECT_EQ(image.numLevels, levels);
			EXPECT_EQ(image.textureType, BIMAGE_TYPE_2D);
			ASSERT_EQ(image.levelRecords.size(), static_cast<size_t>(levels));
			const auto chain = Chain(pixels, 37, 23, levels, gamma);
			int w = 37;
			int h = 23;
			for (int i = 0; i < levels; i++) {
				const binaryImageLevel_t &l = image.levelRecords[static_cast<size_t>(i)];
				EXPECT_EQ(l.level, i);
				EXPECT_EQ(l.width, w);
				EXPECT_EQ(l.height, h);
				EXPECT_TRUE(l.owned);
				EXPECT_EQ(Data(l), chain[static_cast<size_t>(i)]) << "level " << i << (gamma ? " gamma" : "");
				w = w > 1 ? w / 2 : 1;
				h = h > 1 ? h / 2 : 1;
			}
		}
	}
}

TEST(BinaryImageTest, PackedFormatsColourKindsAndFormatsWithoutAnEncoder) {
	const std::vector<uint8_t> pixels = Random(6, 5, 2);
	// One row per format and colour kind; stored is the format that must come back. Formats
	// without an encoder fall back to RGBA8 with the texels unchanged. Colour 1 clears red and
	// moves it into alpha, while colour 3 puts alpha into green.
	const struct {
		int format;
		int color;
		int stored;
		int bytesPerTexel;
		uint8_t (*texel)(const uint8_t *p, int byte); // the expected byte of a texel
	} cases[] = {
	    {RGBA8, 0, RGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	    {SRGBA8, 0, SRGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	    {ALPHA, 0, ALPHA, 1, [](const uint8_t *p, int) { return p[3]; }},
	    {INT8, 0, INT8, 1, [](const uint8_t *p, int) { return p[0]; }},
	    {LUM8, 0, LUM8, 1, [](const uint8_t *p, int) { return p[0]; }},
	    {RGB565, 0, RGB565, 2,
	     [](const uint8_t *p, int b) {
		     // Five, six and five bits with red on top, low byte first. For (255, 128, 8) this is
		     // 31 << 11 | 32 << 5 | 1 = 0xFC01, stored as 0x01 and then 0xFC.
		     const int v = ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3);
		     return static_cast<uint8_t>(b == 0 ? v & 0xFF : v >> 8);
	     }},
	    {RGBA8, 1, RGBA8, 4, [](const uint8_t *p, int b) { return static_cast<uint8_t>(b == 0 ? 0 : (b == 3 ? p[0] : p[b])); }},
	    {RGBA8, 3, RGBA8, 4, [](const uint8_t *p, int b) { return b == 1 ? p[3] : p[b]; }},
	    {BC7, 0, RGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	    {BC6H_UF16, 0, RGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	    {ETC2_RGBA8, 0, RGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	    {EAC_RG11, 0, RGBA8, 4, [](const uint8_t *p, int b) { return p[b]; }},
	};
	for (const auto &c : cases) {
		kaBinaryImage image;
		// The load takes the format by reference and rewrites it on a fallback, so it gets a copy
		// and the table row keeps what was asked for.
		int format = c.format;
		int color = c.color;
		ASSERT_TRUE(image.Load2DFromMemory(6, 5, pixels.data(), 1, format, color, false, false)) << c.format;
		EXPECT_EQ(format, c.stored) << c.format;
		EXPECT_EQ(image.format, c.stored) << c.format;
		EXPECT_EQ(image.colorFormat, c.color) << c.format;
		ASSERT_EQ(image.levelRecords.size(), 1u);
		const binaryImageLevel_t &l = image.levelRecords[0];
		// The size is asserted before the loops index the data, since a shorter level would be
		// read past its end.
		ASSERT_EQ(l.dataSize, 6 * 5 * c.bytesPerTexel) << c.format;
		for (int i = 0; i < 6 * 5; i++) {
			for (int b = 0; b < c.bytesPerTexel; b++) {
				ASSERT_EQ(l.data[i * c.bytesPerTexel + b], c.texel(pixels.data() + i * 4, b))
				    << "format " << c.format << " colour " << c.color << " texel " << i << " byte " << b;
			}
		}
	}
}

// RMS difference of the first width by height texels' channels (colour only or all four).
double Rms(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int width, int height, int stride, bool alpha) {
	double sum = 0;
	int n = 0;
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			for (int c = 0; c < (alpha ? 4 : 3); c++) {
				// Rows of a are stride texels apart and rows of b are width texels apart. With a
				// 13 wide level decoded to 16, texel (0,1) is number 16 in a but 13 in b. The
				// bytes promote to int, so a negative difference does not wrap.
				const double d = a[(static_cast<size_t>(y) * stride + x) * 4 + c] - b[(static_cast<size_t>(y) * width + x) * 4 + c];
				sum += d * d;
				n++;
			}
		}
	}
	return std::sqrt(sum / n);
}

TEST(BinaryImageTest, DxtLevelsDecodeWithLibsquishCloseToTheSource) {
	// One size divides into whole blocks, one needs padding on both axes, and one is smaller than
	// a single block from the start.
	for (const auto &size : std::vector<std::pair<int, int>>{{32, 16}, {13, 7}, {2, 1}}) {
		const int w0 = size.first;
		const int h0 = size.second;
		const std::vector<uint8_t> pixels = Smooth(w0, h0, 3);
		for (const int asked : {DXT1, DXT5}) {
			kaBinaryImage image;
			int format = asked;
			int color = 0;
			ASSERT_TRUE(image.Load2DFromMemory(w0, h0, pixels.data(), 0, format, color, false, false));
			EXPECT_EQ(format, asked);
			const auto chain = Chain(pixels, w0, h0, image.numLevels, false);
			for (const binaryImageLevel_t &l : image.levelRecords) {
				// Blocks cover 4x4 texels, so sizes round up: 13x7 becomes 16x8, which is 8
				// blocks, or 64 bytes in DXT1 and 128 in DXT5.
				const int pw = (l.width + 3) / 4 * 4;
				const int ph = (l.height + 3) / 4 * 4;
				ASSERT_EQ(l.dataSize, pw / 4 * ph / 4 * (asked == DXT1 ? 8 : 16)) << l.width << "x" << l.height;
				std::vector<uint8_t> decoded(static_cast<size_t>(pw) * ph * 4);
				squish::DecompressImage(decoded.data(), pw, ph, l.data, asked == DXT1 ? squish::kDxt1 : squish::kDxt5);
				const std::vector<uint8_t> &source = chain[static_cast<size_t>(l.level)];
				// libsquish's own cluster-fit encoding of the level, padded the same way, sets the
				// error a thorough encoder makes on this data; the fast bounding-box encoder may lose
				// a quarter more and a few levels (a block of a steep two-way gradient has no good
				// encoding at all).
				std::vector<uint8_t> padded(static_cast<size_t>(pw) * ph * 4);
				for (int y = 0; y < ph; y++) {
					for (int x = 0; x < pw; x++) {
						// Padding repeats the last column and row: in a 13 wide level, x of 13 to
						// 15 reads column 12.
						const int sx = x < l.width ? x : l.width - 1;
						const int sy = y < l.height ? y : l.height - 1;
						std::memcpy(&padded[(static_cast<size_t>(y) * pw + x) * 4],
						            &source[(static_cast<size_t>(sy) * l.width + sx) * 4], 4);
					}
				}
				const int flags = asked == DXT1 ? squish::kDxt1 : squish::kDxt5;
				// DXT1 keeps no alpha here, while libsquish would make texels under half alpha
				// transparent: its input is made opaque.
				std::vector<uint8_t> squishInput = padded;
				// Starts at the first alpha byte and steps a texel at a time; for DXT5 the
				// condition fails at once and alpha stays. Only the copy is changed, as padded is
				// still the yardstick for both errors.
				for (size_t i = 3; asked == DXT1 && i < squishInput.size(); i += 4) {
					squishInput[i] = 255;
				}
				std::vector<uint8_t> reference(static_cast<size_t>(l.dataSize));
				squish::CompressImage(squishInput.data(), pw, ph, reference.data(), flags | squish::kColourClusterFit);
				std::vector<uint8_t> referenceDecoded(decoded.size());
				squish::DecompressImage(referenceDecoded.data(), pw, ph, reference.data(), flags);
				const bool alpha = asked == DXT5;
				const double ours = Rms(decoded, padded, pw, ph, pw, alpha);
				const double theirs = Rms(referenceDecoded, padded, pw, ph, pw, alpha);
				// The constant 6 keeps the bound usable where the reference is nearly exact: a
				// reference error of 0 allows 6, and one of 8 allows 16.
				EXPECT_LE(ours, 1.25 * theirs + 6.0) << l.width << "x" << l.height << " format " << asked << " level " << l.level << " " << ours << " vs " << theirs;
				// The texels of the level itself, apart from the padding, stay as close.
				EXPECT_LE(Rms(decoded, source, l.width, l.height, pw, alpha), 1.25 * theirs + 6.0) << l.width << "x" << l.height;
			}
		}
	}
}

TEST(BinaryImageTest, NeutralAlphaRecoloursOnlyFullyTransparentTexels) {
	// A transparent texel in the middle of opaque red and blue, and one with no visible neighbour.
	std::vector<uint8_t> pixels(4 * 3 * 4, 0);
	auto at = [&](int x, int y) { return pixels.data() + (y * 4 + x) * 4; };
	for (int y = 0; y < 3; y++) {
		for (int x = 0; x < 3; x++) {
			uint8_t *t = at(x, y);
			t[0] = x == 0 ? 200 : 0;
			t[2] = x == 0 ? 0 : 200;
			t[3] = 255;
		}
		// Alpha in this column stays at the 0 the vector was filled with, so the green is a hidden
		// colour that must not leak into the result.
		at(3, y)[1] = 77; // column 3: transparent green
	}
	// Has to follow the loop, which made this texel opaque blue.
	at(1, 1)[3] = 0;
	at(1, 1)[1] = 99;
	kaBinaryImage image;
	int format = RGBA8;
	int color = 0;
	ASSERT_TRUE(image.Load2DFromMemory(4, 3, pixels.data(), 1, format, color, false, true));
	const uint8_t *out = image.levelRecords[0].data;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		EXPECT_EQ(out[i + 3], pixels[i + 3]) << i / 4; // alpha is never touched
	}
	// (1,1): neighbours (0,*) red 200 three times, (1,0), (1,2), (2,*) blue 200 five times.
	EXPECT_EQ(out[(1 * 4 + 1) * 4 + 0], (3 * 200 + 4) / 8);
	// Red above is 604 / 8 = 75. Green must be 0 because no opaque neighbour has green and the
	// texel's own hidden 99 does not count.
	EXPECT_EQ(out[(1 * 4 + 1) * 4 + 1], 0);
	EXPECT_EQ(out[(1 * 4 + 1) * 4 + 2], (5 * 200 + 4) / 8);
	// Column 3 sees the blue column 2 and takes its colour.
	EXPECT_EQ(out[(0 * 4 + 3) * 4 + 2], 200);
	// The neighbours in column 3 are transparent too; had they been averaged in, their green 77
	// would show here.
	EXPECT_EQ(out[(0 * 4 + 3) * 4 + 1], 0);
	// Opaque texels keep their colour.
	EXPECT_EQ(out[0], 200);
}

// Counts the image tools' allocations, so a test sees every buffer freed exactly once.
struct Counted {
	// The hook signatures carry no object pointer, so the counts have to be static.
	static inline int allocations = 0;
	static inline int frees = 0;
	static void Alloc(size_t) { allocations++; }
	static void Free(void *) { frees++; }
};

TEST(BinaryImageTest, CubesSwapsAndClearsFreeEveryOwnedLevelOnce) {
	const imageToolsAllocHooks_s hooks = {Counted::Alloc, Counted::Free};
	ImageTools_SetStaticAllocHooks(&hooks);
	Counted::allocations = Counted::frees = 0;
	{
		std::vector<std::vector<uint8_t>> faces;
		const uint8_t *pointers[6];
		for (int i = 0; i < 6; i++) {
			faces.push_back(Random(8, 8, 10 + i));
			// Later push_backs may move the outer vector, but moving an inner vector keeps its
			// heap buffer, so the pointers stay valid.
			pointers[i] = faces.back().data();
		}
		kaBinaryImage cube;
		int format = DXT1;
		ASSERT_TRUE(cube.LoadCubeFromMemory(8, pointers, 0, format, false));
		EXPECT_EQ(cube.textureType, BIMAGE_TYPE_CUBE);
		EXPECT_EQ(cube.numLevels, 4);
		// Sides 8, 4, 2, 1 give four levels of six faces. Records run level by level with the
		// faces inside, so record 7 = 1 * 6 + 1 is level 1, face 1; ordered by face it would be
		// level 3.
		ASSERT_EQ(cube.levelRecords.size(), 24u);
		EXPECT_EQ(cube.levelRecords[7].level, 1);
		EXPECT_EQ(cube.levelRecords[7].face, 1);

		kaBinaryImage flat;
		int flatFormat = RGBA8;
		int color = 0;
		ASSERT_TRUE(flat.Load2DFromMemory(8, 8, pointers[0], 2, flatFormat, color, true, false));
		flat.SwapContent(cube);
		// The swap exchanges both contents, so the cube now holds the two flat levels and their
		// format, and clearing it must leave the 24 faces alone.
		EXPECT_EQ(flat.levelRecords.size(), 24u);
		EXPECT_EQ(cube.levelRecords.size(), 2u);
		EXPECT_EQ(cube.format, RGBA8);
		cube.Clear();
		EXPECT_EQ(cube.levelRecords.size(), 0u);
		EXPECT_EQ(cube.width, 0);
		// A second build over a loaded image frees what it replaces.
		ASSERT_TRUE(flat.Load2DFromMemory(8, 8, pointers[0], 1, flatFormat, color, false, false));
		// A single missing face refuses the whole cube, and no records are left from the faces
		// before it.
		pointers[3] = nullptr;
		EXPECT_FALSE(cube.LoadCubeFromMemory(8, pointers, 0, format, false));
		EXPECT_TRUE(cube.levelRecords.empty());
	}
	// The inner block has ended, so both images are destroyed; inside it, the levels still held
	// would keep the counts apart.
	EXPECT_EQ(Counted::allocations, Counted::frees);
	// Keeps the equality from passing on 0 == 0 if the hooks were never called.
	EXPECT_GT(Counted::allocations, 24);
	ImageTools_SetStaticAllocHooks(nullptr);
}

TEST(BinaryImageTest, UnusableInputStoresNothing) {
	const std::vector<uint8_t> pixels = Random(2, 2, 4);
	// The buffer holds just 2x2 texels, so the oversized cases must be refused before a pixel is
	// read. A 20000 square has sides below 32769 but describes 1,600,000,000 bytes.
	const struct {
		int width;
		int height;
		const uint8_t *pixels;
	} cases[] = {{0, 2, pixels.data()}, {2, -1, pixels.data()}, {32769, 1, pixels.data()}, {2, 2, nullptr},
	             {20000, 20000, pixels.data()}};
	for (const auto &c : cases) {
		kaBinaryImage image;
		int format = DXT5;
		int color = 1;
		EXPECT_FALSE(image.Load2DFromMemory(c.width, c.height, c.pixels, 0, format, color, false, false)) << c.width;
		EXPECT_TRUE(image.levelRecords.empty());
		// A refused load leaves the caller's format as it was.
		EXPECT_EQ(format, DXT5);
	}
	kaBinaryImage image("textures/x");
	// These return a source time on success, so -1 means refusal; this image has a name but no
	// levels.
	EXPECT_EQ(image.LoadFromGeneratedFileUnchecked(), -1);
	EXPECT_EQ(image.LoadFromCompactGeneratedFileUnchecked(), -1);
	EXPECT_EQ(image.WriteGeneratedFile(5), -1);
}

TEST(BinaryImageTest, BlockAndBitSizesOfEveryFormat) {
	// Indexed by format code, with 0 for formats that have no block size. Where both tables are
	// set they agree over 16 texels: 4 bits make 8 bytes, 8 bits make 16.
	const int bytes[22] = {0, 0, 0, 0, 0, 0, 0, 8, 16, 0, 0, 0, 0, 0, 0, 16, 8, 16, 16, 0, 16, 16};
	const int bits[22] = {0, 32, 32, 8, 16, 8, 8, 4, 8, 32, 16, 32, 16, 32, 64, 8, 4, 8, 8, 32, 8, 8};
	for (int f = 0; f < 22; f++) {
		EXPECT_EQ(BytesPerBlockForFormat(f), bytes[f]) << f;
		EXPECT_EQ(BitsForFormat(f), bits[f]) << f;
	}
	// Codes outside the table on either side give 0 rather than an index out of range.
	EXPECT_EQ(BytesPerBlockForFormat(-1), 0);
	EXPECT_EQ(BitsForFormat(99), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
