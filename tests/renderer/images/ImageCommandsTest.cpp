// The image console commands, the pure-content reload of cached images and the image part of the
// memory report, on the recording texture store.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/CmdArgs.h"

#include "engine/cvars/CVarSystem.h"
#include "engine/frame/MemInfo.h"
#include "renderer/codecs/ImageTools.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_commands.h"
#include "renderer/images/ImageTestFiles.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/MemoryGeneratedCache.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using imagetest::Dxt1Dds;
using imagetest::Pattern;
using imagetest::Tga;

// The line holds the command word as well, just as it is typed at the console, so token 0 is the
// command's own name and its options start at 1.
kaCmdArgs Args(const char *line) {
	kaCmdArgs args;
	args.TokenizeString(line, false);
	return args;
}

// The path is built from the source directory, so the Python scripts are found whatever directory
// the test binary is started in.
std::string Oracle(const char *name) {
	return std::string(VELMOR_SOURCE_DIR) + "/tests/renderer/images/" + name;
}

// The commands under test take nothing but their arguments, so the fixture points globalImages at
// its own registry. A test can then fill that registry through Load, run a command through Run and
// inspect the same images afterwards.
class ImageCommandsTest : public imagetest::ImageFilesTest {
protected:
	ImageCommandsTest() : ImageFilesTest("image-commands") {}

	void SetUp() override {
		ImageFilesTest::SetUp();
		savedImages = globalImages;
		globalImages = &registry;
		savedCaps = ImageTools_GetCompressionCaps();
	}
	// The registry is emptied and shut down before globalImages goes back to its saved value.
	// Since the registry is a member that dies with the fixture, a pointer left on it would dangle
	// in the next test.
	void TearDown() override {
		registry.PurgeAllImages();
		registry.Shutdown();
		globalImages = savedImages;
		ImageTools_SetCompressionCaps(savedCaps);
		ImageFilesTest::TearDown();
	}

	// Writes a square TGA and loads it at once, replacing any file already there under that name.
	// The size also goes into the pattern as a byte: 128, the largest used here, still fits, while
	// 256 would wrap to 0.
	kaImage *Load(const std::string &name, int size, textureFilter_t filter = TF_DEFAULT) {
		Put(name + ".tga", Tga(size, size, Pattern(size, size, 255, static_cast<uint8_t>(size))));
		return registry.ImageFromFile(name.c_str(), filter, TR_REPEAT, TD_DEFAULT);
	}

	// The captured output is cleared before the command and not after it, so the result holds this
	// command's text alone and a test can still read Common().WarningLines() afterwards.
	std::string Run(void (*command)(const kaCmdArgs &), const char *line) {
		Common().Clear();
		command(Args(line));
		return Common().Output();
	}

	// Opened as binary so that the stream translates no line ends itself. A file that cannot be
	// opened yields an empty string, not an error.
	std::string ReadSaved(const std::string &relative) {
		std::ifstream in(PathOf(relative), std::ios::binary);
		std::ostringstream out;
		out << in.rdbuf();
		// The file system writes text lines with CR LF.
		return std::regex_replace(out.str(), std::regex("\r\n"), "\n");
	}

	kaImageManager registry;
	kaImageManager *savedImages = nullptr;
	imageToolsCompressionCaps_s savedCaps{};
};

// Every form of the listing against a Python reading of its lines and the table.
TEST_F(ImageCommandsTest, ListImagesFormsAgreeWithThePythonReading) {
	// Set before packed.dds is loaded, whose format is asserted to be FMT_DXT1 below. That gives
	// the registry a compressed image for the "uncompressed" listing to deal with.
	ImageTools_SetCompressionCaps({true, false, false});
	glConfig.hasDxtCompression = true;
	for (int i = 0; i < 23; i++) {
		// The shift cycles through 4, 8, 16, 32, 64 and 128, so sizes repeat: img0, img6, img12
		// and img18 are all 4x4, and a listing sorted by size has ties to settle.
		Load("textures/img" + std::to_string(i), 4 << (i % 6));
	}
	Load("textures/same", 16); // the same size as others: ties go by name
	// This name and the next differ only in case, and their filters differ too, which sets up the
	// "duplicated" listing checked further down.
	Load("textures/Twice", 8, TF_DEFAULT);
	Load("textures/twice", 32, TF_NEAREST);
	Put("textures/packed.dds", Dxt1Dds(64, 64));
	ASSERT_EQ(registry.ImageFromFile("textures/packed.dds", TF_DEFAULT, TR_REPEAT, TD_DEFAULT)->opts.format, FMT_DXT1);
	registry.ImageHandleDeferred("textures/never", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	registry.ImageHandleDeferred("textures/twice", TF_LINEAR, TR_CLAMP, TD_DEFAULT);

	const std::string table = root + "/table.txt";
	{
		std::ofstream out(table);
		// One tab-separated row for each image, taken straight from the registry and not from any
		// listing, so the script has an independent table to judge the printed lines by.
		for (int i = 0; i < registry.NumImages(); i++) {
			const kaImage *image = registry.ImageByIndex(i);
			out << i << '\t' << (image->IsLoaded() ? 1 : 0) << '\t' << image->opts.format << '\t'
			    << image->StorageSize() << '\t' << image->GetName() << '\n';
		}
	}
	for (const char *mode : {"", "sorted", "namesort", "uncompressed", "unloaded", "duplicated", "oversized"}) {
		SCOPED_TRACE(mode);
		const std::string printed = Run(R_ListImages_f, (std::string("listImages ") + mode).c_str());
		const std::string outFile = root + "/listing.txt";
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the file before Python opens it.
		std::ofstream(outFile) << printed;
		// The empty mode stands for the plain command, and the script is given the word "all" in
		// its place.
		const CommandResult check = RunPythonFile(Oracle("list_images_oracle.py"), {table, mode[0] ? mode : "all", outFile});
		EXPECT_EQ(check.out, "OK\n") << printed;
	}
	// Checks two things at once: "oversized" prints the same listing as "sorted", and the mode
	// word is matched without regard to case.
	EXPECT_EQ(Run(R_ListImages_f, "listImages oversized"), Run(R_ListImages_f, "listImages SORTED"));
	// Only the first "textures/twice" is a duplicate, and the unloaded third one is not listed.
	const std::string duplicated = Run(R_ListImages_f, "listImages duplicated");
	EXPECT_NE(duplicated.find(" textures/Twice\n"), std::string::npos) << duplicated;
	EXPECT_NE(duplicated.find(" 2 images ("), std::string::npos) << duplicated;

	// An unknown word and a second word after a valid one both end in the usage text.
	for (const char *bad : {"listImages big", "listImages sorted namesort"}) {
		EXPECT_EQ(Run(R_ListImages_f, bad),
		          "usage: listImages [ sorted | namesort | uncompressed | unloaded | duplicated | oversized ]\n");
	}
}

TEST_F(ImageCommandsTest, ReloadImagesAllReloadsEverythingAndOtherWordsOnlyPrintTheUsage) {
	kaImage *a = Load("textures/a", 8);
	kaImage *b = Load("textures/b", 8);
	// The generation tells a reload from a command that left the image alone. IsLoaded could not,
	// as it is true in both cases.
	const uint64_t ga = a->storageGeneration;
	const uint64_t gb = b->storageGeneration;
	EXPECT_EQ(Run(R_ReloadImages_f, "reloadImages x"), "USAGE: reloadImages <all>\n");
	EXPECT_EQ(Run(R_ReloadImages_f, "reloadImages"), "");
	EXPECT_EQ(a->storageGeneration, ga); // unchanged sources
	EXPECT_EQ(b->storageGeneration, gb);
	Run(R_ReloadImages_f, "reloadImages ALL");
	EXPECT_NE(a->storageGeneration, ga);
	EXPECT_NE(b->storageGeneration, gb);
	EXPECT_TRUE(a->IsLoaded());
}

// Frames 1 to 3 of six Pillow-written sides become three strips that Pillow reads as the NumPy
// reference; frame 4 is not there.
TEST_F(ImageCommandsTest, CombineCubeImagesStacksTheTurnedSidesOfEveryFrame) {
	const std::string folder = root + "/save/base";
	ASSERT_EQ(RunPythonFile(Oracle("cube_images_oracle.py"), {"write", folder, "shot", "3", "8"}).status, 0);
	const std::string out = Run(R_CombineCubeImages_f, "combineCubeImages shot");
	// Pins the reading order of a frame, which is 1, 3, 4, 2, 5, 6 and not numeric, and that the
	// strip is written only after all six sides have been read.
	EXPECT_NE(out.find("reading shot10001.tga\nreading shot30001.tga\nreading shot40001.tga\nreading "
	                   "shot20001.tga\nreading shot50001.tga\nreading shot60001.tga\nwriting shotCM0001.tga\n"),
	          std::string::npos)
		<< out;
	const std::string tail = "writing shotCM0003.tga\nreading shot10004.tga\nnot found.\n";
	// Anchored at the end of the output, so nothing may follow "not found." The size test comes
	// first because the subtraction would otherwise wrap on short output and compare would throw.
	EXPECT_TRUE(out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0) << out;
	EXPECT_FALSE(Common().refreshOnPrint);
	EXPECT_EQ(RunPythonFile(Oracle("cube_images_oracle.py"), {"check", folder, "shot", "3", "8"}).out, "OK\n");
	EXPECT_FALSE(std::filesystem::exists(folder + "/shotCM0004.tga"));

	EXPECT_EQ(Run(R_CombineCubeImages_f, "combineCubeImages"),
	          "usage: combineCubeImages <baseName>\n combines basename[1-6][0001-9999].tga to "
	          "basenameCM[0001-9999].tga\n 1: forward 2:right 3:back 4:left 5:up 6:down\n");
}

// The turns work in place on squares: a side that is not square, or not of the first side's size,
// ends the command with a warning and nothing written.
TEST_F(ImageCommandsTest, CombineCubeImagesRefusesSidesOfAnotherShape) {
	// Each row spoils one side of an otherwise 8x8 set. Side 1 is not square itself, side 3 is
	// square but 4x4 against the first side's 8x8, and side 6 comes last in the reading order,
	// after five good sides.
	struct row_t {
		int digit;
		int width;
		int height;
		const char *warning;
	} rows[] = {
		{1, 16, 8, "combineCubeImages: bad10001.tga is 16x8; every side must be square and of one size"},
		{3, 4, 4, "combineCubeImages: bad30001.tga is 4x4; every side must be square and of one size"},
		{6, 8, 32, "combineCubeImages: bad60001.tga is 8x32; every side must be square and of one size"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.digit);
		// All six files are written again for every row, so the side spoiled by the previous row
		// is back to 8x8.
		for (int digit = 1; digit <= 6; digit++) {
			const int w = digit == row.digit ? row.width : 8;
			const int h = digit == row.digit ? row.height : 8;
			Put("bad" + std::to_string(digit) + "0001.tga", Tga(w, h, Pattern(w, h, 255)));
		}
		Run(R_CombineCubeImages_f, "combineCubeImages bad");
		EXPECT_NE(Common().WarningLines().find(row.warning), std::string::npos) << Common().WarningLines();
		EXPECT_FALSE(std::filesystem::exists(PathOf("badCM0001.tga")));
		EXPECT_FALSE(Common().refreshOnPrint);
	}
}

TEST_F(ImageCommandsTest, TestLayeredImagesSkipsWhatTheRendererCannotHold) {
	ImageTools_SetCompressionCaps({false, false, false});
	const std::string out = Run(R_TestLayeredImages_f, "testLayeredImages");
	EXPECT_NE(out.find("testLayeredImages: volume DXT1 8x8x4, 2 levels: skipped, this renderer samples no S3TC\n"),
	          std::string::npos)
		<< out;
	EXPECT_NE(out.find("testLayeredImages: array DXT1 8x8, 3 layers, 2 levels: skipped, this renderer samples no "
	                   "S3TC\n"),
	          std::string::npos);
	EXPECT_NE(out.find("testLayeredImages: array RGBA8 8x8, 5 layers, 4 levels: 4 of 4 levels identical bit for bit, "
	                   "passed\n"),
	          std::string::npos)
		<< out;
	// Skipped cases are left out of the total: two of seven are skipped here, leaving 5, and one
	// is skipped in the second run, leaving 6. The pattern fixes how many cases ran, not how many
	// of them passed.
	EXPECT_TRUE(std::regex_search(out, std::regex("\ntestLayeredImages: [0-5] of 5 cases passed(, FAILED)?\n$")));
	// Seven scratch names at most, each left without a texture.
	for (int k = 0; k < 7; k++) {
		const kaImage *image = registry.GetImage(("_testLayeredImage" + std::to_string(k)).c_str());
		EXPECT_TRUE(image == nullptr || !image->IsLoaded()) << k;
	}
	ImageTools_SetCompressionCaps({true, false, false});
	const std::string withDxt = Run(R_TestLayeredImages_f, "testLayeredImages");
	EXPECT_NE(withDxt.find("testLayeredImages: volume DXT1 8x8x4, 2 levels: skipped, this renderer holds no such "
	                       "volume\n"),
	          std::string::npos)
		<< withDxt;
	EXPECT_TRUE(std::regex_search(withDxt, std::regex("testLayeredImages: [0-6] of 6 cases passed")));
}

TEST_F(ImageCommandsTest, PrintMemInfoWritesEveryImageLargestFirstUnderTheSavePath) {
	// Registered as small, large, mid, so the largest-first order of the report cannot come from
	// the order of registration.
	Load("textures/small", 4);
	Load("textures/large", 64);
	Load("textures/mid", 16);
	// Never loaded, yet the report must still give it a line, with 0 bytes and in last place.
	registry.ImageHandleDeferred("textures/none", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	MemInfo_t info;
	info.filebase = "report";
	tr.PrintMemInfo(&info); // the render system's report forwards to the registry
	const std::string text = ReadSaved("report_images.txt");
	const int64_t large = registry.GetImage("textures/large")->StorageSize();
	const int64_t mid = registry.GetImage("textures/mid")->StorageSize();
	const int64_t small = registry.GetImage("textures/small")->StorageSize();
	char expected[512];
	snprintf(expected, sizeof(expected), "%14lld %3i %s\n%14lld %3i %s\n%14lld %3i %s\n%14lld %3i %s\n\nTotal image bytes "
	         "allocated: %lld\n",
	         static_cast<long long>(large), 0, "textures/large", static_cast<long long>(mid), 0, "textures/mid",
	         static_cast<long long>(small), 0, "textures/small", 0LL, 0, "textures/none",
	         static_cast<long long>(large + mid + small));
	EXPECT_EQ(text, expected);
	EXPECT_EQ(info.imageAssetsTotal, large + mid + small);

	// A total past 32 bits is stored capped and written whole; a name that climbs out writes nothing.
	kaImage *huge = registry.GetImage("textures/large");
	// Only the recorded dimensions change; no such texture is created. One level of 65536 x 65536
	// texels at 4 bytes each is 17179869184 bytes, far beyond the 2147483647 that imageAssetsTotal
	// is capped to.
	huge->opts.width = 65536;
	huge->opts.height = 65536;
	huge->opts.numLevels = 1;
	registry.PrintMemInfo(&info);
	EXPECT_EQ(info.imageAssetsTotal, 2147483647);
	EXPECT_NE(ReadSaved("report_images.txt").find("   17179869184   0 textures/large\n"), std::string::npos);
	// Two steps up from save/base would land in the test's root folder and one step in save, so
	// both places are checked for a stray file.
	info.filebase = "../../escaped";
	registry.PrintMemInfo(&info);
	EXPECT_FALSE(std::filesystem::exists(root + "/escaped_images.txt"));
	EXPECT_FALSE(std::filesystem::exists(root + "/save/escaped_images.txt"));
	// The loaded dimensions are put back before TearDown purges the image.
	huge->opts.width = 64;
	huge->opts.height = 64;
}

// Images whose content came from the generated cache load again from their sources, and loading
// backgrounds are evicted.
TEST_F(ImageCommandsTest, APureContentChangeReloadsCachedImagesFromTheirSources) {
	MemoryGeneratedCache cache;
	files.memoryCache = &cache;
	cvarSystem->SetCVarBool("image_writeGeneratedImages", true);
	Put("textures/cached.tga", Tga(8, 8, Pattern(8, 8, 255)));
	// A separate image outside the registry. Loading it from the source fills the cache, so that
	// the registry's own load of the same name is then served from there.
	kaImage warm("textures/cached");
	warm.ActuallyLoadImage();
	// Not through Load: writing the source again would move its time stamp past the cached entry's
	// whenever a second boundary falls in between.
	kaImage *cached = registry.ImageFromFile("textures/cached", TF_DEFAULT, TR_REPEAT, TD_DEFAULT);
	ASSERT_TRUE(cached->loadedFromGeneratedCache);
	kaImage *plain = Load("textures/plain", 8);
	ASSERT_FALSE(plain->loadedFromGeneratedCache);
	kaImage *background = Load("guis/assets/generated/loadscreens/map1", 8);
	ASSERT_TRUE(background->IsLoaded());
	const uint64_t plainGeneration = plain->storageGeneration;

	// With reads off, the cache cannot answer the reload, so the image has to come from its TGA
	// and loses its loadedFromGeneratedCache mark.
	cache.readsEnabled = false;
	Common().Clear();
	EXPECT_TRUE(registry.ReloadGeneratedCacheImages());
	EXPECT_EQ(Common().Output(), "Reloaded 1 cached image from pure content; evicted 1 loading background\n");
	EXPECT_FALSE(cached->loadedFromGeneratedCache);
	EXPECT_TRUE(cached->IsLoaded());
	EXPECT_FALSE(background->IsLoaded());
	EXPECT_EQ(plain->storageGeneration, plainGeneration);

	// The second call finds no image still marked as cached and the background already evicted, so
	// it reports 0 and leaves out the eviction part.
	Common().Clear();
	EXPECT_TRUE(registry.ReloadGeneratedCacheImages());
	EXPECT_EQ(Common().Output(), "Reloaded 0 cached images from pure content\n");
	cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
	// The cache is a local of this test, so the pointer must be cleared before the body returns
	// and the cache is destroyed.
	files.memoryCache = nullptr;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
