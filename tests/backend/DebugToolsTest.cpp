/*
 * Runs the debug drawing and readback tools over the recording GL layer and compares their calls,
 * pixels and printed text with expected results. Many of those come from Python scripts run as
 * separate processes, so the code under test is not checked against itself. A test usually plants
 * GL state in recGL::State() or installs a readback hook, calls the tool, and then reads the
 * recorded calls or the console output. The debug queues, the hooks and the view light report are
 * global, so the fixture resets them around each test. The last two tests share a surface of two
 * packed batches, first to check the index rebasing alone and then the drawing that uses it.
 */
#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/draw/debug/DebugTools.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/shadows/PackedMD5RBatches.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Read by the table test and passed to the reference script for the text strokes, so both fail
// where the font package is not installed.
const char *const FONT = "/usr/share/hershey-fonts/futural.jhf";

std::string Fixture(const char *name) {
	return std::string(VELMOR_FIXTURES_DIR) + "/draw/" + name;
}

// Only the script path is quoted here. The arguments go to the shell as they are, so a caller
// passing a path quotes it first. The -B switch keeps Python from leaving bytecode files beside
// the fixtures.
CommandResult Patterns(const std::string &args) {
	return RunCommand("/usr/bin/python3 -B " + ShellQuote(Fixture("debug_patterns.py")) + " " + args);
}

// A final newline adds no empty entry, so the size equals the number of lines a script printed and
// can be compared with the number of inputs.
std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	return lines;
}

// Starts and ends each test with empty queues, and ends it without hooks. Clearing at time 0
// empties a queue whatever the expiries in it, unlike a clear at a later time.
class DebugToolsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		RB_ClearDebugLines(0);
		RB_ClearDebugPolygons(0);
		RB_ClearDebugText(0);
	}
	void TearDown() override {
		RB_ClearDebugLines(0);
		RB_ClearDebugPolygons(0);
		RB_ClearDebugText(0);
		rb_debugReadbackAreaHook = nullptr;
		rb_debugReadPixelsHook = nullptr;
		// The mode has to be 0 before the call below, because that is the mode in which the report
		// drops its visuals and its memory of the last report.
		cvarSystem->SetCVarInteger("r_showViewLights", 0);
		RB_ReportViewLights(); // frees the visuals and forgets the report
		BackEndTest::TearDown();
	}
};

TEST_F(DebugToolsTest, QueuesDropPastCapacityAndClearsKeepWhatOutlivesTheTime) {
	const kaVec4 c(1, 1, 1, 1);
	const kaVec3 o(0, 0, 0);
	const kaMat3 axis(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	kaWinding w;
	// A single point is enough, as the winding is only queued here and never drawn.
	w.AppendPoint(kaVec3(0, 0, 0));
	// One more than fits. The loop counter is stored as the end point's x, so the check on the
	// last slot can tell that the extra line was dropped and did not replace an older one.
	for (int i = 0; i < 16385; i++) {
		RB_AddDebugLine(c, o, kaVec3(static_cast<float>(i), 0, 0), i, false);
	}
	for (int i = 0; i < 8193; i++) {
		RB_AddDebugPolygon(c, w, i, false);
	}
	for (int i = 0; i < 513; i++) {
		RB_AddDebugText("x", o, 1, c, axis, 0, i, false);
	}
	EXPECT_EQ(RB_DebugLineCount(), 16384);
	EXPECT_EQ(RB_DebugPolygonCount(), 8192);
	EXPECT_EQ(RB_DebugTextCount(), 512);
	EXPECT_EQ(RB_DebugLines()[16383].end[0], 16383.0f); // the last one kept is the last that fitted

	// Expiry is the life time plus the list's time when added.
	RB_ClearDebugLines(0);
	// The queue is emptied first and then given the time 100, which the lives added below count
	// from.
	RB_ClearDebugLines(100);
	for (int life : {5, 0, 20, 1, 7}) {
		// The life doubles as the end point's x, so the survivors can be recognised: 20 and 7, in
		// the order they were added.
		RB_AddDebugLine(c, o, kaVec3(static_cast<float>(life), 0, 0), life, false);
	}
	RB_ClearDebugLines(105);
	ASSERT_EQ(RB_DebugLineCount(), 2); // expiries 105, 100, 120, 101, 107: those above 105, in order
	EXPECT_EQ(RB_DebugLines()[0].end[0], 20.0f);
	EXPECT_EQ(RB_DebugLines()[1].end[0], 7.0f);
	RB_ClearDebugLines(0);
	EXPECT_EQ(RB_DebugLineCount(), 0);

	RB_ClearDebugText(0);
	RB_ClearDebugText(10);
	// Added at time 10 with a life of 5, it expires at 15 and so outlives the clear at 14. The
	// other text has no life and expires at 10.
	RB_AddDebugText("keep", o, 1, c, axis, 0, 5, false);
	RB_AddDebugText("drop", o, 1, c, axis, 0, 0, false);
	RB_ClearDebugText(14);
	ASSERT_EQ(RB_DebugTextCount(), 1);
	EXPECT_STREQ(RB_DebugTexts()[0].text.c_str(), "keep");
	RB_ClearDebugText(15); // expiry 15 is not above 15
	EXPECT_EQ(RB_DebugTextCount(), 0);
}

// The table read back from the installed font by the rule the generator follows, without it.
TEST_F(DebugToolsTest, SimplexTableIsTheInstalledHersheySimplexFont) {
	std::ifstream in(FONT);
	ASSERT_TRUE(in) << FONT << " missing: scripts/setup installs hershey-fonts-data";
	std::vector<std::string> glyphs;
	// Stops at 95 glyphs, one for each printable ASCII character from the space to the tilde, in
	// that order.
	for (std::string line; std::getline(in, line) && glyphs.size() < 95;) {
		if (line.find_first_not_of(" \r") == std::string::npos) {
			continue;
		}
		// Columns 5 to 7 of a glyph's first line hold its number of coordinate pairs. That number
		// includes the leading pair, which gives the left and right edges and is no point of the
		// drawing.
		const int n = std::stoi(line.substr(5, 3));
		std::string body = line.substr(8);
		// A long glyph runs over several lines, so lines are joined until two characters for each
		// pair are there.
		while (static_cast<int>(body.size()) < 2 * n && std::getline(in, line)) {
			body += line;
		}
		// Cuts off whatever follows the counted pairs, such as a carriage return.
		glyphs.push_back(body.substr(0, 2 * n));
	}
	ASSERT_EQ(glyphs.size(), 95u);
	for (int g = 0; g < 95; g++) {
		const std::string &b = glyphs[g];
		// Coordinates are stored as letters, with R standing for zero.
		const int left = b[0] - 'R', right = b[1] - 'R';
		const int entries = static_cast<int>(b.size()) / 2 - 1;
		SCOPED_TRACE(static_cast<char>(32 + g));
		ASSERT_EQ(simplex[g][0], entries);
		EXPECT_EQ(simplex[g][1], right - left);
		for (int k = 0; k < entries; k++) {
			// A space in the x place lifts the pen, which the table writes as -1, -1.
			const char x = b[2 + 2 * k], y = b[3 + 2 * k];
			// Moves the glyph so that its left edge lies at 0.
			const int ex = x == ' ' ? -1 : x - 'R' - left;
			// The font's y grows downward and its baseline is at 9, so the sign is turned. An F is
			// 12 before R and becomes 9 + 12 = 21, the height of the capitals.
			const int ey = x == ' ' ? -1 : 9 - (y - 'R');
			EXPECT_EQ(simplex[g][2 + 2 * k], ex) << k;
			EXPECT_EQ(simplex[g][3 + 2 * k], ey) << k;
		}
	}
	// The letter A written out, as a check that doesn't go through the parsing above: 8 entries, a
	// width of 18, then 8 pairs, which makes 18 numbers.
	const int a[] = {8, 18, 9, 21, 1, 0, -1, -1, 9, 21, 17, 0, -1, -1, 4, 7, 14, 7};
	EXPECT_EQ(std::vector<int>(simplex['A' - 32], simplex['A' - 32] + 18), std::vector<int>(a, a + 18));
}

// Compares the end points of the strokes, in the order drawn, with those a separate script
// computes from the font file itself.
TEST_F(DebugToolsTest, DrawTextIssuesTheReferenceStrokes) {
	struct row_t {
		const char *text;
		int align;
		float scale;
		kaVec3 origin;
		kaMat3 axis;
	};
	const kaMat3 identity(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
	// An orthonormal frame turned away from the world axes, so that swapped rows or columns would
	// give other points.
	const kaMat3 turned(kaVec3(0, 1, 0), kaVec3(-0.6f, 0, 0.8f), kaVec3(0.8f, 0, 0.6f));
	// Covers the three alignments, text of two lines, a leading newline, and bytes outside the
	// printable range. The last literal is split because the b would otherwise be read as part of
	// the hex escape before it.
	const row_t rows[] = {
	    {"Az 9", 0, 1.0f, kaVec3(0, 0, 0), identity},
	    {"mid\nline two", 1, 0.25f, kaVec3(10, -4, 2), turned},
	    {"right", 2, 0.5f, kaVec3(1, 2, 3), identity},
	    {"\nlower", 0, 1.0f, kaVec3(0, 0, 0), identity},
	    {"a\t\x01\x7f\xe9" "b", 1, 2.0f, kaVec3(0, 0, 0), turned},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.text);
		recGL::Clear();
		RB_DrawText(row.text, row.origin, row.scale, kaVec4(1, 0, 0, 1), row.axis, row.align);
		std::vector<float> got;
		for (const recGLCall_t &call : recGL::Named("glVertex3f")) {
			for (int i = 0; i < 3; i++) {
				got.push_back(static_cast<float>(call.Number(i)));
			}
		}
		ScopedTempDir dir("hershey-ref");
		const std::string input = dir.Path() + "/text";
		// The text goes through a file because it holds newlines and control bytes. The unnamed
		// stream closes at the end of the statement, so the file is complete before the script
		// reads it.
		std::ofstream(input, std::ios::binary) << row.text;
		char args[512];
		std::snprintf(args, sizeof(args), " %s %g,%g,%g %g %g,%g,%g,%g,%g,%g,%g,%g,%g %d < ", FONT, row.origin[0],
		              row.origin[1], row.origin[2], row.scale, row.axis[0][0], row.axis[0][1], row.axis[0][2],
		              row.axis[1][0], row.axis[1][1], row.axis[1][2], row.axis[2][0], row.axis[2][1], row.axis[2][2],
		              row.align);
		const CommandResult ref =
		    RunCommand("/usr/bin/python3 -B " + ShellQuote(Fixture("hershey_ref.py")) + args + ShellQuote(input));
		ASSERT_EQ(ref.status, 0) << ref.out;
		std::vector<float> want;
		std::istringstream in(ref.out);
		for (float v; in >> v;) {
			want.push_back(v);
		}
		// Without this, a script that printed nothing would agree with a tool that drew nothing.
		ASSERT_FALSE(want.empty());
		ASSERT_EQ(got.size(), want.size());
		for (size_t i = 0; i < got.size(); i++) {
			// The inputs and the reference points pass through decimal text, which loses some
			// digits, hence the tolerance.
			ASSERT_NEAR(got[i], want[i], 2e-3f) << i;
		}
	}
	recGL::Clear();
	// Neither empty nor null text may issue a single GL call.
	RB_DrawText("", kaVec3(0, 0, 0), 1, kaVec4(1, 1, 1, 1), identity, 0);
	RB_DrawText(nullptr, kaVec3(0, 0, 0), 1, kaVec4(1, 1, 1, 1), identity, 0);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(DebugToolsTest, ViewImagesEqualTheReferencePatterns) {
	ScopedTempDir dir("debug-patterns");
	for (const char *which : {"gamma", "bias"}) {
		SCOPED_TRACE(which);
		const std::string path = dir.Path() + "/" + which;
		ASSERT_EQ(Patterns(std::string(which) + " " + ShellQuote(path)).status, 0);
		std::ifstream in(path, std::ios::binary);
		std::vector<unsigned char> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// Filled with a value other than zero, so pixels the builder fails to write don't pass as
		// black.
		std::vector<unsigned char> got(512 * 512 * 4, 7);
		(which[0] == 'g' ? RB_BuildGammaImage : RB_BuildGammaBiasImage)(got.data());
		ASSERT_EQ(want.size(), got.size());
		// Compared as a whole inside EXPECT_TRUE, so a mismatch doesn't print two buffers of
		// 1048576 bytes each.
		EXPECT_TRUE(want == got);
	}

	std::vector<unsigned char> ramp(256 * 4);
	for (int j = 0; j < 256; j++) {
		// The largest channel decides.
		ramp[j * 4 + 0] = static_cast<unsigned char>(j / 2);
		ramp[j * 4 + 1] = static_cast<unsigned char>(j);
		ramp[j * 4 + 2] = static_cast<unsigned char>(j / 3);
	}
	// Rewrites the pixels in place. Entry 255 goes in as 127, 255, 85 and comes out as 254, 2, 0,
	// since only its largest channel counts.
	RB_IntensityPixels(ramp.data(), 256);
	const std::vector<std::string> want = Lines(Patterns("intensity").out);
	ASSERT_EQ(want.size(), 256u);
	for (int j = 0; j < 256; j++) {
		char line[32];
		std::snprintf(line, sizeof(line), "%d %d %d %d", j, ramp[j * 4], ramp[j * 4 + 1], ramp[j * 4 + 2]);
		EXPECT_EQ(line, want[j]);
	}
	EXPECT_EQ(want[255], "255 254 2 0"); // white becomes bright red, black stays black
	EXPECT_EQ(want[0], "0 0 0 0");

	// Includes both ends of the range and values beyond them, so out-of-range depths have to match
	// the reference too.
	const float depths[] = {0.0f, 0.301f, 0.303f, 0.5f, 0.99999f, 1.0f, 1.5f, -0.2f};
	std::vector<float> buffer(depths, depths + 8);
	const unsigned char *grey = RB_DepthGreyPixels(buffer.data(), 8);
	const std::vector<std::string> greys = Lines(
	    Patterns("depth 0 0.301 0.303 0.5 0.99999 1 1.5 -0.2").out);
	ASSERT_EQ(greys.size(), 8u);
	for (int i = 0; i < 8; i++) {
		// The result has four bytes for each depth, with the grey repeated over the channels and a
		// full alpha.
		EXPECT_EQ(std::to_string(grey[i * 4]), greys[i]) << depths[i];
		EXPECT_EQ(grey[i * 4 + 1], grey[i * 4]);
		EXPECT_EQ(grey[i * 4 + 3], 255);
	}
}

TEST_F(DebugToolsTest, ViewLightVisualsTakeTheReferenceColoursAndSizes) {
	struct row_t {
		float rgb[3];
	};
	// Black, values above one, a dim light, an ordinary one and negative channels. These are the
	// inputs for which turning a light's colour into a visible one needs care.
	const row_t rows[] = {{{0, 0, 0}}, {{4, 2, 0}}, {{0.1f, 0.05f, 0}}, {{0.5f, 0.2f, 0.9f}}, {{-1, 2, -3}}};
	for (const row_t &row : rows) {
		kaRenderLightLocal def;
		def.index = 3;
		std::memcpy(def.parms.materialParms, row.rgb, sizeof(row.rgb));
		def.parms.lightRadius = kaVec3(100, 50, 10);
		viewLight_s vLight;
		vLight.def = &def;
		// Appending adds to the global list, so it is emptied to make the new visual entry 0.
		rb_viewLightDebugVisuals.Clear();
		RB_AppendViewLightDebugVisual(&vLight, true);
		ASSERT_EQ(rb_viewLightDebugVisuals.Num(), 1);
		const kaVec4 &c = rb_viewLightDebugVisuals[0].color;
		char got[64];
		std::snprintf(got, sizeof(got), "%.4f %.4f %.4f %.4f\n", c[0], c[1], c[2], c[3]);
		char args[64];
		std::snprintf(args, sizeof(args), "colour %g %g %g", row.rgb[0], row.rgb[1], row.rgb[2]);
		EXPECT_EQ(got, Patterns(args).out) << args;
	}
	// Still the visual of the last row. The label shows the light's own values, negative ones
	// included, and not the colour chosen for drawing.
	EXPECT_EQ(rb_viewLightDebugVisuals[0].label, "affect[3] rgb=(-1.00 2.00 -3.00) radius=(100.0 50.0 10.0)");
	// A light without a definition still gets a visual: white, with the index -1.
	viewLight_s orphan;
	rb_viewLightDebugVisuals.Clear();
	RB_AppendViewLightDebugVisual(&orphan, false);
	EXPECT_EQ(rb_viewLightDebugVisuals[0].color, kaVec4(1, 1, 1, 1));
	EXPECT_EQ(rb_viewLightDebugVisuals[0].lightIndex, -1);

	// The radii are passed in the same order as in the array below, so that line i belongs to
	// radius i.
	const std::vector<std::string> want = Lines(Patterns("sizes 10 50 100 300 400 1000").out);
	const float radii[] = {10, 50, 100, 300, 400, 1000};
	ASSERT_EQ(want.size(), 6u);
	for (int i = 0; i < 6; i++) {
		float c, h, s;
		RB_ViewLightVisualSizes(radii[i], c, h, s);
		char got[64];
		std::snprintf(got, sizeof(got), "%.5f %.5f %.5f", c, h, s);
		EXPECT_EQ(got, want[i]) << radii[i];
	}
}

TEST_F(DebugToolsTest, ReadbackAreaFailsOnANegativeViewportAndStencilToolsSayWhy) {
	debugReadbackArea_t area;
	recGL::State().values[GL_VIEWPORT] = {10, 20, 300, 200};
	ASSERT_TRUE(RB_GetDebugReadbackArea(true, area));
	EXPECT_EQ(area.framebuffer, 0u);
	EXPECT_EQ(area.extentWidth, 640);
	EXPECT_EQ(area.x, 10);
	EXPECT_EQ(area.height, 200);
	// Without the viewport the area is the whole extent, 640 wide, and the 300 set above is
	// ignored.
	ASSERT_TRUE(RB_GetDebugReadbackArea(false, area));
	EXPECT_EQ(area.width, 640);
	recGL::State().values[GL_VIEWPORT] = {-1, 0, 300, 200};
	EXPECT_FALSE(RB_GetDebugReadbackArea(true, area));
	// The viewport would end at 400 + 300 = 700, past the width of 640, and is refused rather than
	// cut down.
	recGL::State().values[GL_VIEWPORT] = {400, 0, 300, 200}; // past the extent
	EXPECT_FALSE(RB_GetDebugReadbackArea(true, area));
	// A bound framebuffer that is neither the current nor the default target has no known extent.
	recGL::State().values[GL_DRAW_FRAMEBUFFER_BINDING] = {9};
	EXPECT_FALSE(RB_GetDebugReadbackArea(false, area));
	recGL::State().values.erase(GL_DRAW_FRAMEBUFFER_BINDING);

	struct row_t {
		bool areaFails;
		void (*tool)();
		const char *text;
	};
	const row_t rows[] = {
	    {true, RB_ScanStencilBuffer, "stencil values: the active framebuffer extent is unavailable\n"},
	    {false, RB_ScanStencilBuffer, "stencil values: the stencil buffer could not be read back\n"},
	    {true, RB_CountStencilBuffer, "overdraw: the active framebuffer extent is unavailable\n"},
	    {false, RB_CountStencilBuffer, "overdraw: the stencil buffer could not be read back\n"},
	};
	// Static, so that the lambda below can use it without a capture.
	static bool areaFails = false;
	// Fails on demand and otherwise passes on to the real function, so the rows that blame the
	// read get a valid area first.
	rb_debugReadbackAreaHook = [](bool useViewport, debugReadbackArea_t &a) {
		return !areaFails && RB_GetDebugReadbackArea(useViewport, a);
	};
	rb_debugReadPixelsHook = [](const debugReadbackArea_t &, unsigned, unsigned, void *) { return false; };
	for (const row_t &row : rows) {
		Common().Clear();
		areaFails = row.areaFails;
		row.tool();
		EXPECT_EQ(Common().Output(), row.text);
	}
	// Stencil values 0, 1 and 3 over a 4 x 2 extent.
	rb_debugReadbackAreaHook = [](bool, debugReadbackArea_t &a) {
		// The default framebuffer with an extent of 4 by 2, and an area that covers all of it.
		a = debugReadbackArea_t{0, 4, 2, 0, 0, 4, 2};
		return true;
	};
	rb_debugReadPixelsHook = [](const debugReadbackArea_t &, unsigned format, unsigned, void *pixels) {
		// Two zeros, three ones and three threes. The scan lists no line for 2, which does not
		// occur. The overdraw is the mean over the pixels: (3 x 1 + 3 x 3) / 8 = 1.5.
		const unsigned char values[8] = {0, 1, 1, 3, 3, 3, 0, 1};
		std::memcpy(pixels, values, 8);
		return format == GL_STENCIL_INDEX;
	};
	Common().Clear();
	RB_ScanStencilBuffer();
	RB_CountStencilBuffer();
	EXPECT_EQ(Common().Output(), "stencil values:\n0: 2\n1: 3\n3: 3\noverdraw:   1.5\n");
}

// Failed reads return false and never reach glReadPixels. The warning is remembered by buffer kind
// and by context generation.
TEST_F(DebugToolsTest, MultisampledReadsResolveOrWarnOncePerContext) {
	const debugReadbackArea_t area{7, 64, 32, 0, 0, 64, 32};
	recGL::State().values[GL_DRAW_FRAMEBUFFER_BINDING] = {7};
	recGL::State().values[GL_READ_FRAMEBUFFER_BINDING] = {7};
	recGL::State().values[GL_SAMPLE_BUFFERS] = {1};
	float depth[64 * 32];
	const int generation = tr.glContextGeneration;
	// Moves to a generation of its own, so a warning given in the earlier one can't silence the
	// first one here.
	tr.glContextGeneration = generation + 100;
	// The recording layer offers blits but not every entry point a resolve needs.
	EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
	EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
	EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
	EXPECT_TRUE(Common().Warned("RB_ReadFramebufferPixels: can't resolve the multisampled depth buffer (no "
	                            "framebuffer blits); the debug tool that reads it is skipped, set r_multiSamples 0 "
	                            "to use it"))
	    << Common().WarningLines();
	EXPECT_EQ(recGL::Count("glReadPixels"), 0);
	// The colour buffer warns on its own; a new context warns again.
	EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_RGBA, GL_UNSIGNED_BYTE, depth));
	tr.glContextGeneration = generation + 101;
	EXPECT_FALSE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
	// One for depth, one for colour, and one for depth again in the new generation.
	EXPECT_EQ(Common().warnings.size(), 3u) << Common().WarningLines();
	EXPECT_TRUE(Common().Warned("multisampled color buffer (no framebuffer blits)"));
	// Not the bound draw framebuffer: refused before anything is read.
	const debugReadbackArea_t other{8, 64, 32, 0, 0, 64, 32};
	// Asks for framebuffer 8 while 7 is bound.
	EXPECT_FALSE(RB_ReadFramebufferPixels(other, GL_RGBA, GL_UNSIGNED_BYTE, depth));
	EXPECT_EQ(recGL::Count("glReadPixels"), 0);
	// Single-sampled targets are read directly, bindings restored.
	recGL::State().values[GL_SAMPLE_BUFFERS] = {0};
	recGL::Clear();
	EXPECT_TRUE(RB_ReadFramebufferPixels(area, GL_DEPTH_COMPONENT, GL_FLOAT, depth));
	EXPECT_EQ(recGL::Count("glReadPixels"), 1);
	// An alignment of 1 keeps GL from padding the rows, so they land end to end in the caller's
	// buffer.
	EXPECT_EQ(recGL::Named("glPixelStorei").front(), recGLCall_t("glPixelStorei", {GL_PACK_ALIGNMENT, 1}));
	tr.glContextGeneration = generation;
}

TEST_F(DebugToolsTest, ViewLightReportRepeatsOnChangeOrInterval) {
	viewDef_s view;
	viewEntity_s entity;
	view.entities = &entity;
	kaRenderLightLocal defs[2];
	viewLight_s lights[2];
	for (int i = 0; i < 2; i++) {
		// The lights are numbered 4 and 5, which is how the report names them.
		defs[i].index = 4 + i;
		lights[i].def = &defs[i];
	}
	lights[0].next = &lights[1];
	lights[0].eyeInsideVolume = true;
	view.lights = &lights[0];
	kaRenderWorldLocal world;
	view.world = &world;
	viewDef_s *savedPrimary = tr.primaryView;
	tr.primaryView = &view;
	backEnd.viewDef = &view;
	// Runs the report for one frame and returns only what that frame printed, so an empty string
	// means it stayed silent.
	auto report = [&](int frame) {
		Common().Clear();
		backEnd.frameCount = frame;
		RB_ReportViewLights();
		return Common().Output();
	};
	cvarSystem->SetCVarInteger("r_showViewLights", 1);
	const std::string first = report(0);
	// Searching backwards from position 0 can match only at the start, so this checks how the text
	// begins.
	EXPECT_EQ(first.rfind("ViewLights frame=0 origin=(0.0 0.0 0.0) area=-1 affecting=1 visible=2\n", 0), 0u) << first;
	EXPECT_NE(first.find("  note: 1 additional visible lights do not contain the view origin"), std::string::npos);
	EXPECT_NE(first.find("  affect[4] shader='<null>' kind=projected "), std::string::npos) << first;
	EXPECT_EQ(first.find("visible[5]"), std::string::npos);
	EXPECT_EQ(rb_viewLightDebugVisuals.Num(), 1);
	EXPECT_EQ(report(1), ""); // the same lights contain the eye
	lights[1].eyeInsideVolume = true;
	EXPECT_NE(report(2).find("affecting=2"), std::string::npos);
	EXPECT_EQ(rb_viewLightDebugVisuals.Num(), 2);
	// Now only light 5 contains the eye, where only light 4 did at first. The report has to
	// compare which lights affect the view as well as how many.
	lights[0].eyeInsideVolume = false; // same count, another set
	EXPECT_NE(report(3).find("affecting=1"), std::string::npos);

	cvarSystem->SetCVarInteger("r_showViewLights", 3);
	// The set no longer changes, so only the interval can cause a report. After frame 3 the next
	// are due at 6 and 9, and the one at 12 falls outside the loop. Going from mode 1 to mode 3
	// brings no report by itself.
	cvarSystem->SetCVarInteger("r_showViewLightsInterval", 3);
	std::vector<int> reported;
	for (int frame = 4; frame < 12; frame++) {
		const std::string out = report(frame);
		if (!out.empty()) {
			reported.push_back(frame);
			EXPECT_NE(out.find("visible[4]"), std::string::npos) << out; // mode 3 lists every light
		}
	}
	EXPECT_EQ(reported, (std::vector<int>{6, 9})) << "the last report was in frame 3";
	// Puts the next report due by interval at frame 19, so the one expected at frame 13 can only
	// come from turning the mode off and on.
	cvarSystem->SetCVarInteger("r_showViewLightsInterval", 10);

	cvarSystem->SetCVarInteger("r_showViewLights", 0);
	EXPECT_EQ(report(12), "");
	EXPECT_EQ(rb_viewLightDebugVisuals.Num(), 0);
	cvarSystem->SetCVarInteger("r_showViewLights", 1);
	EXPECT_NE(report(13).find("ViewLights frame=13"), std::string::npos);
	// The view is local to this test, so the global must not keep pointing at it.
	tr.primaryView = savedPrimary;
}

TEST_F(DebugToolsTest, LevelShotProbeFillsViewDistancesOnce) {
	viewDef_s view;
	viewEntity_s entity;
	view.entities = &entity;
	view.viewportRect.left = 0;
	view.viewportRect.bottom = 0;
	// Edges are inclusive, so 3 and 1 make a view of 4 by 2, which matches the eight floats of the
	// buffer and the size given to the capture.
	view.viewportRect.right = 3;
	view.viewportRect.top = 1;
	view.projectionMat[10] = -1.0f;
	view.projectionMat[14] = -6.0f;
	backEnd.viewDef = &view;
	float buffer[8];
	levelshotDepthCapture_s saved = tr_levelshotDepthCapture;
	tr_levelshotDepthCapture = levelshotDepthCapture_s{buffer, 4, 2, false};
	// The script gets the two projection entries set above and then the four depths, and prints
	// one view distance for each.
	const std::vector<std::string> want = Lines(Patterns("levelshot -1 -6 0 0.25 0.999 1").out);
	const float depths[] = {0.0f, 0.25f, 0.999f, 1.0f};
	ASSERT_EQ(want.size(), 4u);
	for (int i = 0; i < 4; i++) {
		// Cleared before each depth, because a capture that is already filled is left alone.
		tr_levelshotDepthCapture.captured = false;
		recGL::State().readPixelValues = {depths[i]};
		RB_RenderDebugTools(nullptr, 0);
		ASSERT_TRUE(tr_levelshotDepthCapture.captured);
		const float expected = std::stof(want[i]);
		// Checks one pixel away from the first. The tolerance follows the size of the expected
		// distance.
		EXPECT_NEAR(buffer[5], expected, std::fabs(expected) * 1e-4f) << depths[i];
	}
	// Filled once: the next view leaves it.
	recGL::Clear();
	RB_RenderDebugTools(nullptr, 0);
	EXPECT_EQ(recGL::Count("glReadPixels"), 0);
	// A viewport of another size warns and leaves it unfilled.
	tr_levelshotDepthCapture.captured = false;
	// A right edge of 9 makes the viewport 10 wide, which no longer matches the capture's 4.
	view.viewportRect.right = 9;
	RB_RenderDebugTools(nullptr, 0);
	EXPECT_FALSE(tr_levelshotDepthCapture.captured);
	EXPECT_TRUE(Common().Warned("levelshotProbe: depth viewport is 10x2, expected 4x2")) << Common().WarningLines();
	// The capture points into a local array, so the saved record has to go back before the test
	// returns.
	tr_levelshotDepthCapture = saved;
}

// A packed interaction surface over two batches: batch 0 owns mesh vertexes 0-2, batch 1 owns
// 10-13; the parent holds them end to end (0-2, then 3-6). Its list is led by the batch counts.
struct packedLightCountSurface_t {
	moRenderModelMD5R model;
	srfTriangles_s parent{};
	srfTriangles_s tri{};
	std::vector<kaDrawVert> verts = std::vector<kaDrawVert>(7);
	std::vector<int> list;

	// The parent, the triangles and the mesh hold pointers into this object, so a copy would still
	// refer to the one it was made from. Tests build it in place.
	packedLightCountSurface_t() {
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// Batch 0 has 3 vertexes from 0 and batch 1 has 4 from 10. An index of batch 1 loses 10
		// and gains the 3 vertexes before it, so 13 becomes 6 in the parent.
		for (const moMD5RGeometrySpec &g : {moMD5RGeometrySpec{0, 3, 0, 1}, moMD5RGeometrySpec{10, 4, 3, 2}}) {
			moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
			batch.hasDrawGeometry = true;
			batch.drawGeometry = g;
		}
		for (int i = 0; i < 7; i++) {
			// The x of a vertex is its place in the parent.
			verts[size_t(i)].xyz = kaVec3(float(i), 0, 0);
		}
		parent.numVerts = 7;
		parent.verts = verts.data();
		tri.packedMeshRef = &mesh;
		tri.sourceSurface = &parent;
		tri.numVerts = 7;
		tri.verts = verts.data();
		Set({3, 6}, {2, 1, 0, 10, 11, 13, 13, 12, 10});
	}
	moMD5RMesh &Mesh() { return model.meshes[0]; }
	// Lays the list out as the counts followed by the indexes. The number of indexes leaves the
	// counts out and the capacity includes them: 9 and 11 for the usual two batches. That
	// difference shows that the counts are there.
	void Set(const std::vector<int> &counts, const std::vector<int> &indexes) {
		list = counts;
		list.insert(list.end(), indexes.begin(), indexes.end());
		// Taken only after the insert, which may move the list's storage.
		tri.indexes = list.data();
		tri.numIndexes = int(indexes.size());
		tri.indexCapacity = int(list.size());
	}
};

// Three outcomes are told apart. A surface that doesn't fit the packed layout is returned as it
// is, one whose indexes can't all be placed in the parent is skipped, and the rest get a rebased
// list.
TEST_F(DebugToolsTest, PackedLightCountIndexesRebaseEachBatchIntoTheParentsVertexes) {
	using kind_t = packedLightCountIndexes_t;
	struct remapCase_t {
		const char *what;
		void (*edit)(packedLightCountSurface_t &);
		kind_t kind;
		std::vector<int> drawn; // for REMAPPED
	};
	R_InitFrameData();
	// Counts of 3 and 3 make 6 and not 9, and 4 and 5 make 9 but split a triangle, so both are
	// left unchanged. Batch 1 ends at 13, so 14 is skipped. With 6 parent vertexes, the rebased
	// 13, which is 6, is one too far.
	const remapCase_t cases[] = {
	    {"two batches laid end to end", [](packedLightCountSurface_t &) {}, kind_t::REMAPPED,
	     {2, 1, 0, 3, 4, 6, 6, 5, 3}},
	    {"an empty batch advances the vertexes only",
	     [](packedLightCountSurface_t &p) { p.Set({0, 9}, {10, 11, 13, 13, 12, 10, 10, 10, 11}); }, kind_t::REMAPPED,
	     {3, 4, 6, 6, 5, 3, 3, 3, 4}},
	    {"counts not adding up: drawn as they are",
	     [](packedLightCountSurface_t &p) { p.Set({3, 3}, {2, 1, 0, 10, 11, 13, 13, 12, 10}); }, kind_t::UNCHANGED, {}},
	    {"a count not of whole triangles", [](packedLightCountSurface_t &p) { p.Set({4, 5}, {2, 1, 0, 10, 11, 13, 13, 12, 10}); },
	     kind_t::UNCHANGED, {}},
	    {"no room for the counts before the list",
	     [](packedLightCountSurface_t &p) { p.tri.indexCapacity = p.tri.numIndexes + 1; }, kind_t::UNCHANGED, {}},
	    {"no parent", [](packedLightCountSurface_t &p) { p.tri.sourceSurface = nullptr; }, kind_t::UNCHANGED, {}},
	    {"not packed", [](packedLightCountSurface_t &p) { p.tri.packedMeshRef = nullptr; }, kind_t::UNCHANGED, {}},
	    {"a batch without draw geometry",
	     [](packedLightCountSurface_t &p) { p.Mesh().primBatches[1].hasDrawGeometry = false; }, kind_t::SKIP, {}},
	    {"an index of another batch", [](packedLightCountSurface_t &p) { p.Set({3, 6}, {2, 1, 10, 10, 11, 13, 13, 12, 10}); },
	     kind_t::SKIP, {}},
	    {"an index past its batch", [](packedLightCountSurface_t &p) { p.Set({3, 6}, {2, 1, 0, 10, 11, 14, 13, 12, 10}); },
	     kind_t::SKIP, {}},
	    {"a parent too small for the rebased index", [](packedLightCountSurface_t &p) { p.parent.numVerts = 6; },
	     kind_t::SKIP, {}},
	};
	for (const remapCase_t &c : cases) {
		SCOPED_TRACE(c.what);
		// A new surface for each case, so one case's edit can't reach the next.
		packedLightCountSurface_t p;
		c.edit(p);
		const int *indexes = nullptr;
		int count = -1;
		ASSERT_EQ(RB_PackedLightCountIndexes(&p.tri, indexes, count), c.kind);
		if (c.kind == kind_t::REMAPPED) {
			EXPECT_EQ(std::vector<int>(indexes, indexes + count), c.drawn);
		} else if (c.kind == kind_t::UNCHANGED) {
			// The caller gets the surface's own pointer and count back, not a copy.
			EXPECT_EQ(indexes, p.tri.indexes);
			EXPECT_EQ(count, p.tri.numIndexes);
		}
	}
	// Comes after the loop, when the returned lists have been read.
	R_ShutdownFrameData();
}

// The light count draws the parent's vertexes at the rebased indexes, a skipped surface not at all,
// and with r_singleTriangle only the first triangle.
TEST_F(DebugToolsTest, LightCountDrawsPackedInteractionsFromTheirParent) {
	R_InitFrameData();
	packedLightCountSurface_t p, bad;
	// Index 14 lies past batch 1, so this surface has to be skipped.
	bad.Set({3, 6}, {2, 1, 0, 10, 11, 14, 13, 12, 10});
	viewDef_s view;
	viewEntity_s entity;
	view.entities = &entity;
	drawSurf_s surf, badSurf;
	surf.triangles = &p.tri;
	surf.entity = &entity;
	badSurf.triangles = &bad.tri;
	badSurf.entity = &entity;
	// The bad surface comes first in the chain, so the good one is reached only if skipping goes
	// on with the next.
	badSurf.nextInChain = &surf;
	viewLight_s light;
	light.globalInteractions = &badSurf;
	view.lights = &light;
	backEnd.viewDef = &view;
	auto drawn = [&]() {
		std::vector<int> out;
		for (const recGLCall_t &call : recGL::Named("glVertex3fv")) {
			// The call records the address of a vertex's xyz. Stepping back by the member's offset
			// gives the vertex, and its distance from the start of the array gives its number.
			const kaDrawVert *v = reinterpret_cast<const kaDrawVert *>(
			    static_cast<const char *>(call.Arg(0).p) - offsetof(kaDrawVert, xyz));
			out.push_back(int(v - p.verts.data()));
		}
		return out;
	};
	cvarSystem->SetCVarInteger("r_showLightCount", 1);
	recGL::Clear();
	RB_ShowLightCount();
	EXPECT_EQ(drawn(), (std::vector<int>{2, 1, 0, 3, 4, 6, 6, 5, 3}));
	// The stencil value goes up only where the depth test passes, so each pixel counts the light
	// surfaces visible there.
	EXPECT_EQ(recGL::Named("glStencilOp").front(), recGLCall_t("glStencilOp", {GL_KEEP, GL_KEEP, GL_INCR}));
	cvarSystem->SetCVarBool("r_singleTriangle", true);
	recGL::Clear();
	RB_ShowLightCount();
	EXPECT_EQ(drawn(), (std::vector<int>{2, 1, 0}));
	// These settings and the view pointer are put back by hand, because the fixture's TearDown
	// doesn't reset them and the view is local.
	cvarSystem->SetCVarBool("r_singleTriangle", false);
	cvarSystem->SetCVarInteger("r_showLightCount", 0);
	backEnd.viewDef = nullptr;
	R_ShutdownFrameData();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
