/*
 * Checks DDS support from the file header up to the uploaded texture: parsing and decoding against
 * Python, ImageMagick and libsquish, keeping compressed blocks undecoded, and choosing a DDS file
 * in place of an authored image. The fixtures build on each other, adding in turn a mounted
 * folder, compression caps, an archive with the replacement lookup, and a recording texture
 * storage. What they change is global state, so every SetUp runs its base first and every TearDown
 * runs its base last. Expected pixels and offsets come from outside tools or from files assembled
 * byte by byte here.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPolicy.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string ddsScript = std::string(VELMOR_FIXTURES_DIR) + "/images/dds_fixtures.py";

// Mounts a temporary save folder and makes the global fileSystem the test's own for the length of
// one test. The old pointer is kept because the loaders under test reach files through the global.
class ImageDDSTest : public LocalFileSystemTest {
protected:
	ImageDDSTest() : LocalFileSystemTest("dds") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
	}
	void TearDown() override { fileSystem = savedFileSystem; }

	// Writes below the mounted folder, so Put("pics/a.dds", ...) is the file that the game path
	// pics/a.dds finds.
	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }

	// The sizes start at -1 so that a loader that leaves them alone can be told from one that
	// reports failure, which sets them to 0.
	struct Loaded {
		std::string pixels;
		int width = -1;
		int height = -1;
	};
	// Copies the decoded image, 4 bytes per pixel, into a string and releases the loader's buffer
	// at once. A failed load hands back a null buffer and leaves pixels empty.
	Loaded Load(const char *name) {
		Loaded out;
		uint8_t *pixels = nullptr;
		int64_t stamp = 0;
		R_LoadImage(name, &pixels, &out.width, &out.height, &stamp, false);
		if (pixels != nullptr) {
			out.pixels.assign(reinterpret_cast<const char *>(pixels), static_cast<size_t>(out.width) * out.height * 4);
			R_StaticFree(pixels);
		}
		return out;
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
};

// Runs a fixture command of the DDS script into folder: every "decode" file decodes through
// R_LoadImage as Pillow reads it, and every "layout" file's levels and faces lie where its writer
// put them. Gives the counts of both.
std::pair<int, int> CheckFixtures(const char *command, const std::string &folder, const std::string &gameFolder) {
	// The script fills the folder and prints one line per check. A line is either "decode name
	// width height" or "layout name levels faces offset size0 total"; the last three are the start
	// of the data, the bytes of level 0 and the bytes of all data.
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(ddsScript), {command, folder});
	int decoded = 0;
	int layouts = 0;
	for (const std::string &line : lines) {
		std::istringstream in(line);
		std::string what;
		std::string name;
		in >> what >> name;
		const std::string file = ReadFileBytes(folder + "/" + name + ".dds");
		if (what == "decode") {
			int width = 0;
			int height = 0;
			in >> width >> height;
			uint8_t *pixels = nullptr;
			int w = -1;
			int h = -1;
			R_LoadImage((gameFolder + name).c_str(), &pixels, &w, &h, nullptr, false);
			EXPECT_EQ(w, width) << name;
			EXPECT_EQ(h, height) << name;
			// ASSERT macros need a void function and this one returns counts, so a missing image
			// is recorded with ADD_FAILURE and the loop carries on with the next file.
			if (pixels != nullptr) {
				const std::string got(reinterpret_cast<const char *>(pixels), static_cast<size_t>(w) * h * 4);
				EXPECT_TRUE(got == ReadFileBytes(folder + "/" + name + ".rgba")) << name;
				R_StaticFree(pixels);
			} else {
				ADD_FAILURE() << name << " did not decode";
			}
			decoded++;
			continue;
		}
		int levels = 0;
		int faces = 0;
		size_t offset = 0;
		uint64_t size0 = 0;
		uint64_t total = 0;
		in >> levels >> faces >> offset >> size0 >> total;
		ddsFileLayout_t layout;
		const char *reason = nullptr;
		// On failure the layout is not used; the reason goes into the message and the file is left
		// out of the layout count, so the caller's count check fails as well.
		if (!R_ParseDDSHeader(reinterpret_cast<const uint8_t *>(file.data()), file.size(), layout, &reason)) {
			ADD_FAILURE() << name << ": " << reason;
			continue;
		}
		EXPECT_EQ(layout.numLevels, levels) << name;
		EXPECT_EQ(layout.numFaces, faces) << name;
		EXPECT_EQ(layout.dataOffset, offset) << name;
		EXPECT_EQ(R_DDSLevelSize(layout.kind, layout.width, layout.height), size0) << name;
		EXPECT_EQ(layout.dataSize, total) << name;
		EXPECT_EQ(layout.dataOffset + layout.dataSize, file.size()) << name;
		// The last face's last level ends the file.
		const int last = levels - 1;
		// Level offsets are relative to dataOffset. The sides are clamped to 1 because the shorter
		// one reaches zero first: a 64x32 file with 7 levels has last = 6, and both 64 >> 6 = 1
		// and 32 >> 6 = 0 must count as 1.
		EXPECT_EQ(layout.dataOffset + R_DDSLevelOffset(layout, faces - 1, last) +
		              R_DDSLevelSize(layout.kind, std::max(1, layout.width >> last), std::max(1, layout.height >> last)),
		          file.size())
		    << name;
		layouts++;
	}
	return {decoded, layouts};
}

// The Python writer's files and two of Pillow's own: level 0 decodes as Pillow reads it (BC5's blue
// as the NumPy normal), and every file's levels and faces lie where the writer put them.
TEST_F(ImageDDSTest, FilesOfEveryLayoutDecodeAsPillowReadsThem) {
	// The folder lies under the mounted save root, so the same files are read directly from disk
	// as raw bytes and through the game path dds/ by the loader.
	const std::pair<int, int> counts = CheckFixtures("write", save + "/base/dds", "dds/");
	// The exact counts keep the test from passing when the script prints fewer lines than it
	// should.
	EXPECT_EQ(counts.first, 52);
	EXPECT_EQ(counts.second, 64);
	// BC6H and BC7 are not decoded: null, with no warning.
	for (const char *name : {"dds/bc7_37x23_6.dds", "dds/bc6h_sf16_16x16_5_cube.dds"}) {
		const Loaded got = Load(name);
		EXPECT_TRUE(got.pixels.empty()) << name;
		EXPECT_EQ(got.width, 0) << name;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// ImageMagick's DDS writer: its DXT1 (punch-through alpha, so the three-colour mode), DXT5 and
// uncompressed files, with and without a mip chain.
TEST_F(ImageDDSTest, FilesWrittenByImageMagickDecodeAsPillowReadsThem) {
	const std::pair<int, int> counts = CheckFixtures("imagemagick", save + "/base/im", "im/");
	EXPECT_EQ(counts.first, 6);
	EXPECT_EQ(counts.second, 6);
	EXPECT_TRUE(Common().warnings.empty());
}

// libsquish decodes DXT1, DXT3 and DXT5 blocks; random blocks cover both DXT1 modes and both alpha
// palettes.
TEST(ImageDDSBlockTest, DxtBlocksDecodeAsLibsquishDoes) {
	// The fixed seed makes every run use the same blocks, so the block number in a failure message
	// is enough to find it again.
	std::mt19937 rng(109);
	const struct {
		int flags;
		int bytes;
	} kinds[] = {{squish::kDxt1, 8}, {squish::kDxt3, 16}, {squish::kDxt5, 16}};
	for (const auto &kind : kinds) {
		for (int n = 0; n < 20000; n++) {
			uint8_t block[16];
			for (uint8_t &b : block) {
				b = static_cast<uint8_t>(rng());
			}
			// The colour part is the last 8 bytes of a block in all three kinds, and its first
			// four bytes are the two end points. Copying the first over the second makes them
			// equal, which random bytes would do only about once in 65536 blocks.
			if (n % 7 == 0) {
				// Equal end points: the three-colour mode of DXT1 at its edge.
				std::memcpy(block + kind.bytes - 6, block + kind.bytes - 8, 2);
			}
			uint8_t expected[64];
			squish::Decompress(expected, block, kind.flags);
			uint8_t got[64];
			if (kind.flags == squish::kDxt1) {
				R_DecodeBC1Block(block, got, true);
			} else if (kind.flags == squish::kDxt3) {
				R_DecodeBC2Block(block, got);
			} else {
				R_DecodeBC3Block(block, got);
			}
			ASSERT_EQ(std::memcmp(got, expected, 64), 0) << "kind " << kind.flags << " block " << n;
		}
	}
}

// A header that lies is refused before anything is allocated from it.
TEST_F(ImageDDSTest, LyingHeadersAreRefusedWithoutAllocating) {
	// Builds the 4 magic bytes and the 124-byte header with chosen values, right or wrong. The
	// flag for a linear size is set only when one is given and the flag for a mip count only above
	// one, so the other cases do not trip over those checks.
	auto header = [](const char *fourCC, uint32_t width, uint32_t height, uint32_t mips, uint32_t caps2,
	                 uint32_t linear = 0, uint32_t flags = 0x1007) {
		std::string h(128, '\0');
		// Stores the number low byte first whatever the machine's byte order: 124 becomes 7C 00 00
		// 00.
		auto put = [&h](size_t at, uint32_t v) {
			for (int i = 0; i < 4; i++) {
				h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
			}
		};
		std::memcpy(&h[0], "DDS ", 4);
		put(4, 124);
		put(8, flags | (linear != 0 ? 0x80000u : 0u) | (mips > 1 ? 0x20000u : 0u));
		put(12, height);
		put(16, width);
		put(20, linear);
		put(28, mips);
		put(76, 32);
		put(80, 4);
		std::memcpy(&h[84], fourCC, 4);
		put(112, caps2);
		return h;
	};
	// The extension that follows a DX10 header is 20 bytes. Four of its five fields are set and
	// the last stays zero.
	auto dx10 = [](uint32_t dxgi, uint32_t dimension, uint32_t misc, uint32_t arraySize) {
		std::string e(20, '\0');
		const uint32_t v[4] = {dxgi, dimension, misc, arraySize};
		std::memcpy(&e[0], v, 16);
		return e;
	};
	// Enough data for the small images, so the padded cases with sides of 4 or 16 are refused for
	// what the header says and not for missing bytes.
	const std::string pad(4096, '\x55');
	// Several cases sit one step past a limit. A 4096 side halves 12 times and so allows 13
	// levels, and 14 are refused; 32768 allows 16, so that chain gets past the mip check and fails
	// on length. A 16x16 DXT5 level needs 4 * 4 * 16 = 256 bytes and gets 255. A DXT1 level of
	// that size needs 128, so a linear size of 64 is a lie, and a cube needs 6 * 128.
	const struct {
		const char *what;
		std::string file;
		const char *reason;
	} cases[] = {
	    {"empty", "", "truncated"},
	    {"short header", header("DXT1", 4, 4, 1, 0).substr(0, 100), "truncated"},
	    {"not DDS", "DDX " + header("DXT1", 4, 4, 1, 0).substr(4) + pad, "not a DDS file"},
	    {"200 mips", header("DXT1", 8192, 8192, 200, 0) + pad, "mip levels"},
	    {"15 mips on 8192", header("DXT1", 4096, 4096, 14, 0) + pad, "mip levels"},
	    {"width 0", header("DXT1", 0, 4, 1, 0) + pad, "size out of range"},
	    {"height 0", header("DXT1", 4, 0, 1, 0) + pad, "size out of range"},
	    {"width 65536", header("DXT1", 65536, 4, 1, 0) + pad, "size out of range"},
	    {"height 4294967295", header("DXT5", 4, 0xFFFFFFFFu, 1, 0) + pad, "size out of range"},
	    {"linear size lies", header("DXT1", 16, 16, 1, 0, 64) + pad, "linear size"},
	    {"truncated level", header("DXT5", 16, 16, 1, 0) + std::string(255, 'x'), "truncated"},
	    {"truncated chain", header("DXT1", 32768, 32768, 16, 0) + pad, "truncated"},
	    {"truncated cube", header("DXT1", 16, 16, 1, 0xFE00) + std::string(128 * 6 - 1, 'x'), "truncated"},
	    {"unknown fourCC", header("ABCD", 4, 4, 1, 0) + pad, "unknown pixel format"},
	    {"signed BC5", header("DX10", 4, 4, 1, 0) + dx10(84, 3, 0, 1) + pad, "unknown pixel format"},
	    {"DX10 array of 2", header("DX10", 4, 4, 1, 0) + dx10(98, 3, 0, 2) + pad, "arrays"},
	    {"DX10 array of 0", header("DX10", 4, 4, 1, 0) + dx10(98, 3, 0, 0) + pad, "arrays"},
	    {"DX10 volume", header("DX10", 4, 4, 1, 0) + dx10(98, 4, 0, 1) + pad, "2D and cube"},
	    {"DX10 cut short", header("DX10", 4, 4, 1, 0) + "\x62", "truncated"},
	    {"cube of five faces", header("DXT1", 16, 16, 1, 0x7E00) + pad, "six faces"},
	    {"cube not square", header("DXT1", 16, 8, 1, 0xFE00) + pad, "square"},
	    {"volume", header("DXT1", 4, 4, 1, 0x200000) + pad, "volume"},
	    {"depth 2", header("DXT1", 4, 4, 1, 0, 0, 0x801007) .replace(24, 4, std::string("\x02\0\0\0", 4)) + pad, "volume"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		Put("bad/file.dds", c.file);
		// The statistics are cleared just before the load and read just after it, so they cover
		// this one file.
		Mem_ClearFrameStats();
		const Loaded got = Load("bad/file.dds");
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_TRUE(got.pixels.empty()) << c.what;
		EXPECT_EQ(got.width, 0) << c.what;
		// Reading the file takes a block of about its own size, so that much plus 4096 bytes is
		// allowed. A buffer sized from a false width or height would go far beyond it.
		EXPECT_LT(static_cast<int64_t>(allocs.largestBlock), static_cast<int64_t>(c.file.size()) + 4096) << c.what;
		// One refused file gives exactly one warning. This is an ASSERT because the next lines
		// index the first warning.
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find("bad/file.dds"), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.reason), std::string::npos) << c.what << ": " << Common().warnings[0];
	}
}

// ".dds" is the last extension tried for a stem.
TEST_F(ImageDDSTest, DdsIsTriedAfterTheOtherExtensions) {
	// A one by one DXT1 file with its mip count left at 0, which still loads as a single level.
	std::string dds(128, '\0');
	std::memcpy(&dds[0], "DDS ", 4);
	const uint32_t fields[] = {124, 0x1007, 1, 1};
	std::memcpy(&dds[4], fields, sizeof(fields));
	dds[76] = 32;
	dds[80] = 4;
	std::memcpy(&dds[84], "DXT1", 4);
	// Both end points are F800 with the low byte first, which is full red in 5-6-5 bits, and all
	// the indices are 0. Every pixel is therefore FF 00 00 with alpha FF.
	dds += std::string("\x00\xF8\x00\xF8\x00\x00\x00\x00", 8); // one red block
	Put("pics/a.dds", dds);
	Loaded got = Load("pics/a");
	ASSERT_EQ(got.width, 1);
	EXPECT_EQ(got.pixels, std::string("\xFF\x00\x00\xFF", 4));
	// There is no TGA yet, so asking for one by name still ends at the DDS file of the same stem.
	got = Load("pics/a.tga");
	EXPECT_EQ(got.width, 1);
	// A TGA beside it is read first.
	Put("pics/a.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\x10\x20\x30", 21));
	got = Load("pics/a");
	ASSERT_EQ(got.width, 1);
	// An uncompressed 24-bit TGA stores blue, green, red, so the bytes 10 20 30 come out as 30 20
	// 10 with full alpha.
	EXPECT_EQ(got.pixels, std::string("\x30\x20\x10\xFF", 4));
	// A name that ends in .dds still gets the DDS file even though the TGA comes first for the
	// bare stem.
	got = Load("pics/a.dds");
	EXPECT_EQ(got.pixels, std::string("\xFF\x00\x00\xFF", 4));
}

// A DDS file of one kind and size with levels of distinct bytes.
std::string MakeDDS(const char *fourCC, uint32_t dxgi, int width, int height, int levels, bool cube, uint8_t seed = 1) {
	// Lays out a header, the DX10 extension when asked for, and a body of exactly the length the
	// levels need, six times over for a cube. DXT1 at 8x8 with 4 levels has 32 + 8 + 8 + 8 = 56
	// body bytes, because the 4x4, 2x2 and 1x1 levels still take one whole block each.
	std::string h(128, '\0');
	auto put = [&h](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
		}
	};
	std::memcpy(&h[0], "DDS ", 4);
	put(4, 124);
	put(8, 0x1007 | (levels > 1 ? 0x20000u : 0u));
	put(12, static_cast<uint32_t>(height));
	put(16, static_cast<uint32_t>(width));
	put(28, static_cast<uint32_t>(levels));
	put(76, 32);
	put(80, 4);
	std::memcpy(&h[84], fourCC, 4);
	put(112, cube ? 0xFE00u : 0u);
	if (std::strcmp(fourCC, "DX10") == 0) {
		std::string e(20, '\0');
		const uint32_t v[4] = {dxgi, 3, cube ? 4u : 0u, 1};
		std::memcpy(&e[0], v, 16);
		h += e;
	}
	ddsFileLayout_t probe;
	// DXT1 and the DXGI format 71 use 8-byte blocks; every other kind made here uses 16.
	const int block = std::strcmp(fourCC, "DXT1") == 0 || dxgi == 71 ? 8 : 16;
	uint64_t bytes = 0;
	for (int i = 0; i < levels; i++) {
		bytes += static_cast<uint64_t>((std::max(1, width >> i) + 3) / 4) * ((std::max(1, height >> i) + 3) / 4) * block;
	}
	std::string body(static_cast<size_t>(bytes) * (cube ? 6 : 1), '\0');
	// The first body byte equals the seed, which lets a test tell two files apart by one byte.
	// Multiples of 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern, so
	// blocks taken from the wrong offset are noticed.
	for (size_t i = 0; i < body.size(); i++) {
		body[i] = static_cast<char>(seed + i * 7 + i / 251);
	}
	(void)probe;
	return h + body;
}

// Fixes the compression caps so that the results do not depend on what an earlier test left
// behind. In the cases below, the first cap admits the DXT formats and the second BC6H and BC7.
class PrecompressedDDSTest : public ImageDDSTest {
protected:
	void SetUp() override {
		ImageDDSTest::SetUp();
		savedCaps = ImageTools_GetCompressionCaps();
		ImageTools_SetCompressionCaps({true, true, false});
	}
	void TearDown() override {
		ImageTools_SetCompressionCaps(savedCaps);
		// The hook is a global function pointer. It is cleared here as well because a failed
		// ASSERT leaves a test before its own reset.
		R_SetDDSPrefetchSource(nullptr);
		ImageDDSTest::TearDown();
	}
	imageToolsCompressionCaps_s savedCaps{};
};

// Levels kept and skipped as the Python reference of the downsize arithmetic reckons them, and the
// kept blocks exactly the file's.
TEST_F(PrecompressedDDSTest, LevelsAreSkippedAsTheReductionReferenceSays) {
	const std::string folder = save + "/base/pc";
	const std::string oracle = std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/image_names_oracle.py";
	// The script writes the files and prints the expected result of each load, worked out with the
	// reduction reference whose path it is given.
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(ddsScript), {"precompressed", folder, oracle});
	ASSERT_GT(lines.size(), 200u);
	int kept2 = 0;
	for (const std::string &line : lines) {
		char name[64];
		unsigned limit, picmip, minSize;
		int mips, width, height, levels, skipped, mode;
		size_t offset, bytes;
		// A line holds the file name and the request, a bar, then the expected size, levels,
		// skipped levels, mode and byte range. The width of 63 leaves room for the terminator in
		// name, and all 12 fields must be read before any is used.
		ASSERT_EQ(std::sscanf(line.c_str(), "%63s %u %u %u %d | %d %d %d %d %d %zu %zu", name, &limit, &picmip, &minSize,
		                      &mips, &width, &height, &levels, &skipped, &mode, &offset, &bytes),
		          12)
		    << line;
		const std::string file = ReadFileBytes(folder + "/" + name + ".dds");
		const imageDownsizePolicy_t policy = {limit, picmip, minSize};
		kaBinaryImage image("x");
		int64_t time = 0;
		imageReductionResult_t reduction;
		imageFileContent_t content;
		ASSERT_TRUE(R_LoadPrecompressedDDS((std::string("pc/") + name + ".dds").c_str(), image, &time, 1, &policy,
		                                   mips != 0, &reduction, &content))
		    << line;
		EXPECT_GT(time, 0);
		EXPECT_EQ(image.sourceTime, time);
		EXPECT_EQ(image.format, imageFormatCode::DXT1) << line;
		EXPECT_EQ(image.textureType, BIMAGE_TYPE_2D);
		EXPECT_EQ(image.width, width) << line;
		EXPECT_EQ(image.height, height) << line;
		EXPECT_EQ(image.numLevels, levels) << line;
		EXPECT_EQ(reduction.skippedLevels, skipped) << line;
		EXPECT_EQ(reduction.mode, mode) << line;
		// The kept levels, joined in record order, must equal one stretch of the file. Larger
		// levels are skipped by starting further in, and nothing is decoded or compressed again.
		std::string blocks;
		for (const binaryImageLevel_t &level : image.levelRecords) {
			blocks.append(reinterpret_cast<const char *>(level.data), static_cast<size_t>(level.dataSize));
		}
		EXPECT_TRUE(blocks == file.substr(offset, bytes)) << line;
		EXPECT_TRUE(content.valid);
		EXPECT_EQ(content.kind, 1u);
		EXPECT_EQ(content.size, file.size());
		EXPECT_STREQ(content.path, (std::string("pc/") + name + ".dds").c_str());
		// Counts the lines where a larger level was kept, so the check after the loop proves that
		// this case really occurred among the generated files.
		kept2 += mode == IMAGE_REDUCTION_KEPT_LARGER;
	}
	EXPECT_GT(kept2, 0);
}

// Only what the device takes as it is is kept; anything else is false with nothing kept.
TEST_F(PrecompressedDDSTest, OnlyFormatsTheDeviceTakesAsTheyAreAreKept) {
	Put("f/dxt1.dds", MakeDDS("DXT1", 0, 8, 8, 4, false));
	Put("f/dxt3.dds", MakeDDS("DXT3", 0, 8, 8, 1, false));
	Put("f/rxgb.dds", MakeDDS("RXGB", 0, 8, 8, 1, false));
	Put("f/bc7.dds", MakeDDS("DX10", 98, 8, 8, 1, false));
	Put("f/bc6s.dds", MakeDDS("DX10", 96, 8, 8, 1, false));
	Put("f/bc5.dds", MakeDDS("ATI2", 0, 8, 8, 1, false));
	Put("f/cube.dds", MakeDDS("DXT5", 0, 16, 16, 5, true));
	// 150 bytes hold the header and 22 of the 56 bytes the four levels need.
	Put("f/short.dds", MakeDDS("DXT1", 0, 8, 8, 4, false).substr(0, 150));
	const struct {
		const char *path;
		imageToolsCompressionCaps_s caps;
		int usage;
		bool ok;
		int format;
		int color;
	} cases[] = {
	    {"f/dxt1.dds", {true, false, false}, 1, true, imageFormatCode::DXT1, 0},
	    {"f/dxt1.dds", {false, true, true}, 1, false, 0, 0},
	    {"f/dxt1.dds", {true, true, true}, 16, false, 0, 0},
	    {"f/dxt3.dds", {true, true, true}, 1, false, 0, 0},
	    {"f/rxgb.dds", {true, false, false}, 3, true, imageFormatCode::DXT5, BIMAGE_COLOR_RXGB},
	    {"f/bc7.dds", {false, true, false}, 1, true, imageFormatCode::BC7, 0},
	    {"f/bc7.dds", {true, false, false}, 1, false, 0, 0},
	    {"f/bc6s.dds", {false, true, false}, 1, true, imageFormatCode::BC6H_SF16, 0},
	    {"f/bc5.dds", {true, true, true}, 3, false, 0, 0},
	    {"f/short.dds", {true, true, true}, 1, false, 0, 0},
	    {"f/missing.dds", {true, true, true}, 1, false, 0, 0},
	};
	for (const auto &c : cases) {
		ImageTools_SetCompressionCaps(c.caps);
		kaBinaryImage image("x");
		// A format no loader gives, so a refusal is seen to reset the field to 0 instead of
		// leaving the old value in place.
		image.format = 99;
		EXPECT_EQ(R_LoadPrecompressedDDS(c.path, image, nullptr, c.usage, nullptr, true, nullptr, nullptr), c.ok)
		    << c.path << " usage " << c.usage;
		EXPECT_EQ(image.format, c.format) << c.path;
		EXPECT_EQ(image.colorFormat, c.color) << c.path;
		EXPECT_EQ(image.levelRecords.empty(), !c.ok) << c.path;
	}
	// A cube keeps its six faces level by level.
	ImageTools_SetCompressionCaps({true, false, false});
	kaBinaryImage cube("x");
	// A limit of 0, a picmip of 1 and a minimum size of 1 drop one level: 16x16 with 5 levels
	// becomes 8x8 with 4, which makes 4 * 6 = 24 records.
	const imageDownsizePolicy_t halve = {0, 1, 1};
	ASSERT_TRUE(R_LoadPrecompressedDDS("f/cube.dds", cube, nullptr, 2, &halve, true, nullptr, nullptr));
	EXPECT_EQ(cube.textureType, BIMAGE_TYPE_CUBE);
	EXPECT_EQ(cube.width, 8);
	EXPECT_EQ(cube.numLevels, 4);
	ASSERT_EQ(cube.levelRecords.size(), 24u);
	const std::string file = ReadFileBytes(save + "/base/f/cube.dds");
	// Face 3's level 1 (stored level 2, 4x4): after faces 0-2 (368 bytes each), then 256 + 64 bytes of face 3.
	const binaryImageLevel_t &l = cube.levelRecords[1 * 6 + 3];
	// The file stores a face with its whole chain before the next face, while the records go
	// through all faces of a level first. A DXT5 face takes 256 + 64 + 16 + 16 + 16 = 368 bytes,
	// so this block starts at 128 + 3 * 368 + 256 + 64 = 1552 in the file.
	EXPECT_EQ(l.level, 1);
	EXPECT_EQ(l.face, 3);
	EXPECT_EQ(l.width, 4);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(l.data), 16), file.substr(128 + 3 * 368 + 256 + 64, 16));
}

// The prefetch hook is asked first: a buffer it hands over is used and freed (the sanitizer build's
// leak check sees one left behind); when it says no, the file is read.
bool FetchOurs(const char *path, void **buffer, int *length, int64_t *timeStamp, imageFileContent_t *content,
               bool *contentValid) {
	// Answering false leaves all outputs alone and sends the loader to the file system.
	if (std::strcmp(path, "h/a.dds") != 0) {
		return false;
	}
	// The seed 77 differs from the file on disk, so the first data byte shows which source was
	// used.
	const std::string bytes = MakeDDS("DXT1", 0, 4, 4, 1, false, 77);
	*buffer = Mem_Alloc(bytes.size());
	std::memcpy(*buffer, bytes.data(), bytes.size());
	*length = static_cast<int>(bytes.size());
	// The caller may pass no time stamp, so the pointer is tested before it is written.
	if (timeStamp != nullptr) {
		*timeStamp = 4242;
	}
	// The record carries a path other than the one requested, so the test can see that the loader
	// passes on the hook's record and does not make its own.
	R_MakeImageFileContent(1, "h/from-hook.dds", bytes.data(), bytes.size(), *content);
	*contentValid = true;
	return true;
}

// 130 bytes are the full header and 2 of the 8 bytes of the only block, so the header reads well
// but the data is cut short.
bool FetchBroken(const char *path, void **buffer, int *length, int64_t *, imageFileContent_t *, bool *) {
	// A damaged buffer for the right path: still the hook's answer, and still freed.
	const std::string bytes = MakeDDS("DXT1", 0, 4, 4, 1, false).substr(0, 130);
	*buffer = Mem_Alloc(bytes.size());
	std::memcpy(*buffer, bytes.data(), bytes.size());
	*length = static_cast<int>(bytes.size());
	return std::strcmp(path, "h/a.dds") == 0;
}

TEST_F(PrecompressedDDSTest, ThePrefetchHookIsAskedFirstAndItsBufferFreed) {
	// The disk files start their data with 5 and the hook's buffer with 77.
	const std::string onDisk = MakeDDS("DXT1", 0, 4, 4, 1, false, 5);
	Put("h/a.dds", onDisk);
	Put("h/b.dds", onDisk);
	R_SetDDSPrefetchSource(FetchOurs);
	kaBinaryImage image("x");
	int64_t time = 0;
	imageFileContent_t content;
	ASSERT_TRUE(R_LoadPrecompressedDDS("h/a.dds", image, &time, 1, nullptr, true, nullptr, &content));
	EXPECT_EQ(time, 4242);
	EXPECT_STREQ(content.path, "h/from-hook.dds");
	EXPECT_EQ(image.levelRecords[0].data[0], MakeDDS("DXT1", 0, 4, 4, 1, false, 77)[128]);
	// Another path: the hook says no and the file is read.
	ASSERT_TRUE(R_LoadPrecompressedDDS("h/b.dds", image, &time, 1, nullptr, true, nullptr, &content));
	EXPECT_NE(time, 4242);
	EXPECT_STREQ(content.path, "h/b.dds");
	EXPECT_EQ(image.levelRecords[0].data[0], static_cast<uint8_t>(onDisk[128]));
	R_SetDDSPrefetchSource(FetchBroken);
	// A good h/a.dds lies on disk, yet the load fails: once the hook has answered yes, its damaged
	// data is final and the file is not tried.
	EXPECT_FALSE(R_LoadPrecompressedDDS("h/a.dds", image, &time, 1, nullptr, true, nullptr, &content));
	EXPECT_TRUE(R_LoadPrecompressedDDS("h/b.dds", image, &time, 1, nullptr, true, nullptr, &content));
	// With the hook gone, the path that just failed loads from disk.
	R_SetDDSPrefetchSource(nullptr);
	EXPECT_TRUE(R_LoadPrecompressedDDS("h/a.dds", image, &time, 1, nullptr, true, nullptr, &content));
}

TEST(ImageFileContentTest, RecordsAreValidOnlyForAGamePathAndRealContent) {
	imageFileContent_t c;
	EXPECT_TRUE(R_MakeImageFileContent(1, "dds/a.dds", "abc", 3, c));
	EXPECT_EQ(c.size, 3u);
	// SHA-256 of "abc".
	EXPECT_EQ(c.digest[0], 0xba);
	EXPECT_EQ(c.digest[31], 0xad);
	// Kinds 1 and 2 are accepted, 0 and 3 are not. Two dots are refused only as a whole path
	// component, so a/../b fails and a/..b passes. Absolute paths, backslashes, colons, control
	// characters and empty content are refused too.
	const struct {
		uint32_t kind;
		const char *path;
		size_t length;
		bool valid;
	} cases[] = {
	    {2, "generated/x.bimage", 3, true}, {3, "a", 3, false},       {0, "a", 3, false},
	    {1, "", 3, false},                 {1, "../a", 3, false},    {1, "a/../b", 3, false},
	    {1, "a/..b", 3, true},              {1, "/etc/a", 3, false},  {1, "a\\b", 3, false},
	    {1, "a::b", 3, false},              {1, "a\tb", 3, false},    {1, "a", 0, false},
	};
	for (const auto &k : cases) {
		// The record c is reused across cases, so a refusal after a success must clear the valid
		// flag left from before.
		EXPECT_EQ(R_MakeImageFileContent(k.kind, k.path, "abc", k.length, c), k.valid) << k.kind << " " << k.path;
		EXPECT_EQ(c.valid, k.valid);
	}
	// The path is held in a fixed character array, so a name of 600 characters is refused.
	EXPECT_FALSE(R_MakeImageFileContent(1, std::string(600, 'a').c_str(), "abc", 3, c));
}

// The replacement lookup over loose files and an archive.
class DDSReplacementTest : public PrecompressedDDSTest {
protected:
	void SetUp() override {
		PrecompressedDDSTest::SetUp();
		// Each lookup here reads the files as they are now; a probe cache left on would answer
		// from an earlier test's files.
		R_SetDDSProbeCacheActive(false);
	}
	// Puts the setting back to 1 and drops the archive from the search chain while the test's own
	// file system is still the global one; the base TearDown switches it back afterwards.
	void TearDown() override {
		cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
		R_SetDDSProbeCacheActive(false);
		fsl.ClearSearchChain();
		PrecompressedDDSTest::TearDown();
	}
	// An archive of files from disk, searched after the loose folder.
	void AddPak(const std::vector<std::pair<std::string, std::string>> &members) {
		const std::string path = root + "/paks/pak0.pk4";
		std::filesystem::create_directories(root + "/paks/m");
		// The archive path is the first argument, so the member files are numbered from 1 by the
		// growing argument count. The same count must be used for both the file name and the
		// write, which is why the argument is added last.
		std::vector<std::string> args{path};
		for (const auto &m : members) {
			const std::string file = root + "/paks/m/" + std::to_string(args.size());
			tmp.Write("paks/m/" + std::to_string(args.size()), m.second);
			args.push_back(m.first + "=" + file);
		}
		// Each argument after the first is "member=file", split at its first equals sign, so a
		// member name must not contain one.
		const CommandResult run = RunPython(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for pair in sys.argv[2:]:
        name, path = pair.split('=', 1)
        z.write(path, name)
)",
		                                    args);
		ASSERT_EQ(run.status, 0) << run.out;
		pack_t *pak = fsl.LoadZipFile(path.c_str());
		ASSERT_NE(pak, nullptr);
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		// Appending puts the archive behind the loose folder in the search order, which the tests
		// of loose against packed files depend on.
		fsl.AppendSearchNode(node);
	}
	struct Answer {
		bool found = false;
		std::string path;
		int64_t time = 0;
		bool direct = false;
		bool passedOver = false;
	};
	// All outputs are filled beforehand with values that would be wrong for a failed lookup. A
	// test that then sees an empty path, a time of -1 and two false flags knows the lookup wrote
	// each of them.
	Answer Resolve(const char *name, bool preferDirect = true) {
		Answer a;
		kaStr path = "stale";
		a.time = 77;
		a.direct = true;
		a.passedOver = true;
		a.found = R_ResolvePreferredDDSImageSource(name, path, a.time, preferDirect, a.direct, a.passedOver);
		a.path = path.c_str();
		return a;
	}
};

TEST_F(DDSReplacementTest, NamesAndPrograms) {
	// A plain name loses its extension and goes under dds/. A name with parentheses goes under
	// progimg/, where the bracket, blank and comma of "( " and ", " each become an underscore. The
	// check for parent folders applies to the result: heightmap(../x, 1) turns into
	// heightmap_../x__1_, where the dots are part of a longer component, while a(/../../x) keeps
	// two bare ones and is refused.
	const struct {
		const char *name;
		const char *expected;
	} cases[] = {
	    {"textures/demo/x", "dds/textures/demo/x.dds"},
	    {"textures/demo/x.tga", "dds/textures/demo/x.dds"},
	    {"textures\\demo\\x.png", "dds/textures/demo/x.dds"},
	    {"heightmap( textures/x_h, 4 )", "progimg/heightmap__textures/x_h__4__.dds"},
	    {"addnormals(a#b,c:d)", "progimg/addnormals_a_b_c_d_.dds"},
	    // A generated name passes the file system's portability check: no capitals.
	    {"packORMH( textures/Demo/orm, textures/demo/h )", "progimg/packormh__textures/demo/orm__textures/demo/h__.dds"},
	    {"../../etc/passwd", ""},
	    {"textures/../../x", ""},
	    {"/abs/x", ""},
	    {"heightmap(../x, 1)", "progimg/heightmap_../x__1_.dds"},
	    {"a(/../../x)", ""},
	    {"", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(std::string(R_DDSReplacementName(c.name).c_str()), c.expected) << c.name;
	}
}

TEST_F(DDSReplacementTest, ArchiveCandidatesYieldToLooseSourcesUnlessTheSettingIsTwo) {
	AddPak({{"dds/textures/demo/x.dds", MakeDDS("DXT1", 0, 8, 8, 1, false)},
	        {"dds/textures/demo/y.dds", MakeDDS("DX10", 98, 8, 8, 1, false)},
	        {"progimg/heightmap_textures/demo/h__2_.dds", MakeDDS("DXT5", 0, 8, 8, 1, false)}});
	// With the setting at 0 the candidate in the archive is not taken, and every output is still
	// reset.
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 0);
	Answer a = Resolve("textures/demo/x");
	EXPECT_FALSE(a.found);
	EXPECT_EQ(a.path, "");
	EXPECT_EQ(a.time, -1);
	EXPECT_FALSE(a.direct);
	EXPECT_FALSE(a.passedOver);

	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
	a = Resolve("textures/demo/x");
	EXPECT_TRUE(a.found);
	EXPECT_EQ(a.path, "dds/textures/demo/x.dds");
	EXPECT_GE(a.time, 0);
	EXPECT_TRUE(a.direct);
	// The direct flag needs both the caller's wish and a device that takes the blocks as they are;
	// without either, the candidate can be found but is not direct.
	EXPECT_FALSE(Resolve("textures/demo/x", false).direct);
	// Swapping the caps swaps the answers: x is DXT1 and needs the first one, y is BC7 and needs
	// the second.
	ImageTools_SetCompressionCaps({false, true, false});
	EXPECT_FALSE(Resolve("textures/demo/x").direct);
	EXPECT_TRUE(Resolve("textures/demo/y").direct);
	ImageTools_SetCompressionCaps({true, false, false});
	EXPECT_FALSE(Resolve("textures/demo/y").direct);
	EXPECT_TRUE(Resolve("heightmap(textures/demo/h, 2)").found);
	EXPECT_FALSE(Resolve("textures/demo/z").found);

	// A loose authored source passes the archive's candidate over...
	Put("textures/demo/x.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0abc", 21));
	// This is the source named inside the heightmap program. A loose file for the argument also
	// makes the lookup pass over the packed result of the whole program.
	Put("textures/demo/h.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0abc", 21));
	a = Resolve("textures/demo/x");
	EXPECT_FALSE(a.found);
	EXPECT_TRUE(a.passedOver);
	EXPECT_EQ(a.time, -1);
	EXPECT_TRUE(Resolve("heightmap(textures/demo/h, 2)").passedOver);
	// ...unless the setting is 2; and a loose replacement is never passed over.
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 2);
	a = Resolve("textures/demo/x");
	EXPECT_TRUE(a.found);
	EXPECT_FALSE(a.passedOver);
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
	Put("dds/textures/demo/x.dds", MakeDDS("DXT5", 0, 8, 8, 1, false));
	a = Resolve("textures/demo/x");
	EXPECT_TRUE(a.found);
	EXPECT_FALSE(a.passedOver);
	// A candidate that is not a DDS file is not chosen.
	Put("dds/textures/demo/w.dds", "not a dds file at all");
	// The file exists under the right name, so the refusal shows that the lookup reads the header
	// and does not go by presence alone.
	EXPECT_FALSE(Resolve("textures/demo/w").found);
}

TEST_F(DDSReplacementTest, AnswersAreKeptWhileTheProbeCacheIsOn) {
	Put("dds/textures/c.dds", MakeDDS("DXT1", 0, 4, 4, 1, false));
	// Both kinds of answer are kept. After c is removed and d is added on disk, the lookup still
	// reports c as found and d as missing.
	R_SetDDSProbeCacheActive(true);
	EXPECT_TRUE(Resolve("textures/c").found);
	EXPECT_FALSE(Resolve("textures/d").found);
	std::filesystem::remove(save + "/base/dds/textures/c.dds");
	Put("dds/textures/d.dds", MakeDDS("DXT1", 0, 4, 4, 1, false));
	EXPECT_TRUE(Resolve("textures/c").found);
	EXPECT_FALSE(Resolve("textures/d").found);
	// Every switch empties it.
	R_SetDDSProbeCacheActive(true);
	EXPECT_FALSE(Resolve("textures/c").found);
	EXPECT_TRUE(Resolve("textures/d").found);
	R_SetDDSProbeCacheActive(false);
	std::filesystem::remove(save + "/base/dds/textures/d.dds");
	EXPECT_FALSE(Resolve("textures/d").found);
}

// Whole image loads that find a replacement: its blocks upload as the file holds them, and what
// passes it over makes the loader decode the authored source instead.
class DDSReplacementLoadTest : public DDSReplacementTest {
protected:
	// Starts from an empty device configuration with only DXT support switched on, so the real
	// device has no say. Uploads go to the recording storage, where the test can read them back.
	// Generated images are not written, so one load leaves no cache entry behind for the next load
	// of the same name.
	void SetUp() override {
		DDSReplacementTest::SetUp();
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.hasDxtCompression = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
		cvarSystem->SetCVarBool("image_showPrecompressedTextures", true);
	}
	// The recording storage is deselected before it is cleared, and the device configuration is
	// put back before the base classes undo their part.
	void TearDown() override {
		cvarSystem->SetCVarBool("image_showPrecompressedTextures", false);
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = savedConfig;
		DDSReplacementTest::TearDown();
	}
	struct Loaded {
		std::string level0;
		int format = -1;
		int levels = 0;
		std::string source;
		std::string printed;
	};
	// Each call clears the log and loads through a fresh image, so the printed text and the result
	// belong to this load alone. The texture is copied out before the image goes out of scope. If
	// the load fails, level0 stays empty and levels stays 0.
	Loaded LoadImage(const char *name) {
		Common().Clear();
		kaImage image(name);
		image.usage = TD_DIFFUSE;
		image.ActuallyLoadImage();
		Loaded out;
		recordedTexture_t texture;
		if (image.IsLoaded() && R_RecordingImageStorage().Find(image.texnum, texture) && !texture.levels.empty()) {
			out.level0.assign(texture.levels[0].begin(), texture.levels[0].end());
			out.levels = static_cast<int>(texture.levels.size());
		}
		out.format = image.opts.format;
		out.source = image.loadedSourceName.c_str();
		out.printed = Common().Output();
		return out;
	}
	glDeviceConfig_s savedConfig;
};

TEST_F(DDSReplacementLoadTest, AReplacementInAPackUploadsItsBlocksUnlessALooseSourceOrStalenessPassesItOver) {
	const std::string dds = MakeDDS("DXT1", 0, 8, 8, 4, false, 9);
	AddPak({{"dds/textures/demo/x.dds", dds}});
	const std::string blocks0 = dds.substr(128, 32); // 2 by 2 blocks of 8 bytes
	const std::string usingLine = "Using DDS replacement dds/textures/demo/x.dds for textures/demo/x\n";

	Loaded got = LoadImage("textures/demo/x");
	EXPECT_NE(got.printed.find(usingLine), std::string::npos) << got.printed;
	EXPECT_EQ(got.format, FMT_DXT1);
	EXPECT_EQ(got.levels, 4);
	EXPECT_TRUE(got.level0 == blocks0);
	EXPECT_EQ(got.source, "dds/textures/demo/x.dds");

	// A loose authored source passes the packed replacement over: the TGA's pixels upload.
	Put("textures/demo/x.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\x10\x20\x30", 21));
	got = LoadImage("textures/demo/x");
	EXPECT_EQ(got.printed.find("Using DDS replacement"), std::string::npos) << got.printed;
	EXPECT_EQ(got.format, FMT_RGBA8);
	EXPECT_EQ(got.level0, std::string("\x30\x20\x10\xFF", 4));
	EXPECT_EQ(got.source, "textures/demo/x");

	// Value 2 takes the packed replacement over the loose source. A packed file has no time of its
	// own, so outside production mode the loose source is newer and the replacement is stale.
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 2);
	got = LoadImage("textures/demo/x");
	EXPECT_NE(got.printed.find("Ignoring stale DDS replacement dds/textures/demo/x.dds for textures/demo/x: newer "
	                           "loose source textures/demo/x.tga\n"),
	          std::string::npos)
	    << got.printed;
	EXPECT_EQ(got.format, FMT_RGBA8);
	// In production mode the age of the loose source no longer counts against the replacement. The
	// setting is put back right after the load, before any check can end the test early.
	cvarSystem->SetCVarInteger("com_productionMode", 1);
	got = LoadImage("textures/demo/x");
	cvarSystem->SetCVarInteger("com_productionMode", 0);
	EXPECT_NE(got.printed.find(usingLine), std::string::npos) << got.printed;
	EXPECT_TRUE(got.level0 == blocks0);
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);
	// Production mode lifts only the age check. With the setting back at 1, the loose TGA still
	// passes the packed file over.
	cvarSystem->SetCVarInteger("com_productionMode", 1);
	got = LoadImage("textures/demo/x");
	cvarSystem->SetCVarInteger("com_productionMode", 0);
	EXPECT_EQ(got.printed.find("Using DDS replacement"), std::string::npos) << got.printed;
	cvarSystem->SetCVarInteger("image_usePrecompressedTextures", 1);

	// A loose replacement older than its loose source is stale.
	Put("dds/textures/demo/s.dds", MakeDDS("DXT1", 0, 4, 4, 1, false, 3));
	Put("textures/demo/s.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\x01\x02\x03", 21));
	const std::string replacement = save + "/base/dds/textures/demo/s.dds";
	// Both files were written moments apart, so the time is moved by a whole hour to leave no
	// doubt about which one is older.
	std::filesystem::last_write_time(replacement,
	                                 std::filesystem::last_write_time(replacement) - std::chrono::hours(1));
	got = LoadImage("textures/demo/s");
	EXPECT_NE(got.printed.find("Ignoring stale DDS replacement dds/textures/demo/s.dds for textures/demo/s"),
	          std::string::npos)
	    << got.printed;
	EXPECT_EQ(got.printed.find("Using DDS replacement"), std::string::npos) << got.printed;
	EXPECT_EQ(got.level0, std::string("\x03\x02\x01\xFF", 4));
	// Newer than its source, it is used.
	std::filesystem::last_write_time(replacement,
	                                 std::filesystem::last_write_time(replacement) + std::chrono::hours(2));
	// One hour back and two forward leave the replacement about an hour newer than the TGA.
	got = LoadImage("textures/demo/s");
	EXPECT_NE(got.printed.find("Using DDS replacement dds/textures/demo/s.dds for textures/demo/s\n"),
	          std::string::npos)
	    << got.printed;
	EXPECT_TRUE(got.level0 == MakeDDS("DXT1", 0, 4, 4, 1, false, 3).substr(128));
}

// The self test prints one line per check. Its return value is tested along with some of the
// lines, so a run that skipped those checks would not pass.
TEST_F(ImageDDSTest, TheSelfTestPassesAndPrintsItsChecks) {
	EXPECT_TRUE(R_ImageDDS_RunSelfTest());
	const std::string printed = Common().Output();
	EXPECT_NE(printed.find("progimg/heightmap__textures/demo/x_h__4__.dds"), std::string::npos) << printed;
	// The data starts after 128 bytes of header and 20 of extension. With 16-byte blocks the seven
	// levels take 2048 + 512 + 128 + 32 + 16 + 16 + 16 = 2768 bytes.
	EXPECT_NE(printed.find("DX10 BC7 64x32, 7 levels: 7 levels, 1 faces, 2768 bytes at 148"), std::string::npos);
	EXPECT_NE(printed.find("cube with five faces refused"), std::string::npos);
	EXPECT_EQ(printed.find("FAILED"), std::string::npos) << printed;
	EXPECT_NE(printed.find("0 checks failed"), std::string::npos);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
