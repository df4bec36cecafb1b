// Level shots without a device: a recording scene shows what each render was asked for (size,
// fields of view, projection shift and the capture flags), the files are read back by Pillow,
// libsquish and Python's struct, and the map declarations come from the real declaration manager.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndLevelShot.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"
#include "renderer/world/view/RenderView.h"
#include "support/DeclFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Records each render; for an open depth request it answers with a depth buffer whose left half
// is empty (cleared to 1) and whose right half lies at window depth 0.5.
class RecordingScene : public kaRenderWorldLocal {
public:
	// One entry per RenderScene call, copied at the moment of the call. The tests need the state
	// as it stood during each render, since the commands put the globals back before they return.
	struct render_t {
		renderView_s view;
		float extents[4]; // the front end's frustum on the plane at distance 1
		int width, height;
		bool shiftActive, hide, skipCulling;
	};
	void SetMapName(const char *name) { worldName = name; }
	// Overrides the world's real scene rendering, so nothing is drawn. The view alone does not
	// tell what would be seen, because projection shift and sub-view live in globals, so the
	// method asks the front end's own frustum code while those globals are still set.
	void RenderScene(const renderView_s *view, int) override {
		render_t r{};
		r.view = *view;
		{
			// The front end's extents for this request, scaled to the plane at distance 1.
			viewDef_s probe;
			probe.request = *view;
			// R_GetViewFrustumExtents works on tr.viewDef, so the probe is installed only for that
			// call. The old pointer has to come back before the block ends, because the probe is a
			// local and would leave tr.viewDef dangling.
			viewDef_s *saved = tr.viewDef;
			tr.viewDef = &probe;
			float zNear, xMin, xMax, yMin, yMax;
			R_GetViewFrustumExtents(zNear, xMin, xMax, yMin, yMax);
			tr.viewDef = saved;
			// Dividing by the near distance turns the extents into tangents, which can be compared
			// whatever near plane is in use. An unshifted 90 degree view gives -1 and 1.
			r.extents[0] = xMin / zNear;
			r.extents[1] = xMax / zNear;
			r.extents[2] = yMin / zNear;
			r.extents[3] = yMax / zNear;
		}
		// The pixel size comes from tr.tiledViewport and not from the view, whose width and height
		// stay at 640x480 for every level shot size.
		r.width = tr.tiledViewport[0];
		r.height = tr.tiledViewport[1];
		r.shiftActive = tr_levelshotProjectionShiftActive;
		r.hide = tr.hideViewOwnedEntities;
		r.skipCulling = tr.skipEntityCulling;
		renders.push_back(r);
		if (answerDepth) {
			viewDef_s def;
			def.request = *view;
			// The rectangle holds inclusive corners, hence the -1: a 64x32 render gives 0, 0, 63,
			// 31.
			def.viewportRect = {0, 0, static_cast<int16_t>(r.width - 1), static_cast<int16_t>(r.height - 1), 0.0f, 1.0f};
			viewDef_s *saved = tr.viewDef;
			tr.viewDef = &def;
			// Fills in the projection of the view definition that tr.viewDef points to. It must
			// run before the depth is stored, because turning window depth into distance needs
			// that projection.
			R_SetupProjection();
			tr.viewDef = saved;
			std::vector<float> depth(static_cast<size_t>(r.width) * r.height, 1.0f);
			for (int y = 0; y < r.height; y++) {
				// With a width of 64, columns 0 to 31 keep the cleared value and columns 32 to 63
				// get 0.5. The probe test reads on both sides of that edge.
				for (int x = r.width / 2; x < r.width; x++) {
					depth[static_cast<size_t>(y) * r.width + x] = 0.5f;
				}
			}
			RB_LevelShotStoreDepth(def, depth.data());
		}
	}
	std::vector<render_t> renders;
	// When set, every render hands over a depth buffer, even one that asked for none. The
	// oversized probe relies on this: it is offered depths and still must leave no depth file.
	bool answerDepth = false;
};

// Fixture that makes a recording scene and a hand-filled view the renderer's primary world and
// view, then runs the console commands against them. Tests change the view or the map name between
// commands to steer the result.
class LevelShotTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedDecls = declManager;
		declManager = &declManagerLocal;
	// Each declaration serves a naming case: "a" and "d" exist only with "_first", "b" exists with
	// and without it and has a backslash in its path, "c" has a variant for the filter "ctf", and
	// "e" has no picture at all.
	Put("def/arena.mapdef",
	    "mp/a_first { \"loadimage\" \"gfx/a_first.tga\" }\n"
	    "mp/b { \"loadimage\" \"gfx\\b.tga\" }\n"
	    "mp/b_first { \"loadimage\" \"gfx/b_first.tga\" }\n"
	    "mp/c { \"loadimage\" \"gfx/c.tga\" }\n"
	    "mp/c_ctf { \"loadimage\" \"gfx/c_ctf.tga\" }\n"
	    "mp/d_first { \"loadimage\" \"gfx/d_first.tga\" }\n"
	    "mp/e { \"name\" \"no picture\" }\n");
	Put("def/demo.mapdef", ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/def/demo.mapdef"));
	declManagerLocal.Init();
		// The folder the game module registers for map declarations.
		declManagerLocal.RegisterDeclFolder("def", ".mapdef", DECL_MAPDEF);
		glConfig = glDeviceConfig_s{};
		glConfig.windowWidth = 1280;
		glConfig.windowHeight = 720;
		primary.request.fovX = 90.0f;
		// Vertical angle that belongs to 90 degrees across a 16:9 window: tan(45) / (16/9) =
		// 0.5625, whose arctangent doubled is about 58.7 degrees. The two constants convert
		// degrees to radians and back.
		primary.request.fovY = 2.0f * std::atan(std::tan(45.0f * 0.017453292f) / (16.0f / 9.0f)) * 57.295776f;
		primary.request.origin.x = 10.0f;
		primary.request.origin.y = -20.0f;
		primary.request.origin.z = 30.5f;
		// This time is the 1234 that the pose files are expected to end with.
		primary.request.time = 1234;
		scene.SetMapName("maps/testmap.map");
		tr.primaryWorld = &scene;
		tr.primaryView = &primary;
		savedWorld = tr.primaryWorld;
		r_skipBackEnd.SetBool(true);
		// Both variables take part in choosing the base name and TearDown leaves them alone, so
		// they are cleared here to keep one test's map or filter out of the next.
		cvarSystem->SetCVarString("si_entityFilter", "");
		cvarSystem->SetCVarString("si_map", "");
		// The counter is global and outlives a test. Resetting it makes the numbered names start
		// over, which the expected "levelshot00002" depends on.
		lastLevelshotNumber = 0;
	}
	void TearDown() override {
		// The scene and the view are members of this fixture, so the renderer must let go of them
		// before they are destroyed.
		tr.primaryWorld = nullptr;
		tr.primaryView = nullptr;
		glConfig = glDeviceConfig_s{};
		r_levelshotSupersample.SetString("1");
		r_skipBackEnd.SetBool(false);
		// The global must stop pointing at the fixture's manager before the base class tears down.
		declManager = savedDecls;
		DeclFixture::TearDown();
	}
	// Runs one console command and returns what it printed, followed by its warnings. Because
	// warnings are appended last, their place in the result says nothing about when they were
	// raised. An empty result means the command was entirely silent.
	std::string Run(void (*command)(const kaCmdArgs &), const char *line) {
		kaCmdArgs args;
		args.TokenizeString(line, false);
		// Drops what earlier commands logged, so that a test can compare the whole result of this
		// one.
		Common().Clear();
		command(args);
		return Common().Output() + Common().WarningLines();
	}
	std::string Saved(const std::string &name) const { return save + "/base/" + name; }
	// Asks only for the name a level shot would take now, without rendering or writing anything.
	std::string BaseName() {
		kaStr base;
		R_NormalizeLevelShotBaseName(base);
		return base.c_str();
	}

	RecordingScene scene;
	viewDef_s primary;
	kaRenderWorldLocal *savedWorld = nullptr;
	kaDeclManager *savedDecls = nullptr;
};

TEST_F(LevelShotTest, FiveShiftedCapturesMakeFiveTilesWithTheirCameraLine) {
	const std::string out = Run(R_LevelShot_f, "levelshot");
	EXPECT_EQ(out, "Wrote gfx/guis/loadscreens/testmap(.tga/.dds) and _left/_right/_top/_bottom tiles from 683x512 "
	               "4:3 source captures\n");
	ASSERT_EQ(scene.renders.size(), 5u);
	// The captures are 4:3: the 16:9 primary view keeps its height and narrows.
	const float xMax = std::tan(scene.renders[0].view.fovX * 0.5f * 0.017453292f);
	// Tangents of the half angles are compared because the aspect ratio holds for them and not for
	// the angles: here 0.75 to 0.5625 is 4:3, while the angles are about 73.7 and 58.7 degrees.
	const float yMax = std::tan(scene.renders[0].view.fovY * 0.5f * 0.017453292f);
	EXPECT_NEAR(xMax / yMax, 4.0f / 3.0f, 1e-4f);
	EXPECT_NEAR(scene.renders[0].view.fovY, primary.request.fovY, 1e-4f);
	// Expected centres in units of half a view, in capture order: centre, left, right, top,
	// bottom. With xMax = 0.75 the left capture is centred at -1.5 and spans -2.25 to -0.75,
	// touching the centre capture's left edge at -0.75.
	const float centres[5][2] = {{0, 0}, {-2, 0}, {2, 0}, {0, 2}, {0, -2}};
	for (size_t i = 0; i < 5; i++) {
		const RecordingScene::render_t &r = scene.renders[i];
		EXPECT_EQ(r.width, 683) << i;
		EXPECT_EQ(r.height, 512) << i;
		EXPECT_TRUE(r.shiftActive && r.hide && r.skipCulling) << i;
		EXPECT_EQ(r.view.width, 640);
		EXPECT_EQ(r.view.height, 480);
		// A shift of 2 is one whole view: the left tile's right edge is the centre's left edge.
		EXPECT_NEAR((r.extents[0] + r.extents[1]) / 2.0f, centres[i][0] * xMax, 1e-5f) << i;
		EXPECT_NEAR((r.extents[2] + r.extents[3]) / 2.0f, centres[i][1] * yMax, 1e-5f) << i;
	}
	// The flags are globals shared with normal rendering, so leaving one set would shift the next
	// ordinary frame or change which entities it shows.
	EXPECT_FALSE(tr_levelshotProjectionShiftActive);
	EXPECT_FALSE(tr.hideViewOwnedEntities);
	EXPECT_FALSE(tr.skipEntityCulling);

	for (const char *suffix : {"", "_left", "_right", "_top", "_bottom"}) {
		const std::string base = Saved(std::string("gfx/guis/loadscreens/testmap") + suffix);
		const std::string tga = ReadFileBytes(base + ".tga");
		// An 18-byte header and four bytes a pixel. The tile is square although its capture was
		// 683x512.
		ASSERT_EQ(tga.size(), 18u + 512u * 512u * 4u) << suffix;
		// The TGA descriptor byte: 0x20 marks the first row as the top one, so readers do not flip
		// the picture.
		EXPECT_EQ(static_cast<uint8_t>(tga[17]), 0x20);
		// A 512 pixel side is 128 blocks of 4x4, and an opaque tile takes 8 bytes a block: 128 +
		// 131072 = 131200 bytes.
		EXPECT_EQ(ReadFileBytes(base + ".dds").size(), 128u + 128u * 128u * 8u) << suffix;
	}
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.format, im.size)\n",
	                      {Saved("gfx/guis/loadscreens/testmap_top.tga")})[0],
	          "TGA (512, 512)");
	EXPECT_EQ(ReadFileBytes(Saved("gfx/guis/loadscreens/testmap.txt")),
	          "10.000000 -20.000000 30.500000 0.000000 0.000000 0.000000\n");
}

TEST_F(LevelShotTest, CapturesLargerThanTheWindowAreGuardedSubViewsThatJoinIntoTheShiftedView) {
	// Doubles the capture to 1024 rows and 1365 columns, which no longer fits the 1280x720 window
	// and so has to be rendered in parts.
	r_levelshotSupersample.SetString("2");
	ASSERT_NE(Run(R_LevelShot_f, "levelshot 512 0 0 0 0 90 0 80").find("from 1365x1024 4:3"), std::string::npos);
	// Four sub-views a capture, rows from the top, each with its 64-pixel band.
	ASSERT_EQ(scene.renders.size(), 20u);
	const float fovX = 80.0f;
	const float xMax = std::tan(fovX * 0.5f * 0.017453292f);
	const float yMax = xMax * 0.75f;
	// Pixel edges of the sub-views. 1365 is odd, so the halves are 682 and 683 wide; with 64 guard
	// pixels on each side they render at 810 and 811 by 640, which fits the window.
	const int columns[3] = {0, 682, 1365};
	const int rows[3] = {0, 512, 1024};
	const float shifts[5][2] = {{0, 0}, {-2, 0}, {2, 0}, {0, 2}, {0, -2}};
	for (int capture = 0; capture < 5; capture++) {
		for (int r = 0; r < 2; r++) {
			for (int c = 0; c < 2; c++) {
				// Renders come capture by capture, then row by row, then column by column. The
				// last one is 4 * 4 + 1 * 2 + 1 = 19.
				const RecordingScene::render_t &render = scene.renders[capture * 4 + r * 2 + c];
				SCOPED_TRACE(testing::Message() << "capture " << capture << " row " << r << " column " << c);
				EXPECT_EQ(render.width, columns[c + 1] - columns[c] + 128);
				EXPECT_EQ(render.height, rows[r + 1] - rows[r] + 128);
				// The sub-view sees exactly its guarded part of the whole shifted frustum.
				const float left = xMax * (2.0f * (columns[c] - 64) / 1365.0f - 1.0f + shifts[capture][0]);
				// For the centre capture the first column ends at pixel 682 + 64 = 746, or 0.093 *
				// xMax, while the second starts at 618. Neighbours thus overlap by 128 pixels, and
				// the outer edges reach past the picture itself.
				const float right = xMax * (2.0f * (columns[c + 1] + 64) / 1365.0f - 1.0f + shifts[capture][0]);
				const float top = yMax * (1.0f + shifts[capture][1] - 2.0f * (rows[r] - 64) / 1024.0f);
				// Rows count downwards while y grows upwards, hence the minus sign. In the centre
				// capture the upper row runs from 1.125 * yMax down to -0.125 * yMax.
				const float bottom = yMax * (1.0f + shifts[capture][1] - 2.0f * (rows[r + 1] + 64) / 1024.0f);
				EXPECT_NEAR(render.extents[0], left, 2e-5f);
				EXPECT_NEAR(render.extents[1], right, 2e-5f);
				EXPECT_NEAR(render.extents[2], bottom, 2e-5f);
				EXPECT_NEAR(render.extents[3], top, 2e-5f);
				EXPECT_NEAR(render.view.axis[0][1], 1.0f, 1e-6f); // yaw 90 looks along +y
			}
		}
	}
	EXPECT_EQ(ReadFileBytes(Saved("gfx/guis/loadscreens/testmap.txt")),
	          "0.000000 0.000000 0.000000 0.000000 90.000000 0.000000\n");
}

TEST_F(LevelShotTest, BadArgumentsAndSizesWriteNothing) {
	const char *usage = "usage: levelshot\n       levelshot <size>\n"
	                    "       levelshot <size> <x> <y> <z> <pitch> <yaw> <roll> [fovX]\n";
	const char *camera = "levelshot: the camera needs six finite numbers and an optional fovX between 1 and 179\n";
	struct Case {
		const char *line;
		const char *output;
	};
	// A wrong argument count or size answers with the usage, and a camera number that does not
	// parse, is not finite or is out of range answers with the camera line. The field of view
	// limit is exclusive: 179 itself is refused.
	const Case cases[] = {
	    {"levelshot 512 1 2", usage},
	    {"levelshot 512 1 2 3 4 5", usage},
	    {"levelshot 512 1 2 3 4 5 6 90 7", usage},
	    {"levelshot 0", usage},
	    {"levelshot -5", usage},
	    {"levelshot 8193", usage},
	    // Sizes whose capture buffers would pass 32 bits, or wrap, are refused.
	    {"levelshot 99999999999", usage},
	    {"levelshot 2147483647", usage},
	    {"levelshot big", usage},
	    {"levelshot 512 0 0 0 0 0 0 179", camera},
	    {"levelshot 512 0 0 x 0 0 0", camera},
	    {"levelshot 512 0 0 nan 0 0 0", camera},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Run(R_LevelShot_f, c.line), c.output) << c.line;
	}
	// Checked once after all cases, so a single render or file from any of them fails the test.
	// Not even the output folder may have been made.
	EXPECT_TRUE(scene.renders.empty());
	EXPECT_FALSE(std::filesystem::exists(Saved("gfx")));
	// The arguments are valid this time, so the answer must come from the missing view.
	tr.primaryView = nullptr;
	EXPECT_EQ(Run(R_LevelShot_f, "levelshot"), "No primary view.\n");
}

TEST_F(LevelShotTest, BaseNamesComeFromMapDeclarationsInTheirOrder) {
	struct Case {
		const char *map;
		const char *filter;
		const char *base;
	};
	// A filter variant wins, then the plain declaration, and "_first" is asked only when there is
	// no filter. A declaration without a picture counts as none, and the name then falls back to
	// the map's file name in the load screen folder. Case, backslashes, quotes and outer blanks do
	// not matter, and a filter may also follow the map name.
	const Case cases[] = {
	    {"maps/mp/a.map", "", "gfx/a_first"},
	    {"maps/mp/b.map", "", "gfx/b"},
	    {"MAPS\\mp\\b.map", "", "gfx/b"},
	    {"  \"maps/mp/b.map\"\t", "", "gfx/b"},
	    {"maps/mp/c.map", "ctf", "gfx/c_ctf"},
	    {"maps/mp/c.map", " \"ctf\" ", "gfx/c_ctf"},
	    {"maps/mp/c.map ctf", "", "gfx/c_ctf"},
	    {"maps/mp/b.map", "ctf", "gfx/b"},
	    // With a filter the "_first" declaration is not asked.
	    {"maps/mp/d.map", "ctf", "gfx/guis/loadscreens/d"},
	    {"maps/mp/e.map", "", "gfx/guis/loadscreens/e"},
	    {"maps/mp/arena1.map", "", "gfx/guis/loadscreens/arena1"},
	    {"maps/demo.map", "", "gfx/guis/loadscreens/demo"},
	};
	for (const Case &c : cases) {
		scene.SetMapName(c.map);
		cvarSystem->SetCVarString("si_entityFilter", c.filter);
		EXPECT_EQ(BaseName(), c.base) << c.map << " / " << c.filter;
	}
	// A freed or empty world gives way to "si_map"; no map at all to the numbered name.
	cvarSystem->SetCVarString("si_entityFilter", "");
	scene.SetMapName("<FREED>");
	// The variable holds the name without the "maps/" folder and the extension, and must still
	// find the same declaration.
	cvarSystem->SetCVarString("si_map", "mp/b");
	EXPECT_EQ(BaseName(), "gfx/b");
	cvarSystem->SetCVarString("si_map", "");
	scene.SetMapName("");
	// Occupies the first number, so the search has to step over an existing file.
	WriteFile(Saved("screenshots/levelshot00001.tga"), "x");
	EXPECT_EQ(BaseName(), "screenshots/levelshot00002");

	scene.SetMapName("maps/demo.map");
	ASSERT_NE(Run(R_LevelShot_f, "levelshot 64").find("Wrote gfx/guis/loadscreens/demo(.tga/.dds)"),
	          std::string::npos);
	for (const char *suffix : {"", "_left", "_right", "_top", "_bottom"}) {
		for (const char *extension : {".tga", ".dds"}) {
			EXPECT_TRUE(std::filesystem::exists(Saved(std::string("gfx/guis/loadscreens/demo") + suffix + extension)))
			    << suffix << extension;
		}
	}
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).size)\n",
	                      {Saved("gfx/guis/loadscreens/demo_bottom.dds")})[0],
	          "(64, 64)");
}

// A picture whose blocks differ: gradients, and alpha when asked for.
std::vector<uint8_t> Tile(int size, bool alpha) {
	std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
	// Up to a size of 512 the values stay within a byte without wrapping: at 510 red and green end
	// at 254 and blue at 1.
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			uint8_t *p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
			p[0] = static_cast<uint8_t>(x / 2);
			p[1] = static_cast<uint8_t>(y / 2);
			p[2] = static_cast<uint8_t>(255 - (x + y) / 4);
			p[3] = 255;
		}
	}
	if (alpha) {
		// A single pixel at 254, just under opaque, must be enough to make the whole tile count as
		// having alpha. At size 510 it lies in row 255, column 7.
		rgba[(static_cast<size_t>(size / 2) * size + 7) * 4 + 3] = 254;
	}
	return rgba;
}

TEST_F(LevelShotTest, TheDdsHeaderIsByteExactAndItsBlocksDecodeToTheTile) {
	struct Case {
		bool alpha;
		const char *fourcc;
		int blockBytes;
		int squishFlag;
	};
	const Case cases[] = {{false, "DXT1", 8, squish::kDxt1}, {true, "DXT5", 16, squish::kDxt5}};
	// Not a multiple of four on purpose: 510 / 4 rounds up to 128 blocks, so the last two columns
	// and rows of the block data are padding.
	const int size = 510;
	for (const Case &c : cases) {
		const std::vector<uint8_t> tile = Tile(size, c.alpha);
		// The FourCC is passed only as the file name's suffix. The writer has to choose the format
		// from the pixels, which the header check below confirms.
		R_WriteLevelShotTile("shots/tile", c.fourcc, tile.data(), size);
		const std::string path = Saved(std::string("shots/tile") + c.fourcc + ".dds");
		const std::string dds = ReadFileBytes(path);
		const int linear = 128 * 128 * c.blockBytes;
		ASSERT_EQ(dds.size(), 128u + static_cast<size_t>(linear)) << c.fourcc;
		// Every header field of the format's table, zeros included.
		const std::string expected =
		    "(b'DDS ', 124, 528391, 510, 510, " + std::to_string(linear) +
		    ", (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 32, 4, b'" + c.fourcc + "', (0, 0, 0, 0, 0), 4096, (0, 0, 0, 0))";
		// The format string covers exactly 128 bytes, little-endian and without padding, so a
		// field of the wrong size or order shifts everything after it and shows up in the printed
		// tuple.
		EXPECT_EQ(PythonLines("import sys, struct\nd = open(sys.argv[1], 'rb').read(128)\n"
		                      "v = struct.unpack('<4s5I13I2I4s5II4I', d)\n"
		                      "print((v[0],) + v[1:6] + (v[6:19],) + v[19:21] + (v[21], v[22:27], v[27], v[28:32]))\n",
		                      {path})[0],
		          expected)
		    << c.fourcc;
		// libsquish and Pillow both decode the padded blocks back to the tile within the box fit's error.
		std::vector<uint8_t> decoded(512u * 512u * 4u);
		// Decoded at the padded 512x512, after skipping the header. The decoded rows are therefore
		// 512 pixels long while the tile's are 510, and the two need different strides below.
		squish::DecompressImage(decoded.data(), 512, 512, dds.data() + 128, c.squishFlag);
		double sum = 0.0;
		for (int y = 0; y < size; y++) {
			for (int x = 0; x < size; x++) {
				for (int k = 0; k < 3; k++) {
					const double d = double(decoded[(static_cast<size_t>(y) * 512 + x) * 4 + k]) -
					                 double(tile[(static_cast<size_t>(y) * size + x) * 4 + k]);
					sum += d * d;
				}
			}
		}
		// Root mean square error over the three colour channels, in steps of 0 to 255. Alpha is
		// left out because it is checked separately.
		EXPECT_LT(std::sqrt(sum / (size * size * 3.0)), 4.0) << c.fourcc;
		if (c.alpha) {
			// Must be exact: DXT5 keeps its two alpha endpoints at full 8 bits, so a block holding
			// only 254 and 255 loses nothing.
			EXPECT_EQ(decoded[(static_cast<size_t>(size / 2) * 512 + 7) * 4 + 3], 254);
		}
		// Compares the DDS with the TGA written by the same call. A step of 97 bytes shares no
		// factor with 4, so the samples pass through all four channels. The limit is looser than
		// above because it applies to the worst single byte.
		const std::vector<std::string> pillow = PythonLines(
		    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGBA')\nref = Image.open(sys.argv[2])\n"
		    "a = im.tobytes()\nb = ref.convert('RGBA').tobytes()\n"
		    "err = max(abs(a[i] - b[i]) for i in range(0, len(a), 97))\nprint(im.size, ref.size, err < 48)\n",
		    {path, Saved(std::string("shots/tile") + c.fourcc + ".tga")});
		EXPECT_EQ(pillow[0], "(510, 510) (510, 510) True") << c.fourcc;
	}
}

// The length is compared first because the sizes are unsigned: with a shorter text the subtraction
// would wrap and compare would throw.
bool EndsWith(const std::string &text, const std::string &end) {
	return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class LevelShotProbeTest : public LevelShotTest {
protected:
	void Request(const std::string &text) { WriteFile(Saved("probes/request.txt"), text); }
	std::string RunRequest() { return Run(R_LevelShotProbe_f, "levelshotProbe probes/request.txt"); }
};

TEST_F(LevelShotProbeTest, ProbesWriteTheirPicturesPosesAndDepthsAndTheRequestIsConsumed) {
	// Four lines count as rendered: big, near, posed and the level shot, which counts as one. Five
	// are rejected: small, bad, odd, "one two" and the empty name. The leading blank line counts
	// as neither.
	Request("\n"
	        "probes/small 8 8 current\n"
	        "probes/big 4096 4096 current depth\n"
	        "probes/near 64 32 current DEPTH\n"
	        "probes/posed 32 32 1 2 3 10 20 0 60\n"
	        "probes/bad 32 32 1 2 3 10 20 0 180\n"
	        "probes/odd 32 32 sideways\n"
	        "one two\n"
	        "\"\" 32 32 current\n"
	        "levelshot 16\n");
	scene.answerDepth = true;
	const std::string out = RunRequest();
	EXPECT_NE(out.find("levelshotProbe: rendered 4 probe(s) from probes/request.txt, rejected 5\n"), std::string::npos)
	    << out;
	for (const char *warning : {"levelshotProbe: bad probe size 8x8 for 'probes/small'",
	                            "levelshotProbe: 'probes/big' is larger than the 1280x720 window; skipping its depth",
	                            "levelshotProbe: bad camera for 'probes/bad'",
	                            "levelshotProbe: malformed probe '32 32 sideways'",
	                            "levelshotProbe: malformed probe '32 32 current'"}) {
		EXPECT_TRUE(Common().Warned(warning)) << warning << "\n" << out;
	}
	// Rejected lines do not keep the request alive. Otherwise the same file would be run again by
	// the next command.
	EXPECT_FALSE(std::filesystem::exists(Saved("probes/request.txt")));
	EXPECT_FALSE(std::filesystem::exists(Saved("probes/small.tga")));

	// Larger than the window: read back in tiles, and no depth.
	EXPECT_EQ(ReadFileBytes(Saved("probes/big.tga")).size(), 18u + 4096u * 4096u * 4u);
	EXPECT_FALSE(std::filesystem::exists(Saved("probes/big.depth")));
	// The line ends with width, height, view time and whether depths were written. The last is 0
	// although the probe asked for them.
	EXPECT_TRUE(EndsWith(ReadFileBytes(Saved("probes/big.pose")), " 4096 4096 1234 0\n"));

	// Within the window: linear depths, rows from the top, -1 where nothing was drawn.
	const std::string depth = ReadFileBytes(Saved("probes/near.depth"));
	// The file is bare floats without a header, 64 * 32 * 4 = 8192 bytes, so a reader takes the
	// dimensions from the pose file.
	ASSERT_EQ(depth.size(), 64u * 32u * 4u);
	std::vector<float> values(64 * 32);
	std::memcpy(values.data(), depth.data(), depth.size());
	EXPECT_EQ(values[0], -1.0f);
	EXPECT_EQ(values[31 * 64 + 31], -1.0f);
	// Near plane 3 at window depth 0.5: 2 * 3 / 0.999 with the projection's pulled-in far plane.
	EXPECT_NEAR(values[32], 6.0f / 0.999f, 1e-4f);
	EXPECT_NEAR(values[31 * 64 + 63], 6.0f / 0.999f, 1e-4f);
	EXPECT_TRUE(EndsWith(ReadFileBytes(Saved("probes/near.pose")), " 64 32 1234 1\n"));
	// The capture request is global. Were it left open, a later render would write depths into a
	// buffer the probe no longer owns.
	EXPECT_EQ(tr_levelshotDepthCapture.buffer, nullptr);

	// The angles are read back from the view's axis.
	float pose[8] = {};
	int numbers[4] = {};
	// Position, three angles and two fields of view, then four whole numbers. All twelve must
	// parse before the comparisons below mean anything.
	ASSERT_EQ(std::sscanf(ReadFileBytes(Saved("probes/posed.pose")).c_str(), "%f %f %f %f %f %f %f %f %d %d %d %d\n",
	                      &pose[0], &pose[1], &pose[2], &pose[3], &pose[4], &pose[5], &pose[6], &pose[7], &numbers[0],
	                      &numbers[1], &numbers[2], &numbers[3]),
	          12);
	// The last two are equal because the probe is square, so 60 degrees across is also 60 degrees
	// down.
	const float expected[8] = {1, 2, 3, 10, 20, 0, 60, 60};
	for (int i = 0; i < 8; i++) {
		EXPECT_NEAR(pose[i], expected[i], 1e-4f) << i;
	}
	EXPECT_EQ(std::vector<int>(numbers, numbers + 4), (std::vector<int>{32, 32, 1234, 0}));
	EXPECT_EQ(PythonLines("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).size)\n",
	                      {Saved("probes/posed.tga")})[0],
	          "(32, 32)");
	// Comes from the "levelshot 16" line, which writes the usual tiles under the map's own name.
	EXPECT_TRUE(std::filesystem::exists(Saved("gfx/guis/loadscreens/testmap_left.dds")));
	EXPECT_FALSE(tr.hideViewOwnedEntities);
}

TEST_F(LevelShotProbeTest, AnAfterLineHoldsTheRequestUntilTheViewTimeAndOtherRefusalsKeepIt) {
	// Capitals and a carriage return at the line's end must both be accepted.
	Request("AFTER 5000\r\nprobes/later 16 16 current\n");
	primary.request.time = 4999;
	// One millisecond early the command waits without a word and leaves the file, so it can simply
	// be issued again until the time comes.
	EXPECT_EQ(RunRequest(), "");
	EXPECT_TRUE(std::filesystem::exists(Saved("probes/request.txt")));
	tr.primaryView = nullptr;
	EXPECT_EQ(RunRequest(), "");
	EXPECT_TRUE(std::filesystem::exists(Saved("probes/request.txt")));
	EXPECT_TRUE(scene.renders.empty());

	tr.primaryView = &primary;
	// The time is inclusive: a view time equal to the requested one already runs the probes.
	primary.request.time = 5000;
	EXPECT_EQ(RunRequest(), "levelshotProbe: rendered 1 probe(s) from probes/request.txt, rejected 0\n");
	EXPECT_TRUE(std::filesystem::exists(Saved("probes/later.tga")));
	EXPECT_FALSE(std::filesystem::exists(Saved("probes/request.txt")));

	EXPECT_EQ(RunRequest(), ""); // no file: silence
	EXPECT_EQ(Run(R_LevelShotProbe_f, "levelshotProbe"), "usage: levelshotProbe <requestFile>\n");
	// The request is read and then removed, so it must be a file of the save path.
	WriteFile(root + "/outside.txt", "probes/x 16 16 current\n");
	const std::string out = Run(R_LevelShotProbe_f, "levelshotProbe ../../outside.txt");
	EXPECT_NE(out.find("levelshotProbe: refusing request file '../../outside.txt'"), std::string::npos) << out;
	EXPECT_TRUE(std::filesystem::exists(root + "/outside.txt"));
	// Probe names leave the save path only through the file system's writers, which refuse them.
	Request("../escape 16 16 current\n/abs 16 16 current\n");
	// The output is ignored, as only the absence of files counts. "../escape" would land beside
	// the "base" folder, and the second name is an absolute path.
	RunRequest();
	EXPECT_FALSE(std::filesystem::exists(save + "/escape.tga"));
	EXPECT_FALSE(std::filesystem::exists("/abs.tga"));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
