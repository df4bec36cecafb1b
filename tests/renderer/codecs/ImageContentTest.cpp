// The content records of images: the identity of decoded data against a hashlib reading, the two
// equality tests, and exact content files read back from the generated image cache.

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/codecs/BinaryImage.h"
#include "renderer/codecs/ImageDDS.h"
#include "support/LocalFileSystemTest.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const std::string contentScript = std::string(VELMOR_FIXTURES_DIR) + "/images/portable_content.py";

// Writes two lowercase digits per byte, high half first, so 0x5a gives "5a". Digests are compared
// with the script's output as text, so the letter case has to agree with what the script prints.
std::string ContentHex(const uint8_t *data, size_t length) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(length * 2);
	for (size_t i = 0; i < length; i++) {
		out.push_back(digits[data[i] >> 4]);
		out.push_back(digits[data[i] & 15]);
	}
	return out;
}

// The generator is seeded, so equal arguments give equal pixels, and another seed gives other
// content of the same size. The 0 passed before the format yields the whole mip chain, which the
// cases that touch levelRecords[1] of a 4x4 picture rely on. A failed ASSERT_TRUE here returns
// from this helper only; the calling test goes on.
void Picture(kaBinaryImage &image, int width, int height, int format, unsigned seed) {
	std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
	std::mt19937 rng(seed);
	for (uint8_t &p : pixels) {
		p = static_cast<uint8_t>(rng());
	}
	int color = 0;
	ASSERT_TRUE(image.Load2DFromMemory(width, height, pixels.data(), 0, format, color, false, false));
}

TEST(ImageContentIdentityTest, DigestAndCountsAreHashlibsOverTheStoredRecords) {
	std::vector<kaBinaryImage> images(4);
	Picture(images[0], 16, 8, 1, 1);  // RGBA8 with its chain
	Picture(images[1], 13, 7, 7, 2);  // DXT1, sides not multiples of 4
	Picture(images[2], 1, 1, 1, 3);
	// All six faces point at one 8x8 buffer. Its sides halve as 8, 4, 2, 1, which gives the 4
	// levels and 6 sides expected of lines[3] at the end.
	std::vector<uint8_t> face(8 * 8 * 4, 0x5a);
	const uint8_t *faces[6] = {face.data(), face.data(), face.data(), face.data(), face.data(), face.data()};
	int format = 1;
	ASSERT_TRUE(images[3].LoadCubeFromMemory(8, faces, 0, format, false));
	ScopedTempDir tmp("content-identity");
	std::string text;
	for (const kaBinaryImage &image : images) {
		// Each image becomes a header line of type, width, height and record count, followed by
		// one line per record with its bytes in hex. The script works out the identity from this
		// text alone, independently of GetContentIdentity.
		text += "image " + std::to_string(image.textureType) + " " + std::to_string(image.width) + " " +
		        std::to_string(image.height) + " " + std::to_string(image.levelRecords.size()) + "\n";
		for (const binaryImageLevel_t &r : image.levelRecords) {
			text += std::to_string(r.level) + " " + std::to_string(r.face) + " " + std::to_string(r.width) + " " +
			        std::to_string(r.height) + " " + std::to_string(r.dataSize) + " " + ContentHex(r.data, r.dataSize) + "\n";
		}
	}
	const std::string file = tmp.Write("images.txt", text);
	const std::vector<std::string> lines = PythonLines(ReadFileBytes(contentScript), {"identity", file});
	ASSERT_EQ(lines.size(), images.size());
	for (size_t i = 0; i < images.size(); i++) {
		imageBinaryContent_t id;
		ASSERT_TRUE(images[i].GetContentIdentity(id)) << i;
		EXPECT_EQ(id.version, 1u);
		EXPECT_EQ(id.type, static_cast<uint32_t>(images[i].textureType));
		EXPECT_EQ(id.format, static_cast<uint32_t>(images[i].format));
		EXPECT_EQ(id.width, static_cast<uint32_t>(images[i].width));
		// The script answers with one line per image, in the order written, as levels, sides,
		// bytes and digest. The fields must be joined in that order with single spaces to compare
		// equal.
		const std::string mine = std::to_string(id.levels) + " " + std::to_string(id.sides) + " " +
		                         std::to_string(id.bytes) + " " + ContentHex(id.digest, 32);
		EXPECT_EQ(mine, lines[i]) << i;
	}
	EXPECT_EQ(lines[3].substr(0, 4), "4 6 ");
}

// Each case takes a valid 4x4 picture with levels of 4, 2 and 1 and breaks one property, so a
// refusal can be put down to that property. The same id runs through all cases with version 7, so
// a write to its version on any failing path shows up.
TEST(ImageContentIdentityTest, DataThatDoesNotFitItsHeaderHasNoIdentity) {
	imageBinaryContent_t id;
	id.version = 7; // untouched on failure
	const struct {
		const char *what;
		void (*spoil)(kaBinaryImage &);
	} cases[] = {
	    {"volume", [](kaBinaryImage &i) { i.textureType = 3; }},
	    {"format 0", [](kaBinaryImage &i) { i.format = 0; }},
	    {"format 22", [](kaBinaryImage &i) { i.format = 22; }},
	    {"colour 4", [](kaBinaryImage &i) { i.colorFormat = 4; }},
	    {"width 0", [](kaBinaryImage &i) { i.width = 0; }},
	    {"width 32769", [](kaBinaryImage &i) { i.width = 32769; }},
	    {"no records", [](kaBinaryImage &i) { i.Clear(); i.textureType = 1; i.format = 1; i.width = i.height = 4; }},
	    {"short level", [](kaBinaryImage &i) { i.levelRecords[1].dataSize -= 1; }},
	    {"wrong level size", [](kaBinaryImage &i) { i.levelRecords[1].width = 4; }},
	    {"face of a 2D image", [](kaBinaryImage &i) { i.levelRecords[0].face = 1; }},
	    {"null data", [](kaBinaryImage &i) { i.levelRecords[0].data = nullptr; }},
	    {"level 32", [](kaBinaryImage &i) { i.levelRecords[0].level = 32; }},
	};
	for (const auto &k : cases) {
		kaBinaryImage image;
		Picture(image, 4, 4, 1, 9);
		// The null data case overwrites this pointer, so it is kept here and put back before the
		// image is destroyed. After the case that calls Clear there is no record left to put it
		// into, hence the check for empty records below.
		uint8_t *first = image.levelRecords[0].data;
		k.spoil(image);
		EXPECT_FALSE(image.GetContentIdentity(id)) << k.what;
		EXPECT_EQ(id.version, 7u) << k.what;
		if (!image.levelRecords.empty()) {
			image.levelRecords[0].data = first; // freed by the image
		}
	}
	kaBinaryImage many;
	std::vector<uint8_t> pixels(4 * 4 * 4, 3);
	int format = 1, color = 0;
	ASSERT_TRUE(many.Load2DFromMemory(4, 4, pixels.data(), 1, format, color, false, false));
	binaryImageLevel_t copy = many.levelRecords[0];
	// The copies share the data pointer of record 0. Only that record may own the buffer, or it
	// would be freed once for every record.
	copy.owned = false;
	many.levelRecords.resize(193, copy);
	EXPECT_FALSE(many.GetContentIdentity(id));
	many.levelRecords.resize(192);
	EXPECT_TRUE(many.GetContentIdentity(id)); // 192 records of level 0 are still one level
	EXPECT_EQ(id.levels, 1u);
	// One 4x4 RGBA8 record holds 4 * 4 * 4 = 64 bytes. Records that repeat a level and face still
	// add to the sum, so the total is 192 * 64 = 12288.
	EXPECT_EQ(id.bytes, 192u * 64u);
	many.levelRecords.resize(3);
}

TEST(ImageContentEqualTest, FileContentsMustBothBeValidAndBinaryContentsVersionOne) {
	imageFileContent_t a, b;
	ASSERT_TRUE(R_MakeImageFileContent(2, "textures/a", "abc", 3, a));
	ASSERT_TRUE(R_MakeImageFileContent(2, "textures/a", "abc", 3, b));
	EXPECT_TRUE(R_ImageFileContentEqual(a, b));
	b.kind = 1;
	EXPECT_FALSE(R_ImageFileContentEqual(a, b));
	R_MakeImageFileContent(2, "textures/b", "abc", 3, b);
	EXPECT_FALSE(R_ImageFileContentEqual(a, b));
	R_MakeImageFileContent(2, "textures/a", "abd", 3, b);
	EXPECT_FALSE(R_ImageFileContentEqual(a, b));
	// The copy still has its valid flag set, so the refusal has to come from the path itself. Such
	// a record is not even equal to itself.
	imageFileContent_t invalid = a;
	invalid.path[0] = '/';
	EXPECT_FALSE(R_ImageFileContentEqual(invalid, invalid));

	imageBinaryContent_t x;
	x.version = 1;
	x.width = 3;
	imageBinaryContent_t y = x;
	EXPECT_TRUE(R_ImageBinaryContentEqual(x, y));
	// This is the last of the 32 digest bytes, so a comparison that stopped early would be caught.
	y.digest[31] = 1;
	EXPECT_FALSE(R_ImageBinaryContentEqual(x, y));
	y = x;
	y.sides = 6;
	EXPECT_FALSE(R_ImageBinaryContentEqual(x, y));
	x.version = y.version = 2;
	EXPECT_FALSE(R_ImageBinaryContentEqual(x, x));
}

// Points the global fileSystem at the test's own one and gives that an in-memory cache for
// generated images. Entries written through one image can then be read back through another within
// the same test.
class ExactContentFileTest : public LocalFileSystemTest {
protected:
	ExactContentFileTest() : LocalFileSystemTest("exact-content") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		MountSaveRoot("base");
		fsl.memoryCache = &cache;
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		// The cache is a member of this class and is destroyed before the inherited fsl, so the
		// pointer to it must not outlive TearDown.
		fsl.memoryCache = nullptr;
	}
	MemoryGeneratedCache cache;
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(ExactContentFileTest, TheCacheReadRecordsTheEntryAndItLoadsBackOnlyUnchanged) {
	kaBinaryImage written("textures/wall#usage1");
	Picture(written, 8, 8, 1, 4);
	// The 55 is the time stored with the entry. Both the write and the later load return it, while
	// -1 stands for a failed load.
	ASSERT_EQ(written.WriteGeneratedFile(55), 55);
	kaBinaryImage read("textures/wall#usage1");
	ASSERT_EQ(read.LoadFromGeneratedFileUnchecked(), 55);
	const imageFileContent_t content = read.fileContent;
	ASSERT_TRUE(content.valid);
	EXPECT_EQ(content.kind, 2u);
	EXPECT_STREQ(content.path, "textures/wall#usage1");
	std::string record;
	// Serialising the same image with the same time gives the bytes the cache entry should hold.
	// Their size and digest can then be checked against what the load recorded.
	ASSERT_TRUE(written.WriteToMemory(55, record));
	imageFileContent_t expected;
	ASSERT_TRUE(R_MakeImageFileContent(2, "textures/wall#usage1", record.data(), record.size(), expected));
	EXPECT_TRUE(R_ImageFileContentEqual(content, expected));
	// The compact entry is not an exact content file.
	kaBinaryImage compact("textures/wall#usage1");
	EXPECT_EQ(compact.LoadFromCompactGeneratedFileUnchecked(), -1);

	// This image has no name, so the entry to open can come only from the path in the content
	// record.
	kaBinaryImage exact;
	ASSERT_TRUE(exact.LoadExactContentFile(content));
	imageBinaryContent_t a, b;
	ASSERT_TRUE(exact.GetContentIdentity(a));
	ASSERT_TRUE(written.GetContentIdentity(b));
	EXPECT_TRUE(R_ImageBinaryContentEqual(a, b));
	EXPECT_TRUE(R_ImageFileContentEqual(exact.fileContent, content));

	// Any mismatch of the record leaves the image alone.
	kaBinaryImage untouched;
	Picture(untouched, 2, 2, 1, 5);
	imageBinaryContent_t before;
	ASSERT_TRUE(untouched.GetContentIdentity(before));
	imageFileContent_t wrong = content;
	wrong.size += 1;
	EXPECT_FALSE(untouched.LoadExactContentFile(wrong));
	// Each variant restarts from the good record, so exactly one field is wrong per attempt: size,
	// digest, kind, then path.
	wrong = content;
	wrong.digest[0] ^= 1;
	EXPECT_FALSE(untouched.LoadExactContentFile(wrong));
	wrong = content;
	wrong.kind = 1;
	EXPECT_FALSE(untouched.LoadExactContentFile(wrong));
	wrong = content;
	std::strcpy(wrong.path, "textures/other");
	EXPECT_FALSE(untouched.LoadExactContentFile(wrong));
	// A rewritten entry under the same name no longer matches the recorded digest.
	kaBinaryImage changed("textures/wall#usage1");
	// The size, format, name and time equal those of the first entry; only the seed differs, 6
	// instead of 4. The digest is what tells the two entries apart.
	Picture(changed, 8, 8, 1, 6);
	ASSERT_EQ(changed.WriteGeneratedFile(55), 55);
	EXPECT_FALSE(untouched.LoadExactContentFile(content));
	imageBinaryContent_t after;
	ASSERT_TRUE(untouched.GetContentIdentity(after));
	EXPECT_TRUE(R_ImageBinaryContentEqual(before, after));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
