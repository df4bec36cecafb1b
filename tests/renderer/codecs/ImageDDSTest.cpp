#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "lib/memory/Heap.h"
#include "renderer/codecs/ImageFile_dds.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace {

const std::string ddsScript = std::string(VELMOR_FIXTURES_DIR) + "/images/dds_fixtures.py";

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

	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }

	struct Loaded {
		std::string pixels;
		int width = -1;
		int height = -1;
	};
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

// The Python writer's files: level 0 decodes as Pillow reads it (BC5's blue as the NumPy normal),
// and every file's levels and faces lie where the writer put them.
TEST_F(ImageDDSTest, FilesOfEveryLayoutDecodeAsPillowReadsThem) {
	const std::string folder = save + "/base/dds";
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(ddsScript), {"write", folder});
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
			const Loaded got = Load(("dds/" + name).c_str());
			EXPECT_EQ(got.width, width) << name;
			EXPECT_EQ(got.height, height) << name;
			EXPECT_TRUE(got.pixels == ReadFileBytes(folder + "/" + name + ".rgba")) << name;
			decoded++;
		} else {
			int levels = 0;
			int faces = 0;
			size_t offset = 0;
			uint64_t size0 = 0;
			uint64_t total = 0;
			in >> levels >> faces >> offset >> size0 >> total;
			ddsFileLayout_t layout;
			const char *reason = nullptr;
			ASSERT_TRUE(R_ParseDDSHeader(reinterpret_cast<const uint8_t *>(file.data()), file.size(), layout, &reason))
			    << name << ": " << reason;
			EXPECT_EQ(layout.numLevels, levels) << name;
			EXPECT_EQ(layout.numFaces, faces) << name;
			EXPECT_EQ(layout.dataOffset, offset) << name;
			EXPECT_EQ(R_DDSLevelSize(layout.kind, layout.width, layout.height), size0) << name;
			EXPECT_EQ(layout.dataSize, total) << name;
			EXPECT_EQ(layout.dataOffset + layout.dataSize, file.size()) << name;
			// The last face's last level ends the file.
			const int last = levels - 1;
			EXPECT_EQ(layout.dataOffset + R_DDSLevelOffset(layout, faces - 1, last) +
			              R_DDSLevelSize(layout.kind, std::max(1, layout.width >> last), std::max(1, layout.height >> last)),
			          file.size())
			    << name;
			layouts++;
		}
	}
	EXPECT_EQ(decoded, 50);
	EXPECT_EQ(layouts, 62);
	// BC6H and BC7 are not decoded: null, with no warning.
	for (const char *name : {"dds/bc7_37x23_6.dds", "dds/bc6h_sf16_16x16_5_cube.dds"}) {
		const Loaded got = Load(name);
		EXPECT_TRUE(got.pixels.empty()) << name;
		EXPECT_EQ(got.width, 0) << name;
	}
	EXPECT_TRUE(Common().warnings.empty());
}

// libsquish decodes DXT1, DXT3 and DXT5 blocks; random blocks cover both DXT1 modes and both alpha
// palettes.
TEST(ImageDDSBlockTest, DxtBlocksDecodeAsLibsquishDoes) {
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
	auto header = [](const char *fourCC, uint32_t width, uint32_t height, uint32_t mips, uint32_t caps2,
	                 uint32_t linear = 0, uint32_t flags = 0x1007) {
		std::string h(128, '\0');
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
	auto dx10 = [](uint32_t dxgi, uint32_t dimension, uint32_t misc, uint32_t arraySize) {
		std::string e(20, '\0');
		const uint32_t v[4] = {dxgi, dimension, misc, arraySize};
		std::memcpy(&e[0], v, 16);
		return e;
	};
	const std::string pad(4096, '\x55');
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
		Mem_ClearFrameStats();
		const Loaded got = Load("bad/file.dds");
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_TRUE(got.pixels.empty()) << c.what;
		EXPECT_EQ(got.width, 0) << c.what;
		EXPECT_LT(static_cast<int64_t>(allocs.largestBlock), static_cast<int64_t>(c.file.size()) + 4096) << c.what;
		ASSERT_EQ(Common().warnings.size(), 1u) << c.what;
		EXPECT_NE(Common().warnings[0].find("bad/file.dds"), std::string::npos) << Common().warnings[0];
		EXPECT_NE(Common().warnings[0].find(c.reason), std::string::npos) << c.what << ": " << Common().warnings[0];
	}
}

// ".dds" is the last extension tried for a stem.
TEST_F(ImageDDSTest, DdsIsTriedAfterTheOtherExtensions) {
	std::string dds(128, '\0');
	std::memcpy(&dds[0], "DDS ", 4);
	const uint32_t fields[] = {124, 0x1007, 1, 1};
	std::memcpy(&dds[4], fields, sizeof(fields));
	dds[76] = 32;
	dds[80] = 4;
	std::memcpy(&dds[84], "DXT1", 4);
	dds += std::string("\x00\xF8\x00\xF8\x00\x00\x00\x00", 8); // one red block
	Put("pics/a.dds", dds);
	Loaded got = Load("pics/a");
	ASSERT_EQ(got.width, 1);
	EXPECT_EQ(got.pixels, std::string("\xFF\x00\x00\xFF", 4));
	got = Load("pics/a.tga");
	EXPECT_EQ(got.width, 1);
	// A TGA beside it is read first.
	Put("pics/a.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\x10\x20\x30", 21));
	got = Load("pics/a");
	ASSERT_EQ(got.width, 1);
	EXPECT_EQ(got.pixels, std::string("\x30\x20\x10\xFF", 4));
	got = Load("pics/a.dds");
	EXPECT_EQ(got.pixels, std::string("\xFF\x00\x00\xFF", 4));
}

} // namespace
