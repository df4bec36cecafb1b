// The CSS size a control view gives an element for a laid-out extent, against Chromium's layout of
// 400 boxes (tools/retained_layout_oracle.py --css-extent) and our own layout of the same boxes.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/interaction/CssExtent.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/layout/Box.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::CssExtent;

// One row of the table: what Chromium was given and what it measured.
struct ExtentRow {
	bool vertical = false;
	bool borderBox = false;
	double extent = 0.0;
	double padding[4] = {}; // top, right, bottom, left
	double border[4] = {};
	double size = 0.0;      // the CSS size Chromium stepped to
	double measured = 0.0;  // its border box at that size
	bool reachable = false; // measured is the extent
	double at0 = 0.0;       // its border box at CSS size 0: the least it lays out
	double atExtent = 0.0;  // and at the extent
};

// The fixture writes one row per line with fixed keys, so a row is read by finding each key.
bool Field(const std::string &line, const std::string &key, std::string &value) {
	const std::string quoted = "\"" + key + "\": ";
	const size_t at = line.find(quoted);
	if (at == std::string::npos) {
		return false;
	}
	const size_t start = at + quoted.size();
	const size_t end = line[start] == '[' ? line.find(']', start) + 1 : line.find_first_of(",}", start);
	value = line.substr(start, end - start);
	return true;
}

bool Numbers(const std::string &text, double *out, size_t count) {
	std::istringstream in(text.substr(text.front() == '[' ? 1 : 0));
	for (size_t i = 0; i < count; i++) {
		char comma = 0;
		if (!(in >> out[i]) || (i + 1 < count && !(in >> comma))) {
			return false;
		}
	}
	return true;
}

std::vector<ExtentRow> ReadRows() {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/css_extent_chromium.json");
	std::vector<ExtentRow> rows;
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("{\"axis\"", 0) != 0) {
			continue;
		}
		ExtentRow row;
		std::string axis, sizing, extent, padding, border, size, measured, reachable, at0, atExtent;
		const bool read = Field(line, "axis", axis) && Field(line, "sizing", sizing) && Field(line, "extent", extent) &&
		                  Field(line, "padding", padding) && Field(line, "border", border) &&
		                  Field(line, "size", size) && Field(line, "measured", measured) &&
		                  Field(line, "reachable", reachable) && Field(line, "at0", at0) &&
		                  Field(line, "atExtent", atExtent) && Numbers(extent, &row.extent, 1) &&
		                  Numbers(padding, row.padding, 4) && Numbers(border, row.border, 4) &&
		                  Numbers(size, &row.size, 1) && Numbers(measured, &row.measured, 1) &&
		                  Numbers(at0, &row.at0, 1) && Numbers(atExtent, &row.atExtent, 1);
		EXPECT_TRUE(read) << line;
		row.vertical = axis == "\"height\"";
		row.borderBox = sizing == "\"border-box\"";
		row.reachable = reachable == "true";
		rows.push_back(row);
	}
	return rows;
}

std::string Px(double v) {
	char text[40];
	std::snprintf(text, sizeof(text), "%.6gpx", v);
	return text;
}

class CssExtentTest : public ::testing::Test {
protected:
	void SetUp() override {
		Rml::Shutdown();
		backEnds.Install();
		Rml::SetFontEngineInterface(&fonts);
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		context = Rml::CreateContext("extent", {1280, 720});
		ASSERT_NE(context, nullptr);
	}
	void TearDown() override { Rml::Shutdown(); }

	// Lays out one div with the row's frame (and size, when given) and answers it.
	Rml::Element *Lay(const ExtentRow &row, const std::string &size) {
		if (document != nullptr) {
			document->Close();
			context->Update();
		}
		std::string style = "position:absolute;left:0;top:0;box-sizing:";
		style += row.borderBox ? "border-box" : "content-box";
		style += ";padding:" + Px(row.padding[0]) + " " + Px(row.padding[1]) + " " + Px(row.padding[2]) + " " +
		         Px(row.padding[3]);
		style += ";border-width:" + Px(row.border[0]) + " " + Px(row.border[1]) + " " + Px(row.border[2]) + " " +
		         Px(row.border[3]);
		if (!size.empty()) {
			style += std::string(row.vertical ? ";height:" : ";width:") + size;
		}
		document = context->LoadDocumentFromMemory("<rml><head><style>body{margin:0;}div{display:block;}</style></head>"
		                                           "<body><div id='d' style='" + style + "'/></body></rml>");
		EXPECT_NE(document, nullptr);
		if (document == nullptr) {
			return nullptr;
		}
		document->Show();
		context->Update();
		return document->GetElementById("d");
	}
	static float BorderExtent(const Rml::Element &element, bool vertical) {
		const Rml::Vector2f size = element.GetBox().GetSize(Rml::BoxArea::Border);
		return vertical ? size.y : size.x;
	}

	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *document = nullptr;
};

TEST_F(CssExtentTest, AgreesWithChromiumOnEveryRow) {
	const std::vector<ExtentRow> rows = ReadRows();
	ASSERT_EQ(rows.size(), 400u);
	size_t agreed = 0;
	for (size_t i = 0; i < rows.size(); i++) {
		const ExtentRow &row = rows[i];
		SCOPED_TRACE("row " + std::to_string(i));
		const Rml::Element *element = Lay(row, "");
		ASSERT_NE(element, nullptr);
		const float answer = CssExtent(element, float(row.extent), row.vertical);
		// What Chromium lays the box out at with this answer as its CSS size.
		double chromium = 0.0;
		if (row.reachable) {
			EXPECT_NEAR(answer, row.size, 1e-4);
			chromium = row.measured;
		} else {
			// No size reaches the extent: the answer must be one Chromium measured, laying the box out
			// at its least.
			const bool known = answer == 0.0f || answer == float(row.extent);
			EXPECT_TRUE(known) << answer;
			chromium = answer == 0.0f ? row.at0 : row.atExtent;
			EXPECT_EQ(chromium, row.at0);
		}
		// Our layout of the same box at the answer lays it out where Chromium does.
		const Rml::Element *sized = Lay(row, Px(answer));
		ASSERT_NE(sized, nullptr);
		const float ours = BorderExtent(*sized, row.vertical);
		EXPECT_NEAR(ours, chromium, 1e-3);
		if (std::fabs(answer - (row.reachable ? row.size : answer)) <= 1e-4 && std::fabs(ours - chromium) <= 1e-3) {
			agreed++;
		}
	}
	std::printf("CssExtent: %zu of %zu Chromium rows\n", agreed, rows.size());
	EXPECT_EQ(agreed, rows.size());
}

TEST_F(CssExtentTest, AContentBoxFrameLargerThanTheExtentAsksForNothing) {
	ExtentRow row;
	row.extent = 10;
	for (int i = 0; i < 4; i++) {
		row.padding[i] = row.border[i] = 4;
	}
	for (const bool vertical : {false, true}) {
		row.vertical = vertical;
		EXPECT_EQ(CssExtent(Lay(row, ""), 10.0f, vertical), 0.0f);
	}
	row.borderBox = true;
	EXPECT_EQ(CssExtent(Lay(row, ""), 10.0f, false), 10.0f);
}

TEST_F(CssExtentTest, PercentPaddingIsTakenFromTheLaidOutBox) {
	// 10% of the 1280 px context on each side.
	document = context->LoadDocumentFromMemory(
	    "<rml><head><style>body{margin:0;}div{display:block;}</style></head>"
	    "<body><div id='d' style='padding:0 10%;border-width:0 2px 0 3px'/></body></rml>");
	ASSERT_NE(document, nullptr);
	document->Show();
	context->Update();
	const Rml::Element *element = document->GetElementById("d");
	ASSERT_NE(element, nullptr);
	EXPECT_FLOAT_EQ(CssExtent(element, 500.0f, false), 500.0f - 128.0f - 128.0f - 5.0f);
	EXPECT_FLOAT_EQ(CssExtent(element, 500.0f, true), 500.0f);
}

TEST_F(CssExtentTest, AnExtentThatIsNotAPositiveNumberAsksForNothing) {
	ExtentRow row;
	row.borderBox = true;
	const Rml::Element *element = Lay(row, "");
	for (const float extent : {-3.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
		EXPECT_EQ(CssExtent(element, extent, false), 0.0f);
	}
	EXPECT_EQ(CssExtent(nullptr, 7.5f, true), 7.5f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
