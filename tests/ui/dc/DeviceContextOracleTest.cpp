// The device context's arithmetic against a float32 reference model in Python, on random cases
// and on the known answers the shipped GUIs were laid out with.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "platform/SDLWindow.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/dc/DeviceContext.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Nine significant digits are enough to bring a 32-bit float back exactly, so the model starts
// from the same inputs as the code under test.
std::string Num(float v) {
	char text[32];
	std::snprintf(text, sizeof(text), "%.9g", v);
	return text;
}

std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		lines.push_back(line);
	}
	return lines;
}

// Words go through strtof because it also reads "nan" and "inf", which stream extraction into a
// float can't be relied on to do. A word that isn't a number becomes 0.
std::vector<float> Parse(const std::string &line) {
	std::istringstream in(line);
	std::vector<float> out;
	std::string word;
	while (in >> word) {
		out.push_back(std::strtof(word.c_str(), nullptr));
	}
	return out;
}

std::string ModelPath() {
	return std::string(VELMOR_FIXTURES_DIR) + "/ui/dc_reference.py";
}

// The tolerance is absolute for small values and relative above 1: near 0.5 it is 0.00001, near
// 640 it is 0.0064. NaN agrees only with NaN, and an infinity only with the same infinity; both
// are settled first, because subtracting them would give NaN and fail the comparison.
bool Agrees(float a, float b) {
	if (std::isnan(a) || std::isnan(b)) {
		return std::isnan(a) && std::isnan(b);
	}
	if (std::isinf(a) || std::isinf(b)) {
		return a == b;
	}
	return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b));
}

// One case: its line for the model, and what the device context computed for it.
struct oracleCase_t {
	// Starts with a letter that names the calculation, followed by its inputs; the results in ours
	// must stand in the order in which the model prints them.
	std::string line;
	std::vector<float> ours;
};

// The viewport is read from the global window state, so the fixture saves that state, zeroes it
// for the test and puts it back afterwards.
class DeviceContextOracleTest : public LibTest {
protected:
	void SetUp() override {
		savedWindow = engineWindowState;
		engineWindowState = sdlWindowState_t{};
	}
	void TearDown() override {
		// The font list is static and outlives a single device context. Entries left in it would
		// break the check for an empty list in the random test.
		kaDeviceContext::fonts.Clear();
		engineWindowState = savedWindow;
	}
	static void Viewport(int w, int h) {
		engineWindowState.uiViewportWidth = w;
		engineWindowState.uiViewportHeight = h;
	}
	// Runs the model over every case and compares each value.
	void ExpectModelAgrees(const std::vector<oracleCase_t> &cases) {
		ScopedTempDir dir("dc-oracle");
		const std::string path = dir.Path() + "/cases.txt";
		{
			// The inner scope closes the stream, so the whole file is on disk before the model
			// reads it.
			std::ofstream out(path);
			for (const oracleCase_t &c : cases) {
				out << c.line << "\n";
			}
		}
		const CommandResult run = RunPythonFile(ModelPath(), {"cases", path});
		ASSERT_EQ(run.status, 0) << run.out;
		const std::vector<std::string> lines = Lines(run.out);
		// Cases and answers are matched by position, so the counts must be equal before the loop
		// may index both.
		ASSERT_EQ(lines.size(), cases.size());
		int failures = 0;
		// Stops after ten disagreements, since one wrong formula would otherwise report thousands.
		for (size_t i = 0; i < cases.size() && failures < 10; i++) {
			const std::vector<float> model = Parse(lines[i]);
			// A different number of values counts as a disagreement and keeps the inner loop from
			// reading past the shorter list.
			bool same = model.size() == cases[i].ours.size();
			for (size_t k = 0; same && k < model.size(); k++) {
				same = Agrees(cases[i].ours[k], model[k]);
			}
			if (!same) {
				std::string ours;
				for (float v : cases[i].ours) {
					ours += Num(v) + " ";
				}
				ADD_FAILURE() << cases[i].line << "\n  ours:  " << ours << "\n  model: " << lines[i];
				failures++;
			}
		}
	}

	sdlWindowState_t savedWindow;
};

oracleCase_t Transform(float w, float h, int vw, int vh, bool aspect) {
	const tzVirtualScreenTransform_t t = velMor_CalcVirtualScreenTransform(w, h, static_cast<float>(vw),
	                                                                       static_cast<float>(vh), aspect);
	return {"T " + Num(w) + " " + Num(h) + " " + std::to_string(vw) + " " + std::to_string(vh) + " " +
	            (aspect ? "1" : "0"),
	        {t.scaleX, t.scaleY, t.offsetX, t.offsetY}};
}

// Gives 20 values: x, y, width and height of the top, bottom, left and right bars and then of the
// picture.
oracleCase_t Bars(float w, float h, int vw, int vh, bool aspect) {
	kaRectangle r[5];
	velMor_CalcCinematic16x9Bars(w, h, static_cast<float>(vw), static_cast<float>(vh), aspect, r[0], r[1], r[2], r[3],
	                             r[4]);
	oracleCase_t c{"B " + Num(w) + " " + Num(h) + " " + std::to_string(vw) + " " + std::to_string(vh) + " " +
	                   (aspect ? "1" : "0"),
	               {}};
	for (const kaRectangle &rect : r) {
		c.ours.insert(c.ours.end(), {rect.x, rect.y, rect.w, rect.h});
	}
	return c;
}

oracleCase_t Clip(kaDeviceContext &dc, const std::vector<kaRectangle> &stack, kaRectangle q, float s1 = 0,
                  float t1 = 0, float s2 = 1, float t2 = 1) {
	// The device context is shared between cases, so clips left by the case before are popped
	// first.
	while (dc.ClipRects().Num() > 0) {
		dc.PopClipRect();
	}
	oracleCase_t c{"C " + std::to_string(stack.size()), {}};
	for (const kaRectangle &r : stack) {
		dc.PushClipRect(r);
		c.line += " " + Num(r.x) + " " + Num(r.y) + " " + Num(r.w) + " " + Num(r.h);
	}
	// The line has to be finished before ClippedCoords runs, because that call overwrites the
	// rectangle and the texture coordinates in place.
	c.line += " " + Num(q.x) + " " + Num(q.y) + " " + Num(q.w) + " " + Num(q.h) + " " + Num(s1) + " " + Num(t1) +
	          " " + Num(s2) + " " + Num(t2);
	const bool culled = dc.ClippedCoords(&q.x, &q.y, &q.w, &q.h, &s1, &t1, &s2, &t2);
	// The culled flag comes first as 1 or 0, then the eight coordinates.
	c.ours = {culled ? 1.0f : 0.0f, q.x, q.y, q.w, q.h, s1, t1, s2, t2};
	return c;
}

TEST_F(DeviceContextOracleTest, RandomCasesAgreeWithTheReferenceModel) {
	// The seed is fixed, so a run can be repeated with the same build. Another compiler or library
	// may draw other cases, since the distribution and the order of evaluating arguments are left
	// to them; each line records the values really used, so the comparison still holds.
	std::mt19937 rng(236);
	auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
	auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
	// Sizes: mostly plausible, with the exact 4:3 sizes, zero and negative ones mixed in.
	auto size = [&](float typical) {
		switch (pick(8)) {
		case 0: return 0.0f;
		case 1: return -uniform(1, 100);
		case 2: return typical;
		default: return uniform(1, typical * 3);
		}
	};
	auto pixels = [&](int typical) {
		switch (pick(10)) {
		case 0: return 0;
		// Gives 640, 1280 or 1920; the case above it gives an empty viewport.
		case 1: return 640 * (1 + pick(3));
		default: return 1 + pick(typical * 2);
		}
	};
	// This is the count for each of the seven kinds, so 35000 cases go to the model in a single
	// run at the end.
	const int N = 5000;
	std::vector<oracleCase_t> cases;
	kaDeviceContext dc;
	for (int i = 0; i < N; i++) {
		cases.push_back(Transform(size(640), size(480), pixels(1920), pixels(1080), pick(2) == 0));
	}
	for (int i = 0; i < N; i++) {
		const float w = size(640), h = size(480);
		const int vw = pixels(1920), vh = pixels(1080);
		Viewport(vw, vh);
		// Starting at -1 keeps an output that was left unwritten from passing as a plain 0.
		float ex = -1, ey = -1;
		dc.GetAspectCorrectedScreenExpansion(w, h, ex, ey);
		cases.push_back({"E " + Num(w) + " " + Num(h) + " " + std::to_string(vw) + " " + std::to_string(vh), {ex, ey}});
	}
	for (int i = 0; i < N; i++) {
		cases.push_back(Bars(size(640), size(480), pixels(1920), pixels(1080), pick(2) == 0));
	}
	dc.EnableClipping(true);
	// Whole numbers make edges that meet exactly more likely, and sizes can come out negative,
	// down to -5.
	auto rect = [&]() {
		return kaRectangle(std::floor(uniform(-50, 600)), std::floor(uniform(-50, 450)), std::floor(uniform(-5, 300)),
		                   std::floor(uniform(-5, 300)));
	};
	for (int i = 0; i < N; i++) {
		std::vector<kaRectangle> stack;
		const int depth = pick(5);
		for (int k = 0; k < depth; k++) {
			// One clip in four is the full 640 by 480 screen; the stack holds from none to four
			// clips.
			stack.push_back(pick(4) == 0 ? kaRectangle(0, 0, 640, 480) : rect());
		}
		const kaRectangle q(uniform(-50, 640), uniform(-50, 480), uniform(-2, 200), uniform(-2, 200));
		cases.push_back(Clip(dc, stack, q, uniform(0, 0.5f), uniform(0, 0.5f), uniform(0.5f, 1), uniform(0.5f, 1)));
	}
	for (int i = 0; i < N; i++) {
		const int vw = pixels(1920), vh = pixels(1080);
		const bool aspect = pick(2) == 0;
		const float cw = size(640), ch = size(480);
		Viewport(vw, vh);
		dc.SetAspectCorrection(aspect);
		dc.SetSize(cw, ch);
		dc.groupPivot[0] = uniform(0, 640);
		dc.groupPivot[1] = uniform(0, 480);
		dc.groupScale = pick(3) == 0 ? 1.0f : uniform(0.25f, 2);
		float x = uniform(-100, 700), y = uniform(-100, 500), w = uniform(0, 300), h = uniform(0, 300);
		// Written before AdjustCoords, which replaces the four coordinates with its results.
		std::string line = "A " + std::to_string(vw) + " " + std::to_string(vh) + " " + (aspect ? "1 " : "0 ") +
		                   Num(cw) + " " + Num(ch) + " " + Num(dc.groupPivot[0]) + " " + Num(dc.groupPivot[1]) + " " +
		                   Num(dc.groupScale) + " " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h);
		dc.AdjustCoords(&x, &y, &w, &h);
		cases.push_back({line, {x, y, w, h}});
	}
	// The font cases go on with the same device context, so the group scale goes back to 1.
	dc.groupScale = 1.0f;

	// Font sizes: one entry whose sizes are 12, 24 and 48 points, bitmap or scalable.
	ASSERT_EQ(kaDeviceContext::fonts.Num(), 0);
	fontInfoEx_t entry{};
	entry.size12.pointSize = 12;
	entry.size24.pointSize = 24;
	entry.size48.pointSize = 48;
	kaDeviceContext::fonts.Append(entry);
	dc.SetFont(0);
	// Small and medium limits alternate. An even index gives 0.30 or 0.25 for the small limit, and
	// the odd index after it gives 0.60 or 0.5 for the medium one.
	const float limits[] = {0.30f, 0.60f, 0.25f, 0.5f};
	for (int i = 0; i < N; i++) {
		const bool ttf = pick(2) == 0;
		for (fontInfo_t *s : {&kaDeviceContext::fonts[0].size12, &kaDeviceContext::fonts[0].size24,
		                      &kaDeviceContext::fonts[0].size48}) {
			// The name is what tells a scalable font from a bitmap one here, so all three sizes
			// are renamed together.
			kaStr::Copynz(s->name, ttf ? "ttf/x" : "fonts/x.fontdat", sizeof(s->name));
		}
		const float small = limits[pick(2) * 2];
		const float medium = limits[pick(2) * 2 + 1];
		ScopedCVar smallLimit(gui_smallFontLimit, Num(small).c_str());
		ScopedCVar mediumLimit(gui_mediumFontLimit, Num(medium).c_str());
		const int vw = pixels(1920), vh = pixels(1080);
		const bool aspect = pick(2) == 0;
		Viewport(vw, vh);
		dc.SetAspectCorrection(aspect);
		dc.SetSize(size(640), size(480));
		// One scale in three is exactly one of the limits, where the choice between "less" and
		// "less or equal" shows.
		const float scale = pick(3) == 0 ? limits[pick(4)] : uniform(-0.1f, 1.2f);
		dc.SetFontByScale(scale);
		const fontInfo_t *chosen = dc.ActiveFontSize();
		// The chosen size is recognised by its address in the font entry and passed on as 0, 1 or
		// 2 for 12, 24 or 48 points.
		const float which = chosen == &kaDeviceContext::fonts[0].size12   ? 0.0f
		                    : chosen == &kaDeviceContext::fonts[0].size24 ? 1.0f
		                                                                  : 2.0f;
		// Virtual size and limits are read back instead of reusing the requested values, so the
		// model works with what the device context had in effect.
		cases.push_back({"F " + Num(scale) + " " + std::to_string(vw) + " " + std::to_string(vh) + " " +
		                     Num(dc.VirtualWidth()) + " " + Num(dc.VirtualHeight()) + " " + (aspect ? "1 " : "0 ") +
		                     (ttf ? "1 " : "0 ") + Num(gui_smallFontLimit.GetFloat()) + " " +
		                     Num(gui_mediumFontLimit.GetFloat()),
		                 {which}});
	}
	for (int i = 0; i < N; i++) {
		fontInfo_t font{};
		font.pointSize = pick(2) == 0 ? 12.0f : 24.0f;
		const glyphInfo_t glyph{};
		const float scale = pick(6) == 0 ? 0.0f : uniform(0.1f, 2);
		float x = uniform(0, 640), width = pick(8) == 0 ? 0.0f : uniform(0.5f, 40);
		float s1 = pick(5) == 0 ? 0.0f : uniform(0, 0.9f);
		// The right texture edge can fall slightly left of the left one, so empty and reversed
		// spans are covered as well.
		float s2 = pick(5) == 0 ? 1.0f : s1 + uniform(-0.05f, 0.1f);
		const std::string line = "G " + Num(font.pointSize) + " " + Num(scale) + " " + Num(x) + " " + Num(width) + " " +
		                         Num(s1) + " " + Num(s2);
		// The position, width and both texture edges are changed in place, which is why the line
		// is built beforehand.
		velMor_ApplyGlyphHorizontalGuard(&font, &glyph, scale, x, width, s1, s2);
		cases.push_back({line, {x, width, s1, s2}});
	}
	ExpectModelAgrees(cases);
}

TEST_F(DeviceContextOracleTest, KnownAnswers) {
	struct barsCase_t {
		const char *what;
		int vw, vh;
		bool aspect;
		// A negative value means that this number isn't checked here; the model still compares it.
		// For "tall", 640 units across 1080 pixels make 1920 pixels 1137.78 units high, and a 360
		// unit picture leaves two bars of 388.89. For "stretched ultrawide", a unit is 4 pixels
		// wide, so a picture of 1920 pixels takes 480 units and leaves 80 on either side.
		float topH, bottomY, leftW, rightW, pictureW, pictureH;
	} bars[] = {
	    {"4:3", 640, 480, true, 60, 420, 0, 0, 640, 360},
	    {"tall", 1080, 1920, true, 388.88889f, -1, 0, 0, -1, 360},
	    {"16:9", 1920, 1080, true, 0, -1, 0, -1, 853.33333f, -1},
	    {"ultrawide", 2560, 1080, true, 0, -1, 142.22223f, 142.22223f, 853.33333f, -1},
	    {"stretched 16:9", 1920, 1080, false, 0, -1, 0, -1, -1, -1},
	    {"stretched ultrawide", 2560, 1080, false, -1, -1, 80, -1, 480, -1},
	};
	std::vector<oracleCase_t> cases;
	for (const barsCase_t &c : bars) {
		kaRectangle top, bottom, left, right, picture;
		velMor_CalcCinematic16x9Bars(640, 480, static_cast<float>(c.vw), static_cast<float>(c.vh), c.aspect, top,
		                             bottom, left, right, picture);
		const float got[6] = {top.h, bottom.y, left.w, right.w, picture.w, picture.h};
		const float want[6] = {c.topH, c.bottomY, c.leftW, c.rightW, c.pictureW, c.pictureH};
		for (int k = 0; k < 6; k++) {
			if (want[k] >= 0) {
				EXPECT_NEAR(got[k], want[k], 1e-4f) << c.what << " value " << k;
			}
		}
		cases.push_back(Bars(640, 480, c.vw, c.vh, c.aspect));
	}

	kaDeviceContext dc;
	dc.EnableClipping(true);
	struct clipCase_t {
		const char *what;
		std::vector<kaRectangle> stack;
		kaRectangle in;
		bool culled;
		// The order is x, y, width, height, then s1, t1, s2, t2. With the full screen below the
		// clip at 100, a rectangle at 90 that is 20 wide loses its left half: x 100, width 10, s1
		// 0.5. With that clip alone on the stack, the same rectangle comes back unchanged.
		float out[8];
	} clips[] = {
	    {"retail base clip skip", {{100, 100, 50, 40}}, {90, 110, 20, 10}, false, {90, 110, 20, 10, 0, 0, 1, 1}},
	    {"glyph partial left clip", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {90, 110, 20, 10}, false,
	     {100, 110, 10, 10, 0.5f, 0, 1, 1}},
	    {"glyph partial right clip", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {140, 110, 20, 10}, false,
	     {140, 110, 10, 10, 0, 0, 0.5f, 1}},
	    {"glyph partial top clip", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {110, 90, 10, 20}, false,
	     {110, 100, 10, 10, 0, 0.5f, 1, 1}},
	    {"glyph partial bottom clip", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {110, 130, 10, 20}, false,
	     {110, 130, 10, 10, 0, 0, 1, 0.5f}},
	    {"glyph exact right edge cull", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {150, 110, 10, 10}, true,
	     {150, 110, 0, 10, 0, 0, 0, 1}},
	    {"glyph exact bottom edge cull", {{0, 0, 640, 480}, {100, 100, 50, 40}}, {110, 140, 10, 10}, true,
	     {110, 140, 10, 0, 0, 0, 1, 0}},
	    {"expanded partial clip", {{0, 0, 640, 480}, {-106.66664f, 0, 853.33325f, 480}}, {-110, 10, 10, 20}, false,
	     {-106.66664f, 10, 6.666641f, 20, 0.33333588f, 0, 1, 1}},
	    {"expanded inside clip", {{0, 0, 640, 480}, {-106.66664f, 0, 853.33325f, 480}}, {-100, 10, 20, 20}, false,
	     {-100, 10, 20, 20, 0, 0, 1, 1}},
	    {"hud radio parent clip", {{0, 0, 640, 480}, {0, 0, 640, 480}}, {547.1125f, 13.3375f, 6.7875f, 5.6625f}, false,
	     {547.1125f, 13.3375f, 6.7875f, 5.6625f, 0.0742188f, 0.5078125f, 0.1073608f, 0.5631104f}},
	};
	for (const clipCase_t &c : clips) {
		// The radio row is recognised by its t1 above 0.5 and runs with its own texture
		// coordinates; the top clip row has exactly 0.5 and doesn't match. A new row with a larger
		// t1 would get the radio's coordinates too.
		const bool radio = c.out[5] > 0.5f;
		const oracleCase_t run = radio ? Clip(dc, c.stack, c.in, 0.0742188f, 0.5078125f, 0.1073608f, 0.5631104f)
		                               : Clip(dc, c.stack, c.in);
		EXPECT_EQ(run.ours[0] != 0.0f, c.culled) << c.what;
		for (int k = 0; k < 8; k++) {
			// Index 0 of the results is the culled flag, so the coordinates start at 1.
			EXPECT_NEAR(run.ours[1 + k], c.out[k], 1e-5f) << c.what << " value " << k;
		}
		cases.push_back(run);
	}
	cases.push_back(Transform(640, 480, 1920, 1080, true));
	ExpectModelAgrees(cases);
	// The model also checks itself, so that an error in it isn't taken for one in the device
	// context.
	const CommandResult selftest = RunPythonFile(ModelPath(), {"selftest"});
	EXPECT_EQ(selftest.status, 0);
	EXPECT_EQ(selftest.out, "ok\n");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
