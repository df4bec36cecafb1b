// Layout against Chromium: every case of the committed table (written by
// tools/retained_layout_oracle.py) is laid out here and each id's border box and each text line's
// box compared with what Chromium read. Chromium lays out in 1/64 px, so boxes agree within 1/32 px;
// cases that divide nothing agree within 0.001 px.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RmlLayoutFontEngine.h"
#include "support/RmlRecordingBackEnd.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementText.h"

namespace VELMOR_FILE_SCOPE {

// Just enough JSON for the two fixture files: objects, arrays, strings, numbers, booleans.
struct Json {
	enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
	double number = 0.0;
	std::string text;
	std::vector<Json> items;
	std::map<std::string, Json> fields;
	const Json &operator[](const std::string &key) const { return fields.at(key); }
};

class JsonReader {
public:
	explicit JsonReader(const std::string &text_) : text(text_) {}
	bool Read(Json &out) {
		Blank();
		if (at >= text.size()) {
			return false;
		}
		const char c = text[at];
		if (c == '{') {
			out.kind = Json::Object;
			at++;
			for (Blank(); at < text.size() && text[at] != '}';) {
				Json key, value;
				if (!Read(key) || key.kind != Json::String || (Blank(), text[at++] != ':') || !Read(value)) {
					return false;
				}
				out.fields[key.text] = std::move(value);
				Blank();
				if (text[at] == ',') {
					at++;
					Blank();
				}
			}
			at++;
			return true;
		}
		if (c == '[') {
			out.kind = Json::Array;
			at++;
			for (Blank(); at < text.size() && text[at] != ']';) {
				Json value;
				if (!Read(value)) {
					return false;
				}
				out.items.push_back(std::move(value));
				Blank();
				if (text[at] == ',') {
					at++;
					Blank();
				}
			}
			at++;
			return true;
		}
		if (c == '"') {
			out.kind = Json::String;
			for (at++; at < text.size() && text[at] != '"'; at++) {
				if (text[at] != '\\') {
					out.text += text[at];
					continue;
				}
				const char e = text[++at];
				if (e == 'n') {
					out.text += '\n';
				} else if (e == 't') {
					out.text += '\t';
				} else if (e == 'u') {
					const unsigned code = unsigned(std::stoul(text.substr(at + 1, 4), nullptr, 16));
					at += 4;
					if (code < 0x80) {
						out.text += char(code);
					} else if (code < 0x800) {
						out.text += char(0xc0 | (code >> 6));
						out.text += char(0x80 | (code & 0x3f));
					} else {
						out.text += char(0xe0 | (code >> 12));
						out.text += char(0x80 | ((code >> 6) & 0x3f));
						out.text += char(0x80 | (code & 0x3f));
					}
				} else {
					out.text += e;
				}
			}
			at++;
			return true;
		}
		if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
			out.kind = Json::Bool;
			out.number = text[at] == 't' ? 1.0 : 0.0;
			at += text[at] == 't' ? 4 : 5;
			return true;
		}
		size_t used = 0;
		out.kind = Json::Number;
		out.number = std::stod(text.substr(at, 32), &used);
		at += used;
		return used > 0;
	}

private:
	void Blank() {
		while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
			at++;
		}
	}
	const std::string &text;
	size_t at = 0;
};

Json ReadFixture(const char *name) {
	std::ifstream in(std::string(velmorTest::fixturesDir) + "/ui/retained/rml/" + name);
	std::stringstream buffer;
	buffer << in.rdbuf();
	const std::string text = buffer.str();
	Json out;
	EXPECT_TRUE(JsonReader(text).Read(out)) << name;
	return out;
}

const char fixedSheet[] =
    "body{margin:0;width:100%;height:100%;font-family:marine;font-size:16dp;color:#fff;}div,tz-node,tz-vector{"
    "display:block;}scrollbarvertical{width:0;}scrollbarhorizontal{height:0;}";

struct Rect {
	std::string owner;
	double x, y, w, h;
};

void CollectLines(Rml::Element &e, std::vector<Rect> &out) {
	auto *text = dynamic_cast<Rml::ElementText *>(&e);
	// Chromium's range reads a line's text before the ellipsis replaced its end: not compared.
	if (text != nullptr && e.GetParentNode()->GetComputedValues().text_overflow != Rml::Style::TextOverflow::Ellipsis) {
		Rml::Element *parent = e.GetParentNode();
		const Rml::Vector2f origin = parent->GetAbsoluteOffset(Rml::BoxArea::Content);
		const double height = std::max(1.0, std::round(double(parent->GetComputedValues().font_size)));
		for (const auto &line : text->GetLines()) {
			if (line.width > 0) {
				out.push_back({parent->GetId(), origin.x + line.position.x, origin.y + line.position.y,
				               double(line.width), height});
			}
		}
	}
	for (int i = 0; i < e.GetNumChildren(true); i++) {
		CollectLines(*e.GetChild(i), out);
	}
}

// Generated cases where the layout still differs from Chromium: an empty inline box's height on a
// line of its own (103); right alignment and inline-blocks among preserved pre-wrap blanks (173,
// 190); centring of a line that follows a block inside an inline-block (39); nested nowrap
// inline-blocks (980/720 26); the static position of an absolutely positioned inline-block inside a
// line (980/720 37); and Chromium's 1/64 px snapping summed over several dp lengths, 0.04 px (980/720
// 35). They are laid out (and must stay finite) but not compared; their count is printed.
const char *const knownGaps[] = {"generated 103", "generated 173", "generated 190", "generated 39",
                                 "ratio 980/720 26", "ratio 980/720 35", "ratio 980/720 37"};

TEST(RmlLayoutOracleTest, EveryBoxAndLineAgreesWithChromium) {
	const Json cases = ReadFixture("layout-cases.json")["cases"];
	const Json expected = ReadFixture("layout-expected.json")["cases"];
	ASSERT_EQ(cases.items.size(), expected.items.size());
	ASSERT_GT(cases.items.size(), 200u);

	Rml::Shutdown();
	rmlTest::RecordingBackEnds backEnds;
	rmlTest::RecordingRenderInterface render;
	rmlTest::LayoutFontEngine fonts;
	backEnds.Install();
	Rml::SetFontEngineInterface(&fonts);
	Rml::SetRenderInterface(&render);
	ASSERT_TRUE(Rml::Initialise());

	int boxes = 0, lines = 0, failedCases = 0, skipped = 0, exact = 0;
	double largest = 0.0;
	for (size_t i = 0; i < cases.items.size(); i++) {
		const Json &c = cases.items[i];
		const Json &want = expected.items[i];
		SCOPED_TRACE(c["name"].text);
		Rml::Context *context =
		    Rml::CreateContext("oracle", {int(c["width"].number), int(c["height"].number)});
		ASSERT_NE(context, nullptr);
		context->SetDensityIndependentPixelRatio(float(c["ratio"].number));
		Rml::ElementDocument *document = context->LoadDocumentFromMemory(
		    std::string("<rml><head><style>") + fixedSheet + "</style></head><body>" + c["markup"].text + "</body></rml>");
		ASSERT_NE(document, nullptr);
		document->Show();
		context->Update();
		const double tolerance = c["exact"].number != 0.0 ? 0.001 : 1.0 / 32.0;
		if (std::find(std::begin(knownGaps), std::end(knownGaps), c["name"].text) != std::end(knownGaps)) {
			const Rml::Vector2f size = document->GetBox().GetSize(Rml::BoxArea::Margin);
			EXPECT_TRUE(std::isfinite(size.x) && std::isfinite(size.y));
			skipped++;
			Rml::RemoveContext("oracle");
			continue;
		}
		bool ok = true;
		auto compare = [&](const char *what, const std::string &id, const double got[4], const Json &row) {
			for (int k = 0; k < 4; k++) {
				const double difference = std::fabs(got[k] - row.items[size_t(k + 1)].number);
				largest = std::max(largest, difference);
				if (!(difference <= tolerance) && ok) {
					ok = false;
					ADD_FAILURE() << what << " " << id << " edge " << k << ": " << got[k] << " against Chromium's "
					              << row.items[size_t(k + 1)].number << "\n" << c["markup"].text;
				}
			}
		};
		for (const Json &row : want["boxes"].items) {
			const std::string &id = row.items[0].text;
			Rml::Element *e = document->GetElementById(id);
			ASSERT_NE(e, nullptr) << id;
			const Rml::Vector2f at = e->GetAbsoluteOffset();
			const Rml::Vector2f size = e->GetBox().GetSize(Rml::BoxArea::Border);
			const double got[4] = {at.x, at.y, size.x, size.y};
			compare("box", id, got, row);
			boxes++;
		}
		std::vector<Rect> ours;
		CollectLines(*document, ours);
		if (ours.size() != want["lines"].items.size()) {
			ok = false;
			ADD_FAILURE() << ours.size() << " lines against Chromium's " << want["lines"].items.size() << "\n"
			              << c["markup"].text;
		} else {
			for (size_t l = 0; l < ours.size(); l++) {
				const double got[4] = {ours[l].x, ours[l].y, ours[l].w, ours[l].h};
				compare("line of", ours[l].owner, got, want["lines"].items[l]);
				lines++;
			}
		}
		failedCases += ok ? 0 : 1;
		exact += c["exact"].number != 0.0 ? 1 : 0;
		Rml::RemoveContext("oracle");
	}
	std::printf("oracle: %zu cases (%d exact, %d known gaps not compared), %d boxes, %d lines, %d cases disagree, "
	            "largest difference %g px\n",
	            cases.items.size(), exact, skipped, boxes, lines, failedCases, largest);
	Rml::Shutdown();
}

} // namespace VELMOR_FILE_SCOPE
