// The expanded loading background: image paths, the pixel helpers, the composition on pictures
// Pillow writes into a scratch game folder, its upload, its release and its restore.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/session/loading/SessionLoadingBackground.h"
#include "platform/SDLWindow.h"
#include "renderer/materials/Image.h"
#include "support/DeclFixture.h"
#include "support/FakeRenderSystem.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Writes TGA pictures: each argument is "path|width|height|r,g,b", optionally followed by "|edges",
// which paints the outermost columns and rows in colours of their own.
const char *const pictureScript = R"(
import os, sys
from PIL import Image, ImageDraw
for spec in sys.argv[1:]:
    parts = spec.split('|')
    path, w, h = parts[0], int(parts[1]), int(parts[2])
    colour = tuple(int(c) for c in parts[3].split(',')) + (255,)
    img = Image.new('RGBA', (w, h), colour)
    if len(parts) > 4:
        d = ImageDraw.Draw(img)
        d.line([(0, 0), (0, h - 1)], fill=(250, 20, 30, 255))
        d.line([(w - 1, 0), (w - 1, h - 1)], fill=(20, 250, 30, 255))
        d.line([(1, 0), (w - 2, 0)], fill=(30, 20, 250, 255))
        d.line([(1, h - 1), (w - 2, h - 1)], fill=(250, 250, 30, 128))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path)
)";

// Pixels are four bytes each, in rows without padding, so a filled picture holds width * height *
// 4 bytes. A default one is 0x0 with no bytes, which is what Load leaves when no pixels come back.
struct picture_t {
	std::vector<uint8_t> pixels;
	int width = 0;
	int height = 0;

	// Does no bounds check, so callers must stay inside the picture. In a picture 4 wide, pixel
	// (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The cast makes the whole product size_t.
	const uint8_t *At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Has the same form as Pixel's result and as an upload's raw bytes. Comparing it with a whole
// upload therefore checks the size too: only a 1x1 image has exactly these four bytes.
std::vector<uint8_t> Rgba(int r, int g, int b, int a = 255) {
	return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
}

// Swaps the global renderer for a recording fake, so a test can compose a background and then
// inspect what was uploaded, in which order and under which name.
class LoadingBackgroundTest : public DeclFixture {
protected:
	// The globals are saved before they are replaced, so TearDown can put them back. The material
	// file is written before the declaration manager starts. It declares just the three canvas
	// sizes that compositions here may succeed with; a test of the missing material relies on
	// 960x480 not being among them.
	void SetUp() override {
		DeclFixture::SetUp();
		savedWindow = sdlWindowState;
		savedRenderSystem = renderSystem;
		renderSystem = &render;
		render.openGLRunning = true;
		render.config = DesktopGlConfig();
		Put("materials/loading.mtr", "_expandedLoadingBackground_853x480 { }\n"
		                             "_expandedLoadingBackground_640x512 { }\n"
		                             "_expandedLoadingBackground_426x240 { }\n");
		declManagerLocal.Init();
		Common().developer = true;
		Common().Clear();
	}
	// The background is released while the fake renderer is still installed, because the
	// background was uploaded through it and it dies with the fixture. Only then does the earlier
	// renderer return.
	void TearDown() override {
		Session_ReleaseLoadingBackground(false);
		renderSystem = savedRenderSystem;
		sdlWindowState = savedWindow;
		DeclFixture::TearDown();
	}

	// A safe area of 0x0 stands for none, and the canvas then follows the window's shape. When one
	// is given, its shape decides: 1024x768 inside 1920x1080 counts as 4:3.
	void Window(int width, int height, int safeWidth = 0, int safeHeight = 0) {
		engineWindowState.windowWidth = width;
		engineWindowState.windowHeight = height;
		engineWindowState.safeAreaWidth = safeWidth;
		engineWindowState.safeAreaHeight = safeHeight;
	}

	void Pictures(const std::vector<std::string> &specs) {
		std::vector<std::string> args;
		for (const std::string &spec : specs) {
			// The path is the first field of a spec, so prefixing the whole string with the
			// scratch folder changes the path alone and leaves the size and colours as they were.
			args.push_back(PathOf(spec));
		}
		// A fatal assertion in a helper leaves only the helper. The calling test runs on, but is
		// already marked as failed.
		ASSERT_EQ(RunPython(pictureScript, args).status, 0);
	}

	// Reads a picture through the engine's own loader, so expected pixels have passed through the
	// same decoding as the ones the composition uses.
	picture_t Load(const char *name) {
		picture_t out;
		uint8_t *pixels = nullptr;
		R_LoadImage(name, &pixels, &out.width, &out.height, nullptr, false);
		if (pixels != nullptr) {
			// The loader's buffer belongs to the caller. It is copied into the vector and then
			// given back with R_StaticFree, so no test has to free it.
			out.pixels.assign(pixels, pixels + static_cast<size_t>(out.width) * out.height * 4);
			R_StaticFree(pixels);
		}
		return out;
	}

	// The one upload of a composition, as a picture.
	picture_t Uploaded(const std::string &name) {
		picture_t out;
		// Blanking an image is also recorded as an upload under that image's name. Tests that
		// compose repeatedly clear the list first, or the count would exceed one and the last
		// match would be returned.
		int found = 0;
		for (const FakeRenderSystem::imageUpload_t &u : render.imageUploads) {
			if (u.name == name) {
				out.pixels = u.pixels;
				out.width = u.width;
				out.height = u.height;
				found++;
			}
		}
		EXPECT_EQ(found, 1) << name;
		return out;
	}

	// Returns a copy, which lets gtest compare two pixels by value and print their four bytes when
	// they differ.
	static std::vector<uint8_t> Pixel(const picture_t &p, int x, int y) {
		const uint8_t *at = p.At(x, y);
		return {at[0], at[1], at[2], at[3]};
	}

	FakeRenderSystem render;
	sdlWindowState_t savedWindow;
	kaRenderSystem *savedRenderSystem = nullptr;
};

// Checks the lookup by name and the lookup of a sibling picture, both of which must leave the
// output string alone when they find nothing.
TEST_F(LoadingBackgroundTest, ImagePathsTryTheNameThenEachExtension) {
	// The files hold a single letter and are no pictures, so resolving has to work from the file
	// names without decoding anything.
	for (const char *file : {"shots/a.tga", "shots/b.jpg", "shots/c.dds", "shots/c.jpg", "shots/d.png",
	                         "shots/a_left.jpg", "shots/a_right.tga", "shots/e_top.dds"}) {
		Put(file, "x");
	}
	struct Case {
		const char *name;
		const char *resolved; // null: none
	};
	// A name whose file is absent has its extension replaced: b.tga ends at b.jpg. A bare
	// "shots/d" finds nothing although d.png exists, because png is not among the extensions
	// tried. Backslashes come back as slashes, and a path that climbs out with ".." is refused.
	const Case cases[] = {
	    {"shots/a", "shots/a.tga"},
	    {"shots/a.tga", "shots/a.tga"},
	    {"shots\\a.tga", "shots/a.tga"},
	    {"shots/b.tga", "shots/b.jpg"},
	    {"shots/c", "shots/c.dds"}, // dds comes before jpg
	    {"shots/c.jpg", "shots/c.jpg"},
	    {"shots/d.png", "shots/d.png"}, // the name itself counts, whatever its extension
	    {"shots/d", nullptr},
	    {"shots/missing", nullptr},
	    {"", nullptr},
	    {"../shots/a", nullptr},
	};
	for (const Case &c : cases) {
		// The marker text shows whether a failed lookup wrote to the output, which an empty string
		// could not show.
		kaStr out = "untouched";
		EXPECT_EQ(Session_ResolveImageFilePath(c.name, out), c.resolved != nullptr) << c.name;
		EXPECT_STREQ(out.c_str(), c.resolved != nullptr ? c.resolved : "untouched") << c.name;
	}
	kaStr none;
	EXPECT_FALSE(Session_ResolveImageFilePath(nullptr, none));

	// The suffix goes between the name and the extension, and the sibling's extension is looked up
	// afresh: a.tga with "_left" finds a_left.jpg. An empty suffix is refused even though a.tga
	// itself exists.
	const Case siblings[] = {
	    {"_left", "shots/a_left.jpg"}, {"_right", "shots/a_right.tga"}, {"_top", nullptr}, {"", nullptr}};
	for (const Case &c : siblings) {
		kaStr out = "untouched";
		EXPECT_EQ(Session_ResolveSiblingImageFilePath("shots/a.tga", c.name, out), c.resolved != nullptr) << c.name;
		EXPECT_STREQ(out.c_str(), c.resolved != nullptr ? c.resolved : "untouched") << c.name;
	}
	kaStr out;
	// There is no e.jpg. The source name only supplies the stem, so the sibling is found without
	// it.
	EXPECT_TRUE(Session_ResolveSiblingImageFilePath("shots/e.jpg", "_top", out));
	EXPECT_STREQ(out.c_str(), "shots/e_top.dds");
	EXPECT_FALSE(Session_ResolveSiblingImageFilePath("", "_top", out));
}

// Runs the same lookup with the file system's case setting off and on, and in both cases the
// resolved name must load as the 8x6 picture.
TEST_F(LoadingBackgroundTest, AnUpperCaseExtensionResolvesToTheLowerCaseFile) {
	Pictures({"shots/upper.tga|8|6|10,20,30"});
	// Opened as spelt, as a host without case folding does, only the lower-case retry finds it.
	const bool folding = kaFileSystemLocal::fs_caseSensitiveOS.GetBool();
	for (const bool fold : {false, true}) {
		kaFileSystemLocal::fs_caseSensitiveOS.SetBool(fold);
		kaStr out;
		EXPECT_TRUE(Session_ResolveImageFilePath("shots/upper.TGA", out)) << fold;
		// With the setting on, the spelling of the result is left open. What counts there is that
		// the name can be loaded.
		if (!fold) {
			EXPECT_STREQ(out.c_str(), "shots/upper.tga");
		}
		const picture_t loaded = Load(out.c_str());
		EXPECT_EQ(loaded.width, 8) << fold;
		EXPECT_EQ(loaded.height, 6) << fold;
	}
	// The setting is shared with other tests. The loop uses only non-fatal checks, so this line is
	// reached even when one of them fails.
	kaFileSystemLocal::fs_caseSensitiveOS.SetBool(folding);
}

// A blit is all or nothing: a source that does not fit entirely is dropped, not clipped.
TEST_F(LoadingBackgroundTest, ABlitThatWouldOverhangCopiesNothing) {
	struct Case {
		const char *what;
		int x, y, srcWidth, srcHeight;
		bool copies;
	};
	// The target is 4x3. A 3x2 source at (1, 1) ends exactly at column 4 and row 3 and fits; moved
	// by one in either direction it would end at 5 or 4 and must write nothing.
	const Case cases[] = {
	    {"fits exactly", 1, 1, 3, 2, true},     {"one pixel right", 2, 1, 3, 2, false},
	    {"one pixel down", 1, 2, 3, 2, false},  {"negative x", -1, 0, 2, 2, false},
	    {"negative y", 0, -1, 2, 2, false},     {"empty source", 0, 0, 0, 2, false},
	    {"huge x", 2147483647, 0, 2, 1, false}, // must not wrap when added
	};
	const int dstWidth = 4;
	const int dstHeight = 3;
	for (const Case &c : cases) {
		std::vector<uint8_t> dst(dstWidth * dstHeight * 4, 0);
		// The buffer holds at least one pixel, so the empty source still passes a usable pointer
		// and is refused for its size alone.
		const std::vector<uint8_t> src(std::max(c.srcWidth * c.srcHeight, 1) * 4, 0xAB);
		Session_BlitRGBA(dst.data(), dstWidth, dstHeight, c.x, c.y, src.data(), c.srcWidth, c.srcHeight);
		int written = 0;
		for (int y = 0; y < dstHeight; y++) {
			for (int x = 0; x < dstWidth; x++) {
				// The sum is taken in 64 bits because the test itself adds 2 to 2147483647 in the
				// last case.
				const bool inside = x >= c.x && x < int64_t{c.x} + c.srcWidth && y >= c.y && y < c.y + c.srcHeight;
				const bool set = dst[(y * dstWidth + x) * 4] == 0xAB;
				written += set ? 1 : 0;
				EXPECT_EQ(set, c.copies && inside) << c.what << " at " << x << "," << y;
			}
		}
		// Counting the written pixels confirms that the whole source arrived, not just that
		// nothing landed outside its rectangle.
		EXPECT_EQ(written, c.copies ? c.srcWidth * c.srcHeight : 0) << c.what;
	}
	std::vector<uint8_t> dst(16, 0);
	// Null on either side must simply return. There is nothing to compare, so reaching the end is
	// the check.
	Session_BlitRGBA(dst.data(), 2, 2, 0, 0, nullptr, 1, 1);
	Session_BlitRGBA(nullptr, 2, 2, 0, 0, dst.data(), 1, 1);
}

TEST_F(LoadingBackgroundTest, RegionsAndReplicationClampToTheBuffer) {
	// A 3x2 picture whose pixels are numbered 0..5 in every channel.
	std::vector<uint8_t> src;
	for (int i = 0; i < 6; i++) {
		src.insert(src.end(), 4, static_cast<uint8_t>(i));
	}
	struct Case {
		int x, y, width, height, outWidth, outHeight;
		std::vector<int> expected; // pixel numbers
	};
	// Pixel (x, y) has the number y * 3 + x. The region at (1, 0) sized 2x2 covers columns 1 and 2
	// of both rows, hence 1, 2, 4, 5. The corner (7, 7) is pulled back to (2, 1), which is pixel
	// 5.
	const Case cases[] = {
	    {1, 0, 2, 2, 2, 2, {1, 2, 4, 5}},
	    {2, 1, 9, 9, 1, 1, {5}},     // cut at the picture's edge
	    {7, 7, 0, -3, 1, 1, {5}},    // corner clamped, sizes of 1
	    {0, 1, 3, 1, 3, 1, {3, 4, 5}},
	    {0, 0, 1, 1, 2, 2, {0, 0, 0, 0}}, // resampled up
	};
	for (const Case &c : cases) {
		uint8_t *region = Session_CreateResampledImageRegion(src.data(), 3, 2, c.x, c.y, c.width, c.height, c.outWidth,
		                                                     c.outHeight);
		ASSERT_NE(region, nullptr);
		std::vector<int> got;
		for (int i = 0; i < c.outWidth * c.outHeight; i++) {
			got.push_back(region[i * 4]);
		}
		EXPECT_EQ(got, c.expected) << c.x << "," << c.y << " " << c.width << "x" << c.height;
		// Each region is a new allocation that the caller has to free.
		R_StaticFree(region);
	}
	// An output without width, like a missing source, yields null and so leaves nothing to free.
	EXPECT_EQ(Session_CreateResampledImageRegion(src.data(), 3, 2, 0, 0, 1, 1, 0, 1), nullptr);
	EXPECT_EQ(Session_CreateResampledImageRegion(nullptr, 3, 2, 0, 0, 1, 1, 1, 1), nullptr);

	// Rows and columns: destinations clamped at both ends, sources clamped into the buffer.
	auto Numbered = [] {
		std::vector<uint8_t> b;
		for (int i = 0; i < 12; i++) {
			b.insert(b.end(), 4, static_cast<uint8_t>(i));
		}
		return b;
	};
	auto Numbers = [](const std::vector<uint8_t> &b) {
		std::vector<int> n;
		for (size_t i = 0; i < b.size(); i += 4) {
			n.push_back(b[i]);
		}
		return n;
	};
	std::vector<uint8_t> buffer = Numbered(); // 4 wide, 3 high
	// Source row 9 becomes row 2, the last one. The target row -2 becomes 0 and the count of 2 is
	// kept, so rows 0 and 1 receive 8, 9, 10 in their first three columns while column 3 keeps its
	// values.
	Session_ReplicateRowIntoRect(buffer.data(), 4, 3, 9, -2, 3, 2);
	EXPECT_EQ(Numbers(buffer), (std::vector<int>{8, 9, 10, 3, 8, 9, 10, 7, 8, 9, 10, 11}));
	buffer = Numbered();
	// Copies row 0 down from row 2 on. The width 99 is cut to 4, and of the 5 rows only one is
	// left in the buffer.
	Session_ReplicateRowIntoRect(buffer.data(), 4, 3, 0, 2, 99, 5);
	EXPECT_EQ(Numbers(buffer), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}));
	buffer = Numbered();
	// Column -4 becomes column 0. From column 2, the width 9 shrinks to 2, so the first two rows
	// repeat their own leftmost pixel at the right and row 2 stays untouched.
	Session_ReplicateColumnIntoRect(buffer.data(), 4, 3, -4, 2, 9, 2);
	EXPECT_EQ(Numbers(buffer), (std::vector<int>{0, 1, 0, 0, 4, 5, 4, 4, 8, 9, 10, 11}));
	buffer = Numbered();
	// The target column -1 becomes 0 and the height 9 becomes 3, so column 0 takes the value of
	// column 3 in each row.
	Session_ReplicateColumnIntoRect(buffer.data(), 4, 3, 3, -1, 1, 9);
	EXPECT_EQ(Numbers(buffer), (std::vector<int>{3, 1, 2, 3, 7, 5, 6, 7, 11, 9, 10, 11}));
	buffer = Numbered();
	// A width of zero, a height of zero and a missing buffer each leave everything as it was.
	Session_ReplicateColumnIntoRect(buffer.data(), 4, 3, 0, 1, 0, 3);
	Session_ReplicateRowIntoRect(buffer.data(), 4, 3, 0, 1, 4, 0);
	Session_ReplicateRowIntoRect(nullptr, 4, 3, 0, 1, 4, 1);
	EXPECT_EQ(buffer, Numbered());
}

// The worked examples: a 640x480 level shot with edges of their own, without side pictures, the
// pads repeating the box's outermost columns or rows.
TEST_F(LoadingBackgroundTest, PadsRepeatTheEdgesOfTheBox) {
	// The left and right columns and the top and bottom rows differ in colour, so a pad that
	// repeats the wrong edge shows up. The bottom line also has alpha 128, which makes a lost
	// alpha value visible.
	Pictures({"levelshots/site.tga|640|480|90,100,110|edges"});
	const picture_t source = Load("levelshots/site.tga");
	ASSERT_EQ(source.width, 640);
	struct Case {
		int windowWidth, windowHeight;
		int canvasWidth, canvasHeight, leftPad, topPad;
	};
	// The 640x480 box is kept and the canvas grows in one direction. For 1920x1080 the width is
	// 480 * 16 / 9 = 853.3, cut to 853; the spare 213 columns split into 106 and 107. For
	// 1280x1024 the height is 640 * 1024 / 1280 = 512, leaving 16 rows above and below.
	const Case cases[] = {
	    {1920, 1080, 853, 480, 106, 0}, // right pad 107
	    {1280, 1024, 640, 512, 0, 16},  // bottom pad 16
	};
	for (const Case &c : cases) {
		Window(c.windowWidth, c.windowHeight);
		render.imageUploads.clear();
		kaStr name;
		ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name)) << Common().Output();
		const std::string expectedName =
		    "_expandedLoadingBackground_" + std::to_string(c.canvasWidth) + "x" + std::to_string(c.canvasHeight);
		EXPECT_EQ(name.c_str(), expectedName);
		const picture_t canvas = Uploaded(expectedName);
		ASSERT_EQ(canvas.width, c.canvasWidth);
		ASSERT_EQ(canvas.height, c.canvasHeight);
		int wrong = 0;
		for (int y = 0; y < canvas.height; y++) {
			for (int x = 0; x < canvas.width; x++) {
				// Clamping maps pad pixels to the nearest edge of the box. Canvas column 0 gives
				// -106 and reads source column 0; column 852 gives 746 and reads column 639.
				const int sx = std::clamp(x - c.leftPad, 0, source.width - 1);
				const int sy = std::clamp(y - c.topPad, 0, source.height - 1);
				// The counter rises only on a mismatch, because && skips it otherwise. The first
				// five are reported one by one and the rest only add to the total.
				if (Pixel(canvas, x, y) != Pixel(source, sx, sy) && wrong++ < 5) {
					ADD_FAILURE() << c.windowWidth << "x" << c.windowHeight << " pixel " << x << "," << y;
				}
			}
		}
		EXPECT_EQ(wrong, 0);
		EXPECT_EQ(Session_LoadingBackground().name.c_str(), expectedName);
		EXPECT_NE(Common().Output().find("composed in memory from 'levelshots/site.tga'"), std::string::npos);
	}
}

TEST_F(LoadingBackgroundTest, SidePicturesFillThePads) {
	// The side pictures deliberately do not match their pads: the left one is 200 wide for a pad
	// of 106, and the right one is 100x300 for 107x480. They must be fitted, and a flat colour
	// keeps the expected value independent of how.
	Pictures({"levelshots/site.tga|640|480|90,100,110", "levelshots/site_left.tga|200|480|0,200,0",
	          "levelshots/site_right.tga|100|300|200,0,0", "levelshots/site_top.tga|640|50|0,0,200",
	          "levelshots/site_bottom.tga|320|40|200,200,0"});
	struct Case {
		int windowWidth, windowHeight;
		const char *name;
		// Pixels that must hold a colour: x, y and the colour.
		std::vector<std::pair<std::pair<int, int>, std::vector<uint8_t>>> probes;
	};
	// The probes sit on both sides of each seam. In the wide canvas the box covers columns 106 to
	// 745, since 106 + 640 = 746. In the tall one it covers rows 16 to 495, since 16 + 480 = 496.
	const Case cases[] = {
	    {1920, 1080, "_expandedLoadingBackground_853x480",
	     {{{0, 0}, Rgba(0, 200, 0)},
	      {{105, 479}, Rgba(0, 200, 0)},
	      {{106, 0}, Rgba(90, 100, 110)},
	      {{745, 240}, Rgba(90, 100, 110)},
	      {{746, 0}, Rgba(200, 0, 0)},
	      {{852, 479}, Rgba(200, 0, 0)}}},
	    {1280, 1024, "_expandedLoadingBackground_640x512",
	     {{{0, 0}, Rgba(0, 0, 200)},
	      {{639, 15}, Rgba(0, 0, 200)},
	      {{0, 16}, Rgba(90, 100, 110)},
	      {{639, 495}, Rgba(90, 100, 110)},
	      {{0, 496}, Rgba(200, 200, 0)},
	      {{639, 511}, Rgba(200, 200, 0)}}},
	};
	for (const Case &c : cases) {
		Window(c.windowWidth, c.windowHeight);
		render.imageUploads.clear();
		kaStr name;
		ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site.tga", name)) << Common().Output();
		EXPECT_STREQ(name.c_str(), c.name);
		const picture_t canvas = Uploaded(c.name);
		for (const auto &probe : c.probes) {
			EXPECT_EQ(Pixel(canvas, probe.first.first, probe.first.second), probe.second)
			    << c.name << " at " << probe.first.first << "," << probe.first.second;
		}
	}
}

TEST_F(LoadingBackgroundTest, NoExpansionReleasesTheEarlierBackground) {
	Pictures({"levelshots/site.tga|640|480|90,100,110"});
	struct Case {
		const char *what;
		int windowWidth, windowHeight, safeWidth, safeHeight;
		const char *background;
		bool running;
	};
	// A safe area overrides the window, both when its 4:3 shape needs no expansion and when it is
	// too flat to serve. The last row guards the arithmetic: 480 * 2147483647 does not fit in 32
	// bits, so the size must be judged before it is narrowed.
	const Case cases[] = {
	    {"a 4:3 window", 1024, 768, 0, 0, "levelshots/site", true},
	    {"a 4:3 safe area in a wide window", 1920, 1080, 1024, 768, "levelshots/site", true},
	    {"no window", 0, 0, 0, 0, "levelshots/site", true},
	    {"no device", 1920, 1080, 0, 0, "levelshots/site", false},
	    {"no picture", 1920, 1080, 0, 0, "levelshots/missing", true},
	    // The canvas of a sliver of a window would be hundreds of gigabytes.
	    {"a window one pixel wide", 1, 100000, 0, 0, "levelshots/site", true},
	    {"a safe area one pixel high", 1920, 1080, 100000, 1, "levelshots/site", true},
	    {"the largest shape there is", 2147483647, 1, 0, 0, "levelshots/site", true},
	};
	for (const Case &c : cases) {
		// Every case starts from a successful composition, so there is an earlier background to
		// give up. The lists are cleared afterwards to leave only what the refused call does.
		Window(1920, 1080);
		render.openGLRunning = true;
		kaStr name;
		ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name)) << c.what;
		render.imageUploads.clear();
		render.imageCreations.clear();

		Window(c.windowWidth, c.windowHeight, c.safeWidth, c.safeHeight);
		render.openGLRunning = c.running;
		name = "unchanged";
		EXPECT_FALSE(Session_ComposeExpandedLoadingBackground(c.background, name)) << c.what;
		EXPECT_STREQ(name.c_str(), "unchanged") << c.what;
		EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty()) << c.what;
		EXPECT_EQ(Session_LoadingBackground().pixels.Num(), 0) << c.what;
		// The old image is blanked: one opaque black pixel, and nothing else is uploaded.
		ASSERT_EQ(render.imageUploads.size(), 1u) << c.what;
		EXPECT_EQ(render.imageUploads[0].name, "_expandedLoadingBackground_853x480") << c.what;
		// Comparing against four bytes also proves that the blank image is a single pixel, which
		// no longer holds the canvas's memory.
		EXPECT_EQ(render.imageUploads[0].pixels, Rgba(0, 0, 0)) << c.what;
	}
	EXPECT_NE(Common().Output().find("too large for the window's shape"), std::string::npos);
}

TEST_F(LoadingBackgroundTest, LargeCanvasesAreHalved) {
	Pictures({"levelshots/site.tga|640|480|90,100,110"});
	struct Case {
		const char *what;
		int windowWidth, windowHeight, maxTextureSize;
		const char *name; // null: given up
	};
	// Halving drops the fraction: 853x480 becomes 426x240. A 320x180 window allows at most
	// 640x360, so 853 is too wide and one halving is enough; the same step brings it under a
	// texture size of 512. A limit of 0 means unknown and is ignored.
	const Case cases[] = {
	    {"within both limits", 1920, 1080, 16384, "_expandedLoadingBackground_853x480"},
	    {"twice a small window", 320, 180, 16384, "_expandedLoadingBackground_426x240"},
	    {"beyond the texture size", 1920, 1080, 512, "_expandedLoadingBackground_426x240"},
	    {"no texture limit known", 1920, 1080, 0, "_expandedLoadingBackground_853x480"},
	    {"a texture size it never fits", 1920, 1080, 1, nullptr},
	};
	for (const Case &c : cases) {
		Window(c.windowWidth, c.windowHeight);
		render.config.maxTextureSize = c.maxTextureSize;
		render.imageUploads.clear();
		Common().Clear();
		kaStr name;
		EXPECT_EQ(Session_ComposeExpandedLoadingBackground("levelshots/site", name), c.name != nullptr) << c.what;
		if (c.name != nullptr) {
			EXPECT_STREQ(name.c_str(), c.name) << c.what;
			const picture_t canvas = Uploaded(c.name);
			// With a flat picture and no side pictures the pads have the same colour, so the last
			// pixel shows that the smaller canvas was filled to its far corner.
			EXPECT_EQ(Pixel(canvas, canvas.width - 1, canvas.height - 1), Rgba(90, 100, 110)) << c.what;
		} else {
			// Only the earlier background's blanking.
			for (const FakeRenderSystem::imageUpload_t &u : render.imageUploads) {
				// The previous case left a background behind, so giving up may still blank it. An
				// upload of real canvas pixels would fail this comparison.
				EXPECT_EQ(u.pixels, Rgba(0, 0, 0)) << c.what << " " << u.name;
			}
			EXPECT_NE(Common().Output().find("Expanded loading background for 'levelshots/site' exceeds the texture "
			                                 "size; using the source levelshot\n"),
			          std::string::npos)
			    << Common().Output();
		}
	}
}

TEST_F(LoadingBackgroundTest, AFailedUploadOrAMissingMaterialFallsBack) {
	Pictures({"levelshots/site.tga|640|480|90,100,110"});
	Window(1920, 1080);
	kaStr name;

	// The fake refuses the upload, so the caller must get false and no background may stay
	// recorded as current.
	render.failImageUploads = true;
	EXPECT_FALSE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	EXPECT_TRUE(Common().Warned("Could not upload expanded loading background '_expandedLoadingBackground_853x480'; "
	                            "using the source levelshot"))
	    << Common().Output();
	EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty());

	// An image whose size the renderer will not take is a failed upload too.
	render.failImageUploads = false;
	render.pinnedImageWidth = 512;
	render.pinnedImageHeight = 512;
	EXPECT_FALSE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	// The list has not been cleared since the test began, so it covers both failed attempts: the
	// one entry is a black pixel and no canvas was recorded.
	ASSERT_EQ(render.imageUploads.size(), 1u);
	EXPECT_EQ(render.imageUploads[0].pixels, Rgba(0, 0, 0));
	EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty());
	// The size is unpinned again so that the next failure can come only from the missing material.
	render.pinnedImageWidth = 0;
	render.pinnedImageHeight = 0;

	// A 2:1 window makes a 960x480 canvas, for which no material is declared.
	Window(2000, 1000);
	Common().Clear();
	EXPECT_FALSE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	EXPECT_NE(Common().Output().find("Expanded loading background '_expandedLoadingBackground_960x480' has no usable "
	                                 "material; using the source levelshot\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty());
	ASSERT_FALSE(render.imageUploads.empty());
	// Only the last entry is examined. Whatever was uploaded under this name before, the image
	// must end as one black pixel.
	EXPECT_EQ(render.imageUploads.back().name, "_expandedLoadingBackground_960x480");
	EXPECT_EQ(render.imageUploads.back().pixels, Rgba(0, 0, 0));
}

TEST_F(LoadingBackgroundTest, ABackgroundOfAnotherSizeBlanksTheOldImage) {
	Pictures({"levelshots/site.tga|640|480|90,100,110"});
	kaStr name;
	Window(1920, 1080);
	ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	// The same size again overwrites the image without blanking it.
	render.imageUploads.clear();
	ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	// A single entry shows that the reused image was not blanked first, which would have added a
	// second one.
	ASSERT_EQ(render.imageUploads.size(), 1u);
	EXPECT_EQ(render.imageUploads[0].width, 853);

	render.imageUploads.clear();
	Window(1280, 1024);
	ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	// The order is part of the check: the old image is blanked before the new canvas is uploaded.
	ASSERT_EQ(render.imageUploads.size(), 2u);
	EXPECT_EQ(render.imageUploads[0].name, "_expandedLoadingBackground_853x480");
	EXPECT_EQ(render.imageUploads[0].pixels, Rgba(0, 0, 0));
	EXPECT_EQ(render.imageUploads[1].name, "_expandedLoadingBackground_640x512");
	EXPECT_EQ(render.imageUploads[1].width, 640);
	EXPECT_EQ(render.imageUploads[1].height, 512);
}

TEST_F(LoadingBackgroundTest, AVideoRestartUploadsTheBackgroundAgain) {
	Pictures({"levelshots/site.tga|640|480|90,100,110"});
	Window(1920, 1080);
	// The restart count at the time of the upload is stored with the background. A later
	// difference is what tells the restore that the renderer has lost the image.
	render.videoRestartCount = 3;
	kaStr name;
	ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	EXPECT_EQ(Session_LoadingBackground().uploadRestartCount, 3);

	render.imageUploads.clear();
	Session_RestoreLoadingBackgroundAfterVideoRestart();
	EXPECT_TRUE(render.imageUploads.empty()); // no restart yet

	render.videoRestartCount = 4;
	Common().Clear();
	Session_RestoreLoadingBackgroundAfterVideoRestart();
	ASSERT_EQ(render.imageUploads.size(), 1u);
	EXPECT_EQ(render.imageUploads[0].width, 853);
	// Storing the new count keeps a second restore after the same restart from uploading again.
	EXPECT_EQ(Session_LoadingBackground().uploadRestartCount, 4);
	EXPECT_NE(Common().Output().find("Expanded loading background '_expandedLoadingBackground_853x480' restored after "
	                                 "a video restart\n"),
	          std::string::npos);

	render.videoRestartCount = 5;
	render.failImageUploads = true;
	Session_RestoreLoadingBackgroundAfterVideoRestart();
	EXPECT_TRUE(Common().Warned(
	    "Could not restore expanded loading background '_expandedLoadingBackground_853x480' after a video restart"));
	// A failed restore drops the name and the pixels, so no later call can refer to an image the
	// renderer does not have.
	EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty());
	EXPECT_EQ(Session_LoadingBackground().pixels.Num(), 0);

	// Without a renderer nothing is restored and nothing breaks; shutdown forgets it quietly.
	render.failImageUploads = false;
	render.videoRestartCount = 3;
	ASSERT_TRUE(Session_ComposeExpandedLoadingBackground("levelshots/site", name));
	// The composition before this had to succeed, otherwise the two calls below would have no
	// background to handle without a renderer.
	renderSystem = nullptr;
	Session_RestoreLoadingBackgroundAfterVideoRestart();
	Session_ReleaseLoadingBackground(false);
	EXPECT_TRUE(Session_LoadingBackground().name.IsEmpty());
	// The fake is put back so that TearDown's release runs with a renderer again.
	renderSystem = &render;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
