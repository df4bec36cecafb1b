// The generated image cache over the real level-load store in a scratch cache root: entries round
// trip, are named by the store's digest rather than by the generated name, are written only while
// image_writeGeneratedImages is on, and a damaged entry or record is refused and rebuilt.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cache/LevelLoadCache.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageTools.h"
#include "support/LocalFileSystemTest.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

class GeneratedImageCacheTest : public LocalFileSystemTest {
protected:
	GeneratedImageCacheTest() : LocalFileSystemTest("image-cache") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		MountSaveRoot("base");
		cacheRoot = root + "/cache";
		kaFileSystemLocal::fs_cachepath.SetString(cacheRoot.c_str());
		fsl.levelLoadCache = new kaLevelLoadCacheManager(&fsl);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		kaFileSystemLocal::fs_cachepath.SetString("");
		fsl.ClearSearchChain();
	}

	std::vector<std::string> Entries() const {
		std::vector<std::string> files;
		if (fs::exists(cacheRoot)) {
			for (const auto &entry : fs::recursive_directory_iterator(cacheRoot)) {
				if (entry.is_regular_file()) {
					files.push_back(fs::relative(entry.path(), cacheRoot).string());
				}
			}
		}
		return files;
	}

	// A small picture built into a binary image of the format asked for.
	static void Build(kaBinaryImage &image, int format, int size = 16) {
		std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
		std::mt19937 rng(7);
		for (uint8_t &p : pixels) {
			p = static_cast<uint8_t>(rng());
		}
		int color = 0;
		ASSERT_TRUE(image.Load2DFromMemory(size, size, pixels.data(), 0, format, color, false, false));
	}

	static void ExpectSameContent(const kaBinaryImage &a, const kaBinaryImage &b) {
		EXPECT_EQ(a.textureType, b.textureType);
		EXPECT_EQ(a.format, b.format);
		EXPECT_EQ(a.colorFormat, b.colorFormat);
		EXPECT_EQ(a.width, b.width);
		EXPECT_EQ(a.height, b.height);
		EXPECT_EQ(a.numLevels, b.numLevels);
		ASSERT_EQ(a.levelRecords.size(), b.levelRecords.size());
		for (size_t i = 0; i < a.levelRecords.size(); i++) {
			const binaryImageLevel_t &x = a.levelRecords[i];
			const binaryImageLevel_t &y = b.levelRecords[i];
			EXPECT_EQ(x.level, y.level);
			EXPECT_EQ(x.face, y.face);
			EXPECT_EQ(x.width, y.width);
			EXPECT_EQ(x.height, y.height);
			ASSERT_EQ(x.dataSize, y.dataSize);
			EXPECT_EQ(std::string(reinterpret_cast<const char *>(x.data), x.dataSize),
			          std::string(reinterpret_cast<const char *>(y.data), y.dataSize));
		}
	}

	std::string cacheRoot;
	kaFileSystem *savedFileSystem = nullptr;
};

// Generated names hold '#', spaces and program text; the entry is named by the store's digest.
TEST_F(GeneratedImageCacheTest, EntriesRoundTripUnderTheStoresDigestName) {
	const char *name = "heightmap( textures/demo/x_h, 4 )#__0300m0.tga";
	kaBinaryImage written(name);
	Build(written, imageFormatCode::DXT5);
	EXPECT_EQ(written.WriteGeneratedFile(1234567), 1234567);
	const std::vector<std::string> entries = Entries();
	ASSERT_EQ(entries.size(), 1u);
	const std::string &entry = entries[0];
	ASSERT_EQ(entry.rfind("base/generated/images/", 0), 0u) << entry;
	const std::string file = fs::path(entry).stem().string();
	EXPECT_EQ(file.size(), 64u) << entry;
	EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), std::string::npos) << entry;

	kaBinaryImage read(name);
	EXPECT_EQ(read.LoadFromGeneratedFileUnchecked(), 1234567);
	EXPECT_EQ(read.sourceTime, 1234567);
	ExpectSameContent(written, read);
	// Nothing writes the compact entry.
	kaBinaryImage compact(name);
	EXPECT_EQ(compact.LoadFromCompactGeneratedFileUnchecked(), -1);
	// Another name is another entry.
	kaBinaryImage other("textures/demo/x#__0300m0.tga");
	EXPECT_EQ(other.LoadFromGeneratedFileUnchecked(), -1);

	// A cube of RGBA8 faces.
	std::vector<uint8_t> face(8 * 8 * 4, 0x40);
	const uint8_t *faces[6] = {face.data(), face.data(), face.data(), face.data(), face.data(), face.data()};
	kaBinaryImage cube("env/sky#__0200r1");
	int format = imageFormatCode::RGBA8;
	ASSERT_TRUE(cube.LoadCubeFromMemory(8, faces, 0, format, false));
	EXPECT_EQ(cube.WriteGeneratedFile(-5), -5);
	kaBinaryImage cubeRead("env/sky#__0200r1");
	EXPECT_EQ(cubeRead.LoadFromGeneratedFileUnchecked(), -5);
	ExpectSameContent(cube, cubeRead);
}

TEST_F(GeneratedImageCacheTest, NothingIsWrittenWhileTheSettingIsOff) {
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	kaBinaryImage image("textures/a#__0200");
	Build(image, imageFormatCode::RGBA8);
	EXPECT_EQ(image.WriteGeneratedFile(10), -1);
	EXPECT_TRUE(Entries().empty());
	cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	EXPECT_EQ(image.WriteGeneratedFile(10), 10);
	EXPECT_EQ(Entries().size(), 1u);
}

// A flipped byte anywhere in the stored file is refused by the envelope; the image keeps what it had.
TEST_F(GeneratedImageCacheTest, ADamagedEntryIsRefusedAndRebuilt) {
	kaBinaryImage image("textures/b#__0200");
	Build(image, imageFormatCode::DXT1, 8);
	ASSERT_EQ(image.WriteGeneratedFile(99), 99);
	const std::string path = cacheRoot + "/" + Entries()[0];
	std::string bytes;
	{
		std::ifstream in(path, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), {});
	}
	for (size_t at : {size_t{0}, size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
		std::string damaged = bytes;
		damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
		std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
		kaBinaryImage read("textures/b#__0200");
		read.format = 42;
		EXPECT_EQ(read.LoadFromGeneratedFileUnchecked(), -1) << at;
		EXPECT_EQ(read.format, 42) << at;
		EXPECT_TRUE(read.levelRecords.empty()) << at;
	}
	// Written again, it reads.
	EXPECT_EQ(image.WriteGeneratedFile(99), 99);
	kaBinaryImage read("textures/b#__0200");
	EXPECT_EQ(read.LoadFromGeneratedFileUnchecked(), 99);
}

// A whole envelope around a record that does not read (another writer, another version) is not
// used, and the entry is discarded so the next load writes a good one.
TEST_F(GeneratedImageCacheTest, AnEntryWhoseRecordDoesNotReadIsDiscarded) {
	kaBinaryImage image("textures/c#__0200");
	Build(image, imageFormatCode::RGBA8, 4);
	std::string record;
	ASSERT_TRUE(image.WriteToMemory(5, record));
	for (const std::string &payload : {record.substr(0, record.size() - 1), record + "x", std::string("VLBI")}) {
		ASSERT_TRUE(fsl.WriteGeneratedCache(GENERATED_CACHE_IMAGES, "textures/c#__0200", 1, "standard", payload.data(),
		                                    static_cast<unsigned int>(payload.size())));
		ASSERT_EQ(Entries().size(), 1u);
		kaBinaryImage read("textures/c#__0200");
		EXPECT_EQ(read.LoadFromGeneratedFileUnchecked(), -1);
		EXPECT_TRUE(Entries().empty());
	}
	// A record stored under another generated name is not this image's.
	kaBinaryImage renamed("textures/d#__0200");
	Build(renamed, imageFormatCode::RGBA8, 4);
	ASSERT_TRUE(renamed.WriteToMemory(5, record));
	ASSERT_TRUE(fsl.WriteGeneratedCache(GENERATED_CACHE_IMAGES, "textures/c#__0200", 1, "standard", record.data(),
	                                    static_cast<unsigned int>(record.size())));
	kaBinaryImage read("textures/c#__0200");
	EXPECT_EQ(read.LoadFromGeneratedFileUnchecked(), -1);
	// The compact entry is read when one is there.
	ASSERT_TRUE(image.WriteToMemory(6, record));
	ASSERT_TRUE(fsl.WriteGeneratedCache(GENERATED_CACHE_IMAGES, "textures/c#__0200", 1, "compact", record.data(),
	                                    static_cast<unsigned int>(record.size())));
	EXPECT_EQ(read.LoadFromCompactGeneratedFileUnchecked(), 6);
	ExpectSameContent(image, read);
}

// Every count and size of a record is checked against the header, the format and the bytes left
// before anything is allocated from it.
TEST(BinaryImageRecordTest, LyingRecordsAreRefusedWithoutAllocating) {
	kaBinaryImage image("n");
	std::vector<uint8_t> pixels(8 * 8 * 4, 0x11);
	int format = imageFormatCode::DXT5;
	int color = 0;
	ASSERT_TRUE(image.Load2DFromMemory(8, 8, pixels.data(), 0, format, color, false, false));
	std::string record;
	ASSERT_TRUE(image.WriteToMemory(3, record));
	// Offsets: magic 0, version 4, name length 8, name 12, time 13, type 21, format 25, colour 29,
	// width 33, height 37, count 41, first level record 45 (level, face, width, height, size).
	auto with = [&record](size_t at, uint32_t v) {
		std::string r = record;
		for (int i = 0; i < 4; i++) {
			r[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
		}
		return r;
	};
	const struct {
		const char *what;
		std::string bytes;
	} cases[] = {
	    {"magic", with(0, 0x49424C57)},
	    {"version", with(4, 2)},
	    {"name length past the end", with(8, 0x7FFFFFFF)},
	    {"name length over 4096", with(8, 4097)},
	    {"type 3", with(21, 3)},
	    {"format 0", with(25, 0)},
	    {"format 22", with(25, 22)},
	    {"colour 4", with(29, 4)},
	    {"width 0", with(33, 0)},
	    {"width 65536", with(33, 65536)},
	    {"count 0", with(41, 0)},
	    {"count 4 billion", with(41, 0xFFFFFFFF)},
	    {"count past the levels", with(41, 5)},
	    {"count longer than the chain", with(41, 190)},
	    {"level number", with(45, 1)},
	    {"face", with(49, 1)},
	    {"level width", with(53, 4)},
	    {"level size lies", with(61, 0x7FFFFFF0)},
	    {"level size short", with(61, 48)},
	    {"cube not square", with(21, 2)},
	};
	for (const auto &c : cases) {
		kaBinaryImage read;
		Mem_ClearFrameStats();
		EXPECT_FALSE(read.LoadFromMemory(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size())) << c.what;
		memoryStats_t allocs{};
		memoryStats_t frees{};
		Mem_GetFrameStats(allocs, frees);
		EXPECT_LT(static_cast<int64_t>(allocs.largestBlock), static_cast<int64_t>(c.bytes.size()) + 4096) << c.what;
		EXPECT_TRUE(read.levelRecords.empty()) << c.what;
	}
	// Cut at every length it is refused; whole it reads, and says how much it took.
	for (size_t length = 0; length < record.size(); length++) {
		kaBinaryImage read;
		EXPECT_FALSE(read.LoadFromMemory(reinterpret_cast<const uint8_t *>(record.data()), length)) << length;
	}
	kaBinaryImage read;
	size_t consumed = 0;
	const std::string padded = record + "tail";
	ASSERT_TRUE(read.LoadFromMemory(reinterpret_cast<const uint8_t *>(padded.data()), padded.size(), &consumed));
	EXPECT_EQ(consumed, record.size());
	EXPECT_EQ(read.name, "n");
	EXPECT_EQ(read.sourceTime, 3);
	EXPECT_EQ(read.numLevels, 4);
	EXPECT_EQ(read.format, imageFormatCode::DXT5);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
