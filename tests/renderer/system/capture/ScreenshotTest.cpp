// Screenshots without a device: the server's constant GL reads nothing, so the pictures are black,
// while a session that records its redraws shows the tiles and renders the capture asked for.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/Session.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/Screenshot.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullSession.h"
#include "support/RecordingImageStorage.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each redraw of the screen is one tile: its offset and the window size then.
class TileSession : public NullSession {
public:
	// x and y are the tile's position in the full picture. tr.viewportOffset holds that position
	// negated, so a tile at 1280, 720 is drawn with the offset -1280, -720.
	struct tile_t {
		int x, y, windowWidth, windowHeight, tiledWidth;
	};
	// The tile is recorded before the error is raised, so the failing redraw is counted too. After
	// the push the size is at least 1, which is why a failAt of 0 never matches.
	void UpdateScreen(bool) override {
		tiles.push_back({-tr.viewportOffset[0], -tr.viewportOffset[1], glConfig.windowWidth, glConfig.windowHeight,
		                 tr.tiledViewport[0]});
		// Once one redraw happens without the flag this stays false, so a single check after the
		// capture covers all of its tiles.
		takingDuringRedraw = takingDuringRedraw && tr.takingScreenshot;
		if (tiles.size() == failAt) {
			throw kaException("redraw failed");
		}
	}
	std::vector<tile_t> tiles;
	size_t failAt = 0; // the redraw that raises an error, counted from 1; 0 for none
	bool takingDuringRedraw = true;
};

class ScreenshotTest : public LocalFileSystemTest {
protected:
	ScreenshotTest() : LocalFileSystemTest("screenshot") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedSession = session;
		// The capture redraws through the global session, so this is what turns each redraw into a
		// recorded tile.
		session = &tiles;
		glConfig = glDeviceConfig_s{};
		Window(64, 48);
	}
	void TearDown() override {
		glConfig = glDeviceConfig_s{};
		session = savedSession;
		fileSystem = savedFileSystem;
		// One test switches the format to PNG, and the numbered captures elsewhere expect the
		// default again.
		r_screenshotFormat.SetInteger(0);
	}
	void Window(int w, int h) {
		glConfig.windowWidth = w;
		glConfig.windowHeight = h;
	}
	// Calls the command's function directly and returns only what this call said, with the
	// warnings placed after the printed lines whatever order they came in.
	std::string Run(const char *command) {
		kaCmdArgs args;
		args.TokenizeString(command, false);
		Common().Clear();
		R_ScreenShot_f(args);
		return Common().Output() + Common().WarningLines();
	}
	// The name of "Wrote screenshots/shotNNNNN.ext": the command's numbering lives for the run.
	static std::string WrittenName(const std::string &out) {
		const std::string prefix = "Wrote screenshots/shot";
		EXPECT_EQ(out.compare(0, prefix.size(), prefix), 0) << out;
		// The ten characters are five digits, a four-character extension and the newline.
		EXPECT_EQ(out.size(), prefix.size() + 10u) << out;
		// Drops the six characters of "Wrote " and the final newline. The expectations above do
		// not stop the function, so the size check keeps out.size() - 7 from wrapping on short
		// output.
		return out.size() > 7 ? out.substr(6, out.size() - 7) : "";
	}
	std::string Saved(const std::string &name) const { return save + "/base/" + name; }

	std::string save;
	TileSession tiles;
	kaFileSystem *savedFileSystem = nullptr;
	kaSession *savedSession = nullptr;
};

TEST_F(ScreenshotTest, ATwoByOneTgaIsTwentyFourBytesWithTheFormatsHeaderAndPillowReadsIt) {
	tr.TakeScreenshot(2, 1, "screenshots/tiny.tga", 1, nullptr);
	EXPECT_FALSE(r_screenshotCaptureFailed);
	EXPECT_FALSE(tr.takingScreenshot);
	EXPECT_TRUE(tiles.takingDuringRedraw);
	const std::string bytes = ReadFileBytes(Saved("screenshots/tiny.tga"));
	// 18 bytes of header and two pixels of three bytes. This one is fatal because the substr calls
	// below rely on the length.
	ASSERT_EQ(bytes.size(), 24u);
	// An image type of 2 means uncompressed true colour. The lengths are passed explicitly because
	// the strings contain zero bytes.
	EXPECT_EQ(bytes.substr(0, 3), std::string("\0\0\2", 3));
	// Bytes 12 to 17: width 2 and height 1, each low byte first, then octal 30 for 24 bits a pixel
	// and a zero descriptor.
	EXPECT_EQ(bytes.substr(12, 6), std::string("\2\0\1\0\30\0", 6));
	// A separate decoder reads the file, so the checks do not rest only on the header bytes
	// expected above.
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
	                      "print(im.format, im.mode, im.size, list(im.getdata()))\n",
	                      {Saved("screenshots/tiny.tga")})[0],
	          "TGA RGB (2, 1) [(0, 0, 0), (0, 0, 0)]");
}

TEST_F(ScreenshotTest, TilesStepByTheWindowColumnsOutsideAndTheWindowSizeComesBack) {
	Window(1280, 720);
	// Filled with 7, so the black found at both ends of the buffer must have been written by the
	// capture.
	std::vector<uint8_t> rgb(3000 * 1000 * 3, 7);
	ASSERT_TRUE(R_ReadTiledPixels(3000, 1000, rgb.data(), nullptr));
	// 3000 columns need three windows of 1280 and 1000 rows need two of 720. Each column is
	// finished before the next one starts.
	const int expected[][2] = {{0, 0}, {0, 720}, {1280, 0}, {1280, 720}, {2560, 0}, {2560, 720}};
	ASSERT_EQ(tiles.tiles.size(), 6u);
	for (size_t i = 0; i < 6; i++) {
		EXPECT_EQ(tiles.tiles[i].x, expected[i][0]) << i;
		EXPECT_EQ(tiles.tiles[i].y, expected[i][1]) << i;
		// Every tile is told the width of the whole picture, not that of its own part.
		EXPECT_EQ(tiles.tiles[i].tiledWidth, 3000);
	}
	EXPECT_EQ(glConfig.windowWidth, 1280);
	EXPECT_EQ(glConfig.windowHeight, 720);
	EXPECT_EQ(tr.tiledViewport[0], 0);
	EXPECT_EQ(tr.viewportOffset[0], 0);
	EXPECT_EQ(rgb[0], 0); // what the constant GL reads is black
	EXPECT_EQ(rgb.back(), 0);
}

TEST_F(ScreenshotTest, WithoutAWindowTheCaptureIsBlackAtOnce) {
	Window(0, 0);
	// Without arguments the command takes the window's size, which is refused here; the explicit
	// 64 x 64 below does not need a window.
	EXPECT_EQ(Run("screenshot"), "screenshot: bad dimensions 0 x 0\n");
	const std::string name = WrittenName(Run("screenshot 64 64"));
	// There is no window size to step by, so the session is never asked to redraw.
	EXPECT_TRUE(tiles.tiles.empty());
	const std::string bytes = ReadFileBytes(Saved(name));
	ASSERT_EQ(bytes.size(), 18u + 64u * 64u * 3u);
	// The search starts behind the 18-byte header, so finding nothing means that all the pixel
	// bytes are zero.
	EXPECT_EQ(bytes.find_first_not_of('\0', 18), std::string::npos);
}

TEST_F(ScreenshotTest, BlendsRenderOnceBelowTwoAndAtMostTwoHundredFiftySixTimes) {
	// With an 8 x 8 window an 8 x 8 capture is one tile, so the number of redraws equals the
	// number of blends. The 16 x 8 case has one blend but needs two tiles.
	Window(8, 8);
	struct Case {
		const char *command;
		size_t renders;
	};
	const Case cases[] = {{"screenshot 8 8 0", 1}, {"screenshot 8 8 1", 1}, {"screenshot 8 8 3", 3},
	                      {"screenshot 8 8 1000", 256}, {"screenshot 16 8", 2}};
	for (const Case &c : cases) {
		tiles.tiles.clear();
		EXPECT_NE(Run(c.command).find("Wrote screenshots/shot"), std::string::npos) << c.command;
		EXPECT_EQ(tiles.tiles.size(), c.renders) << c.command;
	}
	// Callers other than the command get the same bound, past which the 16-bit sums would wrap.
	tiles.tiles.clear();
	// 256 renders of a channel at 255 add up to 65280, which still fits in 16 bits.
	tr.TakeScreenshot(8, 8, "screenshots/many.tga", 1000, nullptr);
	EXPECT_EQ(tiles.tiles.size(), 256u);
	EXPECT_FALSE(r_jitter.GetBool());
}

// An error raised while a tile draws unwinds the capture: nothing of it is left for the next frame.
TEST_F(ScreenshotTest, AnErrorInATileLeavesNoTileFlagJitterScissorOrScratchMemoryBehind) {
	// At this window size the picture takes six tiles a blend, so the eighth redraw falls in the
	// second blend, when earlier results are already being held.
	Window(1280, 720);
	// Set to true first, so that finding it true after the error shows that the capture left it or
	// put it back.
	r_useScissor.SetBool(true);
	tiles.failAt = 8; // the second tile of the second blend
	// The hooks are plain function pointers, so their lambdas cannot capture a local and need a
	// static. A static outlives the test body, hence the reset on the next line.
	static int held = 0;
	held = 0;
	// Counts allocations up and frees down, so 0 after the error means that each block taken was
	// given back while unwinding.
	imageToolsAllocHooks_s hooks = {[](size_t) { held++; }, [](void *) { held--; }};
	ImageTools_SetStaticAllocHooks(&hooks);
	bool raised = false;
	try {
		tr.TakeScreenshot(3000, 1000, "screenshots/broken.tga", 4, nullptr);
	} catch (const kaException &) {
		raised = true;
	}
	// Comes before the ASSERT, which leaves the test when it fails and would then leave the hooks
	// installed.
	ImageTools_SetStaticAllocHooks(nullptr);
	ASSERT_TRUE(raised);
	EXPECT_EQ(tiles.tiles.size(), 8u);
	EXPECT_EQ(held, 0);
	EXPECT_FALSE(tr.takingScreenshot);
	EXPECT_FALSE(r_jitter.GetBool());
	EXPECT_TRUE(r_useScissor.GetBool());
	EXPECT_EQ(tr.tiledViewport[0], 0);
	EXPECT_EQ(tr.tiledViewport[1], 0);
	EXPECT_EQ(tr.viewportOffset[0], 0);
	EXPECT_EQ(tr.viewportOffset[1], 0);
	EXPECT_EQ(glConfig.windowWidth, 1280);
	EXPECT_FALSE(std::filesystem::exists(Saved("screenshots/broken.tga")));
}

TEST_F(ScreenshotTest, NumberingSkipsExistingFilesAndRefusesOnceEveryNumberIsTaken) {
	WriteFile(Saved("screenshots/shot00001.tga"), "x");
	WriteFile(Saved("screenshots/shot00002.tga"), "x");
	// last is both input and output: the search begins at the number after it, skips 1 and 2
	// because those files exist, and stores 3. The second call goes on from there to 4, although
	// no file 3 was written.
	int last = 0;
	kaStr name;
	ASSERT_TRUE(R_ScreenshotFilename(last, "screenshots/shot", name, ".tga"));
	EXPECT_STREQ(name.c_str(), "screenshots/shot00003.tga");
	EXPECT_EQ(last, 3);
	ASSERT_TRUE(R_ScreenshotFilename(last, "screenshots/shot", name, ".tga"));
	EXPECT_STREQ(name.c_str(), "screenshots/shot00004.tga");

	// At the limit the taken 99998 name is never handed out, and later searches find nothing.
	WriteFile(Saved("screenshots/shot99998.tga"), "x");
	// The search tries 99998, finds it taken and ends at 99999 with an empty name. From that value
	// the next call fails as well.
	last = 99997;
	EXPECT_FALSE(R_ScreenshotFilename(last, "screenshots/shot", name, ".tga"));
	EXPECT_STREQ(name.c_str(), "");
	EXPECT_EQ(last, 99999);
	// Given some text first, so that a failed search is seen to clear the name.
	name = "kept";
	EXPECT_FALSE(R_ScreenshotFilename(last, "screenshots/shot", name, ".tga"));
	EXPECT_STREQ(name.c_str(), "");
	EXPECT_EQ(cvarSystem->Find("fs_restrict")->GetBool(), false);

	r_screenshotFormat.SetInteger(1);
	const std::string png = WrittenName(Run("screenshot"));
	EXPECT_EQ(png.substr(png.size() - 4), ".png");
	// A PNG file starts with one non-text byte followed by the letters PNG, so the comparison
	// begins at byte 1.
	EXPECT_EQ(ReadFileBytes(Saved(png)).substr(1, 3), "PNG");
}

TEST_F(ScreenshotTest, CommandFormsAndTheirRefusals) {
	struct Case {
		const char *command;
		const char *output;
	};
	const char *usage = "usage: screenshot\n       screenshot <filename>\n       screenshot <width> <height>\n"
	                    "       screenshot <width> <height> <blends>\n";
	const char *useScreenshots = "screenshot image: use screenshots/<name>.tga or screenshots/<name>.png\n";
	// The words image and linear are matched in any case. Paths with "..", a colon, another folder
	// or another extension get the same hint, while a good path with an unknown image reaches the
	// message about the image.
	const Case cases[] = {
		{"screenshot 0 100", "screenshot: bad dimensions 0 x 100\n"},
		{"screenshot 16385 10", "screenshot: bad dimensions 16385 x 10\n"},
		{"screenshot 10 wide", usage},
		{"screenshot 1 2 3 4", usage},
		{"screenshot image _white", "usage: screenshot image <imageName> screenshots/<name>.tga|.png\n"},
		{"screenshot IMAGE _white screenshots/../x.tga", useScreenshots},
		{"screenshot image _white x.tga", useScreenshots},
		{"screenshot image _white screenshots/a:b.tga", useScreenshots},
		{"screenshot image _white screenshots/x.jpg", useScreenshots},
		{"screenshot image missing screenshots/x.tga", "screenshot image: image 'missing' is unavailable\n"},
		{"screenshot linear", "usage: screenshot linear screenshots/<name>.pfm\n"},
		{"screenshot Linear screenshots/x.pfm", "screenshot linear: no completed modern HDR scene\n"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Run(c.command), c.output) << c.command;
	}
	// No refusal may leave a trace: the folder is not even created, and the screen is not redrawn.
	EXPECT_FALSE(std::filesystem::exists(save + "/base/screenshots"));
	EXPECT_TRUE(tiles.tiles.empty());

	// The tokenizer keeps no backslash in a word, so that refusal is asked of the check itself.
	for (const char *name : {"screenshots\\x.tga", "screenshots/a\\..tga", "Screenshots/ok.PNG"}) {
		// Only the last name passes, so folder and extension are compared without regard to case.
		// The first two have a backslash, one in place of the folder's slash and one inside the
		// name.
		EXPECT_EQ(R_ScreenshotImageFileIsValid(name), std::string(name) == "Screenshots/ok.PNG") << name;
	}
	Common().Clear();
	// TakeScreenshot checks the size itself under its own message, which covers callers that do
	// not come through the command.
	tr.TakeScreenshot(16385, 4, "screenshots/big.tga", 1, nullptr);
	EXPECT_EQ(Common().Output(), "TakeScreenshot: bad dimensions 16385 x 4\n");
}

// A named capture goes only to its own folder with its own extension: anything else could replace
// the configuration, a save or a file the engine reads back.
TEST_F(ScreenshotTest, NamedCapturesOutsideTheirFolderAreRefusedAndLeaveTheFileAlone) {
	// file is the place the command's path resolves to, so for a path with ".." it names the file
	// that would have been overwritten.
	struct Case {
		const char *command;
		const char *file;
		const char *refusal;
	};
	const char *shot = "screenshot: use screenshots/<name>.tga or screenshots/<name>.png\n";
	const char *trace = "rendererBenchmarkCapture: use benchmarks/<name>.csv\n";
	// Some names are only half right: screenshots/../velMorConfig.cfg begins with the folder but
	// climbs out of it, and benchmarks/.csv has folder and extension but no name between them.
	const Case cases[] = {
		{"screenshot velMorConfig.cfg", "velMorConfig.cfg", shot},
		{"screenshot screenshots/../velMorConfig.cfg", "velMorConfig.cfg", shot},
		{"screenshot savegames/quick.save", "savegames/quick.save", shot},
		{"screenshot screenshots/autoexec.cfg", "screenshots/autoexec.cfg", shot},
		{"screenshot shot.tga", "shot.tga", shot},
		{"rendererBenchmarkCapture velMorConfig.cfg", "velMorConfig.cfg", trace},
		{"rendererBenchmarkCapture benchmarks/../velMorConfig.cfg", "velMorConfig.cfg", trace},
		{"rendererBenchmarkCapture benchmarks/run.cfg", "benchmarks/run.cfg", trace},
		{"rendererBenchmarkCapture savegames/quick.save", "savegames/quick.save", trace},
		{"rendererBenchmarkCapture trace.csv", "trace.csv", trace},
		{"rendererBenchmarkCapture benchmarks/.csv", "benchmarks/.csv", trace},
	};
	for (const Case &c : cases) {
		const std::string path = Saved(c.file);
		// The target exists with known text before the command runs, so truncating or replacing it
		// would show in the comparison below.
		WriteFile(path, "seta kept \"1\"\n");
		kaCmdArgs args;
		args.TokenizeString(c.command, false);
		Common().Clear();
		// rfind with position 0 can only match at the start, so this asks whether the command
		// begins with "screenshot".
		if (std::string(c.command).rfind("screenshot", 0) == 0) {
			R_ScreenShot_f(args);
		} else {
			R_RendererBenchmarkCapture_f(args);
		}
		EXPECT_EQ(Common().Output() + Common().WarningLines(), c.refusal) << c.command;
		EXPECT_EQ(ReadFileBytes(path), "seta kept \"1\"\n") << c.command;
	}
	EXPECT_TRUE(tiles.tiles.empty());
	// One good name for each command shows that the refusals above come from the names and not
	// from commands that always fail.
	for (const char *command : {"screenshot screenshots/named.tga", "rendererBenchmarkCapture benchmarks/run.csv"}) {
		kaCmdArgs args;
		args.TokenizeString(command, false);
		Common().Clear();
		std::string(command).rfind("screenshot", 0) == 0 ? R_ScreenShot_f(args) : R_RendererBenchmarkCapture_f(args);
	}
	EXPECT_TRUE(std::filesystem::exists(Saved("screenshots/named.tga")));
	EXPECT_TRUE(std::filesystem::exists(Saved("benchmarks/run.csv")));
}

TEST_F(ScreenshotTest, TheImageFormWritesALoadedImageAndADefaultedOneIsUnavailable) {
	// The fixture has no recording storage of its own, and the image form needs uploaded texels to
	// read back.
	ScopedRecordingImageStorage storage;
	kaImageOpts opts;
	opts.width = 2;
	opts.height = 1;
	kaImage *image = globalImages->ScratchImage("shotTestImage", &opts, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
	ASSERT_NE(image, nullptr);
	// An opaque red and a half-transparent green texel: swapped channels, swapped pixels or a
	// dropped alpha would each change the decoded list.
	const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128};
	image->UploadScratch(rgba.data(), 2, 1);
	// The command finds its image by name, so this first makes sure that the name leads to the
	// image just filled.
	ASSERT_EQ(globalImages->GetImage("shotTestImage"), image);
	EXPECT_EQ(Run("screenshot image shotTestImage screenshots/img.tga"),
	          "Wrote screenshots/img.tga (image shotTestImage, 2x1 RGBA8)\n");
	// Eight bytes of pixels, two texels of four bytes: the image form keeps alpha, unlike the
	// three-byte screen captures.
	EXPECT_EQ(ReadFileBytes(Saved("screenshots/img.tga")).size(), 18u + 8u);
	EXPECT_EQ(Run("screenshot image shotTestImage screenshots/img.png"),
	          "Wrote screenshots/img.png (image shotTestImage, 2x1 RGBA8)\n");
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
	                      "print(im.mode, list(im.getdata()))\n",
	                      {Saved("screenshots/img.png")})[0],
	          "RGBA [(255, 0, 0, 255), (0, 255, 0, 128)]");
	// The texels are still there, so the refusal comes from the flag alone.
	image->defaulted = true;
	EXPECT_EQ(Run("screenshot image shotTestImage screenshots/img.tga"),
	          "screenshot image: image 'shotTestImage' is unavailable\n");
	// Cleared again so that the last check fails for the missing texture and not for the flag.
	image->defaulted = false;
	// Without a texture (the server, or a purge) there is nothing to read back.
	image->PurgeImage();
	EXPECT_EQ(Run("screenshot image shotTestImage screenshots/img.tga").rfind("screenshot image: readback requires", 0),
	          0u);
}

TEST_F(ScreenshotTest, AnUnwritableFileWarnsAndPrintsNoWroteLineAndViewnoteGoesToTheCdPath) {
	// A directory with the file's name makes opening it for writing fail, while the name itself
	// still passes the command's check.
	std::filesystem::create_directories(Saved("screenshots/blocked.tga"));
	const std::string out = Run("screenshot screenshots/blocked.tga");
	EXPECT_NE(out.find("TakeScreenshot: could not write screenshots/blocked.tga"), std::string::npos) << out;
	EXPECT_EQ(out.find("Wrote"), std::string::npos);
	EXPECT_TRUE(r_screenshotCaptureFailed);

	const std::string cd = root + "/cd";
	std::filesystem::create_directories(cd);
	cvarSystem->Find("fs_cdpath")->SetString(cd.c_str());
	// The viewnote capture must land below fs_cdpath and not in the save directory; the next two
	// lines check both places.
	EXPECT_EQ(Run("screenshot screenshots/viewnote_1.tga"), "Wrote screenshots/viewnote_1.tga\n");
	EXPECT_TRUE(std::filesystem::exists(cd + "/base/screenshots/viewnote_1.tga"));
	EXPECT_FALSE(std::filesystem::exists(Saved("screenshots/viewnote_1.tga")));
	cvarSystem->Find("fs_cdpath")->SetString("");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
