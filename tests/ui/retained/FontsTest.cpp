// The font back end on a host with scripted metrics and glyphs: faces, refusals, quads and their
// batching, the walk when no run can be built, and the text-fit query against Python's
// transcription of it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementText.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/runtime/BackEnds.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::FontMetrics;
using velmor::ui::Glyph;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::TextFit;
using velmor::ui::TextRun;
using velmor::ui::Viewport;
namespace detail = velmor::ui::detail;

// Runs the font engine made by detail::CreateFonts on a host whose metrics and glyphs are set by
// the test and whose requests are recorded, so that caching shows as requests not made.
// FontsFixture calls the engine directly for faces, widths and meshes. FitFixture loads a one-node
// page into a Runtime on the same kind of host and asks its text-fit query. Expected values come
// from arithmetic in the tests, from a Python script read through a pipe, and from JSON tables of
// line boxes. A face handle has to be obtained before text can be measured or drawn, and a handle
// of 0 means the face was refused.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Metrics from a function, glyphs from a table (any other code point advances 7 in material "A"),
// and every request counted; after `answers` requests of either kind the host answers as one whose
// cache is full does: zero metrics and empty glyphs.
class ScriptedFontHost : public RecordingRetainedHost {
public:
	FontMetrics GetFontMetrics(const std::string &family, int size) override {
		// Recorded before the limit is tested, so the current request counts too: with answers at
		// 3, the third request is still served and the fourth is not.
		metricRequests.push_back(family + ":" + std::to_string(size));
		if (Exhausted()) {
			return {};
		}
		return metrics(size);
	}
	Glyph GetGlyph(const std::string &, int, uint32_t codepoint) override {
		glyphRequests.push_back(codepoint);
		if (Exhausted()) {
			return {};
		}
		// The table is keyed by code point alone; family and size make no difference to the glyph.
		// Code points not in it get a plain glyph with the scripted advance.
		const auto found = glyphs.find(codepoint);
		return found != glyphs.end() ? found->second : Plain(advance(codepoint), "A");
	}

	// The offset is from the pen to the quad's top left corner, so with y growing downwards -10
	// puts the top above the baseline. The unequal texture coordinates let a swapped corner show
	// up in the tests.
	static Glyph Plain(float advance, const std::string &material) {
		Glyph g;
		g.advance = advance;
		g.offsetX = 1.0f;
		g.offsetY = -10.0f;
		g.width = 5.0f;
		g.height = 12.0f;
		g.u0 = 0.25f;
		g.v0 = 0.5f;
		g.u1 = 0.75f;
		g.v1 = 1.0f;
		g.material = material;
		return g;
	}

	// In the order ascent, descent, line spacing, x-height: size 24 gives 18, 6, 30 and 12.
	std::function<FontMetrics(int)> metrics = [](int size) {
		const float s = float(size);
		return FontMetrics{0.75f * s, 0.25f * s, 1.25f * s, 0.5f * s};
	};
	std::function<float(uint32_t)> advance = [](uint32_t) { return 7.0f; };
	// The test's own table is asked first; text not in it falls through to the recording host.
	std::string Translate(const std::string &text) override {
		const auto found = translations.find(text);
		return found != translations.end() ? found->second : RecordingRetainedHost::Translate(text);
	}

	std::map<uint32_t, Glyph> glyphs;
	std::map<std::string, std::string> translations;
	std::vector<std::string> metricRequests;
	std::vector<uint32_t> glyphRequests;
	// At this default the host is never exhausted.
	size_t answers = std::numeric_limits<size_t>::max();

private:
	// Metric and glyph requests draw on one allowance, so a face asked for earlier reduces the
	// glyphs still to come.
	bool Exhausted() const { return metricRequests.size() + glyphRequests.size() > answers; }
};

struct FontsFixture {
	// The engine is given both the host and the system, and members are built in the order of
	// their declaration, so host, system and fonts must stay in that order. Destruction runs the
	// other way round, and the host goes after both.
	FontsFixture() : system(detail::CreateSystem(host)), fonts(detail::CreateFonts(host, *system)) {}

	Rml::FontFaceHandle Face(const std::string &family = "sans", int size = 16,
	                         Rml::Style::FontStyle style = Rml::Style::FontStyle::Normal,
	                         Rml::Style::FontWeight weight = Rml::Style::FontWeight::Normal) {
		return fonts->GetFontFaceHandle(family, style, weight, size);
	}
	int Width(Rml::FontFaceHandle face, const std::string &text, float spacing = 0.0f) {
		static const Rml::String language;
		return fonts->GetStringWidth(face, text, {language, Rml::Style::Direction::Auto, spacing});
	}
	Rml::TexturedMeshList Generate(Rml::FontFaceHandle face, const std::string &text, float spacing = 0.0f,
	                               int *width = nullptr) {
		static const Rml::String language;
		Rml::TexturedMeshList meshes;
		// The position is away from zero on both axes, so a quad that ignored it would not match.
		// The engine adds its meshes to the list and returns the width, which a caller may leave
		// out.
		const int w = fonts->GenerateString(manager, face, 0, text, {100.0f, 50.0f}, colour, 1.0f,
		                                    {language, Rml::Style::Direction::Auto, spacing}, meshes);
		if (width != nullptr) {
			*width = w;
		}
		return meshes;
	}

	ScriptedFontHost host;
	std::unique_ptr<Rml::SystemInterface> system;
	std::unique_ptr<Rml::FontEngineInterface> fonts;
	rmlTest::RecordingRenderInterface render;
	// Takes the address of render, which therefore has to be declared before it.
	Rml::RenderManager manager{&render};
	Rml::ColourbPremultiplied colour{10, 20, 30, 40};
};

TEST(FontsTest, FacesAreFamilyAndClampedSizeOnly) {
	FontsFixture f;
	// Sizes are held to 1 through 512: 600 becomes 512, and 0 and -4 become 1. The single recorded
	// request shows that the second call, for 512, found the same face and did not ask the host.
	const Rml::FontFaceHandle big = f.Face("sans", 600);
	ASSERT_NE(big, 0u);
	EXPECT_EQ(f.Face("sans", 512), big);
	EXPECT_EQ(f.host.metricRequests, std::vector<std::string>{"sans:512"});
	const Rml::FontFaceHandle one = f.Face("sans", 1);
	EXPECT_EQ(f.Face("sans", 0), one);
	EXPECT_EQ(f.Face("sans", -4), one);
	EXPECT_EQ(f.fonts->GetFontMetrics(one).size, 1);
	// Style and weight play no part in the key, so bold italic gives the very same handle as the
	// normal face.
	EXPECT_EQ(f.Face("sans", 16, Rml::Style::FontStyle::Italic, Rml::Style::FontWeight::Bold), f.Face("sans", 16));
	EXPECT_NE(f.Face("serif", 16), f.Face("sans", 16));

	const Rml::FontMetrics &m = f.fonts->GetFontMetrics(f.Face("sans", 24));
	EXPECT_EQ(m.size, 24);
	EXPECT_EQ(m.ascent, 18.0f);
	EXPECT_EQ(m.descent, 6.0f);
	EXPECT_EQ(m.line_spacing, 30.0f);
	EXPECT_EQ(m.x_height, 12.0f);
	EXPECT_EQ(m.underline_position, 3.0f);
	EXPECT_EQ(m.underline_thickness, 1.5f);
	// The thickness was 1.5 at size 24 but is 1 at size 1, so it does not shrink in proportion
	// with the size.
	EXPECT_EQ(f.fonts->GetFontMetrics(one).underline_thickness, 1.0f);
	// A handle it never gave out reads as no face.
	EXPECT_EQ(f.fonts->GetFontMetrics(12345).line_spacing, 0.0f);
}

TEST(FontsTest, UnusableMetricsRefuseTheFaceAndAskAgainNextTime) {
	struct Case {
		const char *name;
		FontMetrics metrics;
		bool bound;
		bool strict;
		bool refused;
	};
	// A line spacing of zero or less is refused with or without a view bound. A NaN ascent is
	// refused under the strict binding and accepted when nothing is bound.
	for (const Case c : {Case{"no line spacing", {12, 4, 0, 6}, false, false, true},
	                     Case{"no line spacing, strict view", {12, 4, 0, 6}, true, true, true},
	                     Case{"negative line spacing, lax view", {12, 4, -1, 6}, true, false, true},
	                     Case{"NaN ascent, view bound", {NaN, 4, 16, 6}, true, true, true},
	                     Case{"NaN ascent, no view bound", {NaN, 4, 16, 6}, false, false, false}}) {
		FontsFixture f;
		f.host.metrics = [&](int) { return c.metrics; };
		uint8_t failure = 0;
		std::unique_ptr<detail::SystemBinding> binding;
		if (c.bound) {
			// The binding stays in force as long as this object lives, and it is declared after
			// the fixture so that it is destroyed before the system it refers to. A lax view
			// passes no place for the failure to be written.
			binding = std::make_unique<detail::SystemBinding>(*f.system, c.strict ? &failure : nullptr, 0.0);
		}
		EXPECT_EQ(f.Face() == 0, c.refused) << c.name;
		// The failure is reported only when the face is refused and the binding gave somewhere to
		// write it.
		EXPECT_EQ(failure, c.refused && c.strict ? 1 : 0) << c.name;
		// The second call tells the cases apart: an accepted face is remembered and makes one
		// request in all, while a refused one is not and makes two.
		f.Face();
		EXPECT_EQ(f.host.metricRequests.size(), c.refused ? 2u : 1u) << c.name;
	}
}

TEST(FontsTest, AHostWhoseCacheIsFullIsRefusedAndDrawsNothing) {
	FontsFixture f;
	const Rml::FontFaceHandle face = f.Face("sans", 16);
	ASSERT_NE(face, 0u);
	// The face has already used one of the three answers, so "a" and "b" get glyphs and "c" and
	// "d" come back empty. That makes two quads, or 8 vertices, and a width of 7 + 7 = 14.
	f.host.answers = 3;
	// Two glyphs still come, the rest are empty: nothing drawn for them, no crash.
	int width = 0;
	const Rml::TexturedMeshList meshes = f.Generate(face, "abcd", 0.0f, &width);
	ASSERT_EQ(meshes.size(), 1u);
	EXPECT_EQ(meshes[0].mesh.vertices.size(), 8u);
	EXPECT_EQ(width, 14);
	// The exhausted host now returns zero metrics, and their zero line spacing makes each new size
	// a refusal with handle 0.
	for (int size = 17; size < 40; size++) {
		EXPECT_EQ(f.Face("sans", size), 0u) << size;
	}
	EXPECT_TRUE(f.Generate(0, "abcd").empty());
	EXPECT_EQ(f.Width(0, "abcd"), 0);
}

TEST(FontsTest, QuadsFollowThePenAndSkipGlyphsWithoutMaterialOrSize) {
	FontsFixture f;
	// Has an advance but neither material nor size, so it moves the pen and adds no quad.
	Glyph space;
	space.advance = 4.0f;
	f.host.glyphs[' '] = space;
	const Rml::FontFaceHandle face = f.Face();
	int width = 0;
	const Rml::TexturedMeshList meshes = f.Generate(face, "a b", 1.0f, &width);
	// The spacing is added after every character, the last one included, which makes 21.
	EXPECT_EQ(width, 7 + 1 + 4 + 1 + 7 + 1);
	ASSERT_EQ(meshes.size(), 1u);
	const Rml::Mesh &mesh = meshes[0].mesh;
	ASSERT_EQ(mesh.vertices.size(), 8u);
	// Each quad is two triangles over corners numbered top left, top right, bottom right, bottom
	// left. The second quad repeats the pattern with 4 added.
	EXPECT_EQ(mesh.indices, (std::vector<int>{0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6}));
	// The second quad starts at position + pen (7 + 1 + 4 + 1) + offset.
	const float x0 = 100.0f + 13.0f + 1.0f;
	const float y0 = 50.0f - 10.0f;
	const Rml::Vector2f corners[] = {{x0, y0}, {x0 + 5.0f, y0}, {x0 + 5.0f, y0 + 12.0f}, {x0, y0 + 12.0f}};
	const Rml::Vector2f uvs[] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1.0f}, {0.25f, 1.0f}};
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(mesh.vertices[4 + i].position, corners[i]) << i;
		EXPECT_EQ(mesh.vertices[4 + i].tex_coord, uvs[i]) << i;
		EXPECT_EQ(mesh.vertices[4 + i].colour, f.colour) << i;
	}
	EXPECT_EQ(meshes[0].texture, f.manager.LoadTexture("material:A"));
	// The LoadTexture call just above names the same source again, yet one load is recorded: the
	// manager hands back the texture it has.
	EXPECT_EQ(f.render.loadedSources, std::vector<std::string>{"material:A"});

	// A glyph of no width or height draws nothing either.
	Glyph flat = ScriptedFontHost::Plain(7.0f, "A");
	flat.height = 0.0f;
	f.host.glyphs['f'] = flat;
	EXPECT_EQ(f.Generate(face, "faf")[0].mesh.vertices.size(), 4u);
}

TEST(FontsTest, ControlCharactersAskNoGlyphAndAdvanceByTheSpacingOnly) {
	FontsFixture f;
	const Rml::FontFaceHandle face = f.Face();
	// "a", "b" and "c" each take 7 + 2, while the tab and U+0085 take 2 each, 31 in all. The
	// literal is split before the "c" because a hex escape reads as many hex digits as follow, and
	// "c" is one.
	EXPECT_EQ(f.Width(face, "a\tb\xc2\x85" "c", 2.0f), 9 + 2 + 9 + 2 + 9);
	EXPECT_EQ(f.host.glyphRequests, (std::vector<uint32_t>{'a', 'b', 'c'}));
	EXPECT_EQ(f.Generate(face, "\x01\x7f\xc2\x9f", 0.0f).size(), 0u);
	// Still the three requests from the line above, so U+0001, U+007F and U+009F asked for
	// nothing.
	EXPECT_EQ(f.host.glyphRequests.size(), 3u);
}

TEST(FontsTest, OneMeshPerStretchOfOneMaterialInOrder) {
	FontsFixture f;
	f.host.glyphs['a'] = ScriptedFontHost::Plain(7.0f, "A");
	f.host.glyphs['b'] = ScriptedFontHost::Plain(7.0f, "B");
	// The two outer glyphs share a material but are not joined, since that would change the
	// drawing order; only the neighbouring pair of "b" ends up in one mesh.
	const Rml::TexturedMeshList meshes = f.Generate(f.Face(), "abba");
	ASSERT_EQ(meshes.size(), 3u);
	EXPECT_EQ(meshes[0].mesh.vertices.size(), 4u);
	EXPECT_EQ(meshes[1].mesh.vertices.size(), 8u);
	EXPECT_EQ(meshes[2].mesh.vertices.size(), 4u);
	// Indices count from 0 again in each mesh, whatever was drawn before it.
	EXPECT_EQ(meshes[1].mesh.indices, (std::vector<int>{0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6}));
	EXPECT_EQ(meshes[0].texture, f.manager.LoadTexture("material:A"));
	EXPECT_EQ(meshes[1].texture, f.manager.LoadTexture("material:B"));
	EXPECT_EQ(meshes[2].texture, meshes[0].texture);
	// The second "b" begins after two advances of 7, and its offset adds 1: 115.
	EXPECT_EQ(meshes[1].mesh.vertices[4].position.x, 100.0f + 14.0f + 1.0f);
}

TEST(FontsTest, RunsAreCachedAndTextNoRunTakesIsWalked) {
	FontsFixture f;
	const Rml::FontFaceHandle face = f.Face();
	EXPECT_EQ(f.Width(face, "abc"), 21);
	const size_t asked = f.host.glyphRequests.size();
	f.Generate(face, "abc");
	EXPECT_EQ(f.host.glyphRequests.size(), asked) << "measured once, drawn from the same run";
	const std::shared_ptr<const TextRun> run = detail::QueryRun(*f.fonts, face, "abc", 0.0f);
	ASSERT_NE(run, nullptr);
	EXPECT_EQ(run->roundedWidth, 21);
	EXPECT_EQ(detail::QueryRun(*f.fonts, 0, "abc", 0.0f), nullptr);
	// Only one face has been given out, so the next number up is a handle the engine does not
	// know.
	EXPECT_EQ(detail::QueryRun(*f.fonts, face + 1, "abc", 0.0f), nullptr);

	// A NaN spacing: the cache refuses, the walk measures and draws every call.
	EXPECT_EQ(detail::QueryRun(*f.fonts, face, "ab", NaN), nullptr);
	// Both glyphs were already asked for when "abc" was measured. The walk asks for them again at
	// each call: two for the width, two more for the drawing.
	f.host.glyphRequests.clear();
	f.Width(face, "ab", NaN);
	EXPECT_EQ(f.host.glyphRequests.size(), 2u);
	const Rml::TexturedMeshList meshes = f.Generate(face, "ab", NaN);
	EXPECT_EQ(f.host.glyphRequests.size(), 4u);
	ASSERT_EQ(meshes.size(), 1u);
	for (const Rml::Vertex &v : meshes[0].mesh.vertices) {
		// The NaN spacing must not reach the pen, or every vertex after the first character would
		// be NaN.
		EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y));
	}
	// Text that is not UTF-8 has no run either, and is walked a byte at a time.
	EXPECT_EQ(f.Width(face, "a\xff"), 14);
}

TEST(FontsTest, ReleasingFontResourcesEmptiesFacesAndRuns) {
	FontsFixture f;
	const Rml::FontFaceHandle face = f.Face();
	f.Width(face, "abc");
	f.fonts->ReleaseFontResources();
	// The old handle now reads as unknown, so handles must not be kept across a release; the same
	// family and size have to be asked for again.
	EXPECT_EQ(f.fonts->GetFontMetrics(face).line_spacing, 0.0f);
	EXPECT_EQ(detail::QueryRun(*f.fonts, face, "abc", 0.0f), nullptr);
	const Rml::FontFaceHandle again = f.Face();
	EXPECT_EQ(f.host.metricRequests.size(), 2u);
	f.host.glyphRequests.clear();
	f.Width(again, "abc");
	// All three glyphs are fetched anew, so the run measured before the release was not kept.
	EXPECT_EQ(f.host.glyphRequests.size(), 3u);
	f.fonts->Shutdown();
	EXPECT_EQ(f.fonts->GetFontMetrics(again).line_spacing, 0.0f);
}

// A page with one text node "t" in 16 dp, letter spacing 0.5 dp, beside a group.
const char *const FIT_PAGE = R"({"format": "retained-ui", "version": 1, "id": "fit", "canvas": {"height": 720},
 "root": {"id": "page", "type": "group", "properties": {}, "children": [
  {"id": "t", "type": "text", "properties": {"text": {"type": "text", "value": "#str_x"},
   "width": {"type": "length", "value": 60, "unit": "dp"}, "font-size": {"type": "length", "value": 16, "unit": "dp"},
   "letter-spacing": {"type": "length", "value": 0.5, "unit": "dp"}}}]}})";

struct FitFixture {
	// The translation and the advances have to be in place before the document is loaded and laid
	// out. The checks are EXPECT and not ASSERT because an ASSERT returns from the function, which
	// does not compile in a constructor.
	explicit FitFixture(const std::string &translation = "x") {
		host.translations["#str_x"] = translation;
		// Gives widths from 4 to 9 in steps of a quarter, exact in a float. For example "o" is
		// 111, 111 % 21 is 6, and the advance is 5.5.
		host.advance = [](uint32_t code) { return 4.0f + float(code % 21) * 0.25f; };
		std::vector<Diagnostic> diagnostics;
		EXPECT_TRUE(view.LoadDocument(FIT_PAGE, "guis/fit.rui", diagnostics));
		for (const Diagnostic &d : diagnostics) {
			ADD_FAILURE() << d.path << ": " << d.message;
		}
		EXPECT_TRUE(view.Layout(Viewport(), 1.0));
	}
	Rml::Element &Text() { return *RuntimeTestAccess::Impl(view).CanonicalElement("t"); }
	// Writes to the element itself and not to the document model, then lays the page out again, so
	// a query made afterwards works on the new value.
	void Set(const char *name, const std::string &value) {
		Text().SetProperty(name, value);
		view.InvalidateLayout();
		EXPECT_TRUE(view.Layout(Viewport(), 1.0));
	}
	bool Fit(const std::string &text, TextFit &fit, const char *node = "t") {
		// Cleared first, so that a result left by an earlier query cannot pass for this one.
		fit = TextFit();
		return view.QueryTextFit(node, text, fit);
	}

	ScriptedFontHost host;
	Runtime view{host};
};

TEST(FontsTest, ATextNodeShowsItsTranslationAsPlainTextAndDrawsItsGlyphs) {
	FitFixture f("a<b>&c");
	// A single child whose text still has its brackets and ampersand shows that the translation
	// was not parsed as markup, which would have made a "b" element.
	ASSERT_EQ(f.Text().GetNumChildren(), 1);
	const auto *text = dynamic_cast<Rml::ElementText *>(f.Text().GetChild(0));
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->GetText(), "a<b>&c");
	f.host.materials["A"] = 7;
	ASSERT_TRUE(f.view.Frame(Viewport(), 2.0));
	size_t quads = 0;
	for (const RecordingRetainedHost::DrawCall &draw : f.host.draws) {
		if (draw.texture == 7) {
			// Two triangles take six indices, so this counts quads however the glyphs are divided
			// among draw calls.
			quads += draw.indices.size() / 6;
		}
	}
	EXPECT_EQ(quads, 6u) << "one quad per character, one material";
	EXPECT_NE(std::find(f.host.calls.begin(), f.host.calls.end(), "LoadMaterial A"), f.host.calls.end());
}

TEST(FontsTest, TextFitAgreesWithPythonsTranscription) {
	FitFixture f;
	const std::string command =
	    "/usr/bin/python3 -B '" + std::string(VELMOR_SOURCE_DIR) + "/tests/ui/retained/text_oracle.py' fit";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	char line[512];
	int cases = 0;
	while (fgets(line, sizeof(line), pipe) != nullptr) {
		char hex[256];
		int width = 0;
		int overflows = 0;
		int index = 0;
		int space = 0;
		// Lines without all five fields are passed over; the count of 100 at the end makes sure
		// that real cases do not vanish this way.
		if (sscanf(line, "%255s %d %d %d %d", hex, &width, &overflows, &index, &space) != 5) {
			continue;
		}
		std::string text;
		// The text travels as two hex digits per byte, because %s would stop at a space and many
		// of the cases turn on where the spaces are.
		for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
			unsigned value = 0;
			sscanf(hex + i, "%2x", &value);
			text.push_back(char(value));
		}
		f.Set("width", std::to_string(width) + "px");
		TextFit fit;
		ASSERT_TRUE(f.Fit(text, fit)) << hex;
		EXPECT_EQ(fit.overflows, overflows != 0) << hex << " " << width;
		EXPECT_EQ(fit.overflowIndex, index) << hex << " " << width;
		EXPECT_EQ(fit.lastSpaceIndex, space) << hex << " " << width;
		cases++;
	}
	ASSERT_EQ(pclose(pipe), 0);
	EXPECT_EQ(cases, 100);
}

TEST(FontsTest, TextFitCases) {
	FitFixture f;
	TextFit fit;
	// "one two three" at 60 px: "one two " ends at 56.25 and the 't' after it at 63.5.
	ASSERT_TRUE(f.Fit("one two three", fit));
	// Indices count from 0, so 8 is the "t" of "three", the first character that does not fit, and
	// 7 is the space before it.
	EXPECT_TRUE(fit.overflows);
	EXPECT_EQ(fit.overflowIndex, 8);
	EXPECT_EQ(fit.lastSpaceIndex, 7);
	ASSERT_TRUE(f.Fit("one", fit));
	EXPECT_FALSE(fit.overflows);
	EXPECT_EQ(fit.overflowIndex, -1);
	EXPECT_EQ(fit.lastSpaceIndex, -1);

	f.Set("width", "3px");
	ASSERT_TRUE(f.Fit("\xc3\xa9xy", fit));
	EXPECT_TRUE(fit.overflows);
	// The first character is U+00E9, which takes 4.5 + 0.5 = 5 px and is over the 3 px width by
	// itself, yet is accepted. The index is 2 because it counts bytes, and this character has two.
	EXPECT_EQ(fit.overflowIndex, 2) << "the first character always fits";

	f.Set("width", "60px");
	f.Set("text-transform", "uppercase");
	// The core maps case one character to one: U+00DF and the ligature U+FB01 stay as they are, and
	// the old Cyrillic U+1C80 (three bytes) becomes U+0412 (two).
	EXPECT_TRUE(f.Fit("stra\xc3\x9f" "e", fit));
	EXPECT_TRUE(f.Fit("\xef\xac\x81", fit));
	EXPECT_TRUE(f.Fit("\xd1\x8f", fit)) << "U+044F to U+042F keeps two bytes";
	// Upper case shortens this text by a byte, so an offset into the transformed text would no
	// longer be one into the text given. The query refuses it.
	EXPECT_FALSE(f.Fit("a\xe1\xb2\x80", fit));
	f.Set("text-transform", "none");

	EXPECT_FALSE(f.Fit("abc", fit, "page")) << "a group";
	EXPECT_FALSE(f.Fit("abc", fit, "nothing"));
	// The limit is 65536 bytes: that length is still answered, and one byte more is refused.
	EXPECT_TRUE(f.Fit(std::string(65536, 'a'), fit));
	EXPECT_FALSE(f.Fit(std::string(65537, 'a'), fit));
	f.Set("display", "none");
	EXPECT_FALSE(f.Fit("abc", fit)) << "hidden";
	f.Set("display", "block");
	// Answered again once shown, so the refusal is not remembered, and the one after the flag is
	// set below comes from that flag alone.
	ASSERT_TRUE(f.Fit("abc", fit));

	// A node drawn by legacy text layout is the engine's to wrap.
	const velmor::ui::Node *node = RuntimeTestAccess::Impl(f.view).document->Model().FindNode("t");
	ASSERT_NE(node, nullptr);
	const_cast<velmor::ui::Node *>(node)->legacyText = true;
	EXPECT_FALSE(f.Fit("abc", fit));
}

// The layout table's test face "RuiTest" as a host serves it: every character advances half the
// size, the ascent is three quarters of it, the descent a quarter, the line the size.
class RuiTestHost : public ScriptedFontHost {
public:
	RuiTestHost() {
		// Replaces the base class's function, whose line spacing is 1.25 times the size. At size
		// 16 this gives 12, 4, 16 and 8.
		metrics = [](int size) {
			const float s = float(size);
			return FontMetrics{0.75f * s, 0.25f * s, s, 0.5f * s};
		};
	}
	// Goes around the base class altogether: no request is recorded, and neither the glyph table
	// nor the answer limit applies.
	Glyph GetGlyph(const std::string &, int size, uint32_t) override {
		return Plain(0.5f * float(size), "A");
	}
};

Json::Value ReadTable(const char *name) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/rml/" + name, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	Json::Value value;
	Json::Reader().parse(text.str(), value);
	return value;
}

// Walks the tree depth first, parents before children, so the lines come out in document order,
// the order in which they are compared with the table. Each entry is x, y, width and height.
void TextLines(Rml::Element &e, std::vector<std::array<double, 4>> &out) {
	if (auto *text = dynamic_cast<Rml::ElementText *>(&e)) {
		Rml::Element *parent = e.GetParentNode();
		// Line positions are relative to the content box of the element that holds the text, so
		// its absolute offset is added to get page coordinates.
		const Rml::Vector2f origin = parent->GetAbsoluteOffset(Rml::BoxArea::Content);
		// The test face's line is as tall as its size, and faces have whole sizes of at least 1,
		// so the height is the rounded font size with the same lower limit.
		const double height = std::max(1.0, std::round(double(parent->GetComputedValues().font_size)));
		for (const auto &line : text->GetLines()) {
			// Lines without width are left out; one of them would shift every later line against
			// the table.
			if (line.width > 0) {
				out.push_back({origin.x + line.position.x, origin.y + line.position.y, double(line.width), height});
			}
		}
	}
	// The argument includes the elements that are not part of the DOM, so text inside those is
	// found too.
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		TextLines(*e.GetChild(i), out);
	}
}

// The table's text cases at dp ratio 1, laid out by a view whose faces come from the host through
// the font back end: every line box is Chromium's.
TEST(FontsTest, AViewOnAHostServingTheTestFaceGivesChromiumsLineBoxes) {
	const Json::Value cases = ReadTable("layout-cases.json")["cases"];
	const Json::Value expected = ReadTable("layout-expected.json")["cases"];
	// Cases and expectations are paired by position alone, so the two tables must have the same
	// length.
	ASSERT_EQ(cases.size(), expected.size());
	RuiTestHost host;
	Runtime view(host);
	int compared = 0;
	for (Json::ArrayIndex i = 0; i < cases.size(); i++) {
		const Json::Value &c = cases[i];
		const Json::Value &lines = expected[i]["lines"];
		const std::string markup = c["markup"].asString();
		// Leaves out the cases at another dp ratio, those without expected lines, and those whose
		// markup mentions an ellipsis, scrolling or a transform.
		if (c["ratio"].asDouble() != 1.0 || lines.empty() || markup.find("ellipsis") != std::string::npos ||
		    markup.find("data-scroll") != std::string::npos || markup.find("transform") != std::string::npos) {
			continue;
		}
		SCOPED_TRACE(c["name"].asString());
		ASSERT_TRUE(view.LoadMarkup("<rml><head><style>body{margin:0;width:100%;height:100%;font-family:RuiTest;"
		                            "font-size:16dp;}div,tz-node{display:block;}</style></head><body>" +
		                                markup + "</body></rml>",
		                            "case.rml"));
		Viewport viewport;
		viewport.width = c["width"].asInt();
		viewport.height = c["height"].asInt();
		ASSERT_TRUE(view.Layout(viewport, 1.0));
		std::vector<std::array<double, 4>> ours;
		TextLines(*RuntimeTestAccess::Impl(view).root, ours);
		// Has to stop the test on a mismatch, because the loop below indexes our lines by the
		// table's count.
		ASSERT_EQ(ours.size(), lines.size()) << markup;
		const double tolerance = c["exact"].asBool() ? 0.001 : 1.0 / 32.0;
		for (Json::ArrayIndex l = 0; l < lines.size(); l++) {
			for (int k = 0; k < 4; k++) {
				// The numbers start at index 1 of a table line; its element 0 is not compared.
				EXPECT_NEAR(ours[l][size_t(k)], lines[l][k + 1].asDouble(), tolerance) << markup << " line " << l;
			}
		}
		compared++;
	}
	// If the tables could not be read, or the filter let nothing through, the loop would compare
	// nothing and pass. This lower bound turns that into a failure.
	EXPECT_GT(compared, 50);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
